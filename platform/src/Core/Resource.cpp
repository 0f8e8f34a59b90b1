/*
 * Keeps a process-wide list of repositories and finds which one holds a path. Lookups go through
 * find, which takes the registry's mutex and searches in order of registration, so the first match
 * wins. The list holds plain pointers that it does not own; a repository takes itself out when
 * destroyed.
 */
#include <Ravelith/Core/Resource.h>

#include <algorithm>
#include <mutex>

namespace Ravelith::Resource {

namespace {

struct Registry
{
    // Recursive because query holds it while find locks it again.
    std::recursive_mutex mutex;
    std::vector<Repository*> repositories;
};

// Repositories add and remove themselves during static initialisation and destruction: never destroyed.
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

struct Target
{
    const Repository* repository = nullptr;
    // A view into the caller's path, not a copy.
    std::string_view path;
};

Target find(std::string_view repositoryName, std::string_view path)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!repositoryName.empty())
    {
        // The first repository of that name decides, with no fallback to others.
        for (Repository* repo : r.repositories)
            if (repo->name() == repositoryName)
                return repo->contains(path) ? Target{repo, path} : Target{};
        return {};
    }
    // "app/img/a.png" is first tried as "img/a.png" in a repository named "app", then as the full
    // path in each one. A leading slash names no repository.
    if (const size_t slash = path.find('/'); slash != std::string_view::npos && slash > 0)
    {
        const std::string_view first = path.substr(0, slash);
        const std::string_view rest = path.substr(slash + 1);
        for (Repository* repo : r.repositories)
            if (repo->name() == first && repo->contains(rest))
                return {repo, rest};
    }
    for (Repository* repo : r.repositories)
        if (repo->contains(path))
            return {repo, path};
    return {};
}

} // namespace

Repository::~Repository()
{
    removeRepository(this);
}

void addRepository(Repository* repository)
{
    if (!repository)
        return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Adding a repository twice keeps its first position.
    if (std::find(r.repositories.begin(), r.repositories.end(), repository) == r.repositories.end())
        r.repositories.push_back(repository);
}

void removeRepository(Repository* repository)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.repositories.erase(std::remove(r.repositories.begin(), r.repositories.end(), repository), r.repositories.end());
}

std::vector<std::string> repositoryNames()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (Repository* repo : r.repositories)
        names.push_back(repo->name());
    return names;
}

const Repository* locate(std::string_view repositoryName, std::string_view path)
{
    // The lock ends with find, so the caller must keep the repository alive while using the
    // pointer.
    return find(repositoryName, path).repository;
}

std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view path)
{
    // Held while querying so that a repository cannot be removed under the call.
    std::lock_guard lock(registry().mutex);
    const Target target = find(repositoryName, path);
    if (!target.repository)
        return std::nullopt;
    return target.repository->query(target.path);
}

} // namespace Ravelith::Resource

#pragma once

#include <Ravelith/Core/ByteBuffer.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ravelith::Resource {

/// A source of resources addressed by path. A repository takes part once added with addRepository();
/// its destructor removes it from the resource system.
class Repository
{
public:
    virtual ~Repository();
    virtual std::string name() const = 0;
    virtual bool contains(const std::string_view& path) const = 0;
    virtual std::optional<ByteBuffer> query(const std::string_view& path) const = 0;
};

/// Adds a repository (not owned); a repository already added is not added twice.
void addRepository(Repository* repository);
void removeRepository(Repository* repository);
/// The names of the added repositories, in the order they were added.
std::vector<std::string> repositoryNames();

/// The repository serving the path, or null. With an empty repository name: a path whose first component
/// names a repository goes to that repository (with the rest of the path); any other path is offered to
/// every repository in the order they were added. With a repository name, only that one is asked.
const Repository* locate(std::string_view repositoryName, std::string_view path);
std::optional<ByteBuffer> query(std::string_view repositoryName, std::string_view path);

} // namespace Ravelith::Resource

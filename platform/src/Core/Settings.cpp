/*
 * Keeps process-wide settings in memory: named groups of properties for configurable objects, and
 * plain strings under keys. GlobalSettings and Settings work on one store and take its single
 * mutex for each access to the maps. Lookups return copies, so a caller holds nothing that points
 * into a map once the lock is released.
 */
#include <Ravelith/Core/Settings.h>

#include <Ravelith/Core/Filesystem.h>

#include <map>
#include <mutex>

namespace Ravelith {

namespace {
struct Store
{
    std::mutex mutex;
    std::map<std::string, Properties> groups;
    std::map<std::string, std::string> values;
};

// Reached during static initialisation and destruction: never destroyed.
Store& store()
{
    static auto* s = new Store;
    return *s;
}
} // namespace

GlobalSettings& GlobalSettings::get()
{
    static auto* instance = new GlobalSettings;
    return *instance;
}

void GlobalSettings::store(const std::string& name, const Configurable& configurable)
{
    // The object writes its configuration before the lock is taken, since the mutex is not
    // recursive and the object may use the settings itself.
    Properties p(name);
    configurable.configuration(&p);
    setProperties(name, p);
}

bool GlobalSettings::load(const std::string& name, Configurable& configurable) const
{
    const auto p = properties(name);
    if (!p)
        return false;
    // Configured from the copy, with the mutex free again; where the group is missing, the object
    // is left untouched.
    configurable.configure(&*p);
    return true;
}

std::optional<Properties> GlobalSettings::properties(const std::string& name) const
{
    // Qualified because the plain name would find the member function store() here.
    auto& s = Ravelith::store();
    std::lock_guard lock(s.mutex);
    auto it = s.groups.find(name);
    return it == s.groups.end() ? std::nullopt : std::optional<Properties>(it->second);
}

void GlobalSettings::setProperties(const std::string& name, const Properties& properties)
{
    auto& s = Ravelith::store();
    std::lock_guard lock(s.mutex);
    s.groups[name] = properties;
}

void GlobalSettings::remove(const std::string& name)
{
    auto& s = Ravelith::store();
    std::lock_guard lock(s.mutex);
    s.groups.erase(name);
}

std::string Settings::value(const std::string& key, const std::string& fallback) const
{
    auto& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(key);
    // Only a missing key gives the fallback: a key stored with an empty string returns that empty
    // string.
    return it == s.values.end() ? fallback : it->second;
}

void Settings::setValue(const std::string& key, const std::string& value)
{
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.values[key] = value;
}

bool Settings::contains(const std::string& key) const
{
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return s.values.count(key) > 0;
}

void Settings::remove(const std::string& key)
{
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.values.erase(key);
}

std::string Settings::defaultModelFolder() const
{
    return value(defaultModelFolderKey, (Filesystem::homeDirectory() / ".Ravelith" / "MLModels").string());
}

} // namespace Ravelith

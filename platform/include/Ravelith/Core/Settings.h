#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Timer.h>

#include <optional>
#include <string>
#include <typeinfo>

namespace Ravelith {

/// Process-wide settings groups, each stored as a Properties tree under a name.
class GlobalSettings
{
public:
    static GlobalSettings& get();

    /// The name under which a settings group of type T is kept: its readable type name, or the raw run-time
    /// type name when that cannot be made readable.
    template <typename T>
    static std::string settingsName()
    {
        const char* raw = typeid(T).name();
        std::string name = Platform::demangleTypeName(raw);
        if (!name.empty() && name != raw)
            return name;
        return raw[0] == '*' ? std::string(raw + 1) : std::string(raw);
    }

    /// Stores the configuration of the object under the name (replacing what was there).
    void store(const std::string& name, const Configurable& configurable);
    /// Configures the object from what is stored under the name; false when nothing is stored.
    bool load(const std::string& name, Configurable& configurable) const;

    std::optional<Properties> properties(const std::string& name) const;
    void setProperties(const std::string& name, const Properties& properties);
    void remove(const std::string& name);

private:
    GlobalSettings() = default;
};

/// The platform's named text settings. Every object views the same process-wide store.
class Settings
{
public:
    /// The setting holding the folder in which ML models are looked for by default.
    static constexpr const char* defaultModelFolderKey = "ML/DefaultModelFolder";

    std::string value(const std::string& key, const std::string& fallback = {}) const;
    void setValue(const std::string& key, const std::string& value);
    bool contains(const std::string& key) const;
    void remove(const std::string& key);

    /// The default folder for ML models; "<home>/.Ravelith/MLModels" unless set.
    std::string defaultModelFolder() const;
    void setDefaultModelFolder(const std::string& folder) { setValue(defaultModelFolderKey, folder); }
};

} // namespace Ravelith

#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Resource.h>

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Ravelith::ML {

/// The keys of a catalogue entry's JSON object.
namespace ModelJsonKey {
inline constexpr char kPlugin[] = "plugin";
inline constexpr char kSetName[] = "set_name";
inline constexpr char kModelName[] = "model_name";
inline constexpr char kConfigName[] = "config_name";
inline constexpr char kModelFileName[] = "model_file_name";
inline constexpr char kAllowCommercialUsage[] = "allow_commercial_usage";
inline constexpr char kModelHash[] = "model_hash";
inline constexpr char kFileSizeBytes[] = "file_size_bytes";
inline constexpr char kExtraProperties[] = "extra_properties";
} // namespace ModelJsonKey

/// One entry of the model catalogue: a downloadable model, its model set, the file names of its YAML
/// configuration and of its weights, and what the catalogue says about it. The fields are named as their JSON
/// keys. The plug-in, the set name and the two file names become folder, file and address names, so a valid entry
/// has each of them as one path component.
struct ModelInfo
{
    std::string plugin;
    std::string set_name;
    std::string model_name;
    std::string config_name;
    std::string model_file_name;
    bool allow_commercial_usage = false;
    std::string model_hash;
    /// The weights file's size in bytes; 0 or less when the catalogue gives none.
    int64_t file_size_bytes = 0;
    std::optional<Properties> extra_properties;

    /// The entry of a JSON object text; the default entry (logged) when the text is not JSON or not an entry.
    static ModelInfo fromJson(const std::string& text);
    /// The entry's object as compact JSON.
    std::string toJson() const;
    /// All five names are set, and the plug-in, set name and file names are single path components.
    bool isValid() const;
    /// Compares every field but the extra properties.
    bool operator==(const ModelInfo& other) const;
};

/// A non-empty name without '/', '\\' or NUL that is neither "." nor "..".
bool isSinglePathComponent(std::string_view name);

/// Reads one entry object; any reading error is logged and gives the default entry. "file_size_bytes" must be a
/// finite number within ±2^53 (a fraction is cut toward zero).
ModelInfo jsonObjectToModelInfo(const nlohmann::json& object);
/// The entry's object: the eight fields always, the extra properties when there are any.
nlohmann::json modelInfoToJsonObject(const ModelInfo& info);
/// The valid entries of a catalogue document in its order ("models" as an array, as an object's values in key
/// order, as one element, or null); invalid ones are logged and skipped, and a document without "models" has
/// none. A document that is not a JSON object raises the JSON library's type error.
std::vector<ModelInfo> parseModelsJson(const nlohmann::json& document);
/// The text of the local model list file: the catalogue document of the entries, indented by 4, with "models"
/// null when there are none.
std::string localModelListText(const std::vector<ModelInfo>& models);

/// Serves the files of downloaded models to the resource system from memory, under their bare file names: the
/// weights files (asked first) and the configuration files. Names are matched whole and byte for byte. An entry
/// is never replaced or removed while the repository lives. Lookups from any thread are safe while entries are
/// added.
class ModelManagerRepository : public Resource::Repository
{
public:
    ModelManagerRepository() = default;
    ModelManagerRepository(const ModelManagerRepository&) = delete;
    ModelManagerRepository& operator=(const ModelManagerRepository&) = delete;
    /// Leaves the resource system before its files go.
    ~ModelManagerRepository() override;

    std::string name() const override;
    bool contains(const std::string_view& path) const override;
    std::optional<ByteBuffer> query(const std::string_view& path) const override;

    /// Stores a weights file, or a configuration file, unless its map holds the name already (an entry is never
    /// replaced); true when stored. The model manager asks contains() first, so that a name the repository
    /// answers for keeps its bytes.
    bool addModelFile(const std::string& fileName, ByteBuffer bytes);
    bool addConfigFile(const std::string& fileName, ByteBuffer bytes);

private:
    using Files = std::map<std::string, ByteBuffer, std::less<>>;
    bool add(Files& files, const std::string& fileName, ByteBuffer bytes);
    const ByteBuffer* find(std::string_view path) const;

    mutable std::shared_mutex m_mutex;
    Files m_modelFiles;
    Files m_configFiles;
};

} // namespace Ravelith::ML

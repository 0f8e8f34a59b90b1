#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Resource.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Ravelith::ML {

class MachineLearningModel;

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

    /// The entry of a JSON object text; the default entry (logged) when the text is not JSON, is nested deeper than
    /// 64 levels of arrays and objects, or is not an entry.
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
/// finite number within ±2^53 (a fraction is cut toward zero). A key that no field reads, and extra properties that
/// are not an object, are named in a warning.
ModelInfo jsonObjectToModelInfo(const nlohmann::json& object);
/// The entry's object: the eight fields always, the extra properties when there are any.
nlohmann::json modelInfoToJsonObject(const ModelInfo& info);
/// The valid entries of a catalogue document in its order ("models" as an array, as an object's values in key
/// order, as one element, or null); invalid ones are logged and skipped, and a document without "models" has
/// none; a key beside "models" is named in a warning. A document that is not a JSON object raises the JSON
/// library's type error.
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

/// The process-wide keeper of downloadable models: reads the remote catalogue, keeps the local model list (the
/// file "ml_models.json" of the model directory), downloads models into the model directory and creates ready
/// models from downloaded files, which its repository serves to the resource system under their bare names.
/// Remote and local lists are kept apart. One mutex guards the manager's state; it is never held during a
/// transfer, so the callbacks of a download may call the manager. Messages go to the log category
/// "ML.ModelManager".
class ModelManager
{
public:
    /// Receives the file index (0 the weights, 1 the configuration), the bytes received and the total (0 while the
    /// server gave no length).
    using ProgressFunction = std::function<void(int fileIndex, uint64_t received, uint64_t total)>;

    /// The one manager; the first call, from any thread, creates it with its repository registered and the
    /// default model directory (".Ravelith/MLModels" in the home folder) applied.
    static std::shared_ptr<ModelManager> getModelManager();
    ~ModelManager();
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    std::string getModelDirectory() const;
    /// Takes the directory when it is (or can be made) a writable folder; otherwise logs why and keeps the old
    /// one. An empty optional changes nothing. The lists are not reread.
    void setModelDirectory(const std::optional<Filesystem::Directory>& directory);
    void applyDefaultModelDirectoryOnFirstInit();

    /// The plug-ins whose catalogue entries getRemoteModels keeps ("ML" at first); a name may be listed twice,
    /// and removing it removes every listing.
    void addPlugin(const std::string& name);
    void removePlugin(const std::string& name);

    /// Fetches the catalogue and keeps its entries of the listed plug-ins. When the catalogue cannot be fetched or
    /// is not a catalogue document (a text nested deeper than 64 levels of arrays and objects is refused as it is
    /// read), the result is empty (logged) and the entries read before are kept.
    std::vector<ModelInfo> getRemoteModels();
    /// Rereads the local list (dropping entries whose files are gone, and rewriting the file); empty when the model
    /// directory cannot be used. A list file that is not a catalogue document (nested deeper than 64 levels, for
    /// one) is kept under a new name and read as an empty list.
    std::vector<ModelInfo> getLocalModels();
    /// The local entries the predicate accepts, after a reread; when that fails, those of the list read before.
    std::vector<ModelInfo> findLocalModels(const std::function<bool(const ModelInfo&)>& predicate);
    /// A model from the entry's downloaded files, served through the repository under their bare names; null
    /// (logged) when the files are missing or their names already serve other bytes.
    std::unique_ptr<MachineLearningModel> createModel(const ModelInfo& info);

    /// Downloads the entry's weights, then its configuration, into the model directory and records the entry in
    /// the local list. Both files arrive in temporary files of the set's folder and take their names only when
    /// both arrived and the weights matched the catalogue's size and hash, so a failure leaves any installed files
    /// as they were. On failure the result is false and errorMessage (when set) receives a short text for the
    /// user. onProgress and isCanceled may be empty; isCanceled is asked at every progress report and after each
    /// transfer.
    bool downloadModel(const ModelInfo& info, std::string* errorMessage, const ProgressFunction& onProgress,
                       const std::function<bool()>& isCanceled);

    /// The catalogue's base address, without a trailing '/': the build's RAVELITH_ML_MODELS_URL unless a test
    /// set another.
    static std::string modelsUrl();
    /// For tests: the base address of a test server's catalogue.
    static void setModelsUrlForTesting(std::string url);

private:
    ModelManager();

    // The caller holds the mutex. With a model directory held (a download's), the list file is read and written
    // through its hold.
    bool getLocalModelsLocked(const Filesystem::HeldFolder* directory = nullptr);
    void validateLocalModelList(const Filesystem::HeldFolder* directory = nullptr);
    /// Writes the local list to its file; false (logged) when the file could not take it.
    bool updateLocalJsonFile(const Filesystem::HeldFolder* directory = nullptr);
    /// The entry's configuration and weights files when both are in its set's folder (below the model directory held,
    /// where it is given).
    std::optional<std::pair<Filesystem::File, Filesystem::File>>
    findLocalFiles(const ModelInfo& info, const Filesystem::HeldFolder* directory = nullptr) const;
    bool modelDirectoryUsable() const;
    /// Keeps an unreadable list file under a new name before it is rewritten.
    void keepUnreadableListFile(const Filesystem::Path& listFile) const;

    std::vector<std::string> m_plugins{"ML"};
    std::vector<ModelInfo> m_localModels;
    std::vector<ModelInfo> m_remoteModels;
    std::unique_ptr<ModelManagerRepository> m_repository;
    mutable std::mutex m_mutex;
    Filesystem::Directory m_modelDirectory;
};

} // namespace Ravelith::ML

#include <RavelithML/modelmanager/ModelManager.h>

#include <RavelithML/data/BoundedJson.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelmanager/HttpClient.h>

#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/PropertiesIO.h>
#include <Ravelith/Core/SharedFolders.h>
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/ranges.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stdexcept>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Ravelith::ML {

namespace {

constexpr std::string_view modelManagerLogCategory = "ML.ModelManager";
constexpr char modelsKey[] = "models";

// Sizes beyond 2^53 are not exact in a JSON number: larger values are refused rather than converted.
constexpr int64_t maxFileSizeMagnitude = int64_t(1) << 53;

int64_t readFileSize(const nlohmann::json& object)
{
    const nlohmann::json size = object.value(ModelJsonKey::kFileSizeBytes, nlohmann::json(0));
    bool inRange = false;
    if (size.is_number_unsigned())
        inRange = size.get<uint64_t>() <= static_cast<uint64_t>(maxFileSizeMagnitude);
    else if (size.is_number_integer())
        inRange = size.get<int64_t>() >= -maxFileSizeMagnitude && size.get<int64_t>() <= maxFileSizeMagnitude;
    else if (size.is_number_float())
        inRange = std::isfinite(size.get<double>()) &&
                  std::abs(size.get<double>()) <= static_cast<double>(maxFileSizeMagnitude);
    else
        return size.get<int64_t>(); // raises the library's type error
    if (!inRange)
        throw std::out_of_range(std::string(ModelJsonKey::kFileSizeBytes) + " is out of range: " + size.dump());
    // A fraction is cut toward zero.
    return size.is_number_float() ? static_cast<int64_t>(size.get<double>()) : size.get<int64_t>();
}

std::string compactText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

bool isSinglePathComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

ModelInfo jsonObjectToModelInfo(const nlohmann::json& object)
{
    namespace Key = ModelJsonKey;
    try
    {
        ModelInfo info;
        // value() raises the library's type error for anything but an object and for a value of another type.
        info.plugin = object.value(Key::kPlugin, std::string());
        info.set_name = object.value(Key::kSetName, std::string());
        info.model_name = object.value(Key::kModelName, std::string());
        info.config_name = object.value(Key::kConfigName, std::string());
        info.model_file_name = object.value(Key::kModelFileName, std::string());
        info.model_hash = object.value(Key::kModelHash, std::string());
        info.allow_commercial_usage = object.value(Key::kAllowCommercialUsage, false);
        info.file_size_bytes = readFileSize(object);
        if (const auto extra = object.find(Key::kExtraProperties); extra != object.end() && extra->is_object())
        {
            if (auto properties = PropertiesIO::loadFromString(compactText(*extra), PropertiesIO::Json))
                info.extra_properties = std::move(*properties);
        }
        else if (extra != object.end() && !extra->is_null())
            Log::write(Log::Warning, modelManagerLogCategory,
                       "The catalogue entry of model '{}' gives '{}' as {}, not an object: it is not read",
                       info.model_name, Key::kExtraProperties, extra->type_name());
        // A key that no field reads (a misspelt "model_hash" would leave the download unchecked) is named.
        static constexpr std::string_view keys[] = {Key::kPlugin,     Key::kSetName,       Key::kModelName,
                                                    Key::kConfigName, Key::kModelFileName, Key::kAllowCommercialUsage,
                                                    Key::kModelHash,  Key::kFileSizeBytes, Key::kExtraProperties};
        for (const auto& [key, value] : object.items())
            if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys))
                Log::write(Log::Warning, modelManagerLogCategory,
                           "The catalogue entry of model '{}' has the key '{}', which is not read (an entry reads {})",
                           info.model_name, key, fmt::join(keys, ", "));
        return info;
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Error while reading json: {}", e);
        return {};
    }
}

nlohmann::json modelInfoToJsonObject(const ModelInfo& info)
{
    namespace Key = ModelJsonKey;
    nlohmann::json object = {
        {Key::kPlugin, info.plugin},
        {Key::kSetName, info.set_name},
        {Key::kModelName, info.model_name},
        {Key::kConfigName, info.config_name},
        {Key::kModelFileName, info.model_file_name},
        {Key::kAllowCommercialUsage, info.allow_commercial_usage},
        {Key::kModelHash, info.model_hash},
        {Key::kFileSizeBytes, info.file_size_bytes},
    };
    if (info.extra_properties)
    {
        if (auto text = PropertiesIO::saveToString(*info.extra_properties, PropertiesIO::Json, std::string()))
        {
            try
            {
                object[Key::kExtraProperties] = nlohmann::json::parse(*text);
            }
            catch (const nlohmann::json::exception& e)
            {
                Log::write(Log::Error, modelManagerLogCategory, "Error while parse extra properties: {}", e);
                object[Key::kExtraProperties] = *text;
            }
        }
    }
    return object;
}

std::vector<ModelInfo> parseModelsJson(const nlohmann::json& document)
{
    if (!document.is_object())
        (void)document[modelsKey]; // raises the library's type error 305
    for (const auto& [key, value] : document.items())
        if (key != modelsKey)
            Log::write(Log::Warning, modelManagerLogCategory,
                       "The catalogue has the key '{}', which is not read (its entries are read from '{}')", key,
                       modelsKey);
    std::vector<ModelInfo> models;
    const auto found = document.find(modelsKey);
    if (found == document.end() || found->is_null())
        return models;
    auto read = [&](const nlohmann::json& element) {
        ModelInfo info = jsonObjectToModelInfo(element);
        if (info.isValid())
            models.push_back(std::move(info));
        else
            Log::write(Log::Error, modelManagerLogCategory, "The following ModelInfo is invalid:\n{}\nSkipping.",
                       info.toJson());
    };
    if (found->is_array() || found->is_object())
        for (const nlohmann::json& element : *found)
            read(element);
    else
        read(*found);
    return models;
}

std::string localModelListText(const std::vector<ModelInfo>& models)
{
    nlohmann::json document;
    document[modelsKey] = nullptr;
    for (const ModelInfo& info : models)
        document[modelsKey].push_back(modelInfoToJsonObject(info));
    return document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

ModelInfo ModelInfo::fromJson(const std::string& text)
{
    nlohmann::json value;
    try
    {
        value = parseBoundedJson(text);
    }
    catch (const nlohmann::json::exception& e)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Error while parsing ModelInfo JSON: {}", e);
        return {};
    }
    return jsonObjectToModelInfo(value);
}

std::string ModelInfo::toJson() const
{
    return compactText(modelInfoToJsonObject(*this));
}

bool ModelInfo::isValid() const
{
    return isSinglePathComponent(plugin) && isSinglePathComponent(set_name) && !model_name.empty() &&
           isSinglePathComponent(config_name) && isSinglePathComponent(model_file_name);
}

bool ModelInfo::operator==(const ModelInfo& other) const
{
    return plugin == other.plugin && set_name == other.set_name && model_name == other.model_name &&
           config_name == other.config_name && model_file_name == other.model_file_name &&
           allow_commercial_usage == other.allow_commercial_usage && model_hash == other.model_hash &&
           file_size_bytes == other.file_size_bytes;
}

// --- repository ---------------------------------------------------------------------------------------------------

ModelManagerRepository::~ModelManagerRepository()
{
    // A lookup through the resource system must not reach this object while its maps are released.
    Resource::removeRepository(this);
}

std::string ModelManagerRepository::name() const
{
    return "ModelManagerRepository";
}

const ByteBuffer* ModelManagerRepository::find(std::string_view path) const
{
    for (const Files* files : {&m_modelFiles, &m_configFiles})
        if (const auto it = files->find(path); it != files->end())
            return &it->second;
    return nullptr;
}

bool ModelManagerRepository::contains(const std::string_view& path) const
{
    std::shared_lock lock(m_mutex);
    return find(path) != nullptr;
}

std::optional<ByteBuffer> ModelManagerRepository::query(const std::string_view& path) const
{
    std::shared_lock lock(m_mutex);
    if (const ByteBuffer* bytes = find(path))
        return *bytes;
    return std::nullopt;
}

bool ModelManagerRepository::add(Files& files, const std::string& fileName, ByteBuffer bytes)
{
    std::unique_lock lock(m_mutex);
    return files.emplace(fileName, std::move(bytes)).second;
}

bool ModelManagerRepository::addModelFile(const std::string& fileName, ByteBuffer bytes)
{
    return add(m_modelFiles, fileName, std::move(bytes));
}

bool ModelManagerRepository::addConfigFile(const std::string& fileName, ByteBuffer bytes)
{
    return add(m_configFiles, fileName, std::move(bytes));
}

// --- model manager ------------------------------------------------------------------------------------------------

// The build's catalogue address (a generated source).
extern const char* const builtInModelsUrl;

namespace {

constexpr char modelsJsonFilename[] = "ml_models.json";
constexpr char unusableDirectoryText[] =
    "The directory does not exist or is not writable, please create or change a directory";

constexpr char listLockFilename[] = ".ml_models.json.lock";

/// The exclusive lock (flock) of the model directory's lock file, taken for as long as the object lives by a process
/// that reads the local list and writes it again: processes that share a model directory (two hosts that download
/// at once, or refresh beside a download) change the list one after the other, and none writes a list over entries
/// that another one recorded meanwhile. Where the lock file cannot be made or locked (a file system without locks),
/// the list is changed without it.
class ListFileLock
{
public:
    /// The lock file of the folder of the descriptor (AT_FDCWD: of the folder's path).
    ListFileLock(int folder, const Filesystem::Path& directory)
    {
        if (folder == AT_FDCWD && directory.empty())
            return;
        const std::string name = folder == AT_FDCWD ? (directory / listLockFilename).string() : listLockFilename;
        m_fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return;
        int locked = 0;
        while ((locked = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR)
            ;
        if (locked != 0)
            release();
    }
    ~ListFileLock() { release(); }
    ListFileLock(const ListFileLock&) = delete;
    ListFileLock& operator=(const ListFileLock&) = delete;

private:
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

std::once_flag initFlag;
std::shared_ptr<ModelManager> instance;

std::mutex& modelsUrlMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::optional<std::string>& modelsUrlForTesting()
{
    static std::optional<std::string> url;
    return url;
}

std::string systemErrorText()
{
    return std::strerror(errno);
}

/// The folder of the entry's files below the model directory. The names are checked again here, before any path
/// is built from them: each must be one path component, so that the folder lies below the model directory.
std::optional<Filesystem::Path> modelSetFolder(const std::string& directory, const ModelInfo& info)
{
    if (info.isValid() && !directory.empty())
    {
        const Filesystem::Path folder = Filesystem::Path(directory) / info.plugin / info.set_name;
        const std::string root = Filesystem::Path(directory).normalized().string();
        const std::string joined = folder.normalized().string();
        if (joined.size() > root.size() && joined.compare(0, root.size(), root) == 0 &&
            (root.back() == '/' || joined[root.size()] == '/'))
            return folder;
    }
    Log::write(Log::Error, modelManagerLogCategory,
               "The names of model '{}' are not usable as file names (plugin '{}', set '{}', files '{}' and '{}')",
               info.model_name, info.plugin, info.set_name, info.config_name, info.model_file_name);
    return std::nullopt;
}

/// The address of one of the entry's files; each segment is percent-encoded.
std::string modelFileUrl(const ModelInfo& info, const std::string& fileName)
{
    return ModelManager::modelsUrl() + "/" + Http::escapePathSegment(info.plugin) + "/" +
           Http::escapePathSegment(info.set_name) + "/" + Http::escapePathSegment(fileName);
}

/// True for 64 hexadecimal digits, in any case.
bool isSha256Text(const std::string& text)
{
    return text.size() == 2 * crypto_hash_sha256_BYTES &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string hexText(const std::array<unsigned char, crypto_hash_sha256_BYTES>& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest)
    {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

/// One file of a download, fetched into a hidden file of its set's folder, reached through the folder's hold; the
/// hidden file goes when the object does, unless it took the file's name.
struct DownloadedFile
{
    DownloadedFile(const Filesystem::HeldFolder& folder, const std::string& fileName)
        : part(folder, fileName)
        , name(fileName)
        , target(folder.pathOf(fileName))
    {
    }

    Filesystem::AtomicFile part;
    std::string name;
    Filesystem::Path target;
    uint64_t size = 0;
    std::array<unsigned char, crypto_hash_sha256_BYTES> sha256{};
};

/// The installed file of a name that a download is about to replace, kept under a second name of its folder until
/// the download is done, so that a failure can put it back. The second name is another link to the installed file
/// (a copy where the file system has no links): the installed file keeps its name until the new file takes it. The
/// second name goes with the object, unless the file was put back. Every name is reached through the folder's hold.
class InstalledFileKeeper
{
public:
    InstalledFileKeeper(const Filesystem::HeldFolder& folder, std::string name)
        : m_folder(folder)
        , m_name(std::move(name))
    {
    }
    ~InstalledFileKeeper()
    {
        if (!m_kept.empty())
            m_folder.remove(m_kept);
    }
    InstalledFileKeeper(const InstalledFileKeeper&) = delete;
    InstalledFileKeeper& operator=(const InstalledFileKeeper&) = delete;

    /// Keeps the installed file, when there is one, under keptName (a free name of the same folder); false (logged)
    /// when it cannot be kept.
    bool keep(const std::string& keptName)
    {
        // A symbolic link at the name is kept as it is, whether or not it leads to a file.
        int error = 0;
        if (!m_folder.statusAt(m_name, &error) && error == ENOENT)
            return true;
        if (!m_folder.link(m_name, keptName))
        {
            const int linkError = errno;
            if (!copy(keptName))
            {
                Log::write(Log::Error, modelManagerLogCategory,
                           "Could not keep the installed '{}' while it is replaced: {}",
                           m_folder.pathOf(m_name).string(), std::strerror(linkError));
                return false;
            }
        }
        m_kept = keptName;
        return true;
    }

    /// After a failure, once a new file has taken the name: the installed file takes it back, or, when there was
    /// none, the new file goes.
    void putBack()
    {
        if (m_kept.empty())
        {
            if (!m_folder.remove(m_name))
                Log::write(Log::Warning, modelManagerLogCategory, "Could not remove '{}' after a failed download: {}",
                           m_folder.pathOf(m_name).string(), systemErrorText());
            return;
        }
        if (!m_folder.rename(m_kept, m_name))
            // Left under its second name rather than lost.
            Log::write(Log::Error, modelManagerLogCategory,
                       "Could not put back the installed '{}': {}; it is kept as '{}'",
                       m_folder.pathOf(m_name).string(), systemErrorText(), m_folder.pathOf(m_kept).string());
        m_kept.clear();
    }

private:
    /// Copies the installed file (its links followed) to the free name keptName.
    bool copy(const std::string& keptName) const
    {
        Filesystem::InputFile in(m_folder, m_name);
        if (!in.isOpen())
            return false;
        Filesystem::AtomicFile out(m_folder, keptName);
        std::vector<unsigned char> buffer(size_t(1) << 20);
        for (uint64_t offset = 0; offset < in.size() && out.good();)
        {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), in.size() - offset));
            if (!in.readInto(offset, buffer.data(), piece))
                return false;
            out.write(ByteBufferView(buffer.data(), piece));
            offset += piece;
        }
        return out.commit(Filesystem::CommitMode::NoReplace);
    }

    const Filesystem::HeldFolder& m_folder;
    std::string m_name;
    std::string m_kept;
};

/// The most bytes a file of a download may have, and the message for the user when more arrive.
struct DownloadLimit
{
    uint64_t bytes = std::numeric_limits<uint64_t>::max();
    std::string message;
};

/// Fetches the address into the file's temporary file; false with the message for the user on failure. The
/// transfer stops as soon as more than the limit has arrived.
bool fetchFile(const std::string& url, int fileIndex, DownloadedFile& file, const DownloadLimit& limit,
               const ModelManager::ProgressFunction& onProgress, const std::function<bool()>& isCanceled,
               std::string& message)
{
    if (!file.part.good())
    {
        Log::write(Log::Error, modelManagerLogCategory, "Open file failed");
        message = "Could not open file for writing.";
        return false;
    }

    [[maybe_unused]] static const int sodiumReady = sodium_init();
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    bool writeFailed = false;
    bool tooLarge = false;
    uint64_t received = 0;
    Http::Request request;
    request.url = url;
    request.onWrite = [&](std::string_view piece) {
        if (piece.size() > limit.bytes - received)
        {
            tooLarge = true;
            return false;
        }
        received += piece.size();
        if (!file.part.write(ByteBufferView(piece)))
        {
            writeFailed = true;
            return false;
        }
        crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        return true;
    };
    request.onProgress = [&](uint64_t total, uint64_t received) {
        if (isCanceled && isCanceled())
            return false;
        if (onProgress)
            onProgress(fileIndex, received, total);
        return true;
    };
    const Http::Response response = Http::HttpClient::get(request);
    writeFailed = writeFailed || !file.part.good();
    file.size = received;
    crypto_hash_sha256_final(&hash, file.sha256.data());

    if (isCanceled && isCanceled())
    {
        message = "Download canceled.";
        return false;
    }
    if (writeFailed)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Could not write the download of '{}' to '{}'",
                   Http::addressForDisplay(url), file.part.temporaryPath().string());
        message = "Could not write downloaded file.";
        return false;
    }
    if (tooLarge)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Download of '{}' stopped: more than {} bytes arrived",
                   Http::addressForDisplay(url), limit.bytes);
        message = limit.message;
        return false;
    }
    // A transfer cut short after its answer began, or one that stalled, is not a download, whatever arrived.
    if (response.error == Http::TransferError::TimedOut ||
        (response.status == 200 && response.error != Http::TransferError::None))
    {
        Log::write(Log::Error, modelManagerLogCategory, "Download of '{}' interrupted: {}",
                   Http::addressForDisplay(url), response.errorText);
        message = "Download interrupted.";
        return false;
    }
    if (response.status != 200)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Download model failed, Error code: {}", response.status);
        message = "Download failed (HTTP " + std::to_string(response.status) + ").";
        return false;
    }
    if (received == 0)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Downloaded file missing or empty '{}'", file.target.string());
        message = "Could not write downloaded file.";
        return false;
    }
    return true;
}

/// Checks the weights against the catalogue's size (when given) and hash (when given).
bool verifyWeights(const ModelInfo& info, const DownloadedFile& weights, std::string& message)
{
    if (info.file_size_bytes > 0)
    {
        const uint64_t size = weights.size;
        if (size != static_cast<uint64_t>(info.file_size_bytes))
        {
            message = "Model file size (" + std::to_string(size) + " bytes) does not match catalog (" +
                      std::to_string(info.file_size_bytes) + " bytes).";
            Log::write(Log::Error, modelManagerLogCategory, "{}", message);
            return false;
        }
    }
    if (!info.model_hash.empty())
    {
        if (!isSha256Text(info.model_hash))
        {
            message = "Model file hash could not be verified.";
            Log::write(Log::Error, modelManagerLogCategory,
                       "Model file hash could not be verified: '{}' is not a SHA-256 hash of 64 hexadecimal digits",
                       info.model_hash);
            return false;
        }
        const std::string actual = hexText(weights.sha256);
        if (String::toLowerCopy(info.model_hash) != actual)
        {
            message = "Model file hash does not match catalog.";
            Log::write(Log::Error, modelManagerLogCategory,
                       "Model file hash does not match catalog: expected {}, the download has {}", info.model_hash,
                       actual);
            return false;
        }
    }
    return true;
}

} // namespace

std::string ModelManager::modelsUrl()
{
    std::lock_guard lock(modelsUrlMutex());
    return modelsUrlForTesting().value_or(builtInModelsUrl);
}

void ModelManager::setModelsUrlForTesting(std::string url)
{
    std::lock_guard lock(modelsUrlMutex());
    modelsUrlForTesting() = std::move(url);
}

std::shared_ptr<ModelManager> ModelManager::getModelManager()
{
    std::call_once(initFlag, [] {
        Log::write(Log::Debug, modelManagerLogCategory, "Initialize Model Manager");
        instance.reset(new ModelManager());
        instance->applyDefaultModelDirectoryOnFirstInit();
    });
    return instance;
}

ModelManager::ModelManager() : m_repository(std::make_unique<ModelManagerRepository>())
{
    Resource::addRepository(m_repository.get());
}

ModelManager::~ModelManager()
{
    Resource::removeRepository(m_repository.get());
}

void ModelManager::applyDefaultModelDirectoryOnFirstInit()
{
    setModelDirectory(Filesystem::Directory(Filesystem::homeDirectory() / ".Ravelith" / "MLModels"));
}

std::string ModelManager::getModelDirectory() const
{
    std::lock_guard lock(m_mutex);
    return m_modelDirectory.path().string();
}

void ModelManager::setModelDirectory(const std::optional<Filesystem::Directory>& directory)
{
    if (!directory)
        return;
    std::lock_guard lock(m_mutex);
    const std::string& path = directory->path().string();
    if (!directory->exists())
    {
        if (directory->path().exists())
        {
            Log::write(Log::Warning, modelManagerLogCategory, "Model directory path exists but is not a directory: {}",
                       path);
            return;
        }
        Log::write(Log::Info, modelManagerLogCategory, "Creating model directory: {}", path);
        if (!directory->create())
        {
            Log::write(Log::Error, modelManagerLogCategory, "Could not create model directory '{}'", path);
            return;
        }
    }
    if (!directory->isWritable())
    {
        Log::write(Log::Warning, modelManagerLogCategory, "Ignoring model directory (not writable): {}", path);
        return;
    }
    m_modelDirectory = *directory;
}

void ModelManager::addPlugin(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_plugins.push_back(name);
}

void ModelManager::removePlugin(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_plugins, name);
}

std::vector<ModelInfo> ModelManager::getRemoteModels()
{
    // The transfer runs without the mutex.
    Http::Request request;
    request.url = modelsUrl() + "/" + modelsJsonFilename;
    const Http::Response response = Http::HttpClient::get(request);
    if (response.status != 200)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Get Remote Models failed, Error code: {}", response.status);
        return {};
    }
    if (response.error != Http::TransferError::None)
    {
        Log::write(Log::Error, modelManagerLogCategory, "Get Remote Models failed: {}", response.errorText);
        return {};
    }
    std::vector<ModelInfo> models;
    try
    {
        models = parseModelsJson(parseBoundedJson(response.body));
    }
    catch (const nlohmann::json::exception& e)
    {
        // A page of a proxy or a portal, for one.
        Log::write(Log::Error, modelManagerLogCategory, "Get Remote Models failed, the answer is not a catalogue: {}",
                   e);
        return {};
    }

    std::lock_guard lock(m_mutex);
    std::erase_if(models, [&](const ModelInfo& info) {
        return std::find(m_plugins.begin(), m_plugins.end(), info.plugin) == m_plugins.end();
    });
    m_remoteModels = std::move(models);
    return m_remoteModels;
}

bool ModelManager::modelDirectoryUsable() const
{
    if (m_modelDirectory.exists() && m_modelDirectory.isWritable())
        return true;
    Log::write(Log::Error, modelManagerLogCategory, "{}", unusableDirectoryText);
    return false;
}

void ModelManager::keepUnreadableListFile(const Filesystem::Path& listFile) const
{
    // A new name each time: an earlier backup is never replaced.
    for (int n = 1; n < 1000; ++n)
    {
        const Filesystem::Path backup = listFile + (n == 1 ? ".bak" : ".bak" + std::to_string(n));
        if (backup.exists())
            continue;
        if (Filesystem::File(listFile).copyTo(backup, false))
            Log::write(Log::Warning, modelManagerLogCategory, "The unreadable {} was kept as {}", modelsJsonFilename,
                       backup.string());
        else
            Log::write(Log::Warning, modelManagerLogCategory, "Could not keep the unreadable {} as {}",
                       modelsJsonFilename, backup.string());
        return;
    }
}

bool ModelManager::getLocalModelsLocked(const Filesystem::HeldFolder* directory)
{
    // A model directory held is the one read, whatever lies at its path now.
    if (!directory && !modelDirectoryUsable())
        return false;
    const Filesystem::Path listFile = directory ? directory->pathOf(modelsJsonFilename)
                                                : m_modelDirectory.path() / modelsJsonFilename;
    std::vector<ModelInfo> models;
    std::optional<std::string> text;
    Filesystem::InputFile file = directory ? Filesystem::InputFile(*directory, modelsJsonFilename)
                                           : Filesystem::InputFile(listFile);
    if (auto bytes = file.readAll())
        text = std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    else if (file.error() != ENOENT)
    {
        // A list that is there but cannot be read now (its permissions, a read error, no descriptor left) still
        // lists the models installed: it is left as it is, never written over by an empty one.
        Log::write(Log::Error, modelManagerLogCategory, "Could not read '{}': {}; it is left as it is",
                   listFile.string(), file.reason());
        return false;
    }
    if (!text)
    {
        Log::write(Log::Debug, modelManagerLogCategory, "Could not read {}, a new file will be created",
                   modelsJsonFilename);
    }
    else
    {
        try
        {
            models = parseModelsJson(parseBoundedJson(*text));
        }
        catch (const nlohmann::json::exception& e)
        {
            Log::write(Log::Error, modelManagerLogCategory, "Failed to parse {}: {}", modelsJsonFilename, e);
            keepUnreadableListFile(listFile);
        }
    }
    m_localModels = std::move(models);
    validateLocalModelList(directory);
    return true;
}

void ModelManager::validateLocalModelList(const Filesystem::HeldFolder* directory)
{
    std::erase_if(m_localModels, [&](const ModelInfo& info) { return !findLocalFiles(info, directory); });
    updateLocalJsonFile(directory);
}

bool ModelManager::updateLocalJsonFile(const Filesystem::HeldFolder* directory)
{
    const Filesystem::Path listFile = directory ? directory->pathOf(modelsJsonFilename)
                                                : m_modelDirectory.path() / modelsJsonFilename;
    // The list is written beside its file and then takes its name, so that the file is never left half written: in
    // the model directory as it is held, where it is given (a list file that is a link is written where it leads).
    Filesystem::AtomicFile file = directory && !S_ISLNK(directory->kindAt(modelsJsonFilename))
                                      ? Filesystem::AtomicFile(*directory, modelsJsonFilename)
                                      : Filesystem::AtomicFile(listFile);
    if (!file.good())
    {
        Log::write(Log::Warning, modelManagerLogCategory,
                   "Failed to open local model json file for writing (invalid path or directory not writable): {}: {}",
                   listFile.string(), file.error());
        return false;
    }
    Log::write(Log::Debug, modelManagerLogCategory, "Update local model json file");
    if (!file.write(ByteBufferView(localModelListText(m_localModels))) || !file.commit())
    {
        Log::write(Log::Warning, modelManagerLogCategory, "Failed to write to local model json file: {}", file.error());
        return false;
    }
    return true;
}

std::optional<std::pair<Filesystem::File, Filesystem::File>>
ModelManager::findLocalFiles(const ModelInfo& info, const Filesystem::HeldFolder* directory) const
{
    if (!directory && !modelDirectoryUsable())
        return std::nullopt;
    const Filesystem::Path root = directory ? directory->path() : m_modelDirectory.path();
    if (const auto folder = modelSetFolder(root, info))
    {
        Filesystem::File config(*folder / info.config_name);
        Filesystem::File weights(*folder / info.model_file_name);
        // Below a model directory held, looked at through its hold.
        const auto exists = [&](const std::string& name) {
            if (!directory)
                return Filesystem::File(*folder / name).exists();
            const int error = Filesystem::InputFile(*directory,
                                                    (Filesystem::Path(info.plugin) / info.set_name / name).string())
                                  .error();
            return error != ENOENT && error != ENOTDIR;
        };
        if (exists(info.config_name) && exists(info.model_file_name))
            return std::make_pair(std::move(config), std::move(weights));
    }
    Log::write(Log::Info, modelManagerLogCategory, "Cannot find model {}", info.model_name);
    return std::nullopt;
}

std::vector<ModelInfo> ModelManager::getLocalModels()
{
    std::lock_guard lock(m_mutex);
    const ListFileLock listLock(AT_FDCWD, m_modelDirectory.path());
    if (!getLocalModelsLocked())
        return {};
    return m_localModels;
}

std::vector<ModelInfo> ModelManager::findLocalModels(const std::function<bool(const ModelInfo&)>& predicate)
{
    std::lock_guard lock(m_mutex);
    {
        const ListFileLock listLock(AT_FDCWD, m_modelDirectory.path());
        getLocalModelsLocked();
    }
    std::vector<ModelInfo> found;
    for (const ModelInfo& info : m_localModels)
        if (predicate(info))
            found.push_back(info);
    return found;
}

std::unique_ptr<MachineLearningModel> ModelManager::createModel(const ModelInfo& info)
{
    std::lock_guard lock(m_mutex);
    const auto failed = [&](std::string_view reason) {
        Log::write(Log::Error, modelManagerLogCategory, "createModel failed for '{}' (plugin '{}', set '{}'): {}",
                   info.model_name, info.plugin, info.set_name, reason);
        return nullptr;
    };
    const auto files = findLocalFiles(info);
    std::optional<ByteBuffer> config, weights;
    if (files)
    {
        config = files->first.readBinary();
        weights = files->second.readBinary();
    }
    if (!config || !weights)
        return failed("model directory missing/unwritable or config/weight files not on disk, please try to "
                      "download the model again.");

    // A name keeps the bytes stored first, and the resource system serves a name from the first repository that
    // holds it: a model must not be made of another model's files.
    const std::pair<const std::string*, const ByteBuffer*> names[] = {{&info.config_name, &*config},
                                                                      {&info.model_file_name, &*weights}};
    const auto conflict = [&](const std::string& name) {
        return "the file name '" + name +
               "' already serves other content in this session; restart the application to use this model.";
    };
    for (const auto& [name, bytes] : names)
        if (const Resource::Repository* server = Resource::locate({}, *name);
            server && (server != m_repository.get() || Resource::query({}, *name) != *bytes))
            return failed(conflict(*name));
    if (!m_repository->contains(info.config_name))
        m_repository->addConfigFile(info.config_name, std::move(*config));
    if (!m_repository->contains(info.model_file_name))
        m_repository->addModelFile(info.model_file_name, std::move(*weights));
    for (const auto& [name, bytes] : names)
        if (Resource::locate({}, *name) != m_repository.get())
            return failed(conflict(*name));
    return MachineLearningModel::create(info.config_name, PredictionOutput::Unknown);
}

bool ModelManager::downloadModel(const ModelInfo& info, std::string* errorMessage, const ProgressFunction& onProgress,
                                 const std::function<bool()>& isCanceled)
{
    std::string message;
    const auto fail = [&]() {
        if (errorMessage)
            *errorMessage = message;
        return false;
    };

    // The folders that the download changes are held beside other writers from its start to its end: the model
    // directory (the list file, the set's folders made in it) and the set's folder (its files). One that a live run
    // holds as its own refuses the download before anything is fetched or made.
    std::optional<Filesystem::Path> folder;
    Filesystem::Path listFile;
    Filesystem::SharedFolders folders;
    const auto refused = [&]() {
        Log::write(Log::Error, modelManagerLogCategory, "{}", folders.error());
        message = folders.error();
        return fail();
    };
    // Once held, a folder is reached only through its hold: one moved away, removed or replaced meanwhile stops the
    // download at its next file, and whatever took its name is left as it is.
    const auto movedAway = [&](const Filesystem::Path& moved) {
        Log::write(Log::Error, modelManagerLogCategory,
                   "The folder '{}' was moved, removed or replaced during the download: the download stops",
                   moved.string());
        message = "The model folder was moved, removed or replaced during the download.";
        return fail();
    };
    {
        std::lock_guard lock(m_mutex);
        const Filesystem::Path root = m_modelDirectory.path();
        folders.add(root, Filesystem::PathChange::MakeFolder);
        listFile = root / modelsJsonFilename;
        folders.add(listFile);
        // Two different file names, or the configuration would replace the checked weights.
        if (info.config_name != info.model_file_name)
            folder = modelSetFolder(root.string(), info);
        if (folder)
        {
            folders.add(*folder, Filesystem::PathChange::MakeFolder);
            folders.add(*folder / info.model_file_name);
            folders.add(*folder / info.config_name);
        }
        if (folders.refused())
            return refused();
        // A model directory held is never made anew at its name.
        const Filesystem::HeldFolder* heldRoot = folders.heldFolder(listFile.parentPath());
        if (heldRoot && !heldRoot->atItsPath())
            return movedAway(heldRoot->path());
        if (!heldRoot && !m_modelDirectory.exists())
        {
            Log::write(Log::Info, modelManagerLogCategory, "Creating model directory: {}",
                       m_modelDirectory.path().string());
            if (!m_modelDirectory.create())
            {
                Log::write(Log::Error, modelManagerLogCategory, "Could not create model directory '{}'",
                           m_modelDirectory.path().string());
                message = "Could not create model directory.";
                return fail();
            }
        }
        if (!m_modelDirectory.isWritable())
        {
            Log::write(Log::Error, modelManagerLogCategory, "{}", unusableDirectoryText);
            message = "Model directory does not exist or is not writable.";
            return fail();
        }
    }

    if (!folder)
    {
        if (info.config_name == info.model_file_name)
            Log::write(Log::Error, modelManagerLogCategory,
                       "The configuration and the weights of model '{}' have the same file name '{}'", info.model_name,
                       info.config_name);
        message = "The catalogue entry's names are not usable as file names.";
        return fail();
    }
    const Filesystem::Path setPath = (*folder / info.model_file_name).parentPath();
    const Filesystem::Path rootPath = listFile.parentPath();
    for (const Filesystem::Path& held : {rootPath, setPath})
        if (const Filesystem::HeldFolder* hold = folders.heldFolder(held); hold && !hold->atItsPath())
            return movedAway(held);
    // Made in the folders above it as they are held, through their descriptors, unless it is held already.
    const bool setHeld = folders.heldFolder(setPath) != nullptr;
    const int made = setHeld ? EEXIST : folders.makeFolders(*folder);
    if (folders.refused())
        return refused();
    if (!setHeld && ((made != 0 && made != EEXIST) || !folder->isDirectory()))
    {
        Log::write(Log::Error, modelManagerLogCategory, "Could not create directory for download '{}': {}",
                   folder->string(),
                   made != 0 && made != EEXIST ? std::generic_category().message(made)
                                               : std::string("not a directory"));
        message = "Could not create directory for download.";
        return fail();
    }
    // The set's folder is held from now on, made or not: the folder itself (whatever the names in it lead to), and
    // the model directory with it, through whose holds every file of the download is made, named and removed.
    if (!folders.add(*folder / info.model_file_name) ||
        !folders.add(*folder / info.model_file_name, Filesystem::PathChange::Replace) ||
        !folders.add(listFile, Filesystem::PathChange::Replace))
        return refused();
    const Filesystem::HeldFolder* setFolder = folders.heldFolder(setPath);
    const Filesystem::HeldFolder* rootFolder = folders.heldFolder(rootPath);
    for (const auto& [hold, path] : {std::pair(rootFolder, rootPath), std::pair(setFolder, setPath)})
        if (!hold)
        {
            Log::write(Log::Error, modelManagerLogCategory, "Could not open the folder '{}' for the download",
                       path.string());
            message = "Could not open file for writing.";
            return fail();
        }
    const auto stillThere = [&]() -> std::optional<Filesystem::Path> {
        for (const Filesystem::HeldFolder* hold : {rootFolder, setFolder})
            if (!hold->atItsPath())
                return hold->path();
        return std::nullopt;
    };
    if (const auto moved = stillThere())
        return movedAway(*moved);
    // What an earlier download of these files left unfinished (its process was killed) goes; a download of another
    // process that is still under way keeps its files.
    for (const Filesystem::HeldFolder::Leftover& leftover : setFolder->removeUnfinished([&](std::string_view name) {
             return name == info.model_file_name || name == info.config_name;
         }))
        if (leftover.found == Filesystem::AtomicFile::Unfinished::Removed)
            Log::write(Log::Info, modelManagerLogCategory, "Removed '{}', which an interrupted download left",
                       setFolder->pathOf(leftover.name).string());

    // The weights are checked as soon as they arrived, before the configuration is asked for; the two files take
    // their names only when both arrived, weights first. Any failure leaves the installed files as they were.
    // A transfer that outgrows the catalogue's size of the weights, or a configuration larger than a catalogue
    // answer may be, stops there: a server cannot fill the disk.
    DownloadLimit weightsLimit;
    if (info.file_size_bytes > 0)
    {
        const std::string size = std::to_string(info.file_size_bytes);
        weightsLimit = {static_cast<uint64_t>(info.file_size_bytes),
                        "Model file size (more than " + size + " bytes) does not match catalog (" + size + " bytes)."};
    }
    const uint64_t configBytes = Http::Request().maxBodySize;
    const DownloadLimit configLimit{configBytes, "Model configuration file is larger than " +
                                                     std::to_string(configBytes) + " bytes."};
    DownloadedFile weights(*setFolder, info.model_file_name);
    if (!fetchFile(modelFileUrl(info, info.model_file_name), 0, weights, weightsLimit, onProgress, isCanceled,
                   message) ||
        !verifyWeights(info, weights, message))
        return fail();
    if (const auto moved = stillThere())
        return movedAway(*moved);
    DownloadedFile config(*setFolder, info.config_name);
    if (!fetchFile(modelFileUrl(info, info.config_name), 1, config, configLimit, onProgress, isCanceled, message))
        return fail();
    if (const auto moved = stillThere())
        return movedAway(*moved);
    for (const DownloadedFile* file : {&weights, &config})
        // What the name leads to: a link to a file is replaced as a file is.
        if (Filesystem::InputFile(*setFolder, file->name).kind() != 0)
        {
            Log::write(Log::Error, modelManagerLogCategory, "Cannot replace '{}': it is not a file",
                       file->target.string());
            message = "Could not write downloaded file.";
            return fail();
        }
    // The installed weights are kept until the new configuration is in place: when either file cannot take its
    // name, the installed pair is put back as it was (and new weights without an installed pair go).
    InstalledFileKeeper installedWeights(*setFolder, info.model_file_name);
    if (!installedWeights.keep(weights.part.temporaryPath().fileName() + ".old"))
    {
        message = "Could not write downloaded file.";
        return fail();
    }
    const auto moveFailed = [&](DownloadedFile& file) {
        Log::write(Log::Error, modelManagerLogCategory, "Could not move the download to '{}': {}", file.target.string(),
                   file.part.error());
        message = "Could not write downloaded file.";
        return fail();
    };
    if (const auto moved = stillThere())
        return movedAway(*moved);
    if (!weights.part.commit())
        return moveFailed(weights);
    if (!config.part.commit())
    {
        moveFailed(config);
        installedWeights.putBack();
        return false;
    }

    std::lock_guard lock(m_mutex);
    const ListFileLock listLock(rootFolder->descriptor(), rootFolder->path());
    // The list file may hold entries that this process has not read yet: they are read before the list is
    // written again. It is written in the model directory held, which lists the files installed there, also where
    // the folders were moved away meanwhile; the download then says so.
    if (!getLocalModelsLocked(rootFolder))
    {
        message = "Could not update the list of downloaded models.";
        return fail();
    }
    m_localModels.push_back(info);
    // A model that the list file does not name is not found again: its download has failed, and the list read
    // stays as it was.
    if (!updateLocalJsonFile(rootFolder))
    {
        m_localModels.pop_back();
        message = "Could not update the list of downloaded models.";
        return fail();
    }
    if (const auto moved = stillThere())
        return movedAway(*moved);
    return true;
}

} // namespace Ravelith::ML

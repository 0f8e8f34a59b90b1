#include <RavelithML/modelmanager/ModelManager.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/PropertiesIO.h>

#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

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
            if (auto properties = PropertiesIO::loadFromString(compactText(*extra), PropertiesIO::Json))
                info.extra_properties = std::move(*properties);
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
        value = nlohmann::json::parse(text, nullptr, true, false);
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

} // namespace Ravelith::ML

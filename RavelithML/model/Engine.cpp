/*
 * Creates inference engines by name from the registered factories and gives each one its shared
 * behaviour: settings, field checks, reading of the model file and logging of its input. Settings
 * live twice, in m_config and in public mirror parameters, and init() has to run before a change
 * on one side reaches the other. create() checks the name, lets the first factory that knows it
 * build the engine, then writes the name into the configuration. Model bytes come from the file
 * system or the resource system, depending on the path in the mirror p_modelFile. A scope object
 * at the end switches the calling thread's OpenMP count to the engine's and back.
 */
#include <RavelithML/model/Engine.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Data/DataLogger.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <stdexcept>

namespace Ravelith::ML {

namespace {

constexpr const char* kEngineCategory = "ML.Engine";

/// Sets the parameter without telling its listeners.
template <typename T>
void setSilently(Parameter<T>& parameter, const T& value)
{
    // The earlier blocked state is put back, not simply false, so a parameter that was already
    // blocked before the call stays blocked after it.
    const bool wasBlocked = parameter.signalChanged.isBlocked();
    parameter.signalChanged.setBlocked(true);
    parameter.setValue(value);
    parameter.signalChanged.setBlocked(wasBlocked);
}

EngineFactoryRegistry& engineRegistry()
{
    return Singleton<EngineFactoryRegistry>::instance();
}

} // namespace

ExecutionProvider stringToExecutionProvider(const std::string& text)
{
    const std::string lower = String::toLowerCopy(text);
    if (lower == "cpu")
        return ExecutionProvider::CPU;
    if (lower == "cuda")
        return ExecutionProvider::CUDA;
    if (lower == "custom")
        return ExecutionProvider::Custom;
    if (lower == "directml")
        return ExecutionProvider::DirectML;
    if (lower == "mps")
        return ExecutionProvider::MPS;
    if (lower == "openvino")
        return ExecutionProvider::OpenVino;
    // An unknown or empty text ends here without a message: "tensorrt" gives CPU just as "cpu"
    // does.
    return ExecutionProvider::CPU;
}

std::string executionProviderToString(ExecutionProvider provider)
{
    switch (provider)
    {
        case ExecutionProvider::CPU: return "CPU";
        case ExecutionProvider::Custom: return "Custom";
        case ExecutionProvider::CUDA: return "CUDA";
        case ExecutionProvider::DirectML: return "DirectML";
        case ExecutionProvider::OpenVino: return "OpenVino";
        case ExecutionProvider::MPS: return "MPS";
    }
    // Reached only by a value outside the six enumerators, such as an int cast to the enum. Read
    // back by stringToExecutionProvider, the empty text becomes CPU.
    return {};
}

EngineLanguage stringToEngineLanguage(const std::string& text)
{
    const std::string lower = String::toLowerCopy(text);
    if (lower == "cpp")
        return EngineLanguage::Cpp;
    if (lower == "python")
        return EngineLanguage::Python;
    // A misspelt language widens the search instead of failing: "pyton" gives Any, and create()
    // then looks through the factories of both languages.
    return EngineLanguage::Any;
}

std::string engineLanguageToString(EngineLanguage language)
{
    switch (language)
    {
        case EngineLanguage::Any: return "Any";
        case EngineLanguage::Cpp: return "Cpp";
        case EngineLanguage::Python: return "Python";
    }
    return {};
}

Engine::Engine(const std::string& name) : m_name(name) {}

Engine::~Engine() = default;

bool Engine::configure(const Properties* properties)
{
    // The configuration goes first because it throws ParamException for a null pointer, so the
    // base class call below is reached only with a block to read.
    m_config.configure(properties);
    return Configurable::configure(properties);
}

void Engine::configuration(Properties* properties) const
{
    // m_config also copies the block's leftover keys, and "LogInputToDataLogger" is among them as
    // it was read. The engine's own parameters are written afterwards, so that this older copy
    // cannot land on top of the current value.
    m_config.configuration(properties);
    Configurable::configuration(properties);
}

bool Engine::isIdentical(const Engine* other) const
{
    if (!other)
        return false;
    // Both engines are compared through what they write out, so a setting that an engine keeps but
    // does not write has no influence on the result.
    Properties mine;
    Properties theirs;
    configuration(&mine);
    other->configuration(&theirs);
    return mine.compareWith(theirs, Properties::CompareEverything);
}

void Engine::checkInputFields(const DataItem& item)
{
    for (const std::string& field : m_config.p_inputFields.value())
        if (!item.contains(field))
            throw std::runtime_error(fmt::format("Input item does not contain required input field '{}'", field));
}

void Engine::checkOutputFields(const DataItem& prediction)
{
    // A missing field is accepted when it is listed here. With output fields {"Prediction",
    // "Logits"} and "Logits" ignored, an item holding only "Prediction" passes; without the ignore
    // entry it throws for "Logits".
    const std::vector<std::string>& ignored = p_outputFieldsToIgnore.value();
    for (const std::string& field : m_config.p_outputFields.value())
        if (!prediction.contains(field) && std::find(ignored.begin(), ignored.end(), field) == ignored.end())
            throw std::runtime_error(fmt::format("Prediction item does not contain required output field '{}'", field));
}

void Engine::init(const Properties& properties)
{
    // The order matters: while the block is read no signal is connected yet, so no hook runs; the
    // mirrors are then filled by hand, with their signals blocked. Call this once per engine,
    // since a second call would connect every signal again and run the hooks twice for one change.
    configure(&properties);
    connectSignals();
    setSilently(p_modelFile, m_config.p_modelFile.value());
    setSilently(p_forceCPU, m_config.p_forceCPU.value());
    setSilently(p_inputFields, m_config.p_inputFields.value());
    setSilently(p_outputFields, m_config.p_outputFields.value());
    setSilently(p_outputFieldsToIgnore, m_config.p_outputFieldsToIgnore.value());
    setSilently(p_version, m_config.p_version.value());
}

KeyShapes Engine::keysReadByCode() const
{
    // An override should keep this entry beside its own keys, because checkEngineKeys() takes the
    // list as the whole set of keys read by code.
    return {{"MaxBatchSize", ValueShape::One, "one whole number"}};
}

void Engine::checkEngineKeys() const
{
    // The extra properties are the block without the configuration's own parameters. Shapes are
    // checked before the unused keys, so a badly shaped value throws before any warning is logged.
    const KeyShapes own = keysReadByCode();
    if (std::string shape = wrongShapeOfAny(m_config.extraProperties(), own); !shape.empty())
        throw ParamException(shape);
    // The engine's own parameters have to be in this list: "LogInputToDataLogger" belongs to the
    // engine, not to m_config, and so remains among the extra properties although it is read.
    std::vector<ParameterBase*> read = parameters();
    read.insert(read.end(), m_config.parameters().begin(), m_config.parameters().end());
    for (const std::string& key : unusedKeys(m_config.extraProperties(), read, keyNames(own)))
        Log::write(Log::Warning, kEngineCategory,
                   "Parameter '{}' of the Engine block was specified but not used by the engine '{}'.", key, m_name);
}

// An override has to call this version too, or the mirrors and the configuration drift apart after
// init(). The lambdas hold `this`, which stays valid because an engine can be neither copied nor
// moved.
void Engine::connectSignals()
{
    // Configuration to mirror: the hooks see the new value in the configuration and the old one in the mirror.
    m_config.p_modelFile.signalChanged.connect([this] {
        // A hook should take the new path from m_config. When the change started at the mirror,
        // the mirror already holds it; when it started in the configuration, the mirror still has
        // the old one, and loadModelArtifact() reads the mirror.
        onModelFileChanged();
        setSilently(p_modelFile, m_config.p_modelFile.value());
    });
    m_config.p_forceCPU.signalChanged.connect([this] {
        onForceCPUChanged();
        setSilently(p_forceCPU, m_config.p_forceCPU.value());
    });
    m_config.p_inputFields.signalChanged.connect([this] {
        setSilently(p_inputFields, m_config.p_inputFields.value());
    });
    m_config.p_outputFields.signalChanged.connect([this] {
        setSilently(p_outputFields, m_config.p_outputFields.value());
    });
    m_config.p_outputFieldsToIgnore.signalChanged.connect([this] {
        setSilently(p_outputFieldsToIgnore, m_config.p_outputFieldsToIgnore.value());
    });
    m_config.p_version.signalChanged.connect([this] { setSilently(p_version, m_config.p_version.value()); });

    // Mirror to configuration: the configuration signals when its value changes, which updates the mirror
    // again (with its signal blocked) and runs the hook.
    p_modelFile.signalChanged.connect([this] { m_config.p_modelFile.setValue(p_modelFile.value()); });
    p_forceCPU.signalChanged.connect([this] { m_config.p_forceCPU.setValue(p_forceCPU.value()); });
    p_inputFields.signalChanged.connect([this] { m_config.p_inputFields.setValue(p_inputFields.value()); });
    p_outputFields.signalChanged.connect([this] { m_config.p_outputFields.setValue(p_outputFields.value()); });
    p_outputFieldsToIgnore.signalChanged.connect([this] {
        m_config.p_outputFieldsToIgnore.setValue(p_outputFieldsToIgnore.value());
    });
    p_version.signalChanged.connect([this] { m_config.p_version.setValue(p_version.value()); });
}

std::optional<ByteBuffer> Engine::loadModelArtifact(std::string* reason) const
{
    const std::string& path = p_modelFile.value();
    const auto fail = [&](std::string why) -> std::optional<ByteBuffer> {
        if (reason)
            *reason = std::move(why);
        return std::nullopt;
    };
    // No path is no reading error, so the reason stays empty.
    if (path.empty())
        return fail({});
    // A relative name that the resource system serves (a downloaded model's bare file name, for one) is read from
    // there: a file of the same name in the working folder must not stand in for it.
    const Resource::Repository* repository = Resource::locate({}, path);
    std::string unread;
    // The file system is skipped only for a relative name that a repository serves. An absolute
    // path is tried as a file first, even when a repository has it too, and falls back to the
    // resource below.
    if (!repository || Filesystem::Path(path).isAbsolute())
    {
        // Opened once and judged by what was opened: a regular file at the name is read whole; anything else
        // there is named, as the readers name it.
        Filesystem::InputFile file{Filesystem::Path(path)};
        if (file.isOpen())
        {
            if (std::optional<ByteBuffer> bytes = file.readAll())
                return bytes;
        }
        // These two codes mean that nothing lies at the name: ENOENT for a missing file, ENOTDIR
        // for "a/b.pt" where "a" is itself a file. The reason then stays empty, which
        // requireModelArtifact() reports as "neither a file nor a resource".
        if (file.error() != ENOENT && file.error() != ENOTDIR)
            unread = file.reason();
    }
    if (!repository)
        return fail(unread);
    Log::write(Log::Debug, kEngineCategory, "Loading model from resource: {}", path);
    std::optional<ByteBuffer> bytes = Resource::query({}, path);
    if (!bytes)
        return fail(unread);
    return bytes;
}

ByteBuffer Engine::requireModelArtifact() const
{
    std::string reason;
    std::optional<ByteBuffer> bytes = loadModelArtifact(&reason);
    if (bytes)
        return std::move(*bytes);
    const std::string& path = p_modelFile.value();
    if (reason.empty())
        throw std::runtime_error(fmt::format("Model file '{}' is neither a file nor a resource", path));
    throw std::runtime_error(fmt::format("Model file '{}' cannot be read: {}", path, reason));
}

void Engine::logInputToDataLogger(const DataItem& item) const
{
    if (!p_logInputToDataLogger.value())
        return;
    const std::string baseName = fmt::format("{}/input", m_name);
    // The count covers all elements, not just images: an engine "demo" given one image "Input" and
    // one non-image element logs "demo/input/Input", while the image alone would be "demo/input".
    const bool single = item.elements().size() == 1;
    for (const auto& [field, element] : item.elements())
    {
        const auto* images = dynamic_cast<const SISBasedElement*>(element.get());
        if (!images || !images->sis())
            continue;
        const SharedImageSet& set = *images->sis();
        const std::string snapshot = single ? baseName : fmt::format("{}/{}", baseName, field);
        DataLogger::instance().addImage(snapshot, set);
        // The level is asked first so that describe() does no work for a message that would be
        // dropped.
        if (Log::isAccepted(Log::Info, kEngineCategory))
            Log::write(Log::Info, kEngineCategory, "LogInputToDataLogger: added snapshot '{}' ({} frame(s)): {}",
                       snapshot, set.size(), set.describe());
    }
}

std::vector<std::string> Engine::availableEngines(EngineLanguage language)
{
    if (language == EngineLanguage::Cpp)
        return getCppEngineFactory()->availableTypes();
    if (language == EngineLanguage::Python)
        return getPythonEngineFactory()->availableTypes();
    std::vector<std::string> names;
    // Names are appended without removing duplicates, so one offered by two factories is listed
    // twice; create() walks the same order and uses the first.
    for (EngineFactory* factory : factoriesInLookupOrder(engineRegistry(), kCppEngineFactoryName))
    {
        const std::vector<std::string> offered = factory->availableTypes();
        names.insert(names.end(), offered.begin(), offered.end());
    }
    return names;
}

bool Engine::isRegistered(const std::string& name, bool silent, EngineLanguage language)
{
    const std::vector<std::string> names = availableEngines(language);
    if (std::find(names.begin(), names.end(), name) != names.end())
        return true;
    if (silent)
        return false;
    std::string hint;
    if (language == EngineLanguage::Cpp)
        hint = "\nMake sure the corresponding plugin has been loaded.";
    else if (language == EngineLanguage::Python)
        hint = "\nMake sure that your Python environment has the relevant framework (pytorch, onnxruntime, "
               "openvino, etc.) installed.";
    else
        hint = "\nIf you are targeting a C++ engine, make sure the corresponding plugin has been loaded.\nIf you are "
               "targeting a Python engine, make sure that your Python environment has the relevant framework "
               "(pytorch, onnxruntime, openvino, etc.) installed.";
    const std::string reason = fmt::format("{} is not a registered engine - registered engines are: [{}].", name,
                                           fmt::join(names, ", "));
    Log::write(Log::Error, kEngineCategory, "{}{}", reason, hint);
    // Only the reason is recorded for the caller's error report; the hint about plugins and Python
    // environments goes to the log alone.
    CreationFailure::record(reason);
    return false;
}

std::unique_ptr<Engine> Engine::create(const std::string& name, const Properties& properties, EngineLanguage language)
{
    std::string usedName = name;
    // The exact spelling is tried silently, because a miss may still be cured by lower case. Only
    // the second check reports, so a wrong name gives one error, and that names the lower-case
    // form.
    if (!isRegistered(name, true, language))
    {
        const std::string lower = String::toLowerCopy(name);
        if (!isRegistered(lower, false, language))
            return nullptr;
        Log::write(Log::Warning, kEngineCategory, "Engine name should be lowercase. Please use '{}' instead of '{}'",
                   lower, name);
        usedName = lower;
    }

    std::vector<EngineFactory*> factories;
    EngineFactory* cpp = getCppEngineFactory();
    if (language == EngineLanguage::Cpp)
        factories = {cpp};
    else
    {
        EngineFactory* python = getPythonEngineFactory();
        if (language == EngineLanguage::Python)
            factories = {python};
        else
            factories = factoriesInLookupOrder(engineRegistry(), kCppEngineFactoryName);
    }

    for (EngineFactory* factory : factories)
    {
        if (!factory || !factory->hasType(usedName))
            continue;
        // The first factory that has the type decides. If its creator fails, the result is null
        // and later factories offering the same name are not tried.
        std::unique_ptr<Engine> engine = factory->create(usedName, properties);
        if (!engine)
            return nullptr;
        engine->m_config.p_name.setValue(usedName);
        return engine;
    }
    return nullptr;
}

// The caller's count is taken before any change. With 16 threads outside and an engine count of 4,
// the scope sets 4 and later restores 16; a nested scope for the same engine finds 4 already set
// and changes nothing.
EngineThreadCountScope::EngineThreadCountScope(const Engine* engine) : m_callers(omp_get_max_threads())
{
    const int threads = engine ? engine->threadCount() : 0;
    if (threads > 0 && threads != m_callers)
    {
        omp_set_num_threads(threads);
        m_changed = true;
    }
}

// Has to run on the thread that created the object, since omp_set_num_threads affects only the
// calling thread's later regions.
EngineThreadCountScope::~EngineThreadCountScope()
{
    if (m_changed)
        omp_set_num_threads(m_callers);
}

} // namespace Ravelith::ML

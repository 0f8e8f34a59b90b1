#pragma once

#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/model/EngineConfiguration.h>

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

class DataItem;

/// Which engine factories a lookup searches: every one, the compiled engines' ("CppEngineFactory") or the
/// Python engines' ("PyEngineFactory").
enum class EngineLanguage : int
{
    Any = 0,
    Cpp = 1,
    Python = 2,
};

/// The device back end an engine runs on; engines interpret it.
enum class ExecutionProvider : int
{
    CPU = 0,
    Custom = 1,
    CUDA = 2,
    DirectML = 3,
    OpenVino = 4,
    MPS = 5,
};

/// Reads a provider name in any letter case; any other text gives CPU.
ExecutionProvider stringToExecutionProvider(const std::string& text);
/// "CPU", "Custom", "CUDA", "DirectML", "OpenVino" or "MPS"; empty for other values.
std::string executionProviderToString(ExecutionProvider provider);
/// "any", "cpp" or "python" in any letter case; any other text gives Any.
EngineLanguage stringToEngineLanguage(const std::string& text);
/// "Any", "Cpp" or "Python"; empty for other values.
std::string engineLanguageToString(EngineLanguage language);

/// The inference engine: turns a prepared data item into a prediction item. Concrete engines live outside the
/// library and register creators in the engine factories; a creator receives the properties of the model's
/// "Engine" block and calls init() with them.
///
/// The engine keeps its block in m_config and mirrors six of its values in public parameters that other
/// components may set directly; after init() both sides stay equal, and the hooks onModelFileChanged and
/// onForceCPUChanged run when the model file or the CPU flag change.
class Engine : public Configurable
{
public:
    explicit Engine(const std::string& name);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() override;

    /// Reads the block into the configuration (throws ParamException for an invalid block), then
    /// "LogInputToDataLogger".
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// Writes the block, then "LogInputToDataLogger".
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    /// The prediction item for a prepared item; throws or returns an empty item on failure.
    virtual DataItem predict(const DataItem& item) = 0;
    /// Whether the other engine is configured identically (every written value, type and attribute).
    virtual bool isIdentical(const Engine* other) const;
    /// Throws std::runtime_error naming the first configured input field that the item lacks.
    virtual void checkInputFields(const DataItem& item);
    /// Throws std::runtime_error naming the first configured output field that the prediction lacks and that is
    /// not ignored.
    virtual void checkOutputFields(const DataItem& prediction);
    /// The OpenMP thread count the engine runs its passes on when it has one of its own, else 0 (it runs on its
    /// caller's count). A model runs its whole prediction on that count, so that its own parallel regions and the
    /// engine's share one team of threads.
    virtual int threadCount() const { return 0; }

    /// Configures the engine from its block and connects the mirror parameters; the hooks are not called.
    /// Throws ParamException for an invalid block.
    virtual void init(const Properties& properties);

    /// The bytes of the model file: a relative path that the resource system serves from there (logged), any
    /// other path from the file system, else from the resource system; empty when neither holds the path. Then
    /// `reason`, when given, receives what lay at the name or the system's reason, as the file was opened ("a named
    /// pipe (FIFO), not a regular file", "Is a directory", "Too many levels of symbolic links", "Permission
    /// denied"), and nothing where nothing lies at the name (nor the resource system has it).
    std::optional<ByteBuffer> loadModelArtifact(std::string* reason = nullptr) const;
    /// The bytes of the model file, as loadModelArtifact() reads them; std::runtime_error when there are none,
    /// naming the file and the reason ("Model file 'x.pt' is neither a file nor a resource", "Model file 'x.pt'
    /// cannot be read: a named pipe (FIFO), not a regular file").
    ByteBuffer requireModelArtifact() const;
    /// When "LogInputToDataLogger" is on, hands every image set of the item to the platform's data logger.
    void logInputToDataLogger(const DataItem& item) const;

    /// The engine names the factories of the language offer.
    static std::vector<std::string> availableEngines(EngineLanguage language);
    /// Whether the name is offered (exact spelling); logs an error with the offered names unless silent.
    static bool isRegistered(const std::string& name, bool silent, EngineLanguage language);
    /// Creates the engine registered under the name (or its lower-case form, with a warning); null when no
    /// factory offers it or the first factory offering it fails.
    static std::unique_ptr<Engine> create(const std::string& name, const Properties& properties,
                                          EngineLanguage language);

    const std::string& name() const { return m_name; }
    EngineConfiguration& engineConfiguration() { return m_config; }
    const EngineConfiguration& engineConfiguration() const { return m_config; }

    Parameter<std::string> p_modelFile{"ModelFile", ""};
    Parameter<bool> p_forceCPU{"ForceCPU", false};
    Parameter<std::vector<std::string>> p_inputFields{"EngineInputFields", {}};
    Parameter<std::vector<std::string>> p_outputFields{"EngineOutputFields", {}};
    Parameter<std::vector<std::string>> p_outputFieldsToIgnore{"EngineOutputFieldsToIgnore", {}};
    Parameter<std::string> p_version{"Version", ""};
    Parameter<bool> p_logInputToDataLogger{"LogInputToDataLogger", false, false, this};

protected:
    /// Called when the model file changed, before the mirror parameter is updated from the configuration.
    virtual void onModelFileChanged() {}
    /// Called when the CPU flag changed, before the mirror parameter is updated from the configuration.
    virtual void onForceCPUChanged() {}
    /// Connects the change signals of the configuration and of the mirrors (see init).
    virtual void connectSignals();
    /// The keys of the engine block that the engine reads by its own code beside the configuration's and its own
    /// parameters, with the shapes of their values: "MaxBatchSize" here (the upgrade of older files copies the
    /// model's batch size into the block, where an engine may read it), and an engine's own.
    virtual KeyShapes keysReadByCode() const;
    /// Refuses (ParamException) a value of another shape than it takes under a key of keysReadByCode(), and warns
    /// about each key of the block that neither the configuration, nor the engine's parameters, nor its own code
    /// reads, naming the key and the engine. An engine that reads keys of its own asks it before it reads them.
    void checkEngineKeys() const;

    EngineConfiguration m_config;
    std::string m_name;
};

/// Runs the calling thread's OpenMP regions on the engine's own thread count (Engine::threadCount), when it has
/// one, for as long as the object lives; then on the caller's count again. The OpenMP runtime keeps one team of
/// threads for each calling thread: a region with fewer threads than the one before ends the threads it leaves out,
/// and one with more starts new ones, so the steps between the engine's passes (twice per patch in a patch-wise
/// prediction) at another count than the engine's would end and start threads every time.
class EngineThreadCountScope
{
public:
    /// Nothing changes without an engine or for one without a count of its own.
    explicit EngineThreadCountScope(const Engine* engine);
    ~EngineThreadCountScope();
    EngineThreadCountScope(const EngineThreadCountScope&) = delete;
    EngineThreadCountScope& operator=(const EngineThreadCountScope&) = delete;

private:
    int m_callers;
    bool m_changed = false;
};

} // namespace Ravelith::ML

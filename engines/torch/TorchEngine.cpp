// The one unit of the engine that includes TorchScript headers (the module and import ones, not all of
// torch/script.h): loading modules and running them.
#include "TorchEngine.h"
#include "TorchTensors.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Core/Log.h>

#include <ATen/Parallel.h>
#include <ATen/ops/tensor.h>
#include <c10/core/InferenceMode.h>
#include <c10/util/accumulate.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/alias_analysis.h>
#include <torch/csrc/jit/serialization/import.h>

#include <omp.h>

#include <condition_variable>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Ravelith::ML {

namespace {

constexpr const char* kCategory = "ML.TorchEngine";

/// A key of the engine's own from its block: the fallback when it is absent; a value that does not read is refused
/// by its key (ParamException), a number that T cannot hold as out of range.
template <typename T>
T ownKey(const Properties& block, const char* key, T fallback)
{
    if (!block.contains(key))
        return fallback;
    T value = fallback;
    if (!block.param(key, value))
    {
        if constexpr (!std::is_same_v<T, bool>)
            if (const auto range = PropertiesDetail::numbersOutsideType<T>(block.paramText(key).value()))
                throw ParamException(outOfTypeRangeMessage(block, key, *range));
        throw ParamException(unparsableMessage(block, key));
    }
    return value;
}

/// libtorch's message on one line: its first line, and, when a traceback follows (as the TorchScript
/// interpreter gives one), the last line, which names the error.
std::string messageLine(const std::exception& error)
{
    const auto* torchError = dynamic_cast<const c10::Error*>(&error);
    const std::string text = torchError ? torchError->what_without_backtrace() : error.what();
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin <= text.size())
    {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (text.find_first_not_of(" \t\r", begin) < end)
            lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (lines.empty())
        return "unknown libtorch error";
    if (lines.size() == 1)
        return lines.front();
    return lines.front() + " " + lines.back();
}

std::string describeValue(const c10::IValue& value)
{
    return value.tagKind();
}

/// Runs libtorch with a thread count of its own on the calling thread and gives the caller's OpenMP thread count
/// back afterwards. libtorch's threads are the caller's OpenMP threads: its count is the calling thread's OpenMP
/// setting, which libtorch overwrites with a default of its own (half the CPUs on some machines) on its first
/// parallel region in a thread, and which the host's own loops on that thread would then inherit.
class ThreadCountScope
{
public:
    explicit ThreadCountScope(int threads) : m_callers(omp_get_max_threads())
    {
        // Also libtorch's count for threads it starts later (its own default otherwise).
        if (at::get_num_threads() != threads)
            at::set_num_threads(threads);
    }
    ~ThreadCountScope() { omp_set_num_threads(m_callers); }
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

private:
    int m_callers;
};

/// True when nothing in the module's forward graph writes into the memory of an argument or of anything sharing
/// it (a view, say), as far as libtorch's alias analysis can tell.
bool leavesArgumentsUnwritten(torch::jit::Module& module)
{
    const std::shared_ptr<torch::jit::Graph> graph = module.get_method("forward").graph();
    const torch::jit::AliasDb aliases(graph);
    const auto inputs = graph->inputs();
    // The first input is the module itself.
    for (size_t i = 1; i < inputs.size(); ++i)
        if (aliases.hasWriters(inputs[i]))
            return false;
    return true;
}

} // namespace

struct TorchEngine::Module
{
    /// As read, in eval mode: runs when there is no optimised form, and gives the messages of failed runs.
    torch::jit::Module module;
    /// Frozen (attributes folded into the graph) and optimised for inference (convolutions on oneDNN's
    /// prepacked kernels, among others); none when "OptimizeForInference" is off or libtorch refused it.
    std::optional<torch::jit::Module> optimized;
    /// Whether the optimised form never writes into its arguments: it may then read an image's own memory
    /// instead of a copy.
    bool optimizedReadsOnly = false;
};

/// A thread of the engine's own, on which libtorch runs at a thread count other than the caller's. The OpenMP
/// runtime keeps one pool of threads for each thread that opens parallel regions; a region smaller than the one
/// before ends the threads it leaves out, and a larger one starts new threads. The engine's regions and the
/// caller's own ones between its calls (twice per patch in a patch-wise prediction) would end and start threads
/// each time, which cost many times the forward passes themselves. Here the engine's team keeps its size, and the
/// caller's keeps its own. A model predicts on the engine's count (EngineThreadCountScope), so only callers that
/// run the engine themselves at another count start this thread.
class TorchEngine::Team
{
public:
    explicit Team(int threads) : m_threads(threads), m_thread([this] { serve(); }) {}
    ~Team()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    int threads() const { return m_threads; }

    /// Runs the work on the team's thread and returns once it is done; what it throws is thrown here.
    void run(const std::function<void()>& work)
    {
        std::unique_lock lock(m_mutex);
        m_work = &work;
        m_wake.notify_one();
        m_done.wait(lock, [this] { return m_work == nullptr; });
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }

private:
    void serve()
    {
        // libtorch sets a count of its own on a thread's first parallel region: set it up first, so that the
        // engine's count is the one that stays.
        at::get_num_threads();
        omp_set_num_threads(m_threads);
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return m_stop || m_work; });
            if (!m_work)
                return;
            lock.unlock();
            try
            {
                (*m_work)();
            }
            catch (...)
            {
                m_error = std::current_exception();
            }
            lock.lock();
            m_work = nullptr;
            m_done.notify_one();
        }
    }

    const int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void()>* m_work = nullptr;
    std::exception_ptr m_error;
    bool m_stop = false;
    /// Last: the thread starts once the members above are there.
    std::thread m_thread;
};

TorchEngine::TorchEngine() : Engine("torch") {}

TorchEngine::~TorchEngine() = default;

bool TorchEngine::isLoaded() const
{
    return m_module != nullptr;
}

void TorchEngine::init(const Properties& properties)
{
    Engine::init(properties);
    checkEngineKeys();
    const Properties& extra = m_config.extraProperties();
    const int threads = ownKey(extra, "NumThreads", 0);
    if (threads < 0)
        throw ParamException(fmt::format(
            "The torch engine's NumThreads must be 0 (the calling thread's count) or positive, not {}", threads));
    m_threads = threads;
    m_optimize = ownKey(extra, "OptimizeForInference", true);
    loadModule();
}

KeyShapes TorchEngine::keysReadByCode() const
{
    KeyShapes keys = Engine::keysReadByCode();
    keys.push_back({"NumThreads", ValueShape::One, "one whole number"});
    keys.push_back({"OptimizeForInference", ValueShape::One, "true or false"});
    return keys;
}

int TorchEngine::threadCount() const
{
    return m_threads > 0 ? m_threads : omp_get_max_threads();
}

void TorchEngine::runOnThreads(const std::function<void()>& work)
{
    const int threads = threadCount();
    if (threads == omp_get_max_threads())
    {
        ThreadCountScope scope(threads);
        work();
        return;
    }
    if (!m_team || m_team->threads() != threads)
        m_team = std::make_unique<Team>(threads);
    m_team->run(work);
}

bool TorchEngine::isOptimized() const
{
    return m_module && m_module->optimized;
}

void TorchEngine::onModelFileChanged()
{
    // A change made through the configuration reaches the engine's own "ModelFile" only after this hook, and
    // the module is read through that one: bring it up to date first.
    if (p_modelFile.value() != m_config.p_modelFile.value())
    {
        const bool wasBlocked = p_modelFile.signalChanged.isBlocked();
        p_modelFile.signalChanged.setBlocked(true);
        p_modelFile.setValue(m_config.p_modelFile.value());
        p_modelFile.signalChanged.setBlocked(wasBlocked);
    }
    try
    {
        loadModule();
    }
    catch (const std::exception& error)
    {
        Log::write(Log::Error, kCategory, "{}", error.what());
    }
    catch (...)
    {
        m_module.reset();
        Log::write(Log::Error, kCategory, "Cannot load the model file '{}'", p_modelFile.value());
    }
}

void TorchEngine::loadModule()
{
    m_module.reset();
    const std::string& path = p_modelFile.value();
    // Its absence named as it is: nothing at the name, or what lies there (a folder, a named pipe, a circle of
    // links).
    const ByteBuffer bytes = requireModelArtifact();
    try
    {
        // TorchScript archives are read from a seekable stream over the bytes, onto the CPU.
        std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        auto module = std::make_unique<Module>(Module{torch::jit::load(stream, c10::kCPU), std::nullopt});
        module->module.eval();
        m_module = std::move(module);
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error(fmt::format("Model file '{}' is not a TorchScript module: {}", path,
                                             messageLine(error)));
    }
    Log::write(Log::Debug, kCategory, "Loaded TorchScript module from '{}'", path);
    if (!m_optimize)
        return;
    try
    {
        // Freezing needs a forward method and refuses modules that change their own attributes; such modules
        // run as they are.
        // On the calling thread even at another count than its own: a team of the engine's own would stay, and
        // its idle threads beside the caller's would make the OpenMP runtime give up spinning before it sleeps.
        // The model predicts on the engine's count.
        ThreadCountScope threads(threadCount());
        torch::jit::Module frozen = torch::jit::freeze(m_module->module);
        m_module->optimized = torch::jit::optimize_for_inference(frozen);
        m_module->optimizedReadsOnly = leavesArgumentsUnwritten(*m_module->optimized);
    }
    catch (const std::exception& error)
    {
        Log::write(Log::Debug, kCategory, "The module of '{}' runs as it is; it cannot be optimised: {}", path,
                   messageLine(error));
    }
}

c10::IValue TorchEngine::forward(std::vector<c10::IValue> arguments, bool shared)
{
    const auto runAsRead = [this](std::vector<c10::IValue> values) {
        try
        {
            return m_module->module.forward(std::move(values));
        }
        catch (const std::exception& error)
        {
            throw std::runtime_error(messageLine(error));
        }
    };
    if (!m_module->optimized)
        return runAsRead(std::move(arguments));
    try
    {
        return m_module->optimized->forward(arguments);
    }
    catch (const std::exception& error)
    {
        // The module as read decides: when it runs, the optimised form was at fault and is given up; when it
        // fails too, its message is the one to report. It may write into its arguments: it gets copies of
        // arguments that share the caller's memory.
        if (shared)
            for (c10::IValue& argument : arguments)
                if (argument.isTensor())
                    argument = argument.toTensor().clone();
        c10::IValue result = runAsRead(std::move(arguments));
        Log::write(Log::Warning, kCategory,
                   "The optimised module failed where the module as read runs ({}); it runs as read from now on",
                   messageLine(error));
        m_module->optimized.reset();
        return result;
    }
}

DataItem TorchEngine::predict(const DataItem& item)
{
    if (!m_module)
        throw std::runtime_error("The torch engine has no module loaded");
    checkInputFields(item);
    logInputToDataLogger(item);

    const std::vector<std::string>& inputFields = m_config.p_inputFields.value();
    const std::vector<std::string>& outputFields = m_config.p_outputFields.value();
    const SharedImageSet* reference = nullptr;
    uint64_t batchSize = 0;
    // The arguments' memory, which an output must not take over: a module may return an argument as it is.
    std::vector<TorchTensors::Bytes> argumentMemory;
    c10::IValue result;
    runOnThreads([&] {
        c10::InferenceMode inferenceMode;
        // An optimised module that only reads its arguments reads images in the caller's memory.
        const bool share = m_module->optimized && m_module->optimizedReadsOnly;
        std::vector<c10::IValue> arguments;
        arguments.reserve(inputFields.size());
        for (const std::string& field : inputFields)
        {
            const DataElement* element = item.get(field);
            if (!reference && element->type() == ElementType::Image)
                reference = static_cast<const SISBasedElement*>(element)->sis().get();
            if (batchSize == 0)
                batchSize = element->batchSize();
            arguments.emplace_back(TorchTensors::fromElement(*element, field, share));
            argumentMemory.push_back(TorchTensors::storageBytes(arguments.back().toTensor()));
        }
        result = forward(std::move(arguments), share);
    });

    // Name the module's tensors after the output fields.
    std::vector<std::pair<std::string, at::Tensor>> outputs;
    auto expectTensor = [](const c10::IValue& value, const std::string& name) {
        if (!value.isTensor())
            throw std::runtime_error(fmt::format("The module's output '{}' is of kind {}, not a tensor", name,
                                                 describeValue(value)));
        return value.toTensor();
    };
    if (result.isTensor())
    {
        if (outputFields.empty())
            throw std::runtime_error("The module returned a tensor, but no output field is configured");
        outputs.emplace_back(outputFields.front(), std::move(result).toTensor());
    }
    else if (result.isTuple() || result.isList())
    {
        const std::vector<c10::IValue> values = result.isTuple() ? result.toTupleRef().elements().vec()
                                                                 : result.toListRef().vec();
        if (values.size() != outputFields.size())
            throw std::runtime_error(fmt::format("The module returned {} outputs for {} output fields", values.size(),
                                                 outputFields.size()));
        for (size_t i = 0; i < values.size(); ++i)
            outputs.emplace_back(outputFields[i], expectTensor(values[i], outputFields[i]));
    }
    else if (result.isGenericDict())
    {
        for (const auto& entry : result.toGenericDict())
        {
            if (!entry.key().isString())
                throw std::runtime_error(
                    fmt::format("The module returned a dict with a key of kind {}; names must be strings",
                                describeValue(entry.key())));
            const std::string name = entry.key().toStringRef();
            outputs.emplace_back(name, expectTensor(entry.value(), name));
        }
    }
    else
        throw std::runtime_error(fmt::format(
            "The module returned a value of kind {}, not a tensor, tuple, list or dict", describeValue(result)));

    // Only the outputs hold the tensors now (unless the module keeps them), so that their images may take over
    // memory that nothing else holds.
    result = c10::IValue();
    DataItem prediction;
    for (auto& [name, tensor] : outputs)
        prediction.set(name, TorchTensors::toElement(std::move(tensor), name, reference, batchSize, argumentMemory));
    checkOutputFields(prediction);
    return prediction;
}

std::string saveTorchScriptModule(const std::string& source, const std::vector<TorchBuffer>& buffers)
{
    try
    {
        torch::jit::Module module("RavelithModule");
        for (const TorchBuffer& buffer : buffers)
        {
            const at::Tensor values = at::tensor(at::ArrayRef<float>(buffer.values));
            if (c10::multiply_integers(buffer.shape) != values.numel())
                throw std::runtime_error(fmt::format("the buffer '{}' holds {} values for the shape [{}]", buffer.name,
                                                     buffer.values.size(), fmt::join(buffer.shape, ", ")));
            module.register_buffer(buffer.name, values.reshape(buffer.shape).clone());
        }
        module.define(source);
        std::ostringstream stream;
        module.save(stream);
        return std::move(stream).str();
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error(fmt::format("Cannot build the TorchScript module: {}", messageLine(error)));
    }
}

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/model/Engine.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace c10 {
struct IValue;
}

namespace Ravelith::ML {

/// The TorchScript inference engine, registered as "torch" in "CppEngineFactory" when its plug-in library is
/// loaded. It runs on the CPU only: "ForceCPU" false still runs on the CPU.
///
/// Two keys of its "Engine" block are its own:
/// - "NumThreads": the threads libtorch runs on; 0 (the default) for the calling thread's OpenMP thread count
///   (omp_get_max_threads(), which follows OMP_NUM_THREADS and omp_set_num_threads), so that the engine keeps to
///   the threads the host gives the library. At another count than the caller's, libtorch runs on a thread of the
///   engine's own (started by the first such call), whose OpenMP team keeps that size beside the caller's. The
///   caller's OpenMP thread count is the same after a prediction as before it.
/// - "OptimizeForInference": true (the default) runs the module frozen and optimised for inference (libtorch's
///   freeze and optimize_for_inference), which gives the same results up to float rounding, usually much faster;
///   a module that libtorch cannot freeze runs as it is read, as it does with false. When the optimised module
///   fails on an input that the module as read takes, the engine keeps to the module as read from then on.
///
/// The model file (from disk or from the resource system) is read as a TorchScript module, put in eval mode,
/// and run with the elements named by "InputFields" as forward arguments, in order:
/// - an image element of N frames (W×H×D, C channels) becomes a float tensor [N, C, D, H, W], or [N, C, H, W]
///   when D = 1, holding real intensities (shift and scale undone); for an optimised module that never writes into
///   its arguments (libtorch's alias analysis), a float image of one frame and channel without shift or scale is
///   passed as its own memory;
/// - a vector element becomes a float tensor [N, K];
/// - a tensor element passes its float, int64 or uint8 tensor (frames stacked on a new first dimension when
///   there are several);
/// - keypoint and box elements are refused.
/// The module's result is one tensor (named by the first output field), a tuple or list of tensors (named by
/// the output fields in order) or a dict of tensors (named by their keys). A tensor of rank 5 or 4 becomes a
/// float image element placed like the first input image (spacing scaled so that the world extent is kept),
/// rank 2 a vector element, any other rank a tensor element. Images of one channel are the output tensor's own
/// memory rather than a copy when nothing else holds it: not an argument returned as it is, nor a tensor the
/// module keeps, nor a tensor of another output.
class TorchEngine : public Engine
{
public:
    TorchEngine();
    ~TorchEngine() override;

    /// Configures the engine from its block and loads the module. Throws ParamException for an invalid block
    /// (a negative "NumThreads" among others) and std::runtime_error when the model file is missing or is not a
    /// TorchScript module.
    void init(const Properties& properties) override;
    /// Those of every engine, "NumThreads" and "OptimizeForInference".
    KeyShapes keysReadByCode() const override;
    /// Throws std::runtime_error when an input is missing or cannot be converted, when the module fails (with
    /// libtorch's first message line), and when its result cannot be mapped to the output fields.
    DataItem predict(const DataItem& item) override;

    /// Whether a module is loaded.
    bool isLoaded() const;
    /// Whether the loaded module runs in its optimised form.
    bool isOptimized() const;
    /// The threads libtorch runs on during a prediction from the calling thread: "NumThreads", or the calling
    /// thread's OpenMP thread count when it is 0.
    int threadCount() const override;

protected:
    /// Reloads the module from the new model file; on failure the error is logged and no module stays loaded.
    void onModelFileChanged() override;
    /// Nothing to do: the engine always runs on the CPU.
    void onForceCPUChanged() override {}

private:
    /// Reads the module named by p_modelFile, and optimises it when asked; throws std::runtime_error on failure,
    /// keeping no module.
    void loadModule();
    /// Runs the module's forward method; throws std::runtime_error with libtorch's message on one line. `shared`
    /// tells that arguments may share the caller's memory, which only the optimised form may then read.
    c10::IValue forward(std::vector<c10::IValue> arguments, bool shared);
    /// Runs libtorch's part of a call on threadCount() threads: on the calling thread when that is its own OpenMP
    /// thread count, else on the engine's own thread.
    void runOnThreads(const std::function<void()>& work);

    struct Module;
    std::unique_ptr<Module> m_module;
    class Team;
    std::unique_ptr<Team> m_team;
    int m_threads = 0;
    bool m_optimize = true;
};

/// A float tensor that a saved module keeps as a buffer, reached as `self.<name>` in its methods.
struct TorchBuffer
{
    std::string name;
    std::vector<int64_t> shape;
    /// As many as the shape holds, in row-major order.
    std::vector<float> values;
};

/// The archive bytes of a TorchScript module whose methods (a `forward` among them) are given as TorchScript
/// source, with the given buffers; for building modules without Python, as the tests and the sample generator
/// do. Throws std::runtime_error when the source does not compile or a buffer's values do not fill its shape.
std::string saveTorchScriptModule(const std::string& source, const std::vector<TorchBuffer>& buffers = {});

/// Registers the creator of "torch" in "CppEngineFactory" unless the name is registered already; true when
/// this call registered it. Loading the plug-in library calls it once.
bool registerTorchEngine();

} // namespace Ravelith::ML

// Patch-wise prediction of a 256^3 float volume with the TorchScript engine: 64^3 patches at a step of 0.75 (125
// patches), weighted recombination, on two modules: a light one (one 3x3x3 convolution) and a heavy one (two
// 16-channel 3x3x3 convolutions and a 1x1x1 head). Measured against
// - the engine's own forward passes: the module as the engine runs it (frozen, optimised for inference, on the
//   engine's threads) on a tensor of each of the same patches, so the ratio is what the model adds around the
//   network;
// - the same sliding window written with plain PyTorch (bench/torch_sliding_window.py, run by /usr/bin/python3 or
//   $RAVELITH_BENCH_PYTHON on the same module files, timed by itself and reported here), and its forward passes
//   alone against the same module's forward passes run as read from C++.
// The prediction runs one patch at a time, as the Python script does, and with up to 8 patches per forward pass.
// The light module also runs on a host that keeps its OpenMP threads at 4 (of the 8 the benchmarks use): with the
// engine's thread count unset (the host's 4), set to 8 and set to 4, each against the forward passes on the engine's
// threads. The threads wait passively unless the environment chooses (BenchRatios.h); GOMP_SPINCOUNT=300000 with
// OMP_WAIT_POLICY unset runs them as OpenMP does by default, spinning for a while after each region.
// Before the runs, child processes measure the resident memory each prediction adds, and the Python script's.
#include "BenchRatios.h"
#include "BenchVolume.h"
#include "PatchInferenceCommon.h"
#include "PythonPeer.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/model/MachineLearningModel.h>

#include <engines/torch/TorchEngine.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>
#include <torch/script.h>

#include <omp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

std::shared_ptr<SharedImageSet> volume()
{
    static const auto images = std::make_shared<SharedImageSet>(BenchVolume::filledVolume());
    return images;
}

/// Deterministic weights of the given shape: a smooth, signed pattern scaled by `scale`.
torch::Tensor weights(std::vector<int64_t> shape, double scale)
{
    int64_t n = 1;
    for (int64_t s : shape)
        n *= s;
    return (torch::sin(torch::arange(n, torch::kFloat) * 0.37) * scale).reshape(shape);
}

/// The two modules, written once into a folder of this process by a child process: libtorch starts threads as it
/// builds them, and the processes that measure memory are forked from this one afterwards.
struct Modules
{
    Modules()
    {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
        {
            write();
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            std::fprintf(stderr, "the modules could not be written\n");
            std::exit(1);
        }
    }
    void write() const
    {
        {
            torch::jit::Module light("LightModule");
            light.register_parameter("weight", torch::arange(27, torch::kFloat).reshape({1, 1, 3, 3, 3}) / 351.0,
                                     false);
            light.register_parameter("bias", torch::zeros({1}), false);
            light.define(R"(def forward(self, x):
    return torch.conv3d(x, self.weight, self.bias, [1, 1, 1], [1, 1, 1])
)");
            light.save(path("light"));
        }
        {
            torch::jit::Module heavy("HeavyModule");
            heavy.register_parameter("w1", weights({16, 1, 3, 3, 3}, 0.2), false);
            heavy.register_parameter("b1", weights({16}, 0.1), false);
            heavy.register_parameter("w2", weights({16, 16, 3, 3, 3}, 0.05), false);
            heavy.register_parameter("b2", weights({16}, 0.1), false);
            heavy.register_parameter("w3", weights({1, 16, 1, 1, 1}, 0.3), false);
            heavy.register_parameter("b3", weights({1}, 0.1), false);
            heavy.define(R"(def forward(self, x):
    x = torch.relu(torch.conv3d(x, self.w1, self.b1, [1, 1, 1], [1, 1, 1]))
    x = torch.relu(torch.conv3d(x, self.w2, self.b2, [1, 1, 1], [1, 1, 1]))
    return torch.conv3d(x, self.w3, self.b3)
)");
            heavy.save(path("heavy"));
        }
    }
    std::string path(const std::string& name) const { return (folder.path() / (name + ".pt")).string(); }

    Filesystem::TemporaryDirectory folder;
};

const Modules& modules()
{
    static const Modules m;
    return m;
}

/// The patch model of one of the modules, its configuration written into its own folder; the engine's
/// "NumThreads" is left unset when `engineThreads` is 0.
struct Model
{
    explicit Model(const std::string& name, int batchSize = 1, int engineThreads = 0)
    {
        registerTorchEngine();
        const std::string path = (folder.path() / (name + ".yaml")).string();
        Filesystem::File(path).writeText(PatchInference::configuration(
            "torch", modules().path(name), batchSize,
            engineThreads > 0 ? "NumThreads: " + std::to_string(engineThreads) : std::string()));
        model = MachineLearningModel::create(path, PredictionOutput::Unknown);
        if (!model)
        {
            std::fprintf(stderr, "the %s model could not be set up\n", name.c_str());
            std::exit(1);
        }
    }
    DataItem predict() { return model->predict(PatchInference::item(volume())); }

    Filesystem::TemporaryDirectory folder;
    std::unique_ptr<MachineLearningModel> model;
};

/// The patch origins along one axis: a step of 0.75 of the patch, the last patch ending at the border.
std::vector<int> origins()
{
    std::vector<int> o;
    const int step = int(PatchInference::Patch * PatchInference::Step);
    for (int p = 0;; p += step)
    {
        if (p + PatchInference::Patch >= BenchVolume::N)
        {
            o.push_back(BenchVolume::N - PatchInference::Patch);
            return o;
        }
        o.push_back(p);
    }
}

/// A host that runs its OpenMP threads and libtorch's at a count of its own, as `omp_set_num_threads` and
/// `at::set_num_threads` set them on the calling thread (OMP_NUM_THREADS at the start does the same), for as long
/// as the object lives; then the benchmarks' count again.
class HostThreads
{
public:
    explicit HostThreads(int threads) { set(threads); }
    ~HostThreads() { set(BenchVolume::Threads); }
    HostThreads(const HostThreads&) = delete;
    HostThreads& operator=(const HostThreads&) = delete;

private:
    static void set(int threads)
    {
        omp_set_num_threads(threads);
        at::set_num_threads(threads);
    }
};

/// The prediction of the volume on a host of `hostThreads` OpenMP threads, the engine's "NumThreads" as given.
void predictPatches(benchmark::State& state, const std::string& name, int batchSize, int hostThreads, int engineThreads)
{
    const HostThreads host(hostThreads);
    Model m(name, batchSize, engineThreads);
    for (auto _ : state)
        benchmark::DoNotOptimize(m.predict());
    BenchVolume::setBytes(state);
}

/// The module's forward passes on a contiguous tensor of every patch, the module frozen and optimised as the
/// engine runs it (optimized) or as read, on the given thread count (which the optimised kernels are also set up
/// for, as the engine does).
void forwardPerPatch(benchmark::State& state, const std::string& name, bool optimized, int threads)
{
    const HostThreads host(threads);
    torch::jit::Module module = torch::jit::load(modules().path(name));
    module.eval();
    if (optimized)
    {
        torch::jit::Module frozen = torch::jit::freeze(module);
        module = torch::jit::optimize_for_inference(frozen);
    }
    c10::InferenceMode inferenceMode;
    const auto whole = torch::from_blob(volume()->mem(0)->data(),
                                        {1, 1, BenchVolume::N, BenchVolume::N, BenchVolume::N}, torch::kFloat);
    const std::vector<int> o = origins();
    const int n = PatchInference::Patch;
    for (auto _ : state)
        for (int z : o)
            for (int y : o)
                for (int x : o)
                {
                    const auto patch = whole.slice(2, z, z + n).slice(3, y, y + n).slice(4, x, x + n).contiguous();
                    benchmark::DoNotOptimize(module.forward({patch}).toTensor().data_ptr());
                }
    state.counters["patches"] = double(o.size() * o.size() * o.size());
    BenchVolume::setBytes(state);
}

/// The Python peer in serving mode: one process for the whole run, started on first use.
PythonPeer::Server& peer()
{
    static PythonPeer::Server server(PythonPeer::script("torch_sliding_window.py"),
                                     {"--serve", "--threads", std::to_string(BenchVolume::Threads)});
    return server;
}

/// The Python peer's own time of one sliding window or of its forward passes alone (the request, "window" or
/// "forward", on the module); the first request also loads the module and sets libtorch up.
void python(benchmark::State& state, const std::string& request, const std::string& name)
{
    if (PythonPeer::timeRuns(state, peer(), request + " " + modules().path(name), "python3-torch"))
        BenchVolume::setBytes(state);
}

/// Runs the Python script in memory mode on the module, in a process of its own.
void reportPythonMemory(const std::string& name)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        PythonPeer::exec(PythonPeer::script("torch_sliding_window.py"),
                         {modules().path(name), "--memory", "--threads", std::to_string(BenchVolume::Threads)});
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "peak memory: the Python sliding window did not run (needs %s with python3-torch)\n",
                     PythonPeer::python().c_str());
}

/// The benchmarks of one module ("light", named Light; "heavy", Heavy): the prediction one patch at a time and in
/// batches of 8, the engine's forward passes, the Python window, and the forward passes as read from C++ and from
/// Python.
void registerBenchmarks(const std::string& name, const std::string& title)
{
    const auto inMilliseconds = PythonPeer::inMilliseconds;
    const int all = BenchVolume::Threads;
    inMilliseconds(benchmark::RegisterBenchmark(("Predict_" + title).c_str(), predictPatches, name, 1, all, 0), false);
    inMilliseconds(benchmark::RegisterBenchmark(("Predict_" + title + "_Batch8").c_str(), predictPatches, name, 8, all,
                                                0),
                   false);
    inMilliseconds(benchmark::RegisterBenchmark(("Forward_" + title).c_str(), forwardPerPatch, name, true, all), false);
    inMilliseconds(benchmark::RegisterBenchmark(("Python_Window_" + title).c_str(), python, "window", name), true);
    inMilliseconds(benchmark::RegisterBenchmark(("ForwardAsRead_" + title).c_str(), forwardPerPatch, name, false, all),
                   false);
    inMilliseconds(benchmark::RegisterBenchmark(("Python_Forward_" + title).c_str(), python, "forward", name), true);
}

/// The light module's prediction on a host of 4 threads: the engine's count unset (the host's), set to the
/// benchmarks' 8 and set to 4; and the forward passes on 4 threads.
void registerHostBenchmarks()
{
    static_assert(BenchVolume::Threads == 8, "the names below give the benchmarks' thread count");
    const auto inMilliseconds = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond);
        b->UseRealTime();
    };
    inMilliseconds(benchmark::RegisterBenchmark("Predict_Light_Host4", predictPatches, "light", 1, 4, 0));
    inMilliseconds(benchmark::RegisterBenchmark("Predict_Light_Host4_Engine8", predictPatches, "light", 1, 4, 8));
    inMilliseconds(benchmark::RegisterBenchmark("Predict_Light_Host4_Engine4", predictPatches, "light", 1, 4, 4));
    inMilliseconds(benchmark::RegisterBenchmark("Forward_Light_Threads4", forwardPerPatch, "light", true, 4));
}

} // namespace

int main(int argc, char** argv)
{
    // libtorch allocates every forward pass's tensors afresh; with glibc's default thresholds those blocks are
    // mapped and unmapped each time, and the page faults that follow cost as much as the passes. The host does the
    // same at start (tools/ravelith); so does the child that measures the memory.
    BenchRatios::keepFreedMemoryAsHostsDo();
    modules();
    for (const char* name : {"light", "heavy"})
    {
        std::printf("%s module: ", name);
        PatchInference::reportPeakMemory([name] {
            volume();
            auto m = std::make_shared<Model>(name);
            // The network library sets itself up on its first forward pass (thread pools, code pages): a first
            // prediction of a one-patch volume keeps that out of what the prediction of the volume adds.
            auto small = std::make_shared<SharedImageSet>();
            const int n = PatchInference::Patch;
            small->add(std::make_shared<SharedImage>(
                std::shared_ptr<MemImage>(TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, n, n, n, 1)))));
            benchmark::DoNotOptimize(m->model->predict(PatchInference::item(small)));
            return std::function<void()>([m] { benchmark::DoNotOptimize(m->predict()); });
        });
        reportPythonMemory(name);
    }
    {
        Model m("light");
        const DataItem out = m.predict();
        const SharedImageSet* got = PatchInference::prediction(out);
        if (!got || got->size() != 1 || got->mem(0)->numElements() != volume()->mem(0)->numElements())
        {
            std::fprintf(stderr, "the convolution model's prediction is not one volume of the input's size\n");
            return 1;
        }
    }
    registerBenchmarks("light", "Light");
    registerHostBenchmarks();
    registerBenchmarks("heavy", "Heavy");
    return BenchRatios::runAndPrintRatios(argc, argv, BenchVolume::Threads,
                                          {{"Predict_Light", "Forward_Light", 1.1},
                                           {"Predict_Light", "Python_Window_Light", 0.5},
                                           {"Predict_Light_Batch8", "Python_Window_Light", 0.5},
                                           {"Forward_Light", "Python_Forward_Light", 1.0},
                                           {"ForwardAsRead_Light", "Python_Forward_Light", 1.0},
                                           {"Predict_Light_Host4", "Forward_Light_Threads4", 1.2},
                                           {"Predict_Light_Host4_Engine8", "Forward_Light", 1.2},
                                           {"Predict_Light_Host4_Engine4", "Forward_Light_Threads4", 1.2},
                                           {"Predict_Heavy", "Forward_Heavy", 1.1},
                                           {"Predict_Heavy", "Python_Window_Heavy", 1.0},
                                           {"Predict_Heavy_Batch8", "Python_Window_Heavy", 1.0},
                                           {"Forward_Heavy", "Python_Forward_Heavy", 1.0},
                                           {"ForwardAsRead_Heavy", "Python_Forward_Heavy", 1.0}});
}

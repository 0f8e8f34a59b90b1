// The intake of the live prediction stream: from a frame on the input's data signal to the payload handed to the
// worker, for 512 × 512 float frames and a ring buffer of 8 frames, against a plain loop that moves the least the
// intake must move (one frame into the ring and eight slices into a volume).
#include "BenchRatios.h"

#include <RavelithML/apps/PixelwiseLearningStream.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Stream/ImageStream.h>

#include <support/BlockingEngine.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

using namespace Ravelith;

namespace {

constexpr int Size = 512;
constexpr int Ring = 8;

std::shared_ptr<SharedImage> frame(float base)
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, Size, Size));
    auto* values = static_cast<float*>(image->mem()->data());
    for (size_t i = 0; i < image->descriptor().numElements(); ++i)
        values[i] = base + float(i % 251);
    return image;
}

/// Frames into a running stream whose model is held at the gate on its first input: every later payload only
/// replaces the waiting one, so the loop measures the intake alone.
void Intake_RingBuffer8(benchmark::State& state)
{
    Log::setConsoleOutput(false);
    ML::test::BlockingEngine::Registered engine;
    Filesystem::TemporaryDirectory folder;
    const std::string config = (folder.path() / "model.yaml").string();
    std::ofstream(config) << "Version: 8\nType: NeuralNetwork\nName: live\nPredictionOutput: [Image]\n"
                             "PreprocessingInputFields: [Input]\nRingBufferSize: "
                          << Ring
                          << "\nEngine:\n    Name: blocking\n    ModelFile: net.bin\n    InputFields: [Input]\n"
                             "    OutputFields: [Prediction]\n";
    ML::test::BlockingEngine::gate().close();
    {
        ManualImageStream input("camera");
        ML::PixelwiseLearningStream stream(&input, config);
        if (!input.startAsync().get())
        {
            state.SkipWithError("the stream did not start");
            return;
        }
        std::vector<std::shared_ptr<SharedImage>> frames;
        for (int i = 0; i < Ring; ++i)
            frames.push_back(frame(float(i)));
        for (const auto& f : frames)
            input.sendFrame({f}, 0, 0);
        ML::test::BlockingEngine::gate().waitForArrivals(1);

        uint64_t n = 0;
        for (auto _ : state)
        {
            ++n;
            input.sendFrame({frames[n % frames.size()]}, n, n);
        }
        ML::test::BlockingEngine::gate().open();
        input.stopAsync().wait();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (Ring + 1) * Size * Size * int64_t(sizeof(float)));
}

/// The least the intake moves: one frame copied into a ring slot and the eight ring slots into a volume.
void PlainLoop_FrameAndVolume(benchmark::State& state)
{
    const size_t frameElements = size_t(Size) * Size;
    std::vector<std::vector<float>> ring(Ring, std::vector<float>(frameElements));
    std::vector<float> volume(frameElements * Ring);
    auto source = frame(0.f);
    const auto* values = static_cast<const float*>(source->mem()->data());
    size_t n = 0;
    for (auto _ : state)
    {
        std::vector<float>& slot = ring[n++ % Ring];
        for (size_t i = 0; i < frameElements; ++i)
            slot[i] = values[i];
        for (int z = 0; z < Ring; ++z)
            for (size_t i = 0; i < frameElements; ++i)
                volume[size_t(z) * frameElements + i] = ring[size_t(z)][i];
        benchmark::DoNotOptimize(volume.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (Ring + 1) * Size * Size * int64_t(sizeof(float)));
}

} // namespace

BENCHMARK(Intake_RingBuffer8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainLoop_FrameAndVolume)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, 1, {{"Intake_RingBuffer8", "PlainLoop_FrameAndVolume", 3.0}});
}

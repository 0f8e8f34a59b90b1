// The torch engine's conversions around a module: a 256^3 uint16 volume with shift and scale goes to the module as
// real float values and comes back as a float image. The module is the identity, so the engine's run is its two
// conversions plus libtorch's call; the plain loop does the same two conversions on one thread.
#include "BenchRatios.h"
#include "BenchVolume.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/PropertiesYAML.h>

#include <engines/torch/TorchEngine.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fstream>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// Compares one predict call of the torch engine on an identity module with a hand-written
// conversion of the same volume. Both benchmarks take the two-channel image from volume(), which
// builds it on the first call and hands out the same set afterwards. The engine side writes its
// module to a temporary folder and creates the engine before timing starts. The plain side goes
// from interleaved uint16 to planar float and back to interleaved float.
constexpr int Channels = 2;
// The real value is stored / Scale - Shift: a stored 0 stands for 100, and the largest stored
// value, 3999, for 1099.75.
constexpr double Shift = -100.0, Scale = 4.0;

std::shared_ptr<SharedImageSet> volume()
{
    static const auto images = [] {
        ImageDescriptor descriptor(PixelTypes::USHORT, BenchVolume::N, BenchVolume::N, BenchVolume::N, Channels);
        descriptor.setShiftScale(Shift, Scale);
        auto image = TypedImage<uint16_t>::create(descriptor);
        uint16_t* p = image->pointer();
        const std::int64_t count = BenchVolume::Count * Channels;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; ++i)
            p[i] = static_cast<uint16_t>(i % 4000);
        return std::make_shared<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
    }();
    return images;
}

void Engine_IdentityPredict(benchmark::State& state)
{
    Filesystem::TemporaryDirectory folder;
    const std::string path = (folder.path() / "identity.pt").string();
    // The stream is a temporary, closed at the end of this statement, so the module is completely
    // written before the engine is created from its path.
    std::ofstream(path, std::ios::binary) << saveTorchScriptModule("def forward(self, x):\n    return x\n");
    auto engine = Engine::create("torch", *PropertiesYAML::createFromString("ModelFile: " + path + "\n"),
                                 EngineLanguage::Cpp);
    DataItem item;
    item.set("Input", volume());
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->predict(item));
    // Counts the uint16 input only, 2 bytes per channel value; the plain loop counts alike, so
    // their throughputs compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * BenchVolume::Count * Channels * 2);
}

void Plain_ConvertInAndOut(benchmark::State& state)
{
    const auto images = volume();
    const auto* src = static_cast<const uint16_t*>(images->mem(0)->data());
    const std::int64_t pixels = BenchVolume::Count;
    for (auto _ : state)
    {
        // Both buffers are allocated and zeroed in every iteration, which is part of the measured
        // time.
        std::vector<float> planar(pixels * Channels), interleaved(pixels * Channels);
        // Channel 1 of pixel 5 is src[11] = 11, which becomes 11 / 4 + 100 = 102.75 at
        // planar[pixels + 5]; the second pass returns it to interleaved[11].
        for (std::int64_t p = 0; p < pixels; ++p)
            for (int c = 0; c < Channels; ++c)
                planar[c * pixels + p] = static_cast<float>(src[p * Channels + c] / Scale - Shift);
        for (std::int64_t p = 0; p < pixels; ++p)
            for (int c = 0; c < Channels; ++c)
                interleaved[p * Channels + c] = planar[c * pixels + p];
        benchmark::DoNotOptimize(interleaved.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * BenchVolume::Count * Channels * 2);
}

} // namespace

BENCHMARK(Engine_IdentityPredict)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Plain_ConvertInAndOut)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return BenchRatios::runAndPrintRatios(argc, argv, BenchVolume::Threads,
                                          {{"Engine_IdentityPredict", "Plain_ConvertInAndOut", 1.0}});
}

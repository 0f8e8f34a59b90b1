#pragma once

#include <RavelithML/apps/PixelwiseLearningStream.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Stream/ImageStream.h>

#include "ml/LogLevelGuard.h"
#include "support/BlockingEngine.h"
#include "support/TestEngines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the live-stream tests share: model configurations on disk, frames of known values and a collector of the
// frames a stream publishes.
namespace LiveStreamTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

/// A frame image of width × height × slices floats whose element i holds base + i.
inline std::shared_ptr<SharedImage> frameImage(float base, int width = 4, int height = 3, int slices = 1)
{
    auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, width, height, slices));
    auto* values = static_cast<float*>(image->mem()->data());
    for (size_t i = 0; i < image->descriptor().numElements(); ++i)
        values[i] = base + float(i);
    return image;
}

/// The values of slice z of the image, as floats.
inline std::vector<float> sliceValues(SharedImage& image, int z = 0)
{
    const ImageDescriptor& d = image.descriptor();
    const size_t n = size_t(d.width()) * size_t(d.height()) * size_t(d.channels());
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = float(image.mem()->valueAsDouble(size_t(z) * n + i));
    return values;
}

/// The values base, base + 1, ... of one frame image.
inline std::vector<float> expectedValues(float base, size_t count = 12)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = base + float(i);
    return values;
}

/// Sends one frame of one 4 × 3 image per base value, with timestamps counting from `first`.
inline void sendFrames(ManualImageStream& input, std::initializer_list<float> bases, uint64_t first)
{
    for (float base : bases)
    {
        input.sendFrame({frameImage(base)}, first, first);
        ++first;
    }
}

/// Collects the frames a stream publishes, on whatever thread publishes them.
class Published
{
public:
    explicit Published(Stream& stream)
    {
        stream.signalStreamData.connect([this](std::shared_ptr<const StreamData> data) {
            {
                std::lock_guard lock(m_mutex);
                m_frames.push_back(std::dynamic_pointer_cast<const ImageStreamData>(data));
            }
            m_changed.notify_all();
        });
    }

    /// Waits until `count` frames arrived; false after 60 s (a failure).
    bool waitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_frames.size() >= count; });
    }

    std::vector<std::shared_ptr<const ImageStreamData>> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

    /// Slice 0 of image i of frame f.
    std::vector<float> values(size_t f, size_t i = 0) const
    {
        auto frame = frames().at(f);
        return sliceValues(const_cast<SharedImage&>(*frame->images().at(i)));
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<const ImageStreamData>> m_frames;
};

/// Closes the blocking engine's gate while it lives. Declared after the stream, it opens the gate before the stream
/// goes, whose stop waits for the prediction under way, also when a test ends early.
class GateClosed
{
public:
    GateClosed() { test::BlockingEngine::gate().close(); }
    ~GateClosed() { test::BlockingEngine::gate().open(); }
    GateClosed(const GateClosed&) = delete;
    GateClosed& operator=(const GateClosed&) = delete;
};

/// Test engines registered, model configurations written into a folder of the test's own, the blocking engine's gate
/// open and its inputs forgotten before and after each test, and log lines captured.
class LiveStreamTest : public ::testing::Test
{
protected:
    /// A model configuration with the engine (identity-like, one image field) and, when given, "RingBufferSize".
    std::string config(const std::string& engine, std::optional<int> ringBufferSize = std::nullopt,
                       const std::string& name = "model.yaml") const
    {
        std::string text = "Version: 8\nType: NeuralNetwork\nName: live\nPredictionOutput: [Image]\n"
                           "PreprocessingInputFields: [Input]\nEngine:\n    Name: " +
                           engine +
                           "\n    ModelFile: net.bin\n    InputFields: [Input]\n    OutputFields: [Prediction]\n";
        if (ringBufferSize)
            text += "RingBufferSize: " + std::to_string(*ringBufferSize) + "\n";
        const std::string path = (m_folder.path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    size_t logged(std::string_view text, int level = Log::Error) const
    {
        return m_log.count(text, level, "ML.PixelwiseLearningStream");
    }

    static test::Gate& gate() { return test::BlockingEngine::gate(); }

    ML::testing::LogLevelGuard m_level{0};
    Log::CaptureSink m_log;
    test::RegisteredTestEngines m_engines;
    test::BlockingEngine::Registered m_blocking;
    Filesystem::TemporaryDirectory m_folder;
};

} // namespace LiveStreamTesting

#pragma once

#include <RavelithML/apps/BackgroundThreadQueue.h>

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Stream/ImageStream.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ravelith {
class SharedImage;
}

namespace Ravelith::ML {

class MachineLearningModel;

/// An image stream that runs a model on every frame of another image stream (the input) and publishes each
/// prediction, with the input frame's timestamps, as a frame of its own.
///
/// Frames arrive on the thread that emits the input's data signal; that thread only prepares the model input and
/// hands it to a queue whose worker thread runs the model and emits the result. The queue holds at most one
/// waiting input, so a slow model skips frames instead of falling behind. With "RingBufferSize" n above 1 in the
/// model configuration, the model sees the last n frames stacked as the slices of one volume (oldest first) and
/// the published frame is the prediction's slice of the newest frame.
///
/// The stream follows the input: it starts when the input starts running, closes when the input closes and forgets
/// the input when the input is deleted. Log category "ML.PixelwiseLearningStream".
class PixelwiseLearningStream : public ImageStream,
                                public SignalReceiver,
                                public BackgroundThreadConsumer<SharedImageSet>
{
public:
    /// Connects to the input's signals (none without input); reads nothing and starts no thread yet.
    PixelwiseLearningStream(ImageStream* inputStream, std::string configPath);
    /// Disconnects, closes (an exception of the close is logged) and stops the worker.
    ~PixelwiseLearningStream() override;

    /// The input's answer; true without input.
    bool topDown() const override;

    /// Runs the model on one prepared input and publishes the prediction; on the worker thread.
    void process(TimestampedPayload<SharedImageSet> payload) override;

    /// The input, null when none was given or it was deleted.
    ImageStream* inputStream() const { return m_inputStream.load(); }
    const std::string& configPath() const { return m_configPath; }
    /// Frames per model input: 1 until a start reads the configuration.
    uint64_t ringBufferSize() const { return m_ringBufferSize.load(); }
    /// The volume the frames were last stacked into (null until the ring was first full). Volumes are kept across
    /// stops and reused once no model input holds them.
    std::shared_ptr<SharedImage> stackedVolume() const;

    /// Whether process logs how long prediction and publishing took.
    void setLogTimings(bool log) { m_logTimings = log; }
    bool logTimings() const { return m_logTimings.load(); }

protected:
    bool openImpl() override { return true; }
    /// Loads the configuration, checks the engine, creates the model, reads the ring buffer size and starts the
    /// worker; false (with the reason logged) on every failure.
    bool startImpl() override;
    /// Stops the worker, drops waiting inputs, releases the model and empties the ring buffer.
    bool stopImpl() override;
    /// Emits signalClosed.
    bool closeImpl() override;

private:
    /// Frame intake, on the thread that emits the input's data signal.
    void onStreamData(const std::shared_ptr<const StreamData>& data);
    /// Takes the frame into the ring buffer; the payload's set once the ring is full (under the ring lock).
    std::shared_ptr<SharedImageSet> takeIntoRing(const SharedImage& frame, uint64_t ringSize);
    /// The prediction's slice of the newest frame; null when it has no such slice.
    std::shared_ptr<SharedImage> newestSlice(SharedImage& prediction, uint64_t ringSize) const;

    std::atomic<ImageStream*> m_inputStream;
    std::unique_ptr<BackgroundThreadQueue<SharedImageSet>> m_processingQueue;
    std::atomic<uint64_t> m_ringBufferSize{1};
    /// The ring's own images, recycled frame after frame; oldest first.
    std::vector<std::shared_ptr<SharedImage>> m_ringBuffer;
    std::shared_ptr<SharedImage> m_stackedVolume;
    /// Every volume made for the current frame layout; m_stackedVolume is one of them.
    std::vector<std::shared_ptr<SharedImage>> m_volumes;
    mutable std::mutex m_ringMutex;
    std::string m_configPath;
    std::shared_ptr<MachineLearningModel> m_model;
    std::atomic<bool> m_logTimings{false};
};

} // namespace Ravelith::ML

/*
 * Moves frames through two threads: the thread emitting the input's signals runs onStreamData, and
 * the queue's worker runs process. Intake either copies the frame's images or has takeIntoRing
 * stack them into a volume, then queues the result with the frame's timestamps; process predicts
 * from it and emits a new frame. The start stores the model and ring size before it starts the
 * queue, and the stop halts the queue before it releases the model. m_ringMutex guards the ring
 * and the volumes, while the ring size and input pointer are atomics read without it.
 */
#include <RavelithML/apps/PixelwiseLearningStream.h>

#include <RavelithML/imagemath/BlockAssignments.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <sstream>

namespace Ravelith::ML {

namespace {

constexpr const char* kStreamCategory = "ML.PixelwiseLearningStream";

/// A new image of the descriptor, in memory.
std::shared_ptr<SharedImage> newImage(const ImageDescriptor& descriptor)
{
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(descriptor)));
}

/// An independent copy of the image, for a model input that nobody else writes into.
std::shared_ptr<SharedImage> copyOf(const SharedImage& image)
{
    return std::shared_ptr<SharedImage>(image.clone());
}

/// Copies the frame's pixels, spacing, intensity mapping and placement into the ring's image of the same layout.
void copyFrameInto(SharedImage& entry, const SharedImage& frame)
{
    // Reading the memory copy brings it up to date from the GPU copy when needed; the frame's content is not
    // changed.
    const MemImage& source = *const_cast<SharedImage&>(frame).mem();
    entry.mem()->copyPixelsFrom(source);
    const ImageDescriptor& d = source.descriptor();
    // A recycled entry still carries the values of an earlier frame, and the layout check in
    // takeIntoRing covers only size, channels and pixel type, so spacing and intensity mapping are
    // set anew each time.
    entry.setSpacing(d.spacing(), d.isMetric());
    entry.setShiftScale(d.shift(), d.scale());
    entry.setDirtyMem();
    entry.setMatrix(frame.matrix());
}

} // namespace

PixelwiseLearningStream::PixelwiseLearningStream(ImageStream* inputStream, std::string configPath)
    : ImageStream("")
    , m_inputStream(inputStream)
    , m_processingQueue(std::make_unique<BackgroundThreadQueue<SharedImageSet>>(this, 1))
    , m_configPath(std::move(configPath))
{
    if (!inputStream)
        return;
    inputStream->signalStreamData.connect(this, [this](std::shared_ptr<const StreamData> data) { onStreamData(data); });
    // get() holds up the thread that reports the change until the start has finished. Its result
    // is not used, so a failed start only leaves this stream not running. Changes to other states
    // have no effect here.
    inputStream->signalStateChanged.connect(this, [this](Stream::StateChange change) {
        if (change.current == State::Running)
            startAsync().get();
    });
    inputStream->signalClosed.connect(this, [this]() { closeAsync().get(); });
    inputStream->signalDeleted.connect(this, [this](const Data*) { m_inputStream.store(nullptr); });
}

PixelwiseLearningStream::~PixelwiseLearningStream()
{
    // Comes before the close, so that the input's signals no longer start this stream or bring it
    // frames while it is being taken down.
    disconnectAll();
    try
    {
        // get() rethrows what the close threw. An exception leaving a destructor ends the program,
        // hence the two handlers, the second for types not derived from std::exception.
        closeAsync().get();
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, kStreamCategory, "Closing the stream failed: {}", e.what());
    }
    catch (...)
    {
        Log::write(Log::Error, kStreamCategory, "Closing the stream failed.");
    }
    // The worker goes before the model and the images it may still use.
    m_processingQueue.reset();
}

bool PixelwiseLearningStream::topDown() const
{
    // Loaded once into a local, because the deletion handler may set the member to null between
    // the test and the call.
    const ImageStream* input = m_inputStream.load();
    return input ? input->topDown() : true;
}

std::shared_ptr<SharedImage> PixelwiseLearningStream::stackedVolume() const
{
    // takeIntoRing replaces the pointer on the intake thread. A caller that keeps the returned
    // pointer raises the volume's use count, so later frames are stacked into another volume.
    std::lock_guard lock(m_ringMutex);
    return m_stackedVolume;
}

bool PixelwiseLearningStream::startImpl()
{
    if (m_configPath.empty())
        return false;

    const ModelConfiguration configuration(m_configPath, PredictionOutput::Image);
    if (!configuration.status().ok())
    {
        Log::write(Log::Error, kStreamCategory, "Failed to load model configuration from '{}': {}", m_configPath,
                   configuration.status().message.value_or("No error message reported"));
        return false;
    }

    const std::vector<std::string> engines = Engine::availableEngines(EngineLanguage::Cpp);
    const std::string& engine = configuration.engine();
    if (std::find(engines.begin(), engines.end(), engine) == engines.end())
    {
        Log::write(Log::Error, kStreamCategory, "The engine type '{}' is not available in the C++ engine factory.",
                   engine);
        Log::write(Log::Error, kStreamCategory, "Currently, the PixelwiseLearningStream only supports C++ engines.");
        Log::write(Log::Error, kStreamCategory, "Available C++ engines: {}", fmt::join(engines, ", "));
        return false;
    }

    const int ringBufferSize = configuration.ringBufferSize().value_or(1);
    // Tested while the value is still signed: -1 cast to uint64_t would become
    // 18446744073709551615 frames. A size of 0 would make takeIntoRing rotate an empty vector.
    if (ringBufferSize < 1)
    {
        Log::write(Log::Error, kStreamCategory, "'RingBufferSize' must be at least 1, the configuration gives {}.",
                   ringBufferSize);
        return false;
    }

    m_model = MachineLearningModel::create(m_configPath, PredictionOutput::Image);
    if (!m_model)
        return false;

    m_ringBufferSize.store(uint64_t(ringBufferSize));
    {
        std::lock_guard lock(m_ringMutex);
        m_ringBuffer.reserve(size_t(ringBufferSize));
    }
    // Last step of the start: process reads the model and the ring size without a lock, so both
    // are in place before the worker runs.
    m_processingQueue->start(workerThreadRequiresOpenGl());
    return true;
}

bool PixelwiseLearningStream::stopImpl()
{
    // The queue stops first because process uses m_model without a lock.
    m_processingQueue->stop();
    m_processingQueue->dropAllTasks();
    m_model.reset();
    std::lock_guard lock(m_ringMutex);
    // Frames from before the stop are not mixed with later ones: with a ring of 4, the first three
    // frames after a restart give no prediction.
    m_ringBuffer.clear();
    return true;
}

bool PixelwiseLearningStream::closeImpl()
{
    // A further PixelwiseLearningStream that has this one as its input closes through the handler
    // it connected to this signal.
    signalClosed.emitSignal();
    return true;
}

void PixelwiseLearningStream::onStreamData(const std::shared_ptr<const StreamData>& data)
{
    if (currentState() != State::Running || !data)
        return;
    const auto* frame = dynamic_cast<const ImageStreamData*>(data.get());
    if (!frame || frame->images().empty() || !frame->images().front())
        return;
    const auto& images = frame->images();
    const SharedImage& first = *images.front();
    // Read once, so that the choice of branch and the stacking work with the same size.
    const uint64_t ringSize = m_ringBufferSize.load();

    // The model gets copies: the frame's images belong to the input and its other listeners, which may change
    // them while the worker reads.
    std::shared_ptr<SharedImageSet> input;
    if (ringSize == 1)
    {
        input = std::make_shared<SharedImageSet>();
        // Several images with a single-slice first one all become model inputs, null entries left
        // out. Otherwise only the first image is used: three 2-D images give a set of three, while
        // a first image with 40 slices is passed on alone.
        if (images.size() > 1 && first.descriptor().slices() == 1)
        {
            for (const auto& image : images)
                if (image)
                    input->add(copyOf(*image));
        }
        else
            input->add(copyOf(first));
    }
    else
    {
        if (first.descriptor().dimension() > 2)
        {
            Log::write(Log::Error, kStreamCategory,
                       "Can't use ring buffer with 3D images, please remove 'RingBufferSize' from your model "
                       "configuration.");
            // Stacking needs the slice axis for time, so this input cannot be served at all and
            // the stream stops. wait() does not rethrow an exception of the stop into the thread
            // that emits the input's signal, as get() would.
            stopAsync().wait();
            return;
        }
        input = takeIntoRing(first, ringSize);
        if (!input)
            return;
    }
    // For a stacked volume, the timestamps are those of its newest frame.
    m_processingQueue->enqueue({frame->timestampDevice(), frame->timestampArrival(), std::move(input)});
}

// With a ring of 3, frames A and B return null and C yields the slices A, B, C. Frame D then
// rotates the images to B, C, A and overwrites A's image, which yields B, C, D.
std::shared_ptr<SharedImageSet> PixelwiseLearningStream::takeIntoRing(const SharedImage& frame, uint64_t ringSize)
{
    const ImageDescriptor& frameDescriptor = frame.descriptor();
    ImageDescriptor volumeDescriptor = frameDescriptor;
    volumeDescriptor.setDimensions(Eigen::Vector3i(frameDescriptor.width(), frameDescriptor.height(), int(ringSize)));

    std::lock_guard lock(m_ringMutex);
    // A frame of another size, channel count or pixel type starts the ring and the volumes anew.
    if (!m_volumes.empty() && !m_volumes.front()->descriptor().isPixelBufferCompatible(volumeDescriptor))
    {
        // Payloads still waiting or being predicted keep their old volumes alive through their own
        // references.
        m_ringBuffer.clear();
        m_volumes.clear();
        m_stackedVolume.reset();
    }
    // Needed while the ring is still filling: no volume exists yet, so the check above has nothing
    // to compare with.
    if (!m_ringBuffer.empty() && !m_ringBuffer.front()->descriptor().isPixelBufferCompatible(frameDescriptor))
        m_ringBuffer.clear();

    // Once the ring is full, the oldest image moves to the back and is reused, so no further ring
    // images are allocated.
    if (m_ringBuffer.size() < ringSize)
        m_ringBuffer.push_back(newImage(frameDescriptor));
    else
        std::rotate(m_ringBuffer.begin(), m_ringBuffer.begin() + 1, m_ringBuffer.end());
    copyFrameInto(*m_ringBuffer.back(), frame);
    if (m_ringBuffer.size() < ringSize)
        return nullptr;

    // The volume goes to the model as it is, so it is never written while a payload holds it: the stacking takes a
    // volume that only this stream holds, or a new one. With one waiting payload and one being predicted, at most
    // three volumes exist.
    m_stackedVolume.reset();
    // A count of 1 is the reference in m_volumes alone. Without the reset above, the volume used
    // last would count at least 2 through m_stackedVolume and could not be picked again.
    for (const auto& volume : m_volumes)
        if (volume.use_count() == 1)
        {
            // Pairs with the release of the last other owner, so that its reads come before the writes below.
            std::atomic_thread_fence(std::memory_order_acquire);
            m_stackedVolume = volume;
            break;
        }
    if (!m_stackedVolume)
    {
        m_stackedVolume = newImage(volumeDescriptor);
        m_volumes.push_back(m_stackedVolume);
    }
    // The whole volume takes the placement of the newest frame.
    m_stackedVolume->setMatrix(frame.matrix());

    ImageMath::SharedImageLeaf volume(*m_stackedVolume);
    const Eigen::Vector3i sliceExtent(frameDescriptor.width(), frameDescriptor.height(), 1);
    // Every slice is written again for each frame, since a frame moves one slice down each time:
    // what was slice 2 becomes slice 1.
    for (size_t i = 0; i < m_ringBuffer.size(); ++i)
    {
        ImageMath::SharedBlockLeaf slice = volume.block(Eigen::Vector3i(0, 0, int(i)), sliceExtent);
        slice = ImageMath::SharedImageLeaf(*m_ringBuffer[i]);
    }
    return std::make_shared<SharedImageSet>(m_stackedVolume);
}

std::shared_ptr<SharedImage> PixelwiseLearningStream::newestSlice(SharedImage& prediction, uint64_t ringSize) const
{
    const ImageDescriptor& d = prediction.descriptor();
    // Surplus slices are accepted. For a ring of 5, slice index 4 is taken, so a prediction with a
    // single slice publishes nothing.
    if (uint64_t(d.slices()) < ringSize)
    {
        Log::write(Log::Warning, kStreamCategory,
                   "The prediction has {} slices, fewer than the {} frames of its input; nothing is published.",
                   d.slices(), ringSize);
        return nullptr;
    }
    // Starting from the prediction's descriptor keeps its pixel type and channels; only the
    // dimensions change.
    ImageDescriptor sliceDescriptor = d;
    sliceDescriptor.setDimensions(Eigen::Vector3i(d.width(), d.height(), 1));
    auto slice = newImage(sliceDescriptor);
    slice->setMatrix(prediction.matrix());
    ImageMath::SharedImageLeaf target(*slice);
    target = ImageMath::SharedImageLeaf(prediction)
                 .block(Eigen::Vector3i(0, 0, int(ringSize) - 1), Eigen::Vector3i(d.width(), d.height(), 1));
    return slice;
}

void PixelwiseLearningStream::process(TimestampedPayload<SharedImageSet> payload)
{
    // An input queued while the stream was running may reach the worker after the state has
    // changed; it is then discarded.
    if (currentState() != State::Running || !payload.payload || !m_model)
        return;
    // Not restarted after the prediction, so the second time logged below includes the first.
    const Timer timer;
    std::unique_ptr<SharedImageSet> prediction = m_model->predict(*payload.payload);
    if (!prediction)
        return;
    if (m_logTimings)
        Log::write(Log::Info, kStreamCategory, "Prediction run in {}", timer.formatPassed());

    const uint64_t ringSize = m_ringBufferSize.load();
    std::vector<std::shared_ptr<const SharedImage>> images;
    if (ringSize == 1)
    {
        // Without stacking, every image of the prediction is published, in the set's order.
        for (int i = 0; i < prediction->size(); ++i)
            images.push_back(prediction->getShared(i));
    }
    else
    {
        SharedImage* predicted = prediction->get(-1);
        std::shared_ptr<SharedImage> slice = predicted ? newestSlice(*predicted, ringSize) : nullptr;
        if (!slice)
            return;
        images.push_back(std::move(slice));
    }

    auto frame = std::make_shared<ImageStreamData>(this);
    frame->setImages(std::move(images));
    frame->setTimestampDevice(payload.timestampDevice);
    frame->setTimestampArrival(payload.timestampArrival);
    // Listeners are called from the worker thread, so a slow one delays the next prediction.
    signalStreamData.emitSignal(frame);
    if (m_logTimings)
    {
        std::ostringstream passed;
        passed << timer.getPassedMs();
        Log::write(Log::Info, kStreamCategory, "Prediction set to stream in {}", passed.str());
    }
}

} // namespace Ravelith::ML

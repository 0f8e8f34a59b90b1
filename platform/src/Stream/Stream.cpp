/*
 * Drives a stream through its states and hands out image frames. Each public step does nothing if
 * its goal is already met, runs the steps it depends on, and leaves the real work to an Impl
 * method called by change(), which also sets the states around it. The asynchronous forms run the
 * same steps under a mutex on the calling thread and return a finished future. ManualImageStream
 * emits frames that its user supplies.
 */
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Stream/ImageStream.h>
#include <Ravelith/Stream/Stream.h>

#include <exception>

namespace Ravelith {

namespace {

/// A future holding what the function answered or threw.
template <typename F>
std::future<bool> runNow(F&& function)
{
    // The function runs right here, so the future is ready on return; an exception is kept in it
    // and appears only at get().
    std::promise<bool> promise;
    try
    {
        promise.set_value(function());
    }
    catch (...)
    {
        promise.set_exception(std::current_exception());
    }
    return promise.get_future();
}

} // namespace

StreamData::~StreamData() = default;

Stream::~Stream() = default;

void Stream::setState(State state)
{
    // The exchange yields the old state and sets the new one in a single atomic step, so the
    // signal reports the state that was really replaced.
    const State previous = m_state.exchange(state);
    if (previous != state)
        signalStateChanged.emitSignal(StateChange{previous, state});
}

// Sets the passing state, calls the step, then goes on to the final state or back to the one
// before. Starting a closed stream passes Closed, Opening, Open, Starting, Running; if startImpl()
// fails, it ends in Open, not in Closed.
bool Stream::change(State during, State after, bool (Stream::*impl)())
{
    const State before = m_state.load();
    setState(during);
    bool ok = false;
    try
    {
        ok = (this->*impl)();
    }
    catch (...)
    {
        // The passing state must not remain after an exception, or later calls would judge the
        // stream by it.
        setState(before);
        throw;
    }
    setState(ok ? after : before);
    return ok;
}

bool Stream::open()
{
    if (m_state.load() != State::Closed)
        return true;
    return change(State::Opening, State::Open, &Stream::openImpl);
}

bool Stream::start()
{
    if (m_state.load() == State::Running)
        return true;
    if (!open())
        return false;
    return change(State::Starting, State::Running, &Stream::startImpl);
}

bool Stream::stop()
{
    if (m_state.load() != State::Running)
        return true;
    return change(State::Stopping, State::Open, &Stream::stopImpl);
}

bool Stream::close()
{
    if (m_state.load() == State::Closed)
        return true;
    // Closing happens only from a stopped stream; if stopping fails, the stream is left running
    // and not closed.
    if (!stop())
        return false;
    return change(State::Closing, State::Closed, &Stream::closeImpl);
}

std::future<bool> Stream::request(bool (Stream::*run)())
{
    // Held until the step has finished, so requests run one after another. Direct calls to open(),
    // start(), stop() and close() do not take it.
    std::lock_guard lock(m_changeMutex);
    return runNow([this, run] { return (this->*run)(); });
}

std::future<bool> Stream::openAsync()
{
    return request(&Stream::open);
}

std::future<bool> Stream::startAsync()
{
    return request(&Stream::start);
}

std::future<bool> Stream::stopAsync()
{
    return request(&Stream::stop);
}

std::future<bool> Stream::closeAsync()
{
    return request(&Stream::close);
}

ImageStreamData::ImageStreamData(const ImageStream* stream) : StreamData(stream) {}

ImageStreamData::~ImageStreamData() = default;

std::unique_ptr<SharedImageSet> ImageStreamData::shallowCloneToSharedImageSet() const
{
    auto set = std::make_unique<SharedImageSet>();
    // Null entries are skipped, so indices in the set can differ from those in the frame. The
    // images are shared, not copied, and lose their const: changing one through the set changes
    // the frame's image.
    for (const auto& image : m_images)
        if (image)
            set->add(std::const_pointer_cast<SharedImage>(image));
    return set;
}

ImageStream::~ImageStream() = default;

ManualImageStream::ManualImageStream(std::string name, Kind kind, bool topDown)
    : ImageStream(std::move(name))
    , m_kind(kind)
    , m_topDown(topDown)
{
}

ManualImageStream::~ManualImageStream()
{
    // Has to happen in this destructor, while closeImpl() of this class can still be called.
    // wait() leaves an exception in the future, whereas get() would throw it out of a destructor.
    closeAsync().wait();
}

std::shared_ptr<const ImageStreamData> ManualImageStream::sendFrame(std::vector<std::shared_ptr<SharedImage>> images,
                                                                    uint64_t timestampDevice, uint64_t timestampArrival)
{
    // Frames are accepted only while running; otherwise nothing is emitted and the caller gets
    // null.
    if (currentState() != State::Running)
        return nullptr;
    auto frame = std::make_shared<ImageStreamData>(this);
    frame->setImages(std::vector<std::shared_ptr<const SharedImage>>(images.begin(), images.end()));
    frame->setTimestampDevice(timestampDevice);
    frame->setTimestampArrival(timestampArrival);
    signalStreamData.emitSignal(frame);
    return frame;
}

bool ManualImageStream::closeImpl()
{
    signalClosed.emitSignal();
    return true;
}

} // namespace Ravelith

#pragma once

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Data/Data.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace Ravelith {

class Stream;

/// One frame of a stream: the stream that produced it and two times in milliseconds of the system clock, when the
/// device took the frame and when it arrived here.
class StreamData
{
public:
    explicit StreamData(const Stream* stream = nullptr) : m_stream(stream) {}
    virtual ~StreamData();

    /// The producing stream (not owned; may be null).
    const Stream* stream() const { return m_stream; }

    uint64_t timestampDevice() const { return m_timestampDevice; }
    void setTimestampDevice(uint64_t ms) { m_timestampDevice = ms; }
    uint64_t timestampArrival() const { return m_timestampArrival; }
    void setTimestampArrival(uint64_t ms) { m_timestampArrival = ms; }

private:
    const Stream* m_stream;
    uint64_t m_timestampDevice = 0;
    uint64_t m_timestampArrival = 0;
};

/// A source of frames that a user opens, starts, stops and closes. Subclasses do the work of each change in the
/// four impl functions; the async functions run the change, with its state changes announced, and hand back a
/// future of the impl's answer: waiting on it completes the change and rethrows an exception of the impl. In this
/// platform the change runs at once on the calling thread, so the future is ready when it is returned.
///
/// States and their changes (a failing or throwing impl goes back to the state before):
///   Closed -open-> Opening -> Open -start-> Starting -> Running -stop-> Stopping -> Open -close-> Closing -> Closed.
/// Starting a closed stream opens it first; closing a running one stops it first. Asking for the state a stream
/// is already in (or, for stop, any state but Running) answers true and changes nothing. Changes are serialised:
/// one at a time per stream, from any thread. An impl must not wait for a thread that changes the same stream.
///
/// A subclass that emits signalClosed does so from its closeImpl; the stream module itself never closes a stream
/// on destruction (a subclass closes itself in its own destructor, where its impls are still reachable).
class Stream : public Data
{
public:
    enum class State : int
    {
        Closed = 0,
        Opening = 1,
        Open = 2,
        Starting = 3,
        Running = 4,
        Stopping = 5,
        Closing = 6,
    };

    /// A change of state, as signalStateChanged passes it.
    struct StateChange
    {
        State previous;
        State current;
    };

    /// The kind of a stream that hands the frames it receives on (to a recorder, a sender) and has none of its own.
    static constexpr Kind OUTPUT_STREAM = Kind(15);

    explicit Stream(std::string name = {}) : Data(std::move(name)) {}
    ~Stream() override;

    Kind kind() const override { return STREAM; }

    /// The current state; safe to ask from any thread.
    State currentState() const { return m_state.load(); }

    std::future<bool> openAsync();
    std::future<bool> startAsync();
    std::future<bool> stopAsync();
    std::future<bool> closeAsync();

    /// Whether the stream can pause; no stream of this platform can.
    virtual bool supportsPausing() const { return false; }
    /// The number of sub-streams the stream delivers; 1.
    virtual int size() const { return 1; }
    /// Whether a worker thread of the stream needs an OpenGL context of its own; true.
    virtual bool workerThreadRequiresOpenGl() const { return true; }

    /// A new frame, on the thread that produced it.
    Signal<std::shared_ptr<const StreamData>> signalStreamData;
    /// Every change of state, on the thread that made it, while the change is under way.
    Signal<StateChange> signalStateChanged;
    /// The stream was closed, for streams fed by this one (emitted by subclasses from closeImpl).
    Signal<> signalClosed;

protected:
    virtual bool openImpl() = 0;
    virtual bool startImpl() = 0;
    virtual bool stopImpl() = 0;
    virtual bool closeImpl() = 0;

private:
    /// Runs one impl between the states: `during` while it runs, then `after` on true, `before` otherwise.
    bool change(State during, State after, bool (Stream::*impl)());
    /// Runs the request now, one change of this stream at a time, and hands back its outcome.
    std::future<bool> request(bool (Stream::*run)());
    bool open();
    bool start();
    bool stop();
    bool close();
    void setState(State state);

    std::atomic<State> m_state{State::Closed};
    std::recursive_mutex m_changeMutex;
};

} // namespace Ravelith

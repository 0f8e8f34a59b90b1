/*
 * Drives Stream's state machine, and the image stream built on it, with sources that the test
 * controls. ScriptedStream's impl overrides answer from public flags and log their names, so a
 * test sets a flag, calls an async method and compares its result, the state and the log.
 * recordChanges() collects the announced transitions beside that log. The last test pushes frames
 * by hand through a ManualImageStream and checks when they reach a listener. What the listeners
 * collected is read without waiting, so the signals must arrive before the call returns.
 */
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Stream/ImageStream.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Ravelith;
using State = Stream::State;

namespace {

/// Counts its impl calls; each impl answers what it is told, or throws.
class ScriptedStream : public Stream
{
public:
    // Closes here because the overrides and the members they use are gone once the base destructor
    // runs. wait() leaves a stored exception in the future, whereas get() would throw it out of
    // the destructor.
    ~ScriptedStream() override { closeAsync().wait(); }

    bool openAnswer = true, startAnswer = true, stopAnswer = true, closeAnswer = true;
    bool throwOnStart = false;
    std::vector<std::string> calls;

protected:
    bool openImpl() override { return note("open", openAnswer); }
    bool startImpl() override
    {
        // Throws ahead of note(), so a start that throws leaves no entry in calls.
        if (throwOnStart)
            throw std::runtime_error("device gone");
        return note("start", startAnswer);
    }
    bool stopImpl() override { return note("stop", stopAnswer); }
    bool closeImpl() override { return note("close", closeAnswer); }

private:
    bool note(const char* call, bool answer)
    {
        calls.emplace_back(call);
        return answer;
    }
};

void recordChanges(Stream& stream, std::vector<std::pair<State, State>>& changes)
{
    // The lambda holds a reference, so the vector must outlive the last state change; the first
    // test closes its stream before changes goes out of scope.
    stream.signalStateChanged.connect([&changes](Stream::StateChange c) {
        changes.emplace_back(c.previous, c.current);
    });
}

std::shared_ptr<SharedImage> image(float value)
{
    auto result = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2));
    auto* values = static_cast<float*>(result->mem()->data());
    // Four values fill the 2 x 2 image at one float per pixel; another size needs another count.
    std::fill(values, values + 4, value);
    return result;
}

} // namespace

TEST(Stream, RunsThroughItsStatesAndAnnouncesEachChange)
{
    ScriptedStream stream;
    EXPECT_EQ(stream.kind(), Data::STREAM);
    EXPECT_FALSE(stream.supportsPausing());
    EXPECT_EQ(stream.size(), 1);
    EXPECT_TRUE(stream.workerThreadRequiresOpenGl());
    std::vector<std::pair<State, State>> changes;
    recordChanges(stream, changes);

    EXPECT_EQ(stream.currentState(), State::Closed);
    // Starting a closed stream opens it first; the future is ready and answers the impl's result.
    std::future<bool> started = stream.startAsync();
    EXPECT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(started.get());
    EXPECT_EQ(stream.currentState(), State::Running);
    // Pins the number behind the enumerator, so inserting a state ahead of it fails here.
    EXPECT_EQ(int(stream.currentState()), 4);
    EXPECT_TRUE(stream.startAsync().get()); // already running: nothing to do
    // Closing a running stream stops it first.
    EXPECT_TRUE(stream.closeAsync().get());
    EXPECT_EQ(stream.currentState(), State::Closed);
    EXPECT_TRUE(stream.stopAsync().get()); // not running: nothing to do

    // The repeated start and the stop on a closed stream added no entry.
    EXPECT_EQ(stream.calls, (std::vector<std::string>{"open", "start", "stop", "close"}));
    // Each of the four impl calls gives two changes, into a transitional state and out of it,
    // hence eight pairs.
    const std::vector<std::pair<State, State>> expected = {
        {State::Closed, State::Opening},   {State::Opening, State::Open},     {State::Open, State::Starting},
        {State::Starting, State::Running}, {State::Running, State::Stopping}, {State::Stopping, State::Open},
        {State::Open, State::Closing},     {State::Closing, State::Closed},
    };
    EXPECT_EQ(changes, expected);
}

TEST(Stream, AFailingOrThrowingImplLeavesTheStateItFound)
{
    ScriptedStream stream;
    stream.openAnswer = false;
    EXPECT_FALSE(stream.startAsync().get());
    EXPECT_EQ(stream.currentState(), State::Closed);
    // The failed open ends the request, so startImpl() was not reached.
    EXPECT_EQ(stream.calls, std::vector<std::string>{"open"});

    stream.openAnswer = true;
    stream.startAnswer = false;
    EXPECT_FALSE(stream.startAsync().get());
    // The open that succeeded on the way is kept, so the stream does not fall back to Closed.
    EXPECT_EQ(stream.currentState(), State::Open);

    // Waiting on the future rethrows what the impl threw.
    stream.throwOnStart = true;
    std::future<bool> started = stream.startAsync();
    // The inner catch checks the message and rethrows, as EXPECT_THROW looks at the type alone.
    EXPECT_THROW(
        {
            try
            {
                started.get();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "device gone");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(stream.currentState(), State::Open);

    stream.throwOnStart = false;
    stream.startAnswer = true;
    ASSERT_TRUE(stream.startAsync().get());
    stream.stopAnswer = false;
    EXPECT_FALSE(stream.stopAsync().get());
    EXPECT_EQ(stream.currentState(), State::Running);
    EXPECT_FALSE(stream.closeAsync().get()); // the stop it needs fails
    EXPECT_EQ(stream.currentState(), State::Running);
    stream.stopAnswer = true;
    stream.closeAnswer = false;
    EXPECT_FALSE(stream.closeAsync().get());
    // Here the stop succeeded and only the close failed, so the stream stays halfway.
    EXPECT_EQ(stream.currentState(), State::Open);
    stream.closeAnswer = true;
}

TEST(ManualImageStream, SendsFramesOnlyWhileRunning)
{
    ManualImageStream stream("camera");
    EXPECT_EQ(stream.kind(), Data::STREAM);
    EXPECT_TRUE(stream.topDown());
    std::vector<std::shared_ptr<const StreamData>> received;
    stream.signalStreamData.connect([&received](std::shared_ptr<const StreamData> data) { received.push_back(data); });
    int closed = 0;
    stream.signalClosed.connect([&closed] { ++closed; });

    EXPECT_EQ(stream.sendFrame({image(1.f)}, 10, 11), nullptr);
    ASSERT_TRUE(stream.startAsync().get());
    auto a = image(1.f), b = image(2.f);
    auto sent = stream.sendFrame({a, b}, 1000, 1005);
    ASSERT_NE(sent, nullptr);
    // A count of one also shows that the frame sent before the start reached no listener; the
    // ASSERT guards the index below.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], sent);
    EXPECT_EQ(sent->stream(), &stream);
    EXPECT_EQ(sent->timestampDevice(), 1000u);
    EXPECT_EQ(sent->timestampArrival(), 1005u);
    ASSERT_EQ(sent->images().size(), 2u);

    // The set shares the frame's images.
    auto set = sent->shallowCloneToSharedImageSet();
    ASSERT_EQ(set->size(), 2);
    EXPECT_EQ(set->get(0), a.get());
    EXPECT_EQ(set->get(1), b.get());

    EXPECT_TRUE(stream.closeAsync().get());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(stream.sendFrame({image(3.f)}, 1, 1), nullptr);
    EXPECT_EQ(received.size(), 1u);

    ManualImageStream output("recorder", Stream::OUTPUT_STREAM, false);
    EXPECT_EQ(int(output.kind()), 15);
    EXPECT_FALSE(output.topDown());
    output.setFailOpen(true);
    EXPECT_FALSE(output.openAsync().get());
    output.setFailOpen(false);
    output.setFailStart(true);
    // The open on the way works again and only the start fails, hence Open.
    EXPECT_FALSE(output.startAsync().get());
    EXPECT_EQ(output.currentState(), State::Open);
}

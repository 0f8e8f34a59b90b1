/*
 * Tests a stream that runs a model on the frames of another stream and publishes the predictions.
 * A manual input sends frames by hand; the tested stream takes them in, stacks them if a ring
 * buffer is configured, and a worker passes the newest input to the model. Where timing matters, a
 * blocking engine holds the model run at a gate, so that a test can send more frames during a
 * known run. Such tests close the gate before starting the input, and open it before they wait for
 * the held predictions or stop the stream.
 */
#include "PixelwiseLearningStreamTest.h"
#include "LogSignal.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/Engine.h>

#include <support/DisconnectWaits.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>
#include <thread>

using namespace LiveStreamTesting;
using State = Stream::State;

namespace {

/// An engine that only the Python engine factory offers.
class PythonOnlyEngine : public test::IdentityEngine
{
public:
    PythonOnlyEngine() : IdentityEngine("pyonly") {}
};

/// Holds every thread that logs a line holding the text at the blocking engine's gate, while the line is logged.
class HeldAtGate : public Log::Sink
{
public:
    // Registering comes after m_text is set, since write() may be called from another thread as
    // soon as the sink is added.
    explicit HeldAtGate(std::string text) : m_text(std::move(text)) { Log::addSink(this); }
    // The sink leaves the log while m_text still exists, because write() reads it.
    ~HeldAtGate() override { Log::removeSink(this); }
    void write(const Log::Entry& entry) override
    {
        // A matching line blocks inside the logging call for as long as the gate is closed; other
        // lines go straight through.
        if (entry.text.find(m_text) != std::string::npos)
            test::BlockingEngine::gate().pass();
    }

private:
    std::string m_text;
};

} // namespace

TEST_F(LiveStreamTest, AStartFailsWithTheReasonLogged)
{
    // Registered with the Python factory alone, so the engine exists and is still missing from the
    // C++ factory.
    getPythonEngineFactory()->registerType<Engine>("pyonly", [](const Properties&) -> std::unique_ptr<Engine> {
        return std::make_unique<PythonOnlyEngine>();
    });
    const std::string available = fmt::format("Available C++ engines: {}",
                                              fmt::join(Engine::availableEngines(EngineLanguage::Cpp), ", "));
    const std::string missing = (m_folder.path() / "missing.yaml").string();

    struct Case
    {
        std::string name;
        std::string path;
        std::vector<std::string> lines; // the beginning of every error line of the stream, in order
    };
    const std::vector<Case> cases = {
        {"empty path", "", {}},
        {"no configuration", missing, {"Failed to load model configuration from '" + missing + "': "}},
        {"Python engine",
         config("pyonly", std::nullopt, "python.yaml"),
         {"The engine type 'pyonly' is not available in the C++ engine factory.",
          "Currently, the PixelwiseLearningStream only supports C++ engines.", available}},
        // The model itself would accept the name in another case; the stream does not.
        {"engine in another case",
         config("Identity", std::nullopt, "cased.yaml"),
         {"The engine type 'Identity' is not available in the C++ engine factory.",
          "Currently, the PixelwiseLearningStream only supports C++ engines.", available}},
        {"ring buffer of 0",
         config("identity", 0),
         {"'RingBufferSize' must be at least 1, the configuration gives 0."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_log.clear();
        PixelwiseLearningStream stream(nullptr, c.path);
        EXPECT_FALSE(stream.startAsync().get());
        EXPECT_EQ(stream.currentState(), State::Open);
        std::vector<std::string> errors;
        for (const auto& entry : m_log.entries())
            if (entry.level >= Log::Warning && entry.category == "ML.PixelwiseLearningStream")
                errors.push_back(entry.text);
        // The counts must agree first, as the loop uses positions in errors to index c.lines.
        ASSERT_EQ(errors.size(), c.lines.size());
        // With position 0, rfind() can match at the very beginning alone, which makes this a
        // prefix test. What follows the prefix, such as the reason why a file could not be loaded,
        // is left open.
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.lines[i], 0), 0u) << errors[i];
        if (c.path.empty())
        {
            // For an empty path the rule is stricter: no entry of any level or category may be
            // logged.
            EXPECT_TRUE(m_log.entries().empty());
        }
    }
    // The factory outlives this test, so the added type is taken out again.
    getPythonEngineFactory()->unregisterType("pyonly");
}

TEST_F(LiveStreamTest, WithoutRingBufferEveryFrameIsPredictedWithItsTimestamps)
{
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("identity"));
    // The connections to the input exist from construction on, before either stream is started.
    EXPECT_EQ(stream.numConnections(), 4u);
    stream.setLogTimings(true);
    Published published(stream);
    // Starting the input is enough: the connected stream starts with it.
    ASSERT_TRUE(input.startAsync().get());
    EXPECT_EQ(stream.currentState(), State::Running);
    EXPECT_EQ(stream.ringBufferSize(), 1u);

    auto a = frameImage(10.f);
    input.sendFrame({a}, 1000, 1003);
    // Waiting here keeps the second frame from replacing the first, which could happen while the
    // first still waits for the model.
    ASSERT_TRUE(published.waitFor(1));
    // Two 2-D images in one frame both reach the model, and the published frame holds every prediction image.
    auto b = frameImage(20.f), c = frameImage(40.f);
    input.sendFrame({b, c}, 2000, 2004);
    ASSERT_TRUE(published.waitFor(2));

    const auto frames = published.frames();
    EXPECT_EQ(frames[0]->stream(), &stream);
    EXPECT_EQ(frames[0]->timestampDevice(), 1000u);
    EXPECT_EQ(frames[0]->timestampArrival(), 1003u);
    ASSERT_EQ(frames[0]->images().size(), 1u);
    EXPECT_EQ(published.values(0), expectedValues(10.f));
    // The identity engine returns equal values, so comparing pointers is what shows that the
    // prediction is an image of its own.
    EXPECT_NE(frames[0]->images()[0].get(), a.get());
    EXPECT_EQ(frames[1]->timestampDevice(), 2000u);
    EXPECT_EQ(frames[1]->timestampArrival(), 2004u);
    ASSERT_EQ(frames[1]->images().size(), 2u);
    EXPECT_EQ(published.values(1, 0), expectedValues(20.f));
    EXPECT_EQ(published.values(1, 1), expectedValues(40.f));
    EXPECT_EQ(sliceValues(*a), expectedValues(10.f));
    EXPECT_EQ(logged("Prediction run in ", Log::Info), 2u);
    ASSERT_TRUE(stream.stopAsync().get());
    // Counted after the stop, because a published frame can be seen before the worker has logged
    // its time.
    EXPECT_EQ(logged("Prediction set to stream in ", Log::Info), 2u);
}

TEST_F(LiveStreamTest, ARingBufferStacksTheLastFramesOldestFirst)
{
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("blocking", 3));
    Published published(stream);
    // Closed before the start, so that the first model run is sure to be held.
    const GateClosed closed;
    ASSERT_TRUE(input.startAsync().get());
    EXPECT_EQ(stream.ringBufferSize(), 3u);

    std::vector<std::shared_ptr<SharedImage>> sent;
    // Frame i carries the value 100 · i and the times 10 · i and 10 · i + 1, so pixels and
    // timestamps both tell which frame a result came from.
    for (int i = 1; i <= 3; ++i)
    {
        sent.push_back(frameImage(100.f * float(i)));
        input.sendFrame({sent.back()}, uint64_t(10 * i), uint64_t(10 * i + 1));
    }
    // Frames 1 and 2 gave nothing: the first model input is the volume of frames 1 to 3.
    ASSERT_TRUE(gate().waitForArrivals(1));
    auto inputs = test::BlockingEngine::inputs();
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(inputs[0]->size(), 1);
    EXPECT_EQ(inputs[0]->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 3));
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(sliceValues(*inputs[0]->get(0), z), expectedValues(100.f * float(z + 1)));

    // Frames 4 and 5 come while the model works on the first input: 4's input waits, 5's replaces it, and neither
    // is written into the volume that the model holds.
    for (int i = 4; i <= 5; ++i)
    {
        sent.push_back(frameImage(100.f * float(i)));
        input.sendFrame({sent.back()}, uint64_t(10 * i), uint64_t(10 * i + 1));
    }
    // Lets one run pass while the next is still held, so the second input can be examined before
    // its prediction is published.
    gate().letThrough();
    ASSERT_TRUE(published.waitFor(1));
    auto frame = published.frames()[0];
    ASSERT_EQ(frame->images().size(), 1u);
    EXPECT_EQ(frame->images()[0]->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1));
    // Three slices went in, but just the prediction for the newest comes out: the value 300 with
    // the times of frame 3.
    EXPECT_EQ(published.values(0), expectedValues(300.f));
    EXPECT_EQ(frame->timestampDevice(), 30u);
    EXPECT_EQ(frame->timestampArrival(), 31u);

    ASSERT_TRUE(gate().waitForArrivals(2));
    inputs = test::BlockingEngine::inputs();
    ASSERT_EQ(inputs.size(), 2u);
    // The window moved on by two frames: the slices are 300, 400 and 500. Frame 4 got no run as
    // the newest frame but is still part of this volume.
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(sliceValues(*inputs[1]->get(0), z), expectedValues(100.f * float(z + 3)));
    gate().open();
    ASSERT_TRUE(published.waitFor(2));
    EXPECT_EQ(published.values(1), expectedValues(500.f));
    EXPECT_EQ(published.frames()[1]->timestampDevice(), 50u);

    // Many frames while the worker runs: the input's images keep their own values.
    for (int i = 6; i <= 40; ++i)
    {
        sent.push_back(frameImage(100.f * float(i)));
        input.sendFrame({sent.back()}, uint64_t(10 * i), 0);
    }
    // Stacking must copy out of the sent images. sent[i] is frame i + 1, so it must still hold 100
    // · (i + 1).
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sliceValues(*sent[i]), expectedValues(100.f * float(i + 1))) << i;
    ASSERT_TRUE(stream.stopAsync().get());
    // How many of the later frames are published depends on timing. The check therefore concerns
    // their order: device times strictly increase, with no repeats.
    uint64_t previous = 0;
    for (const auto& later : published.frames())
    {
        EXPECT_GT(later->timestampDevice(), previous);
        previous = later->timestampDevice();
    }
}

TEST_F(LiveStreamTest, ARingBufferTakesTheFirstImageOfEachFrame)
{
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("blocking", 2));
    const GateClosed closed;
    ASSERT_TRUE(input.startAsync().get());
    // The 900 images come second in their frames. If they entered the ring, this first frame alone
    // would fill its two places.
    input.sendFrame({frameImage(100.f), frameImage(900.f)}, 1, 1);
    input.sendFrame({frameImage(200.f), frameImage(900.f)}, 2, 2);
    ASSERT_TRUE(gate().waitForArrivals(1));
    auto inputs = test::BlockingEngine::inputs();
    ASSERT_EQ(inputs[0]->size(), 1);
    EXPECT_EQ(inputs[0]->get(0)->descriptor().slices(), 2);
    EXPECT_EQ(sliceValues(*inputs[0]->get(0), 0), expectedValues(100.f));
    EXPECT_EQ(sliceValues(*inputs[0]->get(0), 1), expectedValues(200.f));
}

TEST_F(LiveStreamTest, AVolumeFrameStopsARingBufferStreamOnce)
{
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("identity", 3));
    Published published(stream);
    ASSERT_TRUE(input.startAsync().get());
    // Two slices make this a volume. The state is read right after the call without waiting, so
    // the stop has to happen within sendFrame().
    input.sendFrame({frameImage(0.f, 4, 3, 2)}, 1, 1);
    EXPECT_EQ(stream.currentState(), State::Open);
    // The stream is Open by now and ignores this frame, which is why the error is expected once
    // and not twice.
    input.sendFrame({frameImage(0.f, 4, 3, 2)}, 2, 2);
    EXPECT_EQ(logged("Can't use ring buffer with 3D images, please remove 'RingBufferSize' from your model "
                     "configuration."),
              1u);
    EXPECT_TRUE(published.frames().empty());
}

TEST_F(LiveStreamTest, DestroyingTheStreamWaitsForTheFrameItIsTakingIn)
{
    // Sinks run under the logger's lock, which the held intake keeps: nothing else may log meanwhile.
    const ML::testing::LogLevelGuard quiet{Log::Warning};
    ManualImageStream input("camera");
    auto stream = std::make_unique<PixelwiseLearningStream>(&input, config("identity", 3));
    ASSERT_TRUE(input.startAsync().get());
    ASSERT_EQ(stream->currentState(), State::Running);
    // The intake refuses a volume frame with an error and then stops the stream; it is held at the error until the
    // destruction, on another thread, waits for it.
    const HeldAtGate held("Can't use ring buffer with 3D images");
    const GateClosed closed;
    // sendFrame() blocks in the log sink until the gate opens, so it needs a thread of its own.
    std::thread camera([&input] { input.sendFrame({frameImage(0.f, 4, 3, 2)}, 1, 1); });
    // Kept as a value and asserted after the join: leaving the test while the thread is still
    // joinable would end the program.
    const bool taking = gate().waitForArrivals(1);
    if (taking)
    {
        // Opens the gate once the destruction is waiting for the intake. Opened earlier, the
        // intake could be over before the destruction began, and nothing would be tested.
        const Testing::OnDisconnectWaits letGo([] { test::BlockingEngine::gate().open(); });
        stream.reset();
    }
    // Also covers the case where the arrival was not seen: join() could otherwise wait for a
    // thread that is still held.
    gate().open();
    camera.join();
    ASSERT_TRUE(taking) << "the frame did not reach the intake";
    EXPECT_EQ(input.signalStreamData.numConnections(), 0u);
    EXPECT_NE(input.sendFrame({frameImage(0.f)}, 2, 2), nullptr);
}

TEST_F(LiveStreamTest, ASlowModelGetsTheNewestFrameNext)
{
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("blocking"));
    Published published(stream);
    const GateClosed closed;
    ASSERT_TRUE(input.startAsync().get());
    // Frame 0 occupies the model. Frames 1 to 5 arrive during that run, and since a newer input
    // replaces the waiting one, frame 5 is left.
    input.sendFrame({frameImage(0.f)}, 0, 0);
    ASSERT_TRUE(gate().waitForArrivals(1));
    for (int i = 1; i <= 5; ++i)
        input.sendFrame({frameImage(100.f * float(i))}, uint64_t(i), uint64_t(i));
    gate().open();
    ASSERT_TRUE(published.waitFor(2));
    // The stop comes before the count, so that no further frame can be published after it.
    ASSERT_TRUE(stream.stopAsync().get());
    ASSERT_EQ(published.frames().size(), 2u);
    EXPECT_EQ(published.values(0), expectedValues(0.f));
    EXPECT_EQ(published.values(1), expectedValues(500.f));
    EXPECT_EQ(published.frames()[1]->timestampDevice(), 5u);
    // Two arrivals show that frames 1 to 4 did not reach the model at all, rather than being
    // predicted and left unpublished.
    EXPECT_EQ(gate().arrivals(), 2);
}

TEST_F(LiveStreamTest, StopAndStartBeginWithAnEmptyRingAndTheSameVolume)
{
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("blocking", 2));
    Published published(stream);
    const GateClosed closed;
    ASSERT_TRUE(input.startAsync().get());
    sendFrames(input, {100.f, 200.f}, 1);
    ASSERT_TRUE(gate().waitForArrivals(1));
    // Held weakly: a volume that someone else holds is not written into.
    const std::weak_ptr<SharedImage> volume = stream.stackedVolume();
    ASSERT_FALSE(volume.expired());

    // Opened before the stop, as a model run held at the gate could not finish.
    gate().open();
    ASSERT_TRUE(stream.stopAsync().get());
    EXPECT_EQ(stream.currentState(), State::Open);
    EXPECT_EQ(input.currentState(), State::Running);
    // Frames while the stream is not running are ignored; they do not fill the ring either.
    sendFrames(input, {300.f, 400.f}, 3);

    gate().close();
    ASSERT_TRUE(stream.startAsync().get());
    // The ring has to be empty here. If 200 or 400 were left in it, 500 alone would complete a
    // volume, and the next input would begin with the old frame.
    sendFrames(input, {500.f, 600.f}, 5);
    ASSERT_TRUE(gate().waitForArrivals(2));
    auto inputs = test::BlockingEngine::inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(sliceValues(*inputs[1]->get(0), 0), expectedValues(500.f));
    EXPECT_EQ(sliceValues(*inputs[1]->get(0), 1), expectedValues(600.f));
    ASSERT_FALSE(volume.expired());
    // The volume outlives the stop and is used again instead of being allocated anew.
    EXPECT_EQ(stream.stackedVolume(), volume.lock());
    gate().open();
    ASSERT_TRUE(published.waitFor(2));
    EXPECT_EQ(published.values(1), expectedValues(600.f));
}

TEST_F(LiveStreamTest, AFrameOfAnotherSizeStartsTheRingAnew)
{
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("blocking", 2));
    Published published(stream);
    const GateClosed closed;
    ASSERT_TRUE(input.startAsync().get());
    sendFrames(input, {100.f, 200.f}, 1);
    ASSERT_TRUE(gate().waitForArrivals(1));
    // A frame of 5 × 2 pixels: the 4 × 3 frames are forgotten, and the ring fills again.
    input.sendFrame({frameImage(300.f, 5, 2)}, 3, 3);
    // The first 5 × 2 frame left the ring one short; this one completes it with the slices 300 and
    // 400.
    input.sendFrame({frameImage(400.f, 5, 2)}, 4, 4);
    gate().open();
    ASSERT_TRUE(published.waitFor(2));
    ASSERT_TRUE(stream.stopAsync().get());
    auto inputs = test::BlockingEngine::inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1]->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 2, 2));
    // The 10 is the number of pixels in a slice of 5 × 2.
    EXPECT_EQ(sliceValues(*inputs[1]->get(0), 0), expectedValues(300.f, 10));
    EXPECT_EQ(sliceValues(*inputs[1]->get(0), 1), expectedValues(400.f, 10));
    EXPECT_EQ(stream.stackedVolume()->descriptor().dimensions(), Eigen::Vector3i(5, 2, 2));
    EXPECT_EQ(published.values(1), expectedValues(400.f, 10));
}

TEST_F(LiveStreamTest, APredictionWithoutTheNewestSliceIsNotPublished)
{
    // The model halves every axis: two stacked frames come back as one slice, not the newest frame's.
    ManualImageStream input("camera");
    PixelwiseLearningStream stream(&input, config("half_resolution", 2));
    Published published(stream);
    // Set up before the start so that the warning cannot be missed. It is the sign that the model
    // has run, since no published frame will come to wait for.
    AppsTesting::LogSignal warned("The prediction has 1 slices, fewer than the 2 frames of its input");
    ASSERT_TRUE(input.startAsync().get());
    sendFrames(input, {100.f, 200.f}, 1);
    warned.logged.get_future().wait();
    ASSERT_TRUE(stream.stopAsync().get());
    EXPECT_TRUE(published.frames().empty());
    EXPECT_EQ(logged("nothing is published", Log::Warning), 1u);
}

TEST_F(LiveStreamTest, TheStreamFollowsItsInput)
{
    auto input = std::make_unique<ManualImageStream>("camera", Data::STREAM, false);
    PixelwiseLearningStream stream(input.get(), config("identity"));
    EXPECT_EQ(stream.currentState(), State::Closed);
    // The stream reports the orientation of its input. Without an input it reports true, as the
    // checks after the reset show.
    EXPECT_FALSE(stream.topDown());
    ASSERT_TRUE(input->startAsync().get());
    EXPECT_EQ(stream.currentState(), State::Running);
    int closed = 0;
    stream.signalClosed.connect([&closed] { ++closed; });
    ASSERT_TRUE(input->closeAsync().get());
    EXPECT_EQ(stream.currentState(), State::Closed);
    EXPECT_EQ(closed, 1);

    // The input is destroyed before the stream, which must then give a null pointer and not a
    // dangling one.
    input.reset();
    EXPECT_EQ(stream.inputStream(), nullptr);
    EXPECT_TRUE(stream.topDown());

    PixelwiseLearningStream alone(nullptr, config("identity"));
    EXPECT_EQ(alone.numConnections(), 0u);
    EXPECT_TRUE(alone.topDown());
}

TEST_F(LiveStreamTest, AFailingCloseInTheDestructorIsLogged)
{
    ManualImageStream input("camera");
    {
        PixelwiseLearningStream stream(&input, config("identity"));
        ASSERT_TRUE(input.startAsync().get());
        // This runs while the destructor closes the stream. An exception that leaves a destructor
        // normally ends the program, so it has to be caught there and logged.
        stream.signalClosed.connect([] { throw std::runtime_error("display gone"); });
    }
    EXPECT_EQ(logged("display gone"), 1u);
    // The input no longer reaches the destroyed stream.
    EXPECT_EQ(input.signalStreamData.numConnections(), 0u);
    // The input itself is unharmed: it still sends a frame, though the stream is gone.
    EXPECT_NE(input.sendFrame({frameImage(0.f)}, 1, 1), nullptr);
}

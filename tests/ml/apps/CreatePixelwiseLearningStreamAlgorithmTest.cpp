/*
 * Checks how the algorithm turns one input image stream and a configuration path into a learning
 * stream. compute creates the stream, opens it and, if the input is already running, starts it;
 * takeOutput then passes ownership to the caller. The tests follow a stream's life from outside,
 * through the number of listeners on the camera's data signal and through flags set when a stream
 * is destroyed.
 */
#include "PixelwiseLearningStreamTest.h"

#include <RavelithML/apps/CreatePixelwiseLearningStreamAlgorithm.h>

#include <Ravelith/Image/SharedImageSet.h>

using namespace LiveStreamTesting;
using State = Stream::State;

namespace {

/// A stream whose open fails.
class UnopenableStream : public PixelwiseLearningStream
{
public:
    using PixelwiseLearningStream::PixelwiseLearningStream;

protected:
    // Makes compute fail at the opening step, before the configuration can matter.
    bool openImpl() override { return false; }
};

/// Makes the streams it is told to and notes for each whether it has been destroyed.
class WatchedAlgorithm : public CreatePixelwiseLearningStreamAlgorithm
{
public:
    using CreatePixelwiseLearningStreamAlgorithm::CreatePixelwiseLearningStreamAlgorithm;

    bool unopenable = false;
    // One flag per created stream, in order of creation. It is mutable because createStream is
    // const.
    mutable std::vector<std::shared_ptr<bool>> deleted;

protected:
    std::unique_ptr<PixelwiseLearningStream> createStream(ImageStream* input, const std::string& path) const override
    {
        std::unique_ptr<PixelwiseLearningStream> stream = unopenable
                                                              ? std::make_unique<UnopenableStream>(input, path)
                                                              : std::make_unique<PixelwiseLearningStream>(input, path);
        // The flag is shared between the signal handler and the list, so it can still be read
        // after the stream is gone.
        auto flag = std::make_shared<bool>(false);
        stream->signalDeleted.connect([flag](const Data*) { *flag = true; });
        deleted.push_back(flag);
        return stream;
    }
};

} // namespace

TEST(CreatePixelwiseLearningStreamAlgorithm, AcceptsOneImageStreamThatIsNoOutputStream)
{
    ManualImageStream camera("camera"), other("other"), recorder("recorder", Stream::OUTPUT_STREAM);
    SharedImageSet images;
    // With a null second argument the call only answers whether the data fit; given a pointer, as
    // further down, it also creates the algorithm.
    EXPECT_FALSE(CreatePixelwiseLearningStreamAlgorithm::createCompatible(DataList{&camera, &other}, nullptr));
    EXPECT_FALSE(CreatePixelwiseLearningStreamAlgorithm::createCompatible(DataList{&images}, nullptr));
    EXPECT_FALSE(CreatePixelwiseLearningStreamAlgorithm::createCompatible(DataList{&recorder}, nullptr));
    EXPECT_FALSE(CreatePixelwiseLearningStreamAlgorithm::createCompatible(DataList{}, nullptr));
    EXPECT_TRUE(CreatePixelwiseLearningStreamAlgorithm::createCompatible(DataList{&camera}, nullptr));

    Algorithm* created = nullptr;
    ASSERT_TRUE(CreatePixelwiseLearningStreamAlgorithm::createCompatible(DataList{&camera}, &created));
    // The created algorithm belongs to the caller, so it is wrapped at once and freed even if a
    // later assertion ends the test.
    std::unique_ptr<Algorithm> owned(created);
    auto* algorithm = dynamic_cast<CreatePixelwiseLearningStreamAlgorithm*>(owned.get());
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm->inputStream(), &camera);
    EXPECT_EQ(algorithm->p_configPath.name(), "Model Configuration Path");
    EXPECT_EQ(algorithm->p_configPath.type(), 10);
    EXPECT_EQ(algorithm->parameter("Model Configuration Path"), &algorithm->p_configPath);
}

TEST_F(LiveStreamTest, ComputeStartsAStreamOnARunningInput)
{
    ManualImageStream camera("camera");
    ASSERT_TRUE(camera.startAsync().get());
    CreatePixelwiseLearningStreamAlgorithm algorithm(&camera);

    // Without a configuration path nothing is made.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(algorithm.takeOutput().empty());
    // No listener on the camera shows that the failed compute left no stream attached.
    EXPECT_EQ(camera.signalStreamData.numConnections(), 0u);

    algorithm.p_configPath = config("identity");
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1u);
    auto* stream = dynamic_cast<PixelwiseLearningStream*>(output[0]);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->currentState(), State::Running);
    // Must be listening before the frame is sent, or the result could be published unseen.
    Published published(*stream);
    camera.sendFrame({frameImage(7.f)}, 1, 2);
    ASSERT_TRUE(published.waitFor(1));
    EXPECT_EQ(published.values(0), expectedValues(7.f));

    // Taken already: the second hand-over is empty.
    EXPECT_TRUE(algorithm.takeOutput().empty());
    EXPECT_EQ(logged(""), 0u);
}

TEST_F(LiveStreamTest, ComputeOnAnIdleInputLeavesTheStreamToStartWithIt)
{
    ManualImageStream camera("camera");
    WatchedAlgorithm algorithm(&camera);
    algorithm.p_configPath = config("identity");
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    // A second compute replaces the first stream, which is destroyed and no longer listens.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    ASSERT_EQ(algorithm.deleted.size(), 2u);
    EXPECT_TRUE(*algorithm.deleted[0]);
    EXPECT_FALSE(*algorithm.deleted[1]);
    // Were the first stream still attached, this would be 2.
    EXPECT_EQ(camera.signalStreamData.numConnections(), 1u);

    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1u);
    auto* stream = dynamic_cast<PixelwiseLearningStream*>(output[0]);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->currentState(), State::Closed);
    // The stream listens to its input's start and follows it from Closed to Running without
    // another compute.
    ASSERT_TRUE(camera.startAsync().get());
    EXPECT_EQ(stream->currentState(), State::Running);
    // The list owns the stream, so clearing it destroys the stream and leaves the raw pointer
    // dangling.
    output.clear();
    EXPECT_TRUE(*algorithm.deleted[1]);
}

TEST_F(LiveStreamTest, AStreamThatCannotOpenOrStartIsNotKept)
{
    ManualImageStream camera("camera");
    // The input has to run already: on an idle one compute succeeds without starting the stream,
    // so the start failure would not show.
    ASSERT_TRUE(camera.startAsync().get());
    struct Case
    {
        std::string name;
        bool unopenable;
        std::string engine;
        std::string error;
    };
    // The first case pairs a usable configuration with a stream that refuses to open; the second
    // opens normally and fails only when started. Each therefore reaches a different error
    // message.
    for (const Case& c : std::vector<Case>{{"open", true, "identity", "Failed to open pixelwise learning stream"},
                                           {"start", false, "nothing", "Failed to start pixelwise learning stream"}})
    {
        SCOPED_TRACE(c.name);
        // The log is shared by both cases, so it is emptied to let the count of 1 refer to the
        // current case alone.
        m_log.clear();
        WatchedAlgorithm algorithm(&camera);
        algorithm.unopenable = c.unopenable;
        algorithm.p_configPath = config(c.engine);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        EXPECT_EQ(logged(c.error), 1u);
        // One flag, and set: the stream really was created and then destroyed by compute, rather
        // than never made.
        ASSERT_EQ(algorithm.deleted.size(), 1u);
        EXPECT_TRUE(*algorithm.deleted[0]);
        EXPECT_TRUE(algorithm.takeOutput().empty());
        EXPECT_EQ(camera.signalStreamData.numConnections(), 0u);
    }
}

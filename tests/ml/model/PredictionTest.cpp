/*
 * Drives MachineLearningModel::predict end to end on small image sets, from a configuration text
 * to the returned item. The fixture writes a YAML text, creates a model from it and hooks its
 * progress recorder into that model, while the engines named in the text either pass images
 * through, record their calls or misbehave on request. Since a passing engine returns what it was
 * given, batching, padding, splitting and recombination are right when the output equals the
 * input. Failures are read from an empty item or a null set together with the captured log, so a
 * LogCapture has to exist before the predict call it observes.
 */
#include "ModelTestImages.h"
#include "ModelTestUtils.h"

#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <support/TestEngines.h>

#include "ml/WithThreads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <typeinfo>

#include <omp.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;
using Ravelith::ML::test::RecordingProgress;

namespace {

// Passed together with a text and a level when a message is expected. Checks that a message is
// absent mostly leave out level and category, so that it is not missed under another one.
constexpr const char* kCategory = "ML.MachineLearningModel";

// An operation that fails on any input. Tests append it to the pre- or post-processing sequence of
// a finished model to see how predict reports an exception thrown inside a step.
class Throwing : public Operation
{
public:
    Throwing() : Operation("Throwing", Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet>) const override
    {
        // The parameter is unnamed because the images play no part: the exception comes before
        // anything is read or returned.
        throw std::runtime_error("broken step");
    }
};

/// A set of frames of the pixel type, element e of frame f holding (e + 7 f) % 200 + 1.
template <typename T>
std::shared_ptr<SharedImageSet> images(PixelType type, int w, int h, int s, int frames = 1)
{
    // Values run from 1 to 200, so they fit an unsigned char and are never 0: a voxel left empty
    // by padding or recombination cannot pass for a real one. Element 199 of frame 0 is 200 and
    // element 200 starts again at 1. Element 0 of frame 1 is 8, so swapped frames show up too.
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(type, w, h, s));
        auto* data = static_cast<T*>(image->data());
        for (size_t e = 0; e < image->numElements(); ++e)
            data[e] = static_cast<T>((e + 7 * static_cast<size_t>(f)) % 200 + 1);
        set->add(image);
    }
    return set;
}

// Borrows the images of a field: the pointer is null when the element is not image based, and
// otherwise lasts only as long as something, usually the item, holds the set. Keep the item in a
// variable if the pointer is used beyond one expression.
const SharedImageSet* setOf(const DataItem& item, const std::string& field)
{
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get(field));
    return element ? element->sis().get() : nullptr;
}

// Exact comparison by bytes, for float frames as well, so it suits only paths that do no
// arithmetic on the voxels. Two empty sets count as equal.
bool sameFrames(const SharedImageSet& a, const SharedImageSet& b)
{
    // The sizes must match before the loop, which indexes b with the frame numbers of a.
    if (a.size() != b.size())
        return false;
    // The descriptors are compared before the bytes: memcmp takes its length from a alone, which
    // is right for b only once both buffers are known to have the same layout.
    for (int i = 0; i < a.size(); ++i)
        if (!a.mem(i)->descriptor().isPixelBufferCompatible(b.mem(i)->descriptor()) ||
            std::memcmp(a.mem(i)->data(), b.mem(i)->data(), a.mem(i)->descriptor().byteSize()) != 0)
            return false;
    // Reached only when no frame differed, since the first difference returns at once.
    return true;
}

/// The identity engine on a thread count of its own (its block's "Threads", 0 for none), recording the calling
/// thread's OpenMP thread count at each pass.
class OwnThreadsEngine : public test::IdentityEngine
{
public:
    // The name matches the one the suite registers this class under, and the one the thread test
    // writes into its Engine block.
    OwnThreadsEngine() : IdentityEngine("own_threads") {}
    void init(const Properties& properties) override
    {
        // The base class goes first, because the next line reads the engine's block back through
        // engineConfiguration().
        IdentityEngine::init(properties);
        // A block without "Threads" gives 0, the same as writing 0, and threadCount() hands that
        // on as having no count of its own.
        m_threads = engineConfiguration().extraProperties().paramOr<int>("Threads", 0);
    }
    int threadCount() const override { return m_threads; }
    DataItem predict(const DataItem& item) override
    {
        // Taken before the pass itself, on the thread that called predict, so it shows the setting
        // the model made for the engine and not one made inside the pass.
        seen.push_back(omp_get_max_threads());
        return IdentityEngine::predict(item);
    }

    // One entry per pass, in call order. It is public so that the test can read it after casting
    // the model's engine back to this class.
    std::vector<int> seen;

private:
    // Set by init; until then it holds the value for no count of its own.
    int m_threads = 0;
};

/// The identity engine giving another number of frames than it is given: the first frame alone (its block's
/// "Frames" is "first") or every frame twice ("twice").
class FrameCountEngine : public test::IdentityEngine
{
public:
    FrameCountEngine() : IdentityEngine("frame_count") {}
    // Lets the identity engine produce a proper result first and then exchanges the frames of its
    // image fields, so that the frame count is the only thing wrong with the prediction.
    DataItem predict(const DataItem& item) override
    {
        DataItem result = IdentityEngine::predict(item);
        // Anything other than "twice", a missing entry included, behaves as "first".
        const bool twice = engineConfiguration().extraProperties().paramOr<std::string>("Frames", "") == "twice";
        // Image fields alone are changed; elements the cast rejects keep what the identity engine
        // gave them.
        for (const auto& [field, element] : result.elements())
            if (auto* images = dynamic_cast<SISBasedElement*>(element.get()))
            {
                // Collected in a set of its own and put in place after the loops, since the old
                // set is still being read while the new one fills.
                auto frames = std::make_shared<SharedImageSet>();
                // For three frames "twice" gives 0, 0, 1, 1, 2, 2, six in all, while the other
                // setting takes frame 0 once. That case needs at least one frame to be there.
                for (int i = 0; i < (twice ? images->sis()->size() : 1); ++i)
                    for (int copy = 0; copy < (twice ? 2 : 1); ++copy)
                        frames->add(images->sis()->getShared(i));
                images->setSis(std::move(frames));
            }
        return result;
    }
};

// Holds what a prediction test needs around a model: the written files, the registered engines and
// the progress recorder. A fresh fixture is built for each test, so nothing recorded in one test
// reaches the next.
class Prediction : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The operation family must be known before a
    // configuration names SplitIntoPatches or RecombinePatches, and the two engines before one
    // names them.
    static void SetUpTestSuite()
    {
        registerOperationFamily();
        test::registerEngine<OwnThreadsEngine>("own_threads");
        test::registerEngine<FrameCountEngine>("frame_count");
    }

    // Builds a version 8 model. The arguments are pasted into the YAML as text: rest continues the
    // Engine block and so needs four spaces of indentation, while head, despite its name, comes
    // last and holds top-level keys. Each piece must end with a line break if another follows it.
    std::unique_ptr<MachineLearningModel> model(const std::string& head, const std::string& rest = {},
                                                const std::string& engine = "recording")
    {
        auto created = MachineLearningModel::create(
            files.write("model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n"
                                      "    Name: " +
                                          engine + "\n    ModelFile: net.bin\n" + rest + head),
            PredictionOutput::Unknown);
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning
        // void. The check below therefore guards the use of the pointer, and callers may get null.
        EXPECT_TRUE(created);
        if (created)
            created->setProgress(&progress);
        return created;
    }
    // Builds a version 7 model, whose text ends in a Sampling block. Here head holds top-level
    // keys placed before Engine, engine continues the Engine block and sampling the Sampling
    // block, the latter two indented by four spaces. The order of the parameters differs from
    // model(), so arguments cannot be carried over as they are.
    std::unique_ptr<MachineLearningModel> v7(const std::string& sampling, const std::string& head = {},
                                             const std::string& engine = {}, const std::string& name = "recording")
    {
        auto created = MachineLearningModel::create(
            files.write("model.yaml", "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + head +
                                          "Engine:\n    Name: " + name + "\n    ModelFile: net.bin\n" + engine +
                                          "Sampling:\n" + sampling),
            PredictionOutput::Unknown);
        EXPECT_TRUE(created);
        // The model gets a plain pointer to the fixture's recorder, which outlives it because
        // models are locals of the test body.
        if (created)
            created->setProgress(&progress);
        return created;
    }
    // The batch size of each engine call, in call order. The cast is to a reference and throws
    // std::bad_cast for another engine, so it works only on models created with the "recording"
    // engine.
    static std::vector<std::optional<uint64_t>> calls(MachineLearningModel& m)
    {
        std::vector<std::optional<uint64_t>> sizes;
        for (const auto& call : dynamic_cast<test::RecordingEngine&>(*m.engine()).calls)
            sizes.push_back(call.batchSize);
        return sizes;
    }
    // Wraps a set as the field "Input", the name the engines here read unless InputFields says
    // otherwise. No copy is made at this point: the item is handed the caller's own set.
    static DataItem input(std::shared_ptr<SharedImageSet> set)
    {
        DataItem item;
        item.set("Input", std::move(set));
        return item;
    }

    Files files;
    test::RegisteredTestEngines engines;
    // Shared by the models of model() and v7(), and it collects over the whole test. Tests that
    // look for a step in a loop clear it between cases, or they would find the entry of an earlier
    // case.
    RecordingProgress progress;
};

using Sizes = std::vector<std::optional<uint64_t>>;

} // namespace

// Checks which inputs go to the engine as batches and how a batch is cut by MaxBatchSize, then
// that the frames come back in order and unchanged.
TEST_F(Prediction, BatchDecisionAndChunks)
{
    struct Case
    {
        // -1 stands for no maximum.
        int maxBatch;
        int frames;
        int slices;
        // The decision the model is expected to log. It is not the same as seeing calls larger
        // than one frame: planar frames with a maximum of 1 are in batch mode and still go one at
        // a time.
        bool batch;
        // The expected batch size of each engine call, in order.
        Sizes calls;
    };
    // Ten planar frames with a maximum of 4 give calls of 4, 4 and 2; with 20 or no maximum they
    // give one call of 10. Frames of three slices run one by one for a maximum of 1 and also for
    // -1, so having no maximum does not by itself put volumes into a batch.
    const std::vector<Case> cases = {
        {-1, 10, 1, true, {10}},    {4, 10, 1, true, {4, 4, 2}},  {20, 10, 1, true, {10}}, {1, 3, 3, false, {1, 1, 1}},
        {1, 3, 1, true, {1, 1, 1}}, {-1, 3, 3, false, {1, 1, 1}}, {4, 4, 1, true, {4}},
    };
    for (const Case& c : cases)
    {
        // One capture per case, so the batch mode line found below belongs to this case.
        LogCapture log;
        auto m = model("MaxBatchSize: " + std::to_string(c.maxBatch) + "\nVerbose: true\n");
        ASSERT_TRUE(m);
        auto in = test::floatImages(6, 5, c.slices, c.frames);
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty()) << c.maxBatch;
        EXPECT_EQ(calls(*m), c.calls) << c.maxBatch << " " << c.frames;
        EXPECT_TRUE(log.has(std::string("Batch mode: ") + (c.batch ? "true" : "false"), Log::Debug, kCategory));
        ASSERT_TRUE(setOf(out, "Prediction"));
        EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
        // The only case cut into several chunks of more than one frame. The frame numbers in the
        // messages include both ends, so the last chunk of two reads 8 to 9.
        if (c.maxBatch == 4 && c.frames == 10)
        {
            EXPECT_TRUE(log.has("Processing batch with frames 0 to 3", Log::Info, kCategory));
            EXPECT_TRUE(log.has("Processing batch with frames 4 to 7", Log::Info, kCategory));
            EXPECT_TRUE(log.has("Processing batch with frames 8 to 9", Log::Info, kCategory));
            const auto* batches = progress.find("Processing batches ...");
            ASSERT_TRUE(batches);
            // Progress is counted in frames, 10, and not in the three chunks.
            EXPECT_EQ(batches->numSteps, 10);
        }
        // The recorder outlives the case's model, so its entries are dropped before the next one.
        progress.started.clear();
    }

    // Frames of different sizes run one by one.
    auto m = model("MaxBatchSize: 8\n");
    // Two frames of 6 × 5 and one of 4 × 4. The maximum of 8 would hold all three, so the single
    // calls can only come from the differing sizes.
    auto mixed = test::floatImages(6, 5, 1, 2);
    mixed->add(test::floatImages(4, 4, 1)->getShared(0));
    EXPECT_FALSE(m->predict(input(mixed)).empty());
    EXPECT_EQ(calls(*m), (Sizes{1, 1, 1}));
}

// Two ways in which batching ends without a result: a maximum that is refused, and an engine
// failing partway through the chunks.
TEST_F(Prediction, MaxBatchSizeZeroAndFailingChunk)
{
    LogCapture log;
    auto zero = model("MaxBatchSize: 0\n");
    // A maximum of 0 is refused with its own message, followed by the general one that nothing was
    // returned.
    EXPECT_TRUE(zero->predict(input(test::floatImages(4, 4, 1, 3))).empty());
    EXPECT_TRUE(log.has("Max batch size must be positive or -1 (no maximum batch size).", Log::Error, kCategory));
    EXPECT_TRUE(log.has("No prediction was returned.", Log::Error, kCategory));

    // A failing chunk fails the whole prediction instead of shifting the frames after it.
    auto failing = model("MaxBatchSize: 2\n", "    FailAtCall: 2\n");
    // Six frames in chunks of 2 would take three calls. The second one fails, so the count below
    // must be 2: the third chunk is not run and the good first chunk is not returned by itself.
    EXPECT_TRUE(failing->predict(input(test::floatImages(4, 4, 1, 6))).empty());
    EXPECT_EQ(calls(*failing).size(), 2u);
    // The same configuration and counts on the version 7 path.
    auto failingV7 = v7("    SkipUnpadding: true\n", "MaxBatchSize: 2\n", "    FailAtCall: 2\n");
    EXPECT_TRUE(failingV7->predict(input(test::floatImages(4, 4, 1, 6))).empty());
    EXPECT_EQ(calls(*failingV7).size(), 2u);
}

TEST_F(Prediction, ABatchWhosePredictionHoldsAnotherNumberOfFramesFails)
{
    // In one call or in chunks, for planar frames or volumes, by either version's batch path (with and without
    // unpadding): the frames would not stand for the input's.
    struct Case
    {
        // Decides, with the three input frames, which range the message names: 0 to 2 when all go
        // in one call, 0 to 1 for chunks of 2 and 0 to 0 for single frames.
        int maxBatch;
        int slices;
        const char* frames;
        std::string error;
        // Null selects a version 8 model; otherwise this is the text of the Sampling block of a
        // version 7 model.
        const char* v7Sampling = nullptr;
    };
    // "first" returns one frame for a chunk of any size, "twice" doubles the chunk: 3 becomes 6
    // and 1 becomes 2. With chunks of 2, "first" is wrong for frames 0 and 1 but would be right
    // for frame 2 alone, so the count has to be checked chunk by chunk.
    const std::vector<Case> cases = {
        {-1, 1, "first",
         "The prediction of frames 0 to 2 holds 1 frame(s) in field 'Prediction' instead of one per "
         "input frame."},
        {4, 3, "first",
         "The prediction of frames 0 to 2 holds 1 frame(s) in field 'Prediction' instead of one per "
         "input frame."},
        {2, 1, "first",
         "The prediction of frames 0 to 1 holds 1 frame(s) in field 'Prediction' instead of one per "
         "input frame."},
        {1, 1, "twice",
         "The prediction of frames 0 to 0 holds 2 frame(s) in field 'Prediction' instead of one per "
         "input frame."},
        {8, 3, "twice",
         "The prediction of frames 0 to 2 holds 6 frame(s) in field 'Prediction' instead of one per "
         "input frame."},
        {-1, 1, "first",
         "The prediction of frames 0 to 2 holds 1 frame(s) in field 'Prediction' instead of one per "
         "input frame.",
         "    SkipUnpadding: true\n"},
        {8, 1, "twice",
         "The prediction of frames 0 to 2 holds 6 frame(s) in field 'Prediction' instead of one per "
         "input frame.",
         "    SkipUnpadding: true\n"},
        {8, 1, "first",
         "The prediction of frames 0 to 2 holds 1 frame(s) in field 'Prediction' instead of one per "
         "input frame.",
         "    DimensionDivisor: [8, 8, 1]\n    SkipUnpadding: false\n"},
        {2, 1, "first",
         "The prediction of frames 0 to 1 holds 1 frame(s) in field 'Prediction' instead of one per "
         "input frame.",
         "    SkipUnpadding: true\n"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        const std::string head = "MaxBatchSize: " + std::to_string(c.maxBatch) + "\n";
        const std::string frames = std::string("    Frames: ") + c.frames + "\n";
        // The texts change places between the two helpers: the engine lines are the third argument
        // of v7() and the second of model().
        auto m = c.v7Sampling ? v7(c.v7Sampling, head, frames, "frame_count") : model(head, frames, "frame_count");
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->predict(input(test::floatImages(4, 4, c.slices, 3))).empty()) << c.error;
        // The exact range and count are part of the expectation, not just that something failed.
        EXPECT_TRUE(log.has(c.error, Log::Error, kCategory)) << c.error;
        EXPECT_TRUE(log.has("No prediction was returned.", Log::Error, kCategory));
    }
}

// One block per stage at which predict can give up, from the empty input to a cancellation at the
// very end. Each block captures its own log, so a message cannot be credited to the wrong stage.
TEST_F(Prediction, DriverFailures)
{
    {
        LogCapture log;
        auto m = model("");
        EXPECT_TRUE(m->predict(DataItem()).empty());
        EXPECT_TRUE(log.has("Empty input.", Log::Error, kCategory));
        // An empty input is turned away before any progress step starts.
        EXPECT_TRUE(progress.started.empty());
        // An image set without images gives an item without elements.
        EXPECT_EQ(m->predict(std::make_unique<SharedImageSet>()), nullptr);
        // One message from each of the two calls. The overload taking an image set reports the
        // same failure by a null pointer where the other returns an empty item.
        EXPECT_EQ(log.count("Empty input.", Log::Error, kCategory), 2u);
    }
    {
        LogCapture log;
        auto m = model("");
        // The step is added to the finished model, so the sequence is changed in place and the
        // next predict runs it.
        ASSERT_TRUE(m->preprocessingSequence()->addOperation(std::make_shared<Throwing>()).ok());
        EXPECT_TRUE(m->predict(input(test::floatImages(4, 4, 1))).empty());
        EXPECT_TRUE(log.has("Error during pre-processing of the input: ", Log::Error, kCategory));
        // The failed step leaves nothing to predict on, which is reported as a second error after
        // the step's own.
        EXPECT_TRUE(log.has("Empty preprocessed input.", Log::Error, kCategory));
    }
    {
        LogCapture log;
        auto m = model("");
        // The engine has already succeeded here; a failure after it still empties the result.
        ASSERT_TRUE(m->postprocessingSequence()->addOperation(std::make_shared<Throwing>()).ok());
        EXPECT_TRUE(m->predict(input(test::floatImages(4, 4, 1))).empty());
        EXPECT_TRUE(log.has("Error during post-processing of the output: ", Log::Error, kCategory));
    }
    {
        LogCapture log;
        auto m = model("", {}, "failing");
        EXPECT_TRUE(m->predict(input(test::floatImages(4, 4, 1))).empty());
        EXPECT_TRUE(log.has("No prediction was returned.", Log::Error, kCategory));
    }
    {
        LogCapture log;
        // Both fields must be listed for the engine, since the check compares the elements of the
        // input with each other: 2 frames in "Input" against 3 in "Other".
        auto m = model("MaxBatchSize: 1\n", "    InputFields: [Input, Other]\n");
        DataItem item = input(test::floatImages(4, 4, 3, 2));
        item.set("Other", test::floatImages(4, 4, 3, 3));
        EXPECT_TRUE(m->predict(std::move(item)).empty());
        EXPECT_TRUE(log.has("Input batch size is inconsistent: elements in Input data item have different batch sizes.",
                            Log::Error, kCategory));
    }
    {
        // Cancelled once every frame ran: the result is still dropped.
        LogCapture log;
        auto m = model("");
        // The recorder cancels when the step of this name starts, which comes after the engine's
        // work.
        progress.cancelAt = "Post-processing prediction...";
        EXPECT_TRUE(m->predict(input(test::floatImages(4, 4, 1, 2))).empty());
        EXPECT_TRUE(log.has("Prediction was cancelled.", Log::Error, kCategory));
        // The recorder belongs to the fixture and not to this block, so both the cancelled state
        // and its trigger are cleared before anything else could use it.
        progress.resetCancel();
        progress.cancelAt.clear();
    }
}

// With 45 frames run one by one, progress is reported in 20 steps, fewer than there are frames,
// while the engine is still called for each of them.
TEST_F(Prediction, FrameByFrameProgress)
{
    auto m = model("MaxBatchSize: 1\n");
    EXPECT_FALSE(m->predict(input(test::floatImages(3, 3, 2, 45))).empty());
    const auto* frames = progress.find("Processing input frames...");
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->numSteps, 20);
    EXPECT_EQ(calls(*m).size(), 45u);
}

// Splits frames into patches, runs them through the identity engine and recombines them, for three
// frame sizes and three pixel types. The result must have the size and the values of the input.
TEST_F(Prediction, PatchesReproduceTheInput)
{
    // A step of 0.75 makes neighbouring 8 × 8 patches overlap, so recombination has to merge
    // voxels predicted more than once.
    const std::string patches = "PreProcessing:\n    - SplitIntoPatches:\n        patch_size: [8, 8, 1]\n"
                                "        patch_step_size: 0.75\n        padding_mode: Mirror\n"
                                "PostProcessing:\n    - RecombinePatches: {}\n";
    struct Case
    {
        int w, h;
        // Whether the frame takes more than one patch: 20 × 13 does, 8 × 8 is exactly one, and 5 ×
        // 3 is smaller than a patch, so it is filled up and must be cropped back.
        bool several;
    };
    for (const Case& c : {Case{20, 13, true}, Case{8, 8, false}, Case{5, 3, false}})
        for (int type = 0; type < 3; ++type)
        {
            LogCapture log;
            auto m = model(patches, {}, "identity");
            ASSERT_TRUE(m);
            // The type decides the template argument and the pixel type together; they must agree,
            // since images() writes through a pointer of the template type.
            std::shared_ptr<SharedImageSet> in = type == 0   ? images<unsigned char>(PixelTypes::UBYTE, c.w, c.h, 1, 2)
                                                 : type == 1 ? images<short>(PixelTypes::SHORT, c.w, c.h, 1, 2)
                                                             : images<float>(PixelTypes::FLOAT, c.w, c.h, 1, 2);
            const DataItem out = m->predict(input(in));
            ASSERT_FALSE(out.empty()) << c.w << " " << type;
            const SharedImageSet* result = setOf(out, "Prediction");
            ASSERT_TRUE(result);
            ASSERT_EQ(result->size(), 2);
            for (int f = 0; f < 2; ++f)
            {
                // Checked before the voxels, because the loop below indexes the result by the
                // element count of the input.
                ASSERT_EQ(result->get(f)->descriptor().dimensions(), in->get(f)->descriptor().dimensions());
                const MemImage& expected = *in->mem(f);
                const auto* got = result->mem(f);
                for (size_t e = 0; e < expected.numElements(); ++e)
                {
                    // Both values go through double, each read by the pixel type of its own image.
                    // That keeps the comparison about values even if the result has another pixel
                    // type than the input.
                    double a = 0, b = 0;
                    Utils::dispatchPixelType(
                        expected.type(),
                        [&](auto tag) {
                            using T = typename decltype(tag)::type;
                            a = static_cast<const T*>(expected.data())[e];
                        },
                        [] {});
                    Utils::dispatchPixelType(
                        got->type(),
                        [&](auto tag) {
                            using T = typename decltype(tag)::type;
                            b = static_cast<const T*>(got->data())[e];
                        },
                        [] {});
                    // Integer types must come back exactly. Float results may differ slightly,
                    // since merging overlapping patches involves rounding.
                    ASSERT_NEAR(a, b, type == 2 ? 1e-4 : 0.0) << c.w << " type " << type << " voxel " << e;
                }
            }
            // The step for image parts appears only when there are several, so a frame of one
            // patch must not start it.
            EXPECT_EQ(progress.find("Predicting image parts...") != nullptr, c.several) << c.w;
            // Without this the 8 × 8 and 5 × 3 cases would find the step left by the 20 × 13 ones.
            progress.started.clear();
        }
}

TEST_F(Prediction, TheWholePredictionRunsOnTheEnginesThreadCount)
{
    // A caller on 2 threads; an engine without a count of its own, and one on 3. Every pass of a patch-wise
    // prediction runs on the engine's count, and the caller has its own back afterwards.
    const std::string patches = "PreProcessing:\n    - SplitIntoPatches:\n        patch_size: [8, 8, 1]\n"
                                "        patch_step_size: 0.75\n"
                                "PostProcessing:\n    - RecombinePatches: {}\n";
    // 0 means the engine names no count, so its passes are expected on the caller's 2 threads;
    // with 3 they are expected on 3.
    for (int threads : {0, 3})
    {
        SCOPED_TRACE(threads);
        auto m = model(patches, "    Threads: " + std::to_string(threads) + "\n", "own_threads");
        ASSERT_TRUE(m);
        const std::shared_ptr<SharedImageSet> in = images<float>(PixelTypes::FLOAT, 20, 13, 1, 2);
        DataItem out;
        int after = 0;
        // The caller's count is read inside the same call, directly after predict. Read any later,
        // it could not show whether predict itself put the 2 back.
        test::withThreads(2, [&] {
            out = m->predict(input(in));
            after = omp_get_max_threads();
        });
        const SharedImageSet* result = setOf(out, "Prediction");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), 2);
        const std::vector<int>& seen = dynamic_cast<OwnThreadsEngine&>(*m->engine()).seen;
        // More passes than the two frames, so at least one frame really was predicted in patches.
        EXPECT_GT(seen.size(), 2u);
        // A list of the same length filled with the expected count: a single pass on another count
        // fails the comparison.
        EXPECT_EQ(seen, std::vector<int>(seen.size(), threads > 0 ? threads : 2));
        EXPECT_EQ(after, 2);
    }
}

// Cases in which the input cannot be split, or the parts could not be put together again.
TEST_F(Prediction, SplittingFailures)
{
    {
        // Several regions with no recombination would lose all but the first.
        LogCapture log;
        // There is no PostProcessing block here, hence no recombination; 20 × 8 does not fit in
        // one 8 × 8 patch.
        auto m = model("PreProcessing:\n    - SplitIntoPatches:\n        patch_size: [8, 8, 1]\n", {}, "identity");
        EXPECT_TRUE(m->predict(input(test::floatImages(20, 8, 1))).empty());
        // Only part of the message is given, leaving out the frame and region numbers in front of
        // it.
        EXPECT_TRUE(log.has("regions, but the model has no RecombinePatches step", Log::Error, kCategory));
        // A single region stands for the frame.
        EXPECT_FALSE(m->predict(input(test::floatImages(8, 8, 1))).empty());
    }
    {
        LogCapture log;
        auto m = model("PreProcessing:\n    - SplitIntoPatches:\n        patch_size: [8, 8, 1]\n",
                       "    InputFields: [Input, Other]\n", "identity");
        // Two image fields of different sizes, 8 × 8 and 6 × 6, and no reference image to say
        // whose grid the patches should follow.
        DataItem item = input(test::floatImages(8, 8, 1));
        item.set("Other", test::floatImages(6, 6, 1));
        EXPECT_TRUE(m->predict(std::move(item)).empty());
        EXPECT_TRUE(log.has("No reference image found for splitting image elements.", Log::Error, kCategory));
    }
}

// Checks what the output takes over besides voxels: the selection, the descriptors of the input
// frames and, on request, the type of the container.
TEST_F(Prediction, OutputsCarryTheReference)
{
    {
        auto m = model("MaxBatchSize: 1\n");
        auto in = test::floatImages(4, 4, 2, 3);
        // A selection that differs from a plain first frame, so that finding it on the result
        // shows it was carried over.
        in->setSelection(Selection({1, 2}));
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty());
        const SharedImageSet* result = setOf(out, "Prediction");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->selection(), Selection({1, 2}));
        // The descriptors are expected in two places, on the item as a whole and on the predicted
        // set itself.
        ASSERT_TRUE(out.components().get<ImageDescriptorDataComponent>());
        ASSERT_TRUE(result->components().get<ImageDescriptorDataComponent>());
        // One descriptor for each of the three input frames, although they were predicted one at a
        // time.
        EXPECT_EQ(result->components().get<ImageDescriptorDataComponent>()->descriptors.size(), 3u);
        EXPECT_TRUE(sameFrames(*result, *in));
    }
    for (bool cloneContainer : {false, true})
    {
        auto m = model(std::string("MaxBatchSize: 1\nCloneInputContainer: ") + (cloneContainer ? "true" : "false") +
                       "\n");
        // A derived set type, so that a copy of the container can be told from a plain
        // SharedImageSet.
        auto tracked = std::make_shared<TrackedSharedImageSet>();
        auto frames = test::floatImages(4, 4, 2, 3);
        for (int i = 0; i < 3; ++i)
            tracked->add(frames->getShared(i));
        const DataItem out = m->predict(input(tracked));
        ASSERT_FALSE(out.empty());
        const SharedImageSet* result = setOf(out, "Prediction");
        ASSERT_TRUE(result);
        // typeid on the dereferenced pointer gives the type the object really has. Without cloning
        // the result is exactly a SharedImageSet, with cloning it is not.
        EXPECT_EQ(typeid(*result) == typeid(SharedImageSet), !cloneContainer);
        EXPECT_TRUE(sameFrames(*result, *frames));
    }
}

// The overload that takes and returns an image set can hand back one output only, and has no empty
// item with which to report a failure.
TEST_F(Prediction, ImageSetOverload)
{
    LogCapture log;
    // Both outputs are fed from the same field, so the returned set equals the input whichever of
    // them is chosen. The choice itself is not tested.
    auto m = MachineLearningModel::create(
        files.write("two.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image, Image]\nEngine:\n"
                                "    Name: identity\n    ModelFile: net.bin\n    InputFields: [Input, Input]\n"
                                "    OutputFields: [Prediction, Copy]\n"),
        PredictionOutput::Unknown);
    ASSERT_TRUE(m);
    const auto in = test::floatImages(4, 3, 1, 2, 5.0f);
    const std::unique_ptr<SharedImageSet> out = m->predict(*in);
    ASSERT_TRUE(out);
    EXPECT_TRUE(sameFrames(*out, *in));
    EXPECT_TRUE(log.has("The model has multiple output but the ::predict overload that uses SharedImageSet only "
                        "supports one output - will only return one of the output images.",
                        Log::Warning, kCategory));
    auto failing = model("", {}, "failing");
    // A failing engine shows as a null pointer here.
    EXPECT_EQ(failing->predict(*in), nullptr);
}

// Padding to a multiple of DimensionDivisor in batches, with and without cutting the result back
// to the input's size.
TEST_F(Prediction, Version7Padding)
{
    {
        // 100 is no multiple of 32: padded for the engine, cut back per frame.
        auto m = v7("    DimensionDivisor: [32, 32, 1]\n    SkipUnpadding: false\n", "MaxBatchSize: 4\n");
        const auto in = images<short>(PixelTypes::SHORT, 100, 64, 1, 6);
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty());
        // Six frames with a maximum of 4: padding does not change how the batch is cut.
        EXPECT_EQ(calls(*m), (Sizes{4, 2}));
        const auto* batches = progress.find("Processing batches ...");
        ASSERT_TRUE(batches);
        EXPECT_EQ(batches->numSteps, 6);
        ASSERT_TRUE(setOf(out, "Prediction"));
        EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
        const auto& engine = dynamic_cast<test::RecordingEngine&>(*m->engine());
        EXPECT_EQ(engine.calls.size(), 2u);
    }
    {
        // Everything is a multiple of 1, so 10 × 7 needs no padding, and -1 lets all three frames
        // go in one call.
        auto m = v7("    DimensionDivisor: [1, 1, 1]\n", "MaxBatchSize: -1\n");
        const auto in = images<short>(PixelTypes::SHORT, 10, 7, 1, 3);
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(calls(*m), (Sizes{3}));
        EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
    }
    {
        // Volumes are padded along z as well: the engine sees 8 slices.
        auto m = v7("    DimensionDivisor: [4, 4, 4]\n    SkipUnpadding: true\n", "MaxBatchSize: 2\n");
        const DataItem out = m->predict(input(images<float>(PixelTypes::FLOAT, 8, 8, 6, 2)));
        ASSERT_TRUE(setOf(out, "Prediction"));
        // 6 slices become 8, the next multiple of 4, while 8 × 8 already fits. With SkipUnpadding
        // the result keeps the padded size.
        EXPECT_EQ(setOf(out, "Prediction")->get(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 8));
    }
    {
        // ... and cut back.
        auto m = v7("    DimensionDivisor: [4, 4, 4]\n    SkipUnpadding: false\n", "MaxBatchSize: 2\n");
        const auto in = images<float>(PixelTypes::FLOAT, 8, 8, 6, 2);
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
    }
}

// Version 7 models run one frame at a time, where a frame may be cut into overlapping sub-images.
TEST_F(Prediction, Version7FrameByFrame)
{
    {
        // Sub-images recombined to the frame.
        auto m = v7("    MaxSizeSubdivision: [8, 8, 4]\n    PixelsOverlap: 2\n    SkipUnpadding: false\n",
                    "MaxBatchSize: 1\n");
        ASSERT_TRUE(m);
        // Along x two parts of 8 that share 2 voxels cover 8 + 8 - 2 = 14, exactly the width; y
        // and z fit in one part. Two frames therefore make four calls.
        const auto in = images<short>(PixelTypes::SHORT, 14, 8, 4, 2);
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(calls(*m).size(), 4u); // two sub-images per frame
        EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
        EXPECT_TRUE(progress.find("Predicting image parts..."));
    }
    {
        // One sub-image with SkipUnpadding: appended as it came.
        auto m = v7("    SkipUnpadding: true\n", "MaxBatchSize: 1\n");
        const auto in = images<short>(PixelTypes::SHORT, 6, 6, 3, 2);
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
    }
    {
        LogCapture log;
        // Input and Other, set below, are 6 and 5 voxels wide, so one padding or one set of
        // sub-images cannot serve both.
        auto m = v7("    SkipUnpadding: false\n    MaxSizeSubdivision: [4, 4, 4]\n", "MaxBatchSize: 1\n");
        auto item = input(images<short>(PixelTypes::SHORT, 6, 6, 3, 1));
        item.set("Other", images<short>(PixelTypes::SHORT, 5, 6, 3, 1));
        EXPECT_TRUE(m->predict(std::move(item)).empty());
        EXPECT_TRUE(log.has("Image elements in input are not compatible, can neither pad them nor split them into sub "
                            "images simultaneously.",
                            Log::Error, kCategory));
    }
}

// A Sampling entry that has no effect on a prediction is named in a warning. Here the sub-image
// size is ignored for batches and planar images, but used for a volume run alone.
TEST_F(Prediction, Version7BatchModeGivesOneFramePerFrameAndNamesTheSplitItDoesNotMake)
{
    // The start of the warning, kept in one place because it is both counted where expected and
    // looked for where it must be absent.
    const std::string named = "Parameter 'MaxSizeSubdivision' of the Sampling block was specified but not used during "
                              "the prediction of the model";
    for (const char* version : {"6", "7"})
    {
        SCOPED_TRACE(std::string("version ") + version);
        // Takes the version as part of the text, which v7() cannot do. It returns the model
        // unchecked and without the fixture's progress recorder, so callers test the pointer
        // themselves.
        const auto make = [&](const std::string& batch, const std::string& sampling) {
            return MachineLearningModel::create(
                files.write("model.yaml",
                            std::string("Version: ") + version + "\nType: NeuralNetwork\nPredictionOutput: [Image]\n" +
                                batch + "Engine:\n    Name: recording\n    ModelFile: net.bin\nSampling:\n" + sampling),
                PredictionOutput::Unknown);
        };
        // None of 16, 12 and 8 is a multiple of its divisor: the volume is padded to 20 × 15 × 9
        // and must be cropped back to match the input.
        const std::string padded = "    DimensionDivisor: [5, 5, 3]\n    SkipUnpadding: false\n";
        // Whole frames in batches, a volume of two frames and a 2-D image: each frame padded to the divisor, cut into
        // no parts and cropped back, named once for the model.
        for (const auto& [batch, in] :
             {std::pair{std::string("MaxBatchSize: 2\n"), images<short>(PixelTypes::SHORT, 16, 12, 8, 2)},
              std::pair{std::string("MaxBatchSize: 1\n"), images<short>(PixelTypes::SHORT, 16, 12, 1, 1)}})
        {
            LogCapture log;
            auto m = make(batch, "    MaxSizeSubdivision: [8, 8, -1]\n" + padded);
            ASSERT_TRUE(m);
            // Two predictions with one model, so that the single warning counted below shows it is
            // given once per model and not per call.
            for (int run = 0; run < 2; ++run)
            {
                const DataItem out = m->predict(input(in));
                ASSERT_FALSE(out.empty());
                EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
            }
            EXPECT_EQ(log.count(named, Log::Warning, kCategory), 1u);
        }
        {
            // A volume one frame at a time is cut into parts: not named.
            LogCapture log;
            auto m = make("MaxBatchSize: 1\n", "    MaxSizeSubdivision: [8, 8, -1]\n" + padded);
            ASSERT_TRUE(m);
            const auto in = images<short>(PixelTypes::SHORT, 16, 12, 8, 1);
            // The item returned by predict is a temporary. It lives to the end of the full
            // expression, long enough for the borrowed set to be compared.
            EXPECT_TRUE(sameFrames(*setOf(m->predict(input(in)), "Prediction"), *in));
            EXPECT_FALSE(log.has(named));
        }
    }
}

// SkipUnpadding decides something only for a frame of one part. When all frames are cut, the
// recombination sets the size and the entry is named as unused.
TEST_F(Prediction, Version7NamesSkipUnpaddingWhereItCutsEveryFrameIntoParts)
{
    const std::string named = "Parameter 'SkipUnpadding' of the Sampling block was specified but not used during the "
                              "prediction of the model";
    for (const char* version : {"6", "7"})
    {
        SCOPED_TRACE(std::string("version ") + version);
        const auto make = [&](const std::string& sampling) {
            return MachineLearningModel::create(
                files.write("model.yaml", std::string("Version: ") + version +
                                              "\nType: NeuralNetwork\nPredictionOutput: [Image]\nMaxBatchSize: 1\n"
                                              "Engine:\n    Name: recording\n    ModelFile: net.bin\nSampling:\n" +
                                              sampling),
                PredictionOutput::Unknown);
        };
        // A width of 14 against a maximum of 8 gives each frame two parts; 8 and 4 fit as they
        // are.
        const auto in = images<short>(PixelTypes::SHORT, 14, 8, 4, 2);
        {
            // Every frame in two parts, put back together on its grid whichever the setting: named once for the
            // model, not for each frame or prediction.
            LogCapture log;
            auto skipping = make("    MaxSizeSubdivision: [8, 8, 4]\n    SkipUnpadding: true\n");
            ASSERT_TRUE(skipping);
            const DataItem out = skipping->predict(input(in));
            ASSERT_FALSE(out.empty());
            EXPECT_TRUE(sameFrames(*setOf(out, "Prediction"), *in));
            // A second prediction, so the count of one covers repeated calls as well as the two
            // frames.
            EXPECT_FALSE(skipping->predict(input(in)).empty());
            EXPECT_EQ(log.count(named, Log::Warning, kCategory), 1u);
            // The key is spelled with a small first letter here. The warning is expected to repeat
            // that spelling, which also keeps this count apart from the one above in the same log.
            auto unpadding = make("    MaxSizeSubdivision: [8, 8, 4]\n    skipUnpadding: false\n");
            ASSERT_TRUE(unpadding);
            EXPECT_TRUE(sameFrames(*setOf(unpadding->predict(input(in)), "Prediction"), *in));
            EXPECT_EQ(log.count("Parameter 'skipUnpadding' of the Sampling block was specified but not used during "
                                "the prediction of the model",
                                Log::Warning, kCategory),
                      1u);
        }
        {
            // A frame of one part beside one of two, which the setting decides for: not named.
            LogCapture log;
            // A copy, because the frame added next must not end up in the input that the following
            // block uses again.
            auto mixed = in->clone();
            mixed->add(images<short>(PixelTypes::SHORT, 6, 6, 3)->getShared(0));
            auto m = make("    MaxSizeSubdivision: [8, 8, 4]\n    SkipUnpadding: true\n");
            ASSERT_TRUE(m);
            // The copy's ownership moves into a shared pointer for the item, so mixed is empty
            // afterwards.
            EXPECT_FALSE(m->predict(input(std::shared_ptr<SharedImageSet>(std::move(mixed)))).empty());
            EXPECT_FALSE(log.has(named));
        }
        {
            // Not given: nothing to name.
            LogCapture log;
            auto m = make("    MaxSizeSubdivision: [8, 8, 4]\n");
            ASSERT_TRUE(m);
            EXPECT_FALSE(m->predict(input(in)).empty());
            EXPECT_FALSE(log.has("Parameter 'SkipUnpadding'"));
        }
    }
}

// An input that is not an image to be cut goes along with each sub-image, and the vector outputs
// of the parts become one output for the frame.
TEST_F(Prediction, Version7VectorElementPerSubImage)
{
    // Engine fields: Input and Scores in, Prediction and Score out.
    auto model2 = MachineLearningModel::create(
        files.write("model2.yaml",
                    "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image, Vector]\nMaxBatchSize: 1\n"
                    "Engine:\n    Name: recording\n    ModelFile: net.bin\n    InputFields: [Input, Scores]\n"
                    "    OutputFields: [Prediction, Score]\nSampling:\n    MaxSizeSubdivision: [4, 4, 4]\n"
                    "    SkipUnpadding: false\n"),
        PredictionOutput::Unknown);
    ASSERT_TRUE(model2);
    auto scores = std::make_shared<SharedImageSet>();
    scores->add(MemImage::create(ImageDescriptor(PixelTypes::FLOAT, 1, 1, 1, 3)));
    // 8 × 8 × 3 with at most 4 along each axis gives 2 × 2 × 1 = 4 sub-images, the four calls
    // expected below.
    DataItem item = input(images<short>(PixelTypes::SHORT, 8, 8, 3));
    item.set("Scores", std::make_shared<VectorElement>(scores));
    const DataItem out = model2->predict(std::move(item));
    ASSERT_FALSE(out.empty());
    const auto& engine = dynamic_cast<test::RecordingEngine&>(*model2->engine());
    ASSERT_EQ(engine.calls.size(), 4u);
    // Each part must come with both fields; cutting the image does not drop the vector.
    for (const auto& call : engine.calls)
        EXPECT_EQ(call.fields, (std::vector<std::string>{"Input", "Scores"}));
    ASSERT_TRUE(setOf(out, "Score"));
    // One entry for the one input frame, not one for each of the four calls.
    EXPECT_EQ(setOf(out, "Score")->size(), 1);
}

// A reference image set with fewer frames than the input cannot supply a reference for each of
// them, so the prediction fails as a whole.
TEST_F(Prediction, ReferenceWithFewerFramesFails)
{
    LogCapture log;
    auto m = model("PreProcessing:\n    - SplitIntoPatches:\n        patch_size: [8, 8, 1]\n"
                   "PostProcessing:\n    - RecombinePatches: {}\n",
                   {}, "identity");
    // The component below is given a plain pointer to this set. It therefore has to stay alive
    // through both predictions.
    auto reference = test::floatImages(12, 12, 1, 1);
    DataItem item = input(test::floatImages(12, 12, 1, 3));
    item.components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
    EXPECT_TRUE(m->predict(std::move(item)).empty());
    EXPECT_TRUE(log.has("fewer than the 3 of the input", Log::Error, kCategory));

    // The same before the version-7 unpadding runs any frame.
    auto old = v7("    DimensionDivisor: [32, 32, 1]\n    SkipUnpadding: false\n", "MaxBatchSize: 4\n");
    DataItem padded = input(test::floatImages(20, 20, 1, 3));
    padded.components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
    EXPECT_TRUE(old->predict(std::move(padded)).empty());
    // The recording engine saw nothing: the count of the reference is compared before the first
    // batch runs.
    EXPECT_TRUE(calls(*old).empty());
    // Both models write to the same capture, so the second failure raises the count to two.
    EXPECT_EQ(log.count("fewer than the 3 of the input", Log::Error, kCategory), 2u);
}

// The configuration promises a vector, but the identity engine returns the 4 × 4 × 3 images it was
// given.
TEST_F(Prediction, PredictionThatDoesNotFitTheOutputFails)
{
    LogCapture log;
    auto m = MachineLearningModel::create(
        files.write("vector.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Vector]\nMaxBatchSize: 1\n"
                                   "Engine:\n    Name: identity\n    ModelFile: net.bin\n"),
        PredictionOutput::Unknown);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->predict(input(test::floatImages(4, 4, 3, 2))).empty());
    // Frames of several slices with a maximum of 1 run one by one, so the message names the first
    // frame, and the second one cannot turn the failure into a partial result.
    EXPECT_TRUE(log.has("The prediction of frame 0 does not fit the output.", Log::Error, kCategory));
}

TEST_F(Prediction, OlderModelPadsFramesToTheDivisorWithoutCuttingThem)
{
    // Without a sub-image size on every axis, frames are only padded, even where x and y have a smaller size.
    const std::string path = files.write("padded.yaml", "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
                                                        "Engine:\n    Name: identity\n    ModelFile: net.bin\n"
                                                        "Sampling:\n    MaxSizeSubdivision: [32, 32, -1]\n"
                                                        "    DimensionDivisor: [16, 16, 1]\n");
    auto m = MachineLearningModel::create(path, PredictionOutput::Unknown);
    ASSERT_TRUE(m);
    // With a divisor of 16, x and y grow from 70 and 66 to 80 each, while z stays at 4. The size
    // checked below is the original one, so the padding must have been removed.
    const auto in = images<float>(PixelTypes::FLOAT, 70, 66, 4);
    const DataItem out = m->predict(input(in));
    const SharedImageSet* result = setOf(out, "Prediction");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1);
    ASSERT_EQ(result->get(0)->descriptor().dimensions(), Eigen::Vector3i(70, 66, 4));
    // The bytes must be identical, as frames that are only padded and cropped go through no
    // merging.
    EXPECT_EQ(std::memcmp(result->mem(0)->data(), in->mem(0)->data(), in->get(0)->descriptor().byteSize()), 0);
}

// The same old configuration is run in three forms: as written, upgraded while loading, and saved
// after the upgrade and loaded again. All three must return the volume.
TEST_F(Prediction, OlderModelWithATwoNumberSubdivisionPredictsVolumes)
{
    // The patch size (32, 32, -1) keeps z whole: a volume is tiled in x and y only.
    const std::string head = "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n";
    const std::string rest =
        "Engine:\n    Name: identity\n    ModelFile: net.bin\nSampling:\n    MaxSizeSubdivision: [32, 32, -1]\n";
    // The upgrade key has to stand at the top level, which is why it goes between the two texts
    // and not after the Sampling block.
    const std::string upgraded = files.write("upgraded.yaml", head + "UpgradeToMLModelV2: true\n" + rest);
    {
        // Lives in a block of its own; only the file it saves is needed further down.
        const ModelConfiguration config(upgraded);
        ASSERT_EQ(config.status().code, 0) << config.status().message.value_or("");
        // Asserted, because the loop loads this file as its third model.
        ASSERT_TRUE(config.save(files.path("saved.yaml")));
    }
    const auto in = images<float>(PixelTypes::FLOAT, 64, 64, 20);
    for (const std::string& path : {files.write("old.yaml", head + rest), upgraded, files.path("saved.yaml")})
    {
        LogCapture log;
        auto m = MachineLearningModel::create(path, PredictionOutput::Unknown);
        ASSERT_TRUE(m) << path;
        const DataItem out = m->predict(input(in));
        ASSERT_FALSE(out.empty()) << path;
        const SharedImageSet* result = setOf(out, "Prediction");
        ASSERT_TRUE(result) << path;
        ASSERT_EQ(result->size(), 1) << path;
        ASSERT_EQ(result->get(0)->descriptor().dimensions(), Eigen::Vector3i(64, 64, 20)) << path;
        const auto* expected = static_cast<const float*>(in->mem(0)->data());
        const auto* got = static_cast<const float*>(result->mem(0)->data());
        // Differences are counted and reported once, since 64 × 64 × 20 is 81920 voxels and a
        // check on each could flood the output. A NaN fails the comparison with the tolerance and
        // so counts as wrong.
        size_t wrong = 0;
        for (size_t e = 0; e < in->mem(0)->numElements(); ++e)
            wrong += std::abs(expected[e] - got[e]) <= 1e-4f ? 0 : 1;
        EXPECT_EQ(wrong, 0u) << path;
    }
}

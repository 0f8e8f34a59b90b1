// Patch-wise prediction of one frame, driven with predictors written here instead of an engine.
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/model/PatchwisePrediction.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/WithThreads.h"
#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// One float frame whose voxel i holds i.
std::shared_ptr<SharedImageSet> rampFrame(int width, int height)
{
    std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelTypes::FLOAT, width, height, 1));
    auto* data = static_cast<float*>(image->data());
    for (size_t i = 0; i < image->numElements(); ++i)
        data[i] = static_cast<float>(i);
    auto set = std::make_shared<SharedImageSet>();
    set->add(image);
    return set;
}

std::shared_ptr<SharedImageSet> fieldSet(const DataItem& item, const std::string& field)
{
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get(field));
    return element ? element->sis() : nullptr;
}

/// The patch's "Input" as the prediction "Prediction", counting the calls.
PatchPredictor copyingPredictor(int& calls)
{
    return [&calls](const DataItem& patch) {
        ++calls;
        DataItem prediction;
        prediction.set("Prediction", fieldSet(patch, "Input")->clone(SharedImageSet::DeepCopy));
        return prediction;
    };
}

/// The failure's text, or "(none)" when the call did not fail.
std::string failureOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const PredictionFailure& failure)
    {
        return failure.message;
    }
    return "(none)";
}

/// The weighted recombination of the frame's patches through the predictor, on that many threads and with that
/// batch size, and the failure's text ("(none)" when it did not fail).
std::pair<DataItem, std::string> predictOnThreads(const DataItem& item, const SharedImageSet& frame,
                                                  const SplitIntoPatchesOperation& split, int threads, int batchSize,
                                                  const PatchPredictor& predictor)
{
    RecombinePatchesOperation recombine(RecombineMode::Weighted, ComputingDevice::ForceCPU);
    DataItem prediction;
    std::string failure;
    test::withThreads(threads, [&] {
        failure = failureOf([&] {
            prediction = predictPatchwise(item, frame, 0,
                                          PatchwiseSteps{&split, nullptr, nullptr, &recombine, batchSize}, predictor,
                                          nullptr);
        });
    });
    return {std::move(prediction), failure};
}

} // namespace

TEST(PatchwisePrediction, TheFrameComesBackThroughSplitAndRecombination)
{
    // 20 × 13 in overlapping 8 × 8 patches, the last ones reaching past the frame; 5 × 3 in one patch larger than
    // the frame, cropped back to it.
    for (const auto& [width, height, several] : {std::tuple{20, 13, true}, std::tuple{5, 3, false}})
    {
        SCOPED_TRACE(width);
        SplitIntoPatchesOperation split(Eigen::Vector3i(8, 8, 1), 0.75, PaddingMode::Mirror);
        RecombinePatchesOperation recombine;
        const std::shared_ptr<SharedImageSet> frame = rampFrame(width, height);
        DataItem item;
        item.set("Input", frame);
        int calls = 0;
        const DataItem prediction = predictPatchwise(item, *frame, 0,
                                                     PatchwiseSteps{&split, nullptr, nullptr, &recombine},
                                                     copyingPredictor(calls), nullptr);
        EXPECT_EQ(calls > 1, several);
        const std::shared_ptr<SharedImageSet> result = fieldSet(prediction, "Prediction");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->size(), 1);
        ASSERT_EQ(result->get(0)->descriptor().dimensions(), Eigen::Vector3i(width, height, 1));
        const auto* got = static_cast<const float*>(result->mem(0)->data());
        for (int i = 0; i < width * height; ++i)
            ASSERT_NEAR(got[i], float(i), 1e-4) << i;
    }
}

TEST(PatchwisePrediction, FailuresCarryTheirText)
{
    SplitIntoPatchesOperation split(Eigen::Vector3i(8, 8, 1), 0.75, PaddingMode::Mirror);
    RecombinePatchesOperation recombine;
    const std::shared_ptr<SharedImageSet> frame = rampFrame(20, 8);
    DataItem item;
    item.set("Input", frame);
    int calls = 0;
    const PatchPredictor copying = copyingPredictor(calls);

    // Several regions and nothing to recombine them.
    const size_t regions = split.computeROIs(frame.get()).size();
    ASSERT_GT(regions, 1u);
    EXPECT_EQ(failureOf([&] { predictPatchwise(item, *frame, 3, PatchwiseSteps{&split}, copying, nullptr); }),
              "Frame 3 was split into " + std::to_string(regions) +
                  " regions, but the model has no RecombinePatches step to put their predictions together.");
    EXPECT_EQ(calls, 0);

    // A predictor without prediction has said why: the failure has no text of its own.
    const PatchwiseSteps steps{&split, nullptr, nullptr, &recombine};
    EXPECT_EQ(failureOf([&] {
                  predictPatchwise(
                      item, *frame, 0, steps, [](const DataItem&) { return DataItem(); }, nullptr);
              }),
              "");

    // A failing step of a patch names its stage and passes on the sequence's report.
    OperationsSequence failing;
    failing.addOperation(std::make_shared<OperationTesting::ThrowingOperation>());
    const std::string pre = failureOf([&] {
        predictPatchwise(item, *frame, 0, PatchwiseSteps{&split, &failing, nullptr, &recombine}, copying, nullptr);
    });
    EXPECT_EQ(pre.rfind("Error during pre-processing of a patch: In OperationsSequence: [(0: ThrowingOperation), ]", 0),
              0u)
        << pre;
    const std::string post = failureOf([&] {
        predictPatchwise(item, *frame, 0, PatchwiseSteps{&split, nullptr, &failing, &recombine}, copying, nullptr);
    });
    EXPECT_EQ(post.rfind("Error during post-processing of a patch prediction: ", 0), 0u) << post;
}

TEST(PatchwisePrediction, PatchesCutAndAddedInGroupsGiveTheSameResult)
{
    // A frame many patches large is cut a group of patches at a time by several threads, and each group's
    // predictions are added together: the predictor must still see every patch in the order of the regions, a
    // failure must stop at its patch, and the result must be bit for bit that of one thread, patch by patch.
    SplitIntoPatchesOperation split(Eigen::Vector3i(8, 8, 1), 0.75, PaddingMode::Mirror);
    const std::shared_ptr<SharedImageSet> frame = rampFrame(48, 40);
    DataItem item;
    item.set("Input", frame);
    const std::vector<RegionOfInterest> regions = split.computeROIs(frame.get());
    ASSERT_GT(regions.size(), 20u);
    auto predict = [&](int threads, std::vector<float>& firstVoxels, int failAt) {
        auto [prediction, failure] = predictOnThreads(item, *frame, split, threads, 1, [&](const DataItem& patch) {
            const std::shared_ptr<SharedImageSet> images = fieldSet(patch, "Input");
            firstVoxels.push_back(static_cast<const float*>(images->mem(0)->data())[0]);
            DataItem out;
            if (int(firstVoxels.size()) != failAt)
                out.set("Prediction", images->clone(SharedImageSet::DeepCopy));
            return out;
        });
        EXPECT_EQ(failure, failAt > 0 ? "" : "(none)");
        return std::move(prediction);
    };
    std::vector<float> expectedFirst;
    for (const RegionOfInterest& region : regions)
        expectedFirst.push_back(float(region.offset.y() * 48 + region.offset.x()));

    std::vector<float> grouped, alone;
    const DataItem together = predict(4, grouped, 0);
    const DataItem oneByOne = predict(1, alone, 0);
    EXPECT_EQ(grouped, expectedFirst);
    EXPECT_EQ(alone, expectedFirst);
    const std::shared_ptr<SharedImageSet> a = fieldSet(together, "Prediction"), b = fieldSet(oneByOne, "Prediction");
    ASSERT_TRUE(a && b);
    const auto* x = static_cast<const float*>(a->mem(0)->data());
    const auto* y = static_cast<const float*>(b->mem(0)->data());
    EXPECT_TRUE(std::equal(x, x + 48 * 40, y));

    std::vector<float> failing;
    predict(4, failing, 11);
    EXPECT_EQ(failing.size(), 11u);
}

TEST(PatchwisePrediction, PatchesGoToThePredictorInBatches)
{
    // Patches of one size go to the predictor as the frames of one item, at most the batch size at once, and come
    // back bit for bit as one patch at a time gives them; a prediction without a frame per patch is a failure.
    SplitIntoPatchesOperation split(Eigen::Vector3i(8, 8, 1), 0.75, PaddingMode::Mirror);
    const std::shared_ptr<SharedImageSet> frame = rampFrame(48, 40);
    DataItem item;
    item.set("Input", frame);
    const size_t regions = split.computeROIs(frame.get()).size();
    ASSERT_GT(regions, 20u);
    auto predict = [&](int batchSize, std::vector<int>& calls, int threads, bool dropLastFrame = false) {
        return predictOnThreads(item, *frame, split, threads, batchSize, [&](const DataItem& patches) {
            const std::shared_ptr<SharedImageSet> images = fieldSet(patches, "Input");
            calls.push_back(images->size());
            std::shared_ptr<SharedImageSet> copy = images->clone(SharedImageSet::DeepCopy);
            if (dropLastFrame && copy->size() > 1)
                copy->remove(copy->size() - 1);
            DataItem out;
            out.set("Prediction", copy);
            return out;
        });
    };
    std::vector<int> single;
    const auto [alone, aloneFailure] = predict(1, single, 1);
    ASSERT_EQ(aloneFailure, "(none)");
    EXPECT_EQ(single, std::vector<int>(regions, 1));
    for (const auto& [batchSize, threads] : {std::pair{4, 4}, std::pair{4, 1}, std::pair{16, 2}, std::pair{0, 4}})
    {
        SCOPED_TRACE(::testing::Message() << "batch " << batchSize << ", " << threads << " threads");
        std::vector<int> calls;
        const auto [batched, failure] = predict(batchSize, calls, threads);
        ASSERT_EQ(failure, "(none)");
        EXPECT_EQ(size_t(std::accumulate(calls.begin(), calls.end(), 0)), regions);
        const int largest = *std::max_element(calls.begin(), calls.end());
        EXPECT_GT(largest, 1);
        EXPECT_LE(largest, batchSize > 0 ? batchSize : 16);
        const std::shared_ptr<SharedImageSet> a = fieldSet(batched, "Prediction"), b = fieldSet(alone, "Prediction");
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->size(), 1);
        const auto* x = static_cast<const float*>(a->mem(0)->data());
        const auto* y = static_cast<const float*>(b->mem(0)->data());
        EXPECT_TRUE(std::equal(x, x + 48 * 40, y));
    }
    std::vector<int> calls;
    EXPECT_EQ(predict(4, calls, 4, true).second,
              "The prediction of a batch of 4 patches holds 3 frames instead of one per patch.");
}

/*
 * These tests run KeepLargestComponentOperation on very small images to check which elements it
 * picks, which settings reach its connected components algorithm and how the multi-class mode
 * builds its result. The operation chooses its policy anew for each item from the modality and
 * target tag of the elements, so a configured policy draws a warning and is overwritten. Non-empty
 * input is left alone and the result is a new set, which is how the helpers recognise a processed
 * element. In multi-class mode there is one pass for each label value from 1 up to the maximum.
 */
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperation.h>

#include <Ravelith/Algorithm/ConnectedComponentsAlgorithm.h>
#include <Ravelith/GL/ContextManager.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace OperationTesting;

namespace {

constexpr const char* kPolicyWarning =
    "Cannot set default processing policy for this operation (will be automatically overwritten)";

// The reference cast throws if the element does not hold an image set, so a wrong element type
// cannot go unnoticed.
std::shared_ptr<SharedImageSet> sisOf(DataItem& item, const std::string& name)
{
    return dynamic_cast<SISBasedElement&>(*item.get(name)).sis();
}

/// Which of the item's elements got a new set after the operation ran.
std::vector<std::string> processedFields(KeepLargestComponentOperation& op, DataItem& item)
{
    // Holding the old pointers keeps the old sets alive. Otherwise a new set could be placed at a
    // freed address and look unchanged.
    std::vector<std::pair<std::string, std::shared_ptr<SharedImageSet>>> before;
    for (const auto& [name, element] : item.elements())
        before.emplace_back(name, sisOf(item, name));
    op.process(item);
    std::vector<std::string> changed;
    for (const auto& [name, set] : before)
        if (sisOf(item, name) != set)
            changed.push_back(name);
    return changed;
}

std::shared_ptr<SharedImageSet> blob(bool labelMap, bool target)
{
    // The voxel values play no part in the selection tests; only the two flags decide.
    return LabelTesting::set(PixelTypes::UBYTE, 3, 1, {1, 0, 1}, labelMap, target);
}

} // namespace

TEST(KeepLargestComponent, ChoosesThePolicyPerItem)
{
    LogLevel level;
    Log::CaptureSink sink;
    auto op = makeUniqueOperation<KeepLargestComponentOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->doesNotModifyInput());

    struct Case
    {
        const char* what;
        std::vector<std::pair<bool, bool>> elements; // (label-map modality, target tag) of "e0", "e1", ...
        std::vector<std::string> processed;
    };
    // Elements of a single kind are all processed, whatever their target tag. A label map next to
    // an image is picked only if it is also tagged as target; without the tag nothing is processed
    // at all.
    const Case cases[] = {
        {"label map and image", {{true, true}, {false, false}}, {"e0"}},
        {"one label map", {{true, false}}, {"e0"}},
        {"two images", {{false, false}, {false, false}}, {"e0", "e1"}},
        {"image and untagged label map", {{false, false}, {true, false}}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DataItem item;
        for (size_t i = 0; i < c.elements.size(); ++i)
            item.set("e" + std::to_string(i), blob(c.elements[i].first, c.elements[i].second));
        // One operation serves all cases in turn, so a policy chosen for one item must not carry
        // over to the next.
        EXPECT_EQ(processedFields(*op, item), c.processed);
    }
    EXPECT_TRUE(sink.contains("Operation will not be applied to any field.", 3));
    // The automatic choice must not trigger the warning meant for a policy set by the user.
    EXPECT_FALSE(sink.contains(kPolicyWarning));

    // "apply_to" wins over the automatic choice.
    DataItem item;
    item.set("e0", blob(true, true));
    item.set("e1", blob(false, false));
    // Names the image, which the automatic choice would skip in favour of the label map.
    op->setApplyTo(std::unordered_set<std::string>{"e1"});
    EXPECT_EQ(processedFields(*op, item), std::vector<std::string>{"e1"});
}

TEST(KeepLargestComponent, ConfiguredPolicyIsReportedOnceAndOverwritten)
{
    LogLevel level;
    Log::CaptureSink sink;
    KeepLargestComponentOperation op;
    Properties p;
    p.setParam("processing_policy", 2);
    ASSERT_TRUE(op.configure(p));
    EXPECT_EQ(op.processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(sink.count(kPolicyWarning, 3, "ML.KeepLargestComponentOperation"), 1u);

    DataItem item;
    item.set("e0", blob(false, false));
    item.set("e1", blob(false, false));
    // Two images make the operation switch to Everything, replacing the policy it reported after
    // configure.
    EXPECT_EQ(processedFields(op, item), (std::vector<std::string>{"e0", "e1"}));
    EXPECT_EQ(op.processingPolicy(), Operation::Everything);

    // With the error mode on, configure refuses before the base configuration runs; the policy is not stored.
    op.setErrorOnUnexpectedBehaviour(true);
    Properties q;
    q.setParam("processing_policy", 0);
    // Serves as a probe: if the base configuration had run before the refusal, the threshold would
    // now be 0.25 instead of its default 0.5.
    q.setParam("threshold", 0.25f);
    EXPECT_THROW(op.configure(q), OperationException);
    EXPECT_EQ(op.p_threshold.value(), 0.5f);
    EXPECT_THROW(op.setProcessingPolicy(Operation::OnlyLabels), OperationException);
    EXPECT_EQ(op.processingPolicy(), Operation::Everything);
}

TEST(KeepLargestComponent, SingleModeKeepsTheLargestComponent)
{
    KeepLargestComponentOperation op;
    // Three components of 3, 1 and 1 voxels; only the first survives with the default limit of one
    // component.
    auto input = LabelTesting::set(PixelTypes::FLOAT, 7, 1, {1, 1, 1, 0, 1, 0, 1});
    const auto before = LabelTesting::values(*input);
    auto result = op.processImages(input);
    ASSERT_TRUE(result);
    EXPECT_NE(result, input);
    EXPECT_EQ(LabelTesting::values(*result), (std::vector<double>{1, 1, 1, 0, 0, 0, 0}));
    // The operation promises not to modify its input, so the original voxels are compared too.
    EXPECT_EQ(LabelTesting::values(*input), before);
    const ConnectedComponentsAlgorithm* algorithm = op.algorithm();
    ASSERT_TRUE(algorithm);

    // The settings reach the algorithm, which is kept.
    Properties p;
    p.setParam("max_number_components", 3);
    p.setParam("min_component_size", 2);
    p.setParam("threshold", 0.75f);
    ASSERT_TRUE(op.configure(p));
    result = op.processImages(input);
    EXPECT_EQ(op.algorithm(), algorithm);
    EXPECT_EQ(algorithm->p_numComponents.value(), 3);
    EXPECT_EQ(algorithm->p_minSize.value(), 2);
    // The maximum size was not among the properties, so it keeps its default.
    EXPECT_EQ(algorithm->p_maxSize.value(), -1);
    EXPECT_EQ(algorithm->p_threshold.value(), 0.75f);
    EXPECT_FALSE(algorithm->p_labelComponents.value());

    LogLevel level;
    auto empty = std::make_shared<SharedImageSet>();
    // An empty set is the exception to the rule of a new result: the same pointer comes back.
    EXPECT_EQ(op.processImages(empty), empty);
}

TEST(KeepLargestComponent, MultiClassRebuildsTheLabelMap)
{
    // Keeps one component per label, with the last argument turning the multi-class mode on.
    KeepLargestComponentOperation op(1, -1, -1, 0.5f, true);

    // Label 1: components of 3 and 1 voxels; label 3: one of 2; no voxel of 2 (its pass sees an empty mask).
    auto input = LabelTesting::set(PixelTypes::USHORT, 9, 1, {1, 1, 1, 0, 3, 3, 0, 1, 0});
    // Label 1 keeps its run of 3 voxels and loses the single voxel at index 7. Label 3 keeps its 2
    // voxels although they are fewer than those of label 1, since each label has a pass of its
    // own.
    auto result = op.processImages(input);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get(0)->descriptor().pixelType(), PixelTypes::USHORT);
    EXPECT_EQ(LabelTesting::values(*result), (std::vector<double>{1, 1, 1, 0, 3, 3, 0, 0, 0}));

    // A float maximum of 2.9 runs the passes for 1 and 2: other values end as 0.
    auto floats = LabelTesting::set(PixelTypes::FLOAT, 9, 1, {2.9, 0, 1.5, 0, 1, 0, 2, 0, -1});
    // The maximum is cut down to 2, and a pass takes only voxels equal to its label: 2.9 and 1.5
    // match neither 1 nor 2 and are lost.
    result = op.processImages(floats);
    EXPECT_EQ(result->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(LabelTesting::values(*result), (std::vector<double>{0, 0, 0, 0, 1, 0, 2, 0, 0}));

    // No pass for a maximum at or below 0, NaN, or beyond the int range: all zeros.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the last row 3e9 exceeds the largest int, 2147483647. No pass runs, so even the valid
    // labels 1 and 2 in that row become 0.
    for (const auto& values : std::vector<std::vector<double>>{{0, -2, 0}, {-1, -3, -2}, {nan, nan, nan}, {3e9, 1, 2}})
    {
        SCOPED_TRACE(values[0]);
        result = op.processImages(LabelTesting::set(PixelTypes::FLOAT, 3, 1, values));
        EXPECT_EQ(LabelTesting::values(*result), (std::vector<double>{0, 0, 0}));
    }

    // Stored values read through the intensity mapping: stored 4 with scale 2 is label 2.
    auto scaled = LabelTesting::set(PixelTypes::UBYTE, 3, 1, {4, 0, 2});
    // With this scale the stored values 4, 0 and 2 mean labels 2, 0 and 1, so passes run for 1 and
    // 2.
    scaled->get(0)->setShiftScale(0.0, 2.0);
    result = op.processImages(scaled);
    // The result is written back as stored values, so 4 and 2 reappear rather than the labels 2
    // and 1.
    EXPECT_EQ(LabelTesting::values(*result), (std::vector<double>{4, 0, 2}));
}

TEST(KeepLargestComponent, GpuSettingFollowsTheDeviceDecisionBothWays)
{
    LogLevel level;
    // Resets the context flag when the test ends, however it ends, so that other tests keep
    // running on the CPU.
    struct Context
    {
        Context() { GL::ContextManager::setCurrentForTesting(true); }
        ~Context() { GL::ContextManager::setCurrentForTesting(false); }
    } context;
    KeepLargestComponentOperation op;
    auto floats = LabelTesting::set(PixelTypes::FLOAT, 3, 2, {1, 0, 1, 1, 0, 0});
    auto ints = LabelTesting::set(PixelTypes::INT, 3, 2, {1, 0, 1, 1, 0, 0});

    op.processImages(floats);
    EXPECT_EQ(op.algorithm()->p_useGPU.value(), 1);
    op.processImages(ints);
    // Integer images go to the CPU even though a context is current.
    EXPECT_EQ(op.algorithm()->p_useGPU.value(), 0);
    // Going back to float must turn the GPU on again: the setting is written for each run, not
    // only switched off.
    op.processImages(floats);
    EXPECT_EQ(op.algorithm()->p_useGPU.value(), 1);
    op.setComputingDevice(ComputingDevice::ForceCPU);
    op.processImages(floats);
    EXPECT_EQ(op.algorithm()->p_useGPU.value(), 0);
}

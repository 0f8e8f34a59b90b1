/*
 * These tests run ImageMattingOperation on 4 x 4 float label sets and check the refined values,
 * the settings that reach its algorithm, the CPU or GPU choice and the error texts. The guide
 * image is found through a ReferenceImageDataComponent on the label set. That component does not
 * keep the guide alive, so a test has to hold the guide in a local variable while the operation
 * runs. The operation creates one algorithm on the first run that passes its input checks, and
 * later runs point it at new labels and a new reference.
 */
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/ImageMattingOperation.h>

#include <Ravelith/Algorithm/ImageMattingAlgorithm.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/GL/ContextManager.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

// Each row steps from 0 to 9 between x = 1 and x = 2. The labels below start at x = 1 in rows 0
// and 3, one voxel before that edge, so the matting has something to change.
std::shared_ptr<SharedImageSet> guide()
{
    return LabelTesting::set(PixelTypes::FLOAT, 4, 4, {0, 0, 9, 9, 0, 0, 9, 9, 0, 0, 9, 9, 0, 0, 9, 9});
}

/// A label set naming the reference through its component.
std::shared_ptr<SharedImageSet> mattingLabels(const SharedImageSet* reference)
{
    // The two flags mark the set as a label map and as a target, which lets the OnlyLabels policy
    // select it inside an item.
    auto labels = LabelTesting::set(PixelTypes::FLOAT, 4, 4, {0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1}, true,
                                    true);
    labels->components().add(std::make_unique<ReferenceImageDataComponent>(reference));
    return labels;
}

// Returns the message, or "no error" when nothing was thrown, so one comparison catches both a
// missing and a wrong error. An exception of another type passes through and fails the test.
std::string errorOf(ImageMattingOperation& op, std::shared_ptr<SharedImageSet> set)
{
    try
    {
        op.processImages(std::move(set));
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(ImageMatting, RefinesEveryLabelWithOneRetargetedAlgorithm)
{
    ImageMattingOperation op(0, 3, 0.01f, 2);
    EXPECT_EQ(op.name(), "ImageMattingOperation");
    EXPECT_EQ(op.processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(op.computingDevice(), ComputingDevice::GPUIfOpenGl);
    EXPECT_FALSE(op.doesNotModifyInput());

    auto referenceA = guide(), referenceB = guide();
    auto first = mattingLabels(referenceA.get()), second = mattingLabels(referenceB.get());
    // Taken before the run, because the operation overwrites the voxels of this very set.
    const auto before = LabelTesting::values(*first);
    DataItem item;
    item.set("first", first);
    item.set("second", second);
    // Not a label, so the policy skips it; without a reference component it would otherwise make
    // the run fail.
    item.set("image", guide());
    op.process(item);
    EXPECT_EQ(dynamic_cast<SISBasedElement&>(*item.get("first")).sis(), first);

    const ImageMattingAlgorithm* algorithm = op.algorithm();
    ASSERT_TRUE(algorithm);
    // "second" was processed last, so the shared algorithm now points at its labels and its
    // reference.
    EXPECT_EQ(algorithm->labels(), second.get());
    EXPECT_EQ(algorithm->reference(), referenceB.get());
    EXPECT_EQ(algorithm->kernelSize(), 3);
    EXPECT_EQ(algorithm->iterations(), 2);
    EXPECT_TRUE(algorithm->clampOutput());
    // No GL context is current in this test, so GPUIfOpenGl resolves to the CPU.
    EXPECT_FALSE(algorithm->useGPU());

    // Both sets were refined in place and kept within [0, 1].
    const auto after = LabelTesting::values(*first);
    EXPECT_NE(after, before);
    for (double v : after)
        EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
    // Equal labels with equal guides must give equal results; a difference would mean that state
    // of the first run leaked into the second.
    EXPECT_EQ(LabelTesting::values(*second), after);

    // Later parameter changes reach the same algorithm.
    Properties p;
    // The iteration count is left out on purpose of the check below: it must keep the 2 given to
    // the constructor.
    p.setParam("img_size", 64);
    p.setParam("kernel_size", 5);
    p.setParam("epsilon", 0.5f);
    ASSERT_TRUE(op.configure(p));
    op.processImages(first);
    EXPECT_EQ(op.algorithm(), algorithm);
    EXPECT_EQ(algorithm->labels(), first.get());
    EXPECT_EQ(algorithm->imageSize(), 64);
    EXPECT_EQ(algorithm->kernelSize(), 5);
    EXPECT_EQ(algorithm->epsilon(), 0.5f);
    EXPECT_EQ(algorithm->iterations(), 2);
}

TEST(ImageMatting, GpuSwitchFollowsTheDeviceDecision)
{
    // The destructor clears the flag on every way out of the test, including an exception, so that
    // later tests do not see a current context.
    struct Context
    {
        Context() { GL::ContextManager::setCurrentForTesting(true); }
        ~Context() { GL::ContextManager::setCurrentForTesting(false); }
    } context;
    auto reference = guide();
    auto labels = mattingLabels(reference.get());
    ImageMattingOperation op(0, 3, 0.01f, 1);
    op.processImages(labels);
    EXPECT_TRUE(op.algorithm()->useGPU());
    op.setComputingDevice(ComputingDevice::ForceCPU);
    // The device decision is taken again on each run, so the same operation can go from GPU back
    // to CPU.
    op.processImages(labels);
    EXPECT_FALSE(op.algorithm()->useGPU());
}

TEST(ImageMatting, Failures)
{
    LogLevel level;
    ImageMattingOperation op(0, 3, 0.01f, 1);

    // The reference comes only from the component, not from the item's image element.
    DataItem item;
    item.set("label", LabelTesting::set(PixelTypes::FLOAT, 4, 4, {}, true, true));
    item.set("image", guide());
    try
    {
        op.process(item);
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.ImageMattingOperation] no ReferenceImageDataComponent found");
    }

    auto labels = LabelTesting::set(PixelTypes::FLOAT, 4, 4, {});
    // A component without a reference is reported differently from a missing component.
    labels->components().add(std::make_unique<ReferenceImageDataComponent>());
    EXPECT_EQ(errorOf(op, labels), "[ML.ImageMattingOperation] no valid reference in ReferenceImageDataComponent");

    auto gone = guide();
    auto orphan = mattingLabels(gone.get());
    // The component outlives its guide here. It must notice that the set is gone and report it
    // like a null reference instead of following a dangling pointer.
    gone.reset();
    EXPECT_EQ(errorOf(op, orphan), "[ML.ImageMattingOperation] no valid reference in ReferenceImageDataComponent");

    // A reference that exists but holds no image gets past the pointer check and fails at the next
    // one.
    auto emptyReference = std::make_shared<SharedImageSet>();
    EXPECT_EQ(errorOf(op, mattingLabels(emptyReference.get())), "[ML.ImageMattingOperation] empty image set provided");
    // All failures so far came before the algorithm was created.
    EXPECT_FALSE(op.algorithm());

    // A failed run is raised instead of passing as success (a kernel size of 0 is refused).
    auto reference = guide();
    auto good = mattingLabels(reference.get());
    const auto before = LabelTesting::values(*good);
    op.kernel_size.setValue(0);
    EXPECT_EQ(errorOf(op, good), "[ML.ImageMattingOperation] Image matting algorithm failed.");
    // A refused run must leave the labels as they were, although the operation works in place.
    EXPECT_EQ(LabelTesting::values(*good), before);

    // An empty input passes with the base's report, or fails in the error mode.
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);
    op.setErrorOnUnexpectedBehaviour(true);
    EXPECT_EQ(errorOf(op, empty), "[ML.ImageMattingOperation] Input SharedImageSet is empty.");
}

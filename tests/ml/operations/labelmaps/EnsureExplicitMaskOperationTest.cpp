/*
 * Runs an operation that replaces a frame's non-explicit mask with a rendered ExplicitMask and
 * leaves absent and already explicit masks alone. One helper builds a set with a frame of each
 * kind. The first two tests pass it straight to processImages, once under device settings that are
 * accepted and once under the forced GPU setting, which raises an error. The last test goes
 * through a DataItem instead, where a label set is changed in place and keypoints stay as they
 * were.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/EnsureExplicitMaskOperation.h>

#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/IntensityMask.h>

#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Data/DataComponentList.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

/// Three frames of 3×2: frame 0 without mask, frame 1 with an explicit one, frame 2 masking value 200.
std::shared_ptr<SharedImageSet> maskedSet()
{
    auto set = TestImages::set(3, 3, 2);
    // An entry that differs from the identity, where (1, 3) is 0, makes a lost or reset frame
    // matrix visible.
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix(1, 3) = 7;
    set->get(2)->setMatrix(matrix);
    set->get(1)->setMask(std::make_shared<ExplicitMask>(3, 2, 1));
    set->get(2)->setMask(std::make_shared<IntensityMask>(nullptr, 200.0));
    return set;
}

} // namespace

TEST(EnsureExplicitMask, RendersOtherMasksAndKeepsTheRest)
{
    auto set = maskedSet();
    const auto explicitBefore = set->get(1)->mask();
    const float pixel = valueAt(*set, 2, 0);
    // The set is not rebuilt between passes: the first pass meets the IntensityMask, the later
    // ones meet the ExplicitMask it left behind. The checks after the loop describe the state
    // after all three.
    for (ComputingDevice device :
         {ComputingDevice::ForceCPU, ComputingDevice::GPUIfGlImage, ComputingDevice::GPUIfOpenGl})
    {
        EnsureExplicitMaskOperation op;
        op.setComputingDevice(device);
        // Getting the same pointer back shows that the set is changed in place.
        EXPECT_EQ(op.processImages(set), set);
    }
    EXPECT_FALSE(set->get(0)->mask());
    // Comparing pointers, not contents, also rules out that the explicit mask was replaced by an
    // equal copy.
    EXPECT_EQ(set->get(1)->mask(), explicitBefore);
    auto* made = dynamic_cast<ExplicitMask*>(set->get(2)->mask().get());
    ASSERT_TRUE(made);
    const TypedImage<uint8_t>* maskImage = made->maskImage();
    ASSERT_TRUE(maskImage);
    EXPECT_EQ(maskImage->descriptor().width(), 3);
    EXPECT_EQ(maskImage->descriptor().height(), 2);
    EXPECT_EQ(maskImage->descriptor().pixelType(), PixelTypes::UBYTE);
    // Frame 2 starts at 200: its first pixel is masked out, the others count.
    EXPECT_EQ(static_cast<const uint8_t*>(maskImage->data())[0], 0);
    EXPECT_EQ(static_cast<const uint8_t*>(maskImage->data())[1], 255);
    EXPECT_EQ(valueAt(*set, 2, 0), pixel);
    EXPECT_EQ(set->get(2)->matrix()(1, 3), 7);
}

TEST(EnsureExplicitMask, ForcedGpuIsRefusedBeforeAnyChange)
{
    auto set = maskedSet();
    // This shared pointer keeps the old mask alive, so the later comparison cannot be fooled by a
    // new mask at a reused address.
    const auto before = set->get(2)->mask();
    EnsureExplicitMaskOperation op;
    EXPECT_EQ(op.computingDevice(), ComputingDevice::ForceCPU);
    op.setComputingDevice(ComputingDevice::ForceGPU);
    try
    {
        op.processImages(set);
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "[ML.EnsureExplicitMaskOperation] was forced to run on GPU but is not implemented for that yet.");
    }
    EXPECT_EQ(set->get(2)->mask(), before);
    // The device is still ForceGPU here, so a null set has to return null without reaching the
    // error above.
    EXPECT_FALSE(op.processImages(nullptr));
}

TEST(EnsureExplicitMask, OtherElementsPassUnchanged)
{
    DataItem item = sampleItem();
    auto label = dynamic_cast<SISBasedElement*>(item.get("label"))->sis();
    label->get(0)->setMask(std::make_shared<IntensityMask>(nullptr, 0.0));
    auto points = dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints();
    // A copy by value is needed because the element shares its keypoints: the pointer check alone
    // would miss an edit in place.
    const KeypointSet pointsBefore = *points;
    auto op = makeUniqueOperation<EnsureExplicitMaskOperation>(std::nullopt);
    ASSERT_TRUE(op);
    op->process(item);
    EXPECT_TRUE(dynamic_cast<ExplicitMask*>(label->get(0)->mask().get()));
    EXPECT_EQ(dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints(), points);
    EXPECT_TRUE(*points == pointsBefore);
}

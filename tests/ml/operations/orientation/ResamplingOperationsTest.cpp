#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>
#include <RavelithML/operations/orientation/ResampleToInputOperation.h>
#include <RavelithML/operations/orientation/ResolutionReductionOperation.h>

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "ml/data/TestImages.h"
#include "ml/operations/ProcessingError.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using OperationTesting::processingError;

namespace {

/// A set of one float frame of the size with spacing 1 (values 0, 1, 2, ...).
std::shared_ptr<SharedImageSet> frameOf(int w, int h, int s, PixelType type = PixelTypes::FLOAT)
{
    return TestImages::set(1, w, h, s, 1, type);
}

Eigen::Vector3i frameDims(const SharedImageSet& set, int frame = 0)
{
    return set.get(frame)->descriptor().dimensions();
}

class GpuContextReset : public ::testing::Test
{
protected:
    void TearDown() override { GL::ContextManager::setCurrentForTesting(false); }
};

} // namespace

TEST(ResampleOperation, TargetSpacingAndItsChecks)
{
    // Two-dimensional images: z spacing 1 whatever the parameter says.
    ResampleOperation op(Eigen::Vector3d(0.5, 0.5, 0.0), true);
    auto planes = TestImages::set(2, 4, 3);
    auto out = op.processImages(planes);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(frameDims(*out), Eigen::Vector3i(8, 6, 1));
    EXPECT_EQ(out->get(0)->descriptor().spacing().head<2>(), Eigen::Vector2d(0.5, 0.5));
    EXPECT_EQ(op.resampler().algorithms().first->p_targetSpacing.value(), Eigen::Vector3d(0.5, 0.5, 1.0));
    EXPECT_EQ(op.resampler().algorithms().second->p_targetSpacing.value(), Eigen::Vector3d(0.5, 0.5, 1.0));

    // One volume in the set: the zero (or a negative) component stays and nothing is resampled.
    for (double z : {0.0, -1.0})
    {
        Log::CaptureSink log;
        ResampleOperation volumeOp(Eigen::Vector3d(0.5, 0.5, z), true);
        auto mixed = TestImages::set(1, 4, 3);
        mixed->add(frameOf(4, 3, 2)->getShared(0));
        EXPECT_EQ(volumeOp.processImages(mixed), mixed);
        EXPECT_TRUE(log.contains("Target resolution is 0 in one dimensions. Returning image without resampling.",
                                 Log::Warning, "ML.ResampleOperation"));
    }
}

TEST(ResampleOperation, PreserveExtentIsHandedOn)
{
    // 10 pixels of 1 mm to a spacing of 3: kept extent gives 3 pixels of 10/3 mm, else pixels of 3 mm.
    for (bool preserve : {true, false})
    {
        ResampleOperation op(3.0, preserve);
        auto out = op.processImages(frameOf(10, 10, 1));
        EXPECT_EQ(op.resampler().algorithms().first->p_preserveExtent.value(), preserve);
        EXPECT_EQ(op.resampler().algorithms().second->p_preserveExtent.value(), preserve);
        EXPECT_NEAR(out->get(0)->descriptor().spacing().x(), preserve ? 10.0 / 3.0 : 3.0, 1e-9);
    }
}

TEST(ResampleDimsOperation, ChecksTargetBeforeInput)
{
    ResampleDimsOperation op(Eigen::Vector3i(0, 64, 64));
    EXPECT_EQ(processingError(op, std::make_shared<SharedImageSet>()),
              "[ML.ResampleDimsOperation] Incorrect 'target_dims' parameter");
    EXPECT_EQ(processingError(op, nullptr), "[ML.ResampleDimsOperation] Incorrect 'target_dims' parameter");

    ResampleDimsOperation good(Eigen::Vector3i(3, 2, 1));
    auto out = good.processImages(frameOf(6, 4, 1));
    EXPECT_EQ(frameDims(*out), Eigen::Vector3i(3, 2, 1));
}

TEST(ResampleOperation, GridsBeyondAnImageAreRefusedNamingTheSetting)
{
    // A spacing or target whose grid no image can hold is refused with the key, not handed to the resampler,
    // whose empty answer would hide the reason; the input is left as it was.
    auto volume = frameOf(181, 217, 181, PixelTypes::UBYTE);
    EXPECT_EQ(processingError(ResampleOperation(1e-9, true), volume),
              "[ML.ResampleOperation] Parameter 'resolution' asks for an image of "
              "181000000000×217000000000×181000000000 voxels, more than an image can hold");
    // Below the largest int per axis, beyond an image together.
    EXPECT_EQ(processingError(ResampleOperation(1e-4, true), volume),
              "[ML.ResampleOperation] Parameter 'resolution' asks for an image of 1810000×2170000×1810000 voxels, more "
              "than an image can hold");
    auto channels = TestImages::set(1, 4, 3, 2, 3);
    EXPECT_EQ(
        processingError(ResampleDimsOperation(Eigen::Vector3i(1 << 30, 1 << 30, 1 << 30)), channels),
        "[ML.ResampleDimsOperation] Parameter 'target_dims' asks for an image of 1073741824×1073741824×1073741824 "
        "voxels of 3 channels, more than an image can hold");
    EXPECT_EQ(frameDims(*volume), Eigen::Vector3i(181, 217, 181));
    EXPECT_EQ(frameDims(*channels), Eigen::Vector3i(4, 3, 2));
}

TEST_F(GpuContextReset, ResampleDimsChangingDimensionalityRunsOnTheCpu)
{
    struct Case
    {
        Eigen::Vector3i source, target;
        bool changes;
    };
    const Case cases[] = {
        {{4, 4, 4}, {2, 2, 1}, true},  // volume to one slice
        {{4, 4, 1}, {2, 2, 4}, true},  // plane to volume
        {{4, 4, 4}, {2, 2, 2}, false}, // volume to volume
    };
    const std::string warning = "Changing the image dimensionality (resampling a 3D image to a single slice) is not "
                                "supported on the GPU - falling back to the CPU";
    for (bool gpu : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "gpu " << gpu << ", target " << c.target.transpose());
            GL::ContextManager::setCurrentForTesting(gpu);
            Log::CaptureSink log;
            ResampleDimsOperation op(c.target);
            auto out = op.processImages(frameOf(c.source.x(), c.source.y(), c.source.z()));
            EXPECT_EQ(frameDims(*out), c.target);
            EXPECT_EQ(log.contains(warning, Log::Warning), gpu && c.changes);
            // Where the CPU was not forced, the intensity algorithm ran with the device the GPU choice gave.
            EXPECT_EQ(op.resampler().algorithms().first->p_forceCPU.value(), !gpu || c.changes);
        }
}

TEST(ResampleToInputOperation, RecordedDescriptorsWinOverTheReference)
{
    auto reference = frameOf(3, 3, 1);
    auto input = frameOf(6, 6, 1);

    // Only the reference: onto its grid.
    input->components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
    ResampleToInputOperation op;
    EXPECT_EQ(frameDims(*op.processImages(input)), Eigen::Vector3i(3, 3, 1));

    // Descriptors added after the reference still win; one output frame per descriptor.
    ImageDescriptorWorld d = frameOf(5, 2, 1)->get(0)->descriptorWorld();
    input->components().add(std::make_unique<ImageDescriptorDataComponent>(std::vector<ImageDescriptorWorld>{d, d}));
    auto out = op.processImages(input);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(frameDims(*out, 1), Eigen::Vector3i(5, 2, 1));

    EXPECT_EQ(processingError(op, frameOf(2, 2, 1)),
              "[ML.ResampleToInputOperation] no ImageDescriptorDataComponent or ReferenceImageDataComponent found");

    // A reference whose set is gone names no grid.
    auto orphan = frameOf(6, 6, 1);
    {
        auto gone = frameOf(3, 3, 1);
        orphan->components().add(std::make_unique<ReferenceImageDataComponent>(gone.get()));
    }
    EXPECT_EQ(processingError(op, orphan),
              "[ML.ResampleToInputOperation] no valid reference in ReferenceImageDataComponent");
}

TEST(ResolutionReductionOperation, KeepsTheGridAndLosesDetail)
{
    auto input = frameOf(8, 8, 1);
    input->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 1.0));
    ResolutionReductionOperation op(Eigen::Vector3d(2.0, 2.0, 1.0));
    auto out = op.processImages(input);
    ASSERT_TRUE(out);
    EXPECT_NE(out, input);
    EXPECT_EQ(frameDims(*out), Eigen::Vector3i(8, 8, 1));
    EXPECT_EQ(out->get(0)->descriptor().spacing(), Eigen::Vector3d(0.5, 0.5, 1.0));
    // Neighbouring pixels of the input differ by 1; after the round trip through 2 mm some are equal.
    const auto* values = TypedImage<float>::cast(out->mem(0));
    int equalNeighbours = 0;
    for (int x = 0; x + 1 < 8; ++x)
        equalNeighbours += values->value(x, 3) == values->value(x + 1, 3);
    EXPECT_GT(equalNeighbours, 0);

    EXPECT_EQ(processingError(ResolutionReductionOperation(Eigen::Vector3d(1, 0, 1)), input),
              "[ML.ResolutionReductionOperation] 'target_spacing' must be positive");

    // Labels are left alone by default.
    DataItem item;
    auto labels = frameOf(8, 8, 1);
    item.set("labels", labels);
    item.get("labels")->tagAsTarget();
    op.process(item);
    EXPECT_EQ(item.get("labels")->content(), labels);
}

/*
 * Pins how filtering and resampling operations are built in two situations that must not be
 * confused. With std::nullopt no configuration takes place and the defaults hold; with a
 * Properties object the operation is configured, and a missing required key makes the builder
 * return null. An operation can therefore have a default value and still refuse an empty
 * configuration. No image is processed here.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/intensity/HighPassOperation.h>
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperation.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>
#include <RavelithML/operations/orientation/ResampleKeepingAspectRatioOperation.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>
#include <RavelithML/operations/orientation/ResampleToInputOperation.h>
#include <RavelithML/operations/orientation/ResolutionReductionOperation.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>

#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ravelith;
using namespace Ravelith::ML;

TEST(FilteringAndResamplingBuilders, DefaultsWithoutProperties)
{
    auto highPass = makeUniqueOperation<HighPassOperation>(std::nullopt);
    EXPECT_EQ(highPass->p_halfKernelSize.value(), 1);
    EXPECT_EQ(highPass->name(), "HighPassOperation");
    // Filters that change intensities skip labels, since blending label values would invent
    // classes; the resampling operations further down mostly take everything, to keep labels on
    // the same grid as their images.
    EXPECT_EQ(highPass->processingPolicy(), Operation::EverythingButLabels);

    auto smooth = makeUniqueOperation<SmoothOperation>(std::nullopt);
    EXPECT_EQ(smooth->p_halfKernelSize.value(), Eigen::Vector3d(1, 1, 1));
    EXPECT_FALSE(smooth->p_kernelSizeInMm.value());
    EXPECT_EQ(smooth->processingPolicy(), Operation::EverythingButLabels);

    auto resample = makeUniqueOperation<ResampleOperation>(std::nullopt);
    EXPECT_EQ(resample->p_resolution.value(), Eigen::Vector3d(1, 1, 1));
    EXPECT_TRUE(resample->p_preserveExtent.value());
    EXPECT_EQ(resample->processingPolicy(), Operation::Everything);

    auto dims = makeUniqueOperation<ResampleDimsOperation>(std::nullopt);
    EXPECT_EQ(dims->p_targetDims.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(dims->processingPolicy(), Operation::Everything);

    auto toInput = makeUniqueOperation<ResampleToInputOperation>(std::nullopt);
    EXPECT_EQ(toInput->name(), "ResampleToInputOperation");
    EXPECT_EQ(toInput->processingPolicy(), Operation::Everything);

    auto reduction = makeUniqueOperation<ResolutionReductionOperation>(std::nullopt);
    EXPECT_EQ(reduction->p_targetSpacing.value(), Eigen::Vector3d(1, 1, 1));
    EXPECT_EQ(reduction->processingPolicy(), Operation::EverythingButLabels);

    auto aspect = makeUniqueOperation<ResampleKeepingAspectRatioOperation>(std::nullopt);
    // The empty string is the default here, and the three target dimensions are separate integers
    // instead of one vector, so each is checked on its own.
    EXPECT_EQ(aspect->p_keepAspectRatioWrt.value(), "");
    EXPECT_EQ(aspect->p_targetDimX.value(), 1);
    EXPECT_EQ(aspect->p_targetDimY.value(), 1);
    EXPECT_EQ(aspect->p_targetDimZ.value(), 1);

    auto approximate = makeUniqueOperation<ApproximateToHigherResolutionOperation>(std::nullopt);
    EXPECT_EQ(approximate->p_epsilon.value(), 1.0);
    // The reported name differs from the class name, so code that looks this operation up by
    // name() has to use the text given here.
    EXPECT_EQ(approximate->name(), "ImageFilterUpsamplingOperation");
}

TEST(FilteringAndResamplingBuilders, RequiredKeysMustBeGiven)
{
    // Captures the log while the builders below are made to fail.
    Log::CaptureSink log;
    // An empty Properties object still counts as a configuration, unlike std::nullopt above, so
    // the required keys are looked for and missed.
    const Properties none;
    EXPECT_FALSE(makeUniqueOperation<HighPassOperation>(none));
    EXPECT_FALSE(makeUniqueOperation<SmoothOperation>(none));
    EXPECT_FALSE(makeUniqueOperation<ResampleOperation>(none));
    EXPECT_FALSE(makeUniqueOperation<ResampleDimsOperation>(none));
    EXPECT_FALSE(makeUniqueOperation<ResolutionReductionOperation>(none));
    // These two have no required key, so an empty configuration is enough and they serve as the
    // counterpart to the refusals above.
    EXPECT_TRUE(makeUniqueOperation<ResampleToInputOperation>(none));
    EXPECT_TRUE(makeUniqueOperation<ApproximateToHigherResolutionOperation>(none));

    Properties given;
    given.setParam("half_kernel_size", 3);
    auto highPass = makeUniqueOperation<HighPassOperation>(given);
    ASSERT_TRUE(highPass);
    // The value 3 differs from the default of 1, which shows that the key was really read.
    EXPECT_EQ(highPass->p_halfKernelSize.value(), 3);
}

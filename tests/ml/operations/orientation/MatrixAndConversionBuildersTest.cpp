/*
 * Pins the settings that matrix, spacing and conversion operations have when they are built
 * without any properties. Each one is built from std::nullopt and its parameters are read back
 * directly, without processing an image. The defaults are mostly neutral values, such as zero
 * angles and unit scales, so changing one would alter pipelines that leave the key out.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/orientation/ConvertSlicesToVolumeOperation.h>
#include <RavelithML/operations/orientation/ConvertVolumeToSlicesOperation.h>
#include <RavelithML/operations/orientation/RectifyRotationOperation.h>
#include <RavelithML/operations/orientation/RotationOperation.h>
#include <RavelithML/operations/orientation/ScalingOperation.h>
#include <RavelithML/operations/orientation/SetMatrixToIdentityOperation.h>
#include <RavelithML/operations/orientation/SetSpacingOperation.h>
#include <RavelithML/operations/orientation/StandardizeImageAxesOperation.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ravelith;
using namespace Ravelith::ML;

TEST(MatrixAndConversionBuilders, DefaultsWithoutProperties)
{
    auto rotation = makeUniqueOperation<RotationOperation>(std::nullopt);
    // Zero angles describe no turn, so a rotation built without settings is neutral even though it
    // applies at once.
    EXPECT_EQ(rotation->p_angles.value(), Eigen::Vector3d::Zero());
    EXPECT_FALSE(rotation->p_adjustSize.value());
    EXPECT_TRUE(rotation->p_applyNow.value());
    EXPECT_EQ(rotation->processingPolicy(), Operation::Everything);

    auto scaling = makeUniqueOperation<ScalingOperation>(std::nullopt);
    EXPECT_EQ(scaling->p_scales.value(), Eigen::Vector3d::Ones());
    EXPECT_TRUE(scaling->p_applyNow.value());

    EXPECT_EQ(makeUniqueOperation<SetMatrixToIdentityOperation>(std::nullopt)->name(), "SetMatrixToIdentityOperation");
    EXPECT_EQ(makeUniqueOperation<RectifyRotationOperation>(std::nullopt)->name(), "RectifyRotationOperation");
    EXPECT_EQ(makeUniqueOperation<StandardizeImageAxesOperation>(std::nullopt)->p_coordinateSystem.value(), "LPS");
    EXPECT_EQ(makeUniqueOperation<SetSpacingOperation>(std::nullopt)->p_spacing.value(), Eigen::Vector3d::Ones());

    auto toVolume = makeUniqueOperation<ConvertSlicesToVolumeOperation>(std::nullopt);
    auto toSlices = makeUniqueOperation<ConvertVolumeToSlicesOperation>(std::nullopt);
    // The two conversions are opposites and need the same default axis, or a round trip with
    // default settings would stack along a different axis than it was split.
    EXPECT_EQ(toVolume->p_axis.value(), "z");
    EXPECT_EQ(toSlices->p_axis.value(), "z");
    // Both conversions are pinned to the CPU by default, unlike a setting that is left to the
    // presence of a GPU.
    EXPECT_EQ(toVolume->computingDevice(), ComputingDevice::ForceCPU);
    EXPECT_EQ(toSlices->computingDevice(), ComputingDevice::ForceCPU);
}

/*
 * Builds the four deformation operations through makeUniqueOperation, once with std::nullopt and
 * once with an empty Properties, and checks the result. The first form leaves the parameters at
 * their defaults, the second looks the keys up and yields null if a required one is absent.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/cropping/DeformationOperation.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>
#include <RavelithML/operations/cropping/InvertDiffeomorphismOperation.h>
#include <RavelithML/operations/orientation/BakeDeformationOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

TEST(DeformationBuilders, DefaultsWithoutProperties)
{
    auto deformation = makeUniqueOperation<DeformationOperation>(std::nullopt);
    ASSERT_TRUE(deformation);
    // Eight zero vectors fit the default grid of one subdivision per axis: (1 + 1) * (1 + 1) * (1
    // + 1) = 8 control points.
    EXPECT_EQ(deformation->p_displacements.value(), std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()));
    EXPECT_EQ(deformation->numControlPoints(), 8);

    auto diffeomorphism = makeUniqueOperation<DiffeomorphismOperation>(std::nullopt);
    ASSERT_TRUE(diffeomorphism);
    // The field is a plain member and not a parameter, so building by name leaves it null until a
    // caller sets it.
    EXPECT_FALSE(diffeomorphism->velocityField);
    EXPECT_EQ(diffeomorphism->p_paddingMode.value(), PaddingMode::Clamp);
    EXPECT_FALSE(diffeomorphism->p_adjustSize.value());
    EXPECT_TRUE(diffeomorphism->p_scaleAndSquare.value());
    EXPECT_EQ(diffeomorphism->p_numIntegrationSteps.value(), 5);
    EXPECT_TRUE(diffeomorphism->supportsInversion());

    auto bake = makeUniqueOperation<BakeDeformationOperation>(std::nullopt);
    ASSERT_TRUE(bake);
    EXPECT_TRUE(bake->p_adjustSize.value());
    EXPECT_TRUE(makeUniqueOperation<InvertDiffeomorphismOperation>(std::nullopt));

    // Only the free-form deformation has required keys.
    const Properties none;
    EXPECT_FALSE(makeUniqueOperation<DeformationOperation>(none));
    EXPECT_TRUE(makeUniqueOperation<DiffeomorphismOperation>(none));
    EXPECT_TRUE(makeUniqueOperation<BakeDeformationOperation>(none));
    EXPECT_TRUE(makeUniqueOperation<InvertDiffeomorphismOperation>(none));
}

} // namespace

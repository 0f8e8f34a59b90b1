/*
 * Checks that the geometry operations can be created through the factory by their short names and
 * come out as the right type with their default settings. The family has to be registered first,
 * since the lookup goes through the shared factory. Each result arrives as a general operation and
 * is cast to its concrete type before its parameters are read.
 */
#include "OrientationTesting.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/cropping/EnsureOneToOneMatrixMappingOperation.h>
#include <RavelithML/operations/orientation/ApplyTopDownFlagOperation.h>
#include <RavelithML/operations/orientation/AxisFlipOperation.h>
#include <RavelithML/operations/orientation/AxisRotationOperation.h>
#include <RavelithML/operations/orientation/BakeTransformationOperation.h>
#include <RavelithML/registration/Families.h>

using namespace OrientationTesting;

TEST(GeometryBuilders, DefaultsWhenCreatedByName)
{
    // Has to run before the first create call, which looks the names up in the factory this fills.
    registerOperationFamily();

    // Without properties the builders give their defaults.
    auto create = [](const char* name) {
        // The empty optional means that no configuration was given at all, which differs from
        // passing a Properties object without keys.
        return getCppOperationFactory()->create(name, std::optional<const Properties>());
    };
    auto flip = create("AxisFlip");
    ASSERT_TRUE(dynamic_cast<AxisFlipOperation*>(flip.get()));
    EXPECT_EQ(flip->name(), "AxisFlipOperation");
    EXPECT_TRUE(dynamic_cast<AxisFlipOperation&>(*flip).p_axes.value().empty());

    auto topDown = create("ApplyTopDownFlag");
    ASSERT_TRUE(dynamic_cast<ApplyTopDownFlagOperation*>(topDown.get()));
    EXPECT_EQ(topDown->name(), "ApplyTopDownFlagOperation");
    // The cast to the flip type works because the top-down operation derives from it; its default
    // is the y axis, where a plain flip starts with no axes.
    EXPECT_EQ(dynamic_cast<AxisFlipOperation&>(*topDown).p_axes.value(), std::vector<std::string>{"y"});

    auto rotation = create("AxisRotation");
    ASSERT_TRUE(dynamic_cast<AxisRotationOperation*>(rotation.get()));
    EXPECT_TRUE(dynamic_cast<AxisRotationOperation&>(*rotation).p_axes.value().empty());
    EXPECT_TRUE(dynamic_cast<AxisRotationOperation&>(*rotation).p_angles.value().empty());

    auto bake = create("BakeTransformation");
    ASSERT_TRUE(dynamic_cast<BakeTransformationOperation*>(bake.get()));
    EXPECT_EQ(dynamic_cast<BakeTransformationOperation&>(*bake).p_paddingMode.value(), PaddingMode::Zero);
    // Baking is the operation here that returns a new set, so it has to declare that its input
    // stays unmodified.
    EXPECT_TRUE(bake->doesNotModifyInput());

    auto mapping = create("EnsureOneToOneMatrixMapping");
    ASSERT_TRUE(dynamic_cast<EnsureOneToOneMatrixMappingOperation*>(mapping.get()));
    EXPECT_EQ(mapping->name(), "EnsureOneToOneMatrixMappingOperation");
    EXPECT_EQ(mapping->processingPolicy(), Operation::Everything);
    // Under this policy labels are processed too, so that they stay aligned with the images.
    for (const auto* op : {flip.get(), topDown.get(), rotation.get(), bake.get()})
        EXPECT_EQ(op->processingPolicy(), Operation::Everything) << op->name();
}

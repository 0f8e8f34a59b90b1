/*
 * Checks the state of four label map operations created by name through the factory without
 * properties, after the family has been registered. It also pins that Inverse draws a line between
 * no properties, which gives a default object, and properties with an empty identifier, which give
 * no object.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/labelmaps/CopyOperation.h>
#include <RavelithML/operations/labelmaps/EnsureExplicitMaskOperation.h>
#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>
#include <RavelithML/operations/labelmaps/InverseOperation.h>
#include <RavelithML/registration/Families.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

TEST(LabelmapBuilders, DefaultsWhenCreatedByName)
{
    registerOperationFamily();

    auto create = [](const char* name, std::optional<const Properties> p = std::nullopt) {
        return getCppOperationFactory()->create(name, std::move(p));
    };
    auto copy = create("Copy");
    auto* copyOp = dynamic_cast<CopyOperation*>(copy.get());
    ASSERT_TRUE(copyOp);
    // The name an operation reports carries the suffix "Operation", whereas the factory key "Copy"
    // does not; the two strings are not interchangeable.
    EXPECT_EQ(copy->name(), "CopyOperation");
    EXPECT_TRUE(copyOp->p_source.value().empty());
    EXPECT_TRUE(copyOp->p_target.value().empty());

    auto subset = create("ExtractSubset");
    ASSERT_TRUE(dynamic_cast<ExtractSubsetOperation*>(subset.get()));
    EXPECT_EQ(dynamic_cast<ExtractSubsetOperation&>(*subset).p_subset.value(), std::vector<int>{0});

    auto mask = create("EnsureExplicitMask");
    ASSERT_TRUE(dynamic_cast<EnsureExplicitMaskOperation*>(mask.get()));
    EXPECT_EQ(mask->processingPolicy(), Operation::Everything);
    EXPECT_EQ(mask->computingDevice(), ComputingDevice::ForceCPU);

    auto inverse = create("Inverse");
    ASSERT_TRUE(dynamic_cast<InverseOperation*>(inverse.get()));
    // Without properties the identifier may be empty and creation still succeeds; the refusal
    // further down applies only once properties are passed.
    EXPECT_EQ(dynamic_cast<InverseOperation&>(*inverse).target_identifier.value(), "");

    LogLevel level;
    // A given but empty identifier is refused as well as a missing one.
    Properties emptyIdentifier;
    emptyIdentifier.setParam("target_identifier", std::string());
    // A refused configuration shows up as a null pointer from create, not as an exception.
    EXPECT_FALSE(create("Inverse", emptyIdentifier));
}

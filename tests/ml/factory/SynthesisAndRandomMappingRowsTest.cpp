/*
 * Creates three operations by name from the factories, checking that each is built with its sample
 * properties and that an empty property set yields none.
 */
#include <RavelithML/registration/Families.h>
#include <RavelithML/operations/Operation.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

TEST(SynthesisAndRandomMappingRows, CreatedByNameWithTheirRequiredKeys)
{
    registerAllFamilies();
    Properties synthesis, diffeomorphism, mapping;
    synthesis.setParam("mean_range", "-1 1");
    synthesis.setParam("standard_dev_range", "0 1");
    synthesis.setParam("output_field", "out");
    diffeomorphism.setParam("max_abs_displacement", "5");
    diffeomorphism.setParam("velocity_field_resolution", "10 10 10");
    mapping.setParam("random_range", "0.1");
    // The literals differ in length but decay to const char*, so all three pairs have one type, as
    // the braced list requires.
    for (const auto& [name, properties] : {std::pair{"RandomImageFromLabel", synthesis},
                                           std::pair{"RandomDiffeomorphism", diffeomorphism},
                                           std::pair{"RandomLinearIntensityMapping", mapping}})
    {
        SCOPED_TRACE(name);
        auto op = Operation::createFromFactories(Operation::Specs(name, properties));
        // Ends the test on a null result, since the next check dereferences it.
        ASSERT_TRUE(op);
        // The registered name lacks the suffix: "RandomDiffeomorphism" creates an operation named
        // "RandomDiffeomorphismOperation".
        EXPECT_EQ(op->name(), std::string(name) + "Operation");
        // Every one of them has required keys.
        EXPECT_FALSE(Operation::createFromFactories(Operation::Specs(name, Properties())));
    }
}

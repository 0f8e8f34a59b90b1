/*
 * Creates the normalization operations by name and checks the names they report, then checks that
 * the percentile one is refused without its keys.
 */
#include <RavelithML/operations/Operation.h>
#include <RavelithML/registration/Families.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

TEST(NormalizationOperationRows, CreatedByNameWithTheirConfiguration)
{
    registerAllFamilies();
    Properties none, percentiles;
    percentiles.setParam("min_percentile", 0.01f);
    percentiles.setParam("max_percentile", 0.99f);
    // The pairs deduce const char* from the literals, so names of different lengths still share
    // the one type that the braced list needs.
    for (const auto& [name, properties] :
         {std::pair{"NormalizeUniform", none}, std::pair{"NormalizeNormal", none}, std::pair{"NormalizeMAD", none},
          std::pair{"NormalizePercentile", percentiles}})
    {
        SCOPED_TRACE(name);
        auto op = Operation::createFromFactories(Operation::Specs(name, properties));
        ASSERT_TRUE(op);
        EXPECT_EQ(op->name(), std::string(name) + "Operation");
    }
    // Both percentiles are required.
    EXPECT_FALSE(Operation::createFromFactories(Operation::Specs("NormalizePercentile", none)));
}

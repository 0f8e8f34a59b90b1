/*
 * Checks the name tables of the registration families and what registering them does. The first
 * tests compare the names in each table with fixed lists, order included. The later ones register
 * twice, into a test factory, a local predicate registry and the real families, and read the
 * captured log to see what the repeat said. The test factory is a process-wide singleton, so what
 * one test registers there is still present for the next.
 */
#include "ml/factory/FactoryTestTypes.h"

#include <RavelithML/registration/Families.h>

#include <gtest/gtest.h>

#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

// A set drops repeats, so the two sizes agree only if no name occurs twice.
bool allDistinct(const std::vector<std::string>& names)
{
    return std::set<std::string>(names.begin(), names.end()).size() == names.size();
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using TestFactory = Factory<Thing, const Props&>;

// The class is fixed by the template argument, which leaves a plain function of the name whose
// address fits into a FamilyRow.
template <typename X>
void addThing(const std::string& name)
{
    Singleton<TestFactory>::instance().registerType<X>(name);
}

bool positive(const int& v)
{
    return v > 0;
}

} // namespace

TEST(Families, OperationTableHoldsOperationsThenSamplers)
{
    const auto names = familyNames(operationFamily());
    // 116 operations at 0 to 115 and 6 samplers after them make 122. Another size ends the test
    // here, before the fixed indices below are read.
    ASSERT_EQ(names.size(), 122u);
    EXPECT_TRUE(allDistinct(names));
    EXPECT_EQ(names.front(), "AddCenterBox");
    EXPECT_EQ(names[115], "UnmarkAsTarget");
    const std::vector<std::string> samplers(names.begin() + 116, names.end());
    EXPECT_EQ(samplers, (std::vector<std::string>{"DefaultROISampler", "RandomROISampler", "CenterROISampler",
                                                  "SplitROISampler", "LabelROISampler", "OrientedROISampler"}));
    for (size_t i = 0; i < 116; ++i)
    {
        EXPECT_FALSE(endsWith(names[i], "Operation")) << names[i];
        EXPECT_FALSE(endsWith(names[i], "ROISampler")) << names[i];
    }
}

TEST(Families, ReaderLoaderFilterAndMetricTables)
{
    EXPECT_EQ(familyNames(readerFamily()), (std::vector<std::string>{"filesystem", "datalist"}));
    const auto loaders = familyNames(loaderFamily());
    EXPECT_EQ(loaders, (std::vector<std::string>{"batch", "repeat", "randomize", "shuffle", "map", "filter",
                                                 "filter_empty_element_content", "interleave", "split", "preprocess",
                                                 "sample", "cache", "memory_cache", "disk_cache", "prefetch"}));
    EXPECT_EQ(familyNames(filterFunctions()),
              (std::vector<std::string>{"is_empty", "has_zero_input_image", "has_zero_target_image"}));
    EXPECT_EQ(familyNames(metricFamily()),
              (std::vector<std::string>{"ImagewiseClassificationMetrics", "DiceMetric", "SurfaceDistancesMetric",
                                        "PixelwiseClassificationMetrics"}));
}

TEST(Families, RegisteringAFamilyKeepsItsOrderAndSkipsMissingClasses)
{
    // The names are not in alphabetical order, so a registration that sorted them would fail the
    // test. The null function is the row to be skipped.
    const FamilyRow rows[] = {
        {"zeta", &addThing<ThingA>},
        {"later", nullptr},
        {"alpha", &addThing<ThingB>},
        {"mid", &addThing<ThingA>},
    };
    EXPECT_EQ(registrableNames(rows), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    registerFamily(rows);
    auto& factory = Singleton<TestFactory>::instance();
    EXPECT_EQ(factory.availableTypes(), registrableNames(rows));
    EXPECT_EQ(factory.create("alpha", Props{})->kind(), "B");

    // A second run changes nothing and only warns about each name.
    LogLevelGuard guard;
    Log::CaptureSink sink;
    registerFamily(rows);
    EXPECT_EQ(factory.availableTypes(), registrableNames(rows));
    // Three and not four, as the row with the null function gives no such message.
    EXPECT_EQ(sink.count("Skipping type registration: '", 3, "ML.Factory"), 3u);
}

TEST(Families, PredicatesAreRegisteredWrapped)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    Registry<std::function<bool(const int&)>> registry;
    EXPECT_TRUE(registerPredicate(registry, "positive", &positive));
    // Kept so that its address can be compared after the second registration, which shows that the
    // entry was not replaced.
    const auto* wrapped = registry.getItem("positive");
    ASSERT_NE(wrapped, nullptr);
    EXPECT_TRUE((*wrapped)(2));
    EXPECT_FALSE((*wrapped)(0));

    EXPECT_FALSE(registerPredicate(registry, "positive", &positive));
    EXPECT_EQ(registry.getItem("positive"), wrapped) << "the registered function stays";
    EXPECT_TRUE(sink.contains("Item 'positive' already registered", 4, "ML.Registry"));
}

TEST(Families, PluginRegistrationCanRunTwice)
{
    // This run stays outside the capture, since it may well add names that are new to the process.
    registerAllFamilies();
    LogLevelGuard guard;
    Log::CaptureSink sink;
    registerAllFamilies();
    // Only names whose classes exist are registered; a repeat adds nothing and logs only duplicates.
    for (const auto& e : sink.entries())
        EXPECT_TRUE(e.text.find("already registered") != std::string::npos) << e.text;
}

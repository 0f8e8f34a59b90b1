/*
 * Checks how createMetric makes and configures a metric when a factory is asked for it by name.
 * The fixture registers two metrics; each test creates one with chosen properties and reads the
 * result and the log lines that the sink caught. ClassCountMetric shows that a property replaces a
 * constructor's starting value while the other value stays. FragileMetric throws from configure,
 * by key, which tells the exceptions that become a logged null from those that reach the caller,
 * and its static counter shows that the half-configured object is destroyed.
 */
#include "ml/factory/FactoryTestTypes.h"

#include <RavelithML/factory/Factory.h>
#include <RavelithML/registration/MetricBuilder.h>

#include <Ravelith/Core/Parameter.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace Ravelith::ML::testing {

struct TestMetric : Configurable
{
};

/// Starts from constructor arguments, which configuration may replace.
struct ClassCountMetric : TestMetric
{
    ClassCountMetric(int classes, bool ignoreBackground)
    {
        numClasses.setValue(classes);
        this->ignoreBackground.setValue(ignoreBackground);
    }
    Parameter<int> numClasses{"num_classes", 0, this};
    Parameter<bool> ignoreBackground{"ignore_background", false, this};
};

/// Fails while it is made or configured, as asked.
struct FragileMetric : TestMetric
{
    static inline int alive = 0;
    static inline int whatCalls = 0;
    FragileMetric() { ++alive; }
    ~FragileMetric() override { --alive; }
    bool configure(const Properties* p) override
    {
        if (p->contains("standard"))
            throw std::invalid_argument("bad crop margin");
        // An int does not derive from std::exception, so a handler for the standard type does not
        // catch it.
        if (p->contains("other"))
            throw 7;
        if (p->contains("counted"))
            throw CountingError(&whatCalls);
        return Configurable::configure(p);
    }
};

} // namespace Ravelith::ML::testing

// ClassCountMetric has no default constructor, so this specialization gives the instance to
// configure. Its values, 2 and true, differ from the parameters' own defaults, 0 and false, so a
// test can tell which of them it sees.
template <>
struct Ravelith::ML::MetricStart<ClassCountMetric>
{
    static std::unique_ptr<ClassCountMetric> make() { return std::make_unique<ClassCountMetric>(2, true); }
};

namespace {

using MetricFactory = Factory<TestMetric, const Properties&>;

struct MetricBuilderTest : ::testing::Test
{
    MetricBuilderTest()
    {
        factory.registerType<ClassCountMetric>("ClassCountMetric", &createMetric<ClassCountMetric>);
        factory.registerType<FragileMetric>("FragileMetric", &createMetric<FragileMetric>);
    }
    MetricFactory factory;
    // At level 0 the lines of level 4 that the tests look for get through to the sink.
    LogLevelGuard guard{0};
    Log::CaptureSink sink;
};

} // namespace

TEST_F(MetricBuilderTest, PropertiesReplaceTheStartingValues)
{
    auto metric = factory.create("ClassCountMetric", Properties());
    ASSERT_NE(metric, nullptr);
    auto& counts = static_cast<ClassCountMetric&>(*metric);
    EXPECT_EQ(counts.numClasses.value(), 2);
    EXPECT_TRUE(counts.ignoreBackground.value());

    Properties props;
    props.setParam("num_classes", 5);
    metric = factory.create("ClassCountMetric", props);
    ASSERT_NE(metric, nullptr);
    EXPECT_EQ(static_cast<ClassCountMetric&>(*metric).numClasses.value(), 5);
    EXPECT_TRUE(static_cast<ClassCountMetric&>(*metric).ignoreBackground.value());
    EXPECT_TRUE(sink.entries().empty());
}

TEST_F(MetricBuilderTest, StandardExceptionsAreLoggedAndGiveNull)
{
    Properties props;
    props.setParam("standard", 1);
    EXPECT_EQ(factory.create("FragileMetric", props), nullptr);
    EXPECT_EQ(FragileMetric::alive, 0);
    EXPECT_EQ(sink.entries().size(), 1u);
    EXPECT_TRUE(sink.contains("createMetric: bad crop margin", 4, "ML.Metric"));
    EXPECT_FALSE(sink.contains("", -1, "ML.Factory"));

    // Level 5 lies above the line's level 4, so the second failure still gives null but the sink
    // stays at one entry.
    Log::g_globalLevel = 5;
    EXPECT_EQ(factory.create("FragileMetric", props), nullptr);
    EXPECT_EQ(sink.entries().size(), 1u);

    // The exception's text is not even asked for when the line is dropped.
    Properties counted;
    counted.setParam("counted", 1);
    EXPECT_EQ(factory.create("FragileMetric", counted), nullptr);
    // The counter is static and is not reset between tests; the exact 0 and 1 hold because no
    // other test sets the key "counted".
    EXPECT_EQ(FragileMetric::whatCalls, 0);
    Log::g_globalLevel = 0;
    EXPECT_EQ(factory.create("FragileMetric", counted), nullptr);
    EXPECT_EQ(FragileMetric::whatCalls, 1);
    EXPECT_TRUE(sink.contains("createMetric: counted", 4, "ML.Metric"));
}

TEST_F(MetricBuilderTest, OtherExceptionsReachTheCaller)
{
    Properties props;
    props.setParam("other", 1);
    EXPECT_THROW(factory.create("FragileMetric", props), int);
    EXPECT_EQ(FragileMetric::alive, 0);
    EXPECT_TRUE(sink.entries().empty());
}

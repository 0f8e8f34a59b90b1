/*
 * Drives makeUniqueOperation through a factory and checks what happens after each outcome of
 * configure. The test operation picks its outcome from the key it is given, and its static
 * counters show whether configure ran and whether the object was destroyed. The fixture registers
 * it as "Clip" and captures the log, so a test can compare the returned pointer, the messages and
 * the recorded failure reason.
 */
#include "FactoryTestTypes.h"

#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/Factory.h>
#include <RavelithML/operations/OperationBuilder.h>

#include <Ravelith/Core/Properties.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace Ravelith::ML::testing {

struct TestOperation
{
    virtual ~TestOperation() = default;
    virtual bool configure(const Properties& p) = 0;
};

/// Accepts "value" (an int), refuses "refuse", throws for "throw" (an OperationException) and "crash".
struct BuiltClipOperation : TestOperation
{
    // Not reset by the fixture, so an operation leaked in one test also shows up in later ones.
    static inline int alive = 0;
    static inline int configureCalls = 0;
    BuiltClipOperation() { ++alive; }
    ~BuiltClipOperation() override { --alive; }
    bool configure(const Properties& p) override
    {
        ++configureCalls;
        if (p.contains("throw"))
            throw OperationException("[ML.ClipOperation] min must not exceed max");
        if (p.contains("crash"))
            throw std::logic_error("broken");
        if (p.contains("refuse"))
            return false;
        // An absent value is accepted and leaves the default; a present one must convert. "7" sets
        // 7, while "x" fails to convert although the key is there, so the result is false.
        return p.param("value", value) || !p.contains("value");
    }
    int value = 1; // the default
};

} // namespace Ravelith::ML::testing

namespace {

using OperationFactory = Factory<TestOperation, std::optional<const Properties>>;

struct OperationBuilderTest : ::testing::Test
{
    OperationBuilderTest()
    {
        factory.registerType<BuiltClipOperation>("Clip", &makeUniqueOperation<BuiltClipOperation>);
        // Static, so calls from earlier tests would otherwise be counted too.
        BuiltClipOperation::configureCalls = 0;
    }
    std::unique_ptr<TestOperation> create(std::optional<const Properties> props)
    {
        return factory.create("Clip", std::move(props));
    }
    OperationFactory factory;
    LogLevelGuard guard{0};
    Log::CaptureSink sink;
    // The class name as the Itanium C++ ABI encodes it, with each part preceded by its length,
    // such as 18 for BuiltClipOperation. Renaming or moving the class changes this text, and an
    // unnamed namespace would alter it as well.
    const std::string category = "N8Ravelith2ML7testing18BuiltClipOperationE";
};

Properties withParam(const char* name, const char* value)
{
    Properties p;
    // Stored as a string, so reading "value" as an int also exercises the conversion from text.
    p.setParam(name, std::string(value));
    return p;
}

} // namespace

TEST_F(OperationBuilderTest, WithoutPropertiesTheDefaultsStand)
{
    auto op = create(std::nullopt);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(static_cast<BuiltClipOperation&>(*op).value, 1);
    // Missing properties skip configure altogether, which differs from passing empty ones.
    EXPECT_EQ(BuiltClipOperation::configureCalls, 0);
    EXPECT_TRUE(sink.entries().empty());
}

TEST_F(OperationBuilderTest, AcceptedPropertiesConfigureTheOperation)
{
    std::optional<const Properties> props(withParam("value", "7"));
    auto op = create(props);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(static_cast<BuiltClipOperation&>(*op).value, 7);
    EXPECT_EQ(BuiltClipOperation::configureCalls, 1);
    EXPECT_TRUE(sink.entries().empty());
}

TEST_F(OperationBuilderTest, RefusedConfigurationLogsUnderTheTypeName)
{
    struct Case
    {
        const char* param;
        const char* expected;
    };
    const Case cases[] = {
        {"refuse", "Failed to configure operation with the given properties."},
        {"value", "Failed to configure operation with the given properties."}, // "x" is no int
        {"throw", "[ML.ClipOperation] min must not exceed max"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.param);
        // Drops the previous case's message, so the count of one below belongs to this case alone.
        sink.clear();
        // Has to exist before the creation starts in order to pick up its reason; a new one for
        // each case keeps the reasons apart.
        const CreationFailure failure;
        EXPECT_EQ(create(withParam(c.param, "x")), nullptr);
        // The object was built before configure refused it, so zero shows that it was destroyed
        // and not leaked.
        EXPECT_EQ(BuiltClipOperation::alive, 0);
        EXPECT_EQ(sink.entries().size(), 1u);
        EXPECT_TRUE(sink.contains(c.expected, 4, category));
        // The text is also the reason of the failure for the caller.
        EXPECT_EQ(failure.reason(), c.expected);
    }
}

TEST_F(OperationBuilderTest, OtherExceptionsPassThroughAfterTheOperationIsDestroyed)
{
    // Only OperationException is turned into a null result; a std::logic_error reaches the caller.
    EXPECT_THROW(create(withParam("crash", "1")), std::logic_error);
    EXPECT_EQ(BuiltClipOperation::alive, 0);
    EXPECT_TRUE(sink.entries().empty());
}

TEST_F(OperationBuilderTest, DroppedFailuresLogNothing)
{
    // These failures are logged at level 4, so a threshold of 5 drops them. The first half sets it
    // globally, the second restores the global level and sets it for the category alone.
    Log::g_globalLevel = 5;
    EXPECT_EQ(create(withParam("refuse", "1")), nullptr);
    Log::g_globalLevel = 0;
    Log::setCategoryLevel(category, 5);
    EXPECT_EQ(create(withParam("throw", "1")), nullptr);
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_EQ(BuiltClipOperation::alive, 0);
}

TEST(OperationException, TextIsWhatItWasMadeWith)
{
    const OperationException e("plain text");
    EXPECT_STREQ(e.what(), "plain text");
    // Handlers that catch the standard base class must see the same text.
    const std::runtime_error& base = e;
    EXPECT_STREQ(base.what(), "plain text");
}

/*
 * Checks the factory as a registry of named creators: lookup, listing, duplicates, replacement,
 * logging and the ownership of arguments. Tests register types with the default builder or with
 * one of their own, call create by name, and compare the result with what CaptureSink recorded.
 * Whether a creator is still stored is read from the use count of a token that its builder
 * captures. Exceptions from a given builder leave create unchanged, whereas a constructor that
 * throws under the default builder ends as null. LogLevelGuard stands before the sink wherever
 * messages are expected, so that levels are known.
 */
#include "FactoryTestTypes.h"

#include <RavelithML/factory/Factory.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

using ThingFactory = Factory<Thing, const Props&>;
using LoaderFactory = Factory<Loader, std::vector<std::unique_ptr<Loader>>, const Props&>;

/// A builder that holds a token, so that a test can see when the creator keeping it is destroyed.
template <typename X>
ThingFactory::BuilderFunc<X> tokenBuilder(const std::shared_ptr<int>& token, int* calls = nullptr)
{
    // The lambda copies the token, so a stored builder adds one to its use count and gives it back
    // when destroyed. calls is kept as a plain pointer and must outlive the builder.
    return [token, calls](const Props& p) {
        if (calls)
            ++*calls;
        return std::make_unique<X>(p);
    };
}

} // namespace

TEST(Factory, UnknownNameGivesNullAndOneError)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    ThingFactory factory;
    EXPECT_EQ(factory.create("missing", Props{}), nullptr);
    EXPECT_FALSE(factory.hasType("missing"));
    EXPECT_TRUE(factory.availableTypes().empty());

    // The single entry comes from create; hasType and availableTypes add none for a missing name.
    EXPECT_EQ(sink.entries().size(), 1u);
    EXPECT_TRUE(sink.contains("missing is not a registered type.", 4, "ML.Factory"));
}

TEST(Factory, NamesAreExactAndAnyStringIsAName)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    ThingFactory factory;
    factory.registerType<ThingA>("batch");
    factory.registerType<ThingB>("");
    EXPECT_EQ(factory.create("Batch", Props{}), nullptr);
    EXPECT_TRUE(sink.contains("Batch is not a registered type.", 4, "ML.Factory"));
    EXPECT_FALSE(factory.hasType("Batch"));
    // Neither letter case nor a trailing space is ignored when names are matched.
    EXPECT_FALSE(factory.hasType("batch "));
    ASSERT_NE(factory.create("", Props{}), nullptr);
    EXPECT_EQ(factory.create("", Props{})->kind(), "B");

    // hasType never logs; create on a known name neither.
    sink.clear();
    EXPECT_TRUE(factory.hasType("batch"));
    auto made = factory.create("batch", Props{7});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind(), "A");
    EXPECT_EQ(static_cast<ThingA&>(*made).value, 7);
    EXPECT_TRUE(sink.entries().empty());
}

TEST(Factory, ListsNamesInRegistrationOrder)
{
    ThingFactory factory;
    // The names are deliberately out of alphabetical order, so a container that sorts its keys
    // would fail the comparison.
    const std::vector<std::string> names = {"zeta", "alpha", "Mid", "beta", "omega", "a", "kappa", "b"};
    for (const auto& name : names)
        factory.registerType<ThingA>(name);
    factory.registerType<ThingB>("alpha"); // skipped: keeps its place
    EXPECT_EQ(factory.availableTypes(), names);
}

TEST(Factory, DuplicateIsSkippedWithWarningAndFirstCreatorStays)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    ThingFactory factory;
    auto tokenA = std::make_shared<int>(0);
    auto tokenB = std::make_shared<int>(0);
    int callsB = 0;
    factory.registerType<ThingA>("n", tokenBuilder<ThingA>(tokenA));
    factory.registerType<ThingB>("n", tokenBuilder<ThingB>(tokenB, &callsB));

    // The count is back to the local reference alone, so the refused builder was already destroyed
    // when registerType returned.
    EXPECT_EQ(tokenB.use_count(), 1) << "the skipped builder is not stored";
    EXPECT_EQ(factory.create("n", Props{})->kind(), "A");
    EXPECT_EQ(callsB, 0);
    EXPECT_EQ(factory.availableTypes(), std::vector<std::string>{"n"});

    EXPECT_EQ(sink.entries().size(), 1u);
    EXPECT_TRUE(sink.contains("Skipping type registration: 'n' is already registered", 3, "ML.Factory"));

    // The default-builder form is skipped the same way.
    sink.clear();
    factory.registerType<ThingB>("n");
    EXPECT_EQ(factory.create("n", Props{})->kind(), "A");
    EXPECT_EQ(sink.count("Skipping type registration: 'n' is already registered", 3, "ML.Factory"), 1u);
}

TEST(Factory, ReplacementDestroysOldCreatorOnceAndKeepsThePlace)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    auto tokenA = std::make_shared<int>(0);
    auto tokenB = std::make_shared<int>(0);
    {
        ThingFactory factory;
        // Replacement is off unless asked for, and without this line the second "n" would be
        // skipped.
        factory.setAllowReplacement(true);
        factory.registerType<ThingA>("first");
        factory.registerType<ThingA>("n", tokenBuilder<ThingA>(tokenA));
        factory.registerType<ThingA>("last");
        EXPECT_EQ(tokenA.use_count(), 2);
        factory.registerType<ThingB>("n", tokenBuilder<ThingB>(tokenB));

        EXPECT_EQ(tokenA.use_count(), 1) << "the replaced creator and its builder are gone";
        EXPECT_EQ(tokenB.use_count(), 2);
        EXPECT_EQ(factory.create("n", Props{})->kind(), "B");
        // "n" was registered between two others, so removing and appending it on replacement would
        // show as first, last, n.
        EXPECT_EQ(factory.availableTypes(), (std::vector<std::string>{"first", "n", "last"}));
        EXPECT_EQ(sink.count("Re-registration: 'n' is already registered", 3, "ML.Factory"), 1u);
        EXPECT_EQ(sink.count("Skipping"), 0u);

        // Replacing through the default-builder form.
        factory.registerType<ThingA>("n");
        // The default-builder form also destroys the creator it replaces, which held the second
        // reference to tokenB.
        EXPECT_EQ(tokenB.use_count(), 1);
        EXPECT_EQ(factory.create("n", Props{})->kind(), "A");
    }
}

TEST(Factory, VerboseLogsBuilderRegistrationsOnly)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    ThingFactory factory;
    factory.setVerbose(true);
    factory.registerType<ThingA>("a", tokenBuilder<ThingA>(std::make_shared<int>()));
    factory.registerType<ThingA>("reader"); // default builder: never logs "Registering type: "
    factory.registerType<ThingB>("a", tokenBuilder<ThingB>(std::make_shared<int>())); // skipped
    // The setting can change between registrations and applies to those that follow; the same name
    // "a" was refused one line earlier.
    factory.setAllowReplacement(true);
    factory.registerType<ThingB>("a", tokenBuilder<ThingB>(std::make_shared<int>())); // replaced

    std::vector<std::pair<int, std::string>> seen;
    for (const auto& e : sink.entries())
    {
        EXPECT_EQ(e.category, "ML.Factory");
        seen.emplace_back(e.level, e.text);
    }
    const std::vector<std::pair<int, std::string>> expected = {
        {2, "Registering type: a"},
        {3, "Skipping type registration: 'a' is already registered"},
        {3, "Re-registration: 'a' is already registered"},
        {2, "Registering type: a"},
    };
    // The whole list is compared, so order and number both count: the first "a" gives one entry,
    // "reader" none, the skipped "a" only its warning, and the replacing "a" its warning followed
    // by the registration message, four in total.
    EXPECT_EQ(seen, expected);
}

TEST(Factory, DestructionDeletesEveryCreatorOnce)
{
    std::vector<std::shared_ptr<int>> tokens;
    for (int i = 0; i < 4; ++i)
        tokens.push_back(std::make_shared<int>(i));
    {
        ThingFactory factory;
        factory.setAllowReplacement(true);
        factory.registerType<ThingA>("x", tokenBuilder<ThingA>(tokens[0]));
        factory.registerType<ThingA>("y", tokenBuilder<ThingA>(tokens[1]));
        // Replaces the creator of "x", so tokens[0] is released here while the factory still
        // lives; the other three are released by its destructor.
        factory.registerType<ThingA>("x", tokenBuilder<ThingA>(tokens[2]));
        factory.registerType<ThingA>("z", tokenBuilder<ThingA>(tokens[3]));
        EXPECT_EQ(tokens[0].use_count(), 1);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(tokens[i].use_count(), 2);
    }
    // Covers both ways out, replacement and destruction: a count above 1 would mean a creator was
    // leaked.
    for (const auto& token : tokens)
        EXPECT_EQ(token.use_count(), 1);
}

TEST(Factory, ExceptionsFromBuildersPassThroughUnchanged)
{
    ThingFactory factory;
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // returning void, which does not fit the builder type.
    factory.registerType<ThingA>("throws", [](const Props&) -> std::unique_ptr<ThingA> {
        throw std::invalid_argument("bad value");
    });
    // Registering an empty builder is accepted; the std::bad_function_call comes only when create
    // calls it.
    factory.registerType<ThingA>("empty", ThingFactory::BuilderFunc<ThingA>{});
    factory.registerType<ThingA>("null", [](const Props&) { return std::unique_ptr<ThingA>(); });

    EXPECT_THROW(factory.create("empty", Props{}), std::bad_function_call);
    try
    {
        factory.create("throws", Props{});
        FAIL() << "expected an exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "bad value");
    }
    // Capturing starts after the throwing calls, so the check below concerns the null result
    // alone.
    LogLevelGuard guard;
    Log::CaptureSink sink;
    EXPECT_EQ(factory.create("null", Props{}), nullptr);
    EXPECT_TRUE(sink.entries().empty()) << "a null result adds no message";
}

TEST(Factory, LoaderListStaysWithCallerOnlyForUnknownName)
{
    // Level 5 silences the errors that the "fail" case and the unknown name would log; this test
    // looks only at ownership.
    LogLevelGuard guard(5); // quiet
    struct Case
    {
        const char* name;
        int created; // loaders expected alive after create (inside the result, if any)
        bool throws;
    };
    LoaderFactory factory;
    factory.registerType<Loader>("take");
    factory.registerType<FailingLoader>("fail");
    factory.registerType<Loader>("null", [](std::vector<std::unique_ptr<Loader>>, const Props&) {
        return std::unique_ptr<Loader>();
    });
    factory.registerType<Loader>("throw",
                                 [](std::vector<std::unique_ptr<Loader>>, const Props&) -> std::unique_ptr<Loader> {
                                     throw std::runtime_error("no");
                                 });
    factory.registerType<Loader>("empty", LoaderFactory::BuilderFunc<Loader>{});
    const Case cases[] = {
        {"take", 3, false}, {"fail", 0, false}, {"null", 0, false}, {"throw", 0, true}, {"empty", 0, true},
    };
    // Each round gets its own three loaders and counter. For a known name the caller's list must
    // end up empty whatever the outcome; only "take" keeps all 3 alive, inside made, while the
    // failing cases bring alive to 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int alive = 0;
        auto inputs = makeLoaders(3, &alive);
        std::unique_ptr<Loader> made;
        // When create throws, the assignment does not happen and made stays null, so it holds no
        // loader in the count below.
        if (c.throws)
            EXPECT_ANY_THROW(made = factory.create(c.name, std::move(inputs), Props{}));
        else
            made = factory.create(c.name, std::move(inputs), Props{});
        EXPECT_TRUE(inputs.empty());
        EXPECT_EQ(alive, c.created);
        if (c.created)
        {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->inputs.size(), 3u);
        }
    }

    int alive = 0;
    auto inputs = makeLoaders(3, &alive);
    // The name is looked up before the list is taken. std::move by itself moves nothing, so on an
    // unknown name the caller still has all three loaders and could use them for another call.
    EXPECT_EQ(factory.create("unknown", std::move(inputs), Props{}), nullptr);
    EXPECT_EQ(inputs.size(), 3u);
    EXPECT_EQ(alive, 3);
}

TEST(Factory, NothingIsLoggedWhenTheLoggerDropsIt)
{
    ThingFactory factory;
    // Verbose adds the level 2 registration messages, so the blocks below have information,
    // warnings and errors to drop.
    factory.setVerbose(true);
    // Registered before the sink exists, so that the same name in the first block is a duplicate
    // whose warning has to be dropped.
    factory.registerType<ThingA>("a", tokenBuilder<ThingA>(std::make_shared<int>()));
    Log::CaptureSink sink;
    {
        LogLevelGuard guard(5);
        factory.registerType<ThingA>("a", tokenBuilder<ThingA>(std::make_shared<int>()));
        EXPECT_EQ(factory.create("nope", Props{}), nullptr);
    }
    {
        LogLevelGuard guard(0);
        // Here the category level alone does the dropping, as the global level 0 lets messages
        // pass. The new name "b" would otherwise log its registration at level 2, and "nope" its
        // error at level 4.
        Log::setCategoryLevel("ML.Factory", 5);
        factory.registerType<ThingA>("b", tokenBuilder<ThingA>(std::make_shared<int>()));
        EXPECT_EQ(factory.create("nope", Props{}), nullptr);
    }
    EXPECT_TRUE(sink.entries().empty());
}

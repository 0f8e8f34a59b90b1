/*
 * Checks a single creator without a factory around it: who owns the arguments after create, what a
 * throwing constructor turns into, and when the builder is released. A test gives CreatorImpl a
 * builder of its own or leaves it the default one, then looks at the result, the caller's
 * arguments and the captured log. An empty builder makes create throw, while the default builder
 * catches what the constructor throws, logs one error in ML.Factory and gives null. Ownership is
 * read from numbers: the alive counter passed to makeLoaders, and the use count of a shared token.
 */
#include "FactoryTestTypes.h"

#include <RavelithML/factory/Creator.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace Ravelith::ML::testing {
/// A type in a named namespace, to check the exact form of the type name in messages.
struct FailingReader : Thing
{
    explicit FailingReader(const Props&) { throw std::runtime_error("File 'x.txt' does not exist."); }
    std::string kind() const override { return "never"; }
};
} // namespace Ravelith::ML::testing

namespace {

// Lives in the unnamed namespace, so its type name has a different form from that of
// FailingReader, and the expected message has to be built at run time.
struct LocalThrowing : Thing
{
    explicit LocalThrowing(const Props&) { throw std::runtime_error("local"); }
    std::string kind() const override { return "never"; }
};

using OptionalProps = std::optional<const Props>;
using OperationCreator = detail::CreatorImpl<ThingA, Thing, OptionalProps>;
using LoaderCreator = detail::CreatorImpl<Loader, Loader, std::vector<std::unique_ptr<Loader>>, const Props&>;

} // namespace

TEST(Creator, OptionalPropertiesReachTheBuilderAsACopy)
{
    const Props* seen = nullptr;
    bool hadValue = true;
    OperationCreator creator([&](OptionalProps props) {
        hadValue = props.has_value();
        seen = props ? &*props : nullptr;
        auto made = std::make_unique<ThingA>();
        // The value -1 marks a call without properties, which keeps it apart from the 5 passed
        // later.
        made->value = props ? props->value : -1;
        return made;
    });

    OptionalProps none;
    auto made = creator.create(std::move(none));
    EXPECT_FALSE(hadValue);
    EXPECT_EQ(static_cast<ThingA&>(*made).value, -1);

    OptionalProps given(Props{5});
    made = creator.create(std::move(given));
    EXPECT_TRUE(hadValue);
    EXPECT_EQ(static_cast<ThingA&>(*made).value, 5);
    ASSERT_TRUE(given.has_value()) << "the caller keeps its properties";
    EXPECT_EQ(given->value, 5);
    // The builder's parameter has ended by now, so seen is only compared as an address and must
    // not be dereferenced.
    EXPECT_NE(seen, &*given) << "the builder works on its own copy";
}

TEST(Creator, LoaderLeftoversAreDestroyedBeforeCreateReturns)
{
    int alive = 0;
    LoaderCreator creator([](std::vector<std::unique_ptr<Loader>> inputs, const Props&) {
        auto made = std::make_unique<Loader>();
        // Of the three loaders one moves into the result; the other two stay in the by-value
        // parameter and die with it, so alive falls from 3 to 1 by the time create has returned.
        made->inputs.push_back(std::move(inputs.front())); // takes over only the first
        return made;
    });
    auto inputs = makeLoaders(3, &alive);
    auto made = creator.create(std::move(inputs), Props{});
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(alive, 1);
    ASSERT_EQ(made->inputs.size(), 1u);
    made.reset();
    EXPECT_EQ(alive, 0);
}

TEST(Creator, EmptyBuilderThrowsAfterTakingTheArguments)
{
    int alive = 0;
    LoaderCreator loaders{LoaderCreator::BuilderFunc{}};
    auto inputs = makeLoaders(2, &alive);
    // The list is moved out of the caller's vector before the empty std::function is called, so
    // the loaders are destroyed while the exception unwinds and alive ends at 0.
    EXPECT_THROW(loaders.create(std::move(inputs), Props{}), std::bad_function_call);
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(alive, 0);

    OperationCreator operations{OperationCreator::BuilderFunc{}};
    OptionalProps props(Props{3});
    EXPECT_THROW(operations.create(std::move(props)), std::bad_function_call);
    // Optional properties are copied and not moved from, so even a failed call leaves the caller
    // its 3.
    EXPECT_EQ(props->value, 3);
}

TEST(Creator, DefaultBuilderConstructsFromTheArguments)
{
    detail::CreatorImpl<ThingB, Thing, const Props&> reader;
    auto made = reader.create(Props{9});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind(), "B");
    EXPECT_EQ(static_cast<ThingB&>(*made).value, 9);

    int alive = 0;
    LoaderCreator loader;
    auto inputs = makeLoaders(2, &alive);
    auto loaded = loader.create(std::move(inputs), Props{4});
    EXPECT_TRUE(inputs.empty());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->inputs.size(), 2u);
    EXPECT_EQ(loaded->value, 4);
    // Both loaders live on inside the result, which shows that the default builder passed the list
    // on to the constructor.
    EXPECT_EQ(alive, 2);
}

TEST(Creator, DefaultBuilderLogsFailuresAndGivesNull)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;

    detail::CreatorImpl<FailingReader, Thing, const Props&> reader;
    EXPECT_EQ(reader.create(Props{}), nullptr);
    detail::CreatorImpl<IntThrowingThing, Thing, const Props&> intThrower;
    EXPECT_EQ(intThrower.create(Props{}), nullptr);
    detail::CreatorImpl<LocalThrowing, Thing, const Props&> local;
    EXPECT_EQ(local.create(Props{}), nullptr);

    int alive = 0;
    detail::CreatorImpl<FailingLoader, Loader, std::vector<std::unique_ptr<Loader>>, const Props&> loader;
    auto inputs = makeLoaders(2, &alive);
    EXPECT_EQ(loader.create(std::move(inputs), Props{}), nullptr);
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(alive, 0) << "the inputs that the failed loader took are destroyed";

    const auto entries = sink.entries();
    // One error for each of the four failed creations, in the order of the calls; the checks by
    // index below depend on that order.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(sink.count("", 4, "ML.Factory"), 4u);
    // The type appears as typeid gives it under the Itanium C++ ABI: N and E enclose the nested
    // name, and each part follows its length, as in 13 before FailingReader. Renaming a type or
    // its namespace changes this text.
    EXPECT_EQ(entries[0].text, "Failed to create N8Ravelith2ML7testing13FailingReaderE (File 'x.txt' does not exist.)");
    // This message has no reason in parentheses, unlike the other three.
    EXPECT_EQ(entries[1].text, "Failed to create N8Ravelith2ML7testing16IntThrowingThingE");
    std::string localName = typeid(LocalThrowing).name();
    if (localName.front() == '*') // types of internal linkage may carry a marker, which is never printed
        localName.erase(0, 1);
    EXPECT_EQ(entries[2].text, "Failed to create " + localName + " (local)");
    EXPECT_EQ(entries[3].text, "Failed to create N8Ravelith2ML7testing13FailingLoaderE "
                               "(Expected single dataloader in source, found multiple)");
}

TEST(Creator, DroppedFailureMessageIsNeverComposed)
{
    int whatCalls = 0;
    // The counter is a static pointer to a local of this test, so it has to be set before the
    // first creation.
    CountingThrowingThing::whatCalls = &whatCalls;
    detail::CreatorImpl<CountingThrowingThing, Thing, const Props&> creator;
    Log::CaptureSink sink;
    {
        LogLevelGuard guard(5);
        EXPECT_EQ(creator.create(Props{}), nullptr);
    }
    {
        LogLevelGuard guard(0);
        // The global level 0 would let the error through; the category's own level 5 overrides it
        // and drops the message.
        Log::setCategoryLevel("ML.Factory", 5);
        EXPECT_EQ(creator.create(Props{}), nullptr);
    }
    EXPECT_EQ(whatCalls, 0);
    EXPECT_TRUE(sink.entries().empty());

    LogLevelGuard guard(0);
    EXPECT_EQ(creator.create(Props{}), nullptr);
    // The same creator now logs, so the category level set in the block above is no longer in
    // force, and what() runs once for the one message.
    EXPECT_EQ(whatCalls, 1);
    EXPECT_TRUE(sink.contains("Failed to create N8Ravelith2ML7testing21CountingThrowingThingE (counted)", 4));
}

TEST(Creator, DestroyingReleasesTheBuilderOnce)
{
    auto token = std::make_shared<int>(0);
    {
        detail::CreatorImpl<ThingA, Thing, const Props&> creator([token](const Props& p) {
            return std::make_unique<ThingA>(p);
        });
        // One reference is the local token, the other the copy captured by the builder that the
        // creator stores.
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
}

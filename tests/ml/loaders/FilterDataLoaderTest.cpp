/*
 * Checks a loader that pulls items from its input until a predicate accepts one, and reports the
 * end when the input does. The readers number their items from 1, so the numbers delivered show
 * which items were dropped. Counters in the reader and in the predicate show how much work one
 * next() causes. Predicates are also picked by registered name, which needs the registration calls
 * to run before the lookup.
 */
#include "NumberedReader.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/FilterDataLoader.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// Passes the items whose index is a multiple of `every`, counting its calls.
struct EveryNth
{
    // Must not be 0, as it is the divisor of the modulo below.
    int every;
    // Points to a counter in the test, because the loader holds its own predicate object and a
    // count kept inside that would be out of reach.
    int* calls;
    bool operator()(const DataItem& item) const
    {
        ++*calls;
        return indices(item).front() % every == 0;
    }
};

// Sets the key even when it is empty: an empty key and a missing one are treated differently
// below.
Properties keyProperties(const std::string& key)
{
    Properties p;
    p.setParam("filter_function_key", key);
    return p;
}

} // namespace

TEST(FilterDataLoader, SkipsUntilAnItemPasses)
{
    int calls = 0;
    auto reader = std::make_unique<NumberedReader>(10);
    // Taken before the move; valid for as long as the loader owns the reader.
    NumberedReader* source = reader.get();
    FilterDataLoader loader(std::move(reader), EveryNth{4, &calls}, false);
    EXPECT_EQ(indices(*loader.next()), (std::vector<int>{4}));
    // Items 1, 2 and 3 are rejected and 4 passes, so one call costs four pulls and nothing is read
    // ahead.
    EXPECT_EQ(source->nextCalls, 4);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{8}));
    // After the end every call asks the input again.
    const int pulls = source->nextCalls;
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(source->nextCalls, pulls + 1);
    loader.reset();
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{4, 8}));

    // An empty input never reaches the predicate, not even a missing one; an item does.
    FilterDataLoader empty(std::make_unique<NumberedReader>(0), FilterFunction(), false);
    EXPECT_FALSE(empty.next());
    FilterDataLoader missing(std::make_unique<NumberedReader>(1), FilterFunction(), false);
    EXPECT_THROW(missing.next(), std::bad_function_call);
}

TEST(FilterDataLoader, SizeIsNeverKnown)
{
    using R = NumberedReader::SizeReport;
    int calls = 0;
    // The predicate accepts all four items, yet the size is not taken over from the input.
    FilterDataLoader finite(std::make_unique<NumberedReader>(4), EveryNth{1, &calls}, false);
    EXPECT_EQ(finite.size(), std::nullopt);
    EXPECT_EQ(finite.ownCardinality(), Cardinality::Unknown);
    EXPECT_EQ(finite.cardinality(), Cardinality::Unknown);
    FilterDataLoader endless(std::make_unique<NumberedReader>(4, R::Infinite), EveryNth{1, &calls}, false);
    // The input counts here: over an infinite one the answer is Infinite instead of Unknown.
    EXPECT_EQ(endless.cardinality(), Cardinality::Infinite);
}

TEST(FilterDataLoader, PredicatesByName)
{
    LogLevelGuard quiet(Log::Fatal);
    registerFilterFunctionsOnce();
    registerLoadersOnce();
    int calls = 0;
    // "is_empty" keeps items with elements: every numbered item passes.
    FilterDataLoader byName(std::make_unique<NumberedReader>(3), "is_empty", false);
    EXPECT_EQ(drainSingles(byName), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(errorOf<DataLoaderException>([] { FilterDataLoader(std::make_unique<NumberedReader>(1), "x", false); }),
              "filter needs a registered function");

    FilterDataLoader replaced(std::make_unique<NumberedReader>(4), EveryNth{2, &calls}, false);
    replaced.configure(keyProperties(""));
    EXPECT_EQ(drainSingles(replaced), (std::vector<int>{2, 4})) << "an empty key keeps the predicate";
    replaced.configure(keyProperties("is_empty"));
    // The drain above used up the reader, so it has to start over before the new predicate can
    // show all four items.
    replaced.reset();
    EXPECT_EQ(drainSingles(replaced), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(errorOf<DataLoaderException>([&] { replaced.configure(keyProperties("x")); }),
              "No registered filter function key: x");

    auto& factory = Singleton<LoaderFactory>::instance();
    auto loader = factory.create("filter", loadersOf(std::make_unique<NumberedReader>(2)), keyProperties("is_empty"));
    ASSERT_TRUE(loader);
    EXPECT_EQ(drainSingles(*loader), (std::vector<int>{1, 2}));
    EXPECT_FALSE(loader->configuration().contains("filter_function_key"));
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  FilterDataLoader(loadersOf(std::make_unique<NumberedReader>(1)), Properties());
              }),
              "Missing parameter `filter_function_key`");
    // Two inputs are accepted at construction and refused at the first next().
    FilterDataLoader twoInputs(loadersOf(std::make_unique<NumberedReader>(1), std::make_unique<NumberedReader>(1)),
                               keyProperties("is_empty"));
    EXPECT_EQ(errorOf<DataLoaderException>([&] { twoInputs.next(); }),
              "Expected single dataloader in source, found multiple");
}

TEST(FilterDataLoader, TimingLine)
{
    LogLevelGuard guard(Log::Info);
    Log::CaptureSink sink;
    int calls = 0;
    // Item 1 is rejected and item 2 passes, so this single next() pulls twice but logs one timing
    // line.
    FilterDataLoader loader(std::make_unique<NumberedReader>(2), EveryNth{2, &calls}, true);
    loader.next();
    EXPECT_EQ(sink.count("next() executed in ", Log::Info, "ML.FilterDataLoader"), 1u);
}

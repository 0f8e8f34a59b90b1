#include "NumberedReader.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/loaders/RepeatDataLoader.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

TEST(RepeatDataLoader, RepeatsPassesAndItems)
{
    auto reader = std::make_unique<NumberedReader>(3);
    NumberedReader* source = reader.get();
    RepeatDataLoader epochs(std::move(reader), 2, 1, false);
    EXPECT_EQ(epochs.size(), std::optional<std::size_t>(6));
    EXPECT_EQ(drainSingles(epochs), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(source->resetCalls, 1);
    EXPECT_FALSE(epochs.next());

    RepeatDataLoader items(std::make_unique<NumberedReader>(2), 1, 3, false);
    // All items stay alive, so that distinct addresses mean distinct objects.
    std::vector<DataItem> kept;
    while (std::optional<DataItem> item = items.next())
        kept.push_back(std::move(*item));
    std::vector<int> delivered;
    std::set<const KeypointSet*> contents;
    for (const DataItem& item : kept)
    {
        delivered.push_back(indices(item).front());
        contents.insert(content(item));
    }
    EXPECT_EQ(delivered, (std::vector<int>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(contents.size(), 6u) << "every repeat is a clone of its own";

    RepeatDataLoader both(std::make_unique<NumberedReader>(5), 3, 2, false);
    EXPECT_EQ(both.size(), std::optional<std::size_t>(30));
    EXPECT_EQ(drainSingles(both).size(), 30u);
}

TEST(RepeatDataLoader, SizeAndKind)
{
    struct Case
    {
        int epochs;
        int items;
        NumberedReader::SizeReport report;
        std::optional<std::size_t> size;
        Cardinality kind;
    };
    using R = NumberedReader::SizeReport;
    const Case cases[] = {
        {-1, 1, R::Known, std::nullopt, Cardinality::Infinite},
        {2, -1, R::Known, std::nullopt, Cardinality::Infinite},
        {2, 2, R::Unknown, std::nullopt, Cardinality::Unknown},
        // a count of 0 delivers like 1
        {0, 2, R::Known, 8, Cardinality::Finite},
        {3, 0, R::Known, 12, Cardinality::Finite},
        // 2^31-1 squared times 4 items still fits in 64 bits
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), R::Known,
         std::size_t{4} * 2147483647u * 2147483647u, Cardinality::Finite},
    };
    for (const auto& c : cases)
    {
        RepeatDataLoader loader(std::make_unique<NumberedReader>(4, c.report), c.epochs, c.items, false);
        EXPECT_EQ(loader.size(), c.size) << c.epochs << " x " << c.items;
        EXPECT_EQ(loader.cardinality(), c.kind) << c.epochs << " x " << c.items;
    }

    RepeatDataLoader zero(std::make_unique<NumberedReader>(4), 0, 0, false);
    EXPECT_EQ(zero.size(), std::optional<std::size_t>(drainSingles(zero).size()));

    // A product that does not fit gives no size.
    RepeatDataLoader huge(std::make_unique<NumberedReader>(std::numeric_limits<int>::max()),
                          std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), false);
    EXPECT_EQ(huge.size(), std::nullopt);
}

TEST(RepeatDataLoader, KindFollowsReconfiguration)
{
    RepeatDataLoader loader(std::make_unique<NumberedReader>(3), 2, 1, false);
    EXPECT_EQ(loader.ownCardinality(), Cardinality::Finite);
    Properties properties;
    properties.setParam("num_epoch_repetitions", -1);
    loader.configure(properties);
    EXPECT_EQ(loader.ownCardinality(), Cardinality::Infinite);
    EXPECT_EQ(drainSingles(loader, 50).size(), 50u);
}

TEST(RepeatDataLoader, Configuration)
{
    LogLevelGuard guard(Log::Warning);
    Log::CaptureSink sink;
    Properties deprecated;
    deprecated.setParam("num_epochs", 4);
    RepeatDataLoader loader(loadersOf(std::make_unique<NumberedReader>(2)), deprecated);
    EXPECT_TRUE(sink.contains("Using deprecated parameter 'num_epochs'. Please use: 'num_epoch_repetitions' instead.",
                              Log::Warning, "ML.RepeatDataLoader"));
    EXPECT_EQ(loader.size(), std::optional<std::size_t>(8));
    EXPECT_EQ(loader.ownCardinality(), Cardinality::Finite);

    LogLevelGuard quiet(Log::Fatal);
    EXPECT_EQ(errorOf<ParamException>([] {
                  RepeatDataLoader(loadersOf(std::make_unique<NumberedReader>(2)), Properties());
              }),
              "Missing required configure parameter 'num_epoch_repetitions'");
    Properties unreadable;
    unreadable.setParam("num_epoch_repetitions", "twice");
    EXPECT_EQ(errorOf<ParamException>([&] {
                  RepeatDataLoader(loadersOf(std::make_unique<NumberedReader>(2)), unreadable);
              }),
              "Parameter 'num_epoch_repetitions' could not be parsed, please check the syntax");
}

TEST(RepeatDataLoader, ResetMidPassStartsAtPassOne)
{
    auto reader = std::make_unique<NumberedReader>(2);
    NumberedReader* source = reader.get();
    RepeatDataLoader loader(std::move(reader), 2, 2, false);
    EXPECT_EQ(drainSingles(loader, 5), (std::vector<int>{1, 1, 2, 2, 1}));
    loader.reset();
    EXPECT_EQ(drainSingles(loader), (std::vector<int>{1, 1, 2, 2, 1, 1, 2, 2}));
    EXPECT_EQ(source->resetCalls, 3);

    // An input without items: every call ends, using up one pass each.
    auto empty = std::make_unique<NumberedReader>(0);
    NumberedReader* nothing = empty.get();
    RepeatDataLoader passes(std::move(empty), 3, 1, false);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(passes.next());
    EXPECT_EQ(nothing->resetCalls, 2);
}

TEST(RepeatDataLoader, AConsumerThatGoesOnPastAFailedItemGetsTheItemsAfterIt)
{
    // The input fails once at an item (it gives the item at the next call), as a training loop that skips a bad sample
    // meets it: the items after the failure are those the input gives, repeated as asked, never more copies of the
    // item before it, and the passes are those asked for, wherever in a pass the failure comes. 0 stands for a failure.
    struct Case
    {
        const char* what;
        int items, epochs, repetitions;
        /// The item of the first pass that fails, or 0 for the first item of the second pass.
        int failing;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"repeated items, a failure within the pass", 3, 1, 2, 2, {1, 1, 0, 2, 2, 3, 3}},
        {"repeated items, a failure at the first item", 2, 1, 2, 1, {0, 1, 1, 2, 2}},
        {"repeated passes, a failure at the second pass's first item", 2, 2, 1, 0, {1, 2, 0, 1, 2}},
        {"both, a failure at the second pass's first item", 2, 2, 2, 0, {1, 1, 2, 2, 0, 1, 1, 2, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto reader = std::make_unique<NumberedReader>(c.items);
        NumberedReader* source = reader.get();
        if (c.failing > 0)
            source->throwAt(c.failing);
        RepeatDataLoader loader(std::move(reader), c.epochs, c.repetitions, false);
        std::vector<int> delivered;
        for (int call = 0; call < 20; ++call)
        {
            // The second pass begins at the call after the first pass's last item.
            if (c.failing == 0 && delivered.size() == static_cast<std::size_t>(c.items * c.repetitions))
                source->throwAt(1);
            try
            {
                const std::optional<DataItem> item = loader.next();
                if (!item)
                    break;
                delivered.push_back(indices(*item).at(0));
            }
            catch (const DataLoaderException&)
            {
                delivered.push_back(0);
            }
        }
        EXPECT_EQ(delivered, c.expected);
    }
}

/*
 * Checks a loader that draws items from several inputs in turn or in proportion to their sizes,
 * and ends its epoch by a fixed count or when the smallest or largest input runs out. Each input
 * tags its items with its own number, so a delivered sequence can be compared as pairs of input
 * and item. The raw reader pointers stay usable after the loader has taken ownership. Other tests
 * cover what is refused at construction and what only at the first request, and that saved
 * settings can be loaded again.
 */
#include "NumberedReader.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/InterleaveDataLoader.h>

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// (input number from 1, item index) of a delivered item.
using Source = std::pair<int, int>;

/// Readers of the given sizes, each tagging its items with its number from 1, kept reachable to look at.
struct Inputs
{
    // All readers report their size in the same way; tests of unknown sizes pass another report.
    explicit Inputs(std::vector<int> sizes, NumberedReader::SizeReport report = NumberedReader::SizeReport::Known)
    {
        for (int size : sizes)
        {
            auto reader = std::make_unique<NumberedReader>(size, report);
            // Set before the reader is added, so the first one gets 0 + 1 = 1.
            reader->tag = static_cast<int>(readers.size()) + 1;
            readers.push_back(reader.get());
            list.push_back(std::move(reader));
        }
    }

    static Source sourceOf(const DataItem& item) { return {tagOf(item), indices(item).front()}; }

    /// The sources of the items up to the first empty result (at most limit items).
    static std::vector<Source> drainSources(DataLoader& loader, std::size_t limit = 100)
    {
        std::vector<Source> result;
        // The limit ends the loop even if a loader never reports its end.
        while (result.size() < limit)
        {
            std::optional<DataItem> item = loader.next();
            if (!item)
                break;
            result.push_back(sourceOf(*item));
        }
        return result;
    }

    // Not owned. The pointers are valid while the list, or the loader it was moved into, is alive.
    std::vector<NumberedReader*> readers;
    // Moved into the loader under test, so an Inputs object can supply one loader.
    std::vector<std::unique_ptr<DataLoader>> list;
};

// An empty text or a negative size leaves the parameter out, which lets a test tell a missing
// setting from a wrong one. An epoch size of 0 would be set.
Properties interleaveProperties(const std::string& mode, const std::string& reset, int epochSize = -1)
{
    Properties p;
    if (!mode.empty())
        p.setParam("mode", mode);
    if (!reset.empty())
        p.setParam("reset", reset);
    if (epochSize >= 0)
        p.setParam("epoch_size", epochSize);
    return p;
}

} // namespace

TEST(InterleaveDataLoader, SourcesPerItem)
{
    {
        Inputs in({4, 2});
        InterleaveDataLoader loader(std::move(in.list), InterleaveMode::Proportional, ResetCriterion::Fixed,
                                    std::nullopt, false);
        // No epoch size is given, so the sum 4 + 2 is used.
        EXPECT_EQ(loader.size(), std::optional<std::size_t>(6));
        // Each item comes from the input with the smaller share delivered so far, the first one on
        // a tie. After one item the shares are 1/4 and 0/2, so the second input follows; at 2/4
        // and 1/2 the first is next.
        EXPECT_EQ(in.drainSources(loader), (std::vector<Source>{{1, 1}, {2, 1}, {1, 2}, {1, 3}, {2, 2}, {1, 4}}));
    }
    {
        // The size counts two items, three come: the second input runs out at the fourth request.
        Inputs in({3, 1});
        InterleaveDataLoader loader(std::move(in.list), InterleaveMode::Alternate, ResetCriterion::Smallest,
                                    std::nullopt, false);
        // Two inputs times the smaller size, 1.
        EXPECT_EQ(loader.size(), std::optional<std::size_t>(2));
        EXPECT_EQ(in.drainSources(loader), (std::vector<Source>{{1, 1}, {2, 1}, {1, 2}}));
        // Both inputs start over, so the next epoch repeats the first.
        loader.reset();
        EXPECT_EQ(in.drainSources(loader), (std::vector<Source>{{1, 1}, {2, 1}, {1, 2}}));
    }
    {
        Inputs in({3, 1});
        InterleaveDataLoader loader(std::move(in.list), InterleaveMode::Alternate, ResetCriterion::Largest,
                                    std::nullopt, false);
        // Two inputs times the larger size, 3. The second input runs out again and again and is
        // restarted each time, which is why its item 1 comes three times.
        EXPECT_EQ(loader.size(), std::optional<std::size_t>(6));
        EXPECT_EQ(in.drainSources(loader), (std::vector<Source>{{1, 1}, {2, 1}, {1, 2}, {2, 1}, {1, 3}, {2, 1}}));
    }
    {
        // One input: every request goes to it and the epoch ends with it.
        Inputs in({3});
        InterleaveDataLoader loader(std::move(in.list), InterleaveMode::Proportional, ResetCriterion::Fixed,
                                    std::nullopt, false);
        EXPECT_EQ(in.drainSources(loader), (std::vector<Source>{{1, 1}, {1, 2}, {1, 3}}));
        // Asking once more after the end does not restart the single input.
        EXPECT_FALSE(loader.next());
    }
}

TEST(InterleaveDataLoader, FixedEpochsGoOnWhereTheInputsStood)
{
    Inputs in({3, 1});
    NumberedReader* first = in.readers[0];
    // The lower and upper case spellings are accepted as well.
    auto loader = std::make_unique<InterleaveDataLoader>(std::move(in.list),
                                                         interleaveProperties("alternate", "FIXED", 5));
    EXPECT_EQ(loader->size(), std::optional<std::size_t>(5));
    EXPECT_EQ(in.drainSources(*loader), (std::vector<Source>{{1, 1}, {2, 1}, {1, 2}, {2, 1}, {1, 3}}));
    // Compared as a difference, so resets made earlier do not matter.
    const int resets = first->resetCalls;
    loader->reset();
    EXPECT_EQ(first->resetCalls, resets) << "a reset changes nothing";
    // The first epoch ended on input 1, so this one begins with input 2. Input 1 has delivered its
    // three items and starts over at item 1.
    EXPECT_EQ(in.drainSources(*loader), (std::vector<Source>{{2, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 1}}));
}

TEST(InterleaveDataLoader, AnInputEmptyAfterItsResetIsRefused)
{
    // Both criteria restart an input that has run out, so an empty one could otherwise be
    // restarted without end.
    for (ResetCriterion criterion : {ResetCriterion::Fixed, ResetCriterion::Largest})
    {
        Inputs in({2, 0});
        InterleaveDataLoader loader(std::move(in.list), InterleaveMode::Alternate, criterion, 4, false);
        ASSERT_TRUE(loader.next());
        // The first request went to the filled input, the second goes to the empty one. The
        // message counts inputs from 0, unlike the tags.
        EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.next(); }),
                  "Input 1 of InterleaveDataLoader yields no item even right after its reset")
            << resetCriterionToString(criterion);
    }
    // A single empty input under "Largest" ends the epoch at once: it is the last one to run out.
    Inputs in({0});
    InterleaveDataLoader largest(std::move(in.list), InterleaveMode::Alternate, ResetCriterion::Largest, std::nullopt,
                                 false);
    EXPECT_FALSE(largest.next());
}

TEST(InterleaveDataLoader, Errors)
{
    LogLevelGuard quiet(Log::Fatal);
    // The last row is refused because "Alternate" with "Fixed" needs an epoch size. "Proportional"
    // with "Fixed" can do without and uses the sum of the sizes.
    const std::pair<Properties, std::string> refused[] = {
        {interleaveProperties("", "Smallest"), "Unknown InterleaveMode provided"},
        {interleaveProperties("Balanced", "Smallest"), "Unknown InterleaveMode provided"},
        {interleaveProperties("Alternate", ""), "Unknown ResetCriterion provided"},
        {interleaveProperties("Alternate", "Biggest"), "Unknown ResetCriterion provided"},
        {interleaveProperties("Alternate", "Fixed"), "BalanceFixed needs epoch_size to be set"},
    };
    for (const auto& [properties, message] : refused)
        EXPECT_EQ(errorOf<DataLoaderException>([&] { InterleaveDataLoader(Inputs({1}).list, properties); }), message);
    // Upper and lower case make no difference in either setting.
    for (const char* mode : {"ALTERNATE", "proportional"})
        EXPECT_NO_THROW(InterleaveDataLoader(Inputs({1}).list, interleaveProperties(mode, "largest")));

    // Values passed as enums are checked too, including a number that names no criterion.
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  InterleaveDataLoader(Inputs({1}).list, InterleaveMode::Alternate, static_cast<ResetCriterion>(5),
                                       std::nullopt, false);
              }),
              "Unknown ResetCriterion provided");
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  InterleaveDataLoader(Inputs({1}).list, InterleaveMode::Unknown, ResetCriterion::Smallest,
                                       std::nullopt, false);
              }),
              "InterleaveMode is not valid");

    // A loader without inputs can be built and reports size 0; the first request is what fails.
    InterleaveDataLoader none({}, InterleaveMode::Alternate, ResetCriterion::Smallest, std::nullopt, false);
    EXPECT_EQ(none.size(), std::optional<std::size_t>(0));
    EXPECT_EQ(errorOf<DataLoaderException>([&] { none.next(); }), "No Pipeline set for InterleaveDataLoader");

    for (auto report : {NumberedReader::SizeReport::Unknown, NumberedReader::SizeReport::Known})
    {
        // One round has inputs that do not tell their size, the other an input of size 0. Neither
        // gives a usable proportion, and both are refused at the first request, not at
        // construction.
        Inputs in({report == NumberedReader::SizeReport::Known ? 0 : 2, 2}, report);
        InterleaveDataLoader loader(std::move(in.list), InterleaveMode::Proportional, ResetCriterion::Fixed,
                                    std::nullopt, false);
        EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.next(); }),
                  "Can't use Interleave with uncountable dataloaders");
    }
}

TEST(InterleaveDataLoader, FailedConfigureKeepsTheSettings)
{
    LogLevelGuard quiet(Log::Fatal);
    Inputs in({3, 1});
    InterleaveDataLoader loader(std::move(in.list), interleaveProperties("Alternate", "Smallest"));
    // The mode is valid and differs from the current one, so it would show if configure() stored
    // it before refusing the reset criterion.
    const Properties badReset = interleaveProperties("Proportional", "Sometimes");
    EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.configure(badReset); }), "Unknown ResetCriterion provided");
    EXPECT_EQ(loader.mode(), InterleaveMode::Alternate);
    EXPECT_EQ(loader.resetCriterion(), ResetCriterion::Smallest);
    // Three items are what "Smallest" gives for sizes 3 and 1; "Largest" would give six.
    EXPECT_EQ(in.drainSources(loader).size(), 3u);
}

TEST(InterleaveDataLoader, SizesDescriptionAndNames)
{
    using R = NumberedReader::SizeReport;
    // An input without a size leaves every mode but "Fixed" without one.
    InterleaveDataLoader fixed(Inputs({2, 3}, R::Unknown).list, InterleaveMode::Alternate, ResetCriterion::Fixed, 7,
                               false);
    // The explicit epoch size is the answer, so the unknown input sizes do not matter.
    EXPECT_EQ(fixed.size(), std::optional<std::size_t>(7));
    for (ResetCriterion c : {ResetCriterion::Smallest, ResetCriterion::Largest})
        EXPECT_EQ(InterleaveDataLoader(Inputs({2, 3}, R::Unknown).list, InterleaveMode::Alternate, c, std::nullopt,
                                       false)
                      .size(),
                  std::nullopt);

    const Properties description = fixed.configuration();
    EXPECT_EQ(description.paramText("mode"), "Alternate");
    EXPECT_EQ(description.paramText("reset"), "Fixed");
    EXPECT_EQ(description.paramText("epoch_size"), "7");
    for (const char* key : {"mode", "reset"})
        EXPECT_EQ(description.paramType(key), PropertiesDetail::Choice) << key;
    // The choices leave out the Unknown mode, which the constructor refuses.
    EXPECT_EQ(description.paramAttribute("mode", "values"), "Alternate,Proportional");
    EXPECT_EQ(description.paramAttribute("reset", "values"), "Fixed,Smallest,Largest");

    // The name carries the "ML::" prefix, so the configuration error below is logged under
    // "ML.ML::InterleaveDataLoader", while the timing line uses the category without it.
    EXPECT_EQ(fixed.name(), "ML::InterleaveDataLoader");
    std::ostringstream chart;
    debugMermaidOutput(fixed, chart);
    EXPECT_NE(chart.str().find("(ML::InterleaveDataLoader)"), std::string::npos);

    LogLevelGuard guard(Log::Info);
    Log::CaptureSink sink;
    Properties unreadable = interleaveProperties("Alternate", "Smallest");
    // Text where a number is needed makes the constructor throw, and the log names the parameter.
    unreadable.setParam("epoch_size", "many");
    EXPECT_ANY_THROW(InterleaveDataLoader(Inputs({1}).list, unreadable));
    EXPECT_TRUE(sink.contains("epoch_size", Log::Error, "ML.ML::InterleaveDataLoader"));
    // The loader was built with timing off; this switches it on for the next call.
    fixed.setVerbose(true);
    fixed.next();
    EXPECT_EQ(sink.count("next() executed in ", Log::Info, "ML.InterleaveDataLoader"), 1u);
}

TEST(InterleaveDataLoader, RegisteredAsInterleave)
{
    registerLoadersOnce();
    Properties p = interleaveProperties("Proportional", "Fixed");
    auto loader = Singleton<LoaderFactory>::instance().create("interleave", Inputs({2, 2}).list, p);
    ASSERT_TRUE(loader);
    // No epoch size is set, so it is the sum 2 + 2.
    EXPECT_EQ(loader->size(), std::optional<std::size_t>(4));
}

TEST(InterleaveDataLoader, ConfigurationSavedThroughTheBaseLoadsAgain)
{
    registerLoadersOnce();
    auto& factory = Singleton<LoaderFactory>::instance();
    Properties p = interleaveProperties("Proportional", "Largest");
    auto loader = factory.create("interleave", Inputs({2, 3}).list, p);
    ASSERT_TRUE(loader);
    // Read through the base type, as code that saves any loader would do; the settings of the
    // derived loader must still appear.
    const DataLoader& generic = *loader;
    const Properties saved = generic.configuration();
    EXPECT_EQ(saved.paramText("mode"), "Proportional");
    EXPECT_EQ(saved.paramText("reset"), "Largest");
    Properties viaPointer;
    // The overload that fills a given object has to report the same settings as the one that
    // returns them.
    generic.configuration(&viaPointer);
    EXPECT_EQ(viaPointer.paramText("mode"), "Proportional");

    auto again = factory.create("interleave", Inputs({2, 3}).list, saved);
    ASSERT_TRUE(again);
    // mode() and resetCriterion() are asked for on the derived type. The cast to a reference
    // throws if the factory built something else.
    const auto& reloaded = dynamic_cast<const InterleaveDataLoader&>(*again);
    EXPECT_EQ(reloaded.mode(), InterleaveMode::Proportional);
    EXPECT_EQ(reloaded.resetCriterion(), ResetCriterion::Largest);
    // No epoch size was given, so the saved text is compared with itself after one more round and
    // not with a number.
    EXPECT_EQ(again->configuration().paramText("epoch_size"), saved.paramText("epoch_size"));
}

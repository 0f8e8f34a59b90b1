#include "CacheTestUtils.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/CacheDataLoader.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>

#include <Ravelith/Core/Filesystem.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

using Size = NumberedReader::SizeReport;

std::unique_ptr<CacheDataLoader> memoryCache(std::unique_ptr<DataLoader> input, bool lazy, bool shuffle = false,
                                             int threads = 1, bool exclusive = true,
                                             DataItemCompressionMode mode = DataItemCompressionMode::None)
{
    return std::make_unique<CacheDataLoader>(std::move(input), exclusive, lazy, mode, shuffle, threads, false, false);
}

} // namespace

TEST(CacheDataLoader, EagerFillReadsEverythingAtConstruction)
{
    auto reader = std::make_unique<NumberedReader>(3);
    NumberedReader* source = reader.get();
    auto cache = memoryCache(std::move(reader), false);
    EXPECT_EQ(source->nextCalls, 4);
    EXPECT_TRUE(cache->isComplete());
    EXPECT_EQ(cache->size(), 3u);
    EXPECT_EQ(cache->cardinality(), Cardinality::Finite);
    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<const KeypointSet*> served;
        while (std::optional<DataItem> item = cache->next())
        {
            served.push_back(content(*item));
            EXPECT_EQ(indices(*item).size(), 1u);
        }
        ASSERT_EQ(served.size(), 3u);
        for (std::size_t i = 0; i < served.size(); ++i)
            EXPECT_NE(served[i], source->delivered[i]) << "every pass gets copies of the cached items";
        EXPECT_FALSE(cache->next());
        cache->reset();
    }
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(source->nextCalls, 4) << "the input is not asked again";
    EXPECT_EQ(source->resetCalls, 0);
}

TEST(CacheDataLoader, LazyFirstPassHandsOnTheInputsItems)
{
    // A known size completes the cache with the last item; an unknown one when the input runs dry.
    for (auto [report, callsAfterEnd] : {std::pair{Size::Known, 3}, std::pair{Size::Unknown, 4}})
    {
        auto reader = std::make_unique<NumberedReader>(3, report);
        NumberedReader* source = reader.get();
        auto cache = memoryCache(std::move(reader), true);
        EXPECT_EQ(source->nextCalls, 0);
        EXPECT_EQ(cache->cardinality(), report == Size::Known ? Cardinality::Finite : Cardinality::Unknown);
        std::vector<const KeypointSet*> served;
        while (std::optional<DataItem> item = cache->next())
            served.push_back(content(*item));
        EXPECT_EQ(served, source->delivered) << "the first pass returns the input's own items";
        EXPECT_EQ(source->nextCalls, callsAfterEnd);
        EXPECT_TRUE(cache->isComplete());
        EXPECT_EQ(cache->size(), 3u);
        EXPECT_EQ(cache->cardinality(), Cardinality::Finite);
        cache->reset();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(source->nextCalls, callsAfterEnd);
    }
}

TEST(CacheDataLoader, ResetDuringTheLazyPassKeepsTheCacheAndTheInputPosition)
{
    auto reader = std::make_unique<NumberedReader>(5);
    NumberedReader* source = reader.get();
    auto cache = memoryCache(std::move(reader), true);
    EXPECT_EQ(drainSingles(*cache, 2), (std::vector<int>{1, 2}));
    cache->reset();
    EXPECT_EQ(source->resetCalls, 0);
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(source->nextCalls, 5);
    EXPECT_TRUE(cache->isComplete());
}

TEST(CacheDataLoader, ShuffledPassesAfterACompleteCache)
{
    for (bool lazy : {false, true})
    {
        auto cache = memoryCache(std::make_unique<NumberedReader>(6), lazy, true);
        cache->setRandomSeed(11);
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4, 5, 6})) << "first pass in stored order";
        expectShuffledPasses(*cache, 6, 11);
    }
}

TEST(CacheDataLoader, AServingOrderNeverOutlivesItsCache)
{
    for (bool lazy : {false, true})
    {
        auto reader = std::make_unique<ResizableReader>(5);
        ResizableReader* source = reader.get();
        auto cache = memoryCache(std::move(reader), lazy, true);
        drainSingles(*cache);
        cache->reset(); // an order over five entries
        source->count = 2;
        cache->reinit();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2})) << lazy;
        cache->reset();
        std::vector<int> order = drainSingles(*cache);
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (std::vector<int>{1, 2})) << lazy;
    }
}

TEST(CacheDataLoader, ThreadsPrepareAheadAndDeliverInOrder)
{
    CloneCounter counter;
    auto cache = memoryCache(std::make_unique<CountingReader>(8, counter), false, false, 4);
    EXPECT_EQ(counter.clones.load(), 0) << "an eager fill keeps the items themselves";
    std::vector<int> served{indices(*cache->next()).front()};
    EXPECT_EQ(counter.waitFor(4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.clones.load(), 4) << "four tasks on the first call";
    for (int call = 2; call <= 4; ++call)
    {
        served.push_back(indices(*cache->next()).front());
        EXPECT_EQ(counter.waitFor(call + 3), call + 3) << "one more task per call";
    }
    while (std::optional<DataItem> item = cache->next())
        served.push_back(indices(*item).front());
    EXPECT_EQ(served, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(counter.clones.load(), 8);
    for (std::thread::id id : counter.threads)
        EXPECT_NE(id, std::this_thread::get_id());

    // Without "make_exclusive_cpu" the look-ahead is filled on the calling thread.
    CloneCounter local;
    auto onCaller = memoryCache(std::make_unique<CountingReader>(8, local), false, false, 4, false);
    onCaller->next();
    EXPECT_EQ(local.clones.load(), 4);
    EXPECT_EQ(drainSingles(*onCaller), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    for (std::thread::id id : local.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(CacheDataLoader, AFailedPreparationIsRaisedOnceAndResetWaitsForAll)
{
    for (int threads : {4, 1})
    {
        CloneCounter counter;
        auto cache = memoryCache(std::make_unique<CountingReader>(5, counter), false, false, threads);
        counter.failAt = 2;
        EXPECT_EQ(indices(*cache->next()).front(), 1);
        EXPECT_EQ(errorOf<std::runtime_error>([&] { cache->next(); }), "no copy of item 2") << threads;
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{3, 4, 5})) << threads;

        // A failure still pending when reset comes: reset waits for every task, then raises it.
        cache->reset();
        if (threads > 1)
        {
            counter.failAt = 3;
            EXPECT_EQ(indices(*cache->next()).front(), 1);
            EXPECT_EQ(errorOf<std::runtime_error>([&] { cache->reset(); }), "no copy of item 3");
            EXPECT_EQ(counter.clones.load(), 5 + 4) << "every scheduled task ran before reset returned";
        }
        cache->reset();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4, 5})) << threads;
    }
}

TEST(CacheDataLoader, ThreadCountsBelowOneAreRefused)
{
    for (int threads : {0, -3})
    {
        EXPECT_NE(errorOf<DataLoaderException>([&] {
                      memoryCache(std::make_unique<NumberedReader>(3), false, false, threads);
                  }).find("'num_threads'"),
                  std::string::npos)
            << threads;
        Properties properties;
        properties.setParam("num_threads", threads);
        EXPECT_NE(errorOf<DataLoaderException>([&] {
                      (void)CacheDataLoader(loadersOf(std::make_unique<NumberedReader>(3)), properties);
                  }).find("'num_threads'"),
                  std::string::npos);
    }
}

TEST(CacheDataLoader, CompressedEntriesAndBrokenBuffers)
{
    std::unique_ptr<CacheDataLoader> cache;
    {
        Ravelith::ML::Testing::RegisteredIo io;
        for (auto mode : {DataItemCompressionMode::All, DataItemCompressionMode::LabelsOnly})
        {
            auto compressed = memoryCache(std::make_unique<NumberedReader>(3), false, false, 2, true, mode);
            EXPECT_EQ(drainSingles(*compressed), (std::vector<int>{1, 2, 3}));
        }
        cache = memoryCache(std::make_unique<NumberedReader>(3), false, false, 1, true, DataItemCompressionMode::All);
    }
    // Without the container plug-ins the stored buffers no longer read back.
    EXPECT_THROW(cache->next(), Utils::bad_expected_access);
}

TEST(CacheDataLoader, OptionsFromProperties)
{
    LogLevelGuard level(0);
    struct Case
    {
        std::function<void(Properties&)> set;
        DataItemCompressionMode mode;
        std::vector<std::string> warnings;
        // Whether "compression_level" is named as a key without effect, as a pipeline's step names it.
        bool levelNamed = false;
    };
    const std::string deprecated = "Using deprecated parameter 'compression_level'. Please use: 'compression' instead.";
    const std::string both =
        "Both 'compression_level' and 'compression' are set. Ignoring deprecated 'compression_level'.";
    const std::vector<Case> cases = {
        {[](Properties& p) { p.setParam("compression_level", 3); }, DataItemCompressionMode::All, {deprecated}},
        {[](Properties& p) { p.setParam("compression_level", 0); }, DataItemCompressionMode::None, {deprecated}},
        {[](Properties& p) {
             p.setParam("compression_level", 3);
             p.setParam("compression", true);
         },
         DataItemCompressionMode::None,
         {deprecated, both}},
        {[](Properties& p) {
             p.setParam("compression_level", 3);
             p.setParam("compression_mode", "LabelsOnly");
         },
         DataItemCompressionMode::LabelsOnly,
         {deprecated},
         true},
        {[](Properties& p) {
             p.setParam("compression_level", 3);
             p.setParam("compression_mode", "None");
         },
         DataItemCompressionMode::None,
         {deprecated},
         true},
        // The mode that the level asks for, in a word or a number.
        {[](Properties& p) {
             p.setParam("compression_level", 3);
             p.setParam("compression_mode", "All");
         },
         DataItemCompressionMode::All,
         {deprecated}},
        {[](Properties& p) {
             p.setParam("compression_level", 0);
             p.setParam("compression_mode", 0);
         },
         DataItemCompressionMode::None,
         {deprecated}},
        {[](Properties& p) { p.setParam("compression_mode", "true"); }, DataItemCompressionMode::All, {}},
    };
    for (const Case& c : cases)
    {
        Log::CaptureSink log;
        Properties properties;
        c.set(properties);
        CacheDataLoader cache(loadersOf(std::make_unique<NumberedReader>(3)), properties);
        EXPECT_EQ(cache.compressionMode(), c.mode);
        std::vector<std::string> warnings;
        for (const auto& e : log.entries())
            if (e.level == Log::Warning && e.category == "ML.CacheDataLoader")
                warnings.push_back(e.text);
        EXPECT_EQ(warnings, c.warnings);
        bool levelNamed = false;
        for (const SettingWithoutEffect& setting : settingsWithoutEffect(&properties, {}, cache.keysReadByCode()))
            if (setting.subject == "Parameter 'compression_level'")
            {
                levelNamed = true;
                EXPECT_EQ(setting.why,
                          "it is an older key of 'compression_mode', which is given too and whose value is used");
            }
        EXPECT_EQ(levelNamed, c.levelNamed) << properties.paramText("compression_mode").value_or("no mode");
    }

    // A level that is not a whole number (nor out of an int's range) is refused, not left aside for the default mode.
    for (const char* text : {"1.0", "2.5", "true", "99999999999"})
    {
        SCOPED_TRACE(text);
        Properties properties;
        properties.setParam("compression_level", std::string(text));
        EXPECT_EQ(errorOf<ParamException>(
                      [&] { CacheDataLoader(loadersOf(std::make_unique<NumberedReader>(3)), properties); }),
                  "Parameter 'compression_level' could not be parsed, please check the syntax");
    }

    Log::CaptureSink log;
    Properties greedy;
    greedy.setParam("greedy", false);
    auto reader = std::make_unique<NumberedReader>(3);
    NumberedReader* source = reader.get();
    CacheDataLoader eager(loadersOf(std::move(reader)), greedy);
    EXPECT_EQ(source->nextCalls, 4) << "\"greedy\" false is \"lazy\" false";
    EXPECT_TRUE(log.contains("Using deprecated parameter 'greedy'. Please use: 'lazy' instead.", Log::Warning));

    Properties written;
    eager.configuration(&written);
    std::string word;
    EXPECT_TRUE(written.param("compression_mode", word));
    EXPECT_EQ(word, "None");

    EXPECT_EQ(
        CacheDataLoader(std::make_unique<NumberedReader>(1), true, true, 5, false, 1, false, false).compressionMode(),
        DataItemCompressionMode::All);
    EXPECT_EQ(
        CacheDataLoader(std::make_unique<NumberedReader>(1), true, true, -1, false, 1, false, false).compressionMode(),
        DataItemCompressionMode::None);
}

TEST(CacheDataLoader, WarningsInfiniteInputsAndRegistration)
{
    LogLevelGuard level(0);
    {
        Log::CaptureSink log;
        CacheDataLoader shallow(std::make_unique<NumberedReader>(1), true, true, DataItemCompressionMode::All, false, 1,
                                false, true);
        EXPECT_TRUE(log.contains("Shallow copy cannot be used when compression is enabled.", Log::Warning));
        CacheDataLoader shared(std::make_unique<NumberedReader>(1), true, true, DataItemCompressionMode::None, false, 1,
                               false, true);
        EXPECT_TRUE(log.contains("Shallow copy has been enabled - use it with caution", Log::Warning));
    }
    const std::string infinite = "Cannot use the memory cache on a dataset with an infinite size";
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  memoryCache(std::make_unique<NumberedReader>(1, Size::Infinite), true);
              }),
              infinite);
    EXPECT_EQ(errorOf<DataLoaderException>([] {
                  (void)CacheDataLoader(loadersOf(std::make_unique<NumberedReader>(1, Size::Infinite)), Properties());
              }),
              infinite);

    registerLoadersOnce();
    for (const char* name : {"cache", "memory_cache"})
    {
        auto loader = Singleton<LoaderFactory>::instance().create(name, loadersOf(std::make_unique<NumberedReader>(2)),
                                                                  {});
        ASSERT_TRUE(dynamic_cast<CacheDataLoader*>(loader.get())) << name;
        EXPECT_EQ(drainSingles(*loader), (std::vector<int>{1, 2}));
    }
}

TEST(CacheDataLoader, ReinitRebuildsTheCacheAndCachedImagesLiveInMemoryOnly)
{
    LogLevelGuard level(0);
    Log::CaptureSink log;
    auto reader = std::make_unique<NumberedReader>(3);
    NumberedReader* source = reader.get();
    auto cache = memoryCache(std::move(reader), false);
    cache->reinit();
    EXPECT_EQ(source->resetCalls, 1) << "the input's reinit resets it; the complete cache does not";
    EXPECT_EQ(source->nextCalls, 8);
    EXPECT_TRUE(log.contains("Cache cleared", Log::Debug, "ML.CacheDataLoader"));
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3}));

    // "make_exclusive_cpu" drops the GPU copy of every cached image.
    class ImageReader : public DataReader
    {
    public:
        ImageReader() : DataReader("ImageReader", false) {}
        std::optional<DataItem> next() override
        {
            if (done)
                return std::nullopt;
            done = true;
            DataItem item = imageItem();
            images = dynamic_cast<ImageElement*>(item.get("image"))->sis();
            for (const auto& image : images->images())
                image->syncGl();
            return item;
        }
        std::optional<std::size_t> size() const override { return 1; }
        bool done = false;
        std::shared_ptr<SharedImageSet> images;
    };
    auto images = std::make_unique<ImageReader>();
    ImageReader* imageSource = images.get();
    auto imageCache = memoryCache(std::move(images), false);
    ASSERT_TRUE(imageSource->images);
    for (const auto& image : imageSource->images->images())
    {
        EXPECT_TRUE(image->hasMem());
        EXPECT_FALSE(image->hasGl());
    }
}

TEST(CacheDataLoader, AFillThatCouldNotKeepAnItemIsNeverServedAsTheWholeInput)
{
    // An item that the fill took from its input and did not keep: a consumer that goes on past the failure (as a
    // training loop that skips a bad sample does) gets the input's items as they come, in that pass and the later
    // ones, never the items kept as the whole input. A reinit fills the cache again.
    struct Way
    {
        std::string name;
        bool lazy;
        int threads;
        /// The copy of item 2 fails, else the input fails item 3.
        bool copyFails;
        /// What the consumer gets in the pass that fails, going on past the failure; later passes give 1 2 3 4.
        std::vector<std::string> failingPass;
    };
    const std::vector<Way> ways = {
        {"a lazy fill whose copy of item 2 could not be made", true, 1, true, {"1", "failed", "3", "4"}},
        {"the same on threads", true, 2, true, {"1", "failed", "3", "4"}},
        {"a lazy fill whose input failed item 3 and went past it", true, 1, false, {"1", "2", "failed", "4"}},
        {"a reinit whose fill failed at item 3, the input past it", false, 1, false, {"failed", "4"}},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        CloneCounter copies;
        bool failThird = false;
        auto input = std::make_unique<MapDataLoader>(
            std::make_unique<CountingReader>(4, copies),
            [&](DataItem& item) {
                if (failThird && indices(item).at(0) == 3)
                {
                    failThird = false;
                    throw std::runtime_error("item 3 is not whole");
                }
            },
            1, false);
        auto cache = memoryCache(std::move(input), way.lazy, false, way.threads);
        copies.failAt = way.copyFails ? 2 : -1;
        failThird = !way.copyFails;
        std::vector<std::string> pass;
        if (!way.lazy)
            pass.push_back(errorOf<std::runtime_error>([&] { cache->reinit(); }) == "item 3 is not whole" ? "failed"
                                                                                                          : "?");
        for (int i = 0; i < 8; ++i)
            try
            {
                const std::optional<DataItem> item = cache->next();
                if (!item)
                    break;
                pass.push_back(std::to_string(indices(*item).at(0)));
            }
            catch (const std::exception&)
            {
                pass.push_back("failed");
            }
        EXPECT_EQ(pass, way.failingPass);
        EXPECT_FALSE(cache->isComplete());
        for (int later = 0; later < 2; ++later)
        {
            cache->reset();
            EXPECT_EQ(cache->size(), std::optional<std::size_t>(4));
            EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4})) << "pass " << later + 2;
        }
        cache->reinit();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(cache->isComplete());
        cache->reset();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
    }

    // An eager fill out of memory keeps nothing and starts again from the input's start at the next pass.
    bool outOfMemory = false;
    auto input = std::make_unique<MapDataLoader>(
        std::make_unique<NumberedReader>(4),
        [&](DataItem& item) {
            if (outOfMemory && indices(item).at(0) == 3)
            {
                outOfMemory = false;
                throw std::bad_alloc();
            }
        },
        1, false);
    auto cache = memoryCache(std::move(input), false);
    outOfMemory = true;
    EXPECT_EQ(errorOf<DataLoaderException>([&] { cache->reinit(); }), "Out of memory");
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(cache->isComplete());
}

namespace {
/// Items 1 … 4 whose reinit fails once where told to, before it starts them again: the input stays where it stood.
struct ReinitFailsInPlace : NumberedReader
{
    using NumberedReader::NumberedReader;
    bool fail = false;
    void reinit() override
    {
        if (std::exchange(fail, false))
            throw DataLoaderException("reinit failed");
        NumberedReader::reinit();
    }
};
} // namespace

TEST(CacheDataLoader, AReinitWhoseInputFailsToStartAgainLeavesThePassAsTheInputAloneGivesIt)
{
    // The fill leaves its input where it stopped reading (at its end once the cache is complete, past the items kept
    // when a lazy pass was cut short): after a reinit whose input failed to start again, the consumer gets what the
    // same calls give over the input alone, in this pass and the next.
    struct Way
    {
        std::string name;
        bool lazy;
        int threads;
        /// The items the consumer takes before the reinit, and whether it resets the loader first.
        std::size_t taken;
        bool reset;
    };
    const std::vector<Way> ways = {
        {"an eager cache", false, 1, 4, true},
        {"a complete lazy cache", true, 1, 4, true},
        {"a complete lazy cache on threads", true, 2, 4, true},
        {"a lazy pass cut short", true, 1, 2, true},
        {"an eager cache not read yet", false, 1, 0, false},
        {"a complete lazy cache at the end of its pass", true, 1, 4, false},
    };
    const auto calls = [](DataLoader& loader, ReinitFailsInPlace& input, const Way& way) {
        std::vector<std::vector<int>> passes;
        drainSingles(loader, way.taken);
        if (way.reset)
            loader.reset();
        input.fail = true;
        EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.reinit(); }), "reinit failed");
        passes.push_back(drainSingles(loader));
        loader.reset();
        passes.push_back(drainSingles(loader));
        return passes;
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        ReinitFailsInPlace alone(4);
        const std::vector<std::vector<int>> expected = calls(alone, alone, way);
        auto reader = std::make_unique<ReinitFailsInPlace>(4);
        ReinitFailsInPlace& input = *reader;
        auto cache = memoryCache(std::move(reader), way.lazy, false, way.threads);
        EXPECT_EQ(calls(*cache, input, way), expected);
    }
}

TEST(CacheDataLoader, AfterAReinitWhoseInputFailsToStartAgainThePassGoesOnAsTheInputAloneWouldOrFailsSayingWhy)
{
    // Every cache, at every place of a first and a second pass (items taken, a reset, a pass drained): after a reinit
    // whose input failed to start again in place, the rest of the pass is what the same calls give over the input
    // alone, or the pass fails at once, saying that the input does not stand where the pass does, and gives nothing;
    // the pass after a reset is the input alone's. It fails only where it could not give the input's items: a cache
    // that serves what it keeps stands elsewhere than its input.
    const Ravelith::ML::Testing::RegisteredIo io;
    struct Kind
    {
        std::string name;
        bool lazy;
        std::function<std::unique_ptr<DataLoader>(std::unique_ptr<DataLoader>, const std::string&)> make;
    };
    const std::vector<Kind> kinds = {
        {"an eager memory cache", false,
         [](std::unique_ptr<DataLoader> input, const std::string&) { return memoryCache(std::move(input), false); }},
        {"a lazy memory cache", true,
         [](std::unique_ptr<DataLoader> input, const std::string&) { return memoryCache(std::move(input), true); }},
        {"a lazy memory cache on threads", true,
         [](std::unique_ptr<DataLoader> input, const std::string&) {
             return memoryCache(std::move(input), true, false, 2);
         }},
        {"an eager disk cache", false,
         [](std::unique_ptr<DataLoader> input, const std::string& folder) -> std::unique_ptr<DataLoader> {
             return std::make_unique<PersistentCacheDataLoader>(std::move(input), folder, false, false,
                                                                DataItemCompressionMode::None, false, false);
         }},
        {"a lazy disk cache", true,
         [](std::unique_ptr<DataLoader> input, const std::string& folder) -> std::unique_ptr<DataLoader> {
             return std::make_unique<PersistentCacheDataLoader>(std::move(input), folder, true, false,
                                                                DataItemCompressionMode::None, false, false);
         }},
        // It reads one item of its input, to compare it with the first file, and serves the files.
        {"a disk cache that reloads a whole fill", false,
         [](std::unique_ptr<DataLoader> input, const std::string& folder) -> std::unique_ptr<DataLoader> {
             PersistentCacheDataLoader(std::make_unique<NumberedReader>(4), folder, false, false,
                                       DataItemCompressionMode::None, false, false);
             return std::make_unique<PersistentCacheDataLoader>(std::move(input), folder, false, true,
                                                                DataItemCompressionMode::None, false, false);
         }},
    };
    // n: an item taken; r: a reset; d: the pass drained.
    const std::vector<std::string> ways = {"",    "nn",   "r",     "nnr",    "d",    "dr",   "drn",   "drnn",
                                           "drd", "nnrn", "nnrnn", "nnrnnn", "drdr", "nnnn", "drnnnn"};
    struct Passes
    {
        std::vector<int> rest;
        std::string failure;
        std::vector<int> next;
    };
    const auto calls = [](DataLoader& loader, ReinitFailsInPlace& input, const std::string& way) {
        for (const char c : way)
        {
            if (c == 'n')
                loader.next();
            else if (c == 'r')
                loader.reset();
            else
                drainSingles(loader);
        }
        input.fail = true;
        EXPECT_EQ(errorOf<DataLoaderException>([&] { loader.reinit(); }), "reinit failed");
        Passes passes;
        passes.failure = errorOf<DataLoaderException>([&] { passes.rest = drainSingles(loader); });
        if (passes.failure == "no exception")
            passes.failure.clear();
        loader.reset();
        passes.next = drainSingles(loader);
        return passes;
    };
    size_t wentOn = 0, failed = 0;
    for (const Kind& kind : kinds)
        for (const std::string& way : ways)
        {
            SCOPED_TRACE(kind.name + ", the calls '" + way + "'");
            ReinitFailsInPlace alone(4);
            const Passes expected = calls(alone, alone, way);
            const Filesystem::TemporaryDirectory dir;
            auto reader = std::make_unique<ReinitFailsInPlace>(4);
            ReinitFailsInPlace& input = *reader;
            const auto cache = kind.make(std::move(reader), (dir.path() / "cache").string());
            const Passes got = calls(*cache, input, way);
            EXPECT_EQ(got.next, expected.next);
            // A pass that has given nothing, or every item, or that a lazy fill reads in step with, goes on.
            const bool inStep = way.empty() || way == "d" || way == "drd" || way == "nnnn" || way == "drnnnn" ||
                                (kind.lazy && way == "nn");
            EXPECT_TRUE(!inStep || got.failure.empty()) << got.failure;
            if (got.failure.empty())
            {
                ++wentOn;
                EXPECT_EQ(got.rest, expected.rest);
                continue;
            }
            ++failed;
            EXPECT_TRUE(got.rest.empty());
            EXPECT_NE(got.failure.find("The pass cannot go on: the cache's input failed to start again, and it stands "
                                       "after item "),
                      std::string::npos)
                << got.failure;
            EXPECT_NE(got.failure.find("reset the loader to read the input from its start"), std::string::npos);
        }
    // Both ways come about: a pass that has given nothing, or stands where its input does, goes on.
    EXPECT_GT(wentOn, 20u);
    EXPECT_GT(failed, 10u);
}

namespace {
/// Items 1 … 5 of a reader whose size says 4 (as an interleave whose first input is the longer gives one item more
/// than its size says), whose reinit fails once where told to, in place.
struct OneMoreThanItsSize : ReinitFailsInPlace
{
    OneMoreThanItsSize() : ReinitFailsInPlace(5) {}
    std::optional<std::size_t> size() const override { return 4; }
};
} // namespace

TEST(CacheDataLoader, APassThatGoesOnAfterAReinitWhoseInputFailsToStartAgainEndsWhereTheFilledPassWould)
{
    // A lazy fill stops at its input's size and leaves the input there: after a reinit whose input failed to start
    // again, the pass that goes on over the input ends at that size too, not one item later, and a pass that had
    // ended gives nothing more. Each lazy cache, at each place of a pass that goes on; an eager fill reads its input
    // to its end and serves all it gives.
    const Ravelith::ML::Testing::RegisteredIo io;
    struct Kind
    {
        std::string name;
        std::function<std::unique_ptr<DataLoader>(std::unique_ptr<DataLoader>, const std::string&)> make;
        /// The items of a pass that the fill gives.
        std::vector<int> pass;
    };
    const auto disk = [](bool lazy) {
        return [lazy](std::unique_ptr<DataLoader> input, const std::string& folder) {
            return std::make_unique<PersistentCacheDataLoader>(std::move(input), folder, lazy, false,
                                                               DataItemCompressionMode::None, false, false);
        };
    };
    const std::vector<Kind> kinds = {
        {"a lazy memory cache",
         [](std::unique_ptr<DataLoader> input, const std::string&) { return memoryCache(std::move(input), true); },
         {1, 2, 3, 4}},
        {"a lazy memory cache on threads",
         [](std::unique_ptr<DataLoader> input, const std::string&) {
             return memoryCache(std::move(input), true, false, 2);
         },
         {1, 2, 3, 4}},
        {"a lazy disk cache", disk(true), {1, 2, 3, 4}},
        {"an eager memory cache",
         [](std::unique_ptr<DataLoader> input, const std::string&) { return memoryCache(std::move(input), false); },
         {1, 2, 3, 4, 5}},
        {"an eager disk cache", disk(false), {1, 2, 3, 4, 5}},
    };
    // n: an item taken; r: a reset; d: the pass drained. The pass goes on after each (where an eager cache has
    // served items short of its input's end, it fails instead, as the pass stands elsewhere than its input).
    const std::vector<std::string> ways = {"", "nn", "d", "drd"};
    for (const Kind& kind : kinds)
        for (const std::string& way : ways)
        {
            if (way == "nn" && kind.pass.size() == 5)
                continue;
            SCOPED_TRACE(kind.name + ", the calls '" + way + "'");
            const Filesystem::TemporaryDirectory dir;
            auto reader = std::make_unique<OneMoreThanItsSize>();
            OneMoreThanItsSize& input = *reader;
            const auto cache = kind.make(std::move(reader), (dir.path() / "cache").string());
            std::vector<int> given;
            for (const char c : way)
                if (c == 'n')
                    given.push_back(indices(*cache->next()).at(0));
                else if (c == 'r')
                {
                    cache->reset();
                    given.clear();
                }
                else
                    given = drainSingles(*cache);
            input.fail = true;
            EXPECT_EQ(errorOf<DataLoaderException>([&] { cache->reinit(); }), "reinit failed");
            for (const int item : drainSingles(*cache))
                given.push_back(item);
            EXPECT_EQ(given, kind.pass);
            EXPECT_FALSE(cache->next());
        }
}

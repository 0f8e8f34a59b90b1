#include "CacheTestUtils.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/FilterDataLoader.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>

#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Filesystem.h>

#include <support/InstalledFileCalls.h>

#include <support/FolderHeldElsewhere.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utility>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

using Size = NumberedReader::SizeReport;

/// A cache folder of its own (below a temporary folder) and the container plug-ins for every test.
class DiskCache : public ::testing::Test
{
protected:
    std::string file(const std::string& name) const { return p_location + "/" + name; }
    bool exists(const std::string& name) const { return Filesystem::File(file(name)).exists(); }

    std::unique_ptr<PersistentCacheDataLoader> diskCache(std::unique_ptr<DataLoader> input, bool lazy,
                                                         bool reload = false, bool shuffle = false)
    {
        return std::make_unique<PersistentCacheDataLoader>(std::move(input), p_location, lazy, reload,
                                                           DataItemCompressionMode::LabelsOnly, shuffle, false);
    }
    /// Writes the cache files of the items 1 … n with a loader of its own.
    void writeCache(int n) { diskCache(std::make_unique<NumberedReader>(n), false); }
    /// Reloads the folder's cache over the items 1 … 4 of an input that does not tell their number in advance (a
    /// filter's, say): only the folder can tell whether its fill reached the end.
    std::unique_ptr<PersistentCacheDataLoader> reloaded()
    {
        return diskCache(std::make_unique<NumberedReader>(4, Size::Unknown), false, true);
    }
    /// A lazy cache of that input, after it handed out `taken` items.
    std::unique_ptr<PersistentCacheDataLoader> lazyAfter(int taken)
    {
        auto cache = diskCache(std::make_unique<NumberedReader>(4, Size::Unknown), true);
        for (int i = 0; i < taken; ++i)
            EXPECT_TRUE(cache->next());
        return cache;
    }
    /// What a later run's reload makes of the folder: refused, or the whole input.
    void expectReloadRefusedOrWhole()
    {
        try
        {
            EXPECT_EQ(drainSingles(*reloaded()), (std::vector<int>{1, 2, 3, 4}));
        }
        catch (const DataLoaderException&)
        {
        }
    }

    Filesystem::TemporaryDirectory m_dir;
    std::string p_location = (m_dir.path() / "cache").string();
    Ravelith::ML::Testing::RegisteredIo m_io;
    LogLevelGuard m_level{0};
    Log::CaptureSink m_log;
};

/// Fails each look at one name, or each removal of it, with an input/output error; and the folder's listings, never,
/// always, or once a removal has failed.
struct Unreadable : Ravelith::Testing::InstalledFileCalls
{
    enum class Listings
    {
        Read,
        Fail,
        FailOnceARemovalFailed,
    };
    explicit Unreadable(std::string look, std::string removal = {}, Listings listings = Listings::Read,
                        int error = EIO)
        : m_look(std::move(look)), m_removal(std::move(removal)), m_listings(listings), m_error(error)
    {
    }
    int fstatat(int folder, const char* name, struct stat* status, int flags) override
    {
        return m_look == name ? failed() : Filesystem::FileCalls::fstatat(folder, name, status, flags);
    }
    int unlinkat(int folder, const char* name) override
    {
        if (m_removal != name)
            return Filesystem::FileCalls::unlinkat(folder, name);
        if (m_listings == Listings::FailOnceARemovalFailed)
            m_listings = Listings::Fail;
        return failed();
    }
    int listFolder(int fd, std::vector<std::string>& names) override
    {
        return m_listings == Listings::Fail ? failed() : Filesystem::FileCalls::listFolder(fd, names);
    }

private:
    int failed() const
    {
        errno = m_error;
        return -1;
    }
    std::string m_look;
    std::string m_removal;
    Listings m_listings;
    int m_error;
};

} // namespace

TEST_F(DiskCache, EagerFillWritesNumberedFiles)
{
    auto reader = std::make_unique<NumberedReader>(3);
    NumberedReader* source = reader.get();
    auto cache = diskCache(std::move(reader), false);
    EXPECT_EQ(source->nextCalls, 4);
    EXPECT_EQ(cache->cachedFiles(), (std::vector<std::string>{file("0.vkt"), file("1.vkt"), file("2.vkt")}));
    for (const char* name : {"0.vkt", "1.vkt", "2.vkt"})
        EXPECT_TRUE(exists(name)) << name;
    EXPECT_EQ(cache->size(), 3u);
    EXPECT_EQ(cache->cardinality(), Cardinality::Finite);
    EXPECT_EQ(cache->compressionMode(), DataItemCompressionMode::LabelsOnly);
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3}));
    cache->reset();
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(source->nextCalls, 4);
    cache.reset();
    EXPECT_TRUE(exists("2.vkt")) << "the files outlive the loader";
}

TEST_F(DiskCache, LazyFillAndAResetDuringIt)
{
    auto reader = std::make_unique<NumberedReader>(5);
    NumberedReader* source = reader.get();
    auto cache = diskCache(std::move(reader), true);
    EXPECT_FALSE(exists("0.vkt"));
    EXPECT_EQ(cache->cardinality(), Cardinality::Finite);
    std::vector<const KeypointSet*> served;
    for (int i = 0; i < 2; ++i)
        served.push_back(content(*cache->next()));
    EXPECT_EQ(served, source->delivered) << "the first pass returns the input's own items";
    cache->reset();
    EXPECT_EQ(source->resetCalls, 0) << "the input keeps its position";
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(source->nextCalls, 5);
    EXPECT_TRUE(cache->isComplete());
    EXPECT_EQ(cache->cachedFiles().size(), 5u);
    EXPECT_FALSE(exists("5.vkt"));
    cache->reset();
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(source->nextCalls, 5);
}

TEST_F(DiskCache, ShuffledPassesAndAServingOrderThatFollowsTheCache)
{
    auto cache = diskCache(std::make_unique<NumberedReader>(6), false, false, true);
    cache->setRandomSeed(5);
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4, 5, 6})) << "first pass in stored order";
    expectShuffledPasses(*cache, 6, 5);
    // The folder is the loader's while it lives: the next cache in it comes once it is gone.
    cache.reset();

    auto reader = std::make_unique<ResizableReader>(5);
    ResizableReader* source = reader.get();
    auto shrinking = diskCache(std::move(reader), false, false, true);
    shrinking->reset();
    source->count = 2;
    shrinking->reinit();
    EXPECT_EQ(drainSingles(*shrinking), (std::vector<int>{1, 2}));
}

TEST_F(DiskCache, ReloadTakesOverAMatchingCache)
{
    writeCache(2);
    auto reader = std::make_unique<NumberedReader>(2);
    NumberedReader* source = reader.get();
    auto cache = diskCache(std::move(reader), true, true);
    EXPECT_EQ(source->nextCalls, 1) << "only the first item is read for the check";
    EXPECT_EQ(cache->size(), 2u);
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2}));
    EXPECT_EQ(source->nextCalls, 1);
}

TEST_F(DiskCache, ReloadFailures)
{
    const std::string regenerate = "please disable the reload option to regenerate the cache";
    struct Case
    {
        std::function<void()> prepare;
        std::function<std::unique_ptr<NumberedReader>()> input;
        std::string error;
        int readsBefore;
    };
    std::vector<Case> cases = {
        {[&] {
             writeCache(3);
             Filesystem::File(file("1.vkt")).remove();
         },
         [] { return std::make_unique<NumberedReader>(3, Size::Unknown); },
         "Error during reloading a dataset from the cache - " + regenerate, 1},
        {[&] { writeCache(4); }, [] { return std::make_unique<NumberedReader>(5); },
         "Found 4 files in the cache, but the underlying loader size is 5", 1},
        {[&] {
             writeCache(2);
             Filesystem::File(file("old.xml")).writeText("<cache/>");
         },
         [] { return std::make_unique<NumberedReader>(2); },
         "Detected cached files with xml format. Note that these file were produced by an older version of the "
         "PersistentCacheDataLoader. Please regenerate the cache.",
         0},
        {[&] {
             writeCache(2);
             ASSERT_TRUE(numberedItem(7).save(file("0.vkt"), DataItemCompressionMode::None).ok());
         },
         [] { return std::make_unique<NumberedReader>(2); },
         "The first dataset from the cache did not match the actual one - " + regenerate, 1},
    };
    // What lies at the mark's name and is not a file was not put there by a fill: it is named, and not read (a link
    // that leads out of the folder, to a file that reads as a mark, included).
    const std::string outside = (m_dir.path() / "outside").string();
    ASSERT_TRUE(Filesystem::File(outside).writeText("An item of the input failed as the cache was filled: secret\n"));
    const std::vector<std::tuple<std::string, std::function<void()>, std::string>> marks = {
        {"a symbolic link", [&] { std::filesystem::create_symlink(outside, file(".filling")); }, "please disable"},
        {"a named pipe (FIFO)", [&] { ASSERT_EQ(::mkfifo(file(".filling").c_str(), 0600), 0); },
         "please disable"},
        {"a folder", [&] { std::filesystem::create_directory(file(".filling")); }, "remove it, then disable"},
    };
    for (const auto& [kind, put, advice] : marks)
        cases.push_back({[&] {
                             writeCache(2);
                             put();
                         },
                         [] { return std::make_unique<NumberedReader>(2, Size::Unknown); },
                         "Cannot tell whether the cache in '" + p_location + "' was filled to its end ('" +
                             file(".filling") + "' is not the mark of a fill: " + kind + " lies at its name) - " +
                             advice + " the reload option to regenerate the cache",
                         1});
    for (const Case& c : cases)
    {
        Filesystem::Directory(p_location).remove();
        c.prepare();
        auto source = c.input();
        EXPECT_EQ(errorOf<DataLoaderException>([&] {
                      diskCache(std::make_unique<BorrowedLoader>(*source), true, true);
                  }),
                  c.error);
        EXPECT_EQ(source->nextCalls, c.readsBefore) << c.error;
        EXPECT_TRUE(exists("0.vkt")) << "a failed reload leaves the cache alone";
    }
}

TEST_F(DiskCache, ReloadOverAnEmptyFolderOrAnEmptyInput)
{
    auto reader = std::make_unique<NumberedReader>(3);
    NumberedReader* source = reader.get();
    auto cache = diskCache(std::move(reader), true, true);
    EXPECT_TRUE(m_log.contains("is empty but 'reload_from_disk' is enabled. Populating cache from scratch.",
                               Log::Warning, "ML.PersistentCacheDataLoader"));
    EXPECT_EQ(source->nextCalls, 4);
    EXPECT_TRUE(exists("2.vkt"));
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3}));
    cache.reset();

    Filesystem::Directory(p_location).removeContents();
    auto nothing = diskCache(std::make_unique<NumberedReader>(0), true, true);
    EXPECT_TRUE(nothing->cachedFiles().empty());
    EXPECT_FALSE(nothing->next());
    nothing->reset();
    EXPECT_FALSE(nothing->next());
}

TEST_F(DiskCache, AFillFromScratchThatFailsLeavesNoFileForALaterReloadToRefuse)
{
    // Item 2 fails as the empty folder is filled: the file of item 1 goes too, and the next run fills it anew.
    auto failing = std::make_unique<NumberedReader>(3);
    failing->throwAt(2);
    EXPECT_THROW(diskCache(std::move(failing), true, true), DataLoaderException);
    EXPECT_TRUE(Filesystem::Directory(p_location).scan().empty());
    auto cache = diskCache(std::make_unique<NumberedReader>(3), true, true);
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3}));
}

TEST_F(DiskCache, AFolderWhoseFillingDidNotReachTheEndIsNotReloadedAsTheWholeCache)
{
    // The input's number of items is not known in advance (a filter's, say): only the folder can tell that its
    // filling stopped after two of the four items.
    const std::vector<std::pair<std::string, std::function<void()>>> cutShort = {
        {"an eager fill that fails",
         [&] {
             auto failing = std::make_unique<NumberedReader>(4);
             failing->throwAt(3);
             EXPECT_THROW(diskCache(std::move(failing), false), DataLoaderException);
         }},
        {"a lazy first pass that stops",
         [&] {
             auto cache = diskCache(std::make_unique<NumberedReader>(4), true);
             ASSERT_TRUE(cache->next());
             ASSERT_TRUE(cache->next());
         }},
    };
    for (const auto& [name, fill] : cutShort)
    {
        SCOPED_TRACE(name);
        fill();
        ASSERT_TRUE(exists("1.vkt"));
        // A fill that the input failed says which item; one that merely stopped, that it did not reach the end.
        const std::string reason = name == "an eager fill that fails"
                                       ? "was filled from an input of which an item failed (item 3 of the input "
                                         "failed: item 3 failed)"
                                       : "was not filled to its end (the run that filled it ended before the input's "
                                         "end)";
        EXPECT_EQ(errorOf<DataLoaderException>([&] { reloaded(); }),
                  "The cache in '" + p_location + "' " + reason +
                      " - please disable the reload option to regenerate the cache");
        // Filled anew to the end, at once or by a whole lazy pass, it is taken over.
        if (name == "a lazy first pass that stops")
            drainSingles(*diskCache(std::make_unique<NumberedReader>(4), true));
        else
            diskCache(std::make_unique<NumberedReader>(4), false);
        EXPECT_FALSE(exists(".filling"));
        EXPECT_EQ(drainSingles(*reloaded()), (std::vector<int>{1, 2, 3, 4}));
    }
}

TEST_F(DiskCache, AReloadServesNoFileButTheOneTheFillWroteAtEachItemsPlace)
{
    // Only the first file is compared with the input, which does not tell its size. What lies at a later file's name
    // in place of the file the fill wrote (another name of an earlier cache file, a link to one or to a file outside,
    // a folder, a fifo) is refused, naming the file and what lies there; never another item served there. The advice
    // given, followed to the letter, gets the cache back.
    namespace fs = std::filesystem;
    const fs::path outside = (m_dir.path() / "outside.vkt").string();
    const std::string regenerate = "disable the reload option to regenerate the cache";
    struct AtTheName
    {
        std::string what;
        std::function<void(const fs::path&)> put;
        /// What the refusal says lies there ("" for a second name), and how its advice begins.
        std::string lies;
        std::string advice;
    };
    const std::vector<AtTheName> atTheName = {
        {"a second name of 0.vkt", [&](const fs::path& at) { fs::create_hard_link(file("0.vkt"), at); }, "",
         "please "},
        {"a link to 0.vkt", [&](const fs::path& at) { fs::create_symlink("0.vkt", at); }, "a symbolic link",
         "please "},
        {"a link to a copy of 0.vkt outside", [&](const fs::path& at) { fs::create_symlink(outside, at); },
         "a symbolic link", "please "},
        {"a folder", [&](const fs::path& at) { fs::create_directory(at); }, "a folder", "remove it, then "},
        {"a fifo", [&](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, "a named pipe (FIFO)",
         "remove it, then "},
    };
    for (const std::string& replaced : {std::string("3.vkt"), std::string("1.vkt")})
        for (const AtTheName& at : atTheName)
        {
            SCOPED_TRACE(at.what + " at " + replaced);
            fs::remove_all(p_location);
            writeCache(4);
            fs::remove(outside);
            fs::copy_file(file("0.vkt"), outside);
            fs::remove(file(replaced));
            at.put(file(replaced));
            const std::string reason =
                at.lies.empty() ? "is another name of the cache file '" + file("0.vkt") + "' - " + at.advice
                                : "is not a file that a fill wrote (" + at.lies + " lies at its name) - " + at.advice;
            EXPECT_EQ(errorOf<DataLoaderException>([&] { reloaded(); }),
                      "The cache file '" + file(replaced) + "' " + reason + regenerate);
            if (at.advice != "please ")
                fs::remove(file(replaced));
            diskCache(std::make_unique<NumberedReader>(4), false);
            EXPECT_EQ(drainSingles(*reloaded()), (std::vector<int>{1, 2, 3, 4}));
            EXPECT_TRUE(fs::is_regular_file(outside));
        }
}

TEST_F(DiskCache, AFileSystemThatGivesTwoFilesOneInodeNumberStillReloadsTheirCache)
{
    // Some network and union file systems give files of different branches or servers one inode number: files with
    // one name each are still files of their own.
    struct OneInode : Ravelith::Testing::InstalledFileCalls
    {
        int fstatat(int folder, const char* name, struct stat* status, int flags) override
        {
            const int result = Filesystem::FileCalls::fstatat(folder, name, status, flags);
            if (result == 0 && std::string_view(name).ends_with(".vkt"))
                status->st_ino = 7;
            return result;
        }
    };
    writeCache(4);
    const OneInode calls;
    EXPECT_EQ(drainSingles(*reloaded()), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DiskCache, ANameWhoseFileTheSystemCannotLookAtIsNotTakenForANameWithNothingThere)
{
    // The system may fail to tell what lies at a name (an input/output error, a network file system's server gone):
    // that is not a name with nothing there, which would take a marked fill for a whole one, or keep a fill's mark.
    const std::string ioError = std::generic_category().message(EIO);
    {
        auto cutShort = diskCache(std::make_unique<NumberedReader>(4), true);
        ASSERT_TRUE(cutShort->next());
        ASSERT_TRUE(cutShort->next());
    }
    // A look that fails without a reason (errno left at 0) has failed all the same.
    for (const auto& [marked, error] : {std::pair(true, EIO), std::pair(false, EIO), std::pair(false, 0)})
    {
        SCOPED_TRACE(std::string(marked ? "a fill cut short" : "a whole fill") + ", errno " + std::to_string(error));
        if (!marked)
            writeCache(4);
        ASSERT_EQ(exists(".filling"), marked);
        const Unreadable calls(".filling", "", Unreadable::Listings::Read, error);
        EXPECT_EQ(errorOf<DataLoaderException>([&] { reloaded(); }),
                  "Cannot tell whether the cache in '" + p_location + "' was filled to its end ('" + file(".filling") +
                      "' cannot be read: " + ioError + ") - please disable the reload option to regenerate the cache");
    }
    {
        const Unreadable calls("2.vkt");
        EXPECT_EQ(errorOf<DataLoaderException>([&] { reloaded(); }),
                  "Error during reloading a dataset from the cache - please disable the reload option to regenerate "
                  "the cache");
        EXPECT_TRUE(m_log.contains("'" + file("2.vkt") + "' cannot be read: " + ioError, Log::Error));
    }
    // A fill whose end cannot look at its mark still removes it; the item's own read says why it cannot be read.
    Filesystem::Directory(p_location).removeContents();
    {
        const Unreadable calls(".filling");
        diskCache(std::make_unique<NumberedReader>(4), false);
    }
    EXPECT_FALSE(exists(".filling"));
    EXPECT_EQ(drainSingles(*reloaded()), (std::vector<int>{1, 2, 3, 4}));
    {
        const Unreadable calls("3.vkt");
        const Filesystem::HeldFolder held = Filesystem::HeldFolder::hold(Filesystem::Path(p_location), false, "a test");
        ASSERT_TRUE(held.usable());
        EXPECT_TRUE(DataItem::load(held, "3.vkt").empty());
        EXPECT_TRUE(m_log.contains("'" + file("3.vkt") + "' cannot be read: " + std::strerror(EIO), Log::Error));
        EXPECT_FALSE(m_log.contains("does not exist", Log::Error));
        // A name below a file names nothing, as the loader by path says of it.
        EXPECT_TRUE(DataItem::load(held, "0.vkt/x.vkt").empty());
        EXPECT_TRUE(m_log.contains("'" + file("0.vkt/x.vkt") + "' does not exist.", Log::Error));
    }
}

TEST_F(DiskCache, AFillWhoseItemsOrEndCarriedAnErrorIsNotReloadedAsACacheOfARunWithout)
{
    // Item k logs an error as it is made and is dropped below the cache: its error comes with the next item, or with
    // the end where it is the last. The files hold the other items whole, but not the error, which a later run would
    // never report.
    const auto input = [](int failing) {
        auto logging = std::make_unique<MapDataLoader>(
            std::make_unique<NumberedReader>(4, Size::Unknown),
            [failing](DataItem& item) {
                if (indices(item).at(0) == failing)
                    Log::write(Log::Error, "ML.DiskCacheTest", "item {} is not whole", failing);
            },
            1, false);
        return std::make_unique<FilterDataLoader>(
            std::move(logging), [failing](const DataItem& item) { return indices(item).at(0) != failing; }, false);
    };
    const std::vector<std::pair<std::string, std::function<void(int)>>> fills = {
        {"an eager fill", [&](int failing) { diskCache(input(failing), false); }},
        {"a lazy first pass", [&](int failing) { drainSingles(*diskCache(input(failing), true)); }},
        {"a fill from scratch of an empty folder with reload_from_disk",
         [&](int failing) { drainSingles(*diskCache(input(failing), false, true)); }},
    };
    for (const auto& [name, fill] : fills)
        for (const int failing : {2, 4, 0})
        {
            SCOPED_TRACE(name + (failing ? ", item " + std::to_string(failing) + " failing" : ", no item failing"));
            Filesystem::Directory(p_location).removeContents();
            {
                const Log::ThreadScope run(Log::ThreadScope::Record, Log::Warning);
                fill(failing);
            }
            ASSERT_TRUE(exists("0.vkt"));
            const auto reload = [&] { return diskCache(input(0), false, true); };
            if (!failing)
            {
                EXPECT_FALSE(exists(".filling"));
                EXPECT_EQ(drainSingles(*reload()), (std::vector<int>{1, 2, 3, 4}));
                continue;
            }
            // The error of item k came with the next item, the k-th that the input gave, or with the end.
            const std::string place =
                failing == 4 ? std::string("the input's end") : "item " + std::to_string(failing) + " of the input";
            EXPECT_EQ(errorOf<DataLoaderException>([&] { reload(); }),
                      "The cache in '" + p_location + "' was filled from an input of which an item failed (what came "
                          "with " + place + ": item " + std::to_string(failing) +
                          " is not whole) - please disable the reload option to regenerate the cache");
            // The run that follows that advice fills it anew, and one after it takes it over.
            diskCache(input(0), false);
            EXPECT_FALSE(exists(".filling"));
            EXPECT_EQ(drainSingles(*reload()), (std::vector<int>{1, 2, 3, 4}));
        }
}

TEST_F(DiskCache, WhatLiesAtTheMarksNameIsNamedForWhatBecomesOfIt)
{
    // The mark's name is the cache's own. A link or a fifo there is taken by the fill's mark, or goes at its end, and
    // is named so (a link's target is left as it is); a folder there is left untouched, and the fill cannot mark the
    // folder.
    namespace fs = std::filesystem;
    const fs::path target = (m_dir.path() / "target.txt").string();
    for (const bool earlierFill : {false, true})
        for (const std::string kind : {"a link", "a fifo", "a folder"})
        {
            SCOPED_TRACE(kind + (earlierFill ? " beside an earlier fill's files" : ""));
            fs::remove_all(p_location);
            if (earlierFill)
                writeCache(2);
            else
                fs::create_directories(p_location);
            Filesystem::File(target.string()).writeText("user data");
            const fs::path mark = file(".filling");
            if (kind == "a link")
                fs::create_symlink(target, mark);
            else if (kind == "a fifo")
                ASSERT_EQ(::mkfifo(mark.c_str(), 0644), 0);
            else
                fs::create_directory(mark);
            m_log.clear();
            if (kind == "a folder")
            {
                EXPECT_THROW(diskCache(std::make_unique<NumberedReader>(2), false), DataLoaderException);
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(mark)));
                EXPECT_TRUE(m_log.contains("`.filling`, which is not a cache file: it is left untouched",
                                           Log::Warning));
            }
            else
            {
                diskCache(std::make_unique<NumberedReader>(2), false);
                EXPECT_FALSE(fs::exists(fs::symlink_status(mark)));
                EXPECT_TRUE(m_log.contains("`.filling`, which is not the mark of a fill (a link or another kind of "
                                           "file): the name is the mark's, and this run's fill replaces or removes "
                                           "what lies there (a link's target is left as it is).",
                                           Log::Warning));
                EXPECT_FALSE(m_log.contains("`.filling`, which is not a cache file", Log::Warning));
                EXPECT_EQ(drainSingles(*diskCache(std::make_unique<NumberedReader>(2, Size::Unknown), false, true)),
                          (std::vector<int>{1, 2}));
            }
            EXPECT_EQ(Filesystem::File(target.string()).readAll().value_or(""), "user data");
        }
}

TEST_F(DiskCache, OnlyTheLoadersOwnFilesAreRemoved)
{
    namespace fs = std::filesystem;
    Filesystem::createDirectories(p_location + "/sub");
    Filesystem::createDirectories(p_location + "/5.vkt");
    for (const char* name : {"0.vkt", "12.vkt", "012.vkt", "notes.txt", "-1.vkt", "sub/1.vkt", "5.vkt/0.vkt"})
        Filesystem::File(file(name)).writeText("user data");
    const std::string target = (m_dir.path() / "target.vkt").string();
    Filesystem::File(target).writeText("user data");
    fs::create_symlink(target, file("3.vkt"));

    auto cache = diskCache(std::make_unique<NumberedReader>(1), true);
    EXPECT_FALSE(exists("12.vkt"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file("3.vkt"))));
    EXPECT_TRUE(Filesystem::File(target).exists()) << "a link is removed as a link";
    for (const char* kept : {"012.vkt", "notes.txt", "-1.vkt", "sub/1.vkt", "5.vkt/0.vkt"})
    {
        EXPECT_TRUE(exists(kept)) << kept;
        const std::string entry = std::string(kept).substr(0, std::string(kept).find('/'));
        EXPECT_TRUE(m_log.contains("`" + entry + "`, which is not a cache file", Log::Warning)) << kept;
    }
    EXPECT_TRUE(m_log.contains("Cache location `" + p_location +
                                   "` is not empty, removing all files found in the cache folder.",
                               Log::Warning, "ML.PersistentCacheDataLoader"));
    EXPECT_FALSE(exists("0.vkt"));

    const std::string home = Filesystem::homeDirectory().string();
    for (const std::string& location : {std::string(), std::string("/"), std::string("/./"), home, home + "/"})
    {
        EXPECT_THROW((void)PersistentCacheDataLoader(std::make_unique<NumberedReader>(1), location, true, false,
                                                     DataItemCompressionMode::None, false, false),
                     DataLoaderException)
            << location;
        Properties properties;
        properties.setParam("location", location);
        EXPECT_THROW((void)PersistentCacheDataLoader(loadersOf(std::make_unique<NumberedReader>(1)), properties),
                     DataLoaderException)
            << location;
    }
}

TEST_F(DiskCache, TheUnfinishedFileOfALiveWriterStaysAndThatOfAWriterThatEndedGoes)
{
    // A writer that is still writing holds its hidden file; one killed outright leaves it to the next cache. A writer
    // at a path keeps runs out of its folder while it writes: the live one writes beside, and its hidden file, its lock
    // held, is put into the cache's folder by a plain rename (as a program that asks nothing may put it there).
    Filesystem::createDirectories(p_location);
    const std::string beside = (m_dir.path() / "beside").string();
    Filesystem::createDirectories(beside);
    Filesystem::AtomicFile live{Filesystem::Path(beside + "/7.vkt")};
    ASSERT_TRUE(live.good()) << live.error();
    ASSERT_TRUE(live.write(ByteBufferView("part of an item", 15)));
    const std::string hidden = file(live.temporaryPath().fileName());
    std::filesystem::rename(live.temporaryPath().string(), hidden);
    // The hidden file of a writer of 8.vkt, as it stands once its writer is gone: no one holds its lock.
    std::string left;
    {
        Filesystem::AtomicFile ended{Filesystem::Path(file("8.vkt"))};
        left = ended.temporaryPath().string();
        ended.discard();
    }
    Filesystem::File(left).writeText("what a killed writer left");

    auto cache = diskCache(std::make_unique<NumberedReader>(1), true);
    EXPECT_TRUE(Filesystem::File(hidden).exists());
    EXPECT_TRUE(m_log.contains(live.temporaryPath().fileName() + "`, which another run is writing", Log::Warning));
    EXPECT_FALSE(Filesystem::File(left).exists());
    // The writer's file, back beside it, is whole: it takes its name there.
    std::filesystem::rename(hidden, live.temporaryPath().string());
    EXPECT_TRUE(live.commit()) << live.error();
    EXPECT_EQ(Filesystem::File(beside + "/7.vkt").readAll(), "part of an item");
}

TEST_F(DiskCache, AFileGoneBetweenPassesIsAnError)
{
    // Another program, which asks nothing of the folder's hold, removes and replaces files of the live cache.
    auto cache = diskCache(std::make_unique<NumberedReader>(3), false);
    std::filesystem::remove(file("1.vkt"));
    std::ofstream(file("2.vkt"), std::ios::binary | std::ios::trunc) << "not a container";
    EXPECT_EQ(indices(*cache->next()).front(), 1);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const std::string error = errorOf<DataLoaderException>([&] { cache->next(); });
        EXPECT_EQ(error, "Could not read the cache file '" + file("1.vkt") + "'");
    }
    const std::string made = (m_dir.path() / "1.vkt").string();
    ASSERT_TRUE(numberedItem(2).save(made, DataItemCompressionMode::None).ok());
    std::filesystem::rename(made, file("1.vkt"));
    EXPECT_EQ(indices(*cache->next()).front(), 2);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { cache->next(); }),
              "Could not read the cache file '" + file("2.vkt") + "'");
    EXPECT_TRUE(exists("0.vkt"));
}

TEST_F(DiskCache, OptionsReinitAndRegistration)
{
    Properties properties;
    properties.setParam("location", p_location);
    properties.setParam("greedy", true);
    properties.setParam("reload", false);
    {
        auto reader = std::make_unique<NumberedReader>(2);
        NumberedReader* source = reader.get();
        PersistentCacheDataLoader lazy(loadersOf(std::move(reader)), properties);
        EXPECT_EQ(source->nextCalls, 0) << "\"greedy\" true is \"lazy\" true";
        EXPECT_TRUE(m_log.contains("Using deprecated parameter 'greedy'. Please use: 'lazy' instead.", Log::Warning));
    }

    EXPECT_THROW((void)PersistentCacheDataLoader(loadersOf(std::make_unique<NumberedReader>(1)), Properties()),
                 ParamException);
    const std::string infinite = "Cannot use the persistent cache on a dataset with an infinite size";
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  diskCache(std::make_unique<NumberedReader>(1, Size::Infinite), true);
              }),
              infinite);
    EXPECT_EQ(errorOf<DataLoaderException>([&] {
                  (void)PersistentCacheDataLoader(loadersOf(std::make_unique<NumberedReader>(1, Size::Infinite)),
                                                  properties);
              }),
              infinite);
    for (bool compress : {true, false})
        EXPECT_EQ(PersistentCacheDataLoader(std::make_unique<NumberedReader>(1), p_location, true, false, compress,
                                            false, false)
                      .compressionMode(),
                  compress ? DataItemCompressionMode::All : DataItemCompressionMode::None);

    auto eager = diskCache(std::make_unique<NumberedReader>(3), false);
    // A file of the user's, put there by a program that asks nothing of the folder's hold.
    std::ofstream(file("notes.txt"), std::ios::binary) << "user data";
    m_log.clear();
    eager->reinit();
    EXPECT_TRUE(m_log.contains("Cache cleared", Log::Debug, "ML.PersistentCacheDataLoader"));
    EXPECT_EQ(drainSingles(*eager), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(exists("notes.txt"));
    eager.reset();

    registerLoadersOnce();
    auto loader = Singleton<LoaderFactory>::instance().create("disk_cache",
                                                              loadersOf(std::make_unique<NumberedReader>(2)),
                                                              properties);
    ASSERT_TRUE(dynamic_cast<PersistentCacheDataLoader*>(loader.get()));
    EXPECT_EQ(drainSingles(*loader), (std::vector<int>{1, 2}));
}

TEST_F(DiskCache, AFolderThatAnotherRunHoldsIsRefusedInEveryModeBeforeAnythingInItIsTouched)
{
    writeCache(2);
    Filesystem::File(file("notes.txt")).writeText("user data");
    const auto names = [&] {
        std::vector<std::string> all;
        for (const Filesystem::Path& entry : Filesystem::Directory(p_location).scan())
            all.push_back(entry.fileName());
        return all;
    };
    const std::vector<std::string> before = names();
    TestSupport::FolderHeldElsewhere elsewhere(p_location);
    ASSERT_TRUE(elsewhere.held());
    for (const bool lazy : {false, true})
        for (const bool reload : {false, true})
        {
            SCOPED_TRACE(std::string(lazy ? "lazy" : "eager") + (reload ? ", reload" : ""));
            // The input outlives the refused loader, to be asked how often it was read.
            auto source = std::make_unique<NumberedReader>(2);
            // What holds it is named as the kernel lists it: flock(1), with its command line.
            const std::string error = errorOf<DataLoaderException>(
                [&] { diskCache(std::make_unique<BorrowedLoader>(*source), lazy, reload); });
            EXPECT_TRUE(error.starts_with("The cache folder '" + p_location +
                                          "' is held by another live run as its own (its items, or a cache that it "
                                          "fills or serves from; process "))
                << error;
            EXPECT_NE(error.find(": /usr/bin/flock -o -x -n " + p_location + " -c "), std::string::npos) << error;
            EXPECT_TRUE(error.ends_with("): give this disk_cache another location, or run it once that run has "
                                        "ended (nothing in the folder was touched)"))
                << error;
            EXPECT_EQ(source->nextCalls, 0);
            EXPECT_EQ(names(), before);
        }
    // Once that run is gone (killed outright), the folder is the next run's.
    elsewhere.kill();
    EXPECT_EQ(drainSingles(*diskCache(std::make_unique<NumberedReader>(2), true, true)), (std::vector<int>{1, 2}));
    // Two caches of one run in one folder: the second is refused.
    auto first = diskCache(std::make_unique<NumberedReader>(2), true);
    EXPECT_EQ(errorOf<DataLoaderException>([&] { diskCache(std::make_unique<NumberedReader>(2), true, true); }),
              "The cache folder '" + p_location +
                  "' is used by another disk_cache of this run: give each disk_cache a folder of its own");
    // The loader holds its folder for its whole life, as it serves and after reinit, whatever its mode.
    for (const bool reload : {false, true})
    {
        auto cache = reload ? diskCache(std::make_unique<NumberedReader>(2), true, true) : std::move(first);
        EXPECT_FALSE(TestSupport::FolderHeldElsewhere(p_location).held());
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2}));
        EXPECT_FALSE(TestSupport::FolderHeldElsewhere(p_location).held());
        cache->reinit();
        EXPECT_FALSE(TestSupport::FolderHeldElsewhere(p_location).held());
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2}));
    }
    EXPECT_TRUE(TestSupport::FolderHeldElsewhere(p_location).held()) << "the folder outlives the loader, not its hold";
}

TEST_F(DiskCache, WhatAWriterEndedOutrightLeftOfTheCachesFilesGoesInEveryMode)
{
    // The hidden file of a cache file and of the mark of a fill, as their writers leave them when killed outright:
    // no one holds their locks. The next cache that takes the folder removes them, whether it fills or reloads.
    const auto leave = [&](const std::string& name) {
        Filesystem::createDirectories(p_location);
        std::string left;
        {
            Filesystem::AtomicFile ended{Filesystem::Path(file(name))};
            left = ended.temporaryPath().string();
            ended.discard();
        }
        Filesystem::File(left).writeText("what a killed writer left");
        return left;
    };
    for (const bool reload : {false, true})
    {
        SCOPED_TRACE(reload ? "reload" : "fill");
        Filesystem::Directory(p_location).remove();
        if (reload)
            writeCache(2);
        const std::string mark = leave(".filling"), cacheFile = leave("3.vkt");
        ASSERT_NE(mark.find("..filling."), std::string::npos);
        auto cache = diskCache(std::make_unique<NumberedReader>(2), false, reload);
        EXPECT_FALSE(Filesystem::File(mark).exists());
        EXPECT_FALSE(Filesystem::File(cacheFile).exists());
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2}));
    }
}

TEST_F(DiskCache, ACacheFileWhoseNameHoldsAFileThatTheFillDidNotWriteIsNotWrittenOverIt)
{
    // Another writer, which the folder's lock does not keep out, puts a file at the next cache file's name.
    auto cache = diskCache(std::make_unique<NumberedReader>(2), true);
    std::ofstream(file("0.vkt"), std::ios::binary) << "another writer's";
    const std::string error = errorOf<DataLoaderException>([&] { (void)cache->next(); });
    EXPECT_NE(error.find("Could not save DataItem: DataItem could not be saved to " + file("0.vkt") + ": '" +
                         file("0.vkt") + "' holds a file that this write did not make: it is not replaced"),
              std::string::npos)
        << error;
    EXPECT_EQ(Filesystem::File(file("0.vkt")).readText(), std::vector<std::string>{"another writer's"});
}

namespace {

/// What a consumer that goes on past a failed item (as a training loop that skips a bad sample does) gets from the
/// loader in one pass: the index of each item, "!" after one that carries an error, and "failed" for a call that
/// threw.
std::vector<std::string> passSkippingFailures(DataLoader& loader, int calls = 8)
{
    std::vector<std::string> pass;
    for (int i = 0; i < calls; ++i)
        try
        {
            const std::optional<DataItem> item = loader.next();
            if (!item)
                break;
            pass.push_back(std::to_string(indices(*item).at(0)) + (item->failure() ? "!" : ""));
        }
        catch (const std::exception&)
        {
            pass.push_back("failed");
        }
    return pass;
}

/// The cache's files, its mark and whatever else lies in the folder, by name.
std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(DiskCache, AFillThatCouldNotStoreAnItemIsRecordedByTheItemsPlaceAndNeverServedOrReloadedAsWhole)
{
    // Item 3 of an input of 4 (whose size is not known in advance, as a filter's) cannot be stored, each way a fill
    // can fail to store one: its making logged an error, the input failed it, or its file could not be written (a
    // file at its name that the fill did not write).
    struct Way
    {
        std::string name;
        std::function<std::unique_ptr<DataLoader>()> input;
        /// What the consumer gets from the cache's first pass, going on past the failure, and from the pass after a
        /// reset: the input's items as they come, never a cached item at another item's place.
        std::vector<std::string> firstPass, laterPass;
    };
    const std::string foreign = file("2.vkt");
    const std::vector<Way> ways = {
        {"an item whose making logged an error",
         [] {
             return std::make_unique<MapDataLoader>(
                 std::make_unique<NumberedReader>(4, Size::Unknown),
                 [](DataItem& item) {
                     if (indices(item).at(0) == 3)
                         Log::write(Log::Error, "ML.DiskCacheTest", "item 3 is not whole");
                 },
                 1, false);
         },
         {"1", "2", "failed", "4"},
         {"1", "2", "3!", "4"}},
        {"an item that the input failed",
         [] {
             auto input = std::make_unique<NumberedReader>(4, Size::Unknown);
             input->throwAt(3);
             return input;
         },
         {"1", "2", "failed", "3", "4"},
         {"1", "2", "3", "4"}},
        {"an item whose file could not be written",
         [foreign] {
             return std::make_unique<MapDataLoader>(
                 std::make_unique<NumberedReader>(4, Size::Unknown),
                 [foreign](DataItem& item) {
                     // Another writer's file, which the folder's hold does not keep out (another NFS client's).
                     if (indices(item).at(0) == 3 && !std::filesystem::exists(foreign))
                         std::ofstream(foreign) << "not a cache file";
                 },
                 1, false);
         },
         {"1", "2", "failed", "4"},
         {"1", "2", "3", "4"}},
    };
    const std::vector<std::string> modes = {"an eager fill", "a lazy pass that goes on past the failure",
                                            "a lazy pass that stops at the failure and starts again"};
    for (const Way& way : ways)
        for (const std::string& mode : modes)
        {
            SCOPED_TRACE(way.name + ", " + mode);
            Filesystem::Directory(p_location).removeContents();
            {
                const Log::ThreadScope run(Log::ThreadScope::Record, Log::Warning);
                if (mode == "an eager fill")
                    EXPECT_THROW(diskCache(way.input(), false), DataLoaderException);
                else
                {
                    auto cache = diskCache(way.input(), true);
                    if (mode == "a lazy pass that goes on past the failure")
                        EXPECT_EQ(passSkippingFailures(*cache), way.firstPass);
                    else
                    {
                        ASSERT_TRUE(cache->next());
                        ASSERT_TRUE(cache->next());
                        EXPECT_ANY_THROW(cache->next());
                    }
                    // The run's own later passes do not take the cache as whole: they read the input as it is.
                    EXPECT_EQ(cache->size(), std::nullopt);
                    cache->reset();
                    EXPECT_EQ(passSkippingFailures(*cache), way.laterPass);
                }
            }
            // The two items before it are stored, and nothing after them: no item at another item's place.
            std::vector<std::string> expected = {".filling", "0.vkt", "1.vkt"};
            if (way.name == "an item whose file could not be written")
                expected.push_back("2.vkt");
            EXPECT_EQ(listing(p_location), expected);
            if (way.name == "an item whose file could not be written")
            {
                EXPECT_EQ(Filesystem::File(foreign).readText(), std::vector<std::string>{"not a cache file"});
            }
            // The next run is refused, naming the item by its place in the input.
            const std::string refusal = errorOf<DataLoaderException>([&] { reloaded(); });
            EXPECT_NE(refusal.find("was filled from an input of which an item failed (item 3 of the input"),
                      std::string::npos)
                << refusal;
        }
}

namespace {

/// Checks at every file call of the platform, while it lives, that the folder never holds cache files without the
/// mark of a fill unless they are the whole cache of `whole` items: a run stopped at any call (a signal, a kill, a
/// crash) leaves nothing that a later run reloads as whole without its being whole.
class MarkedWheneverPartial : public Ravelith::Testing::InstalledFileCalls
{
public:
    MarkedWheneverPartial(std::string folder, int whole)
        : m_folder(std::move(folder))
        , m_whole(whole)
    {
    }

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        check("open");
        return FileCalls::openat(folder, name, flags, mode);
    }
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
    {
        check("rename");
        const int result = FileCalls::renameat2(fromFolder, from, toFolder, to, flags);
        check("after a rename");
        return result;
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to) override
    {
        check("link");
        const int result = FileCalls::linkat(fromFolder, from, toFolder, to);
        check("after a link");
        return result;
    }
    int unlinkat(int folder, const char* name) override
    {
        check("unlink");
        const int result = FileCalls::unlinkat(folder, name);
        check("after an unlink");
        return result;
    }

    int calls() const { return m_calls; }

private:
    void check(const char* call)
    {
        ++m_calls;
        std::error_code error;
        if (!std::filesystem::is_directory(m_folder, error))
            return;
        const std::vector<std::string> names = listing(m_folder);
        if (std::find(names.begin(), names.end(), ".filling") != names.end())
            return;
        int files = 0;
        for (const std::string& name : names)
            files += name.ends_with(".vkt") && name.front() != '.';
        EXPECT_TRUE(files == 0 || files == m_whole)
            << "at a call (" << call << ", the " << m_calls << "th) the folder holds " << files << " of the "
            << m_whole << " cache files without the mark of a fill";
    }

    std::string m_folder;
    int m_whole;
    int m_calls = 0;
};

} // namespace

TEST_F(DiskCache, AtNoMomentOfAFillOrAClearingDoesTheFolderHoldAPartOfACacheWithoutItsMark)
{
    // An earlier fill cut short by its input's failure at item 3 left two files and the mark that names the item; the
    // run that takes over the folder clears it (the mark goes last) and fills it; a later one reloads it.
    const auto cutShort = [&] {
        auto failing = std::make_unique<NumberedReader>(4);
        failing->throwAt(3);
        EXPECT_THROW(diskCache(std::move(failing), false), DataLoaderException);
    };
    const std::vector<std::pair<std::string, std::function<void()>>> runs = {
        {"an eager fill over the marked folder", [&] { diskCache(std::make_unique<NumberedReader>(4), false); }},
        {"a lazy fill over the marked folder",
         [&] { drainSingles(*diskCache(std::make_unique<NumberedReader>(4), true)); }},
        {"a lazy pass over the marked folder, stopped after an item",
         [&] { diskCache(std::make_unique<NumberedReader>(4), true)->next(); }},
        {"a reload from scratch that fails",
         [&] {
             Filesystem::Directory(p_location).removeContents();
             auto failing = std::make_unique<NumberedReader>(4, Size::Unknown);
             failing->throwAt(3);
             EXPECT_THROW(diskCache(std::move(failing), false, true), DataLoaderException);
         }},
        {"a fill that fails over the marked folder", cutShort},
        {"an eager fill over a whole cache", [&] { diskCache(std::make_unique<NumberedReader>(4), false); }},
        {"a lazy pass over a whole cache, stopped after an item",
         [&] { diskCache(std::make_unique<NumberedReader>(4), true)->next(); }},
    };
    for (const auto& [name, run] : runs)
    {
        SCOPED_TRACE(name);
        Filesystem::Directory(p_location).removeContents();
        // A whole cache has no mark until its clearing writes one, before it removes its first file.
        const bool overAWholeCache = name.find("a whole cache") != std::string::npos;
        if (overAWholeCache)
            diskCache(std::make_unique<NumberedReader>(4), false);
        else
            cutShort();
        ASSERT_EQ(exists(".filling"), !overAWholeCache);
        const Log::ThreadScope quiet(Log::ThreadScope::Record, Log::Warning);
        const MarkedWheneverPartial check(p_location, 4);
        run();
        EXPECT_GT(check.calls(), 0);
    }
}

TEST_F(DiskCache, AClearingOfAFolderNoLongerAtItsPathRemovesNothing)
{
    // A whole cache, held for a clearing, and then moved away to be kept, a folder of the user's at its name.
    writeCache(2);
    const Filesystem::HeldFolder held = Filesystem::HeldFolder::hold(Filesystem::Path(p_location), false, "a test");
    ASSERT_TRUE(held.usable());
    const std::string kept = p_location + ".kept";
    ASSERT_EQ(std::rename(p_location.c_str(), kept.c_str()), 0);
    ASSERT_TRUE(Filesystem::File(kept + "/0.vkt").exists());
    std::filesystem::create_directory(p_location);
    std::ofstream(file("0.vkt")) << "the user's own";
    const std::string refusal = errorOf<DataLoaderException>(
        [&] { PersistentCacheDataLoader::clearFolder(held, "ML.PersistentCacheDataLoader"); });
    EXPECT_NE(refusal.find("was moved, removed or replaced"), std::string::npos) << refusal;
    EXPECT_EQ(listing(kept), (std::vector<std::string>{"0.vkt", "1.vkt"}));
    EXPECT_EQ(listing(p_location), std::vector<std::string>{"0.vkt"});
    EXPECT_EQ(Filesystem::File(file("0.vkt")).readText(), std::vector<std::string>{"the user's own"});
}

namespace {

/// A file system with no room for another file: every file that a call would make fails, as on a full disk or one
/// out of inodes; what lies there may still be read and removed.
class NoRoomForAFile : public Ravelith::Testing::InstalledFileCalls
{
public:
    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        if (flags & O_CREAT)
        {
            errno = ENOSPC;
            return -1;
        }
        return FileCalls::openat(folder, name, flags, mode);
    }
};

} // namespace

TEST_F(DiskCache, AMarkedFolderOnAFileSystemWithNoRoomForAFileIsClearedAndFilledAnew)
{
    // A fill cut short by its input's failure left two files and its mark, and the disk is full: the clearing keeps
    // the mark that is there rather than writing another, and so frees the disk for the next fill.
    const Log::ThreadScope quiet(Log::ThreadScope::Record, Log::Warning);
    auto failing = std::make_unique<NumberedReader>(4);
    failing->throwAt(3);
    EXPECT_THROW(diskCache(std::move(failing), false), DataLoaderException);
    ASSERT_EQ(listing(p_location), (std::vector<std::string>{".filling", "0.vkt", "1.vkt"}));
    {
        const Filesystem::HeldFolder held = Filesystem::HeldFolder::hold(Filesystem::Path(p_location), false, "a test");
        ASSERT_TRUE(held.usable());
        const NoRoomForAFile full;
        EXPECT_NO_THROW(PersistentCacheDataLoader::clearFolder(held, "ML.PersistentCacheDataLoader"));
    }
    EXPECT_TRUE(listing(p_location).empty());
    writeCache(4);
    EXPECT_EQ(listing(p_location), (std::vector<std::string>{"0.vkt", "1.vkt", "2.vkt", "3.vkt"}));
}

TEST_F(DiskCache, AFileOfAnEarlierFillThatAClearingCannotLookAtOrRemoveIsNeverServedAsAnItemOfTheNext)
{
    // A fill of four after one of five: the fifth file of the earlier fill, left where the clearing could not look at
    // it, remove it or list the folder, would be a fifth item of the next fill's cache to a reload over an input of
    // unknown size.
    const std::string ioError = std::generic_category().message(EIO);
    const auto earlierFill = [&] {
        Filesystem::Directory(p_location).removeContents();
        writeCache(5);
    };
    const std::vector<std::pair<std::string, std::function<void()>>> unreadable = {
        {"4.vkt", [] {}},
        {".filling", [&] { ASSERT_TRUE(Filesystem::File(file(".filling")).writeText("")); }},
        // The only file of the cache's own in the folder.
        {"4.vkt", [&] {
             for (const char* name : {"0.vkt", "1.vkt", "2.vkt", "3.vkt"})
                 std::filesystem::remove(file(name));
         }},
    };
    for (const auto& [name, then] : unreadable)
    {
        SCOPED_TRACE(name + " cannot be looked at");
        earlierFill();
        then();
        m_log.clear();
        {
            const Unreadable calls(name);
            diskCache(std::make_unique<NumberedReader>(4), false);
        }
        EXPECT_FALSE(m_log.contains("it is left untouched", Log::Warning));
        EXPECT_FALSE(m_log.contains("which is not the mark of a fill", Log::Warning));
        EXPECT_EQ(listing(p_location), (std::vector<std::string>{"0.vkt", "1.vkt", "2.vkt", "3.vkt"}));
        EXPECT_EQ(drainSingles(*reloaded()), (std::vector<int>{1, 2, 3, 4}));
    }
    // One that the clearing cannot remove, or a folder that it cannot list once it failed to, fails the run, the folder
    // still marked.
    const std::string unremovable = "Could not remove '" + file("4.vkt") + "', left by an earlier fill: " + ioError;
    const std::string unlisted = "Cannot read the cache folder '" + p_location + "': " + ioError;
    for (const auto listings : {Unreadable::Listings::Read, Unreadable::Listings::FailOnceARemovalFailed})
    {
        earlierFill();
        {
            const Unreadable calls("", "4.vkt", listings);
            EXPECT_EQ(errorOf<DataLoaderException>([&] { diskCache(std::make_unique<NumberedReader>(4), false); }),
                      listings == Unreadable::Listings::Read ? unremovable : unlisted);
        }
        EXPECT_EQ(listing(p_location), (std::vector<std::string>{".filling", "4.vkt"}));
    }
    // A run that cannot list the folder in that state fails too, and touches nothing.
    {
        const Unreadable calls("", "", Unreadable::Listings::Fail);
        EXPECT_EQ(errorOf<DataLoaderException>([&] { diskCache(std::make_unique<NumberedReader>(4), false); }),
                  unlisted);
    }
    EXPECT_EQ(listing(p_location), (std::vector<std::string>{".filling", "4.vkt"}));
    EXPECT_EQ(errorOf<DataLoaderException>([&] { reloaded(); }),
              "The cache in '" + p_location + "' was not filled to its end (a run that removed the files of an "
              "earlier cache in it ended or failed before they had all gone) - please disable the reload option to "
              "regenerate the cache");
}

TEST_F(DiskCache, FilesThatALoaderCannotRemoveOfItsOwnStayInAMarkedFolder)
{
    // The files that a loader removes of its own (those of a fill from scratch that failed, those of a whole cache at
    // a reinit), where the first cannot be removed: what is left would be a whole cache of one item to a reload over
    // an input of unknown size. A removal that fails without a reason (errno left at 0) has failed all the same.
    const std::string unremovable =
        "Could not remove the cache file '" + file("0.vkt") + "': " + std::generic_category().message(EIO);
    const std::vector<std::pair<std::string, std::function<void(int)>>> removals = {
        {"a fill from scratch that failed",
         [&](int error) {
             auto failing = std::make_unique<NumberedReader>(4);
             failing->throwAt(3);
             const Unreadable calls("", "0.vkt", Unreadable::Listings::Read, error);
             EXPECT_THROW(diskCache(std::move(failing), false, true), DataLoaderException);
             EXPECT_TRUE(m_log.contains(unremovable, Log::Warning));
         }},
        {"a reinit of a whole cache",
         [&](int error) {
             writeCache(4);
             auto cache = reloaded();
             const Unreadable calls("", "0.vkt", Unreadable::Listings::Read, error);
             EXPECT_EQ(errorOf<DataLoaderException>([&] { cache->reinit(); }), unremovable);
             // The rest of the run reads the input, started again.
             EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
         }},
    };
    for (const auto& [name, remove] : removals)
        for (const int error : {EIO, 0})
        {
            SCOPED_TRACE(name + ", errno " + std::to_string(error));
            Filesystem::Directory(p_location).removeContents();
            m_log.clear();
            remove(error);
            EXPECT_EQ(listing(p_location), (std::vector<std::string>{".filling", "0.vkt"}));
            // Refused for what the run that left the file did.
            EXPECT_EQ(errorOf<DataLoaderException>([&] { reloaded(); }),
                      "The cache in '" + p_location + "' " +
                          (name == "a reinit of a whole cache"
                               ? "was not filled to its end (a run that removed the files of an earlier cache in it "
                                 "ended or failed before they had all gone)"
                               : "was filled from an input of which an item failed (item 3 of the input failed: "
                                 "item 3 failed)") +
                          " - please disable the reload option to regenerate the cache");
        }
    // So has a listing of the folder.
    {
        const Unreadable calls("", "", Unreadable::Listings::Fail, 0);
        EXPECT_EQ(errorOf<DataLoaderException>([&] { diskCache(std::make_unique<NumberedReader>(4), false); }),
                  "Cannot read the cache folder '" + p_location + "': " + std::generic_category().message(EIO));
    }
    // A whole cache whose folder cannot be marked is not touched by a reinit, which fails: no file of it goes before
    // the folder is marked.
    struct Unmarkable : Unreadable
    {
        Unmarkable() : Unreadable("", "0.vkt") {}
        int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
        {
            if (std::string_view(to) == ".filling")
                return errno = ENOSPC, -1;
            return Unreadable::renameat2(fromFolder, from, toFolder, to, flags);
        }
        int linkat(int fromFolder, const char* from, int toFolder, const char* to) override
        {
            if (std::string_view(to) == ".filling")
                return errno = ENOSPC, -1;
            return Unreadable::linkat(fromFolder, from, toFolder, to);
        }
    };
    Filesystem::Directory(p_location).removeContents();
    writeCache(4);
    auto cache = reloaded();
    {
        const Unmarkable calls;
        EXPECT_EQ(errorOf<DataLoaderException>([&] { cache->reinit(); }),
                  "Could not write the file '" + file(".filling") + "' that marks the cache as being cleared: " +
                      std::generic_category().message(ENOSPC));
    }
    EXPECT_EQ(listing(p_location), (std::vector<std::string>{"0.vkt", "1.vkt", "2.vkt", "3.vkt"}));
    cache->reset();
    EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
    cache = nullptr;
    EXPECT_EQ(drainSingles(*reloaded()), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DiskCache, AnItemTakenFromTheInputThatIsNotStoredEndsTheFill)
{
    // An item that a fill took from its input and did not store (its folder no longer at its path, its mark not
    // written, the copy to store not made), or an input started again under a fill that a reinit could not remove or
    // go on with: the fill never goes on with a later item at its place, in the passes of the run or in a later
    // reload.
    struct MarkFailsOnce : Ravelith::Testing::InstalledFileCalls
    {
        bool failed = false;
        int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
        {
            if (std::string_view(to) == ".filling" && !std::exchange(failed, true))
                return errno = ENOSPC, -1;
            return FileCalls::renameat2(fromFolder, from, toFolder, to, flags);
        }
    };
    using Cache = std::unique_ptr<PersistentCacheDataLoader>;
    CloneCounter copies;
    const std::vector<std::pair<std::string, std::function<Cache()>>> cases = {
        {"a lazy fill whose copy of an item could not be made",
         [&] {
             copies.failAt = 2;
             Cache cache = diskCache(std::make_unique<CountingReader>(4, copies), true);
             EXPECT_TRUE(cache->next());
             EXPECT_THROW(cache->next(), std::runtime_error);
             return cache;
         }},
        {"a lazy fill whose first file's name was taken as it filled",
         [&] {
             const std::string elsewhere = (m_dir.path() / "elsewhere").string();
             PersistentCacheDataLoader(std::make_unique<NumberedReader>(1), elsewhere, false, false,
                                       DataItemCompressionMode::LabelsOnly, false, false);
             Cache cache = lazyAfter(0);
             std::filesystem::copy_file(elsewhere + "/0.vkt", file("0.vkt"));
             EXPECT_THROW(cache->next(), DataLoaderException);
             return cache;
         }},
        {"a reload whose fill from scratch failed within a reinit",
         [&] {
             auto reader = std::make_unique<NumberedReader>(4, Size::Unknown);
             NumberedReader* source = reader.get();
             Cache cache = diskCache(std::move(reader), false, true);
             source->throwAt(3);
             EXPECT_THROW(cache->reinit(), DataLoaderException);
             return cache;
         }},
        {"a reload whose fill from scratch within a reinit found its first file's name taken",
         [&] {
             const std::string elsewhere = (m_dir.path() / "elsewhere").string();
             PersistentCacheDataLoader(std::make_unique<NumberedReader>(1), elsewhere, false, false,
                                       DataItemCompressionMode::LabelsOnly, false, false);
             // Another writer's copy of item 1's file, put at the first file's name as the fill makes item 1.
             const auto taken = std::make_shared<bool>(false);
             auto input = std::make_unique<MapDataLoader>(
                 std::make_unique<NumberedReader>(4, Size::Unknown),
                 [taken, from = elsewhere + "/0.vkt", to = file("0.vkt")](DataItem&) {
                     if (std::exchange(*taken, false))
                         std::filesystem::copy_file(from, to);
                 },
                 1, false);
             Cache cache = diskCache(std::move(input), false, true);
             *taken = true;
             EXPECT_THROW(cache->reinit(), DataLoaderException);
             EXPECT_TRUE(exists(".filling"));
             return cache;
         }},
        {"a lazy fill whose folder was moved away and back",
         [&] {
             Cache cache = lazyAfter(1);
             const std::string away = p_location + ".away";
             std::filesystem::rename(p_location, away);
             EXPECT_THROW(cache->next(), DataLoaderException);
             std::filesystem::rename(away, p_location);
             return cache;
         }},
        {"a lazy fill whose mark could not be written once",
         [&] {
             Cache cache = lazyAfter(0);
             const MarkFailsOnce calls;
             EXPECT_THROW(cache->next(), DataLoaderException);
             return cache;
         }},
        {"a lazy fill whose reinit could not mark the folder",
         [&] {
             Cache cache = lazyAfter(2);
             std::filesystem::remove(file(".filling"));
             std::filesystem::create_directory(file(".filling"));
             EXPECT_THROW(cache->reinit(), DataLoaderException);
             return cache;
         }},
        {"a lazy fill whose reinit could not remove a file",
         [&] {
             Cache cache = lazyAfter(2);
             const Unreadable calls("", "0.vkt");
             EXPECT_THROW(cache->reinit(), DataLoaderException);
             return cache;
         }},
    };
    for (const auto& [name, fail] : cases)
    {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(p_location);
        Cache cache = fail();
        drainSingles(*cache);
        cache->reset();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
        cache = nullptr;
        expectReloadRefusedOrWhole();
    }
}

TEST_F(DiskCache, AnItemThatALazyFillTookAndDidNotStoreFailsWithWhatMakingItLogged)
{
    // The item is not handed out: the warning logged while it was made comes out with its failure, once, whether its
    // copy to store could not be made or its file could not be written.
    struct SecondFileFails : Ravelith::Testing::InstalledFileCalls
    {
        int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
        {
            if (std::string_view(to) == "1.vkt")
                return errno = ENOSPC, -1;
            return FileCalls::renameat2(fromFolder, from, toFolder, to, flags);
        }
    };
    for (const bool copyFails : {true, false})
    {
        SCOPED_TRACE(copyFails ? "the copy of item 2 could not be made" : "the file of item 2 could not be written");
        std::filesystem::remove_all(p_location);
        CloneCounter copies;
        auto input = std::make_unique<MapDataLoader>(
            std::make_unique<CountingReader>(3, copies),
            [](DataItem& item) {
                if (indices(item).at(0) == 2)
                    Log::write(Log::Warning, "Test", "item 2 was made with a warning");
            },
            1, false);
        auto cache = diskCache(std::move(input), true);
        ASSERT_TRUE(DataLoader::handOut(*cache));
        m_log.clear();
        copies.failAt = copyFails ? 2 : -1;
        {
            std::optional<SecondFileFails> calls;
            if (!copyFails)
                calls.emplace();
            EXPECT_ANY_THROW(DataLoader::handOut(*cache));
        }
        EXPECT_EQ(m_log.count("item 2 was made with a warning"), 1u);
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{3}));
    }
}

TEST_F(DiskCache, AFileThatAReinitCouldNotRemoveIsRemovedByTheNextOrKeepsItsFolderMarked)
{
    // A reinit that could not remove the first cache file fails, the folder marked; a second reinit, after it, must
    // not take what was left for a whole cache of one item, in this run or in a later reload. Nor may a reinit that
    // could not clear its folder go on to fill it beside what it could not tell was there.
    using Cache = std::unique_ptr<PersistentCacheDataLoader>;
    const std::vector<std::pair<std::string, std::function<Cache()>>> cases = {
        {"a reloaded cache, reinitialised again",
         [&] {
             writeCache(4);
             Cache cache = reloaded();
             {
                 const Unreadable calls("", "0.vkt");
                 EXPECT_THROW(cache->reinit(), DataLoaderException);
             }
             cache->reinit();
             return cache;
         }},
        {"a lazy fill, reinitialised again where its folder cannot be listed",
         [&] {
             Cache cache = lazyAfter(2);
             {
                 const Unreadable calls("", "0.vkt");
                 EXPECT_THROW(cache->reinit(), DataLoaderException);
             }
             {
                 const Unreadable calls("", "", Unreadable::Listings::Fail);
                 EXPECT_THROW(cache->reinit(), DataLoaderException);
             }
             return cache;
         }},
        {"a lazy fill, reinitialised where its folder cannot be listed, beside a file of an earlier fill",
         [&] {
             Cache cache = lazyAfter(1);
             // Put there by another program: the library's own writers keep out of the folder that the cache holds.
             const std::string earlier = (m_dir.path() / "earlier.vkt").string();
             EXPECT_TRUE(numberedItem(9).save(earlier, DataItemCompressionMode::None).ok());
             std::filesystem::copy_file(earlier, file("4.vkt"));
             const Unreadable calls("", "", Unreadable::Listings::Fail);
             EXPECT_THROW(cache->reinit(), DataLoaderException);
             return cache;
         }},
    };
    for (const auto& [name, fail] : cases)
    {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(p_location);
        Cache cache = fail();
        std::vector<int> served;
        try
        {
            served = drainSingles(*cache);
        }
        catch (const DataLoaderException&)
        {
        }
        EXPECT_EQ(served, (std::vector<int>{1, 2, 3, 4}));
        cache = nullptr;
        expectReloadRefusedOrWhole();
    }
}

namespace {
/// An input whose reinit starts it again, then fails once where told to; or, `inPlace`, fails before it starts again.
struct ReinitStartsAgainThenFails : NumberedReader
{
    using NumberedReader::NumberedReader;
    bool fail = false;
    bool inPlace = false;
    void reinit() override
    {
        if (inPlace && std::exchange(fail, false))
            throw DataLoaderException("reinit failed");
        NumberedReader::reinit();
        if (std::exchange(fail, false))
            throw DataLoaderException("reinit failed");
    }
};
} // namespace

TEST_F(DiskCache, AReinitThatFailsBeforeItsRemovalNeitherGoesOnWithTheFillNorRemovesAFolderMovedAway)
{
    // A lazy fill cut short keeps its files and its input's position; an input whose reinit started it again and then
    // failed must not be taken as standing there, nor one whose reinit failed before it started again. A folder moved
    // away (to be kept) is not cleared by a reinit.
    using Cache = std::unique_ptr<PersistentCacheDataLoader>;
    const std::string away = p_location + ".away";
    const auto cutShort = [&](bool inPlace) {
        auto reader = std::make_unique<ReinitStartsAgainThenFails>(4);
        ReinitStartsAgainThenFails* source = reader.get();
        Cache cache = diskCache(std::move(reader), true);
        cache->next();
        cache->next();
        cache->reset();
        source->fail = true;
        source->inPlace = inPlace;
        EXPECT_EQ(errorOf<DataLoaderException>([&] { cache->reinit(); }), "reinit failed");
        return cache;
    };
    const std::vector<std::pair<std::string, std::function<Cache()>>> cases = {
        {"a lazy fill cut short, whose input's reinit fails", [&] { return cutShort(false); }},
        // A loader without the cache would find its input at its start, where the reset left it.
        {"a lazy fill cut short, whose input's reinit fails before it starts it again", [&] { return cutShort(true); }},
        {"a whole cache whose folder was moved away",
         [&] {
             Cache cache = diskCache(std::make_unique<NumberedReader>(4), false);
             std::filesystem::rename(p_location, away);
             EXPECT_THROW(cache->reinit(), DataLoaderException);
             EXPECT_EQ(listing(away), (std::vector<std::string>{"0.vkt", "1.vkt", "2.vkt", "3.vkt"}));
             std::filesystem::rename(away, p_location);
             return cache;
         }},
    };
    for (const auto& [name, fail] : cases)
    {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(p_location);
        Cache cache = fail();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
        cache->reset();
        EXPECT_EQ(drainSingles(*cache), (std::vector<int>{1, 2, 3, 4}));
        cache = nullptr;
        expectReloadRefusedOrWhole();
    }
}

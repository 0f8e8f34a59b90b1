// The folder of a disk cache moved away and replaced (by a new folder, by a link to another folder, by the full cache
// of another run), or removed, at each call of each of the cache's writers on it: the fill, the clearing of an earlier
// fill, a lazy pass, a reload, a reload that fills from scratch and fails, and the second of two caches of one
// pipeline, whose folder is held with the first's before the first fills its own. Whatever lies at the name then is
// never touched: every file of the cache is made, named, looked at and removed through the folder that the cache holds.
#include "CacheTestUtils.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>
#include <RavelithML/loaders/PipelineFolders.h>

#include <Ravelith/Core/Filesystem.h>

#include <support/InstalledFileCalls.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace fs = std::filesystem;

namespace {

/// The names and bytes of what lies in a folder (or at the link there), hidden files included.
std::map<std::string, std::string> contents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
    {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

/// Acts on the folder at its name at the k-th call of the platform that reaches a file (an open, a look at a name, a
/// rename, a link, a removal, a mkdir, a lock) once the writer holds its folders: a hold is whole once its lock is
/// taken and the look that follows has found the folder still at its name. Before that, the writer holds whatever it
/// then finds at the name, as it should.
class ActAtCall : public Ravelith::Testing::InstalledFileCalls
{
public:
    ActAtCall(int k, int holds, std::function<void()> act)
        : m_k(k)
        , m_holds(holds)
        , m_act(std::move(act))
    {
    }

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        reach();
        return FileCalls::openat(folder, name, flags, mode);
    }
    int fstatat(int folder, const char* name, struct stat* status, int flags) override
    {
        reach();
        const int result = FileCalls::fstatat(folder, name, status, flags);
        // The look of a hold at its folder's name after the lock.
        if (m_locked && folder == AT_FDCWD)
        {
            m_locked = false;
            if (result == 0 && status->st_dev == m_lockedDevice && status->st_ino == m_lockedInode)
                --m_holds;
        }
        return result;
    }
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
    {
        reach();
        return FileCalls::renameat2(fromFolder, from, toFolder, to, flags);
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to) override
    {
        reach();
        return FileCalls::linkat(fromFolder, from, toFolder, to);
    }
    int unlinkat(int folder, const char* name) override
    {
        reach();
        return FileCalls::unlinkat(folder, name);
    }
    int mkdirat(int folder, const char* name, mode_t mode) override
    {
        reach();
        return FileCalls::mkdirat(folder, name, mode);
    }
    int flock(int fd, int operation) override
    {
        reach();
        const int result = FileCalls::flock(fd, operation);
        struct stat status
        {
        };
        if (result == 0 && (operation & LOCK_EX) != 0 && m_holds > 0 && ::fstat(fd, &status) == 0 &&
            S_ISDIR(status.st_mode))
        {
            m_locked = true;
            m_lockedDevice = status.st_dev;
            m_lockedInode = status.st_ino;
        }
        return result;
    }

    bool acted() const { return m_acted; }

private:
    void reach()
    {
        if (m_holds > 0 || m_acted)
            return;
        if (++m_calls == m_k)
        {
            m_acted = true;
            m_act();
        }
    }

    int m_k;
    /// The holds still to be taken before calls count.
    int m_holds;
    std::function<void()> m_act;
    bool m_locked = false;
    dev_t m_lockedDevice = 0;
    ino_t m_lockedInode = 0;
    int m_calls = 0;
    bool m_acted = false;
};

class CacheFolderReplaced : public ::testing::Test
{
protected:
    fs::path path(const std::string& name) const { return m_dir.path().string() + "/" + name; }

    std::unique_ptr<PersistentCacheDataLoader> cache(std::unique_ptr<DataLoader> input, const std::string& folder,
                                                     bool lazy, bool reload = false) const
    {
        return std::make_unique<PersistentCacheDataLoader>(std::move(input), path(folder).string(), lazy, reload,
                                                           DataItemCompressionMode::LabelsOnly, false, false);
    }

    static DataLoaderSpecs diskCacheStep(const std::string& location)
    {
        DataLoaderSpecs step;
        step.name = "disk_cache";
        step.properties.setParam("location", location);
        return step;
    }

    Filesystem::TemporaryDirectory m_dir;
    Ravelith::ML::Testing::RegisteredIo m_io;
    LogLevelGuard m_level{0};
    Log::CaptureSink m_log;
};

} // namespace

TEST_F(CacheFolderReplaced, AtEachCallOfEachWriterWhatLiesAtTheNameIsNeverTouched)
{
    struct Writer
    {
        std::string name;
        /// Makes the folder "dc" ready (empty, an earlier fill of it, a full cache).
        std::function<void()> prepare;
        /// Runs the writer on "dc", as a run does: the failures it reports are a run's ending.
        std::function<void()> run;
        /// The folders that it holds before it touches a file of "dc".
        int holds = 1;
    };
    const std::vector<Writer> writers = {
        {"an eager fill of an empty folder", [] {}, [&] { cache(std::make_unique<NumberedReader>(3), "dc", false); }},
        {"an eager fill that clears an earlier fill of three items", [&] {
             cache(std::make_unique<NumberedReader>(3), "dc", false);
         },
         [&] { cache(std::make_unique<NumberedReader>(3), "dc", false); }},
        {"a lazy pass", [] {}, [&] { drainSingles(*cache(std::make_unique<NumberedReader>(3), "dc", true)); }},
        {"a reload of a full cache", [&] { cache(std::make_unique<NumberedReader>(3), "dc", false); },
         [&] { drainSingles(*cache(std::make_unique<NumberedReader>(3), "dc", false, true)); }},
        {"a reload that fills from scratch and fails at the input's third item", [] {},
         [&] {
             auto failing = std::make_unique<NumberedReader>(3, NumberedReader::SizeReport::Unknown);
             failing->throwAt(3);
             cache(std::move(failing), "dc", false, true);
         }},
        {"the second of two caches of one pipeline, cleared after the first has filled its own",
         [&] { cache(std::make_unique<NumberedReader>(3), "dc", false); },
         [&] {
             const PipelineFolders held({diskCacheStep(path("first").string()), diskCacheStep(path("dc").string())},
                                        Phase::Training);
             auto first = cache(std::make_unique<NumberedReader>(3), "first", false);
             cache(std::move(first), "dc", false);
         },
         2},
    };
    // What is put at the name: "dc" is moved away first (but for its removal).
    const std::vector<std::pair<std::string, std::function<void()>>> replacements = {
        {"a new folder", [&] { fs::create_directory(path("dc")); }},
        {"a link to another folder that holds a user's file",
         [&] {
             fs::create_directories(path("user"));
             std::ofstream(path("user/0.vkt")) << "a user's own";
             fs::create_directory_symlink(path("user"), path("dc"));
         }},
        {"the full cache of another run", [&] { fs::rename(path("other"), path("dc")); }},
        {"nothing: the folder is removed", [] {}},
    };
    for (const Writer& writer : writers)
        for (const auto& [what, put] : replacements)
            for (int k = 1;; ++k)
            {
                SCOPED_TRACE(writer.name + ", replaced by " + what + " at call " + std::to_string(k));
                for (const char* name : {"dc", "dc.old", "user", "other", "first"})
                    fs::remove_all(path(name));
                writer.prepare();
                // A cache of two items that another run filled and holds, which is put at the name in one of the ways.
                const std::unique_ptr<PersistentCacheDataLoader> otherRun =
                    what.starts_with("the full cache") ? cache(std::make_unique<NumberedReader>(2), "other", false)
                                                       : nullptr;
                const auto act = [&, put = put, what = what] {
                    if (what.starts_with("nothing"))
                        fs::remove_all(path("dc"));
                    else
                    {
                        fs::rename(path("dc"), path("dc.old"));
                        put();
                    }
                };
                std::map<std::string, std::string> atTheName;
                bool acted = false;
                {
                    ActAtCall replace(k, writer.holds, [&] {
                        act();
                        atTheName = contents(path("dc"));
                    });
                    try
                    {
                        writer.run();
                    }
                    catch (const std::exception&)
                    {
                        // The run ends; that it ends naming the folder is the host's tests' to tell.
                    }
                    acted = replace.acted();
                }
                if (!acted)
                    break;
                EXPECT_EQ(contents(path("dc")), atTheName);
                if (what.starts_with("a link"))
                {
                    EXPECT_EQ(contents(path("user")), (std::map<std::string, std::string>{{"0.vkt", "a user's own"}}));
                }
            }
}

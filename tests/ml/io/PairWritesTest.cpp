// Files that are read together (a MetaImage header and its data file, a descriptor export's two text files) take
// their names together: two writers of the same files leave one writer's files, and a rename that fails part-way
// leaves the old files or none that read as another's. The renames are steered through rename() and link() of this
// executable, which the platform's calls reach (the executable's symbols come first).
#include "platform/IO/ImageTestUtils.h"

#include <RavelithML/algorithms/ExtractImageDescriptorsAlgorithm.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// What rename() and link() of the process do while a test sets them; the system's calls otherwise.
std::function<int(const char*, const char*)> pairRenameHook;
std::function<int(const char*, const char*)> pairLinkHook;
std::atomic<bool> pairHooksSet{false};

int systemRename(const char* from, const char* to)
{
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int systemLink(const char* from, const char* to)
{
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

/// Sets the hooks while it lives; only calls that lead into the folder reach them.
class PairHooks
{
public:
    PairHooks(std::string folder, std::function<int(const char*, const char*)> rename,
              std::function<int(const char*, const char*)> link = {})
    {
        folder += "/";
        auto inFolder = [folder](std::function<int(const char*, const char*)> hook, auto system) {
            return [folder, hook, system](const char* from, const char* to) {
                return hook && std::string(to).rfind(folder, 0) == 0 ? hook(from, to) : system(from, to);
            };
        };
        pairRenameHook = inFolder(std::move(rename), systemRename);
        pairLinkHook = inFolder(std::move(link), systemLink);
        pairHooksSet = true;
    }
    ~PairHooks()
    {
        pairHooksSet = false;
        pairRenameHook = nullptr;
        pairLinkHook = nullptr;
    }
    PairHooks(const PairHooks&) = delete;
    PairHooks& operator=(const PairHooks&) = delete;
};

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    return pairHooksSet ? pairRenameHook(from, to) : systemRename(from, to);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    return pairHooksSet ? pairLinkHook(from, to) : systemLink(from, to);
}

namespace {

/// A way of writing two files that belong together, in versions that differ in both files.
struct PairWriter
{
    std::string name;
    /// The files, in the order they take their names.
    std::vector<std::string> files;
    std::function<bool(const std::string& folder, int version)> write;
};

std::vector<PairWriter> pairWriters()
{
    return {
        // Every version has data files of one size: a header over another's data reads as an image.
        {"MetaImage pair",
         {"out.raw", "out.mhd"},
         [](const std::string& folder, int version) {
             const auto set = TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 12, 10, 6), 1,
                                                  TestImages::rotated(0.1 * version, {0, 0, 1},
                                                                      {double(version), 0, 0}),
                                                  static_cast<unsigned>(10 + version));
             set->mem(0)->setSpacing(Eigen::Vector3d(1, 1, 1 + version));
             return MetaImageIoAlgorithm::save(*set, Filesystem::Path(folder) / "out.mhd", false);
         }},
        {"descriptor export",
         {"out_feat.txt", "out_prop.txt"},
         [](const std::string& folder, int version) {
             const auto set = TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 4, 3, 1), 2 + version,
                                                  Eigen::Matrix4d::Identity(), static_cast<unsigned>(20 + version));
             ExtractImageDescriptorsAlgorithm algorithm(set.get());
             algorithm.setOutTxtPath(folder + "/out");
             algorithm.compute();
             return algorithm.status() == Algorithm::Success;
         }},
    };
}

/// The files of the folder by name, with their bytes.
std::map<std::string, std::string> pairFilesIn(const Filesystem::Path& folder)
{
    std::map<std::string, std::string> files;
    for (const Filesystem::Path& path : Filesystem::Directory(folder).scan(false, true))
        files[path.fileName()] = Filesystem::File(path).readAll().value_or("<unreadable>");
    return files;
}

class PairWrites : public ::testing::Test
{
protected:
    /// A new folder below the test's.
    std::string folder(const std::string& name) const
    {
        const Filesystem::Path path = m_dir.path() / name;
        EXPECT_TRUE(Filesystem::Directory(path).create());
        return path.string();
    }

    /// The files that the writer's version writes into a folder of their own.
    std::map<std::string, std::string> version(const PairWriter& writer, int v) const
    {
        const std::string f = folder(writer.name + " version " + std::to_string(v));
        EXPECT_TRUE(writer.write(f, v));
        return pairFilesIn(f);
    }

    Filesystem::TemporaryDirectory m_dir;
    Log::CaptureSink m_log;
};

} // namespace

TEST_F(PairWrites, TwoWritersOfOnePairLeaveOneWritersFiles)
{
    // Writer A's second rename waits until writer B's write has ended (or a second has passed): B's renames fall
    // between A's unless they wait for A's.
    for (const PairWriter& writer : pairWriters())
    {
        SCOPED_TRACE(writer.name);
        const std::vector<std::map<std::string, std::string>> versions = {version(writer, 1), version(writer, 2)};
        const std::string shared = folder(writer.name);
        std::mutex mutex;
        std::condition_variable changed;
        bool aWaits = false, bDone = false;
        std::thread::id a;
        int renamesOfA = 0;
        {
            const PairHooks hooks(shared, [&](const char* from, const char* to) {
                std::unique_lock lock(mutex);
                if (std::this_thread::get_id() == a && ++renamesOfA == 2)
                {
                    aWaits = true;
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(1), [&] { return bDone; });
                }
                lock.unlock();
                return systemRename(from, to);
            });
            bool aWrote = false, bWrote = false;
            std::thread writerA([&] {
                {
                    std::lock_guard lock(mutex);
                    a = std::this_thread::get_id();
                }
                aWrote = writer.write(shared, 1);
            });
            {
                std::unique_lock lock(mutex);
                EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return aWaits; }));
            }
            std::thread writerB([&] {
                bWrote = writer.write(shared, 2);
                std::lock_guard lock(mutex);
                bDone = true;
                changed.notify_all();
            });
            writerA.join();
            writerB.join();
            EXPECT_TRUE(aWrote);
            EXPECT_TRUE(bWrote);
        }
        const auto files = pairFilesIn(shared);
        EXPECT_TRUE(files == versions[0] || files == versions[1]) << "the files are neither A's nor B's";
        EXPECT_EQ(files.size(), writer.files.size());
    }
}

TEST_F(PairWrites, ARenameThatFailsPartWayLeavesTheOldFilesOrNoneThatRead)
{
    struct Case
    {
        const char* name;
        bool replacing;
        bool hardLinks;
    };
    for (const PairWriter& writer : pairWriters())
        for (const Case& c : {Case{"replacing", true, true}, Case{"replacing without hard links", true, false},
                              Case{"new", false, true}})
        {
            SCOPED_TRACE(writer.name + ", " + c.name);
            const std::string f = folder(writer.name + " " + c.name);
            if (c.replacing)
            {
                ASSERT_TRUE(writer.write(f, 0));
            }
            const auto before = pairFilesIn(f);
            int renames = 0;
            bool written = true;
            {
                // The second file's rename fails (an I/O error); a file system without hard links refuses to keep
                // a replaced file under a second name.
                const PairHooks hooks(
                    f,
                    [&](const char* from, const char* to) {
                        if (++renames == 2)
                        {
                            errno = EIO;
                            return -1;
                        }
                        return systemRename(from, to);
                    },
                    c.hardLinks ? std::function<int(const char*, const char*)>()
                                : [](const char*, const char*) {
                                      errno = EPERM;
                                      return -1;
                                  });
                written = writer.write(f, 1);
            }
            EXPECT_FALSE(written);
            const auto after = pairFilesIn(f);
            if (c.hardLinks)
            {
                EXPECT_TRUE(after == before) << after.size() << " files";
            }
            else
            {
                // The first file's old version is lost; the second's old one stands alone, and reads as nothing.
                std::map<std::string, std::string> alone = before;
                alone.erase(writer.files[0]);
                EXPECT_TRUE(after == alone) << after.size() << " files";
            }
        }
    const auto refused = MetaImageIoAlgorithm::load(m_dir.path() / "MetaImage pair replacing without hard links" /
                                                    "out.mhd");
    EXPECT_FALSE(refused && !refused->empty());
}

// A download reaches the folders it holds (the model directory, the set's folder) only through their descriptors: at
// each call of its writer's sequence the folder is moved away (and another folder, a link to another folder or a live
// run's folder put at its name) or removed, and the download changes only the folder it holds, never what took the
// name.
#include "ml/modelmanager/ModelManagerTestUtils.h"

#include <support/FolderHeldElsewhere.h>
#include <support/InstalledFileCalls.h>
#include <support/PathFileCalls.h>
#include <support/WritersKeptOut.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
namespace fs = std::filesystem;

namespace {

using Contents = std::map<std::string, std::string>;

/// Calls `swap` just before the `at`+1-th call on the folder or on a name in it (or a progress report of the
/// download), and tells whether the folder found at the path when the test began was ever locked (held).
class SwapAtCall : public Testing::InstalledFileCalls
{
public:
    // The folder is compared as text with the paths found for each call, so it has to be given as
    // its resolved path. The status taken here identifies the folder that has the name now; after
    // the swap the same path may lead to another one.
    SwapAtCall(std::string folder, int at, std::function<void()> swap)
        : m_folder(std::move(folder))
        , m_at(at)
        , m_swap(std::move(swap))
    {
        // Kept open, so that no folder made later gets its numbers.
        m_fd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::fstat(m_fd, &m_original);
    }
    ~SwapAtCall() override { ::close(m_fd); }

    // Counts like a call on the folder itself, so that a swap can also fall between two pieces of
    // a transfer.
    void progress() { seen(m_folder); }
    bool swapped() const { return m_swapped; }
    bool heldOriginal() const { return m_heldOriginal; }

    // Each override reports its path first and makes the real call second, so the swap is in place
    // when that call runs. A call relative to an open descriptor then still reaches the old
    // folder, while one by the full path would reach what took the name.
    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        seen(Testing::kernelPathIn(folder, name));
        return FileCalls::openat(folder, name, flags, mode);
    }
    ssize_t write(int fd, const void* data, size_t size) override
    {
        // A call on an open file comes without a name, so the path is found from the descriptor; a
        // file directly in the folder counts as the folder itself does.
        seen(Testing::kernelFolderPath(fd));
        return FileCalls::write(fd, data, size);
    }
    ssize_t pread(int fd, void* data, size_t size, off_t offset) override
    {
        seen(Testing::kernelFolderPath(fd));
        return FileCalls::pread(fd, data, size, offset);
    }
    int fchmod(int fd, mode_t mode) override
    {
        seen(Testing::kernelFolderPath(fd));
        return FileCalls::fchmod(fd, mode);
    }
    int fchown(int fd, uid_t owner, gid_t group) override
    {
        seen(Testing::kernelFolderPath(fd));
        return FileCalls::fchown(fd, owner, group);
    }
    int fstatat(int folder, const char* name, struct stat* status, int flags) override
    {
        seen(Testing::kernelPathIn(folder, name));
        return FileCalls::fstatat(folder, name, status, flags);
    }
    int faccessat(int folder, const char* name, int mode) override
    {
        seen(Testing::kernelPathIn(folder, name));
        return FileCalls::faccessat(folder, name, mode);
    }
    int flock(int fd, int operation) override
    {
        seen(Testing::kernelFolderPath(fd));
        const int result = FileCalls::flock(fd, operation);
        struct stat status
        {
        };
        // Only a lock that was granted counts, and an unlock does not. Device and inode are
        // compared instead of the path, which recognises the first folder after it was moved and
        // tells it from one that took its name. The flag stays set after the lock is released.
        if (result == 0 && (operation & (LOCK_SH | LOCK_EX)) && ::fstat(fd, &status) == 0 &&
            status.st_dev == m_original.st_dev && status.st_ino == m_original.st_ino)
            m_heldOriginal = true;
        return result;
    }
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) override
    {
        // Both names are reported, so a rename within the folder takes up two indexes, and a swap
        // at either comes before the rename.
        seen(Testing::kernelPathIn(fromFolder, from));
        seen(Testing::kernelPathIn(toFolder, to));
        return FileCalls::renameat2(fromFolder, from, toFolder, to, flags);
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to) override
    {
        seen(Testing::kernelPathIn(fromFolder, from));
        seen(Testing::kernelPathIn(toFolder, to));
        return FileCalls::linkat(fromFolder, from, toFolder, to);
    }
    int unlinkat(int folder, const char* name) override
    {
        seen(Testing::kernelPathIn(folder, name));
        return FileCalls::unlinkat(folder, name);
    }
    int mkdirat(int folder, const char* name, mode_t mode) override
    {
        seen(Testing::kernelPathIn(folder, name));
        return FileCalls::mkdirat(folder, name, mode);
    }
    int listFolder(int fd, std::vector<std::string>& names) override
    {
        seen(Testing::kernelFolderPath(fd));
        return FileCalls::listFolder(fd, names);
    }

private:
    // Counts the calls that concern the folder and swaps at index m_at: 0 swaps before the first
    // such call, 2 before the third. If fewer calls come, nothing is swapped, which the test takes
    // as the end of its loop.
    void seen(const std::string& path)
    {
        // Only the folder and the names directly in it count. With the model directory watched, a
        // call on its ML folder counts, but one on ML/abdomen/liver.pt does not, as the parent of
        // that file is the set's folder.
        if (m_swapped || (path != m_folder && Filesystem::Path(path).parentPath().string() != m_folder))
            return;
        if (m_calls++ == m_at)
        {
            // Set before the swap runs, so that a call arriving here from within it could not
            // start a second one.
            m_swapped = true;
            m_swap();
        }
    }

    std::string m_folder;
    int m_at;
    std::function<void()> m_swap;
    int m_fd = -1;
    struct stat m_original
    {
    };
    int m_calls = 0;
    bool m_swapped = false;
    bool m_heldOriginal = false;
};

/// Gives the folder the contents (names within it, "<folder>" for a folder), keeping the folder itself.
void lay(const std::string& folder, const Contents& contents)
{
    fs::create_directories(folder);
    // Only the entries go, since the folder's inode must survive: the live run's lock is taken
    // once, before the loops of the test, and has to hold through every refill of that folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
    // The map yields its names in sorted order, so "ML" and "ML/abdomen" come before
    // "ML/abdomen/liver.pt", and each folder exists before a file is written into it.
    for (const auto& [name, content] : contents)
        if (content == "<folder>")
            fs::create_directories(folder + "/" + name);
        else
            std::ofstream(folder + "/" + name, std::ios::binary) << content;
}

class DownloadFolders : public test::ModelManagerTest
{
};

} // namespace

// Repeats one re-download with the swap a call later each time, for both folders and each kind of
// swap, until a run ends without reaching its swap. If the first folder was locked, it must show
// the old or the new state and the newcomer stays untouched; if it was not, the newcomer may take
// the files and the first folder stays as it was.
TEST_F(DownloadFolders, ADownloadChangesOnlyTheFoldersItHoldsWhateverTakesTheirNames)
{
    const std::shared_ptr<ModelManager> manager = ModelManager::getModelManager();
    const ModelInfo liver = test::catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    const std::string kWeights = "weights of the liver model", kNewWeights = "new weights of the liver model";
    const std::string kConfig = "Version: 8\n", kNewConfig = "Version: 9\n";
    // Resolved through canonical because SwapAtCall compares path texts: a link in the temporary
    // path would keep its calls from matching.
    const std::string root = fs::canonical(home.path().string()).string() + "/.Ravelith/MLModels";
    const std::string set = root + "/ML/abdomen";
    std::string message;

    // The installed pair, and what an undisturbed re-download makes of it.
    publishFiles(liver, kWeights, kConfig);
    ASSERT_TRUE(manager->downloadModel(liver, &message, {}, {})) << message;
    const Contents installed = TestSupport::contentsOf(root);
    publishFiles(liver, kNewWeights, kNewConfig);
    ASSERT_TRUE(manager->downloadModel(liver, &message, {}, {})) << message;
    const Contents updated = TestSupport::contentsOf(root);
    // If both states were equal, the checks below could not tell a finished download from one that
    // changed nothing.
    ASSERT_NE(installed, updated);

    // What another folder holds, the names of the model's files among them.
    const Contents others = {{"ML", "<folder>"},
                             {"ML/abdomen", "<folder>"},
                             {"ML/abdomen/liver.pt", "the other folder's weights"},
                             {"ML/abdomen/liver.yaml", "the other folder's configuration"},
                             {"liver.pt", "the other folder's weights"},
                             {"liver.yaml", "the other folder's configuration"},
                             {"ml_models.json", R"({"models": null})"}};
    const std::string scratch = fs::canonical(home.path().string()).string();
    const std::string fresh = scratch + "/fresh", other = scratch + "/other", live = scratch + "/live";
    lay(live, others);
    // Held for the whole test. The passes refill this folder and rename it, but must not delete
    // it, because a new folder of the same name would not be the locked one.
    TestSupport::FolderHeldElsewhere liveRun(live);
    ASSERT_TRUE(liveRun.held());

    enum class Kind
    {
        MovedAway,
        NewFolder,
        LinkToAnother,
        LiveRunsFolder,
        Removed
    };
    const std::pair<Kind, const char*> kinds[] = {{Kind::MovedAway, "moved away"},
                                                  {Kind::NewFolder, "replaced by a new folder"},
                                                  {Kind::LinkToAnother, "replaced by a link to another folder"},
                                                  {Kind::LiveRunsFolder, "replaced by a live run's folder"},
                                                  {Kind::Removed, "removed"}};
    int downloads = 0;
    for (const std::string& watched : {set, root})
        for (const auto& [kind, kindName] : kinds)
            for (int at = 0;; ++at)
            {
                SCOPED_TRACE((watched == set ? "the set's folder " : "the model directory ") + std::string(kindName) +
                             " at its call " + std::to_string(at));
                // Each pass starts from the same state, whatever the pass before left: the old
                // pair installed, and the three possible newcomers filled with their own files.
                fs::remove_all(root);
                lay(root, installed);
                lay(fresh, others);
                lay(other, others);
                lay(live, others);
                fs::remove_all(watched + ".moved");
                const std::string moved = watched + ".moved";
                // The old folder is renamed for every kind, so it keeps its inode and contents
                // while the name becomes free. The kind is captured with an initialiser because
                // lambdas could not capture structured bindings before C++20.
                const auto swap = [&, kind = kind] {
                    ASSERT_EQ(::rename(watched.c_str(), moved.c_str()), 0);
                    switch (kind)
                    {
                        case Kind::MovedAway: break;
                        case Kind::NewFolder: ASSERT_EQ(::rename(fresh.c_str(), watched.c_str()), 0); break;
                        case Kind::LinkToAnother: fs::create_directory_symlink(other, watched); break;
                        case Kind::LiveRunsFolder: ASSERT_EQ(::rename(live.c_str(), watched.c_str()), 0); break;
                        // Deleted after the rename, so a download that has the folder open is left
                        // with a folder that has no name at all.
                        case Kind::Removed: fs::remove_all(moved); break;
                    }
                };
                bool done = false, swapped = false, heldOriginal = false;
                {
                    // The watcher lives only as long as the download, so its two answers are
                    // copied out before it goes.
                    SwapAtCall calls(watched, at, swap);
                    done = manager->downloadModel(liver, &message, [&](int, uint64_t, uint64_t) { calls.progress(); },
                                                  {});
                    swapped = calls.swapped();
                    heldOriginal = calls.heldOriginal();
                }
                if (!swapped)
                {
                    // Here the index is no longer reached by any call, so it tells how many calls
                    // were seen. A small number would mean that the loop ended early because the
                    // paths did not match, not because the download was done.
                    EXPECT_GT(at, 8) << "the download's calls in the folder were not seen";
                    break;
                }
                ++downloads;
                // What lies at the name now, what another folder it leads to held before, and the folder found at
                // the name first (moved away, or gone).
                const std::string taken = kind == Kind::LinkToAnother ? other : watched;
                const Contents takenBefore = kind == Kind::MovedAway || kind == Kind::Removed ? Contents() : others;
                // Cuts the contents of the model directory down to the watched folder. For the
                // set's folder the 11 characters of "ML/abdomen/" are removed, so
                // "ML/abdomen/liver.pt" becomes "liver.pt" and the list file drops out.
                const auto below = [&](const Contents& contents) {
                    if (watched == root)
                        return contents;
                    Contents within;
                    for (const auto& [name, content] : contents)
                        if (name.rfind("ML/abdomen/", 0) == 0)
                            within[name.substr(11)] = content;
                    return within;
                };
                const Contents originalBefore = below(installed), originalAfter = below(updated);
                // The folder that the download held is the one whose files it may change: the first one found at the
                // name when it held it before the swap, else what took its name.
                const bool exists = fs::exists(fs::symlink_status(taken));
                const Contents takenNow = exists ? TestSupport::contentsOf(taken) : Contents();
                if (heldOriginal)
                {
                    if (kind == Kind::MovedAway || kind == Kind::Removed)
                    {
                        EXPECT_FALSE(fs::exists(fs::symlink_status(watched))) << "a folder was made at the name";
                    }
                    else
                    {
                        EXPECT_EQ(takenNow, takenBefore) << "the download changed what took the folder's name";
                    }
                    // A download that stops once its files took their names leaves them there, in the folder it
                    // held.
                    const Contents movedNow = TestSupport::contentsOf(moved);
                    if (kind != Kind::Removed && done)
                    {
                        EXPECT_EQ(movedNow, originalAfter) << "succeeded";
                    }
                    else if (kind != Kind::Removed)
                    {
                        // A failure may come before or after the files took their names, but a
                        // mixture is refused: new weights beside the old configuration match
                        // neither state.
                        EXPECT_TRUE(movedNow == originalBefore || movedNow == originalAfter)
                            << "failed: " << message << "\n"
                            << testing::PrintToString(movedNow);
                    }
                }
                else
                {
                    if (kind != Kind::Removed)
                    {
                        EXPECT_EQ(TestSupport::contentsOf(moved), originalBefore)
                            << "the download changed the folder moved away, which it did not hold";
                    }
                    // What took the name is the download's: its files replaced there, or it as it was.
                    Contents expected = takenBefore;
                    // The expected names are relative to the watched folder: "ML/abdomen/liver.pt"
                    // in the model directory, "liver.pt" in the set's folder.
                    const std::string prefix = watched == root ? "ML/abdomen/" : "";
                    if (done)
                    {
                        expected[prefix + "liver.pt"] = kNewWeights;
                        expected[prefix + "liver.yaml"] = kNewConfig;
                        if (watched == root)
                        {
                            // After a move or a removal the expectation starts empty, so the
                            // folders that the download makes have to be added to it.
                            expected["ML"] = expected["ML/abdomen"] = "<folder>";
                            expected.erase("ml_models.json");
                        }
                    }
                    Contents now = takenNow;
                    if (watched == root && done)
                    {
                        // The list file is taken out of both sides, so its text is not compared
                        // here, and neither is the presence of its lock file.
                        now.erase("ml_models.json");
                        now.erase(".ml_models.json.lock");
                    }
                    EXPECT_EQ(now, expected) << (done ? "succeeded" : "failed: " + message);
                }
                if (kind == Kind::LiveRunsFolder)
                {
                    // The live run's folder goes back to its own name before the clean-up below,
                    // which would otherwise delete the locked folder.
                    ASSERT_EQ(::rename(watched.c_str(), live.c_str()), 0);
                }
                // Where the name is a link, remove_all deletes the link and leaves the folder it
                // leads to.
                fs::remove_all(watched);
                fs::remove_all(moved);
                if (!fs::exists(fresh))
                    fs::create_directories(fresh);
            }
    // A floor over all loops, so that the test cannot pass with hardly any disturbed download.
    EXPECT_GT(downloads, 50);
}

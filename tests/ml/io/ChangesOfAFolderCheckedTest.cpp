// The platform's calls that change files at a path they are given (an append, a copy, a rename, a removal, a temporary
// file's end, a folder made) change the folder that they checked and hold, through its descriptor: a folder moved away
// once it was checked, and the live run's folder or a link to it put at its name, is moved away with the change, and
// the live run's files stay as they are; a folder that another maker makes and holds as a run's own meanwhile gets
// nothing made in it.
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>

#include <support/FolderHeldElsewhere.h>
#include <support/InstalledFileCalls.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ravelith;
namespace {

/// Moves the folder away and puts at its name the live run's folder (moved there), or a link to it.
bool swapFolder(const std::string& folder, const std::string& live, bool link)
{
    if (::rename(folder.c_str(), (folder + ".moved").c_str()) != 0)
        return false;
    return link ? ::symlink(live.c_str(), folder.c_str()) == 0 : ::rename(live.c_str(), folder.c_str()) == 0;
}

/// Swaps the folder (swapFolder) once a change has held it beside other writers: as its shared lock is given.
class SwappedOnceHeld : public Testing::InstalledFileCalls
{
public:
    SwappedOnceHeld(std::string folder, std::string live, bool link)
        : m_folder(std::move(folder))
        , m_live(std::move(live))
        , m_link(link)
    {
    }

    int flock(int fd, int operation) override
    {
        const int result = FileCalls::flock(fd, operation);
        struct stat held
        {
        }, named{};
        if (!m_swapped && result == 0 && (operation & LOCK_SH) && ::fstat(fd, &held) == 0 &&
            ::stat(m_folder.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            m_swapped = swapFolder(m_folder, m_live, m_link);
        return result;
    }

    bool swapped() const { return m_swapped; }

private:
    std::string m_folder;
    std::string m_live;
    bool m_link;
    bool m_swapped = false;
};

std::optional<std::string> contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct Change
{
    const char* name;
    /// The change of the files of `folder` (which holds the file "x"; `source` holds "a"); whether it succeeded.
    std::function<bool(const std::string& folder, const std::string& source)> run;
    /// What it did in the folder that it checked, moved away: the file "x" as it is after it (none: removed).
    std::optional<std::string> xAfter;
    bool succeeds = true;
};

} // namespace

TEST(ChangesOfAFolderChecked, GoToTheFolderHeldAndLeaveALiveRunsFolderPutAtItsNameAsItIs)
{
    using Filesystem::Directory;
    using Filesystem::File;
    using Filesystem::Path;
    const std::vector<Change> changes = {
        {"File::appendText",
         [](const std::string& folder, const std::string&) { return File(Path(folder + "/x")).appendText("+more"); },
         "mine+more"},
        {"File::copyTo",
         [](const std::string& folder, const std::string& source) {
             return File(Path(source + "/a")).copyTo(Path(folder + "/x"), true);
         },
         "new"},
        {"File::renameTo",
         [](const std::string& folder, const std::string& source) {
             return File(Path(source + "/a")).renameTo(Path(folder + "/x"));
         },
         "new"},
        {"File::remove",
         [](const std::string& folder, const std::string&) { return File(Path(folder + "/x")).remove(); },
         std::nullopt},
        {"Directory::removeContents",
         [](const std::string& folder, const std::string&) { return Directory(Path(folder)).removeContents(); },
         std::nullopt},
        // The folder checked is emptied where it is; the name, which leads elsewhere now, stays.
        {"Directory::remove",
         [](const std::string& folder, const std::string&) { return Directory(Path(folder)).remove(); }, std::nullopt,
         false},
        // A folder made in it, with one above it that is missing: made in the folder held, never in the live run's.
        {"createDirectories",
         [](const std::string& folder, const std::string&) {
             return Filesystem::createDirectories(Path(folder + "/new/deeper"));
         },
         "mine", false},
        {"HeldFolder::hold made",
         [](const std::string& folder, const std::string&) {
             return Filesystem::HeldFolder::hold(Path(folder + "/new/deeper"), true, "the items of --out-dir").usable();
         },
         "mine", false},
    };
    const Filesystem::TemporaryDirectory dir;
    int round = 0;
    for (const Change& change : changes)
        for (const bool link : {false, true})
        {
            SCOPED_TRACE(std::string(change.name) + (link ? ", a link to the live run's folder" : ", the live folder"));
            const std::string root = dir.path().string() + "/" + std::to_string(round++);
            const std::string folder = root + "/folder", source = root + "/source", live = root + "/items";
            for (const std::string& made : {folder, source, live})
                std::filesystem::create_directories(made);
            put(folder + "/x", "mine");
            put(source + "/a", "new");
            put(live + "/x", "the run's item");
            TestSupport::FolderHeldElsewhere held(live);
            ASSERT_TRUE(held.held());
            bool done = false;
            {
                SwappedOnceHeld calls(folder, live, link);
                done = change.run(folder, source);
                ASSERT_TRUE(calls.swapped()) << "the folder was not held by the change";
            }
            const std::string liveNow = link ? live : folder;
            EXPECT_EQ(contentOf(liveNow + "/x"), "the run's item");
            EXPECT_FALSE(std::filesystem::exists(liveNow + "/new")) << "a folder was made in the live run's folder";
            EXPECT_EQ(contentOf(folder + ".moved/x"), change.xAfter);
            EXPECT_EQ(done, change.succeeds);
        }
}

TEST(ChangesOfAFolderChecked, ATemporaryFileGoesFromItsFolderMovedAwayAndNotFromWhatTookItsName)
{
    const Filesystem::TemporaryDirectory dir;
    for (const bool link : {false, true})
    {
        SCOPED_TRACE(link ? "a link to the live run's folder" : "the live folder");
        const std::string root = dir.path().string() + (link ? "/link" : "/moved");
        const std::string folder = root + "/folder", live = root + "/items";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(live);
        TestSupport::FolderHeldElsewhere held(live);
        ASSERT_TRUE(held.held());
        std::string name;
        {
            const Filesystem::TemporaryFile file(Filesystem::Directory(Filesystem::Path(folder)), ".part");
            ASSERT_TRUE(file.isValid());
            name = file.path().fileName();
            // A live run's file of the same name.
            put(live + "/" + name, "the run's item");
            ASSERT_TRUE(swapFolder(folder, live, link));
        }
        EXPECT_EQ(contentOf((link ? live : folder) + "/" + name), "the run's item");
        EXPECT_FALSE(std::filesystem::exists(folder + ".moved/" + name));
    }
}

namespace {

/// Puts a link to another folder at the folder's name as a change opens it to hold it, once the change has looked at
/// what lies there (the folder moved away first).
class LinkedAsOpened : public Testing::InstalledFileCalls
{
public:
    LinkedAsOpened(std::string folder, std::string other) : m_folder(std::move(folder)), m_other(std::move(other)) {}

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        if (!m_linked && folder == AT_FDCWD && (flags & O_DIRECTORY) && m_folder == name)
            m_linked = ::rename(m_folder.c_str(), (m_folder + ".moved").c_str()) == 0 &&
                       ::symlink(m_other.c_str(), m_folder.c_str()) == 0;
        return FileCalls::openat(folder, name, flags, mode);
    }

    bool linked() const { return m_linked; }

private:
    std::string m_folder;
    std::string m_other;
    bool m_linked = false;
};

} // namespace

TEST(ChangesOfAFolderChecked, AFolderRemovedIsNeverOneThatALinkPutAtItsNameLeadsTo)
{
    const Filesystem::TemporaryDirectory dir;
    const std::string folder = dir.path().string() + "/folder", other = dir.path().string() + "/other";
    std::filesystem::create_directories(folder + "/sub");
    std::filesystem::create_directories(other + "/nested");
    put(folder + "/sub/x", "mine");
    put(other + "/kept", "theirs");
    put(other + "/nested/kept", "theirs too");
    {
        LinkedAsOpened calls(folder, other);
        Filesystem::Directory(Filesystem::Path(folder)).remove();
        ASSERT_TRUE(calls.linked()) << "the folder was not opened after it was looked at";
    }
    EXPECT_EQ(contentOf(other + "/kept"), "theirs");
    EXPECT_EQ(contentOf(other + "/nested/kept"), "theirs too");
}

namespace {

/// Lets another maker make and hold the folder `other` as a run's own, as a make of a folder of that name is made.
class MadeAndHeldByAnotherMaker : public Testing::InstalledFileCalls
{
public:
    explicit MadeAndHeldByAnotherMaker(std::string other) : m_other(std::move(other)) {}

    int mkdirat(int folder, const char* name, mode_t mode) override
    {
        if (!m_inOther && !m_held.usable() && Filesystem::Path(name).fileName() == Filesystem::Path(m_other).fileName())
        {
            m_inOther = true;
            m_held = Filesystem::HeldFolder::hold(Filesystem::Path(m_other), true, "the items of --out-dir");
            m_inOther = false;
        }
        return FileCalls::mkdirat(folder, name, mode);
    }

    bool held() const { return m_held.usable(); }

private:
    std::string m_other;
    bool m_inOther = false;
    Filesystem::HeldFolder m_held;
};

} // namespace

TEST(ChangesOfAFolderChecked, AFolderIsNotMadeInOneThatAnotherMakerMadeAndHoldsAsARunsOwnMeanwhile)
{
    // Two makers of the missing folder "shared" at once: the other makes it and holds it as a run's own between this
    // one's look and its make, and this one's folder within it is refused.
    const Filesystem::TemporaryDirectory dir;
    const std::string shared = dir.path().string() + "/shared";
    struct Maker
    {
        const char* name;
        std::function<std::string(const std::string& path)> refusal;
    };
    const std::vector<Maker> makers = {
        {"HeldFolder::hold made",
         [](const std::string& path) {
             const Filesystem::HeldFolder made = Filesystem::HeldFolder::hold(Filesystem::Path(path), true, "a cache");
             return made.usable() ? "made" : made.error();
         }},
        {"createDirectories",
         [](const std::string& path) {
             const Log::ThreadScope scope(Log::ThreadScope::Hold, Log::Warning);
             std::string said = Filesystem::createDirectories(Filesystem::Path(path)) ? "made" : "";
             for (const Log::Entry& entry : scope.entries())
                 said += entry.text;
             return said;
         }},
    };
    for (const Maker& maker : makers)
    {
        SCOPED_TRACE(maker.name);
        std::string said;
        {
            MadeAndHeldByAnotherMaker calls(shared);
            said = maker.refusal(shared + "/deeper");
            ASSERT_TRUE(calls.held()) << "the other maker did not hold the folder";
            EXPECT_TRUE(std::filesystem::is_empty(shared)) << "a folder was made in the other maker's";
        }
        EXPECT_NE(said.find("'" + shared + "/deeper' is not made: the folder '" + shared +
                            "' is used by the items of --out-dir of this run"),
                  std::string::npos)
            << said;
        std::filesystem::remove_all(shared);
    }
}

namespace {

/// Calls `change` once, at the `at`+1-th call of the make; the folder of the numbers `unreadable` cannot be opened
/// for reading (searched only), as another user's folder of mode 0311 is.
class ChangedAtACall : public Testing::InstalledFileCalls
{
public:
    ChangedAtACall(int at, std::function<void()> change, std::optional<struct stat> unreadable)
        : m_at(at)
        , m_change(std::move(change))
        , m_unreadable(unreadable)
    {
    }

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        next();
        struct stat seen
        {
        };
        if (m_unreadable && !(flags & O_PATH) && ::fstatat(folder, name, &seen, 0) == 0 &&
            seen.st_dev == m_unreadable->st_dev && seen.st_ino == m_unreadable->st_ino)
        {
            errno = EACCES;
            return -1;
        }
        return FileCalls::openat(folder, name, flags, mode);
    }
    int fstat(int fd, struct stat* status) override { return next(), FileCalls::fstat(fd, status); }
    int fstatat(int folder, const char* name, struct stat* status, int flags) override
    {
        return next(), FileCalls::fstatat(folder, name, status, flags);
    }
    int flock(int fd, int operation) override { return next(), FileCalls::flock(fd, operation); }
    int mkdirat(int folder, const char* name, mode_t mode) override
    {
        return next(), FileCalls::mkdirat(folder, name, mode);
    }
    int close(int fd) override { return next(), FileCalls::close(fd); }

    bool changed() const { return m_calls > m_at; }

private:
    void next()
    {
        if (m_calls++ == m_at)
            m_change();
    }

    int m_at;
    std::function<void()> m_change;
    std::optional<struct stat> m_unreadable;
    int m_calls = 0;
};

} // namespace

TEST(ChangesOfAFolderChecked, NothingIsMadeInALiveRunsFolderThroughANameAboveThatCannotBeHeld)
{
    // The name above the folder to make holds what cannot be held (a file, a fifo, a link that leads nowhere, a
    // folder that may be searched but not read), and at each call of the make in turn it is moved away, replaced by a
    // link to a live run's folder, or removed: the make goes on where its name led when it was looked at, or fails,
    // and never reaches the live run's folder.
    const Filesystem::TemporaryDirectory dir;
    const std::string live = dir.path().string() + "/items";
    std::filesystem::create_directories(live);
    TestSupport::FolderHeldElsewhere held(live);
    ASSERT_TRUE(held.held());
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> kinds = {
        {"a file", [](const std::string& at) { put(at, "mine"); }},
        {"a fifo", [](const std::string& at) { ::mkfifo(at.c_str(), 0600); }},
        {"a link that leads nowhere", [](const std::string& at) { ::symlink((at + ".nowhere").c_str(), at.c_str()); }},
        {"a folder that cannot be read", [](const std::string& at) { std::filesystem::create_directory(at); }},
    };
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes = {
        {"moved", [](const std::string& at) { ::rename(at.c_str(), (at + ".moved").c_str()); }},
        {"replaced by a link to the live run's folder",
         [&](const std::string& at) {
             ::rename(at.c_str(), (at + ".moved").c_str());
             ::symlink(live.c_str(), at.c_str());
         }},
        {"removed", [](const std::string& at) { std::filesystem::remove_all(at); }},
    };
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> makers = {
        {"createDirectories", [](const std::string& path) { Filesystem::createDirectories(Filesystem::Path(path)); }},
        {"HeldFolder::hold made",
         [](const std::string& path) { Filesystem::HeldFolder::hold(Filesystem::Path(path), true, "a cache"); }},
    };
    int round = 0;
    for (const auto& [kind, put] : kinds)
        for (const auto& [change, apply] : changes)
            for (const auto& [maker, make] : makers)
                for (int at = 0;; ++at)
                {
                    SCOPED_TRACE(std::string(maker) + ", " + kind + " above, " + change + " at call " +
                                 std::to_string(at));
                    const std::string above = dir.path().string() + "/" + std::to_string(round++);
                    std::filesystem::create_directories(above);
                    const std::string name = above + "/level";
                    put(name);
                    std::optional<struct stat> unreadable;
                    bool changed = false;
                    {
                        struct stat seen
                        {
                        };
                        if (std::string(kind) == "a folder that cannot be read" && ::stat(name.c_str(), &seen) == 0)
                            unreadable = seen;
                        ChangedAtACall calls(at, [&, name] { apply(name); }, unreadable);
                        make(name + "/new");
                        changed = calls.changed();
                    }
                    EXPECT_FALSE(std::filesystem::exists(live + "/new")) << "a folder was made in the live run's";
                    std::filesystem::remove_all(live + "/new");
                    if (!changed)
                        break;
                }
}

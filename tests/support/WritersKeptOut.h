#pragma once

// The rule for every writer at a path that a setting, a caller or the user gives: aimed into a folder that a live run
// holds as its own (another process's hold, or one of the writer's own process), it is refused before it does
// anything, in words that name the folder and what holds it, and nothing in or beside the folder changes; aimed into a
// folder that no run holds, it writes, and lets go of the folder when it is done. Checked for a table of writers, each
// driven through its public entry.
#include <support/FolderHeldElsewhere.h>

#include <Core/FileCalls.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Ravelith::TestSupport {

/// One writer, driven into `folder` (which holds "x.txt" with "before" and "sub/y.txt"); what it needs from outside
/// the folder it finds in `outside` ("source.txt" with "source"). It gives whether it reports success, and puts in
/// `said` the reason that it gives back, if any (what it logs is gathered apart).
struct PathWriter
{
    std::string name;
    std::function<bool(const std::string& folder, const std::string& outside, std::string& said)> write;
};

/// The folder as a writer finds it that may search it but not read it (another user's of mode 0733, or one whose
/// owner took away its own reading): each open of it for reading is refused as the kernel refuses it (EACCES), a
/// descriptor that only reaches it (O_PATH) is given. Forced through the platform's calls, which a process of the
/// super-user would be given.
class UnreadableFolder : public Filesystem::FileCalls
{
public:
    explicit UnreadableFolder(const std::string& folder)
    {
        ::stat(folder.c_str(), &m_folder);
        m_before = Filesystem::installFileCalls(this);
    }
    ~UnreadableFolder() override { Filesystem::installFileCalls(m_before); }
    UnreadableFolder(const UnreadableFolder&) = delete;
    UnreadableFolder& operator=(const UnreadableFolder&) = delete;

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        const int fd = FileCalls::openat(folder, name, flags, mode);
        struct stat opened
        {
        };
        if (fd >= 0 && !(flags & O_PATH) && ::fstat(fd, &opened) == 0 && opened.st_dev == m_folder.st_dev &&
            opened.st_ino == m_folder.st_ino)
        {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        return fd;
    }

protected:
    /// Whether the name in the folder of the descriptor is the folder that may not be read.
    bool isTheFolder(int fd, const std::string& name) const
    {
        struct stat status
        {
        };
        return ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == m_folder.st_dev &&
               status.st_ino == m_folder.st_ino;
    }

private:
    struct stat m_folder
    {
    };
    Filesystem::FileCalls* m_before = nullptr;
};

/// The same, the folder that may not be read listed before the others of its folder; counts the listings, by which
/// a test tells that the folders were looked into through the platform's calls.
class UnreadableFolderFirst : public UnreadableFolder
{
public:
    using UnreadableFolder::UnreadableFolder;

    int listFolder(int fd, std::vector<std::string>& names) override
    {
        const int listed = FileCalls::listFolder(fd, names);
        std::stable_partition(names.begin(), names.end(),
                              [&](const std::string& name) { return isTheFolder(fd, name); });
        ++listings;
        return listed;
    }

    int listings = 0;
};

/// Everything below the folder by its path there: a file's bytes, "<folder>" for a folder, "-> target" for a link.
inline std::map<std::string, std::string> contentsOf(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> contents;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
    {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink())
            contents[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            contents[name] = "<folder>";
        else
        {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            contents[name] = bytes.str();
        }
    }
    return contents;
}

/// A folder laid out for a writer: root/<name>/box/folder and root/<name>/outside.
struct WriterPlace
{
    WriterPlace(const std::string& root, const std::string& name)
        : box(root + "/" + name + "/box")
        , folder(box + "/folder")
        , outside(root + "/" + name + "/outside")
    {
        std::filesystem::create_directories(folder + "/sub");
        std::filesystem::create_directories(outside);
        std::ofstream(folder + "/x.txt") << "before";
        std::ofstream(folder + "/sub/y.txt") << "below";
        std::ofstream(outside + "/source.txt") << "source";
    }
    std::string box;
    std::string folder;
    std::string outside;
};

/// Runs the writer into a held folder, by another process and by this one, and into a folder that nobody holds.
inline void expectKeptOutOfHeldFolders(const PathWriter& writer, const std::string& root)
{
    SCOPED_TRACE(writer.name);
    for (const bool elsewhere : {true, false})
    {
        SCOPED_TRACE(elsewhere ? "held by another process" : "held by a run of this process");
        const WriterPlace place(root, writer.name + (elsewhere ? ".elsewhere" : ".here"));
        std::optional<FolderHeldElsewhere> other;
        Filesystem::HeldFolder own;
        if (elsewhere)
        {
            other.emplace(place.folder);
            ASSERT_TRUE(other->held()) << "the other process does not hold the folder";
        }
        else
        {
            own = Filesystem::HeldFolder::hold(Filesystem::Path(place.folder), false, "the items of --out-dir");
            ASSERT_EQ(own.outcome(), Filesystem::HeldFolder::Outcome::Held) << own.error();
        }
        // A writer that may search the folder but not read it cannot share its lock, and is refused all the same.
        for (const bool readable : {true, false})
        {
            SCOPED_TRACE(readable ? "the writer may read the folder" : "the writer may search the folder, not read it");
            const auto box = contentsOf(place.box);
            const auto outside = contentsOf(place.outside);
            std::string said;
            bool written = false;
            std::string logged;
            {
                std::optional<UnreadableFolder> unreadable;
                if (!readable)
                    unreadable.emplace(place.folder);
                const Log::ThreadScope scope(Log::ThreadScope::Hold, Log::Warning);
                written = writer.write(place.folder, place.outside, said);
                for (const Log::Entry& entry : scope.entries())
                    logged += entry.text + "\n";
            }
            EXPECT_FALSE(written) << "written into a held folder";
            const std::string words = said + "\n" + logged;
            EXPECT_NE(words.find("'" + place.folder + "'"), std::string::npos) << "the folder is not named: " << words;
            EXPECT_NE(words.find(elsewhere ? "another live run holds the folder" : "of this run"), std::string::npos)
                << "what holds the folder is not said: " << words;
            EXPECT_EQ(contentsOf(place.box), box) << "the held folder or its neighbours changed";
            EXPECT_EQ(contentsOf(place.outside), outside) << "the writer's other files changed";
        }
    }

    const WriterPlace place(root, writer.name + ".free");
    const auto before = contentsOf(place.box);
    std::string said;
    bool written = false;
    {
        const Log::ThreadScope scope(Log::ThreadScope::Hold, Log::Warning);
        written = writer.write(place.folder, place.outside, said);
        for (const Log::Entry& entry : scope.entries())
            said += "\n" + entry.text;
    }
    EXPECT_TRUE(written) << "not written into a folder that nobody holds: " << said;
    EXPECT_NE(contentsOf(place.box), before) << "nothing changed";
    if (std::filesystem::is_directory(place.folder))
    {
        const Filesystem::HeldFolder after = Filesystem::HeldFolder::hold(Filesystem::Path(place.folder), false,
                                                                          "a run");
        EXPECT_TRUE(after.usable()) << "the writer still keeps runs out of the folder: " << after.refusal();
    }
}

} // namespace Ravelith::TestSupport

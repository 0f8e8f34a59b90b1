// The folders that a run holds (HeldFolder) and the files that take their names only where the names hold nothing
// (AtomicFile's CommitMode::NoReplace), on the file system of the test's temporary folder (run it also with
// TMPDIR=/dev/shm).
#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/SharedFolders.h>

#include <support/FolderHeldElsewhere.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ravelith;
using Filesystem::HeldFolder;
namespace fs = std::filesystem;

namespace {

class HeldFolders : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir.path() / Filesystem::Path(name)).string(); }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    HeldFolder hold(const std::string& name, bool make = true, const std::string& purpose = "the test") const
    {
        return HeldFolder::hold(Filesystem::Path(path(name)), make, purpose);
    }

    Filesystem::TemporaryDirectory m_dir;
};

} // namespace

TEST_F(HeldFolders, AFolderIsHeldByOneRunAtATimeWhateverPathNamesItUntilItsHolderEnds)
{
    HeldFolder held = hold("out", true, "the items of --out-dir");
    ASSERT_EQ(held.outcome(), HeldFolder::Outcome::Held) << held.error();
    EXPECT_TRUE(held.made());
    // Within the process, by the same path, a path with "." and a link: told what the first hold is for.
    fs::create_symlink(path("out"), path("link"));
    for (const std::string& name : {std::string("out"), std::string("out/."), std::string("link")})
    {
        const HeldFolder again = hold(name);
        EXPECT_EQ(again.outcome(), HeldFolder::Outcome::HeldByThisRun) << name;
        EXPECT_EQ(again.error(), "the items of --out-dir") << name;
        EXPECT_FALSE(again.usable());
    }
    // Another process cannot take its lock, until the hold lets go of it.
    {
        TestSupport::FolderHeldElsewhere elsewhere(path("out"));
        EXPECT_FALSE(elsewhere.held());
    }
    held.release();
    EXPECT_EQ(hold("out").outcome(), HeldFolder::Outcome::Held);

    // Held by another process: refused, until that process is killed outright.
    TestSupport::FolderHeldElsewhere elsewhere(path("out"));
    ASSERT_TRUE(elsewhere.held());
    for (const std::string& name : {std::string("out"), std::string("link")})
        EXPECT_EQ(hold(name).outcome(), HeldFolder::Outcome::HeldByAnotherRun) << name;
    elsewhere.kill();
    const HeldFolder after = hold("out");
    EXPECT_EQ(after.outcome(), HeldFolder::Outcome::Held) << after.error();
    EXPECT_FALSE(after.made());
}

TEST_F(HeldFolders, AMissingFolderIsMadeWithTheFoldersAboveItAndWhereALinkToNowhereLeads)
{
    const HeldFolder deep = hold("a/b/c");
    ASSERT_EQ(deep.outcome(), HeldFolder::Outcome::Held) << deep.error();
    EXPECT_TRUE(deep.made());
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    // Made however the path spells it: the folders above that it is made in are no hold that keeps it from its own.
    for (const std::string& name : {std::string("d/."), std::string("e/./"), std::string("f/g/.."), std::string("h//i/./")})
    {
        const HeldFolder spelt = hold(name);
        EXPECT_EQ(spelt.outcome(), HeldFolder::Outcome::Held) << name << ": " << spelt.refusal();
    }
    fs::create_directory(path("there"));
    fs::create_symlink("there/made", path("nowhere"));
    const HeldFolder linked = hold("nowhere");
    ASSERT_EQ(linked.outcome(), HeldFolder::Outcome::Held) << linked.error();
    EXPECT_TRUE(fs::is_directory(path("there/made")));
    EXPECT_TRUE(fs::is_symlink(path("nowhere")));

    write("file", "a file");
    const HeldFolder file = hold("file");
    EXPECT_EQ(file.outcome(), HeldFolder::Outcome::Failed);
    EXPECT_EQ(file.errorCode(), ENOTDIR);
    const HeldFolder missing = hold("missing", false);
    EXPECT_EQ(missing.outcome(), HeldFolder::Outcome::Failed);
    EXPECT_EQ(missing.errorCode(), ENOENT);
    EXPECT_FALSE(missing.failedToMake());
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(HeldFolders, AFolderIsTakenAsEmptyWithWhatGoneWritersLeftRemovedAndNothingElse)
{
    const auto ofItems = [](std::string_view name) { return name.starts_with("item_"); };
    // The hidden file of an item whose writer is gone: no one holds its lock.
    fs::create_directory(path("left"));
    std::string gone;
    {
        Filesystem::AtomicFile writer{Filesystem::Path(path("left/item_1.vkt"))};
        gone = writer.temporaryPath().string();
        writer.discard();
    }
    std::ofstream(gone) << "what a killed writer left";
    HeldFolder left = hold("left");
    const HeldFolder::Emptied emptied = left.takeEmpty(ofItems);
    EXPECT_EQ(emptied.found, HeldFolder::Emptied::Found::Empty);
    ASSERT_EQ(emptied.removed.size(), 1u);
    EXPECT_FALSE(fs::exists(gone));

    // A live writer's hidden file stays, and so does everything in a folder that holds another file. (A writer that
    // the folder's lock does not keep out: another NFS client's, or one on a file system without locks; here one of
    // the hold itself.)
    fs::create_directory(path("live"));
    HeldFolder beside = hold("live");
    Filesystem::AtomicFile live(beside, "item_1.vkt");
    ASSERT_TRUE(live.good());
    const HeldFolder::Emptied written = beside.takeEmpty(ofItems);
    EXPECT_EQ(written.found, HeldFolder::Emptied::Found::BeingWritten);
    EXPECT_EQ(written.name, live.temporaryPath().fileName());
    EXPECT_TRUE(fs::exists(live.temporaryPath().string()));
    write("live/notes.txt", "user data");
    EXPECT_EQ(beside.takeEmpty(ofItems).found, HeldFolder::Emptied::Found::OtherFiles);
    EXPECT_TRUE(fs::exists(live.temporaryPath().string()));
}

TEST_F(HeldFolders, AFileThatMayReplaceNothingTakesItsNameOnlyWhereTheNameHoldsNothing)
{
    const auto commit = [&](const std::string& name, const std::string& text) {
        Filesystem::AtomicFile file{Filesystem::Path(path(name))};
        EXPECT_TRUE(file.write(ByteBufferView(text.data(), text.size())));
        const bool taken = file.commit(Filesystem::CommitMode::NoReplace);
        return std::make_pair(taken, file.error());
    };
    EXPECT_TRUE(commit("free.vkt", "mine").first);
    EXPECT_EQ(read("free.vkt"), "mine");
    // A file there, of whatever writer: it stays, and the write fails naming it, leaving no hidden file.
    write("taken.vkt", "another writer's");
    const auto [taken, error] = commit("taken.vkt", "mine");
    EXPECT_FALSE(taken);
    EXPECT_EQ(error, "'" + path("taken.vkt") + "' holds a file that this write did not make: it is not replaced");
    EXPECT_EQ(read("taken.vkt"), "another writer's");
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir.path().string()))
        ++names;
    EXPECT_EQ(names, 2u);
    // A folder made at the name after the file was begun.
    Filesystem::AtomicFile late{Filesystem::Path(path("late.vkt"))};
    fs::create_directory(path("late.vkt"));
    EXPECT_FALSE(late.commit(Filesystem::CommitMode::NoReplace));
    EXPECT_TRUE(fs::is_directory(path("late.vkt")));
}

TEST_F(HeldFolders, ALinkAndARenameGoToTheFolderHeldWhateverTookItsName)
{
    fs::create_directories(path("run"));
    write("run/x", "mine");
    // Taken by a command beside other writers, as SharedFolders holds it, and found there again by its path.
    Filesystem::SharedFolders folders(Filesystem::Path(path("run/x")), Filesystem::PathChange::Replace);
    const HeldFolder* held = folders.heldFolder(Filesystem::Path(path("run")));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(folders.heldFolder(Filesystem::Path(path("elsewhere"))), nullptr);
    // Moved away, and another folder with a file of the same name put at its name.
    ASSERT_EQ(::rename(path("run").c_str(), path("run.moved").c_str()), 0);
    fs::create_directories(path("run"));
    write("run/x", "the other folder's");

    EXPECT_TRUE(held->link("x", "x.kept"));
    EXPECT_FALSE(held->link("x", "x.kept"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(held->rename("x.kept", "y"));
    EXPECT_FALSE(held->rename("missing", "z"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read("run.moved/x"), "mine");
    EXPECT_EQ(read("run.moved/y"), "mine");
    EXPECT_FALSE(fs::exists(path("run.moved/x.kept")));
    EXPECT_EQ(read("run/x"), "the other folder's");
    EXPECT_EQ(std::distance(fs::directory_iterator(path("run")), fs::directory_iterator()), 1);
}

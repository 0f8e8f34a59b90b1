// The platform's writers at a path given to them keep out of a folder that a live run holds as its own, and hold the
// folders they change beside other writers while they change them (SharedFolders).
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/PropertiesIO.h>
#include <Ravelith/Core/SharedFolders.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <support/FolderHeldElsewhere.h>
#include <support/WritersKeptOut.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace Ravelith;
using Filesystem::HeldFolder;
using TestSupport::PathWriter;

namespace {

std::shared_ptr<SharedImageSet> smallImage()
{
    auto set = std::make_shared<SharedImageSet>();
    std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelTypes::UCHAR, 3, 2, 2, 1));
    set->add(std::make_shared<SharedImage>(image));
    return set;
}

Filesystem::Path in(const std::string& folder, const char* name)
{
    return Filesystem::Path(folder) / Filesystem::Path(name);
}

std::vector<PathWriter> platformWriters()
{
    using Filesystem::Directory;
    using Filesystem::File;
    return {
        {"AtomicFile",
         [](const std::string& folder, const std::string&, std::string& said) {
             Filesystem::AtomicFile file(in(folder, "x.txt"));
             said = file.error();
             return file.write(ByteBufferView(std::string_view("new"))) && file.commit();
         }},
        {"File.writeBinary",
         [](const std::string& folder, const std::string&, std::string& said) {
             return File(in(folder, "new.txt")).writeBinary(ByteBufferView(std::string_view("new")), &said);
         }},
        {"File.appendText", [](const std::string& folder, const std::string&,
                               std::string&) { return File(in(folder, "x.txt")).appendText(" and after"); }},
        {"File.copyTo.new",
         [](const std::string& folder, const std::string& outside, std::string&) {
             return File(in(outside, "source.txt")).copyTo(in(folder, "copy.txt"), false);
         }},
        {"File.copyTo.over",
         [](const std::string& folder, const std::string& outside, std::string&) {
             return File(in(outside, "source.txt")).copyTo(in(folder, "x.txt"), true);
         }},
        {"File.renameTo.into",
         [](const std::string& folder, const std::string& outside, std::string&) {
             return File(in(outside, "source.txt")).renameTo(in(folder, "x.txt"));
         }},
        {"File.renameTo.outOf",
         [](const std::string& folder, const std::string& outside, std::string&) {
             return File(in(folder, "x.txt")).renameTo(in(outside, "moved.txt"));
         }},
        {"File.remove", [](const std::string& folder, const std::string&,
                           std::string&) { return File(in(folder, "x.txt")).remove(); }},
        {"TemporaryFile.inTheFolder",
         [](const std::string& folder, const std::string&, std::string&) {
             const Filesystem::TemporaryFile file(Directory(Filesystem::Path(folder)), ".part");
             return file.isValid() && std::filesystem::exists(file.path().string());
         }},
        {"TemporaryFile.renameTo",
         [](const std::string& folder, const std::string& outside, std::string&) {
             Filesystem::TemporaryFile file(Directory(Filesystem::Path(outside)), ".part");
             return file.isValid() && file.renameTo(in(folder, "x.txt"));
         }},
        {"createDirectories", [](const std::string& folder, const std::string&,
                                 std::string&) { return Filesystem::createDirectories(in(folder, "new/deeper")); }},
        {"Directory.create", [](const std::string& folder, const std::string&,
                                std::string&) { return Directory(in(folder, "new")).create(); }},
        {"Directory.removeContents", [](const std::string& folder, const std::string&,
                                        std::string&) { return Directory(Filesystem::Path(folder)).removeContents(); }},
        {"Directory.remove", [](const std::string& folder, const std::string&,
                                std::string&) { return Directory(Filesystem::Path(folder)).remove(); }},
        // The folder above the held one: removing it would take the held folder with it.
        {"Directory.remove.above",
         [](const std::string& folder, const std::string&, std::string&) {
             return Directory(Filesystem::Path(folder).parentPath()).remove();
         }},
        {"Directory.removeContents.above",
         [](const std::string& folder, const std::string&, std::string&) {
             return Directory(Filesystem::Path(folder).parentPath()).removeContents();
         }},
        {"PropertiesIO.saveToXML",
         [](const std::string& folder, const std::string&, std::string&) {
             Properties properties;
             properties.setParam("key", 3);
             return PropertiesIO::saveToXML(properties, in(folder, "x.txt"));
         }},
        {"RavelithFile.save",
         [](const std::string& folder, const std::string&, std::string& said) {
             const auto set = smallImage();
             RavelithFile file(in(folder, "x.rvl"));
             const bool saved = file.save(DataList{set.get()});
             said = file.saveError();
             return saved;
         }},
        {"MetaImage.save",
         [](const std::string& folder, const std::string&, std::string&) {
             return MetaImageIoAlgorithm::save(*smallImage(), in(folder, "x.mhd"), false);
         }},
        {"Nifti.save", [](const std::string& folder, const std::string&,
                          std::string&) { return NiftiIoAlgorithm::save(*smallImage(), in(folder, "x.nii.gz")); }},
    };
}

class SharedFolders : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir.path() / Filesystem::Path(name)).string(); }

    Filesystem::TemporaryDirectory m_dir;
};

} // namespace

TEST_F(SharedFolders, EveryWriterOfThePlatformKeepsOutOfAFolderThatALiveRunHolds)
{
    for (const PathWriter& writer : platformWriters())
        TestSupport::expectKeptOutOfHeldFolders(writer, m_dir.path().string());
}

TEST_F(SharedFolders, TheFoldersChangedAreHeldBesideOtherWritersWhileTheObjectLives)
{
    std::filesystem::create_directories(path("a/b"));
    struct Case
    {
        const char* what;
        std::string path;
        Filesystem::PathChange change;
        std::vector<std::string> held;
        std::vector<std::string> free;
    };
    const std::vector<Case> cases = {
        {"a file written", path("a/x.txt"), Filesystem::PathChange::Write, {path("a")}, {path("a/b")}},
        {"a folder made with those above it",
         path("a/b/c/d"),
         Filesystem::PathChange::MakeFolder,
         {path("a/b")},
         {path("a")}},
        {"a folder removed", path("a/b"), Filesystem::PathChange::Remove, {path("a"), path("a/b")}, {}},
        {"a folder emptied", path("a"), Filesystem::PathChange::Empty, {path("a"), path("a/b")}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            const Filesystem::SharedFolders folders(Filesystem::Path(c.path), c.change);
            ASSERT_FALSE(folders.refused()) << folders.error();
            for (const std::string& folder : c.held)
            {
                const HeldFolder run = HeldFolder::hold(Filesystem::Path(folder), false, "a run");
                EXPECT_FALSE(run.usable()) << folder << " is not kept from a run";
                EXPECT_NE(run.refusal().find("writes a file of its own into the folder"), std::string::npos)
                    << run.refusal();
                // Other writers share it.
                EXPECT_FALSE(Filesystem::SharedFolders(Filesystem::Path(folder) / Filesystem::Path("y")).refused());
            }
            for (const std::string& folder : c.free)
                EXPECT_TRUE(HeldFolder::hold(Filesystem::Path(folder), false, "a run").usable()) << folder;
        }
        for (const std::string& folder : c.held)
            EXPECT_TRUE(HeldFolder::hold(Filesystem::Path(folder), false, "a run").usable()) << folder;
    }

    // A temporary file holds its folder for as long as it lives there.
    {
        const Filesystem::TemporaryFile file(Filesystem::Directory(Filesystem::Path(path("a"))));
        ASSERT_TRUE(file.isValid());
        EXPECT_FALSE(HeldFolder::hold(Filesystem::Path(path("a")), false, "a run").usable());
    }
    EXPECT_TRUE(HeldFolder::hold(Filesystem::Path(path("a")), false, "a run").usable());
}

TEST_F(SharedFolders, ARefusalNamesThePathTheFolderAndWhatHoldsIt)
{
    std::filesystem::create_directories(path("out"));
    TestSupport::FolderHeldElsewhere elsewhere(path("out"));
    ASSERT_TRUE(elsewhere.held());
    struct Case
    {
        Filesystem::PathChange change;
        std::string target;
        std::string begins;
        std::string ends;
    };
    const std::string out = path("out");
    const std::vector<Case> cases = {
        {Filesystem::PathChange::Write, out + "/x.txt",
         "'" + out + "/x.txt' is not written: another live run holds the folder '" + out + "' as its own",
         "; write it elsewhere, or once that run has ended"},
        {Filesystem::PathChange::Remove, out + "/x.txt",
         "'" + out + "/x.txt' is not removed: another live run holds the folder '" + out + "' as its own",
         "; remove it once that run has ended"},
        {Filesystem::PathChange::MakeFolder, out + "/new/deeper",
         "'" + out + "/new/deeper' is not made: another live run holds the folder '" + out + "' as its own",
         "; make it elsewhere, or once that run has ended"},
    };
    for (const Case& c : cases)
    {
        const Filesystem::SharedFolders folders(Filesystem::Path(c.target), c.change);
        ASSERT_TRUE(folders.refused()) << c.target;
        EXPECT_EQ(folders.error().rfind(c.begins, 0), 0u) << folders.error();
        EXPECT_TRUE(folders.error().ends_with(c.ends)) << folders.error();
    }
    // A path whose folder is missing is not refused here: the write fails in its own words.
    EXPECT_FALSE(Filesystem::SharedFolders(Filesystem::Path(path("missing/x.txt"))).refused());
    // A plain call tells its caller the system's EBUSY besides the refusal logged.
    errno = 0;
    {
        const Log::ThreadScope scope(Log::ThreadScope::Hold, Log::Warning);
        EXPECT_FALSE(Filesystem::File(Filesystem::Path(out + "/x.txt")).appendText("x"));
    }
    EXPECT_EQ(errno, EBUSY);
}

// The platform's writers at a path given to them keep out of a folder that a live run holds as its own, and hold the
// folders they change beside other writers while they change them (SharedFolders).
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/PropertiesIO.h>
#include <Ravelith/Core/SharedFolders.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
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
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ravelith;
using Filesystem::HeldFolder;
using TestSupport::PathWriter;

namespace {

// Three by two by two samples of one channel: the depth of 2 makes it a volume, unlike the picture
// below. The sample values are not set, since the tests ask whether a file is written and not what
// is in it.
std::shared_ptr<SharedImageSet> smallImage()
{
    auto set = std::make_shared<SharedImageSet>();
    std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 2, 1));
    set->add(std::make_shared<SharedImage>(image));
    return set;
}

/// A 2-D picture of one uint8 channel, which every image file format holds.
std::shared_ptr<SharedImageSet> smallPicture()
{
    auto set = std::make_shared<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(MemImage::create(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 1, 1))));
    return set;
}

// The name may span several levels, as in "new/deeper"; nothing is made on disk here.
Filesystem::Path in(const std::string& folder, const char* name)
{
    return Filesystem::Path(folder) / Filesystem::Path(name);
}

/// "<above>/missing/../<folder>/new" for the folder "<above>/<folder>".
Filesystem::Path besideAndBack(const std::string& folder)
{
    // For "/t/held" this gives "/t/missing/../held/new". Taken level by level the path fails at
    // "missing", while resolved by its text it is "/t/held/new", inside the held folder.
    const Filesystem::Path path(folder);
    return path.parentPath() / Filesystem::Path("missing/../" + path.fileName() + "/new");
}

// Each entry is a name and a call that tries one change and returns whether it succeeded. The call
// gets the folder under test, a second folder outside it, and a string for the writer's own error
// text, which entries without such a text leave alone. Entries that append, copy, rename or remove
// count on "x.txt" being in the folder and "source.txt" in the outside one; they do not make them
// first.
std::vector<PathWriter> platformWriters()
{
    using Filesystem::Directory;
    using Filesystem::File;
    return {
        {"AtomicFile",
         [](const std::string& folder, const std::string&, std::string& said) {
             // The error is read straight after construction, so `said` holds what opening the
             // file reported. A later failure of the write or the commit shows only in the
             // returned false.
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
             // The last argument goes with the target: false here for a name that is still free,
             // true in the next entry, where "x.txt" is to be replaced.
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
             // Here the folder only loses an entry, and the new name lies outside. A guard that
             // looked at the target of a rename alone would let this one through.
             return File(in(folder, "x.txt")).renameTo(in(outside, "moved.txt"));
         }},
        {"File.remove", [](const std::string& folder, const std::string&,
                           std::string&) { return File(in(folder, "x.txt")).remove(); }},
        {"TemporaryFile.inTheFolder",
         [](const std::string& folder, const std::string&, std::string&) {
             // Made there, and then given a name of the folder: a file that lives on after the object.
             Filesystem::TemporaryFile file(Directory(Filesystem::Path(folder)), ".part");
             return file.isValid() && file.renameTo(in(folder, "kept.part"));
         }},
        {"TemporaryFile.renameTo",
         [](const std::string& folder, const std::string& outside, std::string&) {
             // Made outside, so creating the file has to work. The rename is the first step that
             // touches the folder, whereas in the entry before it the creation already does.
             Filesystem::TemporaryFile file(Directory(Filesystem::Path(outside)), ".part");
             return file.isValid() && file.renameTo(in(folder, "x.txt"));
         }},
        {"createDirectories", [](const std::string& folder, const std::string&,
                                 std::string&) { return Filesystem::createDirectories(in(folder, "new/deeper")); }},
        // A run's own folder, made where it is missing: the folders made go into the folder above.
        {"HeldFolder.hold.made",
         [](const std::string& folder, const std::string&, std::string& said) {
             // The true asks for missing folders to be made. The tests below pass false for
             // folders that already exist.
             const Filesystem::HeldFolder made = Filesystem::HeldFolder::hold(in(folder, "new/deeper"), true,
                                                                              "the items of --out-dir");
             said = made.error();
             return made.usable();
         }},
        // A path through a folder beside it that is missing and back up again leads into the folder all the same.
        {"createDirectories.upAgain",
         [](const std::string& folder, const std::string&, std::string&) {
             return Filesystem::createDirectories(besideAndBack(folder));
         }},
        {"HeldFolder.hold.made.upAgain",
         [](const std::string& folder, const std::string&, std::string& said) {
             const Filesystem::HeldFolder made = Filesystem::HeldFolder::hold(besideAndBack(folder), true,
                                                                              "the items of --out-dir");
             said = made.error();
             return made.usable();
         }},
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
             // The parent itself stays, but the held folder is one of its contents and would be
             // deleted with them.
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
             // `DataList` is given a raw pointer, so the set needs a name that keeps it alive
             // until the save is over.
             const auto set = smallImage();
             RavelithFile file(in(folder, "x.rvl"));
             const bool saved = file.save(DataList{set.get()});
             // Unlike the AtomicFile entry, the error can only be asked for after the save,
             // because the save is where the refusal shows.
             said = file.saveError();
             return saved;
         }},
        {"MetaImage.save",
         [](const std::string& folder, const std::string&, std::string&) {
             return MetaImageIoAlgorithm::save(*smallImage(), in(folder, "x.mhd"), false);
         }},
        {"Nifti.save", [](const std::string& folder, const std::string&,
                          std::string&) { return NiftiIoAlgorithm::save(*smallImage(), in(folder, "x.nii.gz")); }},
        {"Nifti.save.plain", [](const std::string& folder, const std::string&,
                                std::string&) { return NiftiIoAlgorithm::save(*smallImage(), in(folder, "x.nii")); }},
        {"MetaImage.save.pair",
         [](const std::string& folder, const std::string&, std::string&) {
             // With true the image goes into two files, a header and its data file, so the folder
             // would gain two entries from one call.
             return MetaImageIoAlgorithm::save(*smallImage(), in(folder, "x.mhd"), true);
         }},
        {"PNG.save", [](const std::string& folder, const std::string&,
                        std::string&) { return ImageIoAlgorithm::save(*smallPicture(), in(folder, "x.png")); }},
    };
}

/// A progress object that counts the tasks begun on it.
class TaskCounter : public Progress
{
public:
    int begun = 0;

protected:
    // Nothing is subtracted when a task ends, so a count of zero after a call means that no task
    // was ever begun.
    void taskStarted(const Task&) override { ++begun; }
};

/// One file of the registry's writer, as a host saves a result: the IO algorithm made on the image for the id, its
/// location the path, run with the progress.
bool saveThroughRegistry(const std::string& id, const Filesystem::Path& path, Progress* progress = nullptr)
{
    // Must outlive the writer, which is made on a list holding only the raw pointer.
    const auto set = smallPicture();
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm(id, DataList{set.get()});
    // An unknown id or an algorithm that does not save gives false as well, so false alone does
    // not prove a refusal. That is why the test of refusals also reads the log.
    if (!writer || writer->ioMode() != IoAlgorithm::Save)
        return false;
    // Location and progress have to be set before `compute()`, which returns nothing; the outcome
    // is read from the status afterwards.
    writer->setLocation(path);
    writer->setProgress(progress);
    writer->compute();
    // Success by the writer's own word is not enough: the file must also be at the path.
    return writer->status() == Algorithm::Success && Filesystem::Path(path).exists();
}

/// Every writer of the registry that saves an image, once for each extension that it writes: "<id> .<extension>".
std::vector<std::pair<std::string, std::string>> registryWriters()
{
    const auto set = smallPicture();
    std::vector<std::pair<std::string, std::string>> writers;
    for (const auto& descriptor : FactoryRegistry::get().compatibleIoDescriptors(DataList{set.get()}))
    {
        // The descriptor is used only for its id. Whether an algorithm saves, and with which
        // extensions, is known only from an instance, so one is made for each compatible
        // descriptor and dropped again. An id with two extensions gives two pairs.
        const auto writer = FactoryRegistry::get().instantiateIoAlgorithm(descriptor.id, DataList{set.get()});
        if (writer && writer->ioMode() == IoAlgorithm::Save)
            for (const std::string& extension : writer->supportedFileExtensions())
                writers.emplace_back(descriptor.id, extension);
    }
    return writers;
}

std::vector<PathWriter> registryPathWriters()
{
    std::vector<PathWriter> writers;
    // The pairs live in a temporary vector that is gone after the loop, while the lambdas run
    // later in the test. They therefore capture id and extension by value.
    for (const auto& [id, extension] : registryWriters())
        writers.push_back({id + " ." + extension,
                           [id, extension](const std::string& folder, const std::string&, std::string&) {
                               // The dot is added here, so extensions are expected without one:
                               // "png" gives "x.png".
                               return saveThroughRegistry(id, in(folder, ("x." + extension).c_str()));
                           }});
    return writers;
}

// GoogleTest builds a new fixture for each test, so no test sees the folders of another. The class
// shares its name with `Filesystem::SharedFolders`, which is why the tests write the platform's
// class with its namespace.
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

TEST_F(SharedFolders, EveryFileWriterOfTheRegistryKeepsOutOfAFolderThatALiveRunHolds)
{
    // The list comes from the registry at run time. Without the lower bound below, a registry with
    // no writers would pass the loop with nothing checked.
    const std::vector<PathWriter> writers = registryPathWriters();
    // NIfTI (plain and compressed), MetaImage (a header with its data file, or one file), PNG and the platform's
    // own container at least.
    ASSERT_GE(writers.size(), 6u);
    for (const PathWriter& writer : writers)
        TestSupport::expectKeptOutOfHeldFolders(writer, m_dir.path().string());
}

TEST_F(SharedFolders, AnImageWriterIsRefusedBeforeItBeginsAnyWork)
{
    // Nothing encoded, compressed or counted: the refusal comes before the write's first task.
    std::filesystem::create_directories(path("held"));
    // Lives to the end of the test, so "held" stays held during the second loop too. That loop
    // writes into the folder above it, which must remain open to writers.
    TestSupport::FolderHeldElsewhere elsewhere(path("held"));
    ASSERT_TRUE(elsewhere.held());
    for (const auto& [id, extension] : registryWriters())
    {
        SCOPED_TRACE(id + " ." + extension);
        TaskCounter progress;
        // Collects this thread's warnings so that they can be searched. A new scope for each
        // writer keeps the refusal of an earlier one from standing in for a missing one.
        const Log::ThreadScope scope(Log::ThreadScope::Hold, Log::Warning);
        EXPECT_FALSE(saveThroughRegistry(id, Filesystem::Path(path("held/x." + extension)), &progress));
        EXPECT_EQ(progress.begun, 0) << "work was begun before the refusal";
        std::string logged;
        for (const Log::Entry& entry : scope.entries())
            logged += entry.text + "\n";
        EXPECT_NE(logged.find("another live run holds the folder '" + path("held") + "'"), std::string::npos) << logged;
    }
    // The same writers begin their work at once where nobody holds the folder.
    for (const auto& [id, extension] : registryWriters())
    {
        // This gives the zero above its meaning: a writer that never reported a task would pass
        // the first loop without having been refused early.
        TaskCounter progress;
        EXPECT_TRUE(saveThroughRegistry(id, Filesystem::Path(path("x." + extension)), &progress)) << id;
        EXPECT_GT(progress.begun, 0) << id;
    }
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
    // `held` lists the folders a change must keep from a run, `free` those it must leave alone.
    // Writing "a/x.txt" changes the entries of "a" only. Making "a/b/c/d" adds "c" to "a/b", the
    // deepest folder that exists, so "a" stays free. Removing "a/b" takes an entry from "a" and
    // empties "a/b", so both are held; emptying "a" deletes "a/b" with it and needs the same two.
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
            // The object only holds the folders; the change itself is not carried out. "a/b" is
            // therefore still there for the cases that follow the one named a removal.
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
            // Shows that the hold is no wider than the change needs. Each temporary lets go of its
            // folder at the end of its statement, so one check does not disturb the next.
            for (const std::string& folder : c.free)
                EXPECT_TRUE(HeldFolder::hold(Filesystem::Path(folder), false, "a run").usable()) << folder;
        }
        // The same folders can be held once the block has ended, which ties the refusals above to
        // the life of the object.
        for (const std::string& folder : c.held)
            EXPECT_TRUE(HeldFolder::hold(Filesystem::Path(folder), false, "a run").usable()) << folder;
    }

    // A folder within that may not be read, found before the others, leaves them held all the same: a run's folder
    // beside it is not emptied with the rest.
    {
        std::filesystem::create_directories(path("e/a"));
        std::filesystem::create_directories(path("e/z/run"));
        std::ofstream(path("e/z/run/item_1.vkt")) << "item";
        // Two levels below "e" and beside the unreadable "e/a", so the removal has to look past
        // the folder that fails in order to find it.
        const HeldFolder run = HeldFolder::hold(Filesystem::Path(path("e/z/run")), false, "the items of --out-dir");
        ASSERT_TRUE(run.usable());
        TestSupport::UnreadableFolderFirst unreadable(path("e/a"));
        {
            const Log::ThreadScope scope(Log::ThreadScope::Hold, Log::Warning);
            EXPECT_FALSE(Filesystem::Directory(Filesystem::Path(path("e"))).removeContents());
            EXPECT_FALSE(Filesystem::Directory(Filesystem::Path(path("e"))).remove());
        }
        EXPECT_GT(unreadable.listings, 0)
            << "the folders within were not looked into through the platform's calls: the folder that may not be "
               "read was not met";
        // The two calls returning false do not tell whether something was deleted before they gave
        // up, so the item itself is looked for.
        EXPECT_TRUE(std::filesystem::exists(path("e/z/run/item_1.vkt"))) << "the run's folder was emptied";
    }

    // A run's folder deeper within than a path may reach (25 levels of 200 bytes), which the removal reaches through
    // the folders above it: the folder is not emptied, and the run keeps its item.
    {
        std::filesystem::create_directories(path("deep"));
        int level = ::open(path("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(level, 0);
        // 25 levels of 200 bytes with their slashes come to 5025 bytes, more than the 4096 that
        // Linux takes in one path, while a single name stays under its limit of 255. The tree can
        // thus only be built level by level, from the descriptor of the folder above.
        const std::string name(200, 'n');
        for (int i = 0; i < 25; ++i)
        {
            ASSERT_EQ(::mkdirat(level, name.c_str(), 0755), 0);
            const int next = ::openat(level, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(level);
            // Checked after the old descriptor is closed, so a failure here does not leave that
            // one open.
            ASSERT_GE(next, 0);
            level = next;
        }
        ASSERT_EQ(::mkdirat(level, "run", 0755), 0);
        const int item = ::openat(level, "run/item_1.vkt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(item, 0);
        ::close(item);
        // Held by the name that the folder above it gives.
        const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // No full path to the innermost folder can be passed to a call, so the process steps into
        // it and names the run's folder relative to it. The working directory belongs to the whole
        // process and is put back at once; the hold lasts on in `run`.
        ASSERT_EQ(::fchdir(level), 0);
        HeldFolder run = HeldFolder::hold(Filesystem::Path("run"), false, "the items of --out-dir");
        EXPECT_EQ(::fchdir(back), 0);
        ::close(back);
        ASSERT_TRUE(run.usable());
        {
            const Log::ThreadScope scope(Log::ThreadScope::Hold, Log::Warning);
            EXPECT_FALSE(Filesystem::Directory(Filesystem::Path(path("deep"))).removeContents());
        }
        struct stat status
        {
        };
        // Looked up from the innermost descriptor, since the path from the top is too long.
        // `level` must stay open until this check is done.
        EXPECT_EQ(::fstatat(level, "run/item_1.vkt", &status, 0), 0) << "the run's folder was emptied";
        ::close(level);
    }

    // A temporary file holds its folder for as long as it lives there.
    {
        // Nothing is written to the file: being in the folder is enough to keep a run from holding
        // it.
        const Filesystem::TemporaryFile file(Filesystem::Directory(Filesystem::Path(path("a"))));
        ASSERT_TRUE(file.isValid());
        EXPECT_FALSE(HeldFolder::hold(Filesystem::Path(path("a")), false, "a run").usable());
    }
    EXPECT_TRUE(HeldFolder::hold(Filesystem::Path(path("a")), false, "a run").usable());
}

/// The folder as a writer finds it that may search it but not read it, reached through a link that another process
/// turns to a run's folder, which the writer may not read either, once the writer has looked at the folder (its first
/// descriptor that only reaches it).
class LinkTurnedAfterTheLook : public TestSupport::UnreadableFolder
{
public:
    // The base class gets the folder looked at. The run's folder is remembered by its device and
    // inode, because later it is reached under the link's name and its path would not give it
    // away.
    LinkTurnedAfterTheLook(const std::string& folder, std::string link, std::string turnedTo)
        : UnreadableFolder(folder)
        , m_link(std::move(link))
        , m_turnedTo(std::move(turnedTo))
    {
        ::stat(m_turnedTo.c_str(), &m_run);
    }

    int openat(int folder, const char* name, int flags, mode_t mode) override
    {
        // The real open comes first, and both steps below work on its result.
        const int fd = UnreadableFolder::openat(folder, name, flags, mode);
        struct stat opened
        {
        };
        // A descriptor that could read the run's folder is taken back and reported as the system
        // would report a folder without read permission. One opened with O_PATH passes, as it only
        // reaches the folder.
        if (fd >= 0 && !(flags & O_PATH) && ::fstat(fd, &opened) == 0 && opened.st_dev == m_run.st_dev &&
            opened.st_ino == m_run.st_ino)
        {
            ::close(fd);
            // Set after the close, which may change errno itself.
            errno = EACCES;
            return -1;
        }
        // Compares the text of the name, so only an open of the link by its full path sets off the
        // turn, and only the first one. The descriptor returned was opened before the turn and
        // still refers to the folder looked at. A writer that goes on from it stays there; one
        // that uses the path again lands in the run's folder.
        if (fd >= 0 && !turned && (flags & O_PATH) && name == m_link)
        {
            turned = true;
            std::filesystem::remove(m_link + ".new");
            std::filesystem::create_directory_symlink(m_turnedTo, m_link + ".new");
            // A rename replaces the old link in one step, so the name never goes missing in
            // between.
            std::filesystem::rename(m_link + ".new", m_link);
        }
        return fd;
    }

    // Read by the test, which proves nothing if the turn never took place.
    bool turned = false;

private:
    std::string m_link;
    std::string m_turnedTo;
    struct stat m_run
    {
    };
};

TEST_F(SharedFolders, AWriterThatMayNotReadTheFolderChangesTheOneItLookedAt)
{
    struct Case
    {
        const char* what;
        const char* name;
        std::function<bool(const Filesystem::Path&, std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"a file written", "x.vkt",
         [](const Filesystem::Path& at, std::string& said) {
             Filesystem::AtomicFile file(at);
             const bool written = file.write(ByteBufferView("bytes", 5)) && file.commit();
             said = file.error();
             return written;
         }},
        {"a folder made", "new",
         [](const Filesystem::Path& at, std::string& said) {
             // Starts out without a path; `makeFolders` gets it and returns 0 on success or else
             // an error number, which is added to the text for the failure message.
             Filesystem::SharedFolders folders;
             const int error = folders.makeFolders(at);
             said = folders.error() + " " + std::to_string(error);
             return error == 0;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets a tree of its own, named after its target. For "x.vkt" the folders are
        // "x.vkt/looked" and "x.vkt/run", and the change is tried at "x.vkt/link/x.vkt".
        const std::string root = path(c.name);
        std::filesystem::create_directories(root + "/looked");
        std::filesystem::create_directories(root + "/run");
        std::filesystem::create_directory_symlink(root + "/looked", root + "/link");
        const HeldFolder run = HeldFolder::hold(Filesystem::Path(root + "/run"), false, "the items of --out-dir");
        ASSERT_TRUE(run.usable());
        // Taken after the hold, so anything that holding puts into the folder is in both listings
        // and does not count as a change.
        const auto before = TestSupport::contentsOf(root + "/run");
        {
            // Kept to this block, so the checks after it see the folders without the object in
            // between.
            LinkTurnedAfterTheLook turning(root + "/looked", root + "/link", root + "/run");
            std::string said;
            const bool changed = c.change(in(root + "/link", c.name), said);
            ASSERT_TRUE(turning.turned) << "the link was not turned after the look: " << said;
            EXPECT_TRUE(changed) << said;
        }
        EXPECT_EQ(TestSupport::contentsOf(root + "/run"), before) << "changed in the run's folder";
        // Success and an untouched run folder would not show where the change went, so it is
        // looked for in the folder the link first led to.
        EXPECT_TRUE(std::filesystem::exists(root + "/looked/" + c.name)) << "not changed in the folder looked at";
    }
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
        // Only the beginning and the end of the message are compared; what stands between them is
        // left open. For "new/deeper" the folder named is "out", the nearest one that exists.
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
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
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
    // errno was set to 0 beforehand, so the value cannot be left over from an earlier call. It is
    // read after the log scope has ended, so ending that scope must leave errno as it is.
    EXPECT_EQ(errno, EBUSY);
}

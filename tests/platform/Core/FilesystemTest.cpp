#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Resource.h>

#include <support/FileSizeLimit.h>
#include <support/FolderHeldElsewhere.h>
#include <support/PutInstead.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <omp.h>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::Filesystem;

TEST(Path, PartsTable)
{
    struct Case
    {
        std::string path, parent, fileName, baseName, extension;
        bool absolute;
    };
    const std::vector<Case> cases = {
        {"/a/b/c.txt", "/a/b", "c.txt", "c", "txt", true},
        {"a/b/c.tar.gz", "a/b", "c.tar.gz", "c.tar", "gz", false},
        {"c", "", "c", "c", "", false},
        {"/a", "/", "a", "a", "", true},
        {"dir/.hidden", "dir", ".hidden", ".hidden", "", false},
    };
    for (const auto& c : cases)
    {
        const Path p(c.path);
        EXPECT_EQ(p.parentPath().string(), c.parent) << c.path;
        EXPECT_EQ(p.fileName(), c.fileName) << c.path;
        EXPECT_EQ(p.baseName(), c.baseName) << c.path;
        EXPECT_EQ(p.extension(), c.extension) << c.path;
        EXPECT_EQ(p.isAbsolute(), c.absolute) << c.path;
    }
    EXPECT_EQ((Path("/a/") / "b").string(), "/a/b");
    EXPECT_EQ((Path("a") / "/abs").string(), "/abs");
    EXPECT_EQ(Path("x/../y/./z").makeAbsolute("/base").string(), "/base/y/z");
    EXPECT_EQ(Path("/q").makeAbsolute("/base").string(), "/q");
}

TEST(Path, MakeAbsoluteLeavesALinkedFolderAsTheSystemDoes)
{
    // "link/.." is the folder above the one that the link leads to, never the folder that holds the link: a file
    // named through it is the file that the system opens, not one of the same name beside the link.
    TemporaryDirectory dir;
    namespace sfs = std::filesystem;
    const sfs::path root = sfs::canonical(dir.path().string());
    sfs::create_directories(root / "real" / "a" / "sub");
    sfs::create_directories(root / "real" / "x");
    sfs::create_directories(root / "x");
    sfs::create_directory_symlink(root / "real" / "a", root / "link");
    sfs::create_directory_symlink(root / "link", root / "second");
    sfs::create_symlink(root / "nowhere", root / "dangling");
    const std::string real = (root / "real" / "x" / "f").string();
    struct Case
    {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"link/../x/f", real},
        {"link/./../x/f", real},
        {"link/sub/../../x/f", real},
        {"second/../x/f", real},
        {"real/a/../x/f", real},
        {"link/sub/../f", (root / "link" / "f").string()},
        {"x/../x/f", (root / "x" / "f").string()},
        {"dangling/../x/f", (root / "dangling/../x/f").string()},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Path(c.path).makeAbsolute(root.string()).string(), c.expected) << c.path;
        EXPECT_EQ(Path((root / c.path).string()).makeAbsolute("/elsewhere").string(), c.expected) << c.path;
    }
    EXPECT_EQ(Path("../a/../../b").makeAbsolute("base").string(), "../b");
    EXPECT_EQ(Path("/../a").makeAbsolute("/base").string(), "/a");
}

TEST(File, WriteReadCopyRemove)
{
    TemporaryDirectory dir;
    const File file(dir.path() / "sub" / "data.bin");
    EXPECT_FALSE(file.exists());
    EXPECT_TRUE(Directory(dir.path() / "sub").create());
    const std::string text = "line 1\nline 2\n";
    ASSERT_TRUE(file.writeText(text));
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.size(), static_cast<long long>(text.size()));
    EXPECT_EQ(file.readAll(), text);
    EXPECT_EQ(file.readText(), (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_TRUE(file.appendText("x"));
    EXPECT_EQ(file.readBinary()->size(), text.size() + 1);
    EXPECT_TRUE(file.lastModified().has_value());
    const Path copy = dir.path() / "copy.bin";
    EXPECT_TRUE(file.copyTo(copy));
    EXPECT_EQ(File(copy).readAll(), file.readAll());
    EXPECT_TRUE(file.remove());
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(File(dir.path() / "missing").readBinary().has_value());
    EXPECT_EQ(File(dir.path() / "missing").size(), -1);
}

TEST(File, ACopyThatReplacesNothingTakesOnlyAFreeNameAndALinkTakesTheName)
{
    struct Case
    {
        const char* name;
        /// What the link at the target's name leads to ("" for no link: a free name).
        const char* leadsTo;
        bool overwrite;
        bool copied;
        /// What lies where the link leads after the copy (none: nothing).
        std::optional<std::string> there;
    };
    const std::vector<Case> cases = {
        {"a free name", "", false, true, std::nullopt},
        {"a link that leads nowhere", "elsewhere/kept.yaml", false, false, std::nullopt},
        {"a link to a file", "elsewhere/kept.yaml", false, false, "theirs"},
        {"a link that leads nowhere, replaced", "elsewhere/kept.yaml", true, true, "copied"},
        {"a link to a file, replaced", "elsewhere/kept.yaml", true, true, "copied"},
    };
    TemporaryDirectory dir;
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string root = dir.path().string() + "/" + std::to_string(round++);
        std::filesystem::create_directories(root + "/elsewhere");
        std::ofstream(root + "/source.yaml") << "copied";
        const std::string target = root + "/copy.yaml", leadsTo = root + "/" + c.leadsTo;
        if (*c.leadsTo)
        {
            ASSERT_EQ(::symlink(c.leadsTo, target.c_str()), 0);
        }
        if (c.there == "theirs")
            std::ofstream(leadsTo) << "theirs";
        errno = 0;
        EXPECT_EQ(File(Path(root + "/source.yaml")).copyTo(Path(target), c.overwrite), c.copied);
        if (!c.copied)
        {
            EXPECT_EQ(errno, EEXIST);
        }
        if (*c.leadsTo)
        {
            const std::optional<std::string> there = File(Path(leadsTo)).readAll();
            EXPECT_EQ(there, c.there);
            std::error_code ec;
            EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec)));
        }
        else
        {
            EXPECT_EQ(File(Path(target)).readAll(), "copied");
        }
    }
}

TEST(File, ReadIntoGivesTheBytesOfAnyRangeOnAnyNumberOfThreads)
{
    TemporaryDirectory dir;
    // Several times the smallest chunk, and of no round size, so that the chunks end anywhere.
    std::vector<uint8_t> bytes((size_t(3) << 20) + 13);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 131 + i / 4099) & 0xff);
    const File file(dir.path() / "data.bin");
    ASSERT_TRUE(file.writeBinary(ByteBufferView(bytes)));
    const int threads = omp_get_max_threads();
    for (int team : {1, 3, 8})
    {
        SCOPED_TRACE(team);
        omp_set_num_threads(team);
        struct Range
        {
            uint64_t offset;
            size_t size;
        };
        for (const Range range :
             {Range{0, bytes.size()}, Range{4097, bytes.size() - 4097 - 5}, Range{777, 1000}, Range{bytes.size(), 0}})
        {
            std::vector<uint8_t> read(range.size + 1, 0xA5);
            ASSERT_TRUE(file.readInto(range.offset, read.data(), range.size));
            EXPECT_TRUE(std::equal(read.begin(), read.end() - 1, bytes.begin() + std::ptrdiff_t(range.offset)));
            EXPECT_EQ(read.back(), 0xA5); // nothing beyond the range is written
        }
        // Asking for more than the file holds fails, whichever chunk meets the end.
        std::vector<uint8_t> tooMany(bytes.size() + 1);
        EXPECT_FALSE(file.readInto(0, tooMany.data(), tooMany.size()));
        EXPECT_FALSE(file.readInto(bytes.size() - 10, tooMany.data(), 11));
    }
    omp_set_num_threads(threads);
    uint8_t one = 0;
    EXPECT_FALSE(File(dir.path() / "missing").readInto(0, &one, 1));
    EXPECT_FALSE(File(dir.path()).readInto(0, &one, 1));
}

TEST(InputFile, WhatLiesAtTheNameIsReadWholeOrNamedByWhatWasOpened)
{
    TemporaryDirectory dir;
    // What is no regular file is refused as it is opened, at once (a named pipe without a writer, too), naming what
    // it is; what is missing, by the system's reason.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").string().c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", (dir.path() / "device").string());
    ASSERT_TRUE(createDirectories(dir.path() / "folder"));
    struct Case
    {
        const char* name;
        int error;
        std::string reason;
    };
    for (const Case& c :
         {Case{"pipe", EINVAL, "a named pipe (FIFO), not a regular file"},
          Case{"device", EINVAL, "a character device, not a regular file"}, Case{"folder", EISDIR, "Is a directory"},
          Case{"missing", ENOENT, "No such file or directory"}})
    {
        // Opened on a thread that is released, failing the test, should the open wait for a writer of the pipe.
        std::optional<InputFile> opened;
        const std::string name = (dir.path() / c.name).string();
        EXPECT_FALSE(Testing::readWaitedOnThePipe([&] { opened.emplace(Path(name)); }, name))
            << c.name << ": the open waited for the other end of the named pipe";
        InputFile& file = *opened;
        EXPECT_FALSE(file.isOpen()) << c.name;
        EXPECT_EQ(file.error(), c.error) << c.name;
        EXPECT_EQ(file.reason(), c.reason) << c.name;
        EXPECT_FALSE(file.readAll()) << c.name;
    }

    // A regular file is read from its start to its end, whatever its size has become since it was opened; beyond a
    // read's limit, it is refused as too large.
    const Path path = dir.path() / "growing.txt";
    ASSERT_TRUE(File(path).writeText("one\ntwo"));
    InputFile file(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 7u);
    EXPECT_EQ(file.reason(), "");
    const std::string more(100000, 'x');
    std::ofstream(path.string(), std::ios::app) << "\n" << more;
    const auto all = file.readAll();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->toString(), "one\ntwo\n" + more);
    EXPECT_EQ(file.readLines(), (std::vector<std::string>{"one", "two", more}));
    EXPECT_FALSE(file.readAll(50000));
    EXPECT_EQ(file.error(), EFBIG);
    InputFile shrunk(path);
    ASSERT_TRUE(File(path).writeText("one\n"));
    // The name holds another file now (a write replaces the file): what was opened is read.
    EXPECT_EQ(shrunk.readAll()->size(), 8u + more.size());
    EXPECT_EQ(InputFile(path).readLines(), std::vector<std::string>{"one"});
}

TEST(Directory, CreateScanRemoveContents)
{
    TemporaryDirectory dir;
    const Directory deep(dir.path() / "a" / "b" / "c");
    EXPECT_TRUE(deep.create());
    EXPECT_TRUE(deep.exists());
    // A folder that exists, however its path spells it, is there to use: the root and the working folder too.
    for (const Path& there :
         {deep.path(), deep.path() / ".", dir.path() / "a" / "b" / "c" / ".." / "c", Path("/"), Path("."), Path("./")})
        EXPECT_TRUE(createDirectories(there)) << there.string();
    EXPECT_TRUE(deep.isWritable());
    File(dir.path() / "a" / "f2").writeText("2");
    File(dir.path() / "a" / "f1").writeText("1");
    const auto flat = Directory(dir.path() / "a").scan();
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0].fileName(), "b");
    EXPECT_EQ(flat[1].fileName(), "f1");
    File(deep.path() / "f3").writeText("3");
    EXPECT_EQ(Directory(dir.path()).scan(true, true).size(), 3u);
    EXPECT_TRUE(Directory(dir.path() / "a").removeContents());
    EXPECT_TRUE(Directory(dir.path() / "a").exists());
    EXPECT_TRUE(Directory(dir.path() / "a").scan().empty());
}

TEST(TemporaryDirectory, RemovesTheFolderItMadeAndNothingThatTookItsPathMeanwhile)
{
    // The folder, with a file and a folder of files in it, moved away and its path given to another folder (a live
    // run's, a link to one, or a plain one): what lies at the path keeps its files, and the folder moved away is
    // emptied where it is.
    const TemporaryDirectory outside;
    const Path other = outside.path() / "items";
    ASSERT_TRUE(Directory(other / "nested").create());
    ASSERT_TRUE(File(other / "item_1.vkt").writeText("an item"));
    ASSERT_TRUE(File(other / "nested" / "kept").writeText("kept"));
    TestSupport::FolderHeldElsewhere live(other.string());
    ASSERT_TRUE(live.held());
    for (const char* put : {"the live run's folder", "a link to it", "nothing"})
    {
        SCOPED_TRACE(put);
        const Path moved = outside.path() / "moved";
        Path made;
        {
            TemporaryDirectory dir;
            made = dir.path();
            ASSERT_TRUE(Directory(made / "sub").create());
            ASSERT_TRUE(File(made / "sub" / "f").writeText("f"));
            ASSERT_TRUE(File(made / "g").writeText("g"));
            ASSERT_EQ(::rename(made.string().c_str(), moved.string().c_str()), 0);
            if (std::string(put) == "the live run's folder")
            {
                ASSERT_EQ(::rename(other.string().c_str(), made.string().c_str()), 0);
            }
            else if (std::string(put) == "a link to it")
            {
                ASSERT_EQ(::symlink(other.string().c_str(), made.string().c_str()), 0);
            }
        }
        const Path now = std::string(put) == "the live run's folder" ? made : other;
        EXPECT_EQ(File(now / "item_1.vkt").readAll(), "an item");
        EXPECT_EQ(File(now / "nested" / "kept").readAll(), "kept");
        EXPECT_EQ(std::string(put) == "nothing", !made.exists());
        EXPECT_TRUE(Directory(moved).exists());
        EXPECT_TRUE(Directory(moved).scan().empty());
        std::error_code error;
        std::filesystem::remove_all(moved.string(), error);
        if (std::string(put) == "the live run's folder")
            ASSERT_EQ(::rename(made.string().c_str(), other.string().c_str()), 0);
        else
            std::filesystem::remove(made.string(), error);
    }
    // Untouched, it goes with everything in it.
    Path made;
    {
        TemporaryDirectory dir;
        made = dir.path();
        ASSERT_TRUE(Directory(made / "a" / "b").create());
        ASSERT_TRUE(File(made / "a" / "b" / "f").writeText("f"));
        ASSERT_EQ(::symlink(other.string().c_str(), (made / "link").string().c_str()), 0);
    }
    EXPECT_FALSE(made.exists());
    EXPECT_EQ(File(other / "item_1.vkt").readAll(), "an item");
}

TEST(TemporaryFile, UniqueOwnerOnlyAndGoneAfterScope)
{
    Path first, second;
    {
        TemporaryFile a(".vkt"), b(".vkt");
        ASSERT_TRUE(a.isValid());
        first = a.path();
        second = b.path();
        EXPECT_NE(first, second);
        EXPECT_EQ(first.extension(), "vkt");
        EXPECT_TRUE(File(first).exists());
        struct stat st
        {
        };
        ASSERT_EQ(::stat(first.string().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(first.exists());
    EXPECT_FALSE(second.exists());
    EXPECT_FALSE(homeDirectory().empty());
}

TEST(TemporaryFile, InAGivenFolderRenamedOverItsTarget)
{
    TemporaryDirectory dir;
    const Path target = dir.path() / "final.bin";
    ASSERT_TRUE(File(target).writeText("old"));
    {
        TemporaryFile part(Directory(dir.path()), ".part");
        ASSERT_TRUE(part.isValid());
        EXPECT_EQ(part.path().parentPath(), dir.path());
        EXPECT_EQ(part.path().extension(), "part");
        ASSERT_TRUE(File(part.path()).writeText("new"));
        // A folder in the way is not replaced, and the file stays the object's own.
        const Path folder = dir.path() / "folder";
        ASSERT_TRUE(Directory(folder).create());
        EXPECT_FALSE(part.renameTo(folder));
        EXPECT_TRUE(File(part.path()).exists());

        const Path partPath = part.path();
        EXPECT_TRUE(part.renameTo(target));
        EXPECT_FALSE(part.isValid());
        EXPECT_FALSE(partPath.exists());
    }
    // Once renamed, leaving the scope removes nothing.
    EXPECT_EQ(File(target).readAll(), "new");
    EXPECT_FALSE(File(dir.path() / "missing").renameTo(target));
    EXPECT_EQ(File(target).readAll(), "new");
    EXPECT_FALSE(TemporaryFile(Directory(dir.path() / "no" / "such"), ".part").isValid());
    EXPECT_FALSE(TemporaryFile(Directory(Path()), ".part").isValid());
}

namespace {

unsigned modeOf(const Path& path)
{
    struct stat status
    {
    };
    return ::stat(path.string().c_str(), &status) == 0 ? unsigned(status.st_mode & 07777) : 0u;
}

std::vector<std::string> namesIn(const Path& folder)
{
    std::vector<std::string> names;
    for (const Path& entry : Directory(folder).scan())
        names.push_back(entry.fileName());
    return names;
}

} // namespace

TEST(AtomicFile, TheTargetChangesOnlyWhenTheNewFileIsComplete)
{
    TemporaryDirectory dir;
    const Path target = dir.path() / "result.nii";
    ASSERT_TRUE(File(target).writeText("old"));
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.good()) << file.error();
        EXPECT_TRUE(file.write(ByteBufferView(std::string_view("new "))));
        file.stream() << "content " << 42;
        // Written beside the target under a hidden name that tells which file it becomes.
        EXPECT_EQ(file.temporaryPath().parentPath(), dir.path());
        EXPECT_EQ(file.temporaryPath().fileName().front(), '.');
        EXPECT_EQ(AtomicFile::temporaryTargetName(file.temporaryPath().fileName()), "result.nii");
        EXPECT_EQ(File(target).readAll(), "old");
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_TRUE(file.temporaryPath().empty());
    }
    EXPECT_EQ(File(target).readAll(), "new content 42");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"result.nii"});

    // Without a commit (a failure, an exception, a discard) the hidden file goes and the target stays.
    {
        AtomicFile file(target);
        file.write(ByteBufferView(std::string_view("half")));
    }
    {
        AtomicFile file(target);
        file.write(ByteBufferView(std::string_view("half")));
        file.discard();
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(File(target).readAll(), "new content 42");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"result.nii"});

    // A new file that cannot be made leaves nothing and says why.
    std::string reason;
    EXPECT_FALSE(File(dir.path() / "missing" / "x.vkt").writeText("x", &reason));
    EXPECT_EQ(reason, std::generic_category().message(ENOENT));
    ASSERT_TRUE(Directory(dir.path() / "folder.vkt").create());
    EXPECT_FALSE(File(dir.path() / "folder.vkt").writeText("x", &reason));
    EXPECT_EQ(reason, std::generic_category().message(EISDIR));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder.vkt", "result.nii"}));
}

TEST(AtomicFile, ModesLinksAndFilesThatCannotBeReplaced)
{
    TemporaryDirectory dir;
    // A new file gets the mode of a file made plainly, the umask applied; a replaced file keeps its mode.
    const mode_t mask = ::umask(027);
    const Path plain = dir.path() / "plain", written = dir.path() / "written";
    std::ofstream(plain.string()) << "x";
    ASSERT_TRUE(File(written).writeText("x"));
    ::umask(mask);
    EXPECT_EQ(modeOf(written), modeOf(plain));
    EXPECT_EQ(modeOf(written), 0640u);
    ASSERT_EQ(::chmod(written.string().c_str(), 0604), 0);
    {
        AtomicFile file(written);
        EXPECT_EQ(modeOf(file.temporaryPath()), 0604u);
        file.write(ByteBufferView(std::string_view("y")));
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(modeOf(written), 0604u);
    EXPECT_EQ(File(written).readAll(), "y");
    // A file that may not be written is not replaced (a privileged user may write any file).
    ASSERT_EQ(::chmod(written.string().c_str(), 0444), 0);
    std::string reason;
    EXPECT_EQ(File(written).writeText("z", &reason), ::geteuid() == 0);
    if (::geteuid() != 0)
    {
        EXPECT_EQ(reason, std::generic_category().message(EACCES));
    }
    ASSERT_EQ(::chmod(written.string().c_str(), 0604), 0);
    ASSERT_TRUE(File(written).writeText("y"));

    // Through a link, the file it leads to is replaced and the link stays.
    const Path link = dir.path() / "link";
    ASSERT_EQ(::symlink("written", link.string().c_str()), 0);
    ASSERT_TRUE(File(link).writeText("through the link"));
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(link.string().c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(File(written).readAll(), "through the link");
    EXPECT_EQ(modeOf(written), 0604u);

    // A device is written in place: it cannot be replaced.
    ASSERT_TRUE(File("/dev/null").writeText("nothing"));
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    // A long name is cut in the hidden file's name.
    const std::string longName(250, 'n');
    AtomicFile file(dir.path() / longName);
    ASSERT_TRUE(file.good()) << file.error();
    EXPECT_EQ(AtomicFile::temporaryTargetName(file.temporaryPath().fileName()), longName.substr(0, 241));
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(File(dir.path() / longName).exists());

    for (const char* name : {"result.nii", ".result.nii", ".result.nii.tmp", ".x.abcdefg.tmp", ".x.abcdefg!.tmp"})
        EXPECT_FALSE(AtomicFile::temporaryTargetName(name)) << name;
    EXPECT_EQ(AtomicFile::temporaryTargetName(".0.vkt.aB3dE6gH.tmp"), "0.vkt");
}

TEST(AtomicFile, AReplacedFileKeepsItsOwnerAndGroup)
{
    // A group that a new file would not get: any for the superuser (and an owner too), else one that the user is in.
    const bool super = ::geteuid() == 0;
    std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
    const auto member = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
    if (!super && member == groups.end())
        GTEST_SKIP() << "the user is in no second group to give a file";
    const uid_t owner = super ? ::geteuid() + 4242 : ::geteuid();
    const gid_t group = super ? ::getegid() + 4243 : *member;

    TemporaryDirectory dir;
    const Path header = dir.path() / "shared.mhd", data = dir.path() / "shared.raw";
    for (const Path& file : {header, data})
    {
        ASSERT_TRUE(File(file).writeText("old"));
        ASSERT_EQ(::chown(file.string().c_str(), owner, group), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(file.string().c_str(), 0640), 0);
    }
    // One file alone, and two that take their names together.
    ASSERT_TRUE(File(header).writeText("new"));
    AtomicFile first(data), second(header);
    first.stream() << "data";
    second.stream() << "header";
    ASSERT_TRUE(AtomicFile::commitTogether({&first, &second})) << first.error();
    for (const Path& file : {header, data})
    {
        struct stat status
        {
        };
        ASSERT_EQ(::stat(file.string().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, owner) << file.string();
        EXPECT_EQ(status.st_gid, group) << file.string();
        EXPECT_EQ(status.st_mode & 07777, 0640u) << file.string();
    }
    EXPECT_EQ(File(header).readAll(), "header");
}

TEST(AtomicFile, AWriteThatFailsPartWayKeepsTheOldFileAndTellsWhy)
{
    using TestSupport::AtTheLimit;
    TemporaryDirectory dir;
    const Path target = dir.path() / "big.vkt";
    ASSERT_TRUE(File(target).writeText("old"));
    const std::string big(1 << 20, 'b');
    const auto failed = TestSupport::runWithFileSizeLimit(4096, AtTheLimit::Fails, [&] {
        std::string reason;
        AtomicFile streamed(target);
        streamed.stream() << big;
        return !File(target).writeBinary(ByteBufferView(big), &reason) &&
               reason == std::generic_category().message(EFBIG) && !streamed.commit() && streamed.error() == reason;
    });
    EXPECT_EQ(failed.code, 0) << failed.describe();
    EXPECT_EQ(File(target).readAll(), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"big.vkt"});

    const auto killed = TestSupport::runWithFileSizeLimit(4096, AtTheLimit::Kills, [&] {
        return File(target).writeBinary(ByteBufferView(big));
    });
    EXPECT_EQ(killed.signal, SIGXFSZ) << killed.describe();
    EXPECT_EQ(File(target).readAll(), "old");
    const std::vector<std::string> names = namesIn(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(AtomicFile::temporaryTargetName(names[0]), "big.vkt");
}

TEST(AtomicFile, RemovingTheUnfinishedFilesKeepsTheCommittedOnesAndMakesNoMore)
{
    // In a child process: what a signal handler does there ends the process's writing.
    TemporaryDirectory dir;
    ASSERT_TRUE(File(dir.path() / "old.nii").writeText("old"));
    const auto end = TestSupport::runWithFileSizeLimit(1 << 30, TestSupport::AtTheLimit::Fails, [&] {
        AtomicFile committed(dir.path() / "committed.nii");
        committed.write(ByteBufferView(std::string_view("done")));
        // Unfinished files of several threads, one of them replacing a file and one moved to another object.
        std::vector<std::optional<AtomicFile>> unfinished(4);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < unfinished.size(); ++i)
            threads.emplace_back([&, i] {
                unfinished[i].emplace(dir.path() / (i == 0 ? "old.nii" : "new" + std::to_string(i) + ".nii"));
                unfinished[i]->write(ByteBufferView(std::string_view("unfinished")));
            });
        for (std::thread& thread : threads)
            thread.join();
        AtomicFile moved(std::move(*unfinished[3]));
        AtomicFile discarded(dir.path() / "discarded.nii");
        discarded.discard();
        if (!committed.commit() || namesIn(dir.path()).size() != 6)
            return false;
        AtomicFile::removeUnfinishedFiles();
        AtomicFile late(dir.path() / "late.nii");
        return namesIn(dir.path()) == std::vector<std::string>{"committed.nii", "old.nii"} && !late.good() &&
               late.error() == std::generic_category().message(EINTR);
    });
    EXPECT_EQ(end.code, 0) << end.describe();
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"committed.nii", "old.nii"}));
    EXPECT_EQ(File(dir.path() / "old.nii").readAll(), "old");
}

namespace {
class MapRepository : public Resource::Repository
{
public:
    MapRepository(std::string name, std::map<std::string, std::string> entries)
        : m_name(std::move(name))
        , m_entries(std::move(entries))
    {
        Resource::addRepository(this);
    }
    std::string name() const override { return m_name; }
    bool contains(const std::string_view& path) const override { return m_entries.count(std::string(path)) > 0; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        auto it = m_entries.find(std::string(path));
        if (it == m_entries.end())
            return std::nullopt;
        return ByteBuffer(it->second.data(), it->second.size());
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_entries;
};
} // namespace

TEST(Resource, PathRuleAndRemovalOnDestruction)
{
    auto shaders = std::make_unique<MapRepository>("Shaders", std::map<std::string, std::string>{{"a.frag", "A"}});
    MapRepository models("Models", {{"Pack/model.yaml", "M"}, {"a.frag", "other"}});
    // First component names a repository: that one answers, with the rest of the path.
    EXPECT_EQ(Resource::query("", "Shaders/a.frag")->toString(), "A");
    // Any other path goes to every repository in order.
    EXPECT_EQ(Resource::query("", "Pack/model.yaml")->toString(), "M");
    EXPECT_EQ(Resource::query("", "a.frag")->toString(), "A");
    EXPECT_EQ(Resource::locate("", "Pack/model.yaml"), &models);
    EXPECT_EQ(Resource::locate("", "missing"), nullptr);
    EXPECT_EQ(Resource::query("Models", "a.frag")->toString(), "other");
    EXPECT_FALSE(Resource::query("", "Shaders/missing").has_value());
    shaders.reset();
    EXPECT_EQ(Resource::locate("", "Shaders/a.frag"), nullptr);
    EXPECT_EQ(Resource::query("", "a.frag")->toString(), "other");
    const auto names = Resource::repositoryNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Shaders"), 0);
}

// Every writer of the system writes its files whole or not at all: a write that fails part-way (the kernel's file
// size limit, with SIGXFSZ ignored) or whose process dies in the middle (the same limit, the signal's default
// action) leaves a file it replaces byte for byte as it was and no file under a new name.
#include "ml/io/IoTestUtils.h"
#include "platform/IO/ImageTestUtils.h"

#include <RavelithML/algorithms/ExtractImageDescriptorsAlgorithm.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/io/Open.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>
#include <RavelithML/modelmanager/ModelManager.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/IO/RavelithFile.h>

#include <support/FileSizeLimit.h>

#include <Core/FileCalls.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using TestSupport::AtTheLimit;

namespace {

/// A single-frame image set whose pixels do not compress.
std::unique_ptr<SharedImageSet> noiseSet(PixelType type, int width, int height, int slices, int frames = 1)
{
    return TestImages::makeSet(ImageDescriptor(type, width, height, slices), frames);
}

/// Gives one item: an image of float noise of the size.
class OneItemReader : public DataReader
{
public:
    OneItemReader(int width, int height, int slices)
        : DataReader("OneItemReader", false)
        , m_images(noiseSet(PixelTypes::FLOAT, width, height, slices))
    {
    }
    std::optional<DataItem> next() override
    {
        if (m_done)
            return std::nullopt;
        m_done = true;
        DataItem item;
        item.set("image", m_images);
        return item;
    }
    std::optional<std::size_t> size() const override { return 1; }
    void reset() override { m_done = false; }

private:
    std::shared_ptr<SharedImageSet> m_images;
    bool m_done = false;
};

/// One way the system writes files: `write` puts a small version (large false) or one larger than `limit` into the
/// folder, under the names `finalNames`.
struct Writer
{
    std::string name;
    std::vector<std::string> finalNames;
    std::uint64_t limit;
    std::function<bool(const std::string& folder, bool large)> write;
    /// Whether a second write replaces the files of the first; the disk cache empties its folder instead.
    bool replaces = true;
    /// What a killed write leaves beside its hidden files: the file of a disk cache's folder that marks its filling as
    /// unfinished.
    std::vector<std::string> markers = {};
    /// What the writer leaves in the folder whatever becomes of the write: the lock file through which processes
    /// change the list of downloaded models one after the other.
    std::vector<std::string> lasting = {};
};

bool writeImage(bool large, const std::function<bool(const SharedImageSet&)>& save)
{
    const auto set = large ? noiseSet(PixelTypes::FLOAT, 96, 96, 24) : noiseSet(PixelTypes::USHORT, 6, 5, 4);
    return save(*set);
}

std::vector<Writer> writers()
{
    constexpr std::uint64_t limit = 64 * 1024;
    auto image = [](std::string name, std::string file, std::function<bool(const SharedImageSet&, std::string)> save,
                    std::vector<std::string> finalNames = {}) {
        if (finalNames.empty())
            finalNames = {file};
        return Writer{name, finalNames, limit, [file, save](const std::string& folder, bool large) {
                          return writeImage(large,
                                            [&](const SharedImageSet& set) { return save(set, folder + "/" + file); });
                      }};
    };
    std::vector<Writer> list = {
        image("container file", "out.vkt",
              [](const SharedImageSet& set, const std::string& path) {
                  return RavelithFile(Filesystem::Path(path)).save(DataList{const_cast<SharedImageSet*>(&set)});
              }),
        image("NIfTI", "out.nii",
              [](const SharedImageSet& set, const std::string& path) { return NiftiIoAlgorithm::save(set, path); }),
        image("compressed NIfTI", "out.nii.gz",
              [](const SharedImageSet& set, const std::string& path) { return NiftiIoAlgorithm::save(set, path); }),
        image("MetaImage pair", "out.mhd",
              [](const SharedImageSet& set, const std::string& path) {
                  return MetaImageIoAlgorithm::save(set, path, false);
              },
              {"out.mhd", "out.raw"}),
        image("MetaImage file", "out.mha",
              [](const SharedImageSet& set, const std::string& path) {
                  return MetaImageIoAlgorithm::save(set, path, false);
              }),
        {"PNG picture",
         {"out.png"},
         limit,
         [](const std::string& folder, bool large) {
             const auto set = large ? noiseSet(PixelTypes::UBYTE, 512, 512, 1) : noiseSet(PixelTypes::UBYTE, 7, 5, 1);
             return ImageIoAlgorithm::save(*set, folder + "/out.png");
         }},
        {"keypoint JSON",
         {"out.json"},
         limit,
         [](const std::string& folder, bool large) {
             return landmarksToJson(folder + "/out.json", Testing::manyKeypoints(large ? 20000 : 3));
         }},
        {"descriptor text files",
         {"out_feat.txt", "out_prop.txt"},
         limit,
         [](const std::string& folder, bool large) {
             const auto set = large ? noiseSet(PixelTypes::UBYTE, 64, 64, 1, 16) : noiseSet(PixelTypes::UBYTE, 3, 2, 1);
             ExtractImageDescriptorsAlgorithm algorithm(set.get());
             algorithm.setOutTxtPath(folder + "/out");
             algorithm.compute();
             return algorithm.status() == Algorithm::Success;
         }},
        // The manager rewrites its list whenever it reads it: a list of an entry whose files are gone is written
        // again without it, in far more than 8 bytes.
        {"model manager's list file",
         {"ml_models.json"},
         8,
         [](const std::string& folder, bool large) {
             if (!large)
                 return Filesystem::File(folder + "/ml_models.json")
                     .writeText(R"({"models":[{"plugin":"ML","set_name":"gone","model_name":"gone",)"
                                R"("config_name":"gone.yaml","model_file_name":"gone.pt"}]})");
             // Only ever in the child: the process's one manager, with its home beside the folder.
             setenv("HOME", Filesystem::Path(folder).parentPath().string().c_str(), 1);
             const auto manager = ModelManager::getModelManager();
             manager->setModelDirectory(Filesystem::Directory(folder));
             Log::CaptureSink log;
             manager->getLocalModels();
             return !log.contains("Failed to write to local model json file");
         },
         true,
         {},
         {".ml_models.json.lock"}},
        {"persistent disk cache",
         {"0.vkt"},
         limit,
         [](const std::string& folder, bool large) {
             try
             {
                 PersistentCacheDataLoader cache(large ? std::make_unique<OneItemReader>(64, 64, 16)
                                                       : std::make_unique<OneItemReader>(4, 4, 2),
                                                 folder, false, false, DataItemCompressionMode::None, false, false);
                 return true;
             }
             catch (const DataLoaderException&)
             {
                 return false;
             }
         },
         false,
         {".filling"}},
    };
    return list;
}

/// The regular files of the folder by name, with their bytes.
std::map<std::string, std::string> filesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const Filesystem::Path& path : Filesystem::Directory(folder).scan(false, true))
        files[path.fileName()] = Filesystem::File(path).readAll().value_or("<unreadable>");
    return files;
}

/// The files without the hidden ones that a killed write of one of the names leaves.
std::map<std::string, std::string> withoutUnfinished(std::map<std::string, std::string> files,
                                                     const std::vector<std::string>& names)
{
    std::erase_if(files, [&](const auto& entry) {
        const auto target = Filesystem::AtomicFile::temporaryTargetName(entry.first);
        return target && std::find(names.begin(), names.end(), *target) != names.end();
    });
    return files;
}

/// The names and sizes of the files, for a failure's message.
std::string listed(const std::map<std::string, std::string>& files)
{
    std::string text = "{";
    for (const auto& [name, bytes] : files)
        text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
    return text + " }";
}

class FileWrites : public ::testing::Test
{
protected:
    Filesystem::TemporaryDirectory m_dir;
    Testing::RegisteredIo m_io;
};

} // namespace

TEST_F(FileWrites, AFailedOrKilledWriteKeepsTheOldFilesAndLeavesNoNewOne)
{
    int folders = 0;
    for (const Writer& writer : writers())
        for (const bool replacing : {true, false})
            for (const AtTheLimit atTheLimit : {AtTheLimit::Fails, AtTheLimit::Kills})
            {
                if (replacing && !writer.replaces)
                    continue;
                const bool killed = atTheLimit == AtTheLimit::Kills;
                SCOPED_TRACE(writer.name + (replacing ? ", replacing" : ", new") + (killed ? ", killed" : ", failed"));
                const std::string folder = (m_dir.path() / ("out" + std::to_string(++folders))).string();
                ASSERT_TRUE(Filesystem::Directory(folder).create());
                if (replacing)
                {
                    ASSERT_TRUE(writer.write(folder, false));
                    for (const std::string& name : writer.finalNames)
                        ASSERT_TRUE(Filesystem::File(folder + "/" + name).exists()) << name;
                }
                const std::map<std::string, std::string> before = filesIn(folder);

                const auto end = TestSupport::runWithFileSizeLimit(writer.limit, atTheLimit,
                                                                   [&] { return writer.write(folder, true); });
                if (killed)
                    EXPECT_EQ(end.signal, SIGXFSZ) << end.describe();
                else
                    EXPECT_EQ(end.code, 1) << end.describe();

                // Killed, the process leaves its hidden files; a failure it saw leaves nothing of the write.
                std::map<std::string, std::string> after = filesIn(folder);
                for (const std::string& name : writer.lasting)
                    after.erase(name);
                auto kept = killed ? withoutUnfinished(after, writer.finalNames) : after;
                if (killed)
                    for (const std::string& marker : writer.markers)
                        kept.erase(marker);
                EXPECT_TRUE(kept == before) << "before: " << listed(before) << "\nafter: " << listed(after);
                if (killed)
                {
                    // It died writing one of its own files.
                    EXPECT_LT(withoutUnfinished(after, writer.finalNames).size(), after.size());
                }
            }
}

TEST_F(FileWrites, TheDiskCacheNeitherReadsNorKeepsWhatAKilledWriteLeft)
{
    const std::string folder = (m_dir.path() / "cache").string();
    const auto end = TestSupport::runWithFileSizeLimit(64 * 1024, AtTheLimit::Kills, [&] {
        PersistentCacheDataLoader cache(std::make_unique<OneItemReader>(64, 64, 16), folder, false, false,
                                        DataItemCompressionMode::None, false, false);
        return true;
    });
    ASSERT_EQ(end.signal, SIGXFSZ) << end.describe();
    // The hidden file of the item, and the mark of a filling that did not finish.
    auto left = filesIn(folder);
    ASSERT_EQ(left.size(), 2u) << listed(left);
    EXPECT_EQ(left.erase(".filling"), 1u);
    EXPECT_TRUE(Filesystem::AtomicFile::temporaryTargetName(left.begin()->first));

    // Reloading finds no cached item and caches the input's again; a cache that starts afresh removes the rest.
    {
        PersistentCacheDataLoader reloaded(std::make_unique<OneItemReader>(4, 4, 2), folder, false, true,
                                           DataItemCompressionMode::None, false, false);
        const std::optional<DataItem> item = reloaded.next();
        ASSERT_TRUE(item);
        EXPECT_EQ(*item, *OneItemReader(4, 4, 2).next());
    }
    PersistentCacheDataLoader fresh(std::make_unique<OneItemReader>(4, 4, 2), folder, false, false,
                                    DataItemCompressionMode::None, false, false);
    const auto files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "0.vkt");
}

TEST_F(FileWrites, ANewFileIsNeverOpenToMoreUsersThanTheFileItReplacesEvenAsItIsMade)
{
    // A reader that opens a file keeps what it may read, whatever its mode becomes after: the hidden file of a write
    // that replaces a file of mode 0600 is never of a wider mode, from the moment it is made (a lock file beside them
    // holds nothing and is open to every user).
    struct ModesAsMade : Filesystem::FileCalls
    {
        ModesAsMade() : before(Filesystem::installFileCalls(this)) {}
        ~ModesAsMade() override { Filesystem::installFileCalls(before); }
        int openat(int folder, const char* name, int flags, mode_t mode) override
        {
            const int fd = FileCalls::openat(folder, name, flags, mode);
            struct stat status
            {
            };
            const std::optional<std::string> target = Filesystem::AtomicFile::temporaryTargetName(name);
            if (fd >= 0 && (flags & O_CREAT) != 0 && target && FileCalls::fstat(fd, &status) == 0)
                modes[*target] = status.st_mode & 07777;
            return fd;
        }
        Filesystem::FileCalls* before;
        std::map<std::string, mode_t> modes;
    };
    int folders = 0;
    for (const Writer& writer : writers())
    {
        if (!writer.replaces)
            continue;
        SCOPED_TRACE(writer.name);
        const std::string folder = (m_dir.path() / ("modes" + std::to_string(++folders))).string();
        ASSERT_TRUE(Filesystem::Directory(folder).create());
        ASSERT_TRUE(writer.write(folder, false));
        for (const std::string& name : writer.finalNames)
            ASSERT_EQ(::chmod((folder + "/" + name).c_str(), 0600), 0) << name;
        const mode_t mask = ::umask(022);
        std::map<std::string, mode_t> modes;
        bool written = false;
        {
            ModesAsMade calls;
            written = writer.write(folder, false);
            modes = calls.modes;
        }
        ::umask(mask);
        EXPECT_TRUE(written);
        for (const std::string& name : writer.finalNames)
        {
            ASSERT_TRUE(modes.count(name)) << name << " was not made under a hidden name";
            EXPECT_EQ(modes[name] & ~mode_t(0600), 0u) << name << ": " << std::oct << modes[name];
            struct stat status
            {
            };
            ASSERT_EQ(::stat((folder + "/" + name).c_str(), &status), 0) << name;
            EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
        }
    }
}

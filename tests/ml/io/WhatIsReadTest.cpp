// Every reader of the platform and the library judges a file by what it opens, not by what lay at its name a moment
// before: another process that puts something else at the name between a reader's look and its read (a named pipe, a
// folder, a device, a socket, another file) makes no reader wait, nor fail for a false reason. The swap is made by
// the platform's set of calls, at each open of the name for reading in turn, on whatever file system the folder of
// the test lies on. Each read runs in a process of its own, ended should it wait on the pipe, run on or take more
// memory than reading the test's small files takes, so that a reader that would wait or read on for ever fails.
#include "IoTestUtils.h"
#include "ml/data/TestImages.h"

#include <support/Bounds.h>
#include <support/SwapAtOpen.h>

#include <RavelithML/data/DataList.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/io/Open.h>
#include <RavelithML/loaders/DataListReader.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/FileReader.h>

#include <Ravelith/Core/PropertiesIO.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Ravelith::ML::Testing {

namespace {

using Ravelith::Testing::PutInstead;

/// A reader of files: it writes the file it reads in one of two versions (0: the one that a reader looks at, 1: the
/// other file put in its place), and reads it, telling what it read ("" where it read nothing) and the reason it
/// gave for a failure (its log, or its exception's text).
struct Reader
{
    const char* what;
    /// The name of the file that is swapped; the reader reads `readName` (the header of a MetaImage data file).
    std::string name;
    std::function<void(const std::string& path, int version)> write;
    std::function<std::string(const std::string& path, std::string& reason)> read;
    /// Whether the reader names its failure (the platform's own file calls leave that to their callers).
    bool tellsWhy = true;
    std::string readName = {};
};

/// An image of uint8 values: version 0 a 2x2 image from 0, version 1 a 3x2 image from 7.
std::shared_ptr<SharedImageSet> imageOf(int version)
{
    auto set = std::make_shared<SharedImageSet>();
    set->add(TestImages::image(ImageDescriptor(PixelTypes::UBYTE, 2 + version, 2, 1), 7.0 * version));
    return set;
}

std::string describeImage(const SharedImageSet* set)
{
    if (!set || set->empty())
        return {};
    const MemImage& image = *set->mem(0);
    std::string text = fmt::format("{}x{}x{}:", image.width(), image.height(), image.slices());
    for (size_t i = 0; i < image.numElements(); ++i)
        text += fmt::format(" {}", image.valueAsDouble(i));
    return text;
}

std::string bytesText(int version)
{
    return version == 0 ? "the file looked at" : "the other file, longer than the first";
}

std::vector<Reader> everyReader()
{
    const auto catching = [](const std::function<std::string()>& read, std::string& reason) {
        try
        {
            return read();
        }
        catch (const std::exception& e)
        {
            reason = e.what();
            return std::string();
        }
    };
    return {
        {"Filesystem::InputFile", "bytes.bin",
         [](const std::string& path, int version) { Filesystem::File(path).writeText(bytesText(version)); },
         [](const std::string& path, std::string& reason) {
             Filesystem::InputFile file{Filesystem::Path(path)};
             const auto bytes = file.readAll();
             reason = path + ": " + file.reason();
             return bytes ? bytes->toString() : std::string();
         }},
        {"File::readBinary", "bytes.bin",
         [](const std::string& path, int version) { Filesystem::File(path).writeText(bytesText(version)); },
         [](const std::string& path, std::string&) {
             const auto bytes = Filesystem::File(path).readBinary();
             return bytes ? bytes->toString() : std::string();
         },
         false},
        {"File::readText", "lines.txt",
         [](const std::string& path, int version) {
             Filesystem::File(path).writeText(version == 0 ? "a\nb\n" : "c\nd\ne");
         },
         [](const std::string& path, std::string&) {
             return fmt::format("{}", fmt::join(Filesystem::File(path).readText(), "|"));
         },
         false},
        {"File::readInto", "bytes.bin",
         [](const std::string& path, int version) { Filesystem::File(path).writeText(bytesText(version)); },
         [](const std::string& path, std::string&) {
             std::string part(5, '\0');
             return Filesystem::File(path).readInto(4, part.data(), part.size()) ? part : std::string();
         },
         false},
        {"PropertiesIO::loadFromXML", "settings.xml",
         [](const std::string& path, int version) {
             Properties p;
             p.setParam("version", version);
             PropertiesIO::saveToXML(p, Filesystem::Path(path));
         },
         [](const std::string& path, std::string&) {
             const auto p = PropertiesIO::loadFromXML(Filesystem::Path(path));
             return p ? p->paramText("version").value_or("none") : std::string();
         },
         false},
        {"PropertiesYAML::createFromFile", "tree.yaml",
         [](const std::string& path, int version) {
             Filesystem::File(path).writeText(fmt::format("version: {}\n", version + 1));
         },
         [](const std::string& path, std::string&) {
             const auto p = PropertiesYAML::createFromFile(path);
             return p ? p->paramText("version").value_or("none") : std::string();
         }},
        {"NIfTI", "image.nii",
         [](const std::string& path, int version) {
             NiftiIoAlgorithm::save(*imageOf(version), Filesystem::Path(path));
         },
         [](const std::string& path, std::string&) {
             return describeImage(NiftiIoAlgorithm::load(Filesystem::Path(path)).get());
         }},
        {"MetaImage", "image.mha",
         [](const std::string& path, int version) {
             MetaImageIoAlgorithm::save(*imageOf(version), Filesystem::Path(path), false);
         },
         [](const std::string& path, std::string&) {
             return describeImage(MetaImageIoAlgorithm::load(Filesystem::Path(path)).get());
         }},
        {"MetaImage's data file", "pair.raw",
         [](const std::string& path, int version) {
             const std::string header = Filesystem::Path(path).parentPath().string() + "/pair.mhd";
             Filesystem::File(header).writeText(
                 "NDims = 3\nDimSize = 2 2 1\nElementType = MET_UCHAR\nElementDataFile = pair.raw\n");
             Filesystem::File(path).writeText(version == 0 ? std::string("\x01\x02\x03\x04", 4)
                                                           : std::string("\x09\x08\x07\x06", 4));
         },
         [](const std::string& path, std::string&) {
             return describeImage(MetaImageIoAlgorithm::load(Filesystem::Path(path)).get());
         },
         true, "pair.mhd"},
        {"PNG", "picture.png",
         [](const std::string& path, int version) {
             ImageIoAlgorithm::save(*imageOf(version), Filesystem::Path(path));
         },
         [](const std::string& path, std::string&) {
             return describeImage(ImageIoAlgorithm::load(Filesystem::Path(path)).get());
         }},
        {"container file", "data.vkt",
         [](const std::string& path, int version) {
             const auto set = imageOf(version);
             set->setName(fmt::format("set{}", version));
             RavelithFile(Filesystem::Path(path)).save(DataList{set.get()});
         },
         [](const std::string& path, std::string&) {
             const auto loaded = RavelithFile(Filesystem::Path(path)).load();
             if (!loaded || loaded->empty())
                 return std::string();
             return (*loaded)[0]->name() + " " + describeImage(dynamic_cast<const SharedImageSet*>((*loaded)[0]));
         }},
        {"data list", "list.txt",
         [](const std::string& path, int version) {
             Filesystem::File(path).writeText(version == 0 ? "#a\n/x\n" : "#b\ty\n/u\t/v\n");
         },
         [](const std::string& path, std::string&) {
             std::string text;
             for (const auto& [column, values] : readDataList(path, {}))
                 text += fmt::format("{}:{};", column, fmt::join(values, ","));
             return text;
         }},
        {"data list reader", "reader-list.txt",
         [](const std::string& path, int version) {
             Filesystem::File(path).writeText(version == 0 ? "#a\nx\n" : "#b\ty\nu\tv\nw\tz\n");
         },
         [catching](const std::string& path, std::string& reason) {
             return catching(
                 [&] {
                     const DataListReader::LoadedInfo info = DataListReader(path, false).readDatalist();
                     return fmt::format("{} rows of {}", info.columnFiles.empty() ? 0 : info.columnFiles.at(0).size(),
                                        fmt::join(info.columnNames, ","));
                 },
                 reason);
         }},
        {"keypoint file", "points.json",
         [](const std::string& path, int version) {
             KeypointSet set(KeypointSet::Table{{{V(1, 2, 3)}}});
             if (version == 1)
                 set = sampleKeypoints();
             landmarksToJson(path, set);
         },
         [catching](const std::string& path, std::string& reason) {
             return catching(
                 [&] {
                     const OwningDataList loaded = FileReader::loadObjects(path);
                     const auto* set = loaded.empty() ? nullptr : dynamic_cast<const KeypointSet*>(loaded[0]);
                     return set ? fmt::format("{} frames", set->frames().size()) : std::string();
                 },
                 reason);
         }},
        {"list of files", "files.list",
         [](const std::string& path, int version) {
             const std::string folder = Filesystem::Path(path).parentPath().string();
             NiftiIoAlgorithm::save(*imageOf(0), Filesystem::Path(folder + "/listed0.nii"));
             NiftiIoAlgorithm::save(*imageOf(1), Filesystem::Path(folder + "/listed1.nii"));
             Filesystem::File(path).writeText(fmt::format("{}/listed{}.nii\n", folder, version));
         },
         [catching](const std::string& path, std::string& reason) {
             return catching(
                 [&] {
                     const OwningDataList loaded = openFileList(path);
                     return loaded.empty() ? std::string()
                                           : describeImage(dynamic_cast<const SharedImageSet*>(loaded[0]));
                 },
                 reason);
         }},
    };
}

/// What a reader of the test's small files may take: none waits on a pipe, nor takes more memory than a reader of
/// far larger files needs.
const Ravelith::Testing::Bounds kReaderBounds{std::chrono::seconds(10), std::uint64_t(512) << 20};

/// What the process that reads tells the test: whether the swap came (or why it failed), what was read, the reasons
/// given, and that the read returned.
enum ReadReport : std::size_t
{
    Swap,
    Read,
    Why,
    Done,
    kReportFields
};

/// The texts of the errors logged, one per line.
std::string errorsOf(const Log::CaptureSink& log)
{
    std::string text;
    for (const Log::Entry& entry : log.entries())
        if (entry.level >= Log::Error)
            text += entry.text + "\n";
    return text;
}

} // namespace

class WhatIsRead : public IoTest
{
protected:
    // What the readers log goes to the capture, not to the console.
    WhatIsRead() { Log::setConsoleOutput(false); }
    ~WhatIsRead() override { Log::setConsoleOutput(true); }

    RegisteredIo m_io;
};

TEST_F(WhatIsRead, EveryReaderReadsWhatLiesAtTheNameAsItOpensItOrNamesWhatLiesThere)
{
    const std::vector<PutInstead> kinds = {PutInstead::NamedPipe, PutInstead::Folder, PutInstead::Device,
                                           PutInstead::Socket, PutInstead::OtherFile};
    for (const Reader& reader : everyReader())
    {
        // What the reader reads of the other file, where nothing is swapped: what it must read of it when the other
        // file takes the name as the reader opens it.
        Filesystem::TemporaryDirectory referenceFolder;
        const std::string reference = (referenceFolder.path() / reader.name).string();
        reader.write(reference, 1);
        std::string unused;
        const std::string other =
            reader.read(reader.readName.empty() ? reference : (referenceFolder.path() / reader.readName).string(),
                        unused);
        ASSERT_FALSE(other.empty()) << reader.what << " does not read the other file";
        const std::string otherBytes = Filesystem::File(reference).readAll().value_or("");

        for (const PutInstead kind : kinds)
            // Each open of the name in turn (a reader that looks at the file before it reads it opens it twice),
            // until the reader opens it no more.
            for (int open = 0;; ++open)
            {
                SCOPED_TRACE(fmt::format("{}: {} at the {}. open of {}", reader.what,
                                         Ravelith::Testing::putInsteadText(kind), open + 1, reader.name));
                Filesystem::TemporaryDirectory folder;
                const std::string name = (folder.path() / reader.name).string();
                const std::string side = (folder.path() / "instead").string();
                reader.write(name, 0);
                int socket = -1;
                ASSERT_TRUE(Ravelith::Testing::makeInstead(kind, side, otherBytes, &socket)) << std::strerror(errno);
                // The read runs in a process of its own, which is ended should it wait on the pipe or take more
                // memory than a reader of these small files needs (such as for the endless run of the device).
                Ravelith::Testing::ChildReport report(kReportFields);
                const Ravelith::Testing::BoundedEnd end = Ravelith::Testing::runInBoundedChild(
                    [&] {
                        Ravelith::Testing::SwapAtOpen swap(
                            name,
                            [&] {
                                report.put(Swap, Ravelith::Testing::putAt(side, name)
                                                     ? std::string("swapped")
                                                     : std::string("cannot put it there: ") + std::strerror(errno));
                            },
                            open);
                        std::string reason;
                        log.clear();
                        const std::string read =
                            reader.read(reader.readName.empty() ? name : (folder.path() / reader.readName).string(),
                                        reason);
                        report.put(Read, read);
                        report.put(Why, reason + "\n" + errorsOf(log));
                        report.put(Done, "done");
                    },
                    kReaderBounds);
                if (socket >= 0)
                    ::close(socket);
                const std::string swapped = report.get(Swap), read = report.get(Read), why = report.get(Why);
                ASSERT_TRUE(swapped.empty() || swapped == "swapped") << swapped;
                if (!end.succeeded() || report.get(Done) != "done")
                {
                    ADD_FAILURE() << "the reader " << end.describe();
                    if (swapped.empty())
                        break;
                    continue;
                }
                if (swapped.empty())
                {
                    // Every reader opens the name at least once.
                    EXPECT_GT(open, 0) << "the reader never opened " << name << ": the swap did not arise";
                    break;
                }
                if (kind == PutInstead::OtherFile)
                {
                    EXPECT_EQ(read, other) << why;
                    continue;
                }
                EXPECT_EQ(read, "") << "read from " << Ravelith::Testing::putInsteadText(kind);
                if (!reader.tellsWhy)
                    continue;
                // The refusal names the file and what lies there: the system's reason for a folder, the kind of any
                // other file.
                EXPECT_NE(why.find(reader.name), std::string::npos) << why;
                EXPECT_NE(why.find(Ravelith::Testing::refusalWords(kind)), std::string::npos) << why;
                EXPECT_EQ(why.find("bad_alloc"), std::string::npos) << why;
            }
    }
}

} // namespace Ravelith::ML::Testing

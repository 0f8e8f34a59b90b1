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

/// What a reader of the test's small files may take in one process's cases: none waits on a pipe, nor takes more
/// memory than a reader of far larger files needs.
const Ravelith::TestSupport::Bounds kReaderBounds{std::chrono::seconds(10), std::uint64_t(512) << 20};

/// What the process that reads tells the test of each case it runs, in turn: the thing put at the name and the open
/// it comes at, whether the swap came (or why it failed), what was read, the reasons given, and that the read
/// returned.
enum CaseField : std::size_t
{
    Kind,
    Open,
    Swap,
    Read,
    Why,
    Done,
    kCaseFields
};

/// The most opens of its name that a reader makes.
constexpr int kMostOpens = 8;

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

        // Each thing at the name at each open of it in turn (a reader that looks at the file before it reads it
        // opens it twice), until the reader opens it no more. The cases run in a process of their own, in a folder
        // each below this one, which is ended should a read wait on the pipe or take more memory than a reader of
        // these small files needs (such as for the endless run of the device); the next process goes on with the
        // case after it.
        Filesystem::TemporaryDirectory folders;
        const auto runCases = [&](Ravelith::TestSupport::ChildReport& report, std::size_t firstKind, int firstOpen) {
            std::size_t record = 0;
            for (std::size_t k = firstKind; k < kinds.size(); ++k)
                for (int open = k == firstKind ? firstOpen : 0; open < kMostOpens; ++open)
                {
                    const auto put = [&, record](CaseField field, const std::string& text) {
                        report.put(record * kCaseFields + field, text);
                    };
                    ++record;
                    put(Kind, std::to_string(k));
                    put(Open, std::to_string(open));
                    const Filesystem::Path folder = folders.path() / fmt::format("{}-{}", k, open);
                    const std::string name = (folder / reader.name).string();
                    const std::string side = (folder / "instead").string();
                    int socket = -1;
                    if (!Filesystem::createDirectories(folder))
                        return put(Swap, "cannot make the folder " + folder.string());
                    reader.write(name, 0);
                    if (!Ravelith::Testing::makeInstead(kinds[k], side, otherBytes, &socket))
                        return put(Swap, std::string("cannot make the thing to put there: ") + std::strerror(errno));
                    bool swapped = false;
                    {
                        Ravelith::Testing::SwapAtOpen swap(
                            name,
                            [&] {
                                put(Swap, Ravelith::Testing::putAt(side, name)
                                              ? std::string("swapped")
                                              : std::string("cannot put it there: ") + std::strerror(errno));
                            },
                            open);
                        std::string reason;
                        log.clear();
                        put(Read,
                            reader.read(reader.readName.empty() ? name : (folder / reader.readName).string(), reason));
                        put(Why, reason + "\n" + errorsOf(log));
                        swapped = swap.swapped();
                    }
                    put(Done, "done");
                    if (socket >= 0)
                        ::close(socket);
                    if (!swapped)
                        break;
                }
        };
        for (std::size_t firstKind = 0, firstOpen = 0; firstKind < kinds.size();)
        {
            const std::size_t mostCases = kinds.size() * kMostOpens;
            Ravelith::TestSupport::ChildReport report(mostCases * kCaseFields, 4096);
            const Ravelith::TestSupport::BoundedEnd end =
                Ravelith::TestSupport::runInBoundedChild([&] { runCases(report, firstKind, int(firstOpen)); },
                                                         kReaderBounds);
            // The cases that the process ran, up to one that it did not finish.
            bool finished = true;
            for (std::size_t record = 0; record < mostCases && finished; ++record)
            {
                const auto get = [&](CaseField field) { return report.get(record * kCaseFields + field); };
                if (get(Kind).empty())
                    break;
                const std::size_t k = std::stoul(get(Kind));
                const int open = std::stoi(get(Open));
                const PutInstead kind = kinds[k];
                SCOPED_TRACE(fmt::format("{}: {} at the {}. open of {}", reader.what,
                                         Ravelith::Testing::putInsteadText(kind), open + 1, reader.name));
                const std::string swapped = get(Swap), read = get(Read), why = get(Why);
                ASSERT_TRUE(swapped.empty() || swapped == "swapped") << swapped;
                // Where the process ended before the case did, the next one goes on with the case after it.
                firstKind = swapped.empty() || open + 1 == kMostOpens ? k + 1 : k;
                firstOpen = firstKind == k ? std::size_t(open + 1) : 0;
                if (get(Done) != "done")
                {
                    ADD_FAILURE() << "the reader " << end.describe();
                    finished = false;
                    continue;
                }
                if (swapped.empty())
                {
                    // Every reader opens the name at least once.
                    EXPECT_GT(open, 0) << "the reader never opened " << reader.name << ": the swap did not arise";
                    continue;
                }
                EXPECT_LT(open + 1, kMostOpens) << "the reader opens " << reader.name << " more often";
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
            if (finished)
            {
                EXPECT_TRUE(end.succeeded()) << reader.what << ": the reading process " << end.describe();
                break;
            }
        }
    }
}

} // namespace Ravelith::ML::Testing

// A writer that runs out of memory says so: every writer of the container file and of the image formats, at every
// large allocation of its own in turn, fails its run with a message that says memory ran out (with the bytes asked
// for where it knows them), logs it, and leaves no file; its other failures keep their messages.
#include <support/RefusedAllocations.h>

#include "../ImageTestUtils.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFileIoAlgorithm.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Ravelith;
using TestSupport::RefusedAllocations;

/// A data object that the test plug-in writes: `bytes` of it through the stream, or a failure of its own.
class Blob : public Data
{
public:
    enum Way
    {
        Write,
        ThrowNoMemory,
        Refuse,
        MarkStreamBad,
    };
    Way way = Write;
    std::vector<uint8_t> bytes;
};

class BlobPlugin : public RavelithFilePlugin
{
public:
    static constexpr uint32_t type = 777100;
    std::unique_ptr<Data> loadInstance(uint32_t t, uint32_t) override
    {
        return t == type ? std::make_unique<Blob>() : nullptr;
    }
    uint32_t saveType(const Data* data) override { return dynamic_cast<const Blob*>(data) ? type : 0; }
    bool load(uint32_t, Data*, std::istream&, Progress*) override { return false; }
    bool save(const Data* data, std::ostream& out, Progress*) override
    {
        const auto& blob = static_cast<const Blob&>(*data);
        switch (blob.way)
        {
            case Blob::ThrowNoMemory: throw std::bad_alloc();
            case Blob::Refuse: return false;
            case Blob::MarkStreamBad: out.setstate(std::ios::badbit); return true;
            case Blob::Write: break;
        }
        // In pieces, as a plug-in writes its records.
        for (size_t at = 0; at < blob.bytes.size(); at += 4096)
            out.write(reinterpret_cast<const char*>(blob.bytes.data() + at),
                      static_cast<std::streamsize>(std::min<size_t>(4096, blob.bytes.size() - at)));
        return true;
    }
};

namespace {

/// Allocations of at least this much are refused in turn; the images written are several times larger.
constexpr size_t kRefusedBytes = size_t(1) << 20;

struct AddedBlobPlugin
{
    BlobPlugin* plugin;
    AddedBlobPlugin()
    {
        auto p = std::make_unique<BlobPlugin>();
        plugin = p.get();
        RavelithFile::addPlugin(std::move(p));
    }
    ~AddedBlobPlugin() { RavelithFile::removePlugin(plugin); }
};

std::vector<uint8_t> varied(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    return bytes;
}

/// A writer of a format: the algorithm that writes the data to the path (in the folder), and the files it writes.
struct Writer
{
    std::string what;
    std::function<std::unique_ptr<IoAlgorithm>(const DataList&)> make;
    DataList data;
    std::vector<std::string> files;
};

bool anyExists(const std::filesystem::path& folder, const std::vector<std::string>& files)
{
    for (const auto& file : files)
        if (std::filesystem::exists(folder / file))
            return true;
    return false;
}

bool saysMemoryRanOut(const std::string& text)
{
    return text.find("memory ran out") != std::string::npos || text.find("no memory for") != std::string::npos;
}

} // namespace

TEST(WriterAllocations, EveryWriterThatRunsOutOfMemoryAtAnyOfItsAllocationsSaysSo)
{
    Log::setConsoleOutput(false);
    AddedBlobPlugin plugin;
    // Varied values, which no compression shrinks below the refused size: a volume, a picture and a blob of 4 MiB.
    auto volume = TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 256, 256, 64), 1);
    auto picture = TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 2048, 2048, 1), 1);
    volume->setName("volume");
    Blob blob;
    blob.setName("blob");
    blob.bytes = varied(size_t(4) << 20);
    const auto nifti = [](const DataList& d) { return std::make_unique<NiftiIoAlgorithm>(d); };
    const auto metaImage = [](bool compress) {
        return [compress](const DataList& d) {
            auto writer = std::make_unique<MetaImageIoAlgorithm>(d);
            writer->p_compress.setValue(compress);
            return writer;
        };
    };
    const auto container = [](RavelithFile::CompressionMode mode) {
        return [mode](const DataList& d) {
            auto writer = std::make_unique<RavelithFileIoAlgorithm>(d);
            writer->setCompression(mode);
            return writer;
        };
    };
    const std::vector<Writer> writers = {
        {"NIfTI", nifti, {volume.get()}, {"out.nii"}},
        {"NIfTI, compressed", nifti, {volume.get()}, {"out.nii.gz"}},
        {"MetaImage, one file", metaImage(false), {volume.get()}, {"out.mha"}},
        {"MetaImage, header and data", metaImage(false), {volume.get()}, {"out.mhd", "out.raw"}},
        {"MetaImage, compressed", metaImage(true), {volume.get()}, {"out.mhd", "out.zraw"}},
        {"PNG", [](const DataList& d) { return std::make_unique<ImageIoAlgorithm>(d); }, {picture.get()}, {"out.png"}},
        {"container, an image set", container(RavelithFile::NoCompression), {volume.get()}, {"out.vkt"}},
        {"container, compressed", container(RavelithFile::Zstd), {volume.get()}, {"out.vkt"}},
        {"container, a plug-in's stream", container(RavelithFile::NoCompression), {&blob}, {"out.vkt"}},
        {"container, two objects", container(RavelithFile::NoCompression), {&blob, volume.get()}, {"out.vkt"}},
    };
    Filesystem::TemporaryDirectory dir;
    const std::filesystem::path folder = dir.path().string();
    for (const Writer& writer : writers)
    {
        SCOPED_TRACE(writer.what);
        // The k-th large allocation of the write is refused, for every k until the write needs no more.
        bool written = false;
        for (long allowed = 0; allowed < 64 && !written; ++allowed)
        {
            SCOPED_TRACE(fmt::format("{} large allocations let pass", allowed));
            auto algorithm = writer.make(writer.data);
            algorithm->setLocation((folder / writer.files.front()).string());
            Log::CaptureSink log;
            long refusals = 0;
            {
                const RefusedAllocations refused(kRefusedBytes, allowed);
                EXPECT_NO_THROW(algorithm->compute());
                refusals = refused.refusals();
            }
            written = algorithm->status() == Algorithm::Success;
            if (written)
            {
                // No refusal was taken for anything else.
                EXPECT_EQ(refusals, 0);
                EXPECT_TRUE(std::filesystem::exists(folder / writer.files.front()));
                break;
            }
            ASSERT_GT(refusals, 0) << algorithm->statusMessage();
            EXPECT_TRUE(saysMemoryRanOut(algorithm->statusMessage())) << algorithm->statusMessage();
            EXPECT_EQ(algorithm->statusMessage().find("std::bad_alloc"), std::string::npos);
            EXPECT_TRUE(log.contains(algorithm->statusMessage(), Log::Error)) << algorithm->statusMessage();
            EXPECT_FALSE(anyExists(folder, writer.files));
        }
        EXPECT_TRUE(written) << "the write never got the memory it asked for";
        for (const auto& file : writer.files)
            std::filesystem::remove(folder / file);
    }
    Log::setConsoleOutput(true);
}

TEST(WriterAllocations, TheBytesAskedForAreNamedWhereTheWriterKnowsThem)
{
    Log::setConsoleOutput(false);
    AddedBlobPlugin plugin;
    Filesystem::TemporaryDirectory dir;
    const std::filesystem::path folder = dir.path().string();
    auto volume = TestImages::makeSet(ImageDescriptor(PixelTypes::UBYTE, 256, 256, 64), 1);
    volume->setName("volume");
    Blob blob;
    blob.setName("blob");
    blob.bytes = varied(size_t(4) << 20);
    Blob noMemory;
    noMemory.setName("greedy");
    noMemory.way = Blob::ThrowNoMemory;
    struct Case
    {
        std::string what;
        std::function<std::unique_ptr<IoAlgorithm>()> make;
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the image's bytes of a NIfTI file",
         [&] { return std::make_unique<NiftiIoAlgorithm>(DataList{volume.get()}); }, "out.nii",
         "Could not save NIfTI file '{}': memory ran out (4.0 MiB asked for)"},
        {"the image's bytes in a container file",
         [&] { return std::make_unique<RavelithFileIoAlgorithm>(DataList{volume.get()}); }, "out.vkt",
         "Could not save 'volume' of type Ravelith::SharedImageSet: memory ran out (4.0 MiB asked for)"},
        // (the plug-in writes 4 KiB at a time: the stream's bytes first reach 1 MiB)
        {"a plug-in's stream", [&] { return std::make_unique<RavelithFileIoAlgorithm>(DataList{&blob}); }, "out.vkt",
         "Could not save 'blob' of type Blob: memory ran out (1.0 MiB asked for)"},
        // An allocation of the plug-in's own tells nothing more.
        {"a plug-in's own allocation", [&] { return std::make_unique<RavelithFileIoAlgorithm>(DataList{&noMemory}); },
         "out.vkt", "Could not save 'greedy' of type Blob: memory ran out"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto algorithm = c.make();
        const std::string path = (folder / c.file).string();
        algorithm->setLocation(path);
        Log::CaptureSink log;
        {
            const RefusedAllocations refused(kRefusedBytes);
            algorithm->compute();
        }
        EXPECT_EQ(algorithm->status(), Algorithm::Error);
        const std::string message = fmt::format(fmt::runtime(c.message), path);
        EXPECT_EQ(algorithm->statusMessage(), message);
        EXPECT_TRUE(log.contains(message, Log::Error)) << message;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    Log::setConsoleOutput(true);
}

TEST(WriterAllocations, APlugInsOtherFailuresKeepTheirMessage)
{
    // A plug-in that fails, returning false or marking its stream bad, is told as before: no word of memory.
    Log::setConsoleOutput(false);
    AddedBlobPlugin plugin;
    for (const Blob::Way way : {Blob::Refuse, Blob::MarkStreamBad})
    {
        Blob blob;
        blob.setName("blob");
        blob.way = way;
        std::vector<uint8_t> bytes;
        RavelithFile file(bytes);
        EXPECT_FALSE(file.save(DataList{&blob}));
        EXPECT_EQ(file.saveError(), "Could not save 'blob' of type Blob");
        EXPECT_EQ(file.saveMemoryError(), "");
    }
    Log::setConsoleOutput(true);
}

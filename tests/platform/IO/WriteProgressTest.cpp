// The writers' progress: each file writer, run as an IO algorithm with a progress object, reports one task
// "Writing <file name>" that counts the bytes it writes as it writes them.
#include "ImageTestUtils.h"

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace TestImages;

namespace {

/// What a progress object saw of the tasks named "Writing ...": their steps as they came, with the number of steps
/// and bytes they stood for.
class WriteRecorder : public Progress
{
public:
    struct Seen
    {
        std::string description;
        std::vector<int> steps;
        int numSteps = 0;
        uint64_t bytes = 0;
        bool ended = false;
    };
    std::vector<Seen> writes;

protected:
    void taskStarted(const Task& task) override
    {
        if (task.description().rfind("Writing ", 0) == 0)
            writes.push_back({task.description(), {task.currentStep()}, task.numSteps(), task.byteCount(), false});
    }
    void taskUpdated(const Task& task) override
    {
        if (Seen* seen = find(task))
        {
            if (seen->steps.back() != task.currentStep())
                seen->steps.push_back(task.currentStep());
            seen->numSteps = task.numSteps();
            seen->bytes = task.byteCount();
        }
    }
    void taskEnded(const Task& task) override
    {
        if (Seen* seen = find(task))
            seen->ended = true;
    }

private:
    Seen* find(const Task& task)
    {
        for (Seen& seen : writes)
            if (seen.description == task.description() && !seen.ended)
                return &seen;
        return nullptr;
    }
};

std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(WriteProgress, EveryWriterCountsTheBytesItWritesAsItWritesThem)
{
    Filesystem::TemporaryDirectory dir;
    // 20 MiB of float voxels that hardly compress: many members of a compressed file, several pieces of a plain one.
    const auto volume = makeSet(ImageDescriptor(PixelTypes::FLOAT, 256, 256, 80, 1), 1);
    const uint64_t volumeBytes = volume->get(0)->descriptor().byteSize();
    const auto picture = makeSet(ImageDescriptor(PixelTypes::UBYTE, 640, 480, 1, 1), 1);
    const std::filesystem::path folder = dir.path().string();
    struct Case
    {
        std::string name;
        const SharedImageSet* set;
        std::string countedFile; ///< the file whose size the task counts; empty: the image's bytes and NIfTI header
        bool inPieces;           ///< large enough to be counted in several steps as it is written
    };
    const std::vector<Case> cases = {
        {"result.nii", volume.get(), "result.nii", true}, {"result.nii.gz", volume.get(), "", true},
        {"result.mha", volume.get(), "result.mha", true}, {"result.mhd", volume.get(), "result.raw", true},
        {"result.vkt", volume.get(), "result.vkt", true}, {"result.png", picture.get(), "result.png", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Filesystem::Path path((folder / c.name).string());
        DataList list;
        list.add(const_cast<SharedImageSet*>(c.set));
        std::unique_ptr<IoAlgorithm> writer;
        for (const auto& descriptor : FactoryRegistry::get().compatibleIoDescriptors(list))
        {
            auto candidate = FactoryRegistry::get().instantiateIoAlgorithm(descriptor.id, list);
            if (candidate && candidate->ioMode() == IoAlgorithm::Save && candidate->canLoad(path))
            {
                writer = std::move(candidate);
                break;
            }
        }
        ASSERT_TRUE(writer);
        WriteRecorder progress;
        writer->setProgress(&progress);
        writer->setLocation(path);
        writer->compute();
        ASSERT_EQ(writer->status(), 0);

        ASSERT_EQ(progress.writes.size(), 1u);
        const WriteRecorder::Seen& seen = progress.writes[0];
        EXPECT_EQ(seen.description, "Writing " + c.name);
        EXPECT_TRUE(seen.ended);
        const uint64_t expected = c.countedFile.empty() ? 352 + volumeBytes
                                                        : std::filesystem::file_size(folder / c.countedFile);
        EXPECT_EQ(seen.bytes, expected);
        // From the first step to the last, never back, through steps between them when there are many bytes.
        ASSERT_GT(seen.numSteps, 0);
        EXPECT_EQ(seen.steps.front(), 0);
        EXPECT_EQ(seen.steps.back(), seen.numSteps);
        EXPECT_TRUE(std::is_sorted(seen.steps.begin(), seen.steps.end()));
        if (c.inPieces)
        {
            EXPECT_GE(seen.steps.size(), 4u) << "steps reported: " << seen.steps.size();
        }
    }

    // The compressed file is the stream of the image's content, written member by member as it is made.
    const auto plain = NiftiIoAlgorithm::encode(*volume);
    ASSERT_TRUE(plain);
    EXPECT_EQ(fileBytes(folder / "result.nii.gz"), IO::Compression::gzipMembers({ByteBufferView(*plain)}, 1));
    const auto back = NiftiIoAlgorithm::load(Filesystem::Path((folder / "result.nii.gz").string()));
    ASSERT_TRUE(back);
    expectSameImages(*back, *volume, 1e-9);
}

/*
 * Checks loading by path alone: the loader finds a reader for the file, and the result is either a
 * list of data or an empty optional. Failures are covered at each stage, from an empty path to
 * unreadable content.
 */
#include "ImageTestUtils.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/FileLoader.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace TestImages;

TEST(FileLoader, ReadsAFileWithTheFirstCompatibleAlgorithm)
{
    Filesystem::TemporaryDirectory dir;
    ImageDescriptor d(PixelTypes::SHORT, 4, 3, 2, 1);
    auto set = makeSet(d, 2, rotated(0.4, {0, 0, 1}, {1, 2, 3}));
    const auto path = dir.path() / "volume.mha";
    ASSERT_TRUE(MetaImageIoAlgorithm::save(*set, path, false));

    std::optional<OwningDataList> data = IO::FileLoader().load(path);
    ASSERT_TRUE(data.has_value());
    // Hands the image set over to the caller, separate from the list it came in.
    std::unique_ptr<SharedImageSet> back = data->extractFirstImage();
    ASSERT_TRUE(back);
    expectSameImages(*set, *back, 1e-9);
}

TEST(FileLoader, GivesNothingForFilesItCannotRead)
{
    Filesystem::TemporaryDirectory dir;
    const IO::FileLoader loader;
    EXPECT_FALSE(loader.load(Filesystem::Path()).has_value());
    EXPECT_FALSE(loader.load(dir.path() / "missing.mha").has_value());

    // No registered algorithm reads this extension.
    const auto unknown = dir.path() / "notes.unknownkind";
    // Asserted so that the refusal below comes from the extension and not from a file that was
    // never written.
    ASSERT_TRUE(Filesystem::File(unknown).writeText("text"));
    EXPECT_FALSE(loader.load(unknown).has_value());

    // A compatible algorithm that fails on the content.
    const auto broken = dir.path() / "broken.mha";
    ASSERT_TRUE(Filesystem::File(broken).writeText("NDims = 3\nnot a header\n"));
    EXPECT_FALSE(loader.load(broken).has_value());
}

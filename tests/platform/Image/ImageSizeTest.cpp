#include <Ravelith/Image/ImageSize.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <support/MemoryHeadroom.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace Ravelith;

TEST(ImageSize, WhatAnImageCanHold)
{
    constexpr std::int64_t largest = std::numeric_limits<int>::max();
    struct Case
    {
        std::int64_t w, h, s, c;
        bool holds;
    };
    for (const Case& c : {Case{181, 217, 181, 1, true}, Case{largest, 1, 1, 1, true}, Case{largest + 1, 1, 1, 1, false},
                          Case{4000000181, 217, 181, 1, false}, Case{1, 1, 1, largest + 1, false},
                          Case{0, 5, 5, 1, false}, Case{5, -3, 5, 1, false}, Case{5, 5, 5, 0, false},
                          // 2^61 elements are beyond index arithmetic over 8 bytes each; 2^60 are not.
                          Case{1 << 20, 1 << 20, 1 << 20, 2, false}, Case{1 << 20, 1 << 20, 1 << 20, 1, true},
                          Case{1 << 30, 1 << 30, 1 << 30, 4, false}})
    {
        EXPECT_EQ(imageCanHold(c.w, c.h, c.s, c.c), c.holds) << c.w << " " << c.h << " " << c.s << " " << c.c;
        // The descriptor judges dimensions that are ints the same way.
        if (c.w <= largest && c.h <= largest && c.s <= largest && c.c <= largest)
        {
            EXPECT_EQ(ImageDescriptor(PixelTypes::UBYTE, int(c.w), int(c.h), int(c.s), int(c.c)).isValid(), c.holds);
        }
    }
    EXPECT_EQ(gridText(18100, 21700, 18100), "18100×21700×18100");
    EXPECT_EQ(byteSizeText(512), "512 bytes");
    EXPECT_EQ(byteSizeText(1536), "1.5 KiB");
    EXPECT_EQ(byteSizeText(18100.0 * 21700 * 18100), "6.5 TiB");
}

TEST(ImageSize, VoxelCountsAndIndicesOfGridsPastTwoToThe31)
{
    struct Case
    {
        Eigen::Vector3i dims;
        std::uint64_t voxels;
    };
    for (const Case& c : {Case{{181, 217, 181}, 7109137ull}, Case{{46341, 46341, 1}, 2147488281ull},
                          Case{{65536, 65536, 1}, 1ull << 32}, Case{{2048, 2048, 2048}, 1ull << 33},
                          Case{{1300, 1300, 1300}, 2197000000ull}, Case{{1 << 20, 1 << 20, 1 << 18}, 1ull << 58},
                          Case{{65536, 0, 1}, 0}, Case{{-1, 65536, 65536}, 0}})
    {
        EXPECT_EQ(voxelCount(c.dims), c.voxels) << c.dims.transpose();
        const ImageDescriptor d(PixelTypes::USHORT, c.dims, 3);
        EXPECT_EQ(d.numPixels(), c.voxels) << c.dims.transpose();
        EXPECT_EQ(d.numElements(), 3 * c.voxels) << c.dims.transpose();
        if (c.voxels == 0)
            continue;
        // The last voxel of the grid is the last place, and a step along each axis moves by its stride.
        const Eigen::Vector3i last = c.dims - Eigen::Vector3i::Ones();
        EXPECT_EQ(voxelIndex(last.x(), last.y(), last.z(), c.dims), c.voxels - 1) << c.dims.transpose();
        if (last.z() > 0)
        {
            EXPECT_EQ(voxelIndex(0, 0, last.z(), c.dims),
                      std::uint64_t(last.z()) * std::uint64_t(c.dims.x()) * std::uint64_t(c.dims.y()));
        }
        // An image lent one element, whose places are only counted.
        std::uint16_t element = 0;
        const auto image = TypedImage<std::uint16_t>::adopt(d, &element, std::make_shared<int>());
        EXPECT_EQ(image->linearIndex(last.x(), last.y(), last.z(), 2), 3 * c.voxels - 1) << c.dims.transpose();
    }
}

TEST(ImageSize, AnImageWithoutMemoryNamesItsSize)
{
    // In a process of its own that may map only 64 MiB more than it holds, an image of 512 MiB cannot be had;
    // the failure is a std::bad_alloc that says which image it was, for new images and for copies alike.
    const ImageDescriptor large(PixelTypes::USHORT, 8192, 8192, 4, 1);
    TestSupport::expectWithMemoryHeadroom(std::size_t(64) << 20, [&] {
        try
        {
            TypedImage<std::uint16_t>::create(large);
            return false;
        }
        catch (const OutOfMemory& e)
        {
            if (std::string(e.what()) != "no memory for an image of 8192×8192×4 uint16 voxels (1 channel, 512.0 MiB)")
                return false;
        }
        try
        {
            MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 4096, 4096, 4, 3));
            return false;
        }
        catch (const std::bad_alloc& e)
        {
            return std::string(e.what()) ==
                   "no memory for an image of 4096×4096×4 float voxels (3 channels, 768.0 MiB)";
        }
    });
    // A copy as well: made where it fits, copied where it does not.
    auto small = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, 4096, 4096, 4, 1));
    TestSupport::expectWithMemoryHeadroom(std::size_t(64) << 20, [&] {
        try
        {
            auto copy = small->clone();
            return false;
        }
        catch (const OutOfMemory& e)
        {
            return std::string(e.what()) == "no memory for an image of 4096×4096×4 float voxels (1 channel, 256.0 MiB)";
        }
    });
}

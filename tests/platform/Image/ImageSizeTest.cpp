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

#include <Ravelith/Core/Memory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace Ravelith;

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

/// Keeps freed large blocks for the test's duration.
struct KeepFreedBlocks
{
    KeepFreedBlocks() : previous(Memory::setKeepFreedBlocks(true)) { Memory::releaseCached(); }
    ~KeepFreedBlocks() { Memory::setKeepFreedBlocks(previous); }
    bool previous;
};

} // namespace

TEST(Memory, LargeBlocksAreAlignedToHugePagesAndUsable)
{
    for (std::size_t bytes : {std::size_t(1), 3 * MiB + 5, 2 * MiB})
    {
        auto block = Memory::allocateArray<std::uint8_t>(bytes);
        if (bytes >= 2 * MiB)
        {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % (2 * MiB), 0u);
        }
        std::memset(block.get(), 7, bytes);
        EXPECT_EQ(block[bytes - 1], 7);
    }
    EXPECT_THROW(Memory::allocateArray<double>(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
}

TEST(Memory, FreedLargeBlocksAreHandedOutAgainForTheSameSize)
{
    KeepFreedBlocks keep;
    void* first = Memory::allocate(5 * MiB);
    Memory::Free{}(first);
    EXPECT_EQ(Memory::keptBytes(), 6 * MiB);       // rounded to whole huge pages
    void* again = Memory::allocate(5 * MiB + 100); // the same rounded size
    EXPECT_EQ(again, first);
    EXPECT_EQ(Memory::keptBytes(), 0u);
    void* other = Memory::allocate(9 * MiB); // another size gets a block of its own
    EXPECT_NE(other, first);
    Memory::Free{}(again);
    Memory::Free{}(other);

    // At most 32 blocks are kept, the oldest dropped first; releasing drops them all.
    std::vector<void*> blocks;
    for (int i = 0; i < 34; ++i)
        blocks.push_back(Memory::allocate(2 * MiB));
    for (void* b : blocks)
        Memory::Free{}(b);
    EXPECT_EQ(Memory::keptBytes(), 32 * 2 * MiB);
    void* reused = Memory::allocate(2 * MiB);
    EXPECT_EQ(reused, blocks[2]) << "the two oldest were dropped";
    Memory::Free{}(reused);
    Memory::releaseCached();
    EXPECT_EQ(Memory::keptBytes(), 0u);
}

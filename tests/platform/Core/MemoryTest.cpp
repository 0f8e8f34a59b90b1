#include <Ravelith/Core/Memory.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

TEST(Memory, KeptBlocksStayWithinTheByteLimit)
{
    KeepFreedBlocks keep;
    // An eighth of the machine's memory, at most 1 GiB. Blocks of just over a third of it: two fit, three do not.
    const std::size_t machine = std::size_t(sysconf(_SC_PHYS_PAGES)) * std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t limit = std::min<std::size_t>(std::size_t(1) << 30, machine / 8);
    const std::size_t third = (limit / 3 + 2 * MiB) / (2 * MiB) * (2 * MiB);
    void* blocks[3];
    for (void*& b : blocks)
        b = Memory::allocate(third);
    for (void* b : blocks)
        Memory::Free{}(b);
    EXPECT_EQ(Memory::keptBytes(), 2 * third);
    void* reused = Memory::allocate(third);
    EXPECT_EQ(reused, blocks[1]) << "the oldest was dropped";
    Memory::Free{}(reused);

    // A block larger than the limit is never kept.
    Memory::releaseCached();
    Memory::Free{}(Memory::allocate(limit + 2 * MiB));
    EXPECT_EQ(Memory::keptBytes(), 0u);
}

TEST(MemoryDeathTest, AWriteIntoAFreedKeptBlockIsReported)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only the address sanitizer reports writes into freed memory";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KeepFreedBlocks keep;
    auto* block = static_cast<std::uint8_t*>(Memory::allocate(2 * MiB));
    Memory::Free{}(block);
    ASSERT_EQ(Memory::keptBytes(), 2 * MiB);
    volatile std::uint8_t* freed = block;
    EXPECT_DEATH(freed[2 * MiB - 1] = 1, "use-after-poison");

    // Handed out again, the whole block is usable.
    auto* again = static_cast<std::uint8_t*>(Memory::allocate(2 * MiB));
    EXPECT_EQ(again, block);
    std::memset(again, 1, 2 * MiB);
    Memory::Free{}(again);
#endif
}

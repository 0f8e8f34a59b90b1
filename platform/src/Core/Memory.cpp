#include <Ravelith/Core/Memory.h>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(p, bytes) ((void)(p), (void)(bytes))
#define ASAN_UNPOISON_MEMORY_REGION(p, bytes) ((void)(p), (void)(bytes))
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace Ravelith::Memory {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

/// The large blocks: the size of every one handed out, and the freed ones kept for reuse (oldest first). Kept
/// blocks are poisoned for the address sanitizer while they wait, so that a use of a block after its free is
/// still reported; they are unpoisoned when handed out again or released.
class LargeBlocks
{
public:
    static LargeBlocks& instance()
    {
        // Never destroyed: images may be freed while the process ends.
        static LargeBlocks* blocks = new LargeBlocks();
        return *blocks;
    }

    void* take(std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_kept.begin(), m_kept.end(), [&](const Block& b) { return b.bytes == bytes; });
        if (it == m_kept.end())
            return nullptr;
        void* p = it->pointer;
        m_keptBytes -= it->bytes;
        m_kept.erase(it);
        m_live.emplace(p, bytes);
        ASAN_UNPOISON_MEMORY_REGION(p, bytes);
        return p;
    }

    void add(void* p, std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_live.emplace(p, bytes);
    }

    /// False when p is not a large block.
    bool release(void* p)
    {
        std::size_t bytes = 0;
        std::deque<Block> dropped;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_live.find(p);
            if (it == m_live.end())
                return false;
            bytes = it->second;
            m_live.erase(it);
            if (m_keep && bytes <= m_limit)
            {
                ASAN_POISON_MEMORY_REGION(p, bytes);
                m_kept.push_back({p, bytes});
                m_keptBytes += bytes;
                while (m_kept.size() > kMaxKept || m_keptBytes > m_limit)
                {
                    dropped.push_back(m_kept.front());
                    m_keptBytes -= m_kept.front().bytes;
                    m_kept.pop_front();
                }
                p = nullptr;
            }
        }
        std::free(p);
        freeAll(dropped);
        return true;
    }

    bool setKeep(bool keep)
    {
        bool previous;
        {
            std::lock_guard lock(m_mutex);
            previous = m_keep;
            m_keep = keep;
        }
        if (!keep)
            releaseKept();
        return previous;
    }

    std::size_t keptBytes()
    {
        std::lock_guard lock(m_mutex);
        return m_keptBytes;
    }

    void releaseKept()
    {
        std::deque<Block> dropped;
        {
            std::lock_guard lock(m_mutex);
            dropped.swap(m_kept);
            m_keptBytes = 0;
        }
        freeAll(dropped);
    }

private:
    struct Block
    {
        void* pointer;
        std::size_t bytes;
    };

    /// Gives kept blocks back to the system.
    static void freeAll(const std::deque<Block>& blocks)
    {
        for (const Block& b : blocks)
        {
            ASAN_UNPOISON_MEMORY_REGION(b.pointer, b.bytes);
            std::free(b.pointer);
        }
    }

    static constexpr std::size_t kMaxKept = 32;

    LargeBlocks()
    {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        const std::size_t machine = pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : 0;
        m_limit = std::min<std::size_t>(std::size_t(1) << 30, machine / 8);
    }

    std::mutex m_mutex;
    std::unordered_map<void*, std::size_t> m_live;
    std::deque<Block> m_kept;
    std::size_t m_keptBytes = 0;
    std::size_t m_limit = 0;
    bool m_keep = true;
};

} // namespace

void Free::operator()(void* p) const noexcept
{
    // Large blocks are 2 MiB-aligned; others go straight back.
    if (p && reinterpret_cast<std::uintptr_t>(p) % kHugePage == 0 && LargeBlocks::instance().release(p))
        return;
    std::free(p);
}

void* allocate(std::size_t bytes)
{
    if (bytes < kHugePage)
    {
        void* p = std::malloc(bytes == 0 ? 1 : bytes);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage)
        throw std::bad_alloc();
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    LargeBlocks& blocks = LargeBlocks::instance();
    if (void* p = blocks.take(rounded))
        return p;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p)
    {
        // Kept blocks of other sizes may be what stands in the way.
        blocks.releaseKept();
        p = std::aligned_alloc(kHugePage, rounded);
        if (!p)
            throw std::bad_alloc();
    }
    // Advice only: without transparent huge pages the memory is still usable.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
    blocks.add(p, rounded);
    return p;
}

void releaseCached()
{
    LargeBlocks::instance().releaseKept();
}

bool setKeepFreedBlocks(bool keep)
{
    return LargeBlocks::instance().setKeep(keep);
}

std::size_t keptBytes()
{
    return LargeBlocks::instance().keptBytes();
}

} // namespace Ravelith::Memory

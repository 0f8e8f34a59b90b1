/*
 * Keeps one process-wide cap on allocation sizes: the limit that was set or, while that is 0, the
 * physical memory, determined once.
 */
#include <Ravelith/IO/Limits.h>

#include <atomic>
#include <unistd.h>

namespace Ravelith::IO {

namespace {
std::atomic<uint64_t> g_limit{0};

uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t(8) << 30;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}
} // namespace

uint64_t maxAllocationBytes()
{
    const uint64_t limit = g_limit.load();
    if (limit != 0)
        return limit;
    static const uint64_t physical = physicalMemory();
    return physical;
}

// Passing 0 removes the limit, so physical memory counts again.
void setMaxAllocationBytes(uint64_t bytes)
{
    g_limit.store(bytes);
}

} // namespace Ravelith::IO

#include <Ravelith/Core/Memory.h>

#include <sys/mman.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace Ravelith::Memory {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

} // namespace

void Free::operator()(void* p) const noexcept
{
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
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p)
        throw std::bad_alloc();
    // Advice only: without transparent huge pages the memory is still usable.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

} // namespace Ravelith::Memory

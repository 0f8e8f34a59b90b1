#pragma once

// Allocations that fail as they do where memory runs out, in every build: the global operator new and delete of the
// executable that includes this header are replaced by ones that take their memory from malloc and, while a
// RefusedAllocations lives, refuse large requests with std::bad_alloc. (The address sanitizer's own operator new ends
// the process at a request it cannot meet instead of throwing, so a test could not see what the code does then.)
// Include it in one source of a test folder of its own: the replacement holds for the whole executable, which loses
// the sanitizer's checks that new and delete are paired.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace Ravelith::TestSupport {

namespace RefusedAllocationsDetail {
/// Requests of at least this many bytes are counted (none while no RefusedAllocations lives).
inline std::atomic<std::size_t> threshold{~std::size_t(0)};
/// The counted requests still let pass; below zero, every one is refused.
inline std::atomic<long> allowed{0};
inline std::atomic<long> refusals{0};

inline void* allocate(std::size_t size)
{
    if (size >= threshold.load() && allowed.fetch_sub(1) <= 0)
    {
        refusals.fetch_add(1);
        throw std::bad_alloc();
    }
    for (;;)
    {
        if (void* p = std::malloc(size == 0 ? 1 : size))
            return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}
} // namespace RefusedAllocationsDetail

/// While it lives, operator new lets the first `allowed` requests of at least `bytes` pass, on any thread, and refuses
/// every later one with std::bad_alloc, as an allocation refused for want of memory is.
class RefusedAllocations
{
public:
    explicit RefusedAllocations(std::size_t bytes, long allowed = 0)
    {
        RefusedAllocationsDetail::allowed = allowed;
        RefusedAllocationsDetail::refusals = 0;
        RefusedAllocationsDetail::threshold = bytes;
    }
    ~RefusedAllocations() { RefusedAllocationsDetail::threshold = ~std::size_t(0); }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

    /// The requests refused so far.
    long refusals() const { return RefusedAllocationsDetail::refusals.load(); }
};

} // namespace Ravelith::TestSupport

void* operator new(std::size_t size)
{
    return Ravelith::TestSupport::RefusedAllocationsDetail::allocate(size);
}
void* operator new[](std::size_t size)
{
    return Ravelith::TestSupport::RefusedAllocationsDetail::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Ravelith::TestSupport::RefusedAllocationsDetail::allocate(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace Ravelith::Memory {

/// Releases memory from allocate().
struct Free
{
    void operator()(void* p) const noexcept;
};

/// Uninitialised memory of the given size, aligned for every element type; throws std::bad_alloc. Blocks of
/// 2 MiB and more are aligned to 2 MiB and advised as transparent huge pages, so that writing a fresh large
/// image maps it in a few faults instead of one per 4 KiB page.
void* allocate(std::size_t bytes);

/// An array of n elements of a trivial type T in memory from allocate(), uninitialised.
template <typename T>
std::unique_ptr<T[], Free> allocateArray(std::size_t n)
{
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    return std::unique_ptr<T[], Free>(static_cast<T*>(allocate(n * sizeof(T))));
}

} // namespace Ravelith::Memory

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

/// Uninitialised memory of the given size, aligned for every element type; throws std::bad_alloc.
///
/// Blocks of 2 MiB and more are aligned to 2 MiB and advised as transparent huge pages, so that writing a
/// fresh large image maps it in a few faults instead of one per 4 KiB page. Freed large blocks are kept for a
/// while (at most 32, up to an eighth of the machine's memory and at most 1 GiB) and handed out again for
/// the same size: pipelines make and drop images of one size over and over, with a few dozen in flight between
/// a cache, batches and a prefetch queue, and a kept block is neither mapped nor cleared by the system again.
/// Under the address sanitizer a kept block is poisoned until it is handed out again, so that a use of freed
/// memory is reported all the same.
void* allocate(std::size_t bytes);

/// Releases the large blocks kept for reuse.
void releaseCached();

/// Whether freed large blocks are kept for reuse (by default on); the previous setting is returned. Turning it
/// off releases what is kept.
bool setKeepFreedBlocks(bool keep);

/// Bytes of freed large blocks kept for reuse.
std::size_t keptBytes();

/// An array of n elements of a trivial type T in memory from allocate(), uninitialised.
template <typename T>
std::unique_ptr<T[], Free> allocateArray(std::size_t n)
{
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    return std::unique_ptr<T[], Free>(static_cast<T*>(allocate(n * sizeof(T))));
}

} // namespace Ravelith::Memory

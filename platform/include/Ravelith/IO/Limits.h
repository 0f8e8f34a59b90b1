#pragma once

#include <cstdint>

namespace Ravelith::IO {

/// The most bytes a file reader allocates for one object it reads (an image, a decompressed block). By default
/// the machine's physical memory: a file that announces more cannot be meant for this machine and is refused
/// before anything is allocated.
uint64_t maxAllocationBytes();
/// Changes the limit (for tests and servers); 0 restores the default.
void setMaxAllocationBytes(uint64_t bytes);

} // namespace Ravelith::IO

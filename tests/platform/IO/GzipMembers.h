#pragma once

// The members of the gzip streams that our writers make (Compression::gzipMembers): each member states its own
// length in its header's extra field, which the tests read to find where the members start.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace GzipTesting {

/// The offsets at which the members of the stream start, read from the lengths their headers state (bytes 16 to
/// 19, little-endian); empty when a member there does not start with gzip's magic bytes or states no length.
inline std::vector<std::size_t> memberStarts(const std::vector<std::uint8_t>& gz)
{
    std::vector<std::size_t> starts;
    for (std::size_t p = 0; p + 20 <= gz.size();)
    {
        const std::uint32_t length = std::uint32_t(gz[p + 16]) | (std::uint32_t(gz[p + 17]) << 8) |
                                     (std::uint32_t(gz[p + 18]) << 16) | (std::uint32_t(gz[p + 19]) << 24);
        if (gz[p] != 0x1f || gz[p + 1] != 0x8b || length == 0)
            return {};
        starts.push_back(p);
        p += length;
    }
    return starts;
}

} // namespace GzipTesting

#pragma once

#include <cstdint>
#include <istream>
#include <optional>

namespace Ravelith::ML {

/// The bytes the stream still holds, when it can tell; the read position is kept.
inline std::optional<uint64_t> bytesLeft(std::istream& in)
{
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1) || !in.seekg(0, std::ios::end))
    {
        in.clear();
        return std::nullopt;
    }
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in || end < here)
    {
        in.clear();
        in.seekg(here);
        return std::nullopt;
    }
    return static_cast<uint64_t>(end - here);
}

} // namespace Ravelith::ML

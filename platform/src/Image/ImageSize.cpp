/*
 * Decides whether an image of a given size can be indexed, and words sizes and allocation failures
 * for messages. noMemoryForBytes builds an OutOfMemory around the text from byteSizeText, and
 * noMemoryText later recognises that type behind a std::bad_alloc reference.
 */
#include <Ravelith/Image/ImageSize.h>

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <limits>

namespace Ravelith {

bool imageCanHold(std::int64_t width, std::int64_t height, std::int64_t slices, std::int64_t channels)
{
    constexpr std::int64_t largest = std::numeric_limits<int>::max();
    for (const std::int64_t n : {width, height, slices, channels})
        if (n < 1 || n > largest)
            return false;
    // The element count and the byte size must fit, with room for signed index arithmetic.
    constexpr double limit = static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max()) / 8.0;
    // Multiplied as doubles, since four factors near 2^31 would overflow a 64-bit integer.
    const double elements = static_cast<double>(width) * static_cast<double>(height) * static_cast<double>(slices) *
                            static_cast<double>(channels);
    return elements <= limit;
}

std::string gridText(std::int64_t width, std::int64_t height, std::int64_t slices)
{
    return fmt::format("{}×{}×{}", width, height, slices);
}

std::string byteSizeText(double bytes)
{
    constexpr std::array<const char*, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // The negated test also sends NaN here, where it prints as 0 bytes.
    if (!(bytes >= 1024.0))
        return fmt::format("{} bytes", bytes > 0 ? static_cast<unsigned long long>(bytes) : 0ull);
    std::size_t unit = 0;
    double value = bytes / 1024.0;
    // 1536 bytes stay at 1.5 KiB; 1048576 bytes are 1024 KiB and become 1.0 MiB.
    while (value >= 1024.0 && unit + 1 < units.size())
    {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

// The text is shared, so copying the exception does not allocate when memory is already short.
OutOfMemory::OutOfMemory(std::string message) : m_message(std::make_shared<const std::string>(std::move(message))) {}

const char* OutOfMemory::what() const noexcept
{
    return m_message->c_str();
}

OutOfMemory noMemoryForBytes(std::uint64_t bytes)
{
    return OutOfMemory(fmt::format("memory ran out ({} asked for)", byteSizeText(static_cast<double>(bytes))));
}

std::string noMemoryText(const std::bad_alloc& failure)
{
    // The text of other std::bad_alloc objects depends on the library, so a fixed one replaces it.
    if (dynamic_cast<const OutOfMemory*>(&failure))
        return failure.what();
    return "memory ran out";
}

} // namespace Ravelith

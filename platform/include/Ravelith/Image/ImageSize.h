#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace Ravelith {

/// Whether an image can have these dimensions and channels, judged in 64 bits so that sizes summed or multiplied
/// from settings are judged before anything overflows: every dimension and the channels from 1 to the largest
/// int, and no more elements than index arithmetic takes (what ImageDescriptor::isValid accepts).
bool imageCanHold(std::int64_t width, std::int64_t height, std::int64_t slices, std::int64_t channels);

/// The dimensions as a text, "181×217×181".
std::string gridText(std::int64_t width, std::int64_t height, std::int64_t slices);

/// A number of bytes as a text with a binary unit and one decimal, "6.5 TiB" (below 1 KiB "512 bytes").
std::string byteSizeText(double bytes);

/// A failed allocation that tells what could not be had. It is a std::bad_alloc, so every handler of one takes
/// it; what() is its message.
class OutOfMemory : public std::bad_alloc
{
public:
    explicit OutOfMemory(std::string message);
    const char* what() const noexcept override;

private:
    // Shared, so that copying the exception cannot fail.
    std::shared_ptr<const std::string> m_message;
};

/// The OutOfMemory of a buffer that could not grow to hold the bytes: "memory ran out (2.0 GiB asked for)".
OutOfMemory noMemoryForBytes(std::uint64_t bytes);
/// What a failed allocation tells: an OutOfMemory's message, else "memory ran out".
std::string noMemoryText(const std::bad_alloc& failure);

} // namespace Ravelith

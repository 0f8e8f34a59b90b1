#pragma once

#include <Ravelith/Core/String.h>

#include <stdexcept>
#include <string>

namespace Ravelith {

/// How an image is continued beyond its border when padded or sampled outside.
enum class PaddingMode : int
{
    Zero = 0,   ///< a constant value (zero)
    Mirror = 1, ///< the image mirrored at its border
    Clamp = 2,  ///< the nearest border pixel repeated
};

/// "zero", "mirror" or "clamp"; an empty text for any other value.
inline std::string paddingModeToString(PaddingMode mode)
{
    switch (mode)
    {
        case PaddingMode::Zero: return "zero";
        case PaddingMode::Mirror: return "mirror";
        case PaddingMode::Clamp: return "clamp";
    }
    return {};
}

/// Reads "zero", "mirror" or "clamp" in any letter case; throws std::runtime_error for any other word.
inline PaddingMode stringToPaddingMode(const std::string& text)
{
    const std::string word = String::toLowerCopy(text);
    if (word == "zero")
        return PaddingMode::Zero;
    if (word == "mirror")
        return PaddingMode::Mirror;
    if (word == "clamp")
        return PaddingMode::Clamp;
    throw std::runtime_error("Unknown padding mode '" + text + "', supported are ['zero', 'mirror', 'clamp']");
}

} // namespace Ravelith

#pragma once

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace Ravelith {

/// How the voxels beyond the border of an image are filled.
enum class PaddingMode : int
{
    Zero = 0,   ///< a constant value (zero unless given)
    Mirror = 1, ///< the image mirrored about its edge voxel
    Clamp = 2,  ///< the nearest edge voxel repeated
};

/// "zero", "mirror" or "clamp".
inline std::string paddingModeToString(PaddingMode mode)
{
    switch (mode)
    {
        case PaddingMode::Zero: return "zero";
        case PaddingMode::Mirror: return "mirror";
        case PaddingMode::Clamp: return "clamp";
    }
    throw std::runtime_error("Unknown padding mode " + std::to_string(static_cast<int>(mode)));
}

/// Reads "zero", "mirror" or "clamp" in any case; throws std::runtime_error for any other word.
inline PaddingMode stringToPaddingMode(const std::string& text)
{
    std::string word = text;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "zero")
        return PaddingMode::Zero;
    if (word == "mirror")
        return PaddingMode::Mirror;
    if (word == "clamp")
        return PaddingMode::Clamp;
    throw std::runtime_error("Unknown padding mode '" + text + "'");
}

} // namespace Ravelith

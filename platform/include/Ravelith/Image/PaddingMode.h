#pragma once

#include <string>

namespace Ravelith {

/// How an image is continued beyond its borders when it is padded or sampled outside.
enum class PaddingMode : int
{
    Zero = 0,   ///< the padding value (0 unless given)
    Mirror = 1, ///< the image mirrored at its border
    Clamp = 2,  ///< the border pixel repeated
};

/// "zero", "mirror" or "clamp"; throws std::runtime_error for a value outside the enumeration.
std::string paddingModeToString(PaddingMode mode);
/// Reads "zero", "mirror" or "clamp" in any letter case; throws std::runtime_error for any other text.
PaddingMode stringToPaddingMode(const std::string& text);

} // namespace Ravelith

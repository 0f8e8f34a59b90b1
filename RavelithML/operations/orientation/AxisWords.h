#pragma once

#include <string>

namespace Ravelith::ML {

/// The image axis a word names: 0, 1 or 2 for "x", "y" or "z" in any letter case; -1 for any other word.
int axisOfWord(const std::string& word);

} // namespace Ravelith::ML

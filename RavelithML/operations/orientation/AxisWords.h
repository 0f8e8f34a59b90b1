#pragma once

#include <string>
#include <vector>

namespace Ravelith::ML {

/// The image axis a word names: 0, 1 or 2 for "x", "y" or "z" in any letter case; -1 for any other word.
int axisOfWord(const std::string& word);

/// Whether every word names an image axis (see axisOfWord).
bool allAxisWords(const std::vector<std::string>& words);

} // namespace Ravelith::ML

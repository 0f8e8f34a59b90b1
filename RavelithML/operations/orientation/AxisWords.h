#pragma once

#include <string>
#include <vector>

namespace Ravelith::ML {

/// The image axis a word names: 0, 1 or 2 for "x", "y" or "z" in any letter case; -1 for any other word.
int axisOfWord(const std::string& word);

/// The error of a list of axis words under the key that holds a word naming no axis, naming the first such word
/// ("Parameter 'axes' takes one of x, y, z, not 'q'"); empty when every word names one.
std::string axisWordsRefusal(const std::string& key, const std::vector<std::string>& words);

} // namespace Ravelith::ML

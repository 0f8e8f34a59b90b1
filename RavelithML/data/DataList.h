#pragma once

#include <map>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Reads a tab-separated data list with a '#' header line into columns. Relative values of the path columns are
/// prefixed with the list's absolute folder. An empty map (with an error logged) when the file cannot be read.
std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns);

} // namespace Ravelith::ML

#pragma once

#include <string>

namespace Ravelith::ML {

/// Resolves a model or configuration path: resources and absolute paths stay, a file next to the configuration
/// file or in the default folder for ML models is made absolute, anything else is returned unchanged.
std::string modelPathToAbsoluteIfNotResource(const std::string& path, const std::string& configPath);

/// The path that a configuration names, without its leading "file:///" and its enclosing double quotes (as often as
/// they stand), as modelPathToAbsoluteIfNotResource reads it.
std::string modelPathAsWritten(const std::string& path);

} // namespace Ravelith::ML

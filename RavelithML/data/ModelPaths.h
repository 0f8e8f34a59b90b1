#pragma once

#include <string>

namespace Ravelith::ML {

/// Resolves a model or configuration path: resources and absolute paths stay, a file next to the configuration
/// file or in the default folder for ML models is made absolute, anything else is returned unchanged.
std::string modelPathToAbsoluteIfNotResource(const std::string& path, const std::string& configPath);

} // namespace Ravelith::ML

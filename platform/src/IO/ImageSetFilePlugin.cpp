#include "BuiltinFilePlugins.h"

namespace Ravelith {

// Filled in once image sets exist.
std::shared_ptr<RavelithFilePlugin> makeImageSetFilePlugin() { return nullptr; }

} // namespace Ravelith

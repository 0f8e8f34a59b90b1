#include <RavelithML/io/KeypointSetRavelithFilePlugin.h>

namespace Ravelith::ML {

KeypointSetRavelithFilePlugin::KeypointSetRavelithFilePlugin() : FrameTableSetFilePlugin(blockId) {}

KeypointSetRavelithFilePlugin::~KeypointSetRavelithFilePlugin() = default;

} // namespace Ravelith::ML

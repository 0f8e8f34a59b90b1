/*
 * Binds the shared frame-table file plugin to bounding-box sets by handing it their block id.
 */
#include <RavelithML/io/BoundingBoxSetRavelithFilePlugin.h>

namespace Ravelith::ML {

BoundingBoxSetRavelithFilePlugin::BoundingBoxSetRavelithFilePlugin() : FrameTableSetFilePlugin(blockId) {}

BoundingBoxSetRavelithFilePlugin::~BoundingBoxSetRavelithFilePlugin() = default;

} // namespace Ravelith::ML

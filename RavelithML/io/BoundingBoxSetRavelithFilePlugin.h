#pragma once

#include <RavelithML/io/FrameTableSetFilePlugin.h>

namespace Ravelith::ML {

/// Stores bounding-box sets in container files: block id 667428, read also from the ten ids above it.
class BoundingBoxSetRavelithFilePlugin : public FrameTableSetFilePlugin<BoundingBoxSet>
{
public:
    static constexpr uint32_t blockId = 667428;

    BoundingBoxSetRavelithFilePlugin();
    ~BoundingBoxSetRavelithFilePlugin() override;
};

} // namespace Ravelith::ML

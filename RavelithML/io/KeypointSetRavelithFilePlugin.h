#pragma once

#include <RavelithML/io/FrameTableSetFilePlugin.h>

namespace Ravelith::ML {

/// Stores keypoint sets in container files: block id 662607, read also from the ten ids above it.
class KeypointSetRavelithFilePlugin : public FrameTableSetFilePlugin<KeypointSet>
{
public:
    static constexpr uint32_t blockId = 662607;

    KeypointSetRavelithFilePlugin();
    ~KeypointSetRavelithFilePlugin() override;
};

} // namespace Ravelith::ML

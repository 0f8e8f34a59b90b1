#pragma once

#include <RavelithML/io/DisplayRecord.h>
#include <RavelithML/io/FrameSetDisplayHandler.h>

#include <memory>
#include <utility>
#include <vector>

namespace Ravelith {
class GlBox;
}

namespace Ravelith::ML {

class BoundingBoxSet;

/// The display record of one box set: a box mesh per box, per frame the boxes of channel 0 in order, then
/// those of channel 1 and so on. Channel i is drawn in colour i (modulo 255) of 255 unique colours.
class BoundingBoxSetDisplayInfo : public FrameDisplayRecord
{
public:
    /// The number of colours boxes are drawn in; further channels reuse them from the first on.
    static constexpr int numColors = 255;

    /// Builds the display objects from the set as it is now; a set without boxes gets none.
    explicit BoundingBoxSetDisplayInfo(const BoundingBoxSet* set);
    ~BoundingBoxSetDisplayInfo() override;

    /// Without boxes (false, false); when every box centre lies within machine epsilon of the reference z (the
    /// z of the first box of the last non-empty channel) (true, false); otherwise (false, true).
    static std::pair<bool, bool> showableIn2D3D(const BoundingBoxSet& set);

    int numFrames() const override { return static_cast<int>(m_glBoxes.size()); }
    std::vector<GlObject*> frameObjects(int frame) const override;

    std::vector<std::vector<std::unique_ptr<GlBox>>> m_glBoxes;
};

extern template class FrameSetDisplayHandler<BoundingBoxSet, BoundingBoxSetDisplayInfo>;

/// Draws bounding-box sets in the host's views (registered as "ML::BoundingBoxDisplayHandler").
class BoundingBoxSetDisplayHandler : public FrameSetDisplayHandler<BoundingBoxSet, BoundingBoxSetDisplayInfo>
{
public:
    BoundingBoxSetDisplayHandler();
    ~BoundingBoxSetDisplayHandler() override;
};

} // namespace Ravelith::ML

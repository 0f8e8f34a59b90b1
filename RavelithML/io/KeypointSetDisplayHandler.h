#pragma once

#include <RavelithML/io/DisplayRecord.h>
#include <RavelithML/io/FrameSetDisplayHandler.h>

#include <Ravelith/Data/PointCloud.h>

#include <memory>
#include <utility>
#include <vector>

namespace Ravelith {
class GlPointCloud;
}

namespace Ravelith::ML {

class KeypointSet;

/// The display record of one keypoint set: one point-cloud display object per frame, all channels in it with
/// each point labelled by its channel index plus 1.
class KeypointSetDisplayInfo : public FrameDisplayRecord
{
public:
    /// Builds the display objects from the set as it is now; a set without keypoints gets none.
    explicit KeypointSetDisplayInfo(const KeypointSet* set);
    ~KeypointSetDisplayInfo() override;

    /// (2-D, 3-D) as KeypointSet::canBeShownIn2D3D says.
    static std::pair<bool, bool> showableIn2D3D(const KeypointSet& set);

    int numFrames() const override { return static_cast<int>(m_glPointClouds.size()); }
    std::vector<GlObject*> frameObjects(int frame) const override;

    /// The drawn clouds, one per frame. The display objects refer to them by address, so this list is never
    /// changed once they exist (and is declared first, to outlive them).
    std::vector<PointCloud> m_pointClouds;
    std::vector<std::unique_ptr<GlPointCloud>> m_glPointClouds;
    /// Every keypoint lies within machine epsilon of the reference z.
    bool m_isPlanar = false;
};

extern template class FrameSetDisplayHandler<KeypointSet, KeypointSetDisplayInfo>;

/// Draws keypoint sets in the host's views (registered as "ML::KeypointSetDisplayHandler").
class KeypointSetDisplayHandler : public FrameSetDisplayHandler<KeypointSet, KeypointSetDisplayInfo>
{
public:
    KeypointSetDisplayHandler();
    ~KeypointSetDisplayHandler() override;
};

} // namespace Ravelith::ML

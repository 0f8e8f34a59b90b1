/*
 * Wraps a keypoint set as a data element, converting clouds and deriving the dimension from the
 * points.
 */
#include <RavelithML/data/KeypointsElement.h>

#include <RavelithML/data/KeypointSet.h>

namespace Ravelith::ML {

// Matches the header's extern declaration; KeypointSet is complete here.
template class FrameTableElement<KeypointsElement, KeypointSet>;

KeypointsElement::KeypointsElement(const PointCloud& cloud)
    : FrameTableElement(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{cloud}))
{
}

KeypointsElement::~KeypointsElement() = default;

int KeypointsElement::dimension() const
{
    if (!m_set)
        return 0;
    return 2 + (m_set->canBeShownIn2D3D().second ? 1 : 0);
}

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/data/FrameTableElement.h>

#include <memory>

namespace Ravelith {
class PointCloud;
}

namespace Ravelith::ML {

class KeypointsElement;
class KeypointSet;

extern template class FrameTableElement<KeypointsElement, KeypointSet>;

/// The element kind Keypoint: one keypoint set. Constructed from a shared set (null throws
/// DataElementException), a set to take over, a set to copy or a point cloud.
class KeypointsElement : public FrameTableElement<KeypointsElement, KeypointSet>
{
public:
    using FrameTableElement::FrameTableElement;
    /// One frame converted from the cloud (one channel per label).
    explicit KeypointsElement(const PointCloud& cloud);
    ~KeypointsElement() override;

    ElementType type() const override { return ElementType::Keypoint; }
    /// 0 without content; 2 when every point lies in the plane z = 0, else 3 (also for a set without points).
    int dimension() const override;

    std::shared_ptr<KeypointSet> keypoints() const { return set(); }
    void setKeypoints(std::shared_ptr<KeypointSet> keypoints) { setSet(std::move(keypoints)); }
};

} // namespace Ravelith::ML

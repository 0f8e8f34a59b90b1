#pragma once

#include <RavelithML/data/DataElement.h>

#include <memory>
#include <vector>

namespace Ravelith {
class PointCloud;
}

namespace Ravelith::ML {

class KeypointSet;

/// The element kind Keypoint: one keypoint set.
class KeypointsElement : public DataElement
{
public:
    /// Shares the set; a null set throws DataElementException.
    explicit KeypointsElement(std::shared_ptr<KeypointSet> keypoints);
    /// Takes over the set.
    explicit KeypointsElement(KeypointSet&& keypoints);
    /// Holds a copy of the set.
    explicit KeypointsElement(const KeypointSet& keypoints);
    /// One frame converted from the cloud (one channel per label).
    explicit KeypointsElement(const PointCloud& cloud);
    ~KeypointsElement() override;

    ElementType type() const override { return ElementType::Keypoint; }
    void setContent(std::shared_ptr<Data> content) override;
    /// 0 without content; 2 when every point lies in the plane z = 0, else 3 (also for a set without points).
    int dimension() const override;
    uint64_t batchSize() const override;
    /// One element per frame over a plain set holding a copy of the frame; the element is spent afterwards.
    std::vector<std::shared_ptr<DataElement>> split() override;
    /// A copy of the set (an empty set for EmptyCopy) carrying this element's data components.
    std::unique_ptr<DataElement> clone(CloneOptions options) const override;

    /// One element over a plain set with the frames of all inputs in order; null for an empty list and, with an
    /// error logged, for an input without content.
    static std::unique_ptr<KeypointsElement> stack(const std::vector<std::shared_ptr<KeypointsElement>>& elements);

    std::shared_ptr<KeypointSet> keypoints() const;
    void setKeypoints(std::shared_ptr<KeypointSet> keypoints);

private:
    KeypointSet* m_keypoints = nullptr;
};

} // namespace Ravelith::ML

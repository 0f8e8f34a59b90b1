#pragma once

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include <memory>
#include <vector>

namespace Ravelith {

/// An image set whose frame matrices may come from tracking sequences. While a sequence is in use, the matrix
/// of frame i comes from it: entry i when the sequence has one entry per frame (a one-to-one mapping),
/// otherwise the entry nearest in time when both have timestamps, else the entry of the same index (the last
/// one beyond its end). Without a sequence in use the frames' own matrices apply.
class TrackedSharedImageSet : public SharedImageSet
{
public:
    explicit TrackedSharedImageSet(std::string name = {});
    ~TrackedSharedImageSet() override;

    int numTracking() const { return static_cast<int>(m_tracking.size()); }
    /// The sequence at the index, or null.
    TrackingSequence* tracking(int index) const;
    /// Takes the sequence over (null is ignored); the sequence in use does not change.
    void addTracking(std::unique_ptr<TrackingSequence> sequence);
    bool removeTracking(int index);
    /// Uses the sequence at the index; -1 (or an index outside) uses none.
    void setUseTracking(int index);
    int useTracking() const { return m_useTracking; }

    /// True when every frame has its own matrix: no sequence in use, or the one in use has exactly one entry
    /// per frame.
    bool hasOneToOneMatrixMapping() const;

    Eigen::Matrix4d matrix(int index) const override;
    /// With a one-to-one mapping the raw pose of the sequence is updated; with a sequence in use that is not
    /// one-to-one the matrix cannot be set individually (an error is logged, nothing changes).
    void setMatrix(int index, const Eigen::Matrix4d& worldToImage) override;
    using SharedImageSet::matrix;
    using SharedImageSet::setMatrix;

protected:
    TrackedSharedImageSet(const TrackedSharedImageSet& other, bool withImages, bool shareImages);
    std::unique_ptr<SharedImageSet> copy(bool withImages, bool shareImages) const override;

private:
    const TrackingSequence* activeTracking() const;
    int trackingIndexOf(int frame) const;

    std::vector<std::unique_ptr<TrackingSequence>> m_tracking;
    int m_useTracking = -1;
};

} // namespace Ravelith

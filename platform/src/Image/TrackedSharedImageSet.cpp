/*
 * Extends an image set with tracking sequences, one of which may be in use and then replaces the
 * matrices of the images as the source of the frames' placement. matrix() maps a frame to a
 * tracking entry and inverts that entry's pose; setMatrix() goes the other way and writes into the
 * sequence. m_useTracking is an index into m_tracking, or -1 for none, and has to stay valid as
 * sequences are removed.
 */
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <Ravelith/Core/Log.h>

#include <Eigen/LU>

namespace Ravelith {

TrackedSharedImageSet::TrackedSharedImageSet(std::string name) : SharedImageSet(std::move(name)) {}

TrackedSharedImageSet::TrackedSharedImageSet(const TrackedSharedImageSet& other, bool withImages, bool shareImages)
    : SharedImageSet(other, withImages, shareImages)
{
    // A set without frames keeps only its kind: its frames, and so their tracking, are added by the caller.
    if (!withImages)
        return;
    // Sequences are copied even when the images are shared, so that changing the tracking of one
    // set leaves the other as it was.
    for (const auto& sequence : other.m_tracking)
        m_tracking.push_back(std::make_unique<TrackingSequence>(*sequence));
    m_useTracking = other.m_useTracking;
}

TrackedSharedImageSet::~TrackedSharedImageSet() = default;

std::unique_ptr<SharedImageSet> TrackedSharedImageSet::copy(bool withImages, bool shareImages) const
{
    return std::unique_ptr<SharedImageSet>(new TrackedSharedImageSet(*this, withImages, shareImages));
}

TrackingSequence* TrackedSharedImageSet::tracking(int index) const
{
    if (index < 0 || index >= numTracking())
        return nullptr;
    return m_tracking[static_cast<size_t>(index)].get();
}

void TrackedSharedImageSet::addTracking(std::unique_ptr<TrackingSequence> sequence)
{
    if (sequence)
        m_tracking.push_back(std::move(sequence));
}

bool TrackedSharedImageSet::removeTracking(int index)
{
    if (index < 0 || index >= numTracking())
        return false;
    m_tracking.erase(m_tracking.begin() + index);
    // Keeps the same sequence in use after the shift: with 2 in use, removing 0 makes it 1, while
    // removing 2 itself turns tracking off.
    if (m_useTracking == index)
        m_useTracking = -1;
    else if (m_useTracking > index)
        --m_useTracking;
    return true;
}

void TrackedSharedImageSet::setUseTracking(int index)
{
    m_useTracking = index >= 0 && index < numTracking() ? index : -1;
}

// An empty sequence counts as no tracking, so the frames then fall back to the matrices of their
// images.
const TrackingSequence* TrackedSharedImageSet::activeTracking() const
{
    const TrackingSequence* sequence = tracking(m_useTracking);
    return sequence && !sequence->empty() ? sequence : nullptr;
}

bool TrackedSharedImageSet::hasOneToOneMatrixMapping() const
{
    const TrackingSequence* sequence = tracking(m_useTracking);
    return !sequence || sequence->size() == size();
}

// Equal counts pair frames and entries by index, even if both have timestamps. Otherwise the
// nearest time decides, and without times the index is capped at the last entry: with 4 entries,
// frame 7 reads entry 3.
int TrackedSharedImageSet::trackingIndexOf(int frame) const
{
    const TrackingSequence* sequence = activeTracking();
    if (!sequence)
        return -1;
    if (sequence->size() == size())
        return frame;
    if (sequence->hasTimestamps() && hasTimestamps())
        return sequence->nearestIndex(timestamp(frame));
    return std::min(frame, sequence->size() - 1);
}

Eigen::Matrix4d TrackedSharedImageSet::matrix(int index) const
{
    if (index == -1)
        index = currentIndex();
    if (index < 0 || index >= size())
        return Eigen::Matrix4d::Identity();
    // An entry of 0 or more implies that activeTracking() is not null, which the last line relies
    // on.
    const int entry = trackingIndexOf(index);
    if (entry < 0)
        return SharedImageSet::matrix(index);
    // Tracking gives image → world; the set's matrices map world → image.
    return activeTracking()->matrix(entry).inverse();
}

void TrackedSharedImageSet::setMatrix(int index, const Eigen::Matrix4d& worldToImage)
{
    if (index == -1)
        index = currentIndex();
    if (index < 0 || index >= size())
        return;
    TrackingSequence* sequence = tracking(m_useTracking);
    // Same fallback as in matrix(), so a matrix set here is also the one read back.
    if (!sequence || sequence->empty())
    {
        SharedImageSet::setMatrix(index, worldToImage);
        return;
    }
    // With unequal counts several frames can share one entry, and writing it for one frame would
    // move the others.
    if (!hasOneToOneMatrixMapping())
    {
        Log::write(Log::Error, "TrackedSharedImageSet",
                   "Cannot set the matrix of frame {} individually: the tracking in use has {} entries for {} "
                   "frames",
                   index, sequence->size(), size());
        return;
    }
    // registration · raw · calibration = worldToImage⁻¹
    const Eigen::Matrix4d raw = sequence->registration().inverse() * worldToImage.inverse() *
                                sequence->calibration().inverse();
    // TrackingSequence::matrix() applies registration and calibration again, so both must be
    // invertible for the frame to read back as worldToImage, up to rounding.
    sequence->setRawMatrix(index, raw);
}

} // namespace Ravelith

/*
 * Copies the current pose of each frame into a new tracking sequence, one entry per frame, and
 * then switches the tracked set over to it.
 */
#include <RavelithML/operations/cropping/EnsureOneToOneMatrixMappingOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

namespace Ravelith::ML {

EnsureOneToOneMatrixMappingOperation::EnsureOneToOneMatrixMappingOperation()
    : Operation("EnsureOneToOneMatrixMappingOperation", Everything)
{
}

EnsureOneToOneMatrixMappingOperation::~EnsureOneToOneMatrixMappingOperation() = default;

std::shared_ptr<SharedImageSet>
EnsureOneToOneMatrixMappingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    auto* tracked = dynamic_cast<TrackedSharedImageSet*>(images.get());
    // A null pointer also fails the cast and is returned as it came.
    if (!tracked || tracked->hasOneToOneMatrixMapping())
        return images;
    // Tracking sequences hold image-to-world poses: the frames keep their placement.
    auto sequence = std::make_unique<TrackingSequence>("");
    // The poses are read while the old tracking is still active; switching first would read them
    // back from the new sequence.
    for (int i = 0; i < tracked->size(); ++i)
    {
        if (tracked->hasTimestamps())
            sequence->add(tracked->matrixToWorld(i), tracked->timestamp(i));
        else
            sequence->add(tracked->matrixToWorld(i));
    }
    tracked->addTracking(std::move(sequence));
    // The sequence just added is the last one, hence the count minus one.
    tracked->setUseTracking(tracked->numTracking() - 1);
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(EnsureOneToOneMatrixMappingOperation);

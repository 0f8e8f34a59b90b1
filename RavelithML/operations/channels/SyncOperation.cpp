/*
 * Runs sync() on each image of a set, in order, and hands back the same set rather than a copy.
 */
#include <RavelithML/operations/channels/SyncOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

SyncOperation::SyncOperation() : Operation("SyncOperation", Everything) {}

SyncOperation::~SyncOperation() = default;

std::shared_ptr<SharedImageSet> SyncOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    // A null set is passed through; an empty one skips the loop.
    if (!images)
        return images;
    for (int i = 0; i < images->size(); ++i)
        images->get(i)->sync();
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SyncOperation);

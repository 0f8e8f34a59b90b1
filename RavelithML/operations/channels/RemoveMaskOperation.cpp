/*
 * Detaches the masks from the images of a set by setting each mask pointer to null; the same set
 * is returned, and an empty or null set passes through unchanged.
 */
#include <RavelithML/operations/channels/RemoveMaskOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

RemoveMaskOperation::RemoveMaskOperation() : Operation("RemoveMaskOperation", Everything) {}

RemoveMaskOperation::~RemoveMaskOperation() = default;

std::shared_ptr<SharedImageSet> RemoveMaskOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    for (int i = 0; i < images->size(); ++i)
        images->get(i)->setMask(nullptr);
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RemoveMaskOperation);

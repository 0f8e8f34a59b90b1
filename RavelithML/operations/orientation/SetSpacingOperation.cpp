/*
 * Changes the voxel size of an item without resampling its pixels. It selects the elements, checks
 * that they agree on batch size and geometry, and then lets an inner scaling operation move the
 * contents before the new spacing is written to the images. The checks made here come before the
 * first change to the item, so a refusal by them leaves it as it was.
 */
#include <RavelithML/operations/orientation/SetSpacingOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <unordered_set>
#include <vector>

namespace Ravelith::ML {

SetSpacingOperation::SetSpacingOperation(const Eigen::Vector3d& spacing) : Operation("SetSpacingOperation", Everything)
{
    p_spacing.setFiniteOnly();
    p_spacing = spacing;
}

SetSpacingOperation::~SetSpacingOperation() = default;

void SetSpacingOperation::process(DataItem& item)
{
    const Eigen::Vector3d spacing = p_spacing.value();
    reportApplyTo(item, true);
    std::vector<std::shared_ptr<DataElement>> selected;
    // Without an apply-to list, every non-null element is selected.
    for (const auto& [name, element] : item.elements())
        if (element && (!applyTo() || applyTo()->count(name)))
            selected.push_back(element);

    const ImageElement* reference = nullptr;
    // The first selected image that holds a set becomes the reference for all later comparisons.
    for (const auto& element : selected)
        if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && image->sis())
        {
            reference = image;
            break;
        }
    if (!reference)
        throwOperationError("SetSpacingOperation requires at least one image element");
    const SharedImageSet& referenceSet = *reference->sis();

    for (const auto& element : selected)
    {
        // Applies to elements without images too, such as keypoints, which the image checks below
        // skip.
        if (element->batchSize() != reference->batchSize())
            throwOperationError("SetSpacingOperation requires all active data elements to have the same batch size");
        const auto* image = dynamic_cast<const ImageElement*>(element.get());
        if (!image || !image->sis())
            continue;
        for (int i = 0; i < referenceSet.size(); ++i)
        {
            const SharedImage* frame = image->sis()->get(i);
            // A two-dimensional frame accepts exactly 1 for z, with no tolerance.
            if (frame->descriptor().dimension() == 2 && spacing.z() != 1.0)
                throwOperationError("SetSpacingOperation requires z scaling of 1 for 2D images.");
            // One target geometry is later written to the images, so frames placed differently
            // from the reference would lose their own placement.
            if (!frame->descriptorWorld().isApprox(referenceSet.get(i)->descriptorWorld(), 0x71))
                throwOperationError(
                    "SetSpacingOperation requires all image elements to have the same descriptor world");
        }
    }
    if (reference->batchSize() != 1)
        throwOperationError("SetSpacingOperation requires batch size 1 for image element");

    // Copied before the scaling, which changes the frame matrices, so that the former placement
    // can be restored afterwards.
    ImageDescriptorWorld target = referenceSet.get(0)->descriptorWorld();
    // New over old spacing: (2, 2, 3) over (1, 1, 1.5) gives a factor of 2 on each axis, so a
    // point 10 from the centre along x moves to 20 and stays on its voxel.
    const Eigen::Vector3d ratio = spacing.cwiseQuotient(target.spacing());
    target.setSpacing(spacing, target.isMetric());

    // Scaling the frames by the ratio moves keypoints and boxes onto the same voxels; the images then get their
    // former matrix back together with the new spacing.
    m_scaling.p_scales = ratio;
    // Only matrices may change here; applying at once would resample the pixels onto the old grid.
    m_scaling.p_applyNow = false;
    m_scaling.process(item);
    std::unordered_set<const SharedImageSet*> done;
    for (const auto& [name, element] : item.elements())
        if (const auto* image = dynamic_cast<const ImageElement*>(element.get());
            image && image->sis() && done.insert(image->sis().get()).second)
        {
            SharedImage* frame = image->sis()->get(-1);
            // Replaces the scaled matrix. Left in place, it would stretch the image a second time
            // on top of the new spacing.
            frame->setMatrixToWorld(target.matrixToWorld());
            frame->setSpacing(target.spacing(), target.isMetric());
        }
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SetSpacingOperation);

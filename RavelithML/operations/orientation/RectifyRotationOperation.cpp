/*
 * Snaps the orientation of each frame to the image axes and supplies the matching matrix for
 * points and boxes. process() checks the item and hands over to the base class run; once the frame
 * matrices are collected, the hook compares the image sets and fills the list of aligned matrices.
 * processImages() and opMatrix() both read that list by frame index, so it must be filled before
 * either is called. It is emptied again when the run ends normally.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/orientation/RectifyRotationOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Math.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/LU>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace Ravelith::ML {

RectifyRotationOperation::RectifyRotationOperation() : MatrixBasedOperation("RectifyRotationOperation") {}

RectifyRotationOperation::~RectifyRotationOperation() = default;

void RectifyRotationOperation::process(DataItem& item)
{
    int imageCount = 0;
    int labelCount = 0;
    for (const auto& [name, element] : item.elements())
        if (element && element->type() == ElementType::Image)
        {
            ++imageCount;
            labelCount += element->isTarget() ? 1 : 0;
        }
    // One image with one label gives 2 - 1 = 1 and passes; one image with two labels gives 3 - 2 =
    // 1 and is caught only by the second test.
    if (imageCount - labelCount != 1 || labelCount > 1)
        throwOperationError(fmt::format("RectifyRotationOperation requires exactly one non-label ImageElement and at "
                                        "most one label ImageElement. Found {} image(s) total, {} of which are labels.",
                                        imageCount, labelCount));
    MatrixBasedOperation::process(item);
    m_aligned.clear();
}

void RectifyRotationOperation::onMatricesCollected(const DataItem& item)
{
    // Validation comes first, so no aligned matrices are computed for an item that is refused.
    validateSameMatrices(item);
    alignMatrices();
}

void RectifyRotationOperation::validateSameMatrices(const DataItem& item) const
{
    // One list of aligned matrices serves all image sets, so every set is compared with the first,
    // frame by frame. Elements without an image set are left out, and fewer than two sets leave
    // nothing to compare.
    std::vector<const SharedImageSet*> sets;
    for (const auto& [name, element] : item.elements())
        if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && image->sis())
            sets.push_back(image->sis().get());
    if (sets.size() < 2)
        return;
    const SharedImageSet& reference = *sets.front();
    for (const SharedImageSet* other : sets)
    {
        if (other == &reference)
            continue;
        if (other->size() != reference.size())
            throwOperationError("All ImageElements must have the same number of frames.");
        for (int i = 0; i < reference.size(); ++i)
            // Equal within a relative 1e-12 in the Frobenius norm.
            if (!reference.matrix(i).isApprox(other->matrix(i), 1e-12))
                throwOperationError("RectifyRotationOperation requires all ImageElements to have the same matrices. "
                                    "Different matrices would be rectified differently, breaking spatial "
                                    "correspondence.");
    }
}

void RectifyRotationOperation::alignMatrices()
{
    // A run that threw never reached the clear in process(), so leftovers are removed before
    // filling.
    m_aligned.clear();
    const Matrices& matrices = getCurrentMatrices();
    if (matrices.empty())
        throwOperationError("No matrices available to align. Ensure the DataItem contains at least one ImageElement.");
    for (const Eigen::Matrix4d& c : matrices)
    {
        // Starting from a full copy keeps the translation, as only the upper left 3x3 block is
        // overwritten.
        Eigen::Matrix4d aligned = c;
        aligned.block<3, 3>(0, 0) = Math::findClosestAlignment(c.block<3, 3>(0, 0), Eigen::Matrix3d::Identity());
        m_aligned.push_back(aligned);
    }
}

Eigen::Matrix4d RectifyRotationOperation::opMatrix(int index) const
{
    const Matrices& matrices = getCurrentMatrices();
    if (matrices.empty() || m_aligned.empty())
        throwOperationError("No image matrices available. Ensure the DataItem contains at least one ImageElement.");
    if (index < 0 || static_cast<size_t>(index) >= matrices.size() || static_cast<size_t>(index) >= m_aligned.size())
        throwOperationError(fmt::format("Frame index {} out of bounds.", index));
    // Multiplying the collected matrix C by this result gives C·C⁻¹·A = A, the same matrix that
    // processImages() sets on the frame.
    return matrices[static_cast<size_t>(index)].inverse() * m_aligned[static_cast<size_t>(index)];
}

std::shared_ptr<SharedImageSet> RectifyRotationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    // Only the matrices change, in place on the input set. Frames beyond the end of the aligned
    // list keep theirs, and with an empty list the set passes unchanged.
    for (int i = 0; i < images->size() && static_cast<size_t>(i) < m_aligned.size(); ++i)
        images->get(i)->setMatrix(m_aligned[static_cast<size_t>(i)]);
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RectifyRotationOperation);

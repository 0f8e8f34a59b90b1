#include <RavelithML/operations/random/RandomCropOperation.h>

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <memory>

namespace Ravelith::ML {

RandomCropOperation::RandomCropOperation(const Eigen::Vector3d& cropRange, double probability)
    : RandomOperation<CropOperation>("RandomCropOperation",
                                     std::make_unique<CropOperation>(Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero()),
                                     probability)
    , p_cropRange("crop_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
{
    p_cropRange.setFiniteOnly();
    // Beyond a fraction of 1 the two cuts of an axis may leave nothing of it; below 0 there is no cut to draw.
    p_cropRange.setRange(0.0, 1.0);
    p_cropRange.setValue(cropRange);
    setRandomizedParameters({&m_operation->p_size, &m_operation->p_offset});
}

RandomCropOperation::~RandomCropOperation() = default;

void RandomCropOperation::randomizeOperation(const DataElement* element)
{
    const auto* imageElement = dynamic_cast<const ImageElement*>(element);
    const std::shared_ptr<SharedImageSet> images = imageElement ? imageElement->sis() : nullptr;
    const Image* reference = images && !images->empty() ? images->img(-1) : nullptr;
    if (!reference)
    {
        warnOperationUnexpectedBehaviour("No reference image element to compute the crop parameters.");
        return;
    }
    const Eigen::Vector3i extent(reference->width(), reference->height(), reference->slices());
    const bool planar = extent.z() <= 1 && extent.y() > 1;
    const Eigen::Vector3d& range = p_cropRange.value();
    auto& generator = randomGenerator();
    auto drawCuts = [&] {
        Eigen::Vector3i cuts;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float fraction = generator.getUniformReal<float>(0.0f, 0.5f * static_cast<float>(range[axis]));
            // A range given by code beyond what the key takes cuts no more than the whole extent either way, which
            // the crop then refuses, rather than a number that no int holds.
            const float whole = static_cast<float>(extent[axis]);
            cuts[axis] = static_cast<int>(std::clamp(whole * fraction, -whole, whole));
        }
        if (planar)
            cuts.z() = 0;
        return cuts;
    };
    const Eigen::Vector3i low = drawCuts();
    const Eigen::Vector3i high = drawCuts();
    m_operation->p_size.setValue(extent - low - high);
    m_operation->p_offset.setValue(low);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomCropOperation);

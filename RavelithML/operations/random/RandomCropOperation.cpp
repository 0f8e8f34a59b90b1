#include <RavelithML/operations/random/RandomCropOperation.h>

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <memory>

namespace Ravelith::ML {

RandomCropOperation::RandomCropOperation(const Eigen::Vector3d& cropRange, double probability)
    : RandomOperation<CropOperation>("RandomCropOperation",
                                     std::make_unique<CropOperation>(Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero()),
                                     probability)
    , p_cropRange("crop_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
{
    p_cropRange.setFiniteOnly();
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
            cuts[axis] = static_cast<int>(static_cast<float>(extent[axis]) * fraction);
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

#include <RavelithML/patches/CenterROISampler.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

CenterROISampler::CenterROISampler()
    : ImageROISampler("CenterROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
    , p_roiSize("roi_size", Eigen::Vector3i::Ones(), this)
{
}

CenterROISampler::~CenterROISampler() = default;

std::optional<RegionOfInterest> CenterROISampler::computeROI(const SharedImageSet* images) const
{
    const auto [d, extent] = imageAndBoxSize(images, p_roiSize.value());
    return RegionOfInterest{((d - extent).cwiseMax(0).array() / 2).matrix(), extent};
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(CenterROISampler);

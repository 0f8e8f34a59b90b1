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
    // A box size below 0 is refused when the box is cut; here it must not overflow.
    return RegionOfInterest{((d - extent.cwiseMax(0)).cwiseMax(0).array() / 2).matrix(), extent};
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(CenterROISampler);

#include <RavelithML/patches/CenterROISampler.h>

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
    if (!images || images->empty())
        throw ImageSamplersException("Got empty image.");
    const Eigen::Vector3i d = images->get(-1)->descriptor().dimensions();
    const Eigen::Vector3i extent = preprocessRoiSize(p_roiSize.value(), d);
    return RegionOfInterest{((d - extent).cwiseMax(0).array() / 2).matrix(), extent};
}

} // namespace Ravelith::ML

#include <RavelithML/patches/RandomROISampler.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

RandomROISampler::RandomROISampler()
    : ImageROISampler("RandomROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
    , p_roiSize("roi_size", Eigen::Vector3i::Ones(), this)
{
}

RandomROISampler::~RandomROISampler() = default;

std::optional<RegionOfInterest> RandomROISampler::computeROI(const SharedImageSet* images) const
{
    if (!images || images->empty())
        throw ImageSamplersException("Got empty image.");
    const Eigen::Vector3i d = images->get(-1)->descriptor().dimensions();
    const Eigen::Vector3i extent = preprocessRoiSize(p_roiSize.value(), d);
    const Eigen::Vector3i spare = (d - extent).cwiseMax(0);
    Eigen::Vector3i offset;
    for (int a = 2; a >= 0; --a)
        offset[a] = randomGenerator().getUniformInteger<int>(0, spare[a]);
    return RegionOfInterest{offset, extent};
}

} // namespace Ravelith::ML

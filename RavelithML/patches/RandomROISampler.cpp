#include <RavelithML/patches/RandomROISampler.h>

#include <RavelithML/operations/OperationRegistration.h>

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
    const auto [d, extent] = imageAndBoxSize(images, p_roiSize.value());
    // A box size below 0 is refused when the box is cut; here it must not overflow.
    const Eigen::Vector3i spare = (d - extent.cwiseMax(0)).cwiseMax(0);
    Eigen::Vector3i offset;
    for (int a = 2; a >= 0; --a)
        offset[a] = randomGenerator().getUniformInteger<int>(0, spare[a]);
    return RegionOfInterest{offset, extent};
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomROISampler);

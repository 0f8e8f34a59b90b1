#pragma once

#include <RavelithML/patches/ImageROISampler.h>

namespace Ravelith::ML {

/// Cuts a box of "roi_size" voxels (-1: the image's size along that axis) out of the middle of the images; an
/// odd voxel left over lies after the box. Along an axis shorter than the box the image is padded.
class CenterROISampler : public ImageROISampler
{
public:
    CenterROISampler();
    ~CenterROISampler() override;

    std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;

    AdvancedParameter<Eigen::Vector3i, Operation> p_roiSize;
};

} // namespace Ravelith::ML

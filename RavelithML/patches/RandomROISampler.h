#pragma once

#include <RavelithML/patches/ImageROISampler.h>

namespace Ravelith::ML {

/// Cuts a box of "roi_size" voxels (-1: the image's size along that axis) at a uniformly random position inside
/// the images, drawn from the operation's generator (three draws per box: z, y, x). Along an axis shorter than
/// the box the box starts at 0 and the image is padded.
class RandomROISampler : public ImageROISampler
{
public:
    RandomROISampler();
    ~RandomROISampler() override;
    bool drawsRandomNumbers() const override { return true; }

    std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;

    AdvancedParameter<Eigen::Vector3i, Operation> p_roiSize;
};

} // namespace Ravelith::ML

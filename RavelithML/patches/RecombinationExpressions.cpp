/*
 * Adds one patch into the sum and coverage accumulators through block views, so that only the
 * overlap of patch and sum image is touched. The four instantiated expressions are the value and
 * coverage updates, each without and with weights.
 */
#include <RavelithML/patches/RecombinationExpressions.h>

#include <Ravelith/Image/SharedImage.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf,
                                          Ravelith::ML::Recombination::AddPatchExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf,
                                          Ravelith::ML::Recombination::AddCountExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf,
                                          Ravelith::ML::Recombination::AddWeightedPatchExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedBlockLeaf,
                                          Ravelith::ML::Recombination::AddWeightExpr);

namespace Ravelith::ML::Recombination {

void accumulatePatch(const SharedImage& patch, const SharedImage* weights, const Eigen::Vector3i& offset,
                     SharedImage& sum, SharedImage& counter)
{
    // The patch voxels whose target lies inside the sum image: [first, end) along each axis.
    const Eigen::Vector3i size = patch.descriptor().dimensions();
    // With a patch of 8 voxels and a sum image of 100, offset -3 gives [3, 8) and offset 95 gives
    // [0, 5).
    const Eigen::Vector3i first = (-offset).cwiseMax(0);
    const Eigen::Vector3i end = size.cwiseMin(sum.descriptor().dimensions() - offset);
    if ((end.array() <= first.array()).any())
        return;
    const Eigen::Vector3i extent = end - first;

    // The patch may be another image's memory copy only; the leaf reads it unchanged.
    SharedImageLeaf patchLeaf(const_cast<SharedImage&>(patch), true);
    SharedImageLeaf sumLeaf(sum);
    SharedImageLeaf counterLeaf(counter);
    // The accumulator views start at offset + first and the patch view at first, all with the same
    // extent, so their voxels correspond one to one.
    SharedBlockLeaf sumBlock = sumLeaf.block(offset + first, extent);
    SharedBlockLeaf counterBlock = counterLeaf.block(offset + first, extent);
    SharedBlockLeaf patchBlock = patchLeaf.block(first, extent);
    if (!weights)
    {
        sumBlock = sumBlock + patchBlock.cast<float>();
        counterBlock = counterBlock + 1;
        return;
    }
    SharedImageLeaf weightLeaf(const_cast<SharedImage&>(*weights));
    // Cut at the same position as the patch block, so the weight map must have the patch's
    // dimensions.
    SharedBlockLeaf weightBlock = weightLeaf.block(first, extent);
    sumBlock = sumBlock + patchBlock.cast<float>() * weightBlock.broadcast(patch.descriptor().channels());
    counterBlock = counterBlock + weightBlock;
}

} // namespace Ravelith::ML::Recombination

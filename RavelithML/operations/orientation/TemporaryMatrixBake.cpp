/*
 * Rearranges voxels by way of a matrix that exists just for the bake, and carries masks through a
 * matching CPU move. The two functions are independent; a caller that moves a mask itself has to
 * do so while the voxels are still in their old layout.
 */
#include <RavelithML/operations/orientation/TemporaryMatrixBake.h>

#include <RavelithML/data/ImageSetUtils.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/Mask.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <vector>

namespace Ravelith::ML {

void bakeTemporaryMatrices(std::unique_ptr<BakeTransformationAlgorithm>& bake, SharedImageSet& images,
                           const std::function<Eigen::Matrix4d(int)>& temporary)
{
    std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> saved;
    for (int i = 0; i < images.size(); ++i)
    {
        saved.push_back(images.matrix(i));
        // All frames get their temporary matrix first, because one compute call below bakes the
        // whole set.
        images.setMatrix(i, temporary(i));
    }
    if (!bake)
        bake = std::make_unique<BakeTransformationAlgorithm>(&images);
    bake->setInput(&images);
    bake->setNearestInterpolation(isSemanticSegmentationMap(images));
    bake->setAdjustSize(true);
    bake->setCreateNew(false);
    bake->compute();
    // The algorithm is kept by the caller, so it must not hold on to this set.
    bake->setInput(nullptr);
    for (int i = 0; i < images.size(); ++i)
        images.setMatrix(i, saved[static_cast<size_t>(i)]);
}

void moveMaskAlong(SharedImage& image, const std::function<std::unique_ptr<MemImage>(std::unique_ptr<MemImage>)>& move)
{
    const std::shared_ptr<Mask> mask = image.mask();
    if (!mask)
        return;
    // The old mask is removed up front, so each early return leaves no mask rather than one that
    // no longer fits the moved voxels.
    image.setMask(nullptr);
    const MemImage* pixels = image.mem();
    std::unique_ptr<TypedImage<uint8_t>> rendered = pixels ? mask->createMaskImage(*pixels) : nullptr;
    if (!rendered)
        return;
    std::shared_ptr<TypedImage<uint8_t>> moved =
        TypedImage<uint8_t>::cast(std::shared_ptr<MemImage>(move(std::move(rendered))));
    if (moved)
        image.setMask(std::make_shared<ExplicitMask>(std::move(moved)));
}

} // namespace Ravelith::ML

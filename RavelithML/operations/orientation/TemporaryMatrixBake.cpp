#include <RavelithML/operations/orientation/TemporaryMatrixBake.h>

#include <RavelithML/data/ImageSetUtils.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <vector>

namespace Ravelith::ML {

void bakeTemporaryMatrices(std::unique_ptr<BakeTransformationAlgorithm>& bake, SharedImageSet& images,
                           const std::function<Eigen::Matrix4d(int)>& temporary)
{
    std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> saved;
    for (int i = 0; i < images.size(); ++i)
    {
        saved.push_back(images.matrix(i));
        images.setMatrix(i, temporary(i));
    }
    if (!bake)
        bake = std::make_unique<BakeTransformationAlgorithm>(&images);
    bake->setInput(&images);
    bake->setNearestInterpolation(isSemanticSegmentationMap(images));
    bake->setAdjustSize(true);
    bake->setCreateNew(false);
    bake->compute();
    bake->setInput(nullptr);
    for (int i = 0; i < images.size(); ++i)
        images.setMatrix(i, saved[static_cast<size_t>(i)]);
}

} // namespace Ravelith::ML

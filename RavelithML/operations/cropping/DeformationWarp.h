#pragma once

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/PaddingMode.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace Ravelith {
class BakeDeformationAlgorithm;
}

namespace Ravelith::ML {

/// What the warping operations (free-form deformation, diffeomorphic warp) share: their padding-mode key, the
/// image bake through attached deformations and the moves of keypoints and boxes through the point mapping.
namespace DeformationWarp {

/// The padding-mode parameter with its words.
using PaddingParameter = AdvancedParameter<PaddingMode, Operation>;

/// The words the padding-mode parameter offers.
inline const std::vector<std::string>& paddingWords()
{
    static const std::vector<std::string> words{"zero", "mirror", "clamp"};
    return words;
}

/// Reads the padding-mode word of the properties, when present, into the parameter. A refused word is logged
/// as "configure: " and the error under the operation's category, and gives false (the parameter unchanged).
bool configurePaddingMode(const Operation& operation, PaddingParameter& parameter, const Properties& properties);

/// The image set of the item's first image element in item order; null when the item holds none.
std::shared_ptr<SharedImageSet> referenceImages(const DataItem& item);

/// Bakes the set through the deformations attached to its images with the operation's settings: the bake
/// algorithm is created on first use; label maps are read nearest, others linearly; the CPU is chosen when the
/// operation's GPU rule refuses the set (never switched back); the wrap mode follows the padding mode (zero
/// reads (0, 0, 0, 1)). Afterwards the input images carry no deformation. The first image set of the output,
/// or null when there is none.
std::shared_ptr<SharedImageSet> bakeAttached(const Operation& operation,
                                             std::unique_ptr<BakeDeformationAlgorithm>& algorithm,
                                             SharedImageSet& images, PaddingMode padding, bool adjustSize);

/// Refuses a keypoint or box set whose frame count is not the number of deformations.
void checkFrameCount(const Operation& operation, int frames, size_t deformations);

/// Keypoints of frame f moved through the point mapping of deformation f, in place; a frame count other than the
/// number of deformations is refused with "Cannot apply deformation on points without image".
template <typename D>
std::shared_ptr<KeypointSet> movePoints(const Operation& operation, std::shared_ptr<KeypointSet> keypoints,
                                        const std::vector<std::shared_ptr<D>>& deformations)
{
    if (!keypoints)
        return nullptr;
    checkFrameCount(operation, keypoints->size(), deformations.size());
    for (size_t f = 0; f < deformations.size(); ++f)
        for (auto& channel : keypoints->frames()[f])
            for (Eigen::Vector3d& point : channel)
                point = deformations[f]->mapPoint(point);
    return keypoints;
}

/// Every box of frame f replaced by the axis-aligned hull of its 27 corner, edge-midpoint, face-centre and
/// centre points moved through the point mapping of deformation f, in place; frame counts as for movePoints.
template <typename D>
std::shared_ptr<BoundingBoxSet> moveBoxes(const Operation& operation, std::shared_ptr<BoundingBoxSet> boxes,
                                          const std::vector<std::shared_ptr<D>>& deformations)
{
    if (!boxes)
        return nullptr;
    checkFrameCount(operation, boxes->size(), deformations.size());
    for (size_t f = 0; f < deformations.size(); ++f)
        for (auto& channel : boxes->frames()[f])
            for (Box& box : channel)
            {
                Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
                Eigen::Vector3d high = Eigen::Vector3d::Constant(std::numeric_limits<double>::lowest());
                for (int a = -1; a <= 1; ++a)
                    for (int b = -1; b <= 1; ++b)
                        for (int k = -1; k <= 1; ++k)
                        {
                            const Eigen::Vector3d p = box.center +
                                                      Eigen::Vector3d(a, b, k).cwiseProduct(box.extent) / 2.0;
                            const Eigen::Vector3d q = deformations[f]->mapPoint(p);
                            low = low.cwiseMin(q);
                            high = high.cwiseMax(q);
                        }
                box.center = (low + high) / 2.0;
                box.extent = high - low;
            }
    return boxes;
}

} // namespace DeformationWarp
} // namespace Ravelith::ML

#pragma once

#include <Eigen/Core>

#include <functional>
#include <memory>

namespace Ravelith {
class BakeTransformationAlgorithm;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

/// Rearranges the voxels of every image of the set in place by baking a temporary matrix into them: each frame's
/// matrix is set to temporary(i), the baking algorithm (created on first use, kept in `bake`) runs in place with
/// the enclosing grid, nearest for label maps, and the frames' own matrices are put back.
void bakeTemporaryMatrices(std::unique_ptr<BakeTransformationAlgorithm>& bake, SharedImageSet& images,
                           const std::function<Eigen::Matrix4d(int)>& temporary);

} // namespace Ravelith::ML

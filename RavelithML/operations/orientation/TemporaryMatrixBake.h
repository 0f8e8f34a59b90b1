#pragma once

#include <Eigen/Core>

#include <functional>
#include <memory>

namespace Ravelith {
class BakeTransformationAlgorithm;
class MemImage;
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

/// Rearranges the voxels of every image of the set in place by baking a temporary matrix into them: each frame's
/// matrix is set to temporary(i), the baking algorithm (created on first use, kept in `bake`) runs in place with
/// the enclosing grid, nearest for label maps, and the frames' own matrices are put back.
void bakeTemporaryMatrices(std::unique_ptr<BakeTransformationAlgorithm>& bake, SharedImageSet& images,
                           const std::function<Eigen::Matrix4d(int)>& temporary);

/// Moves the mask of an image along with its voxels on the CPU, as a bake does: the mask is rendered for the image
/// (call this before the voxels move), rearranged by `move` and set as the image's explicit mask. An image without
/// a mask is left alone; a mask that cannot be rendered, or that `move` gives no result for, is dropped.
void moveMaskAlong(SharedImage& image, const std::function<std::unique_ptr<MemImage>(std::unique_ptr<MemImage>)>& move);

} // namespace Ravelith::ML

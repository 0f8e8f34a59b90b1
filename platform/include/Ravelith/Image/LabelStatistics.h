#pragma once

#include <Ravelith/Data/AlignedBox.h>

#include <map>

namespace Ravelith {

class SharedImageSet;

/// Statistics of label maps.
namespace LabelStatistics {

/// For every distinct label value of the set, its bounding box in voxel indices (lower and upper corner both
/// inclusive), taken over all frames and channels. Label values are the real values rounded to the nearest
/// integer; 0, the background, is left out. Empty for a null or empty set.
std::map<int, Geometry::AlignedBox> computeBounds(const SharedImageSet* set);

} // namespace LabelStatistics
} // namespace Ravelith

/*
 * Finds the voxel box of each nonzero label, in index coordinates and merged over all frames of a
 * set. A null set gives an empty map, and frames without pixels are skipped.
 */
#include <Ravelith/Image/LabelStatistics.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "../Algorithm/RealVoxels.h"

#include <cmath>

namespace Ravelith::LabelStatistics {

std::map<int, Geometry::AlignedBox> computeBounds(const SharedImageSet* set)
{
    std::map<int, Geometry::AlignedBox> bounds;
    if (!set)
        return bounds;
    for (int f = 0; f < set->size(); ++f)
    {
        SharedImage* frame = set->get(f);
        const MemImage* mem = frame ? frame->mem() : nullptr;
        if (!mem)
            continue;
        const ImageDescriptor& d = mem->descriptor();
        const std::vector<double> values = RealVoxels::read(*mem);
        const size_t channels = static_cast<size_t>(d.channels());
        const size_t nx = static_cast<size_t>(d.width()), ny = static_cast<size_t>(d.height());
        for (size_t i = 0; i < values.size(); ++i)
        {
            const double rounded = std::round(values[i]);
            // The negated comparison also drops NaN, and casting a value outside the int range
            // would be undefined. Label 0 gets no box.
            if (!(std::abs(rounded) <= 2147483647.0) || rounded == 0)
                continue;
            // With 4x3 slices and 2 channels, value 35 belongs to pixel 17, which is voxel (1, 1,
            // 1).
            const size_t p = i / channels;
            const Eigen::Vector3d voxel(double(p % nx), double((p / nx) % ny), double(p / (nx * ny)));
            bounds[static_cast<int>(rounded)].addPoint(voxel);
        }
    }
    return bounds;
}

} // namespace Ravelith::LabelStatistics

/*
 * Maps between a volume and the 2-D frames that are its slices along one axis, and copies single
 * slices in either direction by stepping through raw voxel memory with x fastest.
 */
#include "VolumeSlices.h"

#include <cstring>

namespace Ravelith::detail {

// Gives in-plane axes {1, 2} for axis 0, {0, 2} for axis 1 and {0, 1} for axis 2; other values are
// not checked.
VolumeSlicing::VolumeSlicing(int axis) : axis(axis), inPlane{axis == 0 ? 1 : 0, axis == 2 ? 1 : 2} {}

Eigen::Vector3i VolumeSlicing::volumeDimensions(const Eigen::Vector3i& frame, int count) const
{
    Eigen::Vector3i dims;
    dims[inPlane[0]] = frame.x();
    dims[inPlane[1]] = frame.y();
    dims[axis] = count;
    return dims;
}

Eigen::Vector3i VolumeSlicing::frameDimensions(const Eigen::Vector3i& volume) const
{
    return Eigen::Vector3i(volume[inPlane[0]], volume[inPlane[1]], 1);
}

void VolumeSlicing::copy(unsigned char* volume, const Eigen::Vector3i& volumeDims, unsigned char* frame, int index,
                         size_t pixelBytes, bool toVolume) const
{
    // Voxel strides of the volume along its three axes.
    const size_t stride[3] = {1, static_cast<size_t>(volumeDims.x()),
                              static_cast<size_t>(volumeDims.x()) * static_cast<size_t>(volumeDims.y())};
    const int width = volumeDims[inPlane[0]];
    const int height = volumeDims[inPlane[1]];
    // `index` has to lie within the volume along `axis`. In a 4 x 5 x 6 volume the strides are 1,
    // 4 and 20, so slice 2 along axis 1 starts at voxel 8 and its row v = 3 at 8 + 60 = 68.
    const size_t base = static_cast<size_t>(index) * stride[axis];
    for (int v = 0; v < height; ++v)
    {
        unsigned char* frameRow = frame + static_cast<size_t>(v) * static_cast<size_t>(width) * pixelBytes;
        unsigned char* volumeRow = volume + (base + static_cast<size_t>(v) * stride[inPlane[1]]) * pixelBytes;
        if (inPlane[0] == 0)
        {
            // Frame rows are volume rows: one block each.
            const size_t bytes = static_cast<size_t>(width) * pixelBytes;
            toVolume ? std::memcpy(volumeRow, frameRow, bytes) : std::memcpy(frameRow, volumeRow, bytes);
            continue;
        }
        // Only axis 0 gets here: neighbouring frame pixels then lie a whole volume row apart and
        // are copied one by one.
        const size_t step = stride[inPlane[0]] * pixelBytes;
        for (int u = 0; u < width; ++u)
        {
            unsigned char* voxel = volumeRow + static_cast<size_t>(u) * step;
            unsigned char* pixel = frameRow + static_cast<size_t>(u) * pixelBytes;
            toVolume ? std::memcpy(voxel, pixel, pixelBytes) : std::memcpy(pixel, voxel, pixelBytes);
        }
    }
}

} // namespace Ravelith::detail

#pragma once

#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <cstddef>

namespace Ravelith::detail {

/// How the slices of a volume along one axis relate to 2-D frames: frame pixel (u, v) of slice n is volume voxel
/// with index n along `axis`, u along `inPlane[0]` and v along `inPlane[1]` (the two other axes in their order).
struct VolumeSlicing
{
    explicit VolumeSlicing(int axis);

    int axis;
    int inPlane[2];

    /// The volume's dimensions for `count` frames of the frame dimensions.
    Eigen::Vector3i volumeDimensions(const Eigen::Vector3i& frame, int count) const;
    /// The dimensions of one frame of the volume.
    Eigen::Vector3i frameDimensions(const Eigen::Vector3i& volume) const;
    /// Copies slice `index` between the volume's voxels and a frame's pixels (toVolume: frame into volume),
    /// `pixelBytes` bytes per pixel with all channels.
    void copy(unsigned char* volume, const Eigen::Vector3i& volumeDims, unsigned char* frame, int index,
              size_t pixelBytes, bool toVolume) const;
};

} // namespace Ravelith::detail

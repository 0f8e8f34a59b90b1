#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>

namespace Ravelith {

class SharedImageSet;

/// Exact Euclidean distance maps of binary masks, frame by frame.
///
/// A voxel belongs to the mask when the real value of its single channel is not 0. Distances are measured between
/// voxel centres in voxel units (the spacing is not applied), exactly (separable lower-envelope transform, one
/// pass per axis). Voxels beyond the image count as outside the mask; an axis of extent 1 has no such voxels (a
/// 2-D image has no border along z).
///
/// "distanceMode" (an enumeration):
/// - UnsignedDistance (0, the default): with "innerDistance" false, every voxel outside the mask gets its distance
///   to the nearest mask voxel and every mask voxel 0; with "innerDistance" true, every mask voxel gets its
///   distance to the nearest voxel outside the mask (beyond the image included) and every other voxel 0.
/// - SignedDistance (3): outside the mask, the distance to the nearest mask voxel minus 0.5; inside, minus (the
///   distance to the nearest voxel outside the mask, beyond the image included, minus 0.5). Values change sign on
///   the voxel faces that bound the mask, and a plane k voxels from such a face reads k (outside) or -k (inside),
///   so d > 0 tells a point outside the mask. "innerDistance" is not read.
/// The values 1 and 2 select nothing and are refused. Where no voxel of the kind sought exists (a frame without
/// mask voxels; a single-voxel image filled by the mask) the distance is +infinity (signed, inside: -infinity).
///
/// The output set holds one image per input frame: 32-bit float, one channel, the frame's dimensions, spacing and
/// world placement, modality NA.
class DistanceTransformAlgorithm : public Algorithm
{
public:
    enum DistanceMode : int
    {
        UnsignedDistance = 0,
        SignedDistance = 3,
    };

    explicit DistanceTransformAlgorithm(SharedImageSet* input = nullptr);
    ~DistanceTransformAlgorithm() override;

    /// Created on a data list holding exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(SharedImageSet* input) { m_input = input; }
    SharedImageSet* input() const { return m_input; }

    /// IncompleteInput without an input or with an empty one; Unsupported for frames of several channels, an
    /// unknown pixel type or a distance mode other than 0 and 3 (all checked before anything is computed).
    void compute() override;
    /// The distance maps of the last successful run (once); empty otherwise.
    OwningDataList takeOutput() override;

    Parameter<int> p_distanceMode{"distanceMode", UnsignedDistance, this};
    Parameter<bool> p_innerDistance{"innerDistance", false, this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith

#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

#include <memory>
#include <vector>

namespace Ravelith {

class Mesh;
class SharedImageSet;

/// The surface of a binary mask as a triangle mesh, one mesh per frame of the input set, in frame order.
///
/// A voxel belongs to the mask when the real value of its single channel is not 0. Every voxel face between a mask
/// voxel and a voxel outside the mask, or the image border, becomes two triangles (the square split along one
/// diagonal), wound so that their normals point out of the mask in world space. Vertices sit on voxel corners: in
/// pixel coordinates (i - 0.5, j - 0.5, k - 0.5) for i, j, k from 0 to the extent, mapped to world coordinates
/// through the frame's placement (SharedImage::pixelToWorld). A corner is one vertex for all faces that meet there;
/// vertices are listed in scan order of the corners (x fastest, then y, then z), triangles by slice, then voxel in
/// scan order. A mask without voxels gives a mesh without vertices.
class LabelToMeshAlgorithm : public Algorithm
{
public:
    explicit LabelToMeshAlgorithm(SharedImageSet* input = nullptr);
    ~LabelToMeshAlgorithm() override;

    /// Created on a data list holding exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(SharedImageSet* input) { m_input = input; }

    /// IncompleteInput without an input or with an empty one; Unsupported for frames of several channels or an
    /// unknown pixel type (checked before anything is computed).
    void compute() override;
    /// The meshes of the last successful run (once); empty otherwise.
    OwningDataList takeOutput() override;

private:
    SharedImageSet* m_input = nullptr;
    std::vector<std::unique_ptr<Mesh>> m_output;
};

} // namespace Ravelith

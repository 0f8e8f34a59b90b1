#pragma once

#include <memory>

namespace Ravelith {
class AlgorithmFactory;
}

namespace Ravelith::Tool {

/// The algorithm factory "Seg" that the host's segmentation plug-in hands to the registry. It offers
/// "Seg.LabelToMesh", the platform's LabelToMeshAlgorithm (the surface of a mask as a triangle mesh in world
/// coordinates), with which the surface-distance metric meshes the masks of label maps, and
/// "Seg.FillLabelmapHoles", the platform's LabelMapFillHolesAlgorithm, which the operation FillLabelMapHoles runs.
std::unique_ptr<AlgorithmFactory> createSegmentationFactory();

} // namespace Ravelith::Tool

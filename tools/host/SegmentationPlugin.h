#pragma once

#include <memory>
#include <string_view>

namespace Ravelith {
class AlgorithmFactory;
}

namespace Ravelith::Tool {

/// The algorithm factory "Seg" that the host's segmentation plug-in hands to the registry. It offers
/// "Seg.LabelToMesh", the platform's LabelToMeshAlgorithm (the surface of a mask as a triangle mesh in world
/// coordinates), with which the surface-distance metric meshes the masks of label maps, and
/// "Seg.FillLabelmapHoles", the platform's LabelMapFillHolesAlgorithm, which the operation FillLabelMapHoles runs.
std::unique_ptr<AlgorithmFactory> createSegmentationFactory();

/// Whether the algorithm of the id is one of the plug-in's that work on the data they are made on and hand over no
/// data of their own ("Seg.FillLabelmapHoles" fills the holes of the label map in place): that data, as the run leaves
/// it, is its result.
bool worksOnItsInputs(std::string_view algorithmId);

} // namespace Ravelith::Tool

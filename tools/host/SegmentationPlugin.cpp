/*
 * Registers two platform algorithms in one factory and tells commandRun() which of them leaves its
 * result in its input.
 */
#include "SegmentationPlugin.h"

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/LabelMapFillHolesAlgorithm.h>
#include <Ravelith/Algorithm/LabelToMeshAlgorithm.h>

namespace Ravelith::Tool {

std::unique_ptr<AlgorithmFactory> createSegmentationFactory()
{
    auto factory = std::make_unique<AlgorithmFactory>("Seg");
    factory->registerAlgorithm<LabelToMeshAlgorithm>("LabelToMesh", "Segmentation;Label map to mesh");
    factory->registerAlgorithm<LabelMapFillHolesAlgorithm>("FillLabelmapHoles", "Segmentation;Fill label map holes");
    return factory;
}

bool worksOnItsInputs(std::string_view algorithmId)
{
    // The full id joins the factory's name and the registered name with a dot: renaming either
    // above without this literal makes commandRun() take the algorithm's own output instead.
    return algorithmId == "Seg.FillLabelmapHoles";
}

} // namespace Ravelith::Tool

#include "SegmentationPlugin.h"

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/LabelToMeshAlgorithm.h>

namespace Ravelith::Tool {

std::unique_ptr<AlgorithmFactory> createSegmentationFactory()
{
    auto factory = std::make_unique<AlgorithmFactory>("Seg");
    factory->registerAlgorithm<LabelToMeshAlgorithm>("LabelToMesh", "Segmentation;Label map to mesh");
    return factory;
}

} // namespace Ravelith::Tool

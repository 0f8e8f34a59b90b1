#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// Per-voxel channel gather of two aligned image elements: output channel j at voxel v is the value image's
/// channel index(v, j) at v, stored unchanged. The result is set under the output field; the value and index
/// elements stay. CPU only. Created through its constructor, not by name.
class ChannelGatherOperation : public Operation
{
public:
    ChannelGatherOperation(std::string valueField, std::string indexField, std::string outputField);
    ~ChannelGatherOperation() override;

    void process(DataItem& item) override;
    /// The gather works on the item as a whole: these always throw.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;

    bool doesNotModifyInput() const override { return true; }

    AdvancedParameter<std::string, Operation> p_valueField;
    AdvancedParameter<std::string, Operation> p_indexField;
    AdvancedParameter<std::string, Operation> p_outputField;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Data/Data.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Sets the modality code "modality" on every processed image set. The label-map code (8) is set only on sets
/// that can be label maps (every image unsigned 8-bit, one channel) unless the set is one already, and comes with
/// the optional "label_names" for the values 1, 2, ... (value 0 is "Background") in the set's label data
/// component. "modality" takes only the integer code.
class SetModalityOperation : public Operation
{
public:
    explicit SetModalityOperation(Data::Modality modality = Data::NA, const std::vector<std::string>& labelNames = {});
    ~SetModalityOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

    AdvancedParameter<Data::Modality, Operation> p_modality;
    AdvancedParameter<std::vector<std::string>, Operation> p_labelNames;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace Ravelith::ML {

class PadOperation;

/// Removes the padding that a padding operation (Pad, PadDims, PadDimsToNextMultiple) recorded under a record
/// identifier ("target_identifier"): the padding records in the context of the latest inversion entry of that
/// identifier are undone one after the other, every frame padded by its negated amounts through an owned Pad
/// operation (Mirror fills back what a recorded crop removed). The inversion entry stays in place.
class UndoPaddingOperation : public Operation
{
public:
    explicit UndoPaddingOperation(const std::string& targetIdentifier = {});
    ~UndoPaddingOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::string, Operation> p_targetIdentifier;

private:
    std::unique_ptr<PadOperation> m_pad;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Renames the fields "source" to "target", pair by pair: the element moves to the end of the item under its
/// new name, or takes the place of an existing target (whose element is dropped). An absent source and an
/// existing target are errors, or warnings when their flag is off.
class RenameOperation : public Operation
{
public:
    RenameOperation(const std::vector<std::string>& source = {}, const std::vector<std::string>& target = {},
                    bool throwErrorOnMissingSource = true, bool throwErrorOnExistingTarget = true);
    ~RenameOperation() override;
    bool selectsByPolicy() const override { return false; }
    bool selectsByApplyTo() const override { return false; }

    void process(DataItem& item) override;
    /// Refused: the operation only works on whole data items.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    AdvancedParameter<std::vector<std::string>, Operation> p_source;
    AdvancedParameter<std::vector<std::string>, Operation> p_target;
    AdvancedParameter<bool, Operation> p_throwErrorOnMissingSource;
    AdvancedParameter<bool, Operation> p_throwErrorOnExistingTarget;
};

} // namespace Ravelith::ML

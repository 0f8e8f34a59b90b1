#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Adds to a data item independent copies of fields under new names: source[i] is copied to target[i], in
/// list order, so a later position may copy what an earlier one added. A missing source is reported as
/// unexpected behaviour and skipped; an existing target is an error (earlier copies stay).
class CopyOperation : public Operation
{
public:
    CopyOperation(const std::vector<std::string>& source = {}, const std::vector<std::string>& target = {});
    ~CopyOperation() override;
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
};

} // namespace Ravelith::ML

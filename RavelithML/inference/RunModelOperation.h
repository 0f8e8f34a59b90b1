#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace Ravelith::ML {

class MachineLearningModel;

/// Runs a whole model (its configuration file with engine, pre- and post-processing) as one operation.
///
/// The model is created on the first item and kept for the operation's lifetime (a later "config_path" does not
/// replace it; a failed creation is tried again on the next item). The fields the model expects are taken from
/// the item: for a model expecting the single field "Input", the one "apply_to" name, or else the item's only
/// element when it is an image, is passed as "Input"; otherwise every expected field must be in the item under
/// its own name. Every field of the prediction is added to the item, which must not hold it yet.
///
/// Keys: "config_path" (required), the model configuration file or resource path.
class RunModelOperation : public Operation
{
public:
    explicit RunModelOperation(const std::string& configPath = {},
                               std::optional<std::unordered_set<std::string>> activeFields = std::nullopt);
    ~RunModelOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    /// The cached model; null before the first successful creation.
    const MachineLearningModel* model() const { return m_model.get(); }

    AdvancedParameter<std::string, Operation> p_configPath;

private:
    std::unique_ptr<MachineLearningModel> m_model;
};

} // namespace Ravelith::ML

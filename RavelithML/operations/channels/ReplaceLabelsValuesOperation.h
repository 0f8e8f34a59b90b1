#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <optional>
#include <vector>

namespace Ravelith {
class ReplaceValuesAlgorithm;
}

namespace Ravelith::ML {

/// Rewrites label values in place through the platform's ReplaceValuesAlgorithm: old_values[i] becomes
/// new_values[i], every other value becomes "default_value" when one is set, and the label data component
/// follows when "update_labelsdatacomponent" is on. Values are narrowed to their low 16 bits and handed to the
/// algorithm only after they changed. Unsigned 8- and 16-bit images only.
class ReplaceLabelsValuesOperation : public Operation
{
public:
    explicit ReplaceLabelsValuesOperation(std::vector<int> oldValues = {}, std::vector<int> newValues = {},
                                          bool updateLabelsDataComponent = true,
                                          std::optional<int> defaultValue = std::nullopt);
    ~ReplaceLabelsValuesOperation() override;

    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    /// Throws std::runtime_error for an image that is not unsigned 8- or 16-bit, before anything changes.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

    /// The owned algorithm, as the last call left it.
    const ReplaceValuesAlgorithm& algorithm() const { return *m_algorithm; }
    ReplaceValuesAlgorithm& algorithm() { return *m_algorithm; }

    AdvancedParameter<std::vector<int>, Operation> p_oldValues;
    AdvancedParameter<std::vector<int>, Operation> p_newValues;
    AdvancedParameter<std::optional<int>, Operation> p_defaultValue;
    AdvancedParameter<bool, Operation> p_updateLabelsDataComponent;

private:
    void sendValues() const;

    mutable bool m_valuesChanged = false;
    std::unique_ptr<ReplaceValuesAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML

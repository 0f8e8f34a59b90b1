#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Image/PaddingMode.h>

#include <optional>
#include <string>

namespace Ravelith::ML {

/// The five keys that say how the padding operations fill added voxels, registered with their operation in
/// this order: "padding_mode", "padding_value", "label_padding_mode" (a mode word, converted when used),
/// "label_padding_value" and "allow_dimension_change".
struct PaddingParameters
{
    PaddingParameters(Operation* owner, PaddingMode mode, std::optional<double> value,
                      std::optional<PaddingMode> labelMode, std::optional<unsigned char> labelValue,
                      bool allowDimensionChange);
    PaddingParameters(const PaddingParameters&) = delete;
    PaddingParameters& operator=(const PaddingParameters&) = delete;

    /// Gives the other parameters the values of these.
    void assignTo(PaddingParameters& other) const;

    AdvancedParameter<PaddingMode, Operation> mode;
    AdvancedParameter<std::optional<double>, Operation> value;
    AdvancedParameter<std::optional<std::string>, Operation> labelMode;
    AdvancedParameter<std::optional<unsigned char>, Operation> labelValue;
    AdvancedParameter<bool, Operation> allowDimensionChange;
};

} // namespace Ravelith::ML

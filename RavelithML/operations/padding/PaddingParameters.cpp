/*
 * Ties the padding settings to the operation that owns them and copies their values between
 * operations. Construction declares each parameter with its key and default, then assigns the
 * caller's values.
 */
#include <RavelithML/operations/padding/PaddingParameters.h>

namespace Ravelith::ML {

PaddingParameters::PaddingParameters(Operation* owner, PaddingMode modeValue, std::optional<double> valueValue,
                                     std::optional<PaddingMode> labelModeValue,
                                     std::optional<unsigned char> labelValueValue, bool allowDimensionChangeValue)
    : mode("padding_mode", PaddingMode::Mirror, owner, ParamRequired::No, {}, paddingModeToString, stringToPaddingMode,
           {"zero", "mirror", "clamp"})
    , value("padding_value", std::nullopt, owner)
    , labelMode("label_padding_mode", std::nullopt, owner)
    , labelValue("label_padding_value", std::nullopt, owner)
    , allowDimensionChange("allow_dimension_change", true, owner)
{
    mode = modeValue;
    value = valueValue;
    // The mode is stored as its word; an absent one stays absent, so label maps have no mode of
    // their own.
    labelMode = labelModeValue ? std::optional<std::string>(paddingModeToString(*labelModeValue)) : std::nullopt;
    labelValue = labelValueValue;
    allowDimensionChange = allowDimensionChangeValue;
}

void PaddingParameters::assignTo(PaddingParameters& other) const
{
    // Only values are copied, so the other parameters keep their own owner. An optional that is
    // empty here also empties its counterpart.
    other.mode = mode.value();
    other.value = value.value();
    other.labelMode = labelMode.value();
    other.labelValue = labelValue.value();
    other.allowDimensionChange = allowDimensionChange.value();
}

} // namespace Ravelith::ML

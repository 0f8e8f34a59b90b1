#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <vector>

namespace Ravelith::ML {

/// Maps intensities linearly, value → factor · value + bias, with the factor drawn in [1 − r, 1 + r] and the bias
/// in [−b · span, b · span] before every run, r from "random_range", b from "random_bias_range" (or r when that is
/// empty) and span the intensity range of the reference image. One pair serves all channels when both ranges
/// hold one value; otherwise each channel draws its own pair from its own span.
class RandomLinearIntensityMappingOperation : public RandomOperation<LinearIntensityMappingOperation>
{
public:
    explicit RandomLinearIntensityMappingOperation(double range = 0.0, double probability = 1.0);
    RandomLinearIntensityMappingOperation(const std::vector<double>& range, const std::vector<double>& biasRange,
                                          double probability);
    ~RandomLinearIntensityMappingOperation() override;

    using RandomOperation<LinearIntensityMappingOperation>::randomizeOperation;
    void randomizeOperation(const DataElement* element) override;

    AdvancedParameter<std::vector<double>, Operation> p_randomRange;
    AdvancedParameter<std::vector<double>, Operation> p_randomBiasRange;

private:
    /// Factor [1], bias [0], with the report of bounds that are not finite.
    void fallBack();
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <vector>

namespace Ravelith::ML {

/// Maps every intensity x of images and vectors in place to factor · x + bias, with one factor and bias for
/// every channel or one per channel (a list of one value serves every channel). The lists are read at every
/// call, so they may change between calls.
class LinearIntensityMappingOperation : public Operation
{
public:
    explicit LinearIntensityMappingOperation(double factor = 1.0, double bias = 0.0);
    LinearIntensityMappingOperation(const std::vector<double>& factor, const std::vector<double>& bias);
    ~LinearIntensityMappingOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::vector<double>, Operation> p_factor;
    AdvancedParameter<std::vector<double>, Operation> p_bias;

private:
    /// Raises the refusal of a list that holds more than one value but not one per channel.
    void checkLengths(int channels) const;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <string>

namespace Ravelith::ML {

/// Standardises every channel of every image in place: (x - mean) / std with the sample standard deviation
/// (divisor count - 1); a channel whose deviation is 0 becomes 0. With "keep_background" the pixels whose
/// real value equals "background_value" take no part in the statistics and keep that value (a NaN background
/// matches no pixel). A set with an image that is not float is first converted as a whole by an implicit
/// MakeFloatOperation. The display window of the result is 4 around 0.
class NormalizeNormalOperation : public Operation
{
public:
    explicit NormalizeNormalOperation(bool keepBackground = false, float backgroundValue = 0.f);
    ~NormalizeNormalOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<bool, Operation> p_keepBackground;
    AdvancedParameter<float, Operation> p_backgroundValue;
};

} // namespace Ravelith::ML

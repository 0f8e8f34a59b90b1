#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Maps every channel of every image linearly so that its minimum becomes "min" and its maximum "max"
/// (min > max inverts; a constant channel becomes "min"). The result is float: a set whose images are all float
/// is changed in place and returned; any other set stays untouched and a new set of float images (shift 0,
/// scale 1) is returned. The display window of the result spans [min, max]. The deprecated key
/// "apply_to_label" chooses the processing policy unless "processing_policy" is given too.
class NormalizeUniformOperation : public Operation
{
public:
    explicit NormalizeUniformOperation(float min = 0.f, float max = 1.f);
    ~NormalizeUniformOperation() override;

    bool configure(const Properties& properties) override;
    bool readsApplyToLabel() const override { return true; }
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<float, Operation> p_min;
    AdvancedParameter<float, Operation> p_max;
};

} // namespace Ravelith::ML

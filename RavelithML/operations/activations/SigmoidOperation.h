#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// The logistic activation 1 / (1 + e^(-scale · x)) of every intensity of images and vectors, in place; the
/// set's 2-D and 3-D display options then show [0, 1] (window 1, level 0.5).
class SigmoidOperation : public Operation
{
public:
    explicit SigmoidOperation(float scale = 1.f);
    ~SigmoidOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<float, Operation> p_scale;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// The hyperbolic tangent of every intensity of images and vectors, in place: tanh(scale · x), "scale" a factor on
/// x as the sigmoid takes its own (1 by default: tanh(x)); the set's 2-D and 3-D display options then show [-1, 1]
/// (window 2, level 0).
class TanhOperation : public Operation
{
public:
    explicit TanhOperation(float scale = 1.f);
    ~TanhOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<float, Operation> p_scale;
};

} // namespace Ravelith::ML

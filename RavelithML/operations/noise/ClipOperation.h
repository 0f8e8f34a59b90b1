#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Clamps the intensities of images and vectors in place to [min, max]: the lower bound is applied first, so
/// with min > max every value becomes max. A NaN value stays NaN and a NaN bound clamps nothing on its side; a
/// configuration refuses a NaN bound (it takes infinities).
class ClipOperation : public Operation
{
public:
    explicit ClipOperation(float min = 0.f, float max = 1.f);
    ~ClipOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<float, Operation> p_min;
    AdvancedParameter<float, Operation> p_max;
};

} // namespace Ravelith::ML

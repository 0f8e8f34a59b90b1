#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// Gamma correction of every image of a set, in place, relative to the image's own intensity range: real
/// values are brought onto [0, 1] by the image's minimum and maximum (one pair over all channels), raised to
/// the power "gamma" and brought back. An image whose range is below FLT_EPSILON is left as it is.
///
/// On the GPU path the range comes from the engine's reductions, so any pixel type the GPU takes is corrected;
/// on the CPU path the images must be float ("Input image must be float", raised when the loop reaches such an
/// image: the images before it stay corrected).
class GammaCorrectionOperation : public Operation
{
public:
    explicit GammaCorrectionOperation(double gamma = 1.0);
    ~GammaCorrectionOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<double, Operation> p_gamma;
};

} // namespace Ravelith::ML

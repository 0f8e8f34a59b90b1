#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// The value on the CPU, in double precision: exactly 0 or 1 where e^(-scale · x) overflows or vanishes.
struct SigmoidFunction
{
    double scale = 1.0;
    double operator()(double x) const;
};

/// The GLSL text over the operand's text; the scale is written in its shortest form, in parentheses when
/// negative.
struct SigmoidGlsl
{
    float scale = 1.f;
    std::string operator()(const std::string& operand) const;
};

/// The logistic activation 1 / (1 + e^(-scale · x)) of every intensity of images and vectors, in place; the
/// set's 2-D and 3-D display options then show [0, 1] (window 1, level 0.5).
class SigmoidOperation : public Operation
{
public:
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    using SigmoidExpr = decltype(ImageMath::unaryFunction(std::declval<const SetLeaf&>(), SigmoidFunction{},
                                                          SigmoidGlsl{}));

    explicit SigmoidOperation(float scale = 1.f);
    ~SigmoidOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    static SigmoidExpr tree(const SetLeaf& x, float scale);

    AdvancedParameter<float, Operation> p_scale;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::SigmoidOperation::SetLeaf,
                                     Ravelith::ML::SigmoidOperation::SigmoidExpr);

#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

struct TanhFunction
{
    double operator()(double x) const;
};

struct TanhGlsl
{
    std::string operator()(const std::string& operand) const;
};

/// The hyperbolic tangent of every intensity of images and vectors, in place; the set's 2-D and 3-D display
/// options then show [-1, 1] (window 2, level 0). "scale" is accepted and written back but does not change
/// the mapping.
class TanhOperation : public Operation
{
public:
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    using TanhExpr = decltype(ImageMath::unaryFunction(std::declval<const SetLeaf&>(), TanhFunction{}, TanhGlsl{}));

    explicit TanhOperation(float scale = 1.f);
    ~TanhOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    static TanhExpr tree(const SetLeaf& x);

    AdvancedParameter<float, Operation> p_scale;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::TanhOperation::SetLeaf, Ravelith::ML::TanhOperation::TanhExpr);

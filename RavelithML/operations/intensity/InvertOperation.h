#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Negates the intensities of images and vectors in place and negates the level of the set's 2-D and 3-D
/// display options (adding them when missing), so that applying it twice restores both.
class InvertOperation : public Operation
{
public:
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    using InvertExpr = decltype(-std::declval<const SetLeaf&>());

    InvertOperation();
    ~InvertOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    static InvertExpr tree(const SetLeaf& x);
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::InvertOperation::SetLeaf, Ravelith::ML::InvertOperation::InvertExpr);

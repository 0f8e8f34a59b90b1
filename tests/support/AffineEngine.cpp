// The affine test engine's tree is instantiated here, once.
#include <support/TestEngines.h>

#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/imagemath/ImageExpressions.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML::test {

namespace {
using SetLeaf = ImageMath::Array<SharedImageSet>;
using Constant = ImageMath::Scalar<double>;
using AffineExpr = decltype(std::declval<const SetLeaf&>() * std::declval<const Constant&>() +
                            std::declval<const Constant&>());
} // namespace

} // namespace Ravelith::ML::test

// AffineExpr has to name the exact type of the expression assigned in predict(), so a change to
// that formula needs the same change in the alias.
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::test::SetLeaf, Ravelith::ML::test::AffineExpr);

namespace Ravelith::ML::test {

// Gives a * x + b for each pixel value: with a = 2 and b = 1, 3 becomes 7; the defaults keep the
// values.
DataItem AffineEngine::predict(const DataItem& item)
{
    const Properties& extra = engineConfiguration().extraProperties();
    const double a = extra.paramOr<double>("a", 1.0);
    const double b = extra.paramOr<double>("b", 0.0);
    checkInputFields(item);
    DataItem result;
    const auto& inputs = engineConfiguration().p_inputFields.value();
    const auto& outputs = engineConfiguration().p_outputFields.value();
    // Fields pair up by position, and the shorter list ends the loop.
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
    {
        // The deep copy keeps the caller's item unchanged; an element without images passes
        // through as that copy.
        std::shared_ptr<DataElement> copy(item.get(inputs[i])->clone(DataElement::DeepCopy));
        if (auto* images = dynamic_cast<SISBasedElement*>(copy.get()); images && images->sis())
        {
            // Both leaves wrap the copy's set, so the result overwrites its input in place.
            SetLeaf x(*images->sis()), out(*images->sis());
            out = x * Constant(a) + Constant(b);
        }
        result.set(outputs[i], std::move(copy));
    }
    return result;
}

} // namespace Ravelith::ML::test

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::test::SetLeaf, Ravelith::ML::test::AffineExpr);

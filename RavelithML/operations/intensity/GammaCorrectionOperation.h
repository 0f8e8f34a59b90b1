#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// The gamma curve on the CPU over an image's range [min, max]: range · ((x − min) / range)^gamma + min, in
/// double precision with the range subtracted in single precision.
struct GammaFunction
{
    float min = 0.f;
    float max = 1.f;
    double gamma = 1.0;
    double operator()(double x) const;
};

/// The GLSL text of the curve over the operand's text, with gamma cast to the operand's type ("float" for one
/// channel, else vecN).
struct GammaGlsl
{
    float min = 0.f;
    float max = 1.f;
    int channels = 1;
    double gamma = 1.0;
    std::string operator()(const std::string& operand) const;
};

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
    using ImageLeaf = ImageMath::Array<SharedImage>;
    using GammaExpr = decltype(ImageMath::unaryFunction(std::declval<const ImageLeaf&>(), GammaFunction{},
                                                        GammaGlsl{}));

    explicit GammaCorrectionOperation(double gamma = 1.0);
    ~GammaCorrectionOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    static GammaExpr tree(const ImageLeaf& x, float min, float max, double gamma, int channels);

    AdvancedParameter<double, Operation> p_gamma;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::GammaCorrectionOperation::ImageLeaf,
                                     Ravelith::ML::GammaCorrectionOperation::GammaExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                    Ravelith::ML::GammaCorrectionOperation::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                    Ravelith::ML::GammaCorrectionOperation::ImageLeaf);

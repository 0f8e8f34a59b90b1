#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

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

/// The expression tree of GammaCorrectionOperation and the range reductions it runs on.
namespace GammaCorrectionTrees {

using ImageLeaf = ImageMath::Array<SharedImage>;
using GammaExpr = decltype(ImageMath::unaryFunction(std::declval<const ImageLeaf&>(), GammaFunction{}, GammaGlsl{}));

GammaExpr tree(const ImageLeaf& x, float min, float max, double gamma, int channels);

} // namespace GammaCorrectionTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::GammaCorrectionTrees::ImageLeaf,
                                     Ravelith::ML::GammaCorrectionTrees::GammaExpr);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::min, Ravelith::ML::GammaCorrectionTrees::ImageLeaf);
RAVELITH_IMAGEMATH_EXTERN_REDUCTION(Ravelith::ImageMath::ImgOps::max, Ravelith::ML::GammaCorrectionTrees::ImageLeaf);

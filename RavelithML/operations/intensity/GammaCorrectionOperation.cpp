/*
 * Applies a gamma curve to each image of a set in place, stretched over that image's own value
 * range so that its minimum and maximum stay put for a positive gamma. The range is found first,
 * by reduction on the GPU or from the typed pixels on the CPU, and then goes into one expression
 * that carries the same formula twice, as a C++ functor and as GLSL text.
 */
#include <RavelithML/operations/intensity/GammaCorrectionOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/intensity/GammaCorrectionOperationTrees.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <cfloat>
#include <cmath>

namespace Ravelith::ML {

double GammaFunction::operator()(double x) const
{
    // Subtracted in float before widening, as the GLSL form does. With min 0, max 4 and gamma 2, x
    // = 2 gives 4 · 0.5² + 0 = 1.
    const double range = static_cast<double>(max - min);
    const double m = static_cast<double>(min);
    return range * std::pow((x - m) / range, gamma) + m;
}

std::string GammaGlsl::operator()(const std::string& operand) const
{
    const float range = max - min;
    // GLSL's pow wants base and exponent of the same type, so three channels need a vec3 exponent.
    // The parentheses around min in the text keep a negative one from forming "--".
    const std::string type = channels == 1 ? "float" : fmt::format("vec{}", channels);
    return fmt::format("{} * pow(({}-({}))/{}, {}({})) + ({})", range, operand, min, range, type, gamma, min);
}

GammaCorrectionOperation::GammaCorrectionOperation(double gamma)
    : Operation("GammaCorrectionOperation", EverythingButLabels)
    , p_gamma("gamma", 1.0, this, ParamRequired::Yes)
{
    p_gamma.setFiniteOnly();
    p_gamma.setValue(gamma);
}

GammaCorrectionOperation::~GammaCorrectionOperation() = default;

GammaCorrectionTrees::GammaExpr GammaCorrectionTrees::tree(const ImageLeaf& x, float min, float max, double gamma,
                                                           int channels)
{
    return ImageMath::unaryFunction(x, GammaFunction{min, max, gamma}, GammaGlsl{min, max, channels, gamma});
}

std::shared_ptr<SharedImageSet> GammaCorrectionOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    // Tested before the set is dereferenced below; a null or empty input comes back as it is.
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage& image = *input->get(i);
        float min = 0.f, max = 1.f;
        if (useGPU(input.get()))
        {
            // One pair over all channels; a channel without numbers makes the range NaN.
            const GammaCorrectionTrees::ImageLeaf x(image);
            min = static_cast<float>(x.min().minCoeff<Eigen::PropagateNaN>());
            max = static_cast<float>(x.max().maxCoeff<Eigen::PropagateNaN>());
        }
        else
        {
            const auto* memory = TypedImage<float>::cast(input->mem(i));
            if (!memory)
                throwOperationError("Input image must be float");
            const auto [lo, hi] = memory->getRange();
            const ImageDescriptor& d = memory->descriptor();
            // Undoes the descriptor's scale and shift on the stored range: a stored 6 with scale 2
            // and shift 1 becomes 6 / 2 − 1 = 2.
            min = static_cast<float>(double(lo) / d.scale() - d.shift());
            max = static_cast<float>(double(hi) / d.scale() - d.shift());
        }
        // The range is the divisor of the curve, so a constant image would give 0 / 0; it is left
        // unchanged and the loop goes on to the next one.
        if (std::abs(max - min) < FLT_EPSILON)
            continue;
        // Source and destination wrap the same image, which works because each voxel depends only
        // on itself and on the range already computed.
        const GammaCorrectionTrees::ImageLeaf x(image);
        GammaCorrectionTrees::ImageLeaf out(image);
        out = GammaCorrectionTrees::tree(x, min, max, p_gamma.value(), image.descriptor().channels());
    }
    return input;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::GammaCorrectionTrees::ImageLeaf,
                                          Ravelith::ML::GammaCorrectionTrees::GammaExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::min,
                                         Ravelith::ML::GammaCorrectionTrees::ImageLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::GammaCorrectionTrees::ImageLeaf);

RAVELITH_REGISTER_OPERATION(GammaCorrectionOperation);

/*
 * Passes whole images through, padded so that each axis length is a multiple of
 * "dimension_divisor". No box is ever computed: computeROI returns nothing, and extractROI ignores
 * its region argument and works out the target size itself.
 */
#include <RavelithML/patches/DefaultROISampler.h>

#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cstdint>
#include <string>

namespace Ravelith::ML {

DefaultROISampler::DefaultROISampler()
    : ImageROISampler("DefaultROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
    , p_dimensionDivisor("dimension_divisor", 1, this)
{
    p_dimensionDivisor = 1;
}

DefaultROISampler::~DefaultROISampler() = default;

bool DefaultROISampler::configure(const Properties& properties)
{
    // Kept because the base configure may overwrite the parameter; a value below 1 is rolled back
    // to this one and the call fails, whatever the base returned.
    const int previous = p_dimensionDivisor.value();
    const bool configured = ImageROISampler::configure(properties);
    if (p_dimensionDivisor.value() >= 1)
        return configured;
    Log::write(Log::Error, logCategory(), "Dimension divisors must be strictly positive.");
    p_dimensionDivisor = previous;
    return false;
}

std::optional<RegionOfInterest> DefaultROISampler::computeROI(const SharedImageSet*) const
{
    return std::nullopt;
}

std::unique_ptr<SharedImageSet> DefaultROISampler::extractROI(const SharedImageSet* images,
                                                              std::optional<RegionOfInterest>) const
{
    if (!images || images->empty())
        throw ImageSamplersException("Got empty image.");
    const ImageDescriptor descriptor = images->get(-1)->descriptor();
    const int divisor = p_dimensionDivisor.value();
    // The parameter can be set directly, past configure's check.
    if (divisor < 1)
        throw ImageSamplersException("Dimension divisors must be strictly positive.");
    // In 64 bits: a divisor near the largest int must not overflow the rounding up.
    GridSize64 target = descriptor.dimensions().cast<std::int64_t>();
    // Rounds up only the axes the image has. With divisor 16, a length of 100 becomes (6 + 1) * 16
    // = 112, while 96 stays.
    for (int a = 0; a < descriptor.dimension(); ++a)
        if (target[a] % divisor > 0)
            target[a] = (target[a] / divisor + 1) * divisor;
    // Must precede the cast to int below, which could not hold an oversized 64-bit target.
    if (const std::string refusal = imageSizeRefusal("dimension_divisor", target, descriptor.channels());
        !refusal.empty())
        throw ImageSamplersException(refusal);
    std::unique_ptr<SharedImageSet> result = padImageToDimensions(images, target.cast<int>(),
                                                                  paddingModeForImage(*images));
    // Without a padded set the input is cloned, so the caller still receives a set of its own.
    if (!result)
        result = images->clone();
    recordSampling(*result);
    return result;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(DefaultROISampler);

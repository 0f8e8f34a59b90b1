#pragma once

#include <RavelithML/patches/ImageROISampler.h>

namespace Ravelith::ML {

/// Keeps each whole image and pads it (centred) so that every image axis becomes a multiple of
/// "dimension_divisor" (at least 1); the single slice of a 2-D image stays as it is. An image that needs no
/// padding comes back as a copy. Boxes are neither computed nor used.
class DefaultROISampler : public ImageROISampler
{
public:
    DefaultROISampler();
    ~DefaultROISampler() override;

    /// The base configuration; a "dimension_divisor" below 1 is refused (logged), keeping the previous value.
    bool configure(const Properties& properties) override;

    /// No box.
    std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;
    /// The whole set, padded; the box is ignored.
    std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images,
                                               std::optional<RegionOfInterest> roi) const override;

    AdvancedParameter<int, Operation> p_dimensionDivisor;
};

} // namespace Ravelith::ML

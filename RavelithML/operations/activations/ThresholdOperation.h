#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Binary masks of images and vectors: every channel of every voxel becomes 1 where its real value is strictly
/// greater than "value" and 0 elsewhere (a value equal to the threshold, a NaN value and every value under a
/// NaN threshold give 0; a configuration refuses a NaN threshold and takes infinities). The set's 2-D and 3-D display
/// options then show [0, 1] (window 1, level 0.5).
///
/// The result is written into the input images, keeping their pixel types, unless "to_ubyte" asks for uint8
/// and the set holds no uint8 image, or an image maps its intensities (shift not 0 or scale not 1): then it
/// goes into a new set of uint8 images (shift 0, scale 1) with the input images' geometry and matrices.
class ThresholdOperation : public Operation
{
public:
    explicit ThresholdOperation(double value = 0.0, bool toUbyte = false);
    ~ThresholdOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<double, Operation> p_value;
    AdvancedParameter<bool, Operation> p_toUbyte;
};

} // namespace Ravelith::ML

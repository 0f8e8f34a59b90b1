#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Image/PaddingMode.h>

#include <memory>

namespace Ravelith {
class BakeTransformationAlgorithm;
}

namespace Ravelith::ML {

/// Resamples every image set so that the world matrices of its images are applied to the pixels, label maps with
/// nearest and other images with linear sampling; samples outside the source follow "padding_mode" (zero gives
/// (0, 0, 0, 0)). The mask of the current image is baked the same way and set on the result as an explicit mask.
/// A set without a transformation to bake is returned as it is.
class BakeTransformationOperation : public Operation
{
public:
    explicit BakeTransformationOperation(PaddingMode paddingMode = PaddingMode::Zero);
    ~BakeTransformationOperation() override;

    bool doesNotModifyInput() const override { return true; }
    /// The baked set; null (with an error logged) when the image or its mask could not be baked.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// Uses the given algorithm object for every later bake (the operation creates its own otherwise).
    void setBakeAlgorithm(std::unique_ptr<BakeTransformationAlgorithm> algorithm);

    AdvancedParameter<PaddingMode, Operation> p_paddingMode{
        "padding_mode",      PaddingMode::Zero,          this, ParamRequired::No, {}, paddingModeToString,
        stringToPaddingMode, {"zero", "mirror", "clamp"}};

private:
    mutable std::unique_ptr<BakeTransformationAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML

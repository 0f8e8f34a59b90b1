#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/cropping/DeformationWarp.h>

#include <Ravelith/Image/PaddingMode.h>

#include <memory>
#include <vector>

namespace Ravelith {
class BakeDeformationAlgorithm;
class Deformation;
} // namespace Ravelith

namespace Ravelith::ML {

/// Warps the images, label maps, keypoints and boxes of an item by the deformation that a stationary velocity
/// field (`velocityField`, one image per frame, the vector in the channels) generates: integrated by scaling and
/// squaring on the grid of the item's first image element, or by Euler flow steps on the field's own grid. Every
/// element is warped by the same per-frame dense deformations. With a record identifier, every warped image set
/// carries the negated field (InverseVelocityFieldComponent) and "InvertDiffeomorphism" is recorded as inverse.
class DiffeomorphismOperation : public InvertibleOperation
{
public:
    explicit DiffeomorphismOperation(std::shared_ptr<SharedImageSet> velocityField = nullptr,
                                     PaddingMode paddingMode = PaddingMode::Clamp, bool adjustSize = false,
                                     bool scaleAndSquare = true, int numIntegrationSteps = 5);
    ~DiffeomorphismOperation() override;

    /// Refuses an item whose first image element and `velocityField` differ in frame count (or without field).
    void process(DataItem& item) override;
    using Operation::process;
    /// Reads "padding_mode" first (a refused word is logged and gives false, nothing else applied), then the
    /// other keys.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;

    /// Fills the per-frame deformations by scaling and squaring the field resampled onto the reference set.
    void scalingAndSquaring(const std::shared_ptr<SharedImageSet>& reference);

    std::shared_ptr<SharedImageSet> velocityField;

    DeformationWarp::PaddingParameter p_paddingMode{"padding_mode",
                                                    PaddingMode::Clamp,
                                                    this,
                                                    ParamRequired::No,
                                                    {},
                                                    paddingModeToString,
                                                    stringToPaddingMode,
                                                    DeformationWarp::paddingWords()};
    AdvancedParameter<bool, Operation> p_adjustSize{"adjust_size", false, this, ParamRequired::No};
    AdvancedParameter<bool, Operation> p_scaleAndSquare{"scale_and_square", true, this, ParamRequired::No};
    AdvancedParameter<int, Operation> p_numIntegrationSteps{"num_integration_steps", 5, this, ParamRequired::No};

protected:
    Specs getInverseSpecsImpl() const override;

private:
    void flowIntegration(const SharedImageSet& reference);

    mutable std::unique_ptr<BakeDeformationAlgorithm> m_bakeAlgorithm;
    std::vector<std::shared_ptr<Deformation>> m_deformations;
};

} // namespace Ravelith::ML

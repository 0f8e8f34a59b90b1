#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace Ravelith {
class SharedImage;
}

namespace Ravelith::ML {

class ImageResampler;

/// Pastes a template image, read from "template_path", into every frame of the image sets it is applied to.
///
/// The template is read once per path string and kept for the life of the operation. Per call it is rotated
/// once by the Euler angles "template_rotation"; per frame it is placed on the frame's centre, shifted by
/// "template_translation", and resampled onto the frame's grid. Then, unless "add_values_to_existing", the
/// frame is cleared wherever the template is above 0, and the template times "template_mult_factor" is added
/// (a factor of exactly 0 adds nothing). Values are taken in real units (stored / scale − shift) on both sides.
class TemplateInpaintingOperation : public Operation
{
public:
    TemplateInpaintingOperation(std::string templatePath = "",
                                const Eigen::Vector3d& templateRotation = Eigen::Vector3d::Zero(),
                                const Eigen::Vector3d& templateTranslation = Eigen::Vector3d::Zero(),
                                bool addValuesToExisting = false, float templateMultFactor = 1.0f);
    ~TemplateInpaintingOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::string, Operation> p_templatePath;
    AdvancedParameter<Eigen::Vector3d, Operation> p_templateRotation;
    AdvancedParameter<Eigen::Vector3d, Operation> p_templateTranslation;
    AdvancedParameter<bool, Operation> p_addValuesToExisting;
    AdvancedParameter<float, Operation> p_templateMultFactor;

private:
    /// The template of the current path, read on its first use.
    std::shared_ptr<SharedImageSet> cachedTemplate() const;
    /// Blends the resampled template's first image (element type U) into the frame.
    template <typename U>
    void blendTemplate(SharedImage& frame, const SharedImageSet& resampled) const;

    mutable std::unordered_map<std::string, std::shared_ptr<SharedImageSet>> m_templateCache;
    std::unique_ptr<ImageResampler> m_resampler;
};

} // namespace Ravelith::ML

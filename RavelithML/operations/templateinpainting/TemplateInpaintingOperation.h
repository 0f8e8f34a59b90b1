#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace Ravelith::ML {

class ImageResampler;

/// Pastes a template image, read from "template_path", into every frame of the image sets it is applied to.
///
/// The template is read once per path string and kept for the life of the operation. Per call it is rotated
/// once by the Euler angles "template_rotation"; per frame it is placed on the frame's centre, shifted by
/// "template_translation", and resampled onto the input's grid. Then, unless "add_values_to_existing", the
/// frame is cleared wherever the template is above 0, and the template times "template_mult_factor" is added
/// (a factor of exactly 0 adds nothing). Values are taken in real units (stored / scale − shift) on both sides.
class TemplateInpaintingOperation : public Operation
{
public:
    /// A frame, its pixel type resolved when evaluated.
    using FrameLeaf = ImageMath::Array<SharedImage>;
    /// A resampled template of element type U.
    template <typename U>
    using TemplateLeaf = ImageMath::Array<SharedImage, U>;
    /// x − x · (m > 0): cleared where the template is above 0.
    template <typename U>
    using MaskOutExpr = decltype(std::declval<const FrameLeaf&>() -
                                 std::declval<const FrameLeaf&>() * (std::declval<const TemplateLeaf<U>&>() > 0));
    /// x + m · f, with f in single precision.
    template <typename U>
    using ScaledAddExpr = decltype(std::declval<const FrameLeaf&>() + std::declval<const TemplateLeaf<U>&>() * 0.f);

    TemplateInpaintingOperation(std::string templatePath = "",
                                const Eigen::Vector3d& templateRotation = Eigen::Vector3d::Zero(),
                                const Eigen::Vector3d& templateTranslation = Eigen::Vector3d::Zero(),
                                bool addValuesToExisting = false, float templateMultFactor = 1.0f);
    ~TemplateInpaintingOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// The trees of the blend, built over the caller's leaves.
    template <typename U>
    static MaskOutExpr<U> maskOutTree(const FrameLeaf& frame, const TemplateLeaf<U>& tpl)
    {
        return frame - frame * (tpl > 0);
    }
    template <typename U>
    static ScaledAddExpr<U> scaledAddTree(const FrameLeaf& frame, const TemplateLeaf<U>& tpl, float factor)
    {
        return frame + tpl * factor;
    }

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

#define RAVELITH_TEMPLATE_INPAINTING_TREES(MACRO, U)                                                                   \
    MACRO(Ravelith::ML::TemplateInpaintingOperation::FrameLeaf,                                                        \
          Ravelith::ML::TemplateInpaintingOperation::MaskOutExpr<U>);                                                  \
    MACRO(Ravelith::ML::TemplateInpaintingOperation::FrameLeaf,                                                        \
          Ravelith::ML::TemplateInpaintingOperation::ScaledAddExpr<U>)
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int8_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint8_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int16_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint16_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, int32_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, uint32_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, float);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT, double);

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/padding/PaddingParameters.h>

#include <Ravelith/Image/PaddingMode.h>

#include <Eigen/Core>

#include <optional>
#include <string>

namespace Ravelith::ML {

/// Pads or crops every image of an image element along each axis by the voxels given for the start (before)
/// and the end (after) of the axis: positive amounts add voxels, filled by the padding mode, negative ones
/// remove voxels. Retained voxels keep their world positions. Label maps may have their own padding mode and
/// value. Run with a record identifier, it attaches to its inversion entry a padding record (the descriptor
/// before and the amounts applied, per image) from which the padding can be undone.
///
/// Keys: "pad_size_x", "pad_size_y", "pad_size_z" (before, after); "padding_mode" ("zero", "mirror",
/// "clamp"); "padding_value" (the constant of Zero padding, 0 when absent); "label_padding_mode" and
/// "label_padding_value" (used for label maps instead); "allow_dimension_change" (when false, an axis along
/// which an image has one voxel is never padded or cropped).
///
/// On the GPU the padding is done with block assignments of image expressions; on the CPU by the platform's
/// ImageProcessing::computePadded. Both give the same voxels, except that a fractional Zero value is rounded
/// on the GPU path and truncated on the CPU path.
class PadOperation : public InvertibleOperation
{
public:
    explicit PadOperation(const Eigen::Vector2i& padSizeX = Eigen::Vector2i::Zero(),
                          const Eigen::Vector2i& padSizeY = Eigen::Vector2i::Zero(),
                          const Eigen::Vector2i& padSizeZ = Eigen::Vector2i::Zero(),
                          PaddingMode paddingMode = PaddingMode::Mirror, std::optional<double> paddingValue = {},
                          std::optional<PaddingMode> labelPaddingMode = {},
                          std::optional<unsigned char> labelPaddingValue = {}, bool allowDimensionChange = true);
    ~PadOperation() override;

    /// The base configuration (which names the padding values that the modes leave without effect), then the refusal
    /// of an unknown "label_padding_mode" word (an exception); the base's answer.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// Names the padding values that the modes leave without effect (those that hold a value), as configure() names
    /// those given; throws for an unknown "label_padding_mode" word.
    void checkParams() const;

    AdvancedParameter<Eigen::Vector2i, Operation> p_padSizeX;
    AdvancedParameter<Eigen::Vector2i, Operation> p_padSizeY;
    AdvancedParameter<Eigen::Vector2i, Operation> p_padSizeZ;
    PaddingParameters padding;

protected:
    void refuseUnknownLabelMode() const;
    /// "Pad" with the amounts negated and the same modes and values.
    Specs getInverseSpecsImpl() const override;
};

} // namespace Ravelith::ML

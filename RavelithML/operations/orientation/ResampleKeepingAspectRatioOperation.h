#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>

#include <optional>
#include <string>

namespace Ravelith {
class SharedImage;
}

namespace Ravelith::ML {

/// Resamples every frame to target dimensions of which at least one is given; the others follow from the
/// frame's own proportions with respect to a reference axis.
///
/// "keep_aspect_ratio_wrt" names the reference axis ("x", "y" or "z"); when it is empty the axis follows from
/// the given dimensions (the only one given, or x when all three are). An axis whose "target_dim_…" holds no
/// value is scaled by target / reference size of the frame's reference axis (the fraction dropped, at least
/// 1). Each frame is resampled by an inner ResampleDims operation with its own settings.
class ResampleKeepingAspectRatioOperation : public Operation
{
public:
    /// Throws OperationException when the arguments break a rule of checkParams().
    explicit ResampleKeepingAspectRatioOperation(std::string keepAspectRatioWrt = {}, std::optional<int> targetDimX = 1,
                                                 std::optional<int> targetDimY = 1, std::optional<int> targetDimZ = 1);
    ~ResampleKeepingAspectRatioOperation() override;

    /// The base configuration, then checkParams() (which raises); false when the base configuration failed.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// Raises an operation error when the parameters name no usable reference axis.
    void checkParams() const;
    /// The reference axis: the configured character, or the one the given dimensions imply; none when there is
    /// no single one.
    std::optional<char> determineKeepAspectRatioWrt() const;
    std::optional<int> getTargetDim(char axis) const;
    /// The image's size along the axis (1 for z of an image without slices).
    int getReferenceDim(char axis, const SharedImage& image) const;

    AdvancedParameter<std::string, Operation> p_keepAspectRatioWrt{"keep_aspect_ratio_wrt", "", this,
                                                                   ParamRequired::No};
    AdvancedParameter<std::optional<int>, Operation> p_targetDimX{"target_dim_x", 1, this, ParamRequired::No};
    AdvancedParameter<std::optional<int>, Operation> p_targetDimY{"target_dim_y", 1, this, ParamRequired::No};
    AdvancedParameter<std::optional<int>, Operation> p_targetDimZ{"target_dim_z", 1, this, ParamRequired::No};

private:
    mutable ResampleDimsOperation m_resampleDims{Eigen::Vector3i::Ones()};
};

} // namespace Ravelith::ML

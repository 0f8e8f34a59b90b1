#pragma once

#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <string>
#include <string_view>

namespace Ravelith::ML {

/// Resamples image sets (label maps included, by nearest neighbour) to the spacing "resolution".
///
/// For a set of two-dimensional images the z spacing is 1. A spacing component of 0 or below leaves the set
/// as it is, with a warning; a spacing whose grid no image can hold is refused (gridRefusal). "preserve_extent"
/// is the resampling algorithms' own setting.
class ResampleOperation : public Operation
{
public:
    explicit ResampleOperation(const Eigen::Vector3d& resolution = Eigen::Vector3d::Ones(), bool preserveExtent = true);
    /// The same spacing along all three axes.
    ResampleOperation(double resolution, bool preserveExtent);
    ~ResampleOperation() override;

    bool doesNotModifyInput() const override { return true; }
    bool allowChannelBatchOnGPU() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// Empty when the grid of every image of the set at the spacing (counted as the resampling counts it, z 1 for a
    /// set of two-dimensional images) is one that an image can hold, or when a component is not above 0 (no
    /// resampling then); otherwise the refusal naming the setting that asks for the spacing (imageSizeRefusal).
    static std::string gridRefusal(const SharedImageSet& images, Eigen::Vector3d spacing, std::string_view setting);

    /// The resampler whose algorithms keep the settings of the last run.
    ImageResampler& resampler() const { return m_resampler; }

    AdvancedParameter<Eigen::Vector3d, Operation> p_resolution{"resolution", Eigen::Vector3d::Ones(), this,
                                                               ParamRequired::Yes};
    AdvancedParameter<bool, Operation> p_preserveExtent{"preserve_extent", true, this, ParamRequired::No};

private:
    mutable ImageResampler m_resampler;
};

} // namespace Ravelith::ML

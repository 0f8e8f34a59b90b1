#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <vector>

namespace Ravelith::ML {

/// Standardises channels robustly, in place on the CPU: x -> (x - m) / (1.4826 MAD + 1e-5) with the median m
/// (the upper middle value for an even count; 0 with "fix_median") and the median absolute deviation MAD of
/// each selected channel of each image. "selected_channels" lists the channels (empty: all; indices the image
/// does not have select nothing); the retired key "channels" is read when "selected_channels" is not given.
/// Works on stored values; a set with an image that is not float is first converted as a whole by an
/// implicit MakeFloatOperation. Images without voxels are skipped. The display window is 4 around 0.
class NormalizeMADOperation : public Operation
{
public:
    explicit NormalizeMADOperation(const std::vector<int>& selectedChannels = {});
    ~NormalizeMADOperation() override;

    bool configure(const Properties& properties) override;
    /// The common keys and the retired "channels", which configure() reads in place of "selected_channels".
    KeyShapes keysReadByCode(const Properties& properties) const override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::vector<int>, Operation> p_selectedChannels;
    AdvancedParameter<bool, Operation> p_fixMedian;

private:
    float m_epsilon;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <optional>
#include <vector>

namespace Ravelith::ML {

/// Turns multi-channel scores into a one-channel uint8 label map: every pixel gets the position of its largest
/// channel (the first maximum wins) among "selected_channels" (all channels when empty). With a
/// "background_threshold", a pixel none of whose competing values exceeds it is labelled 0 and the other labels
/// are shifted up by one (a configuration refuses a NaN threshold). Labels of 256 and more keep their low 8 bits.
///
/// The output is a new set (label-map frames with the input frames' matrix and spacing); the input is never
/// changed. Runs the shader "RavelithML/ArgMaxOperation.frag" when the base's device choice says GPU and at most
/// four channels compete, else parallel loops per frame, each frame read in its own pixel type.
class ArgMaxOperation : public Operation
{
public:
    static constexpr const char* kShader = "RavelithML/ArgMaxOperation.frag";

    explicit ArgMaxOperation(const std::vector<int>& selectedChannels = {},
                             std::optional<double> backgroundThreshold = std::nullopt);
    ~ArgMaxOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::vector<int>, Operation> p_selectedChannels;
    AdvancedParameter<std::optional<double>, Operation> p_backgroundThreshold;

private:
    std::shared_ptr<SharedImageSet> processGPU(SharedImageSet& input) const;
    std::shared_ptr<SharedImageSet> processCPU(SharedImageSet& input) const;
};

} // namespace Ravelith::ML

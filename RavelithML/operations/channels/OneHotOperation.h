#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Encodes a one-channel label map as "num_channels" channels of 0 and 1. With "encode_background", label v
/// sets channel v (0 <= v < N) and negative labels give a pixel of zeros; without it, label v sets channel v - 1
/// (1 <= v <= N) and labels up to 0 give zeros. A label above the range is an error. Float labels are truncated
/// toward zero. The output is a new set of uint8 ("to_ubyte") or float images; labels only by default.
///
/// Runs the shader "RavelithML/OneHotOperation.frag" when the base's device choice says GPU and N is at most 4,
/// else a typed loop per image.
class OneHotOperation : public Operation
{
public:
    static constexpr const char* kShader = "RavelithML/OneHotOperation.frag";

    explicit OneHotOperation(int numChannels = 2, bool encodeBackground = true, bool toUbyte = false);
    ~OneHotOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;
    bool useGPU(const SharedImageSet* images) const override;

    AdvancedParameter<int, Operation> p_numChannels;
    AdvancedParameter<bool, Operation> p_encodeBackground;
    AdvancedParameter<bool, Operation> p_toUbyte;

private:
    std::shared_ptr<SharedImageSet> processGPU(SharedImageSet& input, int N) const;
    std::shared_ptr<SharedImageSet> processCPU(SharedImageSet& input, int N) const;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/Operation.h>

#include <cstdint>

namespace Ravelith::ML {

/// The per-pixel softmax over the channels of float images and vectors, in place: channel values x1..xC become
/// exp(xk - m) / sum(exp(xi - m)) with m their maximum. Stored values are converted as they are (the shift and
/// scale of an image are neither applied nor changed). Labels are converted too by default.
///
/// Runs the shader "RavelithML/SoftmaxOperation.frag" when the base's device choice says GPU, else a parallel
/// loop per image. A forced GPU run that the images rule out (more than 4 channels, one dimension, no image)
/// fails.
class SoftmaxOperation : public Operation
{
public:
    static constexpr const char* kShader = "RavelithML/SoftmaxOperation.frag";

    SoftmaxOperation();
    ~SoftmaxOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;
};

/// The softmax of every row of `pixels` rows of `channels` floats, in place, in single precision.
void computeSoftmaxCPU(float* data, int channels, std::int64_t pixels);

} // namespace Ravelith::ML

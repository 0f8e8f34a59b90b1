#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Appends to every image a channel holding a box centred on the image: 1 inside, 0 outside. On each axis of
/// extent n the box covers the indices [n/2 - h, n/2 + h) clipped to [0, n), h being "box_half_width"; it is
/// computed from the set's current image and used for every image.
///
/// Runs the shader "RavelithML/AddCenterBoxOperation.frag" when the base's device choice says GPU and no output
/// would exceed four channels; otherwise fills the box on the CPU and appends it with the platform's
/// MergeChannelsAlgorithm. The input images are never written.
class AddCenterBoxOperation : public Operation
{
public:
    static constexpr const char* kShader = "RavelithML/AddCenterBoxOperation.frag";

    AddCenterBoxOperation();
    ~AddCenterBoxOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// The box bounds [lower, upper) per axis for the dimensions and half width.
    static void boxBounds(const Eigen::Vector3i& dimensions, int halfWidth, Eigen::Vector3i& lower,
                          Eigen::Vector3i& upper);

    AdvancedParameter<int, Operation> p_boxHalfWidth;
};

} // namespace Ravelith::ML

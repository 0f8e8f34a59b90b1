#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace Ravelith::ML {

/// Gives every frame of a float image set its temporal context as channels, in a new set. Mode "none" stacks
/// channel 0 of the frames i - r … i + r, then the frame's further channels; modes "average" and "maximum"
/// reduce channel 0 of the r frames before and of the r frames after to one channel each: (before, frame,
/// after, further channels). Missing neighbours are the first or last frame ("same_padding") or zero. Every
/// frame must be float and of the extent of the set's focus frame, with at least its channels.
class ConcatenateNeighboringFramesToChannelsOperation : public Operation
{
public:
    enum class ReductionMode
    {
        None = 0,
        Average = 1,
        Maximum = 2,
    };

    explicit ConcatenateNeighboringFramesToChannelsOperation(int radius = 0, std::string reductionMode = "none",
                                                             bool samePadding = true);
    ~ConcatenateNeighboringFramesToChannelsOperation() override;

    /// Refuses a negative "radius".
    bool configure(const Properties& properties) override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    AdvancedParameter<int, Operation> p_radius;
    AdvancedParameter<std::string, Operation> p_reductionMode;
    AdvancedParameter<bool, Operation> p_samePadding;
};

} // namespace Ravelith::ML

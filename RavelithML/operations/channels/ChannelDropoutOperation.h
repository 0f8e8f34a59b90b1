#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <vector>

namespace Ravelith::ML {

/// Overwrites the listed channels of images with the value 0 (read through each image's shift and scale), in
/// place; every other channel keeps its values. Deterministic: the list is the configuration, and the random
/// channel dropout assigns a new list to p_selectedChannels before each run.
class ChannelDropoutOperation : public Operation
{
public:
    /// Throws OperationException for a negative channel.
    explicit ChannelDropoutOperation(const std::vector<int>& selectedChannels = {});
    ~ChannelDropoutOperation() override;

    /// Refuses a negative channel, also after a failed read of the configuration.
    bool configure(const Properties& properties) override;
    void checkParams() const;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::vector<int>, Operation> p_selectedChannels;
};

} // namespace Ravelith::ML

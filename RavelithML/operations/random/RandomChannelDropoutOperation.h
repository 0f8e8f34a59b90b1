#pragma once

#include <RavelithML/operations/channels/ChannelDropoutOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <vector>

namespace Ravelith::ML {

/// Sets a random subset of the channels of multi-channel images to 0, never all of them: channel c is dropped when
/// its "channel_drop_probability" (one value for all channels, or one per channel) exceeds a uniform draw.
class RandomChannelDropoutOperation : public RandomOperation<ChannelDropoutOperation>
{
public:
    RandomChannelDropoutOperation(const std::vector<double>& channelDropProbability, double probability);
    explicit RandomChannelDropoutOperation(double channelDropProbability = 0.5, double probability = 1.0);
    ~RandomChannelDropoutOperation() override;

    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<ChannelDropoutOperation>::randomizeOperation;

    AdvancedParameter<std::vector<double>, Operation> p_channelDropProbability;
};

} // namespace Ravelith::ML

/*
 * Chooses which channels the wrapped ChannelDropoutOperation sets to zero. randomizeOperation
 * clears the previous choice first, then compares one uniform draw per channel with that channel's
 * probability and writes the resulting list to p_selectedChannels. At least one channel is kept.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/random/RandomChannelDropoutOperation.h>

#include <Ravelith/Core/Container.h>
#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <memory>

namespace Ravelith::ML {

RandomChannelDropoutOperation::RandomChannelDropoutOperation(const std::vector<double>& channelDropProbability,
                                                             double probability)
    : RandomOperation<ChannelDropoutOperation>("RandomChannelDropoutOperation",
                                               std::make_unique<ChannelDropoutOperation>(), probability)
    , p_channelDropProbability("channel_drop_probability", std::vector<double>{0.5}, this)
{
    p_channelDropProbability.setFiniteOnly();
    p_channelDropProbability.setValue(channelDropProbability);
    setRandomizedParameters({&m_operation->p_selectedChannels});
}

RandomChannelDropoutOperation::RandomChannelDropoutOperation(double channelDropProbability, double probability)
    : RandomChannelDropoutOperation(std::vector<double>{channelDropProbability}, probability)
{
}

RandomChannelDropoutOperation::~RandomChannelDropoutOperation() = default;

void RandomChannelDropoutOperation::randomizeOperation(const DataElement* element)
{
    // Every early return leaves an empty list, with which the inner operation changes nothing.
    m_operation->p_selectedChannels.setValue({});
    const auto* imageElement = dynamic_cast<const ImageElement*>(element);
    // The null checks come before the size is read, so an element of another type or without
    // images ends in a warning and not in a null access.
    if (!imageElement || !imageElement->sis() || imageElement->sis()->size() == 0)
    {
        warnOperationUnexpectedBehaviour("No image element found. Skipping channel dropout randomization.");
        return;
    }
    const int channels = imageElement->sis()->img(-1)->descriptor().channels();
    // A single channel could only be kept, as the last one is never dropped.
    if (channels <= 1)
    {
        warnOperationUnexpectedBehaviour("Cannot apply random channel dropout to an image with a single channel.");
        return;
    }
    const std::vector<double>& probabilities = p_channelDropProbability.value();
    if (probabilities.empty())
        throwOperationError("channel_drop_probability must not be empty");
    // One value serves all channels; otherwise the list is indexed by channel and its length must
    // match. Two values for three channels are an error.
    if (probabilities.size() > 1 && probabilities.size() != static_cast<size_t>(channels))
        throwOperationError(fmt::format("channel_drop_probability has {} elements but image has {} channels",
                                        probabilities.size(), channels));

    auto& generator = randomGenerator();
    std::vector<int> dropped;
    for (int c = 0; c < channels; ++c)
    {
        const double q = probabilities.size() == 1 ? probabilities[0] : probabilities[static_cast<size_t>(c)];
        // With q at 0.3, a draw of 0.2 drops the channel and one of 0.4 keeps it. A q of 0 never
        // drops, as the draw is not below 0.
        if (q > generator.getUniformReal<double>(0.0, 1.0))
            dropped.push_back(c);
    }
    // Here the list holds 0 to channels - 1 in order, so position and channel number agree. With
    // three channels and a draw of 1, channels 0 and 2 remain dropped.
    if (dropped.size() == static_cast<size_t>(channels))
        Container::erase(dropped, generator.getUniformInteger<int>(0, channels - 1));
    m_operation->p_selectedChannels.setValue(dropped);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomChannelDropoutOperation);

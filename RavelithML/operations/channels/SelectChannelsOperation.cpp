/*
 * Builds a new element that holds just the listed channels. process(DataItem) checks the selection
 * once and leaves the rest to the base class. Images and vectors go through processImages, which
 * prepares an output set and fills it with one image expression, while keypoints and boxes go
 * through the template in the header. Both ways take their list from indices() and check it
 * against the channels they find before copying contents.
 */
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/SelectChannelsOperation.h>
#include <RavelithML/operations/channels/SelectChannelsOperationTrees.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>

namespace Ravelith::ML {

SelectChannelsOperation::SelectChannelsOperation(const std::vector<int>& selectedChannels)
    : Operation("SelectChannelsOperation", EverythingButLabels)
    , p_selectedChannels("selected_channels", {}, this, ParamRequired::Yes, "channels")
{
    p_selectedChannels.setValue(selectedChannels);
}

SelectChannelsOperation::~SelectChannelsOperation() = default;

// The cast goes through long, so a negative entry turns into a huge unsigned index: -1 becomes the
// largest unsigned long. The range checks on the list therefore refuse negatives too when a
// process method is called without going through process(DataItem).
std::vector<unsigned long> SelectChannelsOperation::indices() const
{
    std::vector<unsigned long> list;
    for (int c : p_selectedChannels.value())
        list.push_back(static_cast<unsigned long>(static_cast<long>(c)));
    return list;
}

void SelectChannelsOperation::process(DataItem& item)
{
    const std::vector<int>& selection = p_selectedChannels.value();
    if (selection.empty())
    {
        warnOperationUnexpectedBehaviour("No channel selection was specified.");
        return;
    }
    if (*std::min_element(selection.begin(), selection.end()) < 0)
        throwOperationError("Selected channels must be >= 0");
    Operation::process(item);
}

std::shared_ptr<SharedImageSet> SelectChannelsOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const std::vector<unsigned long> list = indices();
    std::shared_ptr<SharedImageSet> output = input->clone(1);
    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage* image = input->get(i);
        ImageDescriptor d = image->descriptor();
        // Indices count from 0, and each image is checked against its own channel count: with
        // three channels, 2 passes and 3 is refused.
        for (unsigned long index : list)
            if (index >= static_cast<unsigned long>(d.channels()))
                throwOperationError("Invalid channel selected (" + std::to_string(index) + ")");
        // d is a copy of the descriptor, so the input image keeps its channel count.
        d.setChannels(static_cast<int>(list.size()));
        auto selected = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(d)));
        selected->setMatrix(input->matrix(i));
        selected->setModality(image->modality());
        output->add(std::move(selected));
    }
    prepareInputForDevice(*input);
    prepareInputForDevice(*output);
    SelectChannelsTrees::SetLeaf source(*input), destination(*output);
    // Output channel k takes input channel list[k]: with {2, 0} on three channels the output has
    // two, the old third and then the old first.
    destination = source.channels(list);
    return output;
}

std::shared_ptr<SharedImageSet> SelectChannelsOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

std::shared_ptr<KeypointSet> SelectChannelsOperation::processPoints(std::shared_ptr<KeypointSet> input) const
{
    if (!input)
        return nullptr;
    return std::make_shared<KeypointSet>(selectChannelsPointsOrBoxes(input->frames()));
}

std::shared_ptr<BoundingBoxSet> SelectChannelsOperation::processBoxes(std::shared_ptr<BoundingBoxSet> input) const
{
    if (!input)
        return nullptr;
    return std::make_shared<BoundingBoxSet>(selectChannelsPointsOrBoxes(input->frames()));
}

} // namespace Ravelith::ML

// Must name the same two types as the extern declaration in SelectChannelsOperationTrees.h, so
// change both together.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::SelectChannelsTrees::SetLeaf,
                                          Ravelith::ML::SelectChannelsTrees::SelectExpr);

RAVELITH_REGISTER_OPERATION(SelectChannelsOperation);

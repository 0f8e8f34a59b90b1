/*
 * Merges several elements of one data item into a single element with their channels side by side.
 * The item-level process validates the field list, the output name, the presence of the fields and
 * their common type, then hands the item to one of three merge helpers according to that type. The
 * helpers read the field list from the parameter again and leave the item as it is; storing the
 * result and dropping the sources happens in process alone, in that order. Keypoints and boxes
 * share one template, while images and vectors go through the platform algorithm.
 */
#include <RavelithML/operations/channels/MergeAsChannelsOperation.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/MergeChannelsAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

namespace {

/// Appends, frame by frame, the channels of every set after those already merged; frames beyond the first
/// set's count are ignored, a later set with fewer frames throws std::out_of_range.
template <typename Set>
Set mergeFrameTables(const std::vector<std::shared_ptr<Set>>& sets)
{
    Set result;
    // With no sets, or a null first set, there is no frame count to start from, so the result
    // stays empty.
    if (sets.empty() || !sets.front())
        return result;
    auto& merged = result.*Set::frameTable;
    // The first set fixes the frame count. If it has 2 frames with 3 and 2 channels and the second
    // set has 1 channel in each of its frames, the result has 2 frames with 4 and 3 channels.
    const size_t frames = ((*sets.front()).*Set::frameTable).size();
    merged.resize(frames);
    for (const auto& set : sets)
    {
        const auto& table = (*set).*Set::frameTable;
        for (size_t n = 0; n < frames; ++n)
        {
            // The checked at() turns a set that is too short into an exception instead of a read
            // past its end.
            const auto& channels = table.at(n);
            merged[n].insert(merged[n].end(), channels.begin(), channels.end());
        }
    }
    return result;
}

} // namespace

MergeAsChannelsOperation::MergeAsChannelsOperation(const std::vector<std::string>& fields,
                                                   const std::string& outputField, bool removeFields)
    : Operation("MergeAsChannelsOperation", EverythingButLabels)
    , p_applyTo("apply_to", {}, this, ParamRequired::Yes)
    , p_outputField("output_field", {}, this, ParamRequired::Yes)
    , p_removeFields("remove_fields", true, this, ParamRequired::No)
{
    p_applyTo.setValue(fields);
    p_outputField.setValue(outputField);
    p_removeFields.setValue(removeFields);
}

MergeAsChannelsOperation::~MergeAsChannelsOperation() = default;

void MergeAsChannelsOperation::process(DataItem& item)
{
    const std::vector<std::string> fields = p_applyTo.value();
    const std::string output = p_outputField.value();
    if (fields.empty())
        throwOperationError("No active fields have been specified.");
    if (output.empty())
        throwOperationError("No name for adding the merged image to the item has been specified.");
    for (const std::string& field : fields)
        if (!item.contains(field))
            throwOperationError("One or more of the specified merge fields do not exist in the item.");
    // The first field's type is the reference for the others and also selects the merge below, so
    // mixed lists must be refused before the switch.
    const ElementType type = item.get(fields.front())->type();
    for (const std::string& field : fields)
        if (item.get(field)->type() != type)
            throwOperationError("All fields must contain elements of the same type.");

    // Each merge is computed in full before item.set runs, so the output name may equal one of the
    // source fields: its old element has already been read by then.
    switch (type)
    {
        case ElementType::Image:
        case ElementType::Vector: item.set(output, std::shared_ptr<SharedImageSet>(mergeSharedImageSets(item))); break;
        case ElementType::Keypoint: item.set(output, mergePoints(item)); break;
        case ElementType::BoundingBox: item.set(output, mergeBoxes(item)); break;
        default:
            // Nothing could be stored: refuse before the sources are removed.
            throwOperationError("Tensor fields cannot be merged as channels.");
    }

    // The output field is skipped, since otherwise a result stored under a source name would be
    // removed again. The contains test covers a field listed twice, which is already gone at its
    // second turn.
    if (p_removeFields.value())
        for (const std::string& field : fields)
            if (field != output && item.contains(field))
                item.pop(field);
}

std::unique_ptr<SharedImageSet> MergeAsChannelsOperation::mergeSharedImageSets(const DataItem& item) const
{
    // The algorithm receives raw pointers, so this vector of shared pointers keeps the sets alive
    // until the merge is done. Both vectors follow the field order, which gives the channel order.
    std::vector<std::shared_ptr<SharedImageSet>> sets;
    std::vector<SharedImageSet*> inputs;
    for (const std::string& field : p_applyTo.value())
    {
        const auto* element = dynamic_cast<const SISBasedElement*>(item.get(field));
        sets.push_back(element ? element->sis() : nullptr);
        inputs.push_back(sets.back().get());
    }
    MergeChannelsAlgorithm algorithm(inputs);
    algorithm.compute();
    OwningDataList list = algorithm.takeOutput();
    std::unique_ptr<SharedImageSet> merged = list.extractFirstImage(Data::UNKNOWN, Data::NA);
    if (algorithm.status() != 0 || !merged)
        throwOperationError("MergeChannelsAlgorithm failed.");
    return merged;
}

KeypointSet MergeAsChannelsOperation::mergePoints(const DataItem& item) const
{
    std::vector<std::shared_ptr<KeypointSet>> sets;
    for (const std::string& field : p_applyTo.value())
    {
        // An element of another kind counts as a keypoint set without frames. In first place it
        // makes the whole result empty; later on it raises std::out_of_range as soon as the first
        // set has a frame.
        const auto* element = dynamic_cast<const KeypointsElement*>(item.get(field));
        sets.push_back(element ? element->keypoints() : std::make_shared<KeypointSet>());
    }
    return mergeFrameTables(sets);
}

BoundingBoxSet MergeAsChannelsOperation::mergeBoxes(const DataItem& item) const
{
    std::vector<std::shared_ptr<BoundingBoxSet>> sets;
    for (const std::string& field : p_applyTo.value())
    {
        const auto* element = dynamic_cast<const BoundingBoxElement*>(item.get(field));
        sets.push_back(element ? element->boxes() : std::make_shared<BoundingBoxSet>());
    }
    return mergeFrameTables(sets);
}

std::shared_ptr<SharedImageSet> MergeAsChannelsOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<KeypointSet> MergeAsChannelsOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<BoundingBoxSet> MergeAsChannelsOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(MergeAsChannelsOperation);

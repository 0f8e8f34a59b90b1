/*
 * Selects frames by index along two paths. Image and vector sets are rebuilt here from shared
 * frames, with timestamps and tracking carried over. Keypoint and box sets are wrapped in a
 * temporary element and go through extractSubset, which splits and restacks them. Both paths
 * report a bad index with the same message text.
 */
#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace Ravelith::ML {

namespace {

std::string invalidIndex(int index, int size)
{
    return fmt::format("Invalid index {} for input SharedImageSet with size {}", index, size);
}

/// Empty when the list suits a keypoint or box set of the size, else the reason.
std::string frameTableProblem(const std::vector<int>& indices, int size)
{
    // The range is tested before repeats, so {7, 7} for 3 frames is reported as an invalid index
    // and not as a duplicate.
    for (int index : indices)
        if (index < 0 || index >= size)
            return invalidIndex(index, size);
    if (indices.empty())
        return "Keypoint and bounding box sets need at least one index to extract";
    std::unordered_set<int> seen;
    // The second member of the insert result is false when the value was already in the set, which
    // marks a repeat.
    for (int index : indices)
        if (!seen.insert(index).second)
            return fmt::format("Keypoint and bounding box sets cannot extract index {} more than once", index);
    return {};
}

} // namespace

std::shared_ptr<DataElement> extractSubset(std::shared_ptr<DataElement> element, const std::vector<int>& indices)
{
    if (!element)
        return nullptr;
    if (element->type() == ElementType::Keypoint || element->type() == ElementType::BoundingBox)
    {
        const std::string problem = frameTableProblem(indices, static_cast<int>(element->batchSize()));
        if (!problem.empty())
            throw OperationException(problem);
    }
    const auto frames = element->split();
    std::vector<std::shared_ptr<DataElement>> selected;
    selected.reserve(indices.size());
    for (int index : indices)
    {
        // For keypoints and boxes the range was already tested against the batch size; for other
        // kinds this is the first test, made against the number of frames that split returned.
        if (index < 0 || index >= static_cast<int>(frames.size()))
            throw OperationException(invalidIndex(index, static_cast<int>(frames.size())));
        // Only the pointer is added, so an index listed twice puts the same frame element into the
        // list twice.
        selected.push_back(frames[static_cast<size_t>(index)]);
    }
    return std::shared_ptr<DataElement>(DataElement::stack(selected));
}

ExtractSubsetOperation::ExtractSubsetOperation(std::vector<int> subset)
    : Operation("ExtractSubsetOperation", Everything)
    , p_subset("subset", {0}, this, ParamRequired::Yes)
{
    p_subset.setValue(std::move(subset));
}

ExtractSubsetOperation::~ExtractSubsetOperation() = default;

// Applies the same rules as extractSubset, but raises the problem through throwOperationError. It
// has to run before that call, which would otherwise throw its own OperationException first.
void ExtractSubsetOperation::checkFrameTableIndices(int size) const
{
    const std::string problem = frameTableProblem(p_subset.value(), size);
    if (!problem.empty())
        throwOperationError(problem);
}

std::shared_ptr<SharedImageSet> ExtractSubsetOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    // An empty set is returned before the indices are looked at, so even an index out of range
    // raises no error for it.
    if (inputIsEmptyOrNull(images.get()))
        return images;
    const auto& subset = p_subset.value();
    std::shared_ptr<SharedImageSet> out = images->clone(SharedImageSet::NoImages);
    for (size_t i = 0; i < subset.size(); ++i)
    {
        const int index = subset[i];
        if (index < 0 || index >= images->size())
            throwOperationError(invalidIndex(index, images->size()));
        out->add(images->getShared(index));
        // Written at the output position but read at the input index: with subset {4, 1}, output
        // frame 0 gets the timestamp of input frame 4.
        out->setTimestamp(static_cast<int>(i), images->timestamp(index));
    }

    const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(images.get());
    auto* trackedOut = dynamic_cast<TrackedSharedImageSet*>(out.get());
    if (tracked && trackedOut)
    {
        for (int t = 0; t < tracked->numTracking(); ++t)
        {
            const TrackingSequence* sequence = tracked->tracking(t);
            if (!sequence)
                continue;
            auto kept = std::make_unique<TrackingSequence>(std::string());
            // A sequence with timestamps is kept whole, since the selected frames bring their own
            // timestamps and can still be matched by time. Without them a matrix belongs to a
            // frame by position, so the entries must be picked in subset order.
            if (sequence->hasTimestamps())
                *kept = *sequence;
            else
            {
                // Calibration and registration are carried over separately because the entries
                // added below are raw matrices. With 3 matrices and subset {1, 4}, the new
                // sequence gets entries 1 and 2, as min(4, 2) is 2.
                kept->setCalibration(sequence->calibration());
                kept->setRegistration(sequence->registration());
                // Each kept frame takes the entry that placed it: its own, or the last one where the sequence
                // ends before it. An empty sequence stays empty, so that the frames keep their own matrices.
                if (!sequence->empty())
                    for (int index : subset)
                        kept->add(sequence->rawMatrix(std::min(index, sequence->size() - 1)));
            }
            trackedOut->addTracking(std::move(kept));
        }
        // The kept frames are placed by the tracking that placed them in the input.
        trackedOut->setUseTracking(tracked->useTracking());
    }
    return out;
}

std::shared_ptr<SharedImageSet> ExtractSubsetOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
{
    return processImages(std::move(vectors));
}

std::shared_ptr<KeypointSet> ExtractSubsetOperation::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    if (!keypoints)
        return keypoints;
    checkFrameTableIndices(keypoints->size());
    // The temporary element gives the set the split and stack interface that extractSubset needs.
    // The result is cast back to take the set out, and a result of another kind gives null.
    auto result = extractSubset(std::make_shared<KeypointsElement>(keypoints), p_subset.value());
    auto* element = dynamic_cast<KeypointsElement*>(result.get());
    return element ? element->keypoints() : nullptr;
}

std::shared_ptr<BoundingBoxSet> ExtractSubsetOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
{
    if (!boxes)
        return boxes;
    checkFrameTableIndices(boxes->size());
    auto result = extractSubset(std::make_shared<BoundingBoxElement>(boxes), p_subset.value());
    auto* element = dynamic_cast<BoundingBoxElement*>(result.get());
    return element ? element->boxes() : nullptr;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ExtractSubsetOperation);

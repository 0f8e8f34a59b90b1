/*
 * Finds the single label map among an item's images, collects the images to be cut along with it,
 * and passes them all to one CropLabelMapAlgorithm run. The results replace the elements' contents
 * by position, so the order in which images are collected must match the order in which results
 * are handed back.
 */
#include <RavelithML/operations/cropping/CropAroundLabelMapOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/CropLabelMapAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

CropAroundLabelMapOperation::CropAroundLabelMapOperation(const std::vector<int>& labelValues, int margin, bool reorder)
    : Operation("CropAroundLabelMapOperation", Everything)
    , p_labelValues("label_values", {1}, this, ParamRequired::Yes)
    , p_reorder("reorder", false, this, ParamRequired::Yes)
    , p_margin("margin", 1, this, ParamRequired::No)
{
    p_labelValues.setValue(labelValues);
    p_margin.setValue(margin);
    p_reorder.setValue(reorder);
}

CropAroundLabelMapOperation::~CropAroundLabelMapOperation() = default;

void CropAroundLabelMapOperation::process(DataItem& item)
{
    reportApplyTo(item, false);
    // Every image element, whatever "apply_to" says, to find the label map.
    std::vector<std::pair<std::string, SISBasedElement*>> images;
    // The type test is what makes the static_cast valid: elements of other kinds must not get past
    // it.
    for (const auto& [name, element] : item.elements())
        if (element && element->type() == ElementType::Image)
            images.emplace_back(name, static_cast<SISBasedElement*>(element.get()));

    SISBasedElement* labelElement = nullptr;
    int labelMaps = 0;
    // The loop runs on after a match so that a second label map is counted and refused, instead of
    // one of them being picked by element order.
    for (const auto& [name, element] : images)
    {
        const std::shared_ptr<SharedImageSet> set = element->sis();
        if (set && isSemanticSegmentationMap(*set))
        {
            ++labelMaps;
            labelElement = element;
        }
    }
    if (labelMaps == 0)
        throwOperationError("No label map was present");
    if (labelMaps > 1)
        throwOperationError("Too many label maps were present");

    const std::shared_ptr<SharedImageSet> labels = labelElement->sis();
    prepareInputForDevice(*labels);

    // These two lists grow together: otherSets[i] is the content of others[i], and the write-back
    // at the end relies on that pairing.
    std::vector<SISBasedElement*> others;
    std::vector<std::shared_ptr<SharedImageSet>> otherSets;
    for (const auto& [name, element] : images)
    {
        // The label map is left out here because it is the algorithm's main input. It is therefore
        // cropped even when "apply_to" does not name it.
        if (element == labelElement || (applyTo() && applyTo()->count(name) == 0))
            continue;
        std::shared_ptr<SharedImageSet> set = element->sis();
        // The sizes compared are the numbers of images in the sets, not voxel dimensions. A label
        // set of 3 images refuses a companion set of 2.
        if (!set || set->size() != labels->size())
            throwOperationError("Image size must match label size");
        prepareInputForDevice(*set);
        others.push_back(element);
        otherSets.push_back(std::move(set));
    }

    // The algorithm is given raw pointers; labels and otherSets hold the sets alive until the end
    // of the method.
    CropLabelMapAlgorithm algorithm(labels.get());
    std::vector<SharedImageSet*> further;
    for (const auto& set : otherSets)
        further.push_back(set.get());
    algorithm.setAdditionalImages(further);
    algorithm.p_labelValues.setValue(p_labelValues.value());
    algorithm.p_margin.setValue(p_margin.value());
    algorithm.p_unionOverFrames.setValue(false);
    algorithm.p_clampToImage.setValue(true);
    algorithm.p_reorder.setValue(p_reorder.value());
    algorithm.compute();
    if (algorithm.status() != Algorithm::Success)
        throwOperationError("CropLabelMapAlgorithm failed");

    OwningDataList output = algorithm.takeOutput();
    std::vector<std::unique_ptr<SharedImageSet>> sets = output.extractAllImages(Data::UNKNOWN, Data::NA);
    // One set per element, none missing, before anything is replaced.
    if (sets.size() != others.size() + 1)
        throwOperationError("CropLabelMapAlgorithm failed");
    for (const auto& set : sets)
        if (!set)
            throwOperationError("CropLabelMapAlgorithm failed");

    // Result 0 belongs to the label map and result i + 1 to others[i]. With two other images,
    // three sets are expected: 0 for the labels, 1 and 2 for the images.
    labelElement->setContent(std::shared_ptr<SharedImageSet>(std::move(sets[0])));
    for (size_t i = 0; i < others.size(); ++i)
        others[i]->setContent(std::shared_ptr<SharedImageSet>(std::move(sets[i + 1])));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(CropAroundLabelMapOperation);

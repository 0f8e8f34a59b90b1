/*
 * Filters image sets down to their largest connected components, either in one pass over the whole
 * foreground or once per label value. process() first picks the processing policy from the item's
 * content, then lets the base class pass the chosen sets to processImages, which copies the
 * parameters into a cached algorithm and calls runAlgorithm directly or through keepPerLabel. That
 * algorithm is mutable state shared by these const methods, so processImages has to create it
 * before either helper runs, and calls on one object must not overlap.
 */
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperationTrees.h>

#include <Ravelith/Algorithm/ConnectedComponentsAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace Ravelith::ML {

namespace {
constexpr const char* kPolicyWarning =
    "Cannot set default processing policy for this operation (will be automatically overwritten)";
}

KeepLargestComponentOperation::KeepLargestComponentOperation(int maxNumberComponents, int minComponentSize,
                                                             int maxComponentSize, float threshold, bool multiClass)
    : Operation("KeepLargestComponentOperation", Everything)
    , p_maxNumberComponents("max_number_components", 1, this)
    , p_minComponentSize("min_component_size", -1, this)
    , p_maxComponentSize("max_component_size", -1, this)
    , p_threshold("threshold", 0.5f, this)
    , p_multiClass("multi_class", false, this)
{
    // Comparisons with NaN are false for any voxel value, so a NaN threshold could not separate
    // foreground from background.
    p_threshold.setRefusesNaN();
    p_maxNumberComponents.setValue(maxNumberComponents);
    p_minComponentSize.setValue(minComponentSize);
    p_maxComponentSize.setValue(maxComponentSize);
    p_threshold.setValue(threshold);
    p_multiClass.setValue(multiClass);
}

// The algorithm goes before the parameters and the base.
KeepLargestComponentOperation::~KeepLargestComponentOperation()
{
    m_algorithm.reset();
}

bool KeepLargestComponentOperation::configure(const Properties& properties)
{
    // The warning does not stop the configuration: the base class still receives the property, and
    // the next process(item) replaces the policy.
    if (properties.contains("processing_policy"))
        warnOperationUnexpectedBehaviour(kPolicyWarning);
    return Operation::configure(properties);
}

void KeepLargestComponentOperation::setProcessingPolicy(ProcessingPolicy policy)
{
    warnOperationUnexpectedBehaviour(kPolicyWarning);
    Operation::setProcessingPolicy(policy);
}

// Counts distinct image-set elements by address, so one element stored under two names counts
// once. An image plus a label map gives OnlyLabels, as do two separate label maps; a label map
// alone, or images without any label map, give Everything. An element whose set is null still
// counts towards the two.
Operation::ProcessingPolicy KeepLargestComponentOperation::automaticPolicy(const DataItem& item)
{
    std::unordered_set<const DataElement*> seen;
    int labelMaps = 0;
    for (const auto& [name, element] : item.elements())
    {
        const auto* sisElement = dynamic_cast<const SISBasedElement*>(element.get());
        if (!sisElement || !seen.insert(sisElement).second)
            continue;
        const std::shared_ptr<SharedImageSet> images = sisElement->sis();
        if (images && isSemanticSegmentationMap(*images))
            ++labelMaps;
    }
    return labelMaps >= 1 && seen.size() >= 2 ? OnlyLabels : Everything;
}

void KeepLargestComponentOperation::process(DataItem& item)
{
    // Assigned directly because setProcessingPolicy() would issue its warning for every item. It
    // has to happen before the base process(), which runs with this policy.
    m_processingPolicy = automaticPolicy(item);
    Operation::process(item);
}

KeepLargestComponentTrees::MaskExpr KeepLargestComponentTrees::maskTree(const KeepLargestComponentTrees::SetLeaf& x,
                                                                        int label)
{
    return ImageMath::equal(x, label);
}

// A voxel equals at most one label, so the masks of different labels do not overlap and each kept
// voxel receives its value once. At label 3, r = 0 and c = 1 give 0 + 1 * 3 = 3, while c = 0
// leaves r as it was.
KeepLargestComponentTrees::AccumulateExpr
KeepLargestComponentTrees::accumulateTree(const KeepLargestComponentTrees::SetLeaf& r,
                                          const KeepLargestComponentTrees::SetLeaf& c, int label)
{
    return r + (c > 0) * label;
}

// Needs m_algorithm to exist and its parameters to be set. The first output image is taken out of
// the list and owned by the returned pointer, which is null if there was none.
std::shared_ptr<SharedImageSet> KeepLargestComponentOperation::runAlgorithm(SharedImageSet& input) const
{
    m_algorithm->setInput(&input);
    m_algorithm->compute();
    OwningDataList output = m_algorithm->takeOutput();
    return std::shared_ptr<SharedImageSet>(output.extractFirstImage());
}

std::shared_ptr<SharedImageSet>
KeepLargestComponentOperation::keepPerLabel(const std::shared_ptr<SharedImageSet>& input) const
{
    const KeepLargestComponentTrees::SetLeaf x(*input);
    const Eigen::VectorXd maxima = x.max();
    // Checked before the conversion: no pass for a NaN, a value below 1 or one beyond the int range.
    const double top = maxima.size() > 0 ? maxima[0] : std::numeric_limits<double>::quiet_NaN();
    // Casting a double outside the int range is undefined behaviour, hence the test first. A
    // maximum of 3.7 gives 3 passes, while 0.4 or NaN gives none and the result stays all zero.
    const int highest = top >= 1.0 && top < static_cast<double>(std::numeric_limits<int>::max()) + 1.0
                            ? static_cast<int>(top)
                            : 0;

    // Cloning gives the result the input's layout and pixel type; the copied values are then
    // cleared because accumulateTree adds to what is there.
    std::shared_ptr<SharedImageSet> result = input->clone();
    KeepLargestComponentTrees::SetLeaf r(*result);
    r = KeepLargestComponentTrees::ZeroExpr(0);
    for (int label = 1; label <= highest; ++label)
    {
        // Each label gets a fresh clone to hold its mask, so the input stays intact for the
        // comparisons of later labels.
        std::unique_ptr<SharedImageSet> mask = input->clone();
        KeepLargestComponentTrees::SetLeaf m(*mask);
        m = KeepLargestComponentTrees::maskTree(x, label);
        std::shared_ptr<SharedImageSet> kept = runAlgorithm(*mask);
        if (!kept || kept->size() == 0)
            throwOperationError("ConnectedComponentsAlgorithm gave no image for label " + std::to_string(label));
        // One image, or as many as the result has, is accepted: for a set of 4, an output of 1 or
        // 4 passes and 2 throws.
        if (kept->size() != 1 && kept->size() != result->size())
            throwOperationError("ConnectedComponentsAlgorithm gave " + std::to_string(kept->size()) +
                                " images for a set of " + std::to_string(result->size()));
        const KeepLargestComponentTrees::SetLeaf c(*kept);
        r = KeepLargestComponentTrees::accumulateTree(r, c, label);
    }
    return result;
}

std::shared_ptr<SharedImageSet>
KeepLargestComponentOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (!m_algorithm)
        m_algorithm = std::make_unique<ConnectedComponentsAlgorithm>(images.get());

    // Copied on every call, since the algorithm outlives a single set and would otherwise keep the
    // values of an earlier one.
    m_algorithm->p_threshold.setValue(p_threshold.value());
    m_algorithm->p_minSize.setValue(p_minComponentSize.value());
    m_algorithm->p_maxSize.setValue(p_maxComponentSize.value());
    m_algorithm->p_numComponents.setValue(p_maxNumberComponents.value());
    m_algorithm->p_labelComponents.setValue(false);
    // Follows the device decision for this set both ways, so a later set that has to stay on the CPU does.
    m_algorithm->p_useGPU.setValue(useGPU(images.get()) ? 1 : 0);

    if (!p_multiClass.value())
        return runAlgorithm(*images);
    return keepPerLabel(images);
}

} // namespace Ravelith::ML

// These provide the zero fill and the maximum that keepPerLabel uses, matching extern declarations
// in the trees header.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::KeepLargestComponentTrees::SetLeaf,
                                          Ravelith::ML::KeepLargestComponentTrees::ZeroExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::KeepLargestComponentTrees::SetLeaf);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::max,
                                         Ravelith::ML::KeepLargestComponentTrees::ImageLeaf);

RAVELITH_REGISTER_OPERATION(KeepLargestComponentOperation);

/*
 * Turns blob images into keypoints and stores them in the data item as a new field.
 * process(DataItem&) selects a single image element, checks its pixel type where the mode calls
 * for it, runs a cached extraction algorithm image by image and writes the collected table back as
 * the last step. An exception on the way therefore leaves the item's fields as they were. The
 * overloads for single sets only throw, because the operation works on a whole item.
 */
#include <RavelithML/operations/labelmaps/KeypointsFromBlobsOperation.h>

#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <limits>
#include <unordered_set>
#include <vector>

namespace Ravelith::ML {

KeypointsFromBlobsOperation::KeypointsFromBlobsOperation(std::string keypointsFieldName, int keypointExtractionMode,
                                                         double blobIntensityCutoff, double minClusterDistance,
                                                         double minClusterWeight, int maxInternalClusters,
                                                         bool runSmoothing, int smoothingHalfKernel,
                                                         bool runIntensityBasedRefinement,
                                                         const std::vector<std::string>& applyTo)
    : Operation("KeypointsFromBlobsOperation", OnlyLabels)
    , p_keypointsFieldName("keypoints_field_name", "keypoints", this)
    , p_keypointExtractionMode("keypoint_extraction_mode", 0, this)
    , p_blobIntensityCutoff("blob_intensity_cutoff", 0.02, this)
    , p_minClusterDistance("min_cluster_distance", 10.0, this)
    , p_minClusterWeight("min_cluster_weight", 0.1, this)
    , p_maxInternalClusters("max_internal_clusters", 1000, this)
    , p_runSmoothing("run_smoothing", false, this)
    , p_smoothingHalfKernel("smoothing_half_kernel", 2, this)
    , p_runIntensityBasedRefinement("run_intensity_based_refinement", false, this)
{
    // Fixes the initial device to the CPU, whatever the base class chose.
    m_computingDevice = ComputingDevice::ForceCPU;
    // A half kernel below 0 makes no kernel: the smoothing would fail and be skipped.
    p_smoothingHalfKernel.setRange(0.0, std::numeric_limits<double>::infinity());
    p_keypointsFieldName.setValue(std::move(keypointsFieldName));
    p_keypointExtractionMode.setValue(keypointExtractionMode);
    p_blobIntensityCutoff.setValue(blobIntensityCutoff);
    p_minClusterDistance.setValue(minClusterDistance);
    p_minClusterWeight.setValue(minClusterWeight);
    p_maxInternalClusters.setValue(maxInternalClusters);
    p_runSmoothing.setValue(runSmoothing);
    p_smoothingHalfKernel.setValue(smoothingHalfKernel);
    p_runIntensityBasedRefinement.setValue(runIntensityBasedRefinement);
    // An empty list still yields a set, only one of size 0. process() treats that like no
    // selection at all and searches the item for its image element.
    m_applyTo = std::unordered_set<std::string>(applyTo.begin(), applyTo.end());

    // The two lambdas read the mode and the smoothing switch when they are called, not now, so the
    // declared effects follow later changes. They capture this and are valid only while the
    // operation lives.
    KeypointExtractionAlgorithm::declareEffects(
        {p_blobIntensityCutoff,
         p_runIntensityBasedRefinement,
         {&p_minClusterDistance, &p_minClusterWeight, &p_maxInternalClusters, &p_runSmoothing},
         p_smoothingHalfKernel},
        p_keypointExtractionMode.name(), p_runSmoothing.name(), [this] { return p_keypointExtractionMode.value(); },
        [this] { return p_runSmoothing.value(); });
}

// The algorithm goes before the parameters and the base.
KeypointsFromBlobsOperation::~KeypointsFromBlobsOperation()
{
    m_algorithm.reset();
}

// Resolves the input in one of two ways: a single "apply_to" name is looked up and must be an
// image element, and without a name the item must hold exactly one. More than one name is refused
// before anything is read.
void KeypointsFromBlobsOperation::process(DataItem& item)
{
    const ImageElement* blobs = nullptr;
    if (m_applyTo && m_applyTo->size() > 1)
        throwOperationError("This operations accepts at most one input field.");
    if (m_applyTo && m_applyTo->size() == 1)
    {
        const std::string& name = *m_applyTo->begin();
        const DataElement* element = item.get(name);
        if (!element)
            throwOperationError("Field '" + name + "' not found in DataItem.");
        blobs = dynamic_cast<const ImageElement*>(element);
        if (!blobs)
            throwOperationError("Field '" + name + "' is not an image element.");
    }
    else
    {
        // Collecting addresses in a set makes one element stored under two names count once. Two
        // different image elements, or none, end in the exception below, so the choice never
        // depends on the order of the fields.
        std::unordered_set<const ImageElement*> found;
        for (const auto& [name, element] : item.elements())
            if (const auto* image = dynamic_cast<const ImageElement*>(element.get()))
                found.insert(image);
        if (found.size() != 1)
            throwOperationError("If no 'apply_to' is specified, DataItem should contain exactly one image element.");
        blobs = *found.begin();
    }
    // This shared pointer keeps the set alive for the rest of the method, while the algorithm is
    // given only the raw pointer.
    const std::shared_ptr<SharedImageSet> images = blobs->sis();
    const int mode = p_keypointExtractionMode.value();
    // Every mode but Mean needs at least one image of a floating-point type. Mean skips these
    // checks, so in that mode images may still be null further down.
    if (mode != KeypointExtractionAlgorithm::Mean)
    {
        if (!images || images->size() == 0)
            throwOperationError("The blob image element holds no images.");
        const int type = images->getShared(-1)->descriptor().pixelType();
        if (type != PixelTypes::FLOAT && type != PixelTypes::DOUBLE)
            throwOperationError("Input image must be float or double.");
    }

    if (!m_algorithm)
    {
        // Created without an input, as the set is assigned separately below for the first run and
        // for each later one.
        m_algorithm = std::make_unique<KeypointExtractionAlgorithm>(nullptr);
        m_algorithm->p_extractionMode.setValue(static_cast<KeypointExtractionAlgorithm::ExtractionMode>(mode));
        m_algorithm->p_blobIntensityCutoff.setValue(p_blobIntensityCutoff.value());
        m_algorithm->p_minClusterDistance.setValue(p_minClusterDistance.value());
        m_algorithm->p_minClusterWeight.setValue(p_minClusterWeight.value());
        m_algorithm->p_maxInternalClusters.setValue(static_cast<std::uint64_t>(p_maxInternalClusters.value()));
        m_algorithm->p_runSmoothing.setValue(p_runSmoothing.value());
        m_algorithm->p_smoothingHalfKernel.setValue(p_smoothingHalfKernel.value());
        m_algorithm->p_runIntensityRefinement.setValue(p_runIntensityBasedRefinement.value());
    }
    m_algorithm->setInput(images.get());

    // Holds one entry per image in set order, so entry i belongs to image i: a set of 3 images
    // gives 3 entries. A null set, possible in Mean mode, counts as size 0 and still produces a
    // keypoint set, just an empty one.
    KeypointSet::Table table;
    const int size = images ? images->size() : 0;
    table.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        table.push_back(m_algorithm->extractKeypoints(*images->get(i)));

    const std::string& name = p_keypointsFieldName.value();
    // An existing field causes a warning, not a failure, and is then replaced. That applies to the
    // blob image's own field too if both names are equal.
    if (item.contains(name))
        warnOperationUnexpectedBehaviour(fmt::format("Field '{}' already present, replacing content.", name));
    // The table is moved into the new set and must not be used after this line.
    item.set(name, std::make_shared<KeypointsElement>(std::make_shared<KeypointSet>(std::move(table))));
}

// A lone image set offers no item to store the named keypoint field in, so this overload throws
// without looking at its argument.
std::shared_ptr<SharedImageSet> KeypointsFromBlobsOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

// Keypoints are what this operation produces, not an input it accepts.
std::shared_ptr<KeypointSet> KeypointsFromBlobsOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

// Bounding boxes are refused in the same way, with the same message, even when the pointer is
// null.
std::shared_ptr<BoundingBoxSet> KeypointsFromBlobsOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(KeypointsFromBlobsOperation);

/*
 * Finds the single label map of a data item and gives each other selected image element a new set
 * with one more channel derived from it. process() sorts the elements and checks them,
 * degradedLabel() optionally grows or shrinks the label region on a copy, and addChannel() builds
 * the new images. There, all frames first get a channel of zeros, and a second pass draws the
 * blobs of each frame and writes the combined result into that channel. The sets of the input
 * elements are read, and only the element's content is exchanged at the end.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/MorphologicalFilterOperation.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperationTrees.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/LandmarksToImageAlgorithm.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ravelith::ML {

AddDegradedLabelAsChannelOperation::AddDegradedLabelAsChannelOperation(
    float blobRadius, bool invert, const std::vector<Eigen::Vector3d>& blobCoordinates, bool onlyPositive,
    float labelDilation)
    : Operation("AddDegradedLabelAsChannelOperation", EverythingButLabels)
    , p_blobCoordinates("blob_coordinates", {}, this, ParamRequired::Yes)
    , p_blobRadius("blob_radius", 5.f, this, ParamRequired::Yes)
    , p_invert("invert", false, this)
    , p_onlyPositive("only_positive", false, this)
    , p_labelDilation("label_dilation", 0.f, this)
{
    p_blobCoordinates.setFiniteOnly();
    p_blobRadius.setFiniteOnly();
    p_labelDilation.setFiniteOnly();
    p_blobRadius.setValue(blobRadius);
    p_invert.setValue(invert);
    p_blobCoordinates.setValue(blobCoordinates);
    p_onlyPositive.setValue(onlyPositive);
    p_labelDilation.setValue(labelDilation);
}

AddDegradedLabelAsChannelOperation::~AddDegradedLabelAsChannelOperation() = default;

// Returns the very set it was given when there is nothing to filter, otherwise a filtered copy.
// The unfiltered label may hold other values than 0 and 1, which is fine because the later fill
// compares with 1 itself.
std::shared_ptr<SharedImageSet>
AddDegradedLabelAsChannelOperation::degradedLabel(const std::shared_ptr<SharedImageSet>& labels) const
{
    const float dilation = p_labelDilation.value();
    // The filter takes whole voxels: a size that rounds to 0 leaves the label as it is. It grows or shrinks the
    // label by one voxel along an axis per step, so that steps beyond the sum of a frame's dimensions change nothing
    // more: the size is bounded by the largest such sum before it is rounded to an int.
    double reach = 0;
    // A largest frame of 64 x 64 x 1 gives a reach of 129, so a dilation of 1000 is cut to 129
    // steps.
    for (int f = 0; f < labels->size(); ++f)
        reach = std::max(reach, labels->get(f)->descriptor().dimensions().cast<double>().sum());
    const double steps = std::min({std::fabs(static_cast<double>(dilation)), reach,
                                   static_cast<double>(std::numeric_limits<int>::max())});
    // Halves round away from zero: 2.5 gives 3 steps, while 0.4 gives 0 and leaves the label
    // alone.
    const long opSize = std::lround(steps);
    if (dilation == 0.f || opSize == 0)
        return labels;

    // The mask is written in place, so it needs a copy to keep the item's label unchanged. Masking
    // comes before the filter so that other label values, such as 2, cannot take part in the
    // dilation or erosion.
    std::shared_ptr<SharedImageSet> copy = labels->clone();
    maskLabelValueOne(*copy);

    MorphologicalFilterOperation filter("dilation", 1, true);
    filter.setComputingDevice(m_computingDevice);
    Properties properties;
    // The sign only picks the mode; the size was taken from the absolute value. These properties
    // replace the mode and size given to the constructor above.
    properties.setParam("mode", std::string(dilation > 0.f ? "dilation" : "erosion"));
    properties.setParam("op_size", static_cast<int>(opSize));
    if (!filter.configure(properties))
        throwOperationError("The morphological filter refused its configuration");
    std::shared_ptr<SharedImageSet> filtered = filter.processImages(copy);
    if (!filtered)
        throwOperationError("The morphological filter gave no label");
    prepareInputForDevice(*filtered);
    return filtered;
}

// Needs at least one image frame, because frame 0 is read for the channel count, and a label frame
// for every image frame. process() checks both before calling.
std::shared_ptr<SharedImageSet> AddDegradedLabelAsChannelOperation::addChannel(SharedImageSet& images,
                                                                               const SharedImageSet& labels) const
{
    prepareInputForDevice(images);
    const int frames = images.size();
    // The old channel count is the index of the new channel: input channels 0 to 2 put it at 3.
    // The count of frame 0 is used for every frame.
    const auto channel = static_cast<unsigned long>(images.get(0)->descriptor().channels());
    std::shared_ptr<SharedImageSet> output = images.clone(SharedImageSet::NoImages);
    for (int j = 0; j < frames; ++j)
    {
        appendZeroChannel(*output, images, j);
        // The image just appended, as the output set started empty and grows by one per pass.
        SharedImage& added = *output->get(j);
        const SharedImage& input = *images.get(j);
        output->setMatrix(j, images.matrix(j));
        added.setDeformation(input.deformation());
        added.setMask(input.mask());
    }

    const std::vector<Eigen::Vector3d>& coordinates = p_blobCoordinates.value();
    const auto total = static_cast<long long>(coordinates.size());
    for (int f = 0; f < frames; ++f)
    {
        // Five points over two frames give [0, 2) and [2, 5), so no point is lost or used twice.
        // With fewer points than frames some clouds are empty: one point over two frames goes to
        // frame 1. The 64-bit total keeps the product out of int arithmetic.
        const long long begin = f * total / frames;
        const long long end = (f + 1) * total / frames;
        PointCloud cloud(std::vector<Eigen::Vector3d>(coordinates.begin() + begin, coordinates.begin() + end), 0, 0,
                         std::string());

        SharedImage& out = *output->get(f);
        // The blobs are drawn on the same grid as the output frame, but as one channel of unsigned
        // bytes, the pixel type that BlobLeaf is fixed to.
        ImageDescriptor blobDescriptor = out.descriptor();
        blobDescriptor.setPixelType(PixelTypes::UBYTE);
        blobDescriptor.setChannels(1);
        // The identity stands where a placement matrix is expected, so the frame's own matrix is
        // not applied to the blob coordinates.
        LandmarksToImageAlgorithm blobs(blobDescriptor, Eigen::Matrix4d::Identity(), {&cloud});
        blobs.p_radius.setValue(static_cast<double>(p_blobRadius.value()));
        blobs.p_mode.setValue(LandmarksToImageAlgorithm::LabelMap);
        OwningDataList result = AlgorithmUtils::execute(blobs);
        std::unique_ptr<SharedImageSet> blobSet = result.extractFirstImage();
        if (!blobSet || blobSet->size() == 0)
            throwOperationError("Failed to create blobs with LandmarksToImageAlgorithm");

        const AddDegradedLabelAsChannelTrees::BlobLeaf blob(*blobSet->get(0));
        // The view covers the new channel alone, so the fill leaves the copied input channels as
        // they are.
        AddDegradedLabelAsChannelTrees::OutputView view =
            AddDegradedLabelAsChannelTrees::OutputLeaf(out).channels({channel});
        AddDegradedLabelAsChannelTrees::writeDegradedLabelChannel(labels, f, view, blob, p_invert.value(),
                                                                  p_onlyPositive.value());
    }
    return output;
}

void AddDegradedLabelAsChannelOperation::process(DataItem& item)
{
    reportApplyTo(item, false);
    std::vector<ImageElement*> candidates;
    ImageElement* label = nullptr;
    int targets = 0;
    for (auto& [name, element] : item.elements())
    {
        // A restriction to named fields also covers the label: if its name is not listed, the item
        // counts as having no label map.
        if (m_applyTo && !m_applyTo->count(name))
            continue;
        auto* image = dynamic_cast<ImageElement*>(element.get());
        if (!image)
            continue;
        candidates.push_back(image);
        if (image->isTarget())
        {
            ++targets;
            label = image;
        }
    }
    if (targets == 0)
        throwOperationError("No label map was present");
    if (targets > 1)
        throwOperationError("Too many label maps were present");
    const std::shared_ptr<SharedImageSet> labels = label->sis();
    prepareInputForDevice(*labels);

    for (ImageElement* element : candidates)
    {
        if (element->isTarget())
            continue;
        const std::shared_ptr<SharedImageSet> images = element->sis();
        // This compares the numbers of frames, on which addChannel relies when it pairs label
        // frame f with image frame f.
        if (images->size() != labels->size())
            throwOperationError("Image size must match label size");
        // Empty sets are skipped because addChannel reads frame 0.
        if (images->size() == 0)
            continue;
        const std::shared_ptr<SharedImageSet> degraded = degradedLabel(labels);
        element->setContent(addChannel(*images, *degraded));
    }
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(AddDegradedLabelAsChannelOperation);

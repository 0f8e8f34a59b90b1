/*
 * Cuts one box out of every selected image of a data item and leaves the choice of its position to
 * computeROI in the subclass. process computes the box once and hands it to extractROI for each
 * image, while processImages does so for a lone set. extractRegion checks the size, pads, crops
 * and records, in that order, so a box offset counts voxels of the padded image. The static
 * helpers keep no state, so a subclass can pad the same way while it is still looking for its
 * offset.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>
#include <RavelithML/operations/cropping/CropOperation.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/patches/ImageROISampler.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/ImageSize.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

namespace {

const std::vector<std::string> kPaddingModeWords = {"zero", "mirror", "clamp"};

/// The image element under the name when the sampler works on it: "apply_to" alone restricts the choice.
ImageElement* candidate(const Operation& sampler, const std::string& name, DataElement* element)
{
    auto* image = dynamic_cast<ImageElement*>(element);
    // The cast gives null both for an element of another kind, such as keypoints, and for a null
    // pointer, so callers test one result for both.
    if (!image)
        return nullptr;
    // Without a value, applyTo() selects every image; a list that is present but empty selects
    // none.
    if (sampler.applyTo() && !sampler.applyTo()->count(name))
        return nullptr;
    return image;
}

} // namespace

ImageROISampler::ImageROISampler(std::string name, PaddingMode paddingMode, std::optional<PaddingMode> labelPaddingMode)
    : Operation(std::move(name), Everything)
    , p_paddingMode("padding_mode", PaddingMode::Clamp, this, ParamRequired::No, {}, paddingModeToString,
                    stringToPaddingMode, kPaddingModeWords)
    , p_labelPaddingMode("label_padding_mode", PaddingMode::Clamp, this, ParamRequired::No, {}, paddingModeToString,
                         stringToPaddingMode, kPaddingModeWords)
{
    // Both parameters are declared with Clamp and set here, so a subclass starts with the modes it
    // passes. One that passes Mirror alone gets Mirror for its label maps too.
    p_paddingMode = paddingMode;
    p_labelPaddingMode = labelPaddingMode.value_or(paddingMode);
}

ImageROISampler::~ImageROISampler() = default;

void ImageROISampler::setPaddingMode(PaddingMode mode)
{
    p_paddingMode = mode;
}

void ImageROISampler::setLabelPaddingMode(PaddingMode mode)
{
    p_labelPaddingMode = mode;
}

PaddingMode ImageROISampler::paddingModeForImage(const SharedImageSet& images) const
{
    return isTarget(images) ? labelPaddingMode() : paddingMode();
}

// ------------------------------------------------------------------------------------------------------------
// Processing

void ImageROISampler::process(DataItem& item)
{
    // An item without a batch size passes, as does a batch of one. More frames are refused,
    // because a single box is computed below for the whole item.
    if (const auto batch = item.batchSize(); batch && *batch > 1)
        throwOperationError("Samplers only work for single-frame image sets, please split the data item beforehand.");
    reportApplyTo(item, true);

    // Shared references keep the elements alive while their contents are replaced.
    const auto elements = item.elements();
    std::optional<RegionOfInterest> roi;
    for (const auto& [name, element] : elements)
    {
        // When requiresLabel() is true the loop passes over plain images until it meets a target;
        // if there is none, roi stays without a value.
        const ImageElement* image = candidate(*this, name, element.get());
        if (image && (image->isTarget() || !requiresLabel()))
        {
            roi = computeROI(image->sis().get());
            break;
        }
    }
    // Starts only once the search for the box is over: cropping inside the first loop could let
    // computeROI see an image that has already been cut.
    for (const auto& [name, element] : elements)
        if (ImageElement* image = candidate(*this, name, element.get()))
            image->setSis(extractROI(image->sis().get(), roi));
}

std::shared_ptr<SharedImageSet> ImageROISampler::processImages(std::shared_ptr<SharedImageSet> images) const
{
    // A null or empty set goes back as the same pointer, and computeROI is not asked.
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (images->size() > 1)
        throwOperationError("Samplers only work for single-frame image sets, please split the image set beforehand.");
    // The box belongs to this set alone. A subclass that draws at random may give another box on
    // the next call, so an image and its label map stay aligned through process, not through two
    // calls of this method.
    return extractROI(images.get(), computeROI(images.get()));
}

std::shared_ptr<BoundingBoxSet> ImageROISampler::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
{
    warnOperationUnexpectedBehaviour("BoundingBoxSet are not properly supported by samplers (they are not cropped)");
    return boxes;
}

std::shared_ptr<KeypointSet> ImageROISampler::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    warnOperationUnexpectedBehaviour("KeypointSet are not properly supported by samplers (they are not cropped)");
    return keypoints;
}

std::shared_ptr<SharedImageSet> ImageROISampler::processVectors(std::shared_ptr<SharedImageSet> vectors) const
{
    // Vector images pass at full size and without a warning, unlike boxes and keypoints.
    return vectors;
}

// ------------------------------------------------------------------------------------------------------------
// Extraction

std::unique_ptr<SharedImageSet> ImageROISampler::extractROI(const SharedImageSet* images,
                                                            std::optional<RegionOfInterest> roi) const
{
    // roi is this function's own copy, so a box that extractRegion fills in is dropped here; a
    // subclass that needs it calls extractRegion itself.
    return extractRegion(images, roi, nullptr);
}

std::unique_ptr<SharedImageSet> ImageROISampler::extractRegion(const SharedImageSet* images,
                                                               std::optional<RegionOfInterest>& roi,
                                                               ImageDescriptorWorld* source) const
{
    // A set without frames has no size to check a box against.
    if (!images || images->empty())
        throw ImageSamplersException(("ML." + name() + ".extractROI: Got empty image."));
    if (!roi)
        roi = computeROI(images);
    if (!roi)
    {
        Log::write(Log::Warning, "", "extractROI function received an empty ROI - will return an empty SharedImageSet");
        return std::make_unique<SharedImageSet>();
    }
    // Only a smallest component of exactly 0 ends here; an extent with a negative component goes
    // on to checkRoiSize, which refuses it.
    if (roi->extent.minCoeff() == 0)
        throw ImageSamplersException(("ML." + name() +
                                      ".extractROI: Got empty ROI. Did you forget to call computeROI?"));
    checkRoiSize(images, roi->extent);
    // padded is null when the image already holds the box, and whole then points at the input.
    // Otherwise padded owns the copy that whole points into, so it has to live until cropImage has
    // returned.
    const auto padded = padImageToDimensions(images, roi->extent, paddingModeForImage(*images));
    const SharedImageSet* whole = padded ? padded.get() : images;
    if (source)
        *source = whole->get(-1)->descriptorWorld();
    auto cropped = cropImage(whole, *roi, computingDevice());
    if (cropped)
        recordSampling(*cropped);
    return cropped;
}

void ImageROISampler::recordSampling(SharedImageSet& images) const
{
    images.components().getOrCreate<ProcessingRecordComponent>().recordProcessing(*this);
}

void ImageROISampler::checkRoiSize(const SharedImageSet* images, const Eigen::Vector3i& size)
{
    if (!images || images->empty())
        throw ImageSamplersException("Got empty image.");
    const Eigen::Vector3i d = images->get(-1)->descriptor().dimensions();
    // A volume takes a box of any positive depth, an image of one slice only a box of depth 1. For
    // a 64x64x1 image a 32x32x1 box passes, while 32x32x4 reaches the last throw.
    if (d.z() > 1 || size.z() == 1)
    {
        if (size.minCoeff() <= 0)
            throw ImageSamplersException(fmt::format("ROI size {}x{}x{} must be positive.", size.x(), size.y(),
                                                     size.z()));
        checkRoiFits(images, size);
        return;
    }
    throw ImageSamplersException(fmt::format("ROI size {}x{}x{} is invalid for image of size {}x{}x{}", size.x(),
                                             size.y(), size.z(), d.x(), d.y(), d.z()));
}

void ImageROISampler::checkRoiFits(const SharedImageSet* images, const Eigen::Vector3i& size)
{
    // Without an image to ask, one channel is assumed. Sizes with a zero or negative component
    // pass here without an exception; checkRoiSize reports those with its own message.
    const int channels = images && !images->empty() ? images->get(-1)->descriptor().channels() : 1;
    if ((size.array() > 0).all() && !imageCanHold(size.x(), size.y(), size.z(), channels))
        throw ImageSamplersException(fmt::format("ROI size {}x{}x{} is more than an image can hold", size.x(), size.y(),
                                                 size.z()));
}

std::pair<Eigen::Vector3i, Eigen::Vector3i> ImageROISampler::imageAndBoxSize(const SharedImageSet* images,
                                                                             const Eigen::Vector3i& roiSize)
{
    if (!images || images->empty())
        throw ImageSamplersException("Got empty image.");
    const Eigen::Vector3i d = images->get(-1)->descriptor().dimensions();
    return {d, preprocessRoiSize(roiSize, d)};
}

Eigen::Vector3i ImageROISampler::preprocessRoiSize(Eigen::Vector3i size, const Eigen::Vector3i& imageSize)
{
    // Only -1 stands for the image's size; 0 and other negative values are left for the checks to
    // refuse. For an image of 512x512x30, (-1, 64, -1) becomes (512, 64, 30).
    for (int a = 0; a < 3; ++a)
        if (size[a] == -1)
            size[a] = imageSize[a];
    return size;
}

std::unique_ptr<SharedImageSet> ImageROISampler::padImageToDimensions(const SharedImageSet* images,
                                                                      const Eigen::Vector3i& size, PaddingMode mode)
{
    if (!images || images->empty())
        return nullptr;
    const Eigen::Vector3i d = images->get(-1)->descriptor().dimensions();
    // The larger of the two per axis, so padding never shrinks an image: 100x40x1 with a box of
    // 64x64x1 gives 100x64x1.
    const Eigen::Vector3i target = d.cwiseMax(size);
    if (target == d)
        return nullptr;
    // The target can exceed both the image and the box, as above, so a box that passed the check
    // alone does not settle it.
    checkRoiFits(images, target);
    PadDimsOperation pad(target, mode, std::nullopt, std::nullopt, std::nullopt, true);
    return pad.process(images->clone());
}

std::unique_ptr<SharedImageSet> ImageROISampler::cropImage(const SharedImageSet* images, const RegionOfInterest& roi,
                                                           ComputingDevice device)
{
    if (!images)
        return nullptr;
    CropOperation crop(roi.extent, roi.offset);
    // A single slice out of a volume is cropped on the CPU whatever device is asked for. The empty
    // callback below drops the text it is handed.
    const bool sliceOfVolume = !images->empty() && images->get(-1)->descriptor().slices() > 1 && roi.extent.z() == 1;
    const bool gpu = shouldRunOnGPU(device, images, false, [](std::string&&) {}) && !sliceOfVolume;
    crop.setComputingDevice(gpu ? ComputingDevice::GPUIfOpenGl : ComputingDevice::ForceCPU);
    return crop.process(images->clone(SharedImageSet::ShallowCopy));
}

} // namespace Ravelith::ML

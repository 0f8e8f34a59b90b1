/*
 * Tiles an image with a regular grid of overlapping patches and cuts either all of them or one
 * drawn at random. computeROIs builds the grid from the image size, patch size and step;
 * extractROI cuts one region and attaches a record of its source geometry, offset and extent.
 * processImages joins these into one multi-frame set whose records run parallel to its images,
 * which is what recombination needs to put patches back. process applies that to a whole data item
 * and then repeats the other elements so that batch sizes agree again.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/patches/SplitROISampler.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace Ravelith::ML {

namespace {

/// The descriptor properties that spatial compatibility ignores: pixel type, channels, shift and scale.
constexpr int kSpatialComparison = ImageDescriptor::IgnorePixelType | ImageDescriptor::IgnoreChannels |
                                   ImageDescriptor::IgnoreShiftScale;

/// The patch origins along one axis of size `dimension` for a patch of `patch` voxels at most `step` apart, each
/// origin once: a step below one voxel gives every voxel as an origin, as origins are whole voxels. A step so small
/// that no int counts the steps (a fraction of a voxel far below any use) is refused naming the setting.
std::vector<int> axisOrigins(const SplitROISampler& sampler, int dimension, int patch, double step)
{
    // An image no larger than the patch leaves nothing to tile: the single origin 0 is used and
    // the patch reaches past the image where it is larger.
    const double spare = std::max(0, dimension - patch);
    if (spare == 0)
        return {0};
    const double steps = std::ceil(spare / step);
    // Checked before the cast below, since converting a double beyond the int range is undefined.
    // The negated comparison also catches NaN.
    if (!(steps < std::numeric_limits<int>::max()))
        sampler.throwOperationError(fmt::format("Parameter '{}' asks for {} patch origins along an axis of {} voxels, "
                                                "more than a grid can hold",
                                                sampler.p_patchStepSize.name(), steps + 1, dimension));
    // Origins closer than a voxel would round to the same voxel: the same patch would be cut and predicted again,
    // and count more than once where its neighbours are recombined.
    const int count = static_cast<int>(std::min(steps, spare));
    // Spreads the origins evenly so that the first patch starts at 0 and the last ends at the
    // image border, which makes the real spacing at most the requested one. With 100 voxels, a
    // patch of 32 and a step of 25.6, spare is 68 and count is 3, so the origins are 0, 23, 45 and
    // 68, and the last patch covers voxels 68 to 99.
    std::vector<int> origins;
    for (int j = 0; j <= count; ++j)
        origins.push_back(static_cast<int>(std::round(j * (spare / count))));
    return origins;
}

} // namespace

SplitROISampler::SplitROISampler(double stepSize, bool extractAllPatches, bool allowDimensionChange)
    : ImageROISampler("SplitROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
    , p_roiSize("roi_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes)
    , p_patchStepSize("patch_step_size", 0.8, this)
    , p_extractAllPatches("extract_all_patches", false, this)
    , p_allowDimensionChange("allow_dimension_change", true, this)
{
    p_patchStepSize.setFiniteOnly();
    p_patchStepSize = stepSize;
    p_extractAllPatches = extractAllPatches;
    p_allowDimensionChange = allowDimensionChange;
    checkParams();
}

// The patch size is assigned after the delegated constructor has checked the step. The size itself
// is judged in computeROIs, where the image dimensions are known.
SplitROISampler::SplitROISampler(const Eigen::Vector3i& patchSize, double stepSize, bool extractAllPatches,
                                 bool allowDimensionChange)
    : SplitROISampler(stepSize, extractAllPatches, allowDimensionChange)
{
    p_roiSize = patchSize;
}

// A 2-D patch is a slab one voxel thick, so a volume is tiled slice by slice. For 10 slices and a
// step of 0.8, the cap in axisOrigins reduces 12 steps to 9, giving each slice exactly once.
SplitROISampler::SplitROISampler(const Eigen::Vector2i& patchSize, double stepSize, bool extractAllPatches,
                                 bool allowDimensionChange)
    : SplitROISampler(Eigen::Vector3i(patchSize.x(), patchSize.y(), 1), stepSize, extractAllPatches,
                      allowDimensionChange)
{
}

SplitROISampler::~SplitROISampler() = default;

bool SplitROISampler::configure(const Properties& properties)
{
    const bool configured = ImageROISampler::configure(properties);
    // Runs after the base class has read the properties because it looks at the stored parameter,
    // not at the incoming value.
    checkParams();
    return configured;
}

void SplitROISampler::checkParams() const
{
    const double step = p_patchStepSize.value();
    // A step of 0 would divide by zero in axisOrigins, and one above 1 could leave voxels between
    // patches that no patch covers. The negated form refuses NaN too.
    if (!(step > 0.0 && step <= 1.0))
        throwOperationError("`patch_step_size` value must be in range (0, 1].");
}

// ------------------------------------------------------------------------------------------------------------
// The grid

std::vector<RegionOfInterest> SplitROISampler::computeROIs(const SharedImageSet* images) const
{
    if (inputIsEmptyOrNull(images))
        throw ImageSamplersException("Got empty image.");
    const Eigen::Vector3i dims = images->get(-1)->descriptorWorld().dimensions();
    // A patch axis of -1 keeps that axis whole; the others are tiled.
    Eigen::Vector3i patch = preprocessRoiSize(p_roiSize.value(), dims);
    if (!p_allowDimensionChange.value())
        for (int a = 0; a < 3; ++a)
            if (dims[a] == 1)
                patch[a] = 1;
    checkRoiSize(images, patch);

    // The step is a fraction of the patch size on each axis, so an anisotropic patch overlaps by
    // the same proportion: 0.8 means 25.6 voxels for a patch of 32 and 12.8 for one of 16.
    std::vector<int> origins[3];
    for (int a = 0; a < 3; ++a)
        origins[a] = axisOrigins(*this, dims[a], patch[a], patch[a] * p_patchStepSize.value());

    // z varies fastest. processImages keeps this order, so with all patches extracted, image k of
    // its result is grid entry k.
    std::vector<RegionOfInterest> grid;
    grid.reserve(origins[0].size() * origins[1].size() * origins[2].size());
    for (int x : origins[0])
        for (int y : origins[1])
            for (int z : origins[2])
                grid.push_back({Eigen::Vector3i(x, y, z), patch});
    return grid;
}

// Needs a count of at least 1, as the upper bound would otherwise be negative; both callers return
// early on an empty grid.
size_t SplitROISampler::drawIndex(size_t count) const
{
    return static_cast<size_t>(randomGenerator().getUniformInteger<int>(0, static_cast<int>(count) - 1));
}

std::optional<RegionOfInterest> SplitROISampler::computeROI(const SharedImageSet* images) const
{
    // The draw is among grid positions only, so a random patch is always one that the all-patches
    // mode would also produce.
    const std::vector<RegionOfInterest> grid = computeROIs(images);
    if (grid.empty())
        return std::nullopt;
    return grid[drawIndex(grid.size())];
}

// ------------------------------------------------------------------------------------------------------------
// Cutting

std::unique_ptr<SharedImageSet> SplitROISampler::extractROI(const SharedImageSet* images,
                                                            std::optional<RegionOfInterest> roi) const
{
    // Filled by extractRegion and then stored in the patch record, so the call has to come before
    // the record is made. Without a region there is no offset to record and the patch carries no
    // component.
    ImageDescriptorWorld source;
    std::unique_ptr<SharedImageSet> patch = extractRegion(images, roi, &source);
    if (patch && !patch->empty() && roi)
        patch->components().add(std::make_unique<PatchesFromImageDataComponent>(std::vector<PatchInfo>{
            {source, roi->offset, roi->extent}}));
    return patch;
}

std::shared_ptr<SharedImageSet> SplitROISampler::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (images->size() > 1)
        throwOperationError("Samplers only work for single-frame image sets, please split the image set beforehand.");
    std::vector<RegionOfInterest> grid = computeROIs(images.get());
    if (grid.empty())
        return nullptr;
    // Reducing the grid to one entry lets both modes share the loop below; the result then holds
    // one image and one record.
    if (!p_extractAllPatches.value())
        grid = {grid[drawIndex(grid.size())]};

    std::shared_ptr<SharedImageSet> out = images->clone(SharedImageSet::NoImages);
    std::vector<PatchInfo> patches;
    for (const RegionOfInterest& roi : grid)
    {
        const std::unique_ptr<SharedImageSet> patch = extractROI(images.get(), roi);
        // A patch cut at a given region always carries its one-entry list.
        out->add(patch->getShared(-1));
        patches.push_back(patch->components().get<PatchesFromImageDataComponent>()->patches().front());
    }
    // The per-patch records end with their temporary sets, so the collected list is attached once
    // for the whole output. Images and records were appended in the same pass, and that pairing by
    // index must hold for recombination.
    out->components().add(std::make_unique<PatchesFromImageDataComponent>(std::move(patches)));
    return out;
}

void SplitROISampler::checkSpatialCompatibility(const DataItem& item) const
{
    // The first image set found becomes the reference for the later ones. Their geometry has to
    // match because process computes a grid for each element separately, and patch k must show the
    // same place in all of them.
    const SharedImageSet* reference = nullptr;
    for (const auto& [name, element] : item.elements())
    {
        const auto* image = dynamic_cast<const ImageElement*>(element.get());
        if (!image)
            continue;
        const std::shared_ptr<SharedImageSet> images = image->sis();
        if (!reference)
        {
            reference = images.get();
            continue;
        }
        for (int i = 0; i < reference->size(); ++i)
            if (!images || !images->get(i) ||
                !images->get(i)->descriptor().isApprox(reference->get(i)->descriptor(), kSpatialComparison))
                throw ImageSamplersException("Input item contains image elements with spatially incompatible images");
    }
}

void SplitROISampler::process(DataItem& item)
{
    const auto batch = item.batchSize();
    if (!batch)
        throw ImageSamplersException("SplitROISampler needs an input item with consistent batch size.");
    if (*batch > 1)
        throw ImageSamplersException(
            "Samplers only work for single-frame image sets, please split the data item beforehand.");
    if (!p_extractAllPatches.value())
    {
        ImageROISampler::process(item);
        return;
    }
    reportApplyTo(item, true);

    // Comes before any element is replaced, so a mismatch throws with the item's images still
    // uncut. It also looks at image elements that applyTo leaves out.
    checkSpatialCompatibility(item);
    // Shared references keep the elements alive while their contents are replaced.
    const auto elements = item.elements();
    std::optional<uint64_t> patchCount;
    for (const auto& [name, element] : elements)
    {
        auto* image = dynamic_cast<ImageElement*>(element.get());
        if (!image || (applyTo() && !applyTo()->count(name)))
            continue;
        if (std::shared_ptr<SharedImageSet> patches = processImages(image->sis()))
        {
            patchCount = static_cast<uint64_t>(patches->size());
            image->setSis(std::move(patches));
        }
    }
    // Stops when no image was cut, or when the batch size is still consistent, as with images
    // alone or a single patch per image. Otherwise the images have several frames while other
    // elements still have one.
    if (!patchCount || item.batchSize())
        return;
    for (const auto& [name, element] : elements)
    {
        if (!element || element->type() == ElementType::Image)
            continue;
        // Repeats the element once per patch so that entry k belongs to patch k: with 16 patches,
        // a label becomes a stack of 16 equal labels. The original stays alive through the
        // elements copy while item.set replaces it.
        std::vector<std::shared_ptr<DataElement>> copies;
        for (uint64_t k = 0; k < *patchCount; ++k)
            copies.push_back(element->clone(DataElement::DeepCopy));
        item.set(name, std::shared_ptr<DataElement>(DataElement::stack(copies)));
    }
}

// The region is taken as given, without the grid or the compatibility check of process. All images
// are cut at the same voxel indices, so they show the same place only if they share one geometry.
// Null elements are left out of the result.
DataItem SplitROISampler::sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const
{
    DataItem out;
    for (const auto& [name, element] : item.elements())
    {
        if (!element)
            continue;
        if (const auto* image = dynamic_cast<const ImageElement*>(element.get()))
            out.set(name, std::shared_ptr<SharedImageSet>(extractROI(image->sis().get(), roi)));
        else
            out.set(name, std::shared_ptr<DataElement>(element->clone(DataElement::DeepCopy)));
    }
    return out;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SplitROISampler);

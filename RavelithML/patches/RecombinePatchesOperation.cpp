/*
 * Puts patches back together into whole images: sums them in float, divides each voxel by its
 * coverage and converts the result to the patches' pixel type. processImages does so in one call,
 * with one output per source image. The incremental route is setupRecombinationOutput, then
 * additions through recombineSinglePatch or recombinePatches, then finalizeRecombinationOutput,
 * with the sums, coverage and weight map held in members between calls. On the CPU that route at
 * first records only the patch regions; a coverage image is built when patches differ in geometry
 * or the regions form no grid.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/patches/RecombinationExpressions.h>
#include <RavelithML/patches/RecombinationImages.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>

#include <Ravelith/Core/String.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <algorithm>

namespace Ravelith::ML {

namespace {

// Patches with more channels than this go through the host-memory loops even when the GPU is in
// use.
constexpr int kMaxExpressionChannels = 4;

bool weighted(RecombineMode mode)
{
    return mode == RecombineMode::Weighted;
}

/// The descriptor of the count (Default) or weight sum (Weighted) of a sum image.
ImageDescriptor counterDescriptor(const ImageDescriptor& sum, RecombineMode mode)
{
    // One channel is enough because all channels of a voxel share its coverage. The geometry stays
    // that of the sum, so both images can be paired voxel by voxel when dividing.
    ImageDescriptor d = sum;
    d.setChannels(1);
    d.setPixelType(weighted(mode) ? PixelTypes::FLOAT : Utils::imageTypeId<Recombination::CountType>());
    d.setShiftScale(0.0, 1.0);
    return d;
}

// Accumulation runs on stored values in float, so the pixel type, shift and scale given here are
// replaced. The caller has to remember the original ones for castBackSum.
ImageDescriptor sumDescriptor(ImageDescriptor d)
{
    d.setPixelType(PixelTypes::FLOAT);
    d.setShiftScale(0.0, 1.0);
    return d;
}

/// Throws when the patch does not fit the region, the sum image and (when given) the coverage image, or when
/// Weighted mode has no weights.
void checkPatch(const SharedImage& patchImage, const SharedImage* patchWeight, const RegionOfInterest& roi,
                const SharedImage& recombinationImage, const SharedImage* recombinationWeights, RecombineMode mode)
{
    const ImageDescriptor& patch = patchImage.descriptor();
    const ImageDescriptor& sum = recombinationImage.descriptor();
    const Eigen::Vector3i& size = patch.dimensions();
    // The region must match the patch exactly: a 32x32x32 patch with a 32x32x16 region throws
    // instead of being cropped. The offset is not checked here; the host loops clip whatever
    // reaches past the sum image.
    if (size != roi.extent)
        throw OperationException(fmt::format("[RecombinePatchesOperation] Cannot write patch image of size [{}, {}, "
                                             "{}] into ROI of size [{}, {}, {}]",
                                             size.x(), size.y(), size.z(), roi.extent.x(), roi.extent.y(),
                                             roi.extent.z()));
    if ((roi.extent.array() > sum.dimensions().array()).any())
        throw OperationException("[RecombinePatchesOperation] patchImage is larger than recombination image.");
    // The coverage is null while it is still deferred, so there is no descriptor to compare in
    // that case.
    if (recombinationWeights && !sum.isApprox(recombinationWeights->descriptor(), 0x71))
        throw OperationException(
            "[RecombinePatchesOperation] recombinationImage and recombinationWeights must have comparable descriptors.");
    if (!sum.isApprox(patch, 0x4f))
        throw OperationException(
            "[RecombinePatchesOperation] patchImage and recombinationImage must have same channels and spacing.");
    if (weighted(mode) && !patchWeight)
        throw OperationException(
            "[RecombinePatchesOperation] patchWeight must be specified in RecombineMode::Weighted.");
}

/// The recombined image of the divided float sums: the sum image itself for float patches, else a new image of
/// the patches' pixel type, shift and scale.
std::unique_ptr<SharedImage> castBackSum(SharedImage& recombinationImage, PixelType pixelType, double shift,
                                         double scale, bool useGpu)
{
    if (pixelType == PixelTypes::FLOAT)
    {
        // The result shares the sum's memory image, so it stays valid after the caller lets go of
        // the sum. The matrix is carried over separately.
        auto result = std::make_unique<SharedImage>(recombinationImage.sharedMem());
        result->setMatrixToWorld(recombinationImage.matrixToWorld());
        return result;
    }
    // Shift and scale are only written to the descriptor and not applied to the values: stored
    // values 100 and 200 average to a stored 150 whatever the scale is.
    ImageDescriptor descriptor = recombinationImage.descriptor();
    descriptor.setPixelType(pixelType);
    descriptor.setShiftScale(shift, scale);
    std::unique_ptr<SharedImage> result = Recombination::createImage(descriptor, recombinationImage.matrixToWorld(),
                                                                     useGpu);
    // Without the GPU, createImage gives null for an unsupported pixel type, and the caller
    // receives that null.
    if (!result)
        return result;
    if (useGpu)
        Recombination::assignCastBack(*result, recombinationImage);
    else
    {
        Recombination::castBack(*TypedImage<float>::cast(recombinationImage.mem()), *result->mem());
        result->setDirtyMem();
    }
    return result;
}

} // namespace

// The names are those listed for p_mode, and stringToRecombineMode accepts both, so a mode turned
// into text can be read back as the same mode.
std::string recombineModeToString(RecombineMode mode)
{
    switch (mode)
    {
        case RecombineMode::Default: return "Default";
        case RecombineMode::Weighted: return "Weighted";
    }
    return "";
}

RecombineMode stringToRecombineMode(const std::string& word)
{
    // Case is ignored, so "Weighted" and "WEIGHTED" give the same mode. The exception message
    // quotes the word as it was passed in.
    const std::string lower = String::toLowerCopy(word);
    if (lower == "default")
        return RecombineMode::Default;
    if (lower == "weighted")
        return RecombineMode::Weighted;
    throw ParamException("[RecombinePatchesOperation] Invalid recombine mode: " + word);
}

RecombinePatchesOperation::RecombinePatchesOperation(RecombineMode mode, ComputingDevice device)
    : Operation("RecombinePatchesOperation", Everything)
    , p_mode("mode", RecombineMode::Default, this, ParamRequired::No, {}, recombineModeToString, stringToRecombineMode,
             {"Default", "Weighted"})
{
    // The Default in the initializer is the parameter's default; the requested mode is assigned
    // afterwards as its current value.
    p_mode = mode;
    setComputingDevice(device);
}

RecombinePatchesOperation::~RecombinePatchesOperation() = default;

// Works with accumulators local to the call and leaves the members of the incremental route
// untouched. The outputs follow the order in which each source image first appears among the
// patches.
std::shared_ptr<SharedImageSet> RecombinePatchesOperation::processImages(std::shared_ptr<SharedImageSet> patches) const
{
    // A set holding a single image is returned as it is, even if that image is smaller than its
    // source. This comes before the component check, so such a set needs no patch infos.
    if (inputIsEmptyOrNull(patches.get()) || patches->size() == 1)
        return patches;
    const auto* component = patches->components().get<PatchesFromImageDataComponent>();
    if (!component)
        throwOperationError("Cannot recombine input images without PatchesFromImageDataComponent, specifying the "
                            "location of each patch in the original image. This operation is typically used in "
                            "conjunction with SplitIntoPatchesOperation.");
    const std::vector<PatchInfo> infos = component->patches();
    // Infos and images are paired by index below, so the counts must agree before infos[k] is
    // read.
    if (static_cast<int>(infos.size()) != patches->size())
        throwOperationError("Number of patch infos doesn't match the number of patches");

    prepareInputForDevice(*patches);
    std::shared_ptr<SharedImageSet> output = patches->clone(SharedImageSet::NoImages);

    // Frames grouped by the image they were cut from, in the order of each group's first frame.
    struct Group
    {
        ImageDescriptorWorld source;
        std::vector<int> frames;
    };
    std::vector<Group> groups;
    for (int k = 0; k < patches->size(); ++k)
    {
        // The descriptors are compared with a tolerance, hence a linear search against the first
        // member of each group. Patches cut from images A, A, B, A, B give the groups {0, 1, 3}
        // and {2, 4}.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.source.isApprox(infos[k].originalDescriptorWorld); });
        if (it == groups.end())
            groups.push_back({infos[k].originalDescriptorWorld, {k}});
        else
            it->frames.push_back(k);
    }

    const RecombineMode mode = p_mode.value();
    const bool gpu = useGPU(patches.get());
    for (const Group& group : groups)
    {
        const SharedImage& first = *patches->get(group.frames.front());
        ImageDescriptor sumDesc = sumDescriptor(group.source.descriptor());
        // Geometry comes from the source image but the channel count from the patch, so
        // three-channel patches derived from a one-channel source get a three-channel sum.
        sumDesc.setChannels(first.descriptor().channels());
        const Eigen::Matrix4d toWorld = group.source.matrixToWorld();
        auto sum = Recombination::createImage(sumDesc, toWorld, gpu);
        auto counter = Recombination::createImage(counterDescriptor(sumDesc, mode), toWorld, gpu);
        std::unique_ptr<SharedImage> weights;
        // One map, computed from the first frame, serves the whole group. In Default mode the
        // pointer stays null and every patch voxel counts as 1.
        if (weighted(mode))
            weights = Recombination::createWeightsLike(first, gpu);
        // The recorded size becomes the region's extent, so a frame whose dimensions changed since
        // the info was written is rejected by checkPatch.
        for (int k : group.frames)
            recombineSinglePatch(*patches->get(k), weights.get(), {infos[k].offset, infos[k].size}, *sum, *counter,
                                 mode, gpu);
        // Pixel type, shift and scale of the result are those of the group's first frame. The
        // division overwrites the sum, which is not used again afterwards.
        output->add(std::shared_ptr<SharedImage>(normalizeAndCastBack(*sum, *counter, first.descriptor().pixelType(),
                                                                      first.descriptor().shift(),
                                                                      first.descriptor().scale(), mode, gpu)));
    }
    output->setModality(patches->modality());
    return output;
}

// Starts a new recombination and discards the state of an earlier one. The given patch item serves
// as a template: its image elements decide which sums exist and with which properties, but its
// voxels are not added. The reset precedes the check of the reference, so a throw there has
// already dropped the previous accumulation.
void RecombinePatchesOperation::setupRecombinationOutput(const DataItem& patchItem, const SharedImageSet* reference)
{
    m_recombinationItem = std::make_unique<DataItem>(patchItem.clone(DataElement::EmptyImagesCopy));
    m_weightsItem = std::make_unique<DataItem>();
    m_deferredCoverage.clear();
    m_patchPixelTypes.clear();
    m_patchShifts.clear();
    m_patchScales.clear();
    // The mode is copied so that changing the parameter between additions cannot mix counts and
    // weights within one accumulation.
    m_recombinationMode = p_mode.value();

    if (!reference || reference->size() == 0)
        throwOperationError("Cannot set up the recombination without a reference image");
    const SharedImage& referenceImage = *reference->get(-1);
    for (const auto& [name, element] : patchItem.elements())
    {
        auto* images = dynamic_cast<ImageElement*>(element.get());
        if (!images)
        {
            // Elements that are not images are taken over from this template item; addPatchItem
            // skips those of later patch items.
            m_recombinationItem->set(name, element);
            continue;
        }
        const std::shared_ptr<SharedImageSet> set = images->sis();
        const ImageDescriptor& patch = set->get(-1)->descriptor();
        // The sum descriptor no longer carries these three values, so they are kept per element
        // name for finalizeRecombinationOutput.
        m_patchPixelTypes[name] = patch.pixelType();
        m_patchShifts[name] = patch.shift();
        m_patchScales[name] = patch.scale();

        ImageDescriptor sumDesc = sumDescriptor(patch);
        // Only dimensions and matrix come from the reference; channels and spacing remain the
        // patch's. A three-channel 64x64x64 patch with a 256x256x128 reference gives a
        // three-channel float sum of 256x256x128.
        sumDesc.setDimensions(referenceImage.descriptor().dimensions());
        const Eigen::Matrix4d toWorld = referenceImage.descriptorWorld().matrixToWorld();
        const bool gpu = useGPU(set.get());
        std::shared_ptr<SharedImageSet> sums = reference->clone(SharedImageSet::NoImages);
        sums->add(std::shared_ptr<SharedImage>(Recombination::createImage(sumDesc, toWorld, gpu)));
        m_recombinationItem->set(name, std::move(sums));
        // On the CPU no coverage image is allocated yet; the descriptor and matrix are kept so
        // that storeCoverage can create it. Each image element has either an entry in
        // m_deferredCoverage or a counter in m_weightsItem, and addPatchItem relies on finding one
        // of the two.
        if (!gpu)
        {
            DeferredCoverage deferred;
            deferred.counterDescriptor = counterDescriptor(sumDesc, m_recombinationMode);
            deferred.toWorld = toWorld;
            m_deferredCoverage[name] = std::move(deferred);
            continue;
        }
        auto counters = std::make_shared<SharedImageSet>();
        counters->add(std::shared_ptr<SharedImage>(
            Recombination::createImage(counterDescriptor(sumDesc, m_recombinationMode), toWorld, gpu)));
        m_weightsItem->set(name, std::move(counters));
    }
}

void RecombinePatchesOperation::recombineSinglePatch(const DataItem& patchItem, const RegionOfInterest& region)
{
    // The spans view the caller's arguments in place, as a batch of one without work alongside.
    recombinePatches(std::span(&patchItem, 1), std::span(&region, 1));
}

// Gives the same sums as one call per patch, but gathers the additions so that each sum is
// traversed in one parallel pass. addPatchItem checks each patch and either hands it over to wait
// here or adds it directly. The waiting entries point into patchItems, which must therefore stay
// unchanged until the call returns.
void RecombinePatchesOperation::recombinePatches(std::span<const DataItem> patchItems,
                                                 std::span<const RegionOfInterest> regions,
                                                 const std::function<void(size_t)>& alongside, size_t alongsideCount)
{
    if (patchItems.size() != regions.size())
        throwOperationError(fmt::format("Got {} patch items for {} regions", patchItems.size(), regions.size()));
    // The additions into sums whose coverage is not stored wait here, in order, and go through one pass per sum;
    // any other addition to a sum comes after the waiting ones.
    struct Waiting
    {
        SharedImage* sum;
        Recombination::PlacedPatch placed;
        /// The weight map the patch is added with, kept while it waits: a patch of another geometry replaces it.
        std::shared_ptr<SharedImage> weightMap;
    };
    std::vector<Waiting> waiting;
    // The work alongside goes with the last additions' pass, or runs on its own when there is none.
    std::function<void(size_t)> alongsideNow;
    // Adds the waiting patches of one sum, or of all sums when given null, and removes them from
    // the list. Entries for sums A, B, A lead to two passes: both patches of A in their order,
    // then the one of B.
    auto addWaiting = [&waiting, &alongsideNow, alongsideCount](const SharedImage* onlyFor) {
        std::vector<SharedImage*> sums;
        for (const Waiting& entry : waiting)
            if ((!onlyFor || entry.sum == onlyFor) && std::find(sums.begin(), sums.end(), entry.sum) == sums.end())
                sums.push_back(entry.sum);
        for (SharedImage* sum : sums)
        {
            std::vector<Recombination::PlacedPatch> patches;
            for (const Waiting& entry : waiting)
                if (entry.sum == sum)
                    patches.push_back(entry.placed);
            Recombination::addValues(patches, *TypedImage<float>::cast(sum->mem()), alongsideNow, alongsideCount);
            // Cleared after the first pass, so that with several sums the work still runs once per
            // index. The empty function also tells the end of recombinePatches that nothing is
            // left to run.
            alongsideNow = nullptr;
            sum->setDirtyMem();
            // Entries go only after the pass, because they may hold the last reference to a weight
            // map that addValues reads.
            waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                         [sum](const Waiting& entry) { return entry.sum == sum; }),
                          waiting.end());
        }
    };
    try
    {
        for (size_t k = 0; k < patchItems.size(); ++k)
            addPatchItem(patchItems[k], regions[k], [&](SharedImage& sum, const Recombination::PlacedPatch* placed) {
                // A null pointer announces that addPatchItem is about to add to this sum itself.
                // The patches waiting for it must go in first, since float addition depends on the
                // order.
                if (placed)
                    waiting.push_back({&sum, *placed, placed->weights ? m_weightMap : nullptr});
                else
                    addWaiting(&sum);
            });
    }
    catch (...)
    {
        // What came before the fault is added, as one call per patch would have added it.
        addWaiting(nullptr);
        // alongsideNow has not been set yet at this point, so a failing call runs none of the work
        // alongside.
        throw;
    }
    alongsideNow = alongside;
    addWaiting(nullptr);
    // Still set only when no pass took place, for example when every patch was added directly or
    // there were no patches at all.
    if (alongsideNow && alongsideCount > 0)
    {
#pragma omp parallel for schedule(dynamic, 1) if (alongsideCount > 1)
        for (long k = 0; k < long(alongsideCount); ++k)
            alongsideNow(size_t(k));
    }
}

// Decides for each image of the item how it is added. With deferred coverage it passes a placed
// patch to the callback and records the region; otherwise it calls back with null and then adds
// values and coverage itself. Elements are handled one after the other, so a throw for a later one
// leaves the earlier ones accepted.
void RecombinePatchesOperation::addPatchItem(
    const DataItem& patchItem, const RegionOfInterest& region,
    const std::function<void(SharedImage&, const Recombination::PlacedPatch*)>& add)
{
    if (!m_recombinationItem && !m_weightsItem)
        throwOperationError("Recombination image not yet initialized. Did you call `setupRecombinationOutput` "
                            "before calling `recombineSinglePatch`?");
    for (const auto& [name, element] : patchItem.elements())
    {
        auto* images = dynamic_cast<ImageElement*>(element.get());
        if (!images)
            continue;
        auto* sums = dynamic_cast<SISBasedElement*>(m_recombinationItem->get(name));
        auto deferred = m_deferredCoverage.find(name);
        if (!sums || (deferred == m_deferredCoverage.end() && !m_weightsItem->get(name)))
            throwOperationError(fmt::format("The internal recombination item doesn't contain the key `{}`. Please "
                                            "make sure that the DataItem you used in `setupRecombinationOutput` "
                                            "contains the same keys as the one you used here.",
                                            name));
        const std::shared_ptr<SharedImageSet> set = images->sis();
        if (set->size() != 1)
            throwOperationError(fmt::format("Can recombine only a single image at a time, found {} images in "
                                            "element `{}`",
                                            set->size(), name));
        const bool gpu = useGPU(set.get());
        const SharedImage& patch = *set->get(-1);
        // weightMapFor may replace m_weightMap at the next call with another geometry, so whatever
        // outlives this iteration must hold the shared pointer and not this raw one.
        const SharedImage* weights = weighted(m_recombinationMode) ? &weightMapFor(patch, gpu) : nullptr;
        SharedImage& sum = *sums->sis()->get(-1);
        if (deferred != m_deferredCoverage.end())
        {
            // Patches of another geometry than the first, or on the GPU, need the coverage stored.
            DeferredCoverage& d = deferred->second;
            // The maps are compared by address: weightMapFor returns the same object while
            // geometry and device stay the same, and d.weights keeps the old map alive, so its
            // address cannot be reused. A 64x64x64 patch followed by a 32x32x32 one ends the
            // deferral.
            const bool sameGeometry = d.regions.empty() || (d.patchSize == patch.descriptor().dimensions() &&
                                                            (!weights || weights == d.weights.get()));
            if (gpu || !sameGeometry)
            {
                // This erases the entry the iterator points to, hence the reset to end(), which
                // also sends the patch down the stored route below.
                storeCoverage(name);
                deferred = m_deferredCoverage.end();
            }
        }
        if (deferred == m_deferredCoverage.end())
        {
            add(sum, nullptr);
            auto* counters = dynamic_cast<SISBasedElement*>(m_weightsItem->get(name));
            recombineSinglePatch(patch, weights, region, sum, *counters->sis()->get(-1), m_recombinationMode, gpu);
            continue;
        }
        // Checked before anything is recorded, so a rejected patch leaves neither a waiting
        // addition nor a region behind.
        checkPatch(patch, weights, region, sum, nullptr, m_recombinationMode);
        DeferredCoverage& d = deferred->second;
        // The first patch fixes the size and weight map that stand for all recorded regions; a
        // later patch that differs has already been diverted above.
        if (d.regions.empty())
        {
            d.patchSize = patch.descriptor().dimensions();
            d.weights = weights ? m_weightMap : nullptr;
        }
        // The start keeps its default of zero, so the patch is used from its first voxel.
        Recombination::PlacedPatch placed;
        placed.patch = const_cast<SharedImage&>(patch).mem();
        placed.weights = weights ? TypedImage<float>::cast(const_cast<SharedImage*>(weights)->mem()) : nullptr;
        placed.offset = region.offset;
        placed.extent = region.extent;
        add(sum, &placed);
        // Each patch handed over needs exactly one recorded region. If one were missing, a voxel
        // with the values 10 and 20 would be divided by 1 and give 30 instead of 15.
        d.regions.push_back(region);
    }
}

// Replays the recorded regions into a real coverage image and moves the element from the deferred
// to the stored state; an element already stored is left alone. The regions of patches still
// waiting in recombinePatches are included, so their values must be added to the sum but their
// coverage must not be added again.
void RecombinePatchesOperation::storeCoverage(const std::string& name)
{
    const auto found = m_deferredCoverage.find(name);
    if (found == m_deferredCoverage.end())
        return;
    const DeferredCoverage& d = found->second;
    std::shared_ptr<SharedImage> coverage = Recombination::createImage(d.counterDescriptor, d.toWorld, false);
    const TypedImage<float>* weights = d.weights ? TypedImage<float>::cast(d.weights->mem()) : nullptr;
    for (const RegionOfInterest& region : d.regions)
        Recombination::addCoverage(d.patchSize, weights, *coverage->mem(), region.offset, region.extent);
    coverage->setDirtyMem();
    auto counters = std::make_shared<SharedImageSet>();
    counters->add(std::move(coverage));
    m_weightsItem->set(name, std::move(counters));
    // Erased last, because d refers into this entry.
    m_deferredCoverage.erase(found);
}

// Expresses the coverage as three per-axis lists if the regions form a complete grid, and returns
// nullopt otherwise. For an output of 100x100x100 that takes 300 values in place of a million.
std::optional<std::array<std::vector<double>, 3>>
RecombinePatchesOperation::gridCoverage(const DeferredCoverage& deferred, const Eigen::Vector3i& outputSize) const
{
    // The placements of each axis, each once; the regions form a grid when they are as many as their
    // combinations and no two are equal.
    std::array<std::vector<Recombination::AxisPlacement>, 3> placements;
    std::vector<std::array<int, 6>> seen;
    seen.reserve(deferred.regions.size());
    for (const RegionOfInterest& region : deferred.regions)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            auto& axisPlacements = placements[static_cast<size_t>(axis)];
            const Recombination::AxisPlacement p{region.offset[axis], region.extent[axis]};
            // Offset and extent both have to match: placements with the same offset but different
            // extents count as two.
            if (std::none_of(axisPlacements.begin(), axisPlacements.end(), [&](const auto& q) {
                    return q.offset == p.offset && q.extent == p.extent;
                }))
                axisPlacements.push_back(p);
        }
        seen.push_back({region.offset.x(), region.offset.y(), region.offset.z(), region.extent.x(),
                        region.extent.y(), region.extent.z()});
    }
    std::sort(seen.begin(), seen.end());
    // Every region is one combination of the collected placements, so distinct regions in equal
    // number cover all combinations. With x and y placements at 0 and 32 and a single z, four
    // regions are needed. Duplicates are ruled out separately, since (0,0), (0,0), (0,32), (32,32)
    // also number four but lack (32,0).
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end() ||
        seen.size() != placements[0].size() * placements[1].size() * placements[2].size())
        return std::nullopt;
    const ImageDescriptor* geometry = deferred.weights ? &deferred.weights->descriptor() : nullptr;
    std::array<std::vector<double>, 3> coverage;
    // Without weights, placements at 0 and 48 of extent 64 on an axis of 112 give 1 for indices 0
    // to 47, 2 for 48 to 63 and 1 from 64 on.
    for (int axis = 0; axis < 3; ++axis)
        coverage[static_cast<size_t>(axis)] =
            Recombination::axisCoverage(placements[static_cast<size_t>(axis)], axis, outputSize[axis], geometry);
    return coverage;
}

// Caches the map of the last geometry and device. The returned reference lasts until a call with
// another geometry or device, unless the caller keeps a copy of m_weightMap.
const SharedImage& RecombinePatchesOperation::weightMapFor(const SharedImage& patch, bool gpu)
{
    // The map's values depend on the patch's dimensions and spacing only; its matrix plays no part in adding.
    const ImageDescriptor& d = patch.descriptor();
    // Dimensions and spacing are compared exactly, so even a tiny difference in spacing produces a
    // new map.
    const bool same = m_weightMap && m_weightMapOnGpu == gpu &&
                      m_weightMap->descriptor().dimensions() == d.dimensions() &&
                      m_weightMap->descriptor().spacing() == d.spacing() &&
                      m_weightMap->descriptor().isMetric() == d.isMetric();
    if (!same)
    {
        m_weightMap = Recombination::createWeightsLike(patch, gpu);
        m_weightMapOnGpu = gpu;
    }
    return *m_weightMap;
}

// Ends the incremental route: turns each sum into the final image and moves the item out to the
// caller. The weight map and recorded regions are dropped too, so setupRecombinationOutput has to
// run again before more patches are added.
DataItem RecombinePatchesOperation::finalizeRecombinationOutput()
{
    if (!m_recombinationItem && !m_weightsItem)
        throwOperationError("Recombination image not yet initialized. Did you call `setupRecombinationOutput` "
                            "before?");
    if (!m_recombinationItem)
        return DataItem();
    for (const auto& [name, element] : m_recombinationItem->elements())
    {
        auto* images = dynamic_cast<ImageElement*>(element.get());
        if (!images)
            continue;
        const std::shared_ptr<SharedImageSet> set = images->sis();
        const bool gpu = useGPU(set.get());
        std::unique_ptr<SharedImage> result;
        if (const auto deferred = m_deferredCoverage.find(name); deferred != m_deferredCoverage.end())
        {
            SharedImage& sum = *set->get(-1);
            // A complete grid is divided directly from the axis lists, without ever allocating a
            // coverage image. Any other arrangement gets its coverage stored and continues with
            // the general division below.
            if (const auto coverage = gridCoverage(deferred->second, sum.descriptor().dimensions()))
            {
                Recombination::normalizeByGridCoverage(*TypedImage<float>::cast(sum.mem()), *coverage,
                                                       weighted(m_recombinationMode));
                sum.setDirtyMem();
                result = castBackSum(sum, m_patchPixelTypes.at(name), m_patchShifts.at(name), m_patchScales.at(name),
                                     false);
            }
            else
                storeCoverage(name);
        }
        if (!result)
        {
            auto* counters = dynamic_cast<SISBasedElement*>(m_weightsItem->get(name));
            if (!counters)
                throw std::out_of_range("map::at");
            result = normalizeAndCastBack(*set->get(-1), *counters->sis()->get(-1), m_patchPixelTypes.at(name),
                                          m_patchShifts.at(name), m_patchScales.at(name), m_recombinationMode, gpu);
        }
        std::shared_ptr<SharedImageSet> recombined = set->clone(SharedImageSet::NoImages);
        recombined->add(std::shared_ptr<SharedImage>(std::move(result)));
        // Only the set inside the element is replaced; the element keeps its place in the map
        // being iterated.
        images->setSis(std::move(recombined));
    }
    DataItem result = std::move(*m_recombinationItem);
    m_weightMap.reset();
    m_deferredCoverage.clear();
    return result;
}

// Adds one patch to a given sum and its coverage, changing both. It serves processImages as well
// as the stored route of addPatchItem.
void RecombinePatchesOperation::recombineSinglePatch(const SharedImage& patchImage, const SharedImage* patchWeight,
                                                     const RegionOfInterest& roi, SharedImage& recombinationImage,
                                                     SharedImage& recombinationWeights, RecombineMode mode, bool useGpu)
{
    checkPatch(patchImage, patchWeight, roi, recombinationImage, &recombinationWeights, mode);
    const ImageDescriptor& patch = patchImage.descriptor();
    // A patch with five channels falls through to the host loops even with useGpu; marking the
    // memory copies as newer afterwards lets a later GPU step see the additions.
    if (useGpu && patch.channels() <= kMaxExpressionChannels)
    {
        Recombination::accumulatePatch(patchImage, weighted(mode) ? patchWeight : nullptr, roi.offset,
                                       recombinationImage, recombinationWeights);
        return;
    }
    // The routines read the patch's memory copy; the accumulators' memory copies become the newer ones.
    const MemImage* patchMem = const_cast<SharedImage&>(patchImage).mem();
    auto& sumMem = *TypedImage<float>::cast(recombinationImage.mem());
    if (weighted(mode))
        Recombination::addPixelDataWithWeights(patchMem,
                                               *TypedImage<float>::cast(const_cast<SharedImage*>(patchWeight)->mem()),
                                               Eigen::Vector3i::Zero(), sumMem,
                                               *TypedImage<float>::cast(recombinationWeights.mem()), roi.offset,
                                               roi.extent);
    else
        Recombination::addPixelData(patchMem, Eigen::Vector3i::Zero(), sumMem,
                                    *TypedImage<Recombination::CountType>::cast(recombinationWeights.mem()), roi.offset,
                                    roi.extent);
    recombinationImage.setDirtyMem();
    recombinationWeights.setDirtyMem();
}

// Overwrites the sums with averages, so it may run only once per accumulation. In Default mode the
// values 10, 20 and 30 sum to 60 with count 3 and give 20; in Weighted mode 10 with weight 1 and
// 20 with weight 0.25 sum to 15 and give 15 / 1.25 = 12.
std::unique_ptr<SharedImage> RecombinePatchesOperation::normalizeAndCastBack(SharedImage& recombinationImage,
                                                                             const SharedImage& recombinationWeights,
                                                                             PixelType pixelType, double shift,
                                                                             double scale, RecombineMode mode,
                                                                             bool useGpu)
{
    if (!recombinationImage.descriptor().isApprox(recombinationWeights.descriptor(), 0x51))
        throw OperationException(
            "[RecombinePatchesOperation] recombination images and weights have incompatible descriptors.");
    auto& weights = const_cast<SharedImage&>(recombinationWeights);
    if (useGpu)
        Recombination::divideByCounter(recombinationImage, weights);
    else
    {
        auto& sum = *TypedImage<float>::cast(recombinationImage.mem());
        // The mode must be the one used while adding, because it determines whether the coverage
        // image holds floats or counts.
        if (weighted(mode))
            Recombination::normalizeByWeights(sum, *TypedImage<float>::cast(weights.mem()));
        else
            Recombination::normalizeByCount(sum, *TypedImage<Recombination::CountType>::cast(weights.mem()));
        recombinationImage.setDirtyMem();
    }

    // Rounding happens once, after the division: on the host, 10 and 11 average to 10.5 and are
    // stored as 11 in an integer image.
    return castBackSum(recombinationImage, pixelType, shift, scale, useGpu);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RecombinePatchesOperation);

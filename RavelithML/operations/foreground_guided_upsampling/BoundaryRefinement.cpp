// The boundary refinement of the upsampled label map: voxels between two different labels are cleared and given
// the label whose smoothed indicator is strongest there, until an iteration changes nothing.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>

#include <Ravelith/Algorithm/ReplaceValuesAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

namespace Ravelith::ML {

namespace {

/// A set of new memory images of the pixel type, one per image of the reference set, on its grids.
std::unique_ptr<SharedImageSet> newImagesLike(const SharedImageSet& reference, PixelType type, bool resetMapping)
{
    // The clone brings the set without its images; the new images get grid and matrix from the
    // source but no pixel values, so callers must write them before reading.
    std::unique_ptr<SharedImageSet> set = reference.clone(SharedImageSet::NoImages);
    for (int i = 0; i < reference.size(); ++i)
    {
        const SharedImage& source = *reference.get(i);
        ImageDescriptor d = source.descriptor();
        d.setPixelType(type);
        // With shift 0 and scale 1 the stored numbers are the values themselves.
        if (resetMapping)
            d.setShiftScale(0.0, 1.0);
        auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(d)));
        image->setMatrix(source.matrix());
        set->add(image);
    }
    return set;
}

/// The distinct labels above 0 of an 8-bit label map, read through each image's intensity mapping; none when
/// an image holds another pixel type.
std::optional<std::set<int>> labelsIn(const SharedImageSet& labels)
{
    std::set<int> found;
    for (int i = 0; i < labels.size(); ++i)
    {
        const auto* typed = TypedImage<unsigned char>::cast(labels.mem(i));
        if (!typed)
            return std::nullopt;
        const ImageDescriptor& d = typed->descriptor();
        const bool mapped = d.scale() != 1.0 || d.shift() != 0.0;
        const std::size_t count = std::size_t(d.channels()) * std::size_t(d.width()) * std::size_t(d.height()) *
                                  std::size_t(d.slices());
        const unsigned char* data = typed->pointer();
        // Marking the stored byte values first means the mapping is worked out at most 256 times
        // per image instead of once per voxel.
        bool seen[256] = {};
        for (std::size_t k = 0; k < count; ++k)
            seen[data[k]] = true;
        for (int value = 0; value < 256; ++value)
        {
            if (!seen[value])
                continue;
            // The value is the stored number divided by the scale, minus the shift: with scale 0.5
            // and shift 1, a stored 3 stands for label 5. A stored 0 can therefore also be a label
            // when the shift is negative.
            const double v = mapped ? double(value) / d.scale() - d.shift() : double(value);
            if (v > 0)
                found.insert(static_cast<int>(v));
        }
    }
    return found;
}

} // namespace

// Neither input is written to: the result is a clone of the labels. The guidance contributes its
// grids and the indicator's pixel type, while its pixel values play no part. Mismatched inputs are
// logged and give null, label maps of another pixel type throw, and fewer than two labels or zero
// iterations give an unchanged copy.
std::unique_ptr<SharedImageSet> ForegroundGuidedLabelUpsamplingOperation::boundaryRefinement(
    const SharedImageSet* guidance, const SharedImageSet* labels, std::uint64_t maxIterations,
    const std::vector<double>& upsamplingFactors, double smoothing, const std::vector<int>& addOnlyLabels)
{
    const std::string category = logCategory();
    auto refuse = [&](const std::string& message) {
        Log::write(Log::Error, category, "{}", message);
        return std::unique_ptr<SharedImageSet>();
    };

    if (!guidance || !labels || guidance->size() != labels->size())
        return refuse("Input images must have the same size.");
    for (int i = 0; i < guidance->size(); ++i)
    {
        const SharedImage& g = *guidance->get(i);
        const SharedImage& l = *labels->get(i);
        if (g.descriptor().channels() != 1 || l.descriptor().channels() != 1)
            return refuse("Input images must be single-channel images.");
        if (!g.descriptor().isApprox(l.descriptor(), 0x41))
            return refuse("Input images are not compatible.");
        if (g.descriptor().dimension() == 3)
        {
            const Eigen::Matrix4d gm = g.matrix(), lm = l.matrix();
            // Both sides are squared, so the limit is a difference of 1e-12 relative to the
            // smaller matrix norm.
            if ((gm - lm).squaredNorm() > 1e-24 * std::min(gm.squaredNorm(), lm.squaredNorm()))
                return refuse("Input images must share the same matrix.");
        }
    }
    // The operation's own value decides; a NaN is no factor either.
    if (!(p_smoothing.value() > 0.0))
        return refuse("Smoothing factor must be greater than 0.");
    if (upsamplingFactors.size() != std::size_t(guidance->size()))
        return refuse(fmt::format("Upsampling factors must match the number of images, got {} factors for {} images.",
                                  upsamplingFactors.size(), guidance->size()));
    if (!addOnlyLabels.empty())
        if (const int smallest = *std::min_element(addOnlyLabels.begin(), addOnlyLabels.end()); smallest <= 0)
            return refuse(fmt::format("Add-only labels must be greater than 0. Smallest label value: {}.", smallest));

    const std::optional<std::set<int>> found = labelsIn(*labels);
    if (!found)
        throwOperationError("Boundary refinement needs 8-bit unsigned label maps.");
    const std::set<int>& distinct = *found;
    // The background is not counted, so a map of 0 and 4 holds one label and comes back as it is.
    if (distinct.size() < 2)
    {
        Log::write(Log::Info, category, "No label boundaries present, nothing to refine.");
        return labels->clone();
    }
    const std::vector<int> ascending(distinct.begin(), distinct.end());
    const std::vector<int> descending(distinct.rbegin(), distinct.rend());
    std::vector<std::uint16_t> refinable;
    bool addOnlyPresent = false;
    // Only add-only labels that occur in the map matter: with labels 1, 3 and 4 and add-only label
    // 3, the refinable ones are 1 and 4.
    for (int label : ascending)
    {
        if (std::find(addOnlyLabels.begin(), addOnlyLabels.end(), label) != addOnlyLabels.end())
            addOnlyPresent = true;
        else
            refinable.push_back(static_cast<std::uint16_t>(label));
    }

    const std::unique_ptr<SharedImageSet> boundary = newImagesLike(*guidance, PixelType(PixelTypes::UBYTE), true);
    const std::unique_ptr<SharedImageSet> indicator = guidance->clone();
    const std::unique_ptr<SharedImageSet> best = newImagesLike(*guidance, PixelType(PixelTypes::FLOAT), false);
    std::unique_ptr<SharedImageSet> result = labels->clone();
    std::unique_ptr<SharedImageSet> addOnlyMap;
    if (addOnlyPresent)
    {
        // Every refinable label becomes 0: what is left are the voxels of add-only labels.
        addOnlyMap = labels->clone();
        ReplaceValuesAlgorithm replace(addOnlyMap.get(), nullptr);
        replace.setReplaceValues(refinable, std::vector<std::uint16_t>(refinable.size(), 0));
        replace.compute();
    }
    SmoothOperation smooth(Eigen::Vector3d::Zero(), true);
    if (maxIterations == 0)
        return result;

    auto smoothEach = [&](SharedImageSet& set) {
        for (int i = 0; i < set.size(); ++i)
        {
            const std::shared_ptr<SharedImage> image = set.getShared(i);
            // The kernel follows each image's spacing and factor, which is why the images are
            // smoothed one at a time. Smoothing 2, spacing (0.5, 0.5, 1) and factor 2 give (2, 2,
            // 4).
            const Eigen::Vector3d kernel = smoothing * image->descriptor().spacing() * upsamplingFactors[size_t(i)];
            if (Log::g_globalLevel.load() <= Log::Debug && Log::isAccepted(Log::Debug, category))
            {
                std::ostringstream text;
                text << kernel;
                Log::write(Log::Debug, category, "Smoothing image with kernel size: {}", text.str());
            }
            smooth.p_halfKernelSize.setValue(kernel);
            auto one = std::shared_ptr<SharedImageSet>(set.clone(SharedImageSet::NoImages));
            one->add(image);
            const bool gpu = useGPU(one.get());
            // The expressions that wrote the image may have run on the other side, so the copy
            // that the smoothing reads is brought up to date first.
            if (gpu)
                image->syncGl();
            else
                image->syncMem();
            const std::shared_ptr<SharedImageSet> smoothed = smooth.processImages(one);
            const std::shared_ptr<SharedImage> out = smoothed ? smoothed->getShared(0) : nullptr;
            // With no separate output there is nothing to copy back, and the image stays as it is.
            if (!out || out == image)
                continue;
            // The result is written into the existing image because the leaves created below are
            // bound to the indicator set.
            if (gpu && out->gl())
            {
                image->update(*out->gl());
                // The expressions that read it next may evaluate on the CPU.
                image->syncMem();
            }
            else
                image->update(*out->mem());
        }
    };

    std::unique_ptr<SharedImageSet> previous;
    SetLeaf resultLeaf(*result);
    SetLeaf bestLeaf(*best);
    SetLeaf indicatorLeaf(*indicator);
    // These leaves are made once, since the four sets remain the same objects throughout the loop.
    // The reference changes from the input labels to the previous result and gets a new leaf in
    // each iteration.
    const ConstSetLeaf boundaryRead(*boundary), indicatorRead(*indicator), bestRead(*best), resultRead(*result);
    for (std::uint64_t it = 0; it < maxIterations; ++it)
    {
        Log::write(Log::Debug, category, "Boundary refinement iteration: {}", it);
        // Scores start from zero again, so a label cannot win on a score from an earlier
        // iteration.
        bestLeaf = FillExpr(0.f);
        // The state from the last iteration must be saved before the result is cleared below.
        // Iteration 0 needs no copy because the result still equals the input labels; iteration 1
        // allocates one, and later iterations reuse it.
        if (it == 1)
            previous = result->clone();
        else if (it > 1)
        {
            SetLeaf previousLeaf(*previous);
            previousLeaf = CopyExpr(resultLeaf);
        }
        const SharedImageSet& reference = previous ? *previous : *labels;
        const ConstSetLeaf referenceRead(reference);

        for (int j = 0; j < guidance->size(); ++j)
        {
            const SharedImage& labelImage = *result->get(j);
            SharedImage& boundaryImage = *boundary->get(j);
            ImageLeaf boundaryLeaf(boundaryImage);
            const int dimension = labelImage.descriptor().dimension();
            // The neighbourhood follows the image dimension: four neighbours in 2D, six in 3D.
            if (dimension == 2)
                boundaryLeaf = fourNeighbourTree(labelImage);
            else if (dimension == 3)
                boundaryLeaf = sixNeighbourTree(labelImage);
            else
            {
                Log::write(Log::Error, category, "Only 2D and 3D images are supported.");
                return nullptr;
            }
            // This reads the mask that was just written and combines it with the add-only voxels,
            // so it has to follow the neighbour test.
            if (addOnlyMap)
                boundaryLeaf = labelFillTree(ConstImageLeaf(boundaryImage), ConstImageLeaf(*addOnlyMap->get(j)));
        }

        // Clearing the boundary voxels loses nothing, because the indicators below are read from
        // the reference and not from the result.
        resultLeaf = maskedReplaceTree(SetLeaf(*boundary), referenceRead);

        // Even iterations go up through the labels and odd ones go down, for example 1, 2, 5 and
        // then 5, 2, 1, so no label is first every time.
        for (int label : (it % 2 == 0 ? ascending : descending))
        {
            indicatorLeaf = indicatorTree(referenceRead, label);
            smoothEach(*indicator);
            // The candidate compares the smoothed indicator with the best score so far. A boundary
            // voxel scoring 0.3 for label 1 and then 0.6 for label 2 ends up as 2.
            const CandidateExpr candidate = candidateTree(boundaryRead, indicatorRead, bestRead);
            resultLeaf = labelSelectTree(candidate, label, resultRead);
            // The score is updated last: the label selection uses the same candidate, and raising
            // the best score first would make the label compete with its own score.
            bestLeaf = scoreSelectTree(candidate, indicatorRead, bestRead);
        }

        // The new result is compared with the labels this iteration started from; if they keep
        // changing, maxIterations ends the loop.
        if (unchanged(labelChangeTree(referenceRead, resultRead).min()))
        {
            Log::write(Log::Debug, category, "Stopping refinement as no change detected in iteration {}", it);
            break;
        }
    }
    return result;
}

} // namespace Ravelith::ML

/*
 * Sends an image set through one of two configured resampling algorithms, chosen by modality, and
 * returns a new set or refills the given one. Reference sets are first turned into descriptors, so
 * the overloads all end in the same resample(). The algorithms outlive each call: a run sets the
 * CPU flag and the input, computes, takes the output and then clears the input.
 */
#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/data/ImageSetUtils.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

namespace {

// Blending labels 1 and 3 would give 2, a different label, so label maps may only take over values
// that already occur.
void setUp(ImageResamplingAlgorithm& algorithm, bool labels)
{
    algorithm.p_preserveExtent = true;
    algorithm.p_interpolationMode = static_cast<int>(labels ? InterpolationMode::Nearest : InterpolationMode::Linear);
    algorithm.p_reductionMode = labels ? ImageResamplingAlgorithm::Lookup : ImageResamplingAlgorithm::Average;
    algorithm.p_keepAttributes = true;
    algorithm.p_extendEdges = false;
}

/// The grid of every frame of the reference where the set places it (a tracked set by its tracking in use).
std::vector<ImageDescriptorWorld> descriptorsOf(const SharedImageSet* reference)
{
    std::vector<ImageDescriptorWorld> descriptors;
    // A null reference leaves the list empty, and the algorithm then falls back on its own target
    // settings.
    if (reference)
        for (int i = 0; i < reference->size(); ++i)
            descriptors.emplace_back(reference->get(i)->descriptor(), reference->matrixToWorld(i));
    return descriptors;
}

} // namespace

ImageResampler::ImageResampler()
    : m_intensity(std::make_unique<ImageResamplingAlgorithm>(nullptr, nullptr))
    , m_labels(std::make_unique<ImageResamplingAlgorithm>(nullptr, nullptr))
{
    setUp(*m_intensity, false);
    setUp(*m_labels, true);
}

// The label-map algorithm is destroyed first (members go in reverse order).
ImageResampler::~ImageResampler() = default;

std::pair<ImageResamplingAlgorithm*, ImageResamplingAlgorithm*> ImageResampler::algorithms()
{
    return {m_intensity.get(), m_labels.get()};
}

std::unique_ptr<SharedImageSet>
ImageResampler::resample(const SharedImageSet* set, const std::vector<ImageDescriptorWorld>& targets, bool forceCPU)
{
    if (!set)
        return nullptr;
    // Held by reference, so that settings an owner made through algorithms() take effect here.
    ImageResamplingAlgorithm& algorithm = isSemanticSegmentationMap(*set) ? *m_labels : *m_intensity;

    if (forceCPU)
    {
        algorithm.p_forceCPU = true;
        algorithm.setInput(set, targets, false);
        algorithm.compute();
        OwningDataList output = algorithm.takeOutput();
        // Drops the pointer to the caller's set, which may not live as long as this algorithm.
        algorithm.setInput(nullptr, {}, false);
        return output.extractFirstImage();
    }

    std::optional<OwningDataList> joined =
        AlgorithmUtils::executeBatchedChannels(*set, [&algorithm, &forceCPU, &targets](SharedImageSet* batch) {
            // False whenever this path runs, but still needed: an earlier forced call leaves true
            // behind in the same algorithm.
            algorithm.p_forceCPU = forceCPU;
            algorithm.setInput(batch, targets, false);
            algorithm.compute();
            return algorithm.takeOutput();
        });
    // The algorithm must not keep pointing at a batch that is gone.
    algorithm.setInput(nullptr, {}, false);
    if (!joined)
        return nullptr;
    return joined->extractFirstImage();
}

std::unique_ptr<SharedImageSet> ImageResampler::resample(const SharedImageSet* set, const SharedImageSet* reference,
                                                         bool forceCPU)
{
    return resample(set, descriptorsOf(reference), forceCPU);
}

void ImageResampler::process(SharedImageSet* set, const std::vector<ImageDescriptorWorld>& targets, bool forceCPU)
{
    if (!set)
        return;
    // The result is complete before the set is emptied, so a run that yields nothing leaves the
    // old images in place.
    std::unique_ptr<SharedImageSet> resampled = resample(set, targets, forceCPU);
    if (!resampled)
        return;
    set->removeAll();
    for (int i = 0; i < resampled->size(); ++i)
        set->add(resampled->getShared(i));
}

void ImageResampler::process(SharedImageSet* set, const SharedImageSet* reference, bool forceCPU)
{
    if (!set)
        return;
    // The grids are collected before the set is emptied, so a reference that is the set itself is
    // still read with its images.
    process(set, descriptorsOf(reference), forceCPU);
}

} // namespace Ravelith::ML

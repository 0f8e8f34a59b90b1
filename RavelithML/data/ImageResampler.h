#pragma once

#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <memory>
#include <utility>
#include <vector>

namespace Ravelith {
class ImageResamplingAlgorithm;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

/// Resamples image sets onto other grids with the platform's resampling algorithm: label maps (label
/// modality) by nearest neighbour, every other set linearly. It owns one configured algorithm per kind; their
/// settings persist between calls, so one resampler serves one owner and one thread.
class ImageResampler
{
public:
    /// Both algorithms keep the extent when given a target spacing; the intensity algorithm interpolates
    /// linearly and averages when reducing, the label-map algorithm takes the nearest value.
    ImageResampler();
    ~ImageResampler();
    ImageResampler(const ImageResampler&) = delete;
    ImageResampler& operator=(const ImageResampler&) = delete;

    /// The intensity algorithm and the label-map algorithm, for owners that set a target spacing, target
    /// dimensions or the preserve-extent setting before resampling.
    std::pair<ImageResamplingAlgorithm*, ImageResamplingAlgorithm*> algorithms();

    /// The set resampled onto the descriptors (by the algorithms' own target settings when there are none);
    /// null when the set is null or the algorithm produced nothing. Without force CPU the set is processed
    /// in batches of channels that are joined again.
    std::unique_ptr<SharedImageSet> resample(const SharedImageSet* set,
                                             const std::vector<ImageDescriptorWorld>& targets, bool forceCPU);
    /// The same onto the world descriptors of the reference's images (none for a null reference).
    std::unique_ptr<SharedImageSet> resample(const SharedImageSet* set, const SharedImageSet* reference, bool forceCPU);

    /// Replaces the images of the set by the resampled ones (shared, not copied); the set's data components
    /// and other attributes stay. Nothing happens for a null set or when resampling produces nothing.
    void process(SharedImageSet* set, const std::vector<ImageDescriptorWorld>& targets, bool forceCPU);
    void process(SharedImageSet* set, const SharedImageSet* reference, bool forceCPU);

private:
    std::unique_ptr<ImageResamplingAlgorithm> m_intensity;
    std::unique_ptr<ImageResamplingAlgorithm> m_labels;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/patches/ImageROISampler.h>
#include <RavelithML/patches/RandomROISampler.h>

#include <Ravelith/Image/SharedImage.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

/// Cuts a box of "roi_size" voxels centred on a voxel of the label map that holds one of "labels_values" (only
/// the voxels touching another value with "sample_boundaries_only"), pushed back inside the image where it would
/// leave it. Every listed value that is present is equally likely, whatever its voxel count; a value listed twice
/// counts twice. Without a candidate the box is that of the owned RandomROISampler ("fallback_to_random"), or
/// there is none. The label map must be of unsigned 8-bit pixels.
class LabelROISampler : public ImageROISampler
{
public:
    LabelROISampler();
    ~LabelROISampler() override;
    bool drawsRandomNumbers() const override { return true; }

    /// Configures the sampler, then the fallback sampler with the same keys minus the label-specific ones.
    bool configure(const Properties& properties) override;
    using Operation::configure;
    /// Seeds the sampler and its fallback sampler.
    void seedRandomEngine(uint32_t seed) override;

    std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;
    bool requiresLabel() const override { return true; }

    const RandomROISampler& fallbackSampler() const { return *m_fallback; }

    AdvancedParameter<Eigen::Vector3i, Operation> p_roiSize;
    AdvancedParameter<std::vector<int>, Operation> p_labelsValues;
    AdvancedParameter<bool, Operation> p_sampleBoundariesOnly;
    AdvancedParameter<bool, Operation> p_fallbackToRandom;

private:
    /// Per listed value, the buffer indices (channel 0 with boundaries only) of its candidate voxels in scan order.
    std::vector<std::vector<uint64_t>> candidates(const SharedImage& labels) const;

    std::unique_ptr<RandomROISampler> m_fallback;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/patches/RegionOfInterest.h>

#include <Ravelith/Image/PaddingMode.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ravelith::ML {

class SplitROISampler;

/// Cuts the images of a data item into overlapping patches of "patch_size" voxels through an owned split sampler
/// in all-patches mode: every single-frame image element becomes the multi-frame set of its patches with their
/// PatchesFromImageDataComponent, ready for recombination. A 3-D patch size gives 2-D patches of a 2-D image.
///
/// The sampler decides every result: a configuration reaches it whole, with "patch_size" as its "roi_size".
/// Until a configuration gives "padding_mode", the sampler pads with its own mode (Clamp); the constructor's
/// padding mode only serves this operation's own configuration.
class SplitIntoPatchesOperation : public Operation
{
public:
    /// Throws the sampler's operation error for a step outside (0, 1].
    explicit SplitIntoPatchesOperation(const Eigen::Vector3i& patchSize = Eigen::Vector3i::Ones(),
                                       double stepSize = 0.8, PaddingMode paddingMode = PaddingMode::Mirror);
    ~SplitIntoPatchesOperation() override;
    bool selectsByPolicy() const override { return false; }

    /// The operation's own configuration (its result unused), then the sampler's, whose result is returned.
    bool configure(const Properties& properties) override;
    /// Those of every operation and the sampler's "roi_size", which a configuration may give it in place of
    /// "patch_size".
    KeyShapes keysReadByCode(const Properties& properties) const override;
    /// That of every operation, with the padding mode that the sampler pads in: its own until a configuration gives
    /// one, so that the configuration given back makes the same patches.
    Properties configuration() const override;
    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// The grid of patches of the set's current image, x origins outermost, z innermost.
    std::vector<RegionOfInterest> computeROIs(const SharedImageSet* images) const;
    /// A new item with every image element cut at the region (padded where it reaches past the image) and every
    /// other element copied, names and order kept; the input is left as it is.
    DataItem sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const;

    const SplitROISampler& sampler() const { return *m_sampler; }

    AdvancedParameter<Eigen::Vector3i, Operation> p_patchSize;
    AdvancedParameter<double, Operation> p_patchStepSize;
    AdvancedParameter<PaddingMode, Operation> p_paddingMode;

private:
    std::unique_ptr<SplitROISampler> m_sampler;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/patches/ImageROISampler.h>

#include <vector>

namespace Ravelith::ML {

/// Tiles an image into patches of "roi_size" voxels on a regular grid whose neighbours overlap: along every axis
/// the origins are spread evenly from 0 to the last position at most "patch_step_size" × the patch size apart,
/// so the last patch ends on the image's last voxel, and never less than one voxel apart: a step below a voxel
/// gives every voxel once. An image shorter than the patch gives the single origin 0
/// and the patch is padded. A patch size of -1 along an axis takes the image's whole extent there.
///
/// With "extract_all_patches" each image element of a single-frame item becomes the multi-frame set of all its
/// patches, described frame by frame by a PatchesFromImageDataComponent, and the other elements are repeated
/// once per patch; otherwise each image element is cut to one patch drawn at random from the grid. With
/// "allow_dimension_change" off, the patch size is 1 along every axis on which the image has size 1.
class SplitROISampler : public ImageROISampler
{
public:
    /// Throws the operation error for a step outside (0, 1].
    explicit SplitROISampler(double stepSize = 0.8, bool extractAllPatches = false, bool allowDimensionChange = true);
    SplitROISampler(const Eigen::Vector3i& patchSize, double stepSize, bool extractAllPatches,
                    bool allowDimensionChange);
    /// A patch of one slice.
    SplitROISampler(const Eigen::Vector2i& patchSize, double stepSize, bool extractAllPatches,
                    bool allowDimensionChange);
    ~SplitROISampler() override;
    /// Only one random patch is drawn, without "extract_all_patches".
    bool drawsRandomNumbers() const override { return !p_extractAllPatches.value(); }

    /// The base configuration, then the step check, which throws out of configure.
    bool configure(const Properties& properties) override;
    /// Throws the operation error "`patch_step_size` value must be in range (0, 1]." for a step outside it.
    void checkParams() const;

    /// The grid of the set's current image: x origins outermost, z origins innermost. The same image always
    /// gives the same list; ImageSamplersException "Got empty image." for a null or empty set.
    std::vector<RegionOfInterest> computeROIs(const SharedImageSet* images) const;
    /// One region of the grid, drawn from the operation's generator.
    std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;
    /// The base extraction, the patch described by a one-entry PatchesFromImageDataComponent.
    std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images,
                                               std::optional<RegionOfInterest> roi) const override;
    /// All patches of a single-frame set (one random patch without "extract_all_patches") as one set.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    void process(DataItem& item) override;
    using ImageROISampler::process;

    /// A new item with the same element names in the same order: every image element cut at the region, every
    /// other element copied. The input is left as it is.
    DataItem sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const;

    AdvancedParameter<Eigen::Vector3i, Operation> p_roiSize;
    AdvancedParameter<double, Operation> p_patchStepSize;
    AdvancedParameter<bool, Operation> p_extractAllPatches;
    AdvancedParameter<bool, Operation> p_allowDimensionChange;

private:
    /// Throws ImageSamplersException when the image elements of the item differ in their frames' geometry.
    void checkSpatialCompatibility(const DataItem& item) const;
    /// One index into a grid of that many regions, drawn from the operation's generator.
    size_t drawIndex(size_t count) const;
};

} // namespace Ravelith::ML

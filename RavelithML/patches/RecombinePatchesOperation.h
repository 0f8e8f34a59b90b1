#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/patches/RegionOfInterest.h>

#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Ravelith::ML {

class DataItem;

namespace Recombination {
struct PlacedPatch;
}

/// How overlapping patches are averaged.
enum class RecombineMode : int
{
    Default = 0,  ///< every covering patch counts once
    Weighted = 1, ///< every covering patch counts with its weight-map value, favouring patch centres
};

/// "Default", "Weighted", or an empty word for any other value.
std::string recombineModeToString(RecombineMode mode);
/// "default" or "weighted" in any capitalisation; throws ParamException for any other word.
RecombineMode stringToRecombineMode(const std::string& word);

/// Puts images cut into patches back together: every voxel becomes the (plain or centre-weighted) average of the
/// stored values that the patches covering it give, in the patches' pixel type, shift and scale.
///
/// In one call, processImages rebuilds one image per source image from a patch set and its
/// PatchesFromImageDataComponent. Patch by patch, setupRecombinationOutput starts from the first predicted item,
/// recombineSinglePatch adds each item at its region and finalizeRecombinationOutput hands out the result.
///
/// Patches are added into a float sum image with a coverage count (Default) or weight sum (Weighted), through
/// image expressions when the GPU is used and patches have at most 4 channels, else through host-memory loops.
class RecombinePatchesOperation : public Operation
{
public:
    explicit RecombinePatchesOperation(RecombineMode mode = RecombineMode::Default,
                                       ComputingDevice device = ComputingDevice::GPUIfOpenGl);
    ~RecombinePatchesOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> patches) const override;

    /// Starts a new recombination (discarding any earlier one) with the images of the patch item placed on the
    /// grid of the reference set's current image. The mode is fixed until the next start.
    void setupRecombinationOutput(const DataItem& patchItem, const SharedImageSet* reference);
    /// Adds every image element of the predicted item at the region.
    void recombineSinglePatch(const DataItem& patchItem, const RegionOfInterest& region);
    /// Adds the predicted items at their regions (as many), in their order, with the results of recombineSinglePatch
    /// called for each in turn; the additions in host memory go through one parallel pass. That pass's threads
    /// also run alongside(k) for every k below alongsideCount (once each, on any thread, in no particular order;
    /// it must not throw), or other threads do when there is no such pass.
    void recombinePatches(std::span<const DataItem> patchItems, std::span<const RegionOfInterest> regions,
                          const std::function<void(size_t)>& alongside = {}, size_t alongsideCount = 0);
    /// Divides, converts back and returns the recombined item; afterwards the operation holds no images.
    DataItem finalizeRecombinationOutput();

    /// Checks one patch image against the region and accumulators, then adds it (weights required in Weighted).
    static void recombineSinglePatch(const SharedImage& patchImage, const SharedImage* patchWeight,
                                     const RegionOfInterest& roi, SharedImage& recombinationImage,
                                     SharedImage& recombinationWeights, RecombineMode mode, bool useGpu);
    /// Divides the sums by the counts or weight sums and converts them to the pixel type with shift and scale
    /// (a float target is the sum image itself, with shift 0 and scale 1).
    static std::unique_ptr<SharedImage> normalizeAndCastBack(SharedImage& recombinationImage,
                                                             const SharedImage& recombinationWeights,
                                                             PixelType pixelType, double shift, double scale,
                                                             RecombineMode mode, bool useGpu);

    AdvancedParameter<RecombineMode, Operation> p_mode;

private:
    std::unique_ptr<DataItem> m_recombinationItem;
    std::unique_ptr<DataItem> m_weightsItem;
    std::map<std::string, PixelType> m_patchPixelTypes;
    std::map<std::string, double> m_patchShifts;
    std::map<std::string, double> m_patchScales;
    /// The mode the accumulators were made for, from setup to the next setup.
    RecombineMode m_recombinationMode = RecombineMode::Default;
    /// The weight map of the last patch geometry, reused while patches keep that geometry.
    std::shared_ptr<SharedImage> m_weightMap;
    bool m_weightMapOnGpu = false;

    /// Checks the predicted item's image elements and adds each at the region: through `add` with the placed patch
    /// when its coverage is not stored, else directly after calling `add` without a patch (so that additions the
    /// caller holds back for that sum come first).
    void addPatchItem(const DataItem& patchItem, const RegionOfInterest& region,
                      const std::function<void(SharedImage& sum, const Recombination::PlacedPatch* placed)>& add);

    /// The weight map of the patch's geometry (dimensions and spacing), made anew only when that changes.
    const SharedImage& weightMapFor(const SharedImage& patch, bool gpu);

    /// The coverage (counts or weight sums) of an element accumulated in host memory is not stored while its
    /// patches share one geometry: the regions are kept, and when they form a grid (every combination of the
    /// offsets and extents along the three axes added once, as a split gives them), the coverage of a voxel is
    /// the product of one sum per axis, computed when dividing. Otherwise it is stored as it was added.
    struct DeferredCoverage
    {
        std::vector<RegionOfInterest> regions;
        Eigen::Vector3i patchSize = Eigen::Vector3i::Zero();
        /// The weight map of the patches (Weighted), null in Default mode.
        std::shared_ptr<SharedImage> weights;
        ImageDescriptor counterDescriptor;
        Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    };
    std::map<std::string, DeferredCoverage> m_deferredCoverage;

    /// Stores the coverage of the element's regions added so far in a new count or weight-sum image of the
    /// weights item and adds the element's later patches to it.
    void storeCoverage(const std::string& name);
    /// The product coverages of the element's regions when they form a grid, else none.
    std::optional<std::array<std::vector<double>, 3>> gridCoverage(const DeferredCoverage& deferred,
                                                                   const Eigen::Vector3i& outputSize) const;
};

} // namespace Ravelith::ML

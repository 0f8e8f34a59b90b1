#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/patches/RegionOfInterest.h>

#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/PaddingMode.h>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Ravelith::ML {

/// The base of the region samplers: operations that cut one box out of every image element of a single-frame
/// data item, the same box for all of them, so that an image and its label map stay aligned.
///
/// The subclass decides where the box lies (computeROI); the base chooses the element the box is computed from,
/// pads an image that is smaller than the box ("padding_mode", or "label_padding_mode" for a label map), crops,
/// and enters the sampler in the result's processing record. Inputs are never modified: every result is a new
/// image set. Keypoint and box elements are left where they are.
class ImageROISampler : public Operation
{
public:
    /// Without a label padding mode, label maps are padded with the padding mode.
    ImageROISampler(std::string name, PaddingMode paddingMode, std::optional<PaddingMode> labelPaddingMode = {});
    ~ImageROISampler() override;
    bool selectsByPolicy() const override { return false; }

    PaddingMode paddingMode() const { return p_paddingMode.value(); }
    PaddingMode labelPaddingMode() const { return p_labelPaddingMode.value(); }
    void setPaddingMode(PaddingMode mode);
    void setLabelPaddingMode(PaddingMode mode);
    /// The label padding mode for a set carrying the target tag, the padding mode otherwise.
    PaddingMode paddingModeForImage(const SharedImageSet& images) const;

    /// Cuts every selected image element of a single-frame item to one box, computed once from the first
    /// candidate (the first label map when requiresLabel() is true), in the item's element order.
    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

    /// The box to cut out of the set; no value when there is none.
    virtual std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const = 0;
    /// The set cut to the box (or to computeROI's box when none is given), padded first where the box is larger
    /// than the image; an empty set when there is no box at all.
    virtual std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images,
                                                       std::optional<RegionOfInterest> roi) const;
    /// Whether the box has to be computed from a label map.
    virtual bool requiresLabel() const { return false; }

    /// Throws ImageSamplersException when the size is not positive, has a depth other than 1 for an image of one
    /// slice, or is more than an image can hold (checkRoiFits).
    static void checkRoiSize(const SharedImageSet* images, const Eigen::Vector3i& size);
    /// Throws ImageSamplersException when no image can have the size (positive along every axis) with the set's
    /// channels.
    static void checkRoiFits(const SharedImageSet* images, const Eigen::Vector3i& size);
    /// The size with every component of exactly -1 replaced by the image's size along that axis.
    static Eigen::Vector3i preprocessRoiSize(Eigen::Vector3i size, const Eigen::Vector3i& imageSize);
    /// A copy of the set padded (centred) to at least the size along every axis; null when nothing needs padding.
    /// Throws as checkRoiFits for a size that no image can have.
    static std::unique_ptr<SharedImageSet> padImageToDimensions(const SharedImageSet* images,
                                                                const Eigen::Vector3i& size, PaddingMode mode);
    /// A copy of the set cut to the box; null for a null set.
    static std::unique_ptr<SharedImageSet> cropImage(const SharedImageSet* images, const RegionOfInterest& roi,
                                                     ComputingDevice device);

protected:
    /// The base extraction: the box used is left in roi (none when there was none), and source, when given,
    /// receives the world descriptor of the image that was cropped (the padded copy when padding was needed).
    std::unique_ptr<SharedImageSet> extractRegion(const SharedImageSet* images, std::optional<RegionOfInterest>& roi,
                                                  ImageDescriptorWorld* source) const;
    /// The size of the set's current image and the box size resolved against it (preprocessRoiSize); throws
    /// ImageSamplersException "Got empty image." for a null or empty set.
    static std::pair<Eigen::Vector3i, Eigen::Vector3i> imageAndBoxSize(const SharedImageSet* images,
                                                                       const Eigen::Vector3i& roiSize);
    /// Enters this sampler with its configuration in the set's processing record.
    void recordSampling(SharedImageSet& images) const;

    AdvancedParameter<PaddingMode, Operation> p_paddingMode;
    AdvancedParameter<PaddingMode, Operation> p_labelPaddingMode;
};

} // namespace Ravelith::ML

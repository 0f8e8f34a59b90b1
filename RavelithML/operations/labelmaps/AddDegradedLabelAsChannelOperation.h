#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ravelith::ML {

/// Gives every non-label image element of a data item one more channel computed from the item's single label
/// map (the one target image element): the region where channel 0 of the label equals 1, revealed only inside
/// blobs of "blob_radius" around "blob_coordinates" (or, with "invert", everywhere but inside them). Voxels whose
/// label is not 1 take -1, or 0 with "only_positive". A non-zero "label_dilation" first dilates (positive) or
/// erodes (negative) the value-1 region of a copy of the label by its rounded absolute value.
///
/// The images become float images with the input channels as real values followed by the new channel C; the
/// label map is never changed. The blob coordinates are spread over the frames: with K points and n frames,
/// frame f gets the points [f·K/n, (f+1)·K/n). Elements are replaced one after the other.
class AddDegradedLabelAsChannelOperation : public Operation
{
public:
    AddDegradedLabelAsChannelOperation(float blobRadius = 5.f, bool invert = false,
                                       const std::vector<Eigen::Vector3d>& blobCoordinates = {},
                                       bool onlyPositive = false, float labelDilation = 0.f);
    ~AddDegradedLabelAsChannelOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    /// Sets every voxel and channel of the set to 1 where it equals 1 and to 0 elsewhere, in place.
    static void maskLabelValueOne(SharedImageSet& labels);
    /// Appends to the output set a float image of frame j of the images with one more channel, of value 0.
    void appendZeroChannel(SharedImageSet& output, const SharedImageSet& images, int j) const;

    AdvancedParameter<std::vector<Eigen::Vector3d>, Operation> p_blobCoordinates;
    AdvancedParameter<float, Operation> p_blobRadius;
    AdvancedParameter<bool, Operation> p_invert;
    AdvancedParameter<bool, Operation> p_onlyPositive;
    AdvancedParameter<float, Operation> p_labelDilation;

private:
    /// The label the channel is computed from: the label itself, or its filtered value-1 region.
    std::shared_ptr<SharedImageSet> degradedLabel(const std::shared_ptr<SharedImageSet>& labels) const;
    /// The image element's new set.
    std::shared_ptr<SharedImageSet> addChannel(SharedImageSet& images, const SharedImageSet& labels) const;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace Ravelith::ML {

class KeypointsElement;

/// Draws blobs of "blob_radius" (millimetres, or voxels with "blob_radius_units" Voxel) around the keypoints of
/// a data item, frame by frame on the pixel grid of its image field, through the host's LandmarksToImageAlgorithm,
/// and stores the frames under "blobs_field_name": as a label map (label-map modality) with "label_map_mode",
/// else as blob images shown with window 1.0 and level 0.5. The fields are the two named by "apply_to", else
/// "image_field_name" and "keypoints", else the item's only image and keypoints elements. The result carries the
/// keypoints' processing record with this operation appended.
class BlobsFromKeypointsOperation : public Operation
{
public:
    explicit BlobsFromKeypointsOperation(double blobRadius = 5.0, std::string imageFieldName = "data",
                                         std::string blobsFieldName = "label", bool labelMapMode = false,
                                         bool sharpBlobs = false, ParamUnit blobRadiusUnits = ParamUnit::MM);
    ~BlobsFromKeypointsOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    /// Refused: the operation only works on whole data items.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    /// The blob set of the images' frames, or null when the rasteriser fails for a frame (logged). The keypoint
    /// set must hold at least as many frames as the image set.
    std::unique_ptr<SharedImageSet> createBlobs(const SharedImageSet& images, const KeypointsElement& keypoints) const;

    AdvancedParameter<double, Operation> p_blobRadius;
    AdvancedParameter<std::string, Operation> p_imageFieldName;
    AdvancedParameter<std::string, Operation> p_blobsFieldName;
    AdvancedParameter<bool, Operation> p_labelMapMode;
    AdvancedParameter<bool, Operation> p_sharpBlobs;
    AdvancedParameter<ParamUnit, Operation> p_blobRadiusUnits;
};

} // namespace Ravelith::ML

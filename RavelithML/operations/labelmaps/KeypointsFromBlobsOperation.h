#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

class KeypointExtractionAlgorithm;

/// Turns a blob image element (one intensity channel per keypoint label) into a keypoint set stored under
/// "keypoints_field_name": image i of the set gives frame i, its channel c the points of keypoint channel c,
/// found by KeypointExtractionAlgorithm. The blob image is named by "apply_to" (at most one field) or is the
/// item's only image element. The algorithm is made at the first item and keeps the extraction parameters of
/// that moment.
class KeypointsFromBlobsOperation : public Operation
{
public:
    explicit KeypointsFromBlobsOperation(std::string keypointsFieldName = "keypoints", int keypointExtractionMode = 0,
                                         double blobIntensityCutoff = 0.02, double minClusterDistance = 10.0,
                                         double minClusterWeight = 0.1, int maxInternalClusters = 1000,
                                         bool runSmoothing = false, int smoothingHalfKernel = 2,
                                         bool runIntensityBasedRefinement = false,
                                         const std::vector<std::string>& applyTo = {});
    ~KeypointsFromBlobsOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    /// Refused: the operation only works on whole data items.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images) override;
    std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> keypoints) override;
    std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }

    /// The algorithm in use, null before the first item.
    const KeypointExtractionAlgorithm* algorithm() const { return m_algorithm.get(); }

    AdvancedParameter<std::string, Operation> p_keypointsFieldName;
    AdvancedParameter<int, Operation> p_keypointExtractionMode;
    AdvancedParameter<double, Operation> p_blobIntensityCutoff;
    AdvancedParameter<double, Operation> p_minClusterDistance;
    AdvancedParameter<double, Operation> p_minClusterWeight;
    AdvancedParameter<int, Operation> p_maxInternalClusters;
    AdvancedParameter<bool, Operation> p_runSmoothing;
    AdvancedParameter<int, Operation> p_smoothingHalfKernel;
    AdvancedParameter<bool, Operation> p_runIntensityBasedRefinement;

private:
    std::unique_ptr<KeypointExtractionAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML

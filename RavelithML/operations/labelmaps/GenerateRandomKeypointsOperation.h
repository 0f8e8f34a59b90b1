#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// Adds a keypoint set of random world points to a data item: for every frame of its image element,
/// "num_channels" lists of "num_points" points, drawn uniformly inside the frame's box or, with
/// "sample_from_label", on the non-zero voxels of the item's uint8 label map (uniformly where a label frame has
/// none). 2-D frames give points with z = 0. The draws come from the operation's generator in the order frame,
/// channel, point (x, y, z within a point), so a seed fixes the points. The item is changed only at the end.
class GenerateRandomKeypointsOperation : public Operation
{
public:
    explicit GenerateRandomKeypointsOperation(int numPoints = 1, int numChannels = 1, bool sampleFromLabel = false,
                                              std::string outputFieldName = "keypoints");
    ~GenerateRandomKeypointsOperation() override;
    bool selectsByPolicy() const override { return false; }
    bool drawsRandomNumbers() const override { return true; }

    void process(DataItem& item) override;
    using Operation::process;

    AdvancedParameter<int, Operation> p_numPoints;
    AdvancedParameter<int, Operation> p_numChannels;
    AdvancedParameter<std::string, Operation> p_outputFieldName;
    AdvancedParameter<bool, Operation> p_sampleFromLabel;
};

} // namespace Ravelith::ML

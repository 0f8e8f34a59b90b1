#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <vector>

namespace Ravelith::ML {

/// Maps the intensities of images in place: out = (x + shift) / scale, with one shift and scale for every
/// channel or one per channel (at most 4). The images keep their pixel type and storage shift and scale.
class AdjustShiftScaleOperation : public Operation
{
public:
    explicit AdjustShiftScaleOperation(std::vector<double> shift = {0.0}, std::vector<double> scale = {1.0});
    ~AdjustShiftScaleOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::vector<double>, Operation> p_shift;
    AdvancedParameter<std::vector<double>, Operation> p_scale;

private:
    /// Raises the first refusal of the value counts for an image of C channels.
    void checkSizes(int channels) const;
};

} // namespace Ravelith::ML

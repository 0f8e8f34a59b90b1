#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Ravelith::ML {

/// Synthesises a float intensity image from a label map: every distinct value of a frame (0 included) becomes
/// a region of Gaussian noise with its own mean, drawn from "mean_range", and standard deviation, drawn from
/// "standard_dev_range". One standard normal field per frame underlies all regions. The item keeps a copy of
/// the label map under its name (moved to the end of the item) and the synthesised image is stored under
/// "output_field".
class RandomImageFromLabelOperation : public Operation
{
public:
    RandomImageFromLabelOperation(const Eigen::Vector2d& meanRange = Eigen::Vector2d(-1, 1),
                                  const Eigen::Vector2d& standardDevRange = Eigen::Vector2d(0, 1),
                                  const std::string& outputField = "ImageFromLabel");
    ~RandomImageFromLabelOperation() override;
    bool drawsRandomNumbers() const override { return true; }

    void process(DataItem& item) override;
    using Operation::process;
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    /// One float image per label frame (uint8 or uint16), the frame's size, channels and matrix.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

private:
    AdvancedParameter<Eigen::Vector2d, Operation> p_meanRange;
    AdvancedParameter<Eigen::Vector2d, Operation> p_standardDevRange;
    AdvancedParameter<std::string, Operation> p_outputField;
};

} // namespace Ravelith::ML

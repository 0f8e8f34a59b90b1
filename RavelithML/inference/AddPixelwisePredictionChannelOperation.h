#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace Ravelith::ML {

class ImageResampler;
class MachineLearningModel;

/// Runs a model on the images and appends its pixel-wise prediction, brought back onto the input's grid, after
/// the input's channels (a new set). The model is created on the first run from "config_path" and kept: a
/// later change of the path does not replace it.
class AddPixelwisePredictionChannelOperation : public Operation
{
public:
    explicit AddPixelwisePredictionChannelOperation(const std::string& configPath = {});
    ~AddPixelwisePredictionChannelOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::string, Operation> p_configPath;

private:
    mutable std::unique_ptr<MachineLearningModel> m_model;
    std::unique_ptr<ImageResampler> m_resampler;
};

} // namespace Ravelith::ML

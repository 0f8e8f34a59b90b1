/*
 * Extends an image set with channels that a model predicts from that same set. The data goes from
 * the input through the model, the resampler and the channel merge. Each stage's result is checked
 * before it is used further, which relies on throwOperationError not returning.
 */
#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/inference/AddPixelwisePredictionChannelOperation.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/MergeChannelsAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

AddPixelwisePredictionChannelOperation::AddPixelwisePredictionChannelOperation(const std::string& configPath)
    : Operation("AddPixelwisePredictionAsChannelOperation", EverythingButLabels)
    , p_configPath("config_path", "", this, ParamRequired::Yes)
    , m_resampler(std::make_unique<ImageResampler>())
{
    p_configPath.setValue(configPath);
}

// Defined here, where the model and resampler types are complete, as the unique_ptr members need
// that to delete them.
AddPixelwisePredictionChannelOperation::~AddPixelwisePredictionChannelOperation() = default;

std::shared_ptr<SharedImageSet>
AddPixelwisePredictionChannelOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    // The caller gets the same pointer back, and no model is created.
    if (inputIsEmptyOrNull(input.get()))
        return input;
    if (!m_model)
    {
        // This method is const, so the cached model has to be a mutable member.
        m_model = MachineLearningModel::create(p_configPath.value(), PredictionOutput::Image);
        if (!m_model)
            throwOperationError("Could not create the model");
    }
    std::unique_ptr<SharedImageSet> prediction = m_model->predict(*input);
    if (!prediction || prediction->size() == 0)
        throwOperationError("Error during prediction");

    const bool gpu = useGPU(prediction.get());
    prepareInputForDevice(*prediction);
    std::unique_ptr<SharedImageSet> resampled = m_resampler->resample(prediction.get(), input.get(), !gpu);
    if (!resampled)
        throwOperationError("Error during prediction");

    // The order of the list puts the input first: 1 input channel and 3 predicted ones give 4, the
    // prediction being channels 1 to 3 counted from 0.
    MergeChannelsAlgorithm merge({input.get(), resampled.get()});
    merge.compute();
    std::shared_ptr<SharedImageSet> output = merge.takeOutput().extractFirstImage(Data::UNKNOWN, Data::NA);
    // An empty result would replace the element's images by nothing.
    if (!output)
        throwOperationError("Could not append the prediction channels");
    return output;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(AddPixelwisePredictionChannelOperation);

/*
 * Passes a data item through a model and adds the resulting fields to it. The process method
 * creates the model if needed, reads from its configuration which fields it expects, fills a
 * separate input item and adds the prediction's fields to the original. A single chosen field is
 * recorded in routed; while that is unset, the expected names decide what is passed. The checks
 * rely on throwOperationError not returning.
 */
#include <RavelithML/inference/RunModelOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/model/EngineConfiguration.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <fmt/format.h>
#include <utility>

namespace Ravelith::ML {

RunModelOperation::RunModelOperation(const std::string& configPath,
                                     std::optional<std::unordered_set<std::string>> activeFields)
    : Operation("RunModelOperation", EverythingButLabels)
    , p_configPath("config_path", configPath, this, ParamRequired::Yes)
{
    // m_applyTo belongs to the base, so the initializer list cannot set it. No value stays
    // distinct from an empty set, and process treats the two differently.
    m_applyTo = std::move(activeFields);
}

RunModelOperation::~RunModelOperation() = default;

void RunModelOperation::process(DataItem& item)
{
    if (!m_model)
    {
        auto [model, status] = MachineLearningModel::createWithStatus(p_configPath.value(), PredictionOutput::Unknown);
        if (!status.ok() || !model)
            throwOperationError(status.message.value_or("The model could not be created."));
        // Stored only after both checks, so m_model never holds a failed result.
        m_model = std::move(model);
    }

    reportApplyTo(item, false);
    const std::vector<std::string>& expected = m_model->config().preprocessingInputFields();
    const bool singleInput = expected.size() == 1 && expected.front() == EngineConfiguration::p_defaultInputName;

    // The input is built apart from item, so the name "Input" given to a routed field does not
    // appear in item.
    DataItem input = item.clone(DataElement::EmptyCopy);
    std::optional<std::string> routed;
    if (singleInput)
    {
        if (m_applyTo)
        {
            // With any other count, zero included, nothing is routed and the loop below looks for
            // the field "Input" itself.
            if (m_applyTo->size() == 1)
                routed = *m_applyTo->begin();
            else
                Log::write(Log::Error, "",
                           "Only a single active field can be used in this Operation, "
                           "provided that the model expects "
                           "a single input.");
        }
        else if (item.elements().size() == 1 &&
                 dynamic_cast<const ImageElement*>(item.elements().begin()->second.get()) != nullptr)
            routed = item.elements().begin()->first;
    }
    else if (m_applyTo && !m_applyTo->empty())
        warnOperationUnexpectedBehaviour("Active fields or 'apply_to' can be used only with single input models "
                                         "to select the field to route to "
                                         "the model as input. For models expecting more than one input field, "
                                         "active fields will be ignored. "
                                         "Please make sure the input item contains the field expected by the "
                                         "model (check "
                                         "'PreprocessingInputFields' in the config yaml of the model).");

    // For example, an item holding only the image "ct", without active fields, gives routed =
    // "ct", and the model receives it as "Input".
    if (routed)
        input.set(EngineConfiguration::p_defaultInputName, item.elements().at(*routed));
    else
        for (const auto& field : expected)
        {
            if (!item.contains(field))
                throwOperationError(fmt::format("Input data item doesn't contain field "
                                                "'{}'. The fields required by "
                                                "the model specified in {} are: [{}]",
                                                field, m_model->config().configPath(), String::join(expected, ", ")));
            input.set(field, item.elements().at(field));
        }

    // as_const rules out an overload of predict that could take the input as modifiable.
    DataItem prediction = m_model->predict(std::as_const(input));
    if (prediction.empty())
        throwOperationError("Model prediction is empty.");

    for (const auto& [name, element] : prediction.elements())
    {
        // The names in item count, not those in input: after "ct" was routed as "Input", a
        // predicted "ct" is refused while a predicted "Input" is accepted.
        if (item.contains(name))
            throwOperationError(fmt::format("Item already contains field '{}'", name));
        item.set(name, element);
    }
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RunModelOperation);

/*
 * Runs a configured model on a list of images and point clouds and holds the result until
 * takeOutput gives it away. Each compute first goes through init, which reuses the loaded model
 * while the configuration's path and modification time match the record and otherwise builds a new
 * one. The input mapping, from model field to data name, is checked separately: configure and
 * configureDefaults only mark it as not ready, so changing it does not reload the model. Errors
 * met while mapping become a status and errors met while predicting are logged; both end in the
 * status Error.
 */
#include <RavelithML/apps/MachineLearningModelAlgorithm.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/AutoWindow.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

namespace Ravelith::ML {

namespace {

constexpr const char* modelAlgorithmCategory = "ML.MachineLearningModelAlgorithm";
/// The host's type code of a choice among the names of an attribute "values".
constexpr int choiceParameterType = PropertiesDetail::Choice;

/// The modification time of an existing file at an absolute path; 0 for any other path (resources).
int64_t modificationTime(const std::string& path)
{
    // Such paths give 0 both when the model is built and when it is checked, so only a change of
    // path makes them count as out of date.
    if (!path.starts_with('/'))
        return 0;
    const Filesystem::File file(path);
    if (!file.exists())
        return 0;
    const auto time = file.lastModified();
    // A raw tick count, meant only to be compared for equality with an earlier one.
    return time ? static_cast<int64_t>(time->time_since_epoch().count()) : 0;
}

} // namespace

/// The model and what it was built from.
struct MachineLearningModelAlgorithm::ModelImpl
{
    std::unique_ptr<MachineLearningModel> model;
    std::string builtPath;
    int64_t builtTime = 0;
    /// Whether the input mapping was set for this model and not changed since.
    bool mappingReady = false;
};

MachineLearningModelAlgorithm::MachineLearningModelAlgorithm(DataList data, PredictionOutput output, PredictionType)
    : m_input(std::move(data))
    , m_predictionOutput(output)
    , m_impl(std::make_unique<ModelImpl>())
{
    p_configPath.setLabel("Model Config File");
    p_configPath.setAttribute("filter", "Model Configuration (*.yaml)");
    p_configPath.setType(PropertiesDetail::FilePath);
}

MachineLearningModelAlgorithm::~MachineLearningModelAlgorithm() = default;

bool MachineLearningModelAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    // One null or foreign entry refuses the whole list, while an empty list is accepted.
    for (Data* entry : data)
        if (!entry || (!dynamic_cast<SharedImageSet*>(entry) && !dynamic_cast<PointCloud*>(entry)))
            return false;
    // A null place asks only whether the data fit; otherwise the caller receives a new object.
    if (created)
        *created = new MachineLearningModelAlgorithm(data, PredictionOutput::Unknown, PredictionType::Unknown);
    return true;
}

std::string MachineLearningModelAlgorithm::resolvedConfigPath() const
{
    std::string path = modelPathToAbsoluteIfNotResource(p_configPath, "");
    // The resolver leaves a path relative to the working folder as it is; compared in its absolute form, the
    // same file has one record however it is named, and its modification time is looked at.
    const Filesystem::Path location(path);
    // A name that also exists as a resource is left alone, so the resource is not replaced by a
    // file of the same name in the working folder.
    if (location.isRelative() && Filesystem::File(location).exists() && !Resource::locate("", path))
        path = location.makeAbsolute().string();
    return path;
}

bool MachineLearningModelAlgorithm::isModelUpToDate() const
{
    const std::string path = resolvedConfigPath();
    // A file deleted after loading now gives time 0, which differs from its recorded time, so the
    // model counts as out of date.
    return m_impl->model && m_impl->builtPath == path && m_impl->builtTime == modificationTime(path);
}

MachineLearningModel* MachineLearningModelAlgorithm::model() const
{
    return m_impl->model.get();
}

ML::Status MachineLearningModelAlgorithm::init(bool resetMapping)
{
    // Once the mapping is ready the reset flag has no effect; whoever changes the mapping has to
    // clear mappingReady to have it looked at again.
    if (isModelUpToDate())
        return m_impl->mappingReady ? ML::Status::success() : applyInputDataMapping(resetMapping);

    const std::string path = resolvedConfigPath();
    // Read before the model is loaded: if the file changes during loading, the recorded time is
    // the older one and the next check builds again.
    const int64_t time = modificationTime(path);
    Log::write(Log::Trace, modelAlgorithmCategory, "Creating the model...");
    // The old model goes before the new one is made, so the two are never held together, and a
    // failed build leaves no model.
    m_impl->model.reset();
    m_impl->builtPath.clear();
    m_impl->builtTime = 0;
    m_impl->mappingReady = false;

    auto model = std::make_unique<MachineLearningModel>();
    const ML::Status status = model->init(path, m_predictionOutput, true);
    // A model whose set-up failed is dropped with its record, so that it is neither used nor counted as built.
    if (!status.ok())
        return status;
    m_impl->model = std::move(model);
    m_impl->builtPath = path;
    m_impl->builtTime = time;
    return applyInputDataMapping(resetMapping);
}

ML::Status MachineLearningModelAlgorithm::applyInputDataMapping(bool reset)
{
    // setInputDataMapping reports too few inputs by throwing; here that turns into a status that
    // init can return.
    try
    {
        setInputDataMapping(reset);
    }
    catch (const std::exception& e)
    {
        m_impl->mappingReady = false;
        return ML::Status::configurationError(e.what());
    }
    m_impl->mappingReady = true;
    return ML::Status::success();
}

void MachineLearningModelAlgorithm::setInputDataMapping(bool reset)
{
    std::vector<std::string> names;
    for (const Data* data : m_input.getAll())
        names.push_back(data->name());
    const std::vector<std::string>& fields = m_impl->model->config().preprocessingInputFields();
    // More data than fields is allowed: with three inputs and two fields, the third is simply not
    // mapped.
    if (names.size() < fields.size())
        throw MLModelException(fmt::format("Model expects {} inputs, only {} were given", fields.size(), names.size()));

    if (!reset)
    {
        // Only the field names are compared, so a mapping with the right fields is kept without
        // checking here that its data names exist.
        std::set<std::string> keys;
        for (const auto& [field, name] : m_inputMapping)
            keys.insert(field);
        const std::set<std::string> wanted(fields.begin(), fields.end());
        if (keys == wanted)
            return;
        // A mapping of other fields than the model's is replaced whole, the entries of its fields among them: that is
        // named, with the keys that are no field of the model and the fields that it leaves out.
        if (!keys.empty())
        {
            std::vector<std::string> foreign, missing, taken;
            for (const std::string& key : keys)
                if (!wanted.count(key))
                    foreign.push_back("'" + key + "'");
            for (const std::string& field : wanted)
                if (!keys.count(field))
                    missing.push_back("'" + field + "'");
            // The same pairing by position that is stored below, so the warning shows the mapping
            // that will really be used.
            for (size_t i = 0; i < fields.size(); ++i)
                taken.push_back(fmt::format("{}: {}", fields[i], names[i]));
            std::vector<std::string> why;
            if (!foreign.empty())
                why.push_back(fmt::format("it maps {}, no input field of the model", String::join(foreign, ", ")));
            if (!missing.empty())
                why.push_back(fmt::format("it leaves out {}", String::join(missing, ", ")));
            Log::write(Log::Warning, modelAlgorithmCategory,
                       "Parameter 'Data Mapping' was specified but not used during the configuration of the "
                       "algorithm ({}: the model's input fields take the data in their order, {}).",
                       String::join(why, ", and "), String::join(taken, ", "));
        }
    }
    // Fields and data are paired by position: fields "image" and "mask" with data "A" and "B" give
    // image to A and mask to B. Clearing first removes entries of fields the model does not have.
    m_inputMapping.clear();
    for (size_t i = 0; i < fields.size(); ++i)
        m_inputMapping[fields[i]] = names[i];
}

bool MachineLearningModelAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return true;
    // The result is kept for the end, so the mapping below is read even when the base class
    // reports false.
    const bool read = Algorithm::configure(properties);
    if (const std::string shape = wrongShapeOfAny(*properties, keysReadByCode()); !shape.empty())
    {
        Log::write(Log::Error, modelAlgorithmCategory, "{}", shape);
        CreationFailure::record(shape);
        return false;
    }
    if (const Properties* mapping = properties->subProperties("Data Mapping"))
    {
        // Entries are merged: a field not named in the block keeps its earlier data name, and a
        // named one is overwritten.
        for (const auto& [field, parameter] : mapping->params())
            m_inputMapping[field] = parameter.value;
        // Checked against the model's fields at the next run.
        m_impl->mappingReady = false;
    }
    return read;
}

const KeyShapes& MachineLearningModelAlgorithm::keysReadByCode()
{
    // Built once, at the first call, so the returned reference stays valid between calls.
    static const KeyShapes keys = {
        {"Data Mapping", ValueShape::Block, "a block of the model's input fields and the names of their data"}};
    return keys;
}

void MachineLearningModelAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Algorithm::configuration(properties);
    // With at most one input there is nothing to choose between, so no mapping is written.
    if (m_input.size() <= 1)
        return;
    std::string values;
    // The comma goes before every name but the first, giving "A,B" for two inputs; each field then
    // offers this same list of choices.
    for (const Data* data : m_input.getAll())
        values += (values.empty() ? "" : ",") + data->name();
    Properties* mapping = properties->subProperties("Data Mapping", true);
    for (const auto& [field, name] : m_inputMapping)
    {
        mapping->setParam(field, name);
        mapping->setParamType(field, choiceParameterType);
        mapping->setParamAttributes(field, "values:'" + values + "'");
    }
}

void MachineLearningModelAlgorithm::configureDefaults()
{
    // An empty mapping makes the next compute ask for a reset, which assigns the data by position
    // again.
    m_inputMapping.clear();
    m_impl->mappingReady = false;
    Algorithm::configureDefaults();
}

DataItem MachineLearningModelAlgorithm::predict(MachineLearningModel& model, const DataItem& item)
{
    return model.predict(item);
}

void MachineLearningModelAlgorithm::compute()
{
    setStatus(Unknown);
    // A mapping that holds entries is passed on as one to keep if its fields match the model's.
    const ML::Status status = init(m_inputMapping.empty());
    if (!status.ok())
    {
        Log::write(Log::Error, modelAlgorithmCategory, "{}", status.message.value_or(""));
        setStatus(Error);
        return;
    }
    // Cleared only after init has succeeded: when init fails, the earlier output stays and no
    // change is signalled.
    m_output.clear();
    MachineLearningModel& model = *m_impl->model;
    model.setProgress(progress());
    try
    {
        const DataItem item = Conversion::dataListToDataItem(m_input, m_inputMapping);
        DataItem prediction = predict(model, item);
        // The engine's field order is used only when no post-processing is configured; otherwise
        // the conversion gets an empty order.
        std::vector<std::string> order;
        if (model.config().getPostProcessingOptions().empty())
            order = model.config().engineOutputFields();
        m_output = Conversion::dataItemToDataList(std::move(prediction), order);
        // Label images are left out, so their display window is not fitted to their values.
        for (SharedImageSet* images : m_output.dataListView().getImages())
            if (images->modality() != Data::LABEL)
                Utils::autoWindow(*images, true, true, 0.0, 0.0);
    }
    catch (const std::runtime_error& e)
    {
        // The output may already be filled when the windowing throws, so it is emptied to keep a
        // half-finished result from counting as success.
        m_output.clear();
        Log::write(Log::Error, modelAlgorithmCategory, "{}", e.what());
    }
    catch (...)
    {
        m_output.clear();
        Log::write(Log::Error, modelAlgorithmCategory, "Error during prediction.");
    }
    // Success is judged by the output alone: a prediction that runs without an exception but
    // yields no data also ends in Error. The signal follows in both cases, after the status is
    // set.
    setStatus(m_output.empty() ? Error : Success);
    signalOutputChanged.emitSignal();
}

OwningDataList MachineLearningModelAlgorithm::takeOutput()
{
    OwningDataList output = std::move(m_output);
    // Leaves a defined empty list after the move, so a second call without a new compute returns
    // nothing.
    m_output.clear();
    return output;
}

} // namespace Ravelith::ML

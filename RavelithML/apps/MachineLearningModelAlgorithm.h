#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/Status.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Data/DataList.h>

#include <map>
#include <memory>
#include <string>

namespace Ravelith::ML {

class DataItem;
class MachineLearningModel;

/// Runs a model, described by its configuration file ("configPath"), on the data selected in the host: the
/// selection becomes a data item whose elements are the model's input fields, bound to the selected data objects
/// by name (the input mapping, stored as "Data Mapping"), the model predicts, and the prediction comes back as
/// host data (image sets that are no label maps windowed to their range).
///
/// The model is built at the first run and again only when the configuration's absolute path or the file's
/// modification time changes; a model whose set-up failed is never kept. Failures are logged under
/// "ML.MachineLearningModelAlgorithm" and leave the status 1; nothing is thrown.
class MachineLearningModelAlgorithm : public Algorithm
{
public:
    /// The prediction type has no effect.
    explicit MachineLearningModelAlgorithm(DataList data, PredictionOutput output = PredictionOutput::Unknown,
                                           PredictionType type = PredictionType::Unknown);
    ~MachineLearningModelAlgorithm() override;

    /// True for a list of image sets and point clouds only (an empty list too); then, given a target, creates an
    /// algorithm over the list that the caller owns, with no prediction output imposed.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Builds the model unless it is up to date, then sets the input mapping (rebuilt by position when
    /// resetMapping, else only when its fields are not the model's); code 1 with the reason when either fails.
    ML::Status init(bool resetMapping);
    /// Binds the model's input fields to the selected data objects by position, unless reset is false and the
    /// mapping names exactly the model's input fields. Throws MLModelException ("Model expects {} inputs, only {}
    /// were given") when fewer data objects than input fields are selected.
    void setInputDataMapping(bool reset);
    /// Whether a model exists that was built from the current configuration path and file version.
    bool isModelUpToDate() const;
    /// The current model, null before the first successful build.
    MachineLearningModel* model() const;
    /// The data the algorithm was made for.
    const DataList& inputData() const { return m_input; }

    /// Reads "configPath" and the entries of the group "Data Mapping" (field = data name); null changes nothing.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// The key that the algorithm reads by its own code beside "configPath": the block "Data Mapping". configure()
    /// refuses a value of another shape there (false, with the reason logged and recorded) and keeps its mapping.
    static const KeyShapes& keysReadByCode();
    /// Writes "configPath" and, when more than one data object is selected, "Data Mapping" as choices among the
    /// selected data names.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;
    /// Empties the mapping and the path.
    void configureDefaults() override;

    /// Status 0 when the prediction gave at least one data object, else 1; the output-changed signal follows
    /// every run that got past the model set-up.
    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<std::string> p_configPath{"configPath", "", "", this};

protected:
    /// The model's prediction for the converted selection.
    virtual DataItem predict(MachineLearningModel& model, const DataItem& item);

private:
    struct ModelImpl;

    /// The configuration path as the model is built from it: resolved, and absolute for an existing file.
    std::string resolvedConfigPath() const;
    /// Sets the mapping and reports a failure as a status; the mapping is marked ready only when it was set.
    ML::Status applyInputDataMapping(bool reset);

    DataList m_input;
    PredictionOutput m_predictionOutput;
    std::map<std::string, std::string> m_inputMapping;
    OwningDataList m_output;
    std::unique_ptr<ModelImpl> m_impl;
};

} // namespace Ravelith::ML

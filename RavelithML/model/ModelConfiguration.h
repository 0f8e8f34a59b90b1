#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/Status.h>
#include <RavelithML/model/EngineConfiguration.h>
#include <RavelithML/model/SamplingConfiguration.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Properties.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// The contents of a model configuration file: name and type of the model, what its outputs are, the engine
/// block, the pre- and post-processing lists, label names, the sampling block of older files and
/// acknowledgments. Construction reads the file (a path or a resource path), upgrades older versions, configures
/// and validates; failures end in status() instead of an exception (only a negative "Version" throws). A version
/// above the newest known one is refused; keys and sections of the file that nothing reads are warned about by
/// name.
class ModelConfiguration : public Configurable
{
public:
    /// The default field names of models: "Input" and "Prediction".
    static const std::string p_defaultInputName;
    static const std::string p_defaultOutputName;

    ModelConfiguration(const std::string& path, PredictionOutput defaultOutput = PredictionOutput::Unknown);
    ModelConfiguration(const ModelConfiguration&) = delete;
    ModelConfiguration& operator=(const ModelConfiguration&) = delete;
    ~ModelConfiguration() override = default;

    /// Reads the file at the configuration path into the tree.
    Status parseConfigFile(Properties& tree) const;
    /// Configures everything from an already upgraded tree; the outcome replaces the status.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// The keys and sections of a file that the configuration reads by its own code beside its parameters:
    /// "PredictionType", "PredictionOutput", "LabelNames" (a list, or a block of lists by output field) and the
    /// sections "Engine", "Sampling", "PreProcessing", "PostProcessing" and "Acknowledgments". configure() refuses a
    /// value of another shape under one of them, and names every other key and section as one that nothing reads.
    static const KeyShapes& keysReadByCode();
    /// Writes the configuration into the tree (the file's own "Version"); null writes nothing.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    /// Equal when both write the same tree, apart from "UpgradeToMLModelV2" (and "Version" with the flag).
    bool compareWith(const ModelConfiguration& other, bool ignoreVersion = false) const;
    bool operator==(const ModelConfiguration& other) const { return compareWith(other); }
    bool operator!=(const ModelConfiguration& other) const { return !compareWith(other); }
    /// Writes a model configuration file of version 8 to the path; configurations of target version 7 are
    /// upgraded on the way. True when the file was written.
    bool save(const std::string& path) const;

    const Status& status() const { return m_status; }
    int targetVersion() const { return m_targetVersion; }
    /// The owner's name, "ModelConfiguration": the parameters log under "ML." followed by it.
    const std::string& ownerName() const { return m_ownerName; }
    const std::string& configPath() const { return m_configPath; }

    int version() const { return p_version.value(); }
    const std::string& name() const { return p_name.value(); }
    const std::string& description() const { return p_description.value(); }
    ModelType modelType() const { return p_modelType.value(); }
    const std::vector<PredictionType>& predictionTypes() const { return m_predictionTypes; }
    const std::vector<PredictionOutput>& predictionOutputTypes() const { return m_predictionOutputTypes; }
    const std::vector<std::string>& preprocessingInputFields() const { return p_preprocessingInputFields.value(); }
    const std::map<std::string, std::vector<std::string>>& labelNames() const { return m_labelNames; }
    bool verbose() const { return p_verbose.value(); }
    int maxBatchSize() const { return p_maxBatchSize.value(); }
    std::optional<int> ringBufferSize() const { return p_ringBufferSize.value(); }
    bool mustCloneInputContainer() const { return p_cloneInputContainer.value(); }
    bool commercialUseAllowed() const { return p_commercialUseAllowed.value(); }
    const Properties& acknowledgments() const { return m_acknowledgments; }

    const std::string& engine() const { return m_engineConfiguration.p_name.value(); }
    const std::string& modelPath() const { return m_engineConfiguration.p_modelFile.value(); }
    bool forceCPU() const { return m_engineConfiguration.p_forceCPU.value(); }
    /// Stores the value in the engine block; its change signal fires only when the value changes.
    void setForceCPU(bool forceCPU) { m_engineConfiguration.p_forceCPU.setValue(forceCPU); }
    const std::vector<std::string>& engineInputFields() const { return m_engineConfiguration.p_inputFields.value(); }
    const std::vector<std::string>& engineOutputFields() const { return m_engineConfiguration.p_outputFields.value(); }
    const std::vector<std::string>& engineOutputFieldsToIgnore() const
    {
        return m_engineConfiguration.p_outputFieldsToIgnore.value();
    }
    const EngineConfiguration& engineConfiguration() const { return m_engineConfiguration; }
    /// The engine block, for listening to the change signals of its parameters.
    EngineConfiguration& engineConfiguration() { return m_engineConfiguration; }
    Properties getEngineProperties() const { return m_engineConfiguration.toProperties(); }

    bool skipUnpadding() const { return m_samplingConfiguration.p_skipUnpadding.value(); }
    /// The warning of a prediction in which a file read as version 7 cut every frame into several parts: those it
    /// puts back together on the frame's grid whatever "SkipUnpadding" says, which only a frame of one part obeys.
    /// It names "SkipUnpadding" where the file's Sampling block gives it, else it is empty.
    std::string skipUnpaddingOfFramesInParts() const;
    /// The warning of a prediction in which a file read as version 7 gave the engine whole frames in batches, which
    /// it pads to the divisor and cuts into no parts: it names "MaxSizeSubdivision" where the file's Sampling block
    /// gives it above 0 on an axis, else it is empty.
    std::string splitOfFramesInBatches() const;
    Properties getSamplingParameters() const { return m_samplingConfiguration.toSplitImagesAlgorithmProperties(); }
    const SamplingConfiguration& samplingConfiguration() const { return m_samplingConfiguration; }

    const std::vector<Operation::Specs>& getPreProcessingOptions() const { return m_preProcessingOptions; }
    std::vector<Operation::Specs>& getPreProcessingOptions() { return m_preProcessingOptions; }
    const std::vector<Operation::Specs>& getPostProcessingOptions() const { return m_postProcessingOptions; }
    std::vector<Operation::Specs>& getPostProcessingOptions() { return m_postProcessingOptions; }

    /// Whether images must be split into patches: only for image outputs, when the sampling block gives a
    /// positive patch size on every axis or the pre-processing holds a "SplitIntoPatches" step.
    bool mustSplitImage() const;
    /// Where the model cuts its lists of steps into those that run on whole items and those that run on patches: the
    /// place of the first "SplitIntoPatches" of the pre-processing and of the first "RecombinePatches" of the
    /// post-processing (the size of the list where it has none).
    std::pair<size_t, size_t> patchStepCut() const;

private:
    template <typename T>
    using Param = AdvancedParameter<T, ModelConfiguration>;

    /// The lines of the file that save() writes.
    std::vector<std::string> fileLines() const;
    /// Declares when the settings whose effect depends on the file's version and its other keys take effect (beside
    /// the parameters: "MaxBatchSize" and those of the sampling block).
    void declareEffects();
    /// The one check once the configuration has read the file: names, each in one warning, every setting that the
    /// file gives and that has no effect, saying why ("Parameter 'MaxBatchSize' was specified but not used during the
    /// configuration of the model (...)."): those declared beside the parameters and those of the sampling block, the
    /// Engine block's "MaxBatchSize" that the top level does not hold, the phases of the steps (a model runs them in
    /// every phase) and, for a file read as version 7, the steps that only patches would run (from the first
    /// "SplitIntoPatches" of the pre-processing on, up to the first "RecombinePatches" of the post-processing), named
    /// together.
    void reportSettingsWithoutEffect(const Properties& root) const;

    std::string m_ownerName = "ModelConfiguration";
    Param<int> p_version;
    Param<std::string> p_name;
    Param<std::string> p_description;
    Param<ModelType> p_modelType;
    Param<bool> p_verbose;
    Param<int> p_maxBatchSize;
    Param<bool> p_cloneInputContainer;
    Param<std::optional<int>> p_ringBufferSize;
    Param<bool> p_commercialUseAllowed;
    Param<bool> p_upgradeToMLModelV2;
    std::vector<PredictionType> m_predictionTypes;
    std::vector<PredictionOutput> m_predictionOutputTypes;
    Param<std::vector<std::string>> p_preprocessingInputFields;
    std::map<std::string, std::vector<std::string>> m_labelNames;
    std::vector<Operation::Specs> m_preProcessingOptions;
    std::vector<Operation::Specs> m_postProcessingOptions;
    EngineConfiguration m_engineConfiguration;
    SamplingConfiguration m_samplingConfiguration{-1};
    Properties m_acknowledgments;
    /// The keys of the file's own Sampling block, before the upgrade steps ran.
    std::vector<std::string> m_fileSamplingKeys;
    std::string m_configPath;
    Status m_status{-1};
    int m_targetVersion = -1;
};

} // namespace Ravelith::ML

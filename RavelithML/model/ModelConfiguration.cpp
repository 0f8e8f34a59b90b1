/*
 * Loads a model configuration from YAML, upgrades it, checks it and writes it back. The
 * constructor parses the file into a property tree, reads the version and the upgrade flag, runs
 * the Elevator steps on the tree up to the target version and hands the result to configure(),
 * which fills the members and leaves its verdict in m_status. The effects declared at the start
 * are evaluated at the end, to warn of settings that change nothing. fileLines() is the way back
 * to text, and save() uses it, loading an upgraded copy first when the target is still version 7.
 */
#include <RavelithML/model/ModelConfiguration.h>

#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/model/Elevator.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace Ravelith::ML {

const std::string ModelConfiguration::p_defaultInputName = "Input";
// Also the field that a plain "LabelNames" list belongs to, both when it is read and when it is
// written.
const std::string ModelConfiguration::p_defaultOutputName = "Prediction";

namespace {

constexpr const char* configurationLogCategory = "ML.ModelConfiguration";
// Raising this number calls for a new case in the constructor's switch: a version without a case
// is passed over without any change to the tree.
constexpr int latestVersion = 8;
// The version at which the upgrade stops unless the file sets the flag. Many effects below compare
// the target version with it to tell which way of splitting images applies.
constexpr int versionWithoutUpgradeFlag = 7;
constexpr const char* upgradeFlagKey = "UpgradeToMLModelV2";

// Builds one log message out of all lines, the later ones indented by a tab, so that other log
// entries cannot come between them.
std::string upgradeNotice()
{
    const std::vector<std::string> lines = {
        fmt::format("The model configuration will be upgraded to version {}, but the latest available version is {}",
                    versionWithoutUpgradeFlag, latestVersion),
        fmt::format("Note that version {} is associated with changes in the splitting/recombination logic that may "
                    "affect model predictions.",
                    latestVersion),
        "While we do recommend to update the model because these changes contain bugfixes and improvements, note "
        "that this might change the output of the model.",
        fmt::format("Therefore, config files are not automatically updated past version {}.",
                    versionWithoutUpgradeFlag),
        fmt::format("To update the configuration and use the new behaviour, please set the flag `{}` to true (default "
                    "is false) in the YAML configuration file.",
                    upgradeFlagKey),
        "If you want to save the upgraded version of the configurationfile from C++, use the "
        "`ModelConfiguration::save` function to write it to a specified path.",
        "From Python, the platform's Python package upgrades a configuration file with its command "
        "`ravelith-ml-upgrade-config <input path> <output path>`.",
    };
    return String::join(lines, "\n\t");
}

// Turns a list of enumeration values into their names, in the same order, for both the property
// tree and the text file.
template <typename T, typename ToString>
std::vector<std::string> words(const std::vector<T>& values, ToString toString)
{
    std::vector<std::string> out;
    for (const T& value : values)
        out.push_back(toString(value));
    return out;
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

/// Items of a "[...]" list, each as the YAML writer writes a list item.
std::string listText(const std::vector<std::string>& items)
{
    // The second argument tells the writer that the text stands inside a list, where other
    // characters may need quoting than in a plain value.
    std::vector<std::string> quoted;
    for (const auto& item : items)
        quoted.push_back(PropertiesYAML::scalarText(item, true));
    return "[" + String::join(quoted, ", ") + "]";
}

// Writes the three axes in order: the vector 64, 64, 0 becomes "[64, 64, 0]".
std::string vectorText(const Eigen::Vector3i& v)
{
    return fmt::format("[{}, {}, {}]", v[0], v[1], v[2]);
}

void appendIndented(std::vector<std::string>& lines, const std::string& text, const std::string& indent)
{
    // Empty parts are skipped, so the line break at the end of the writer's text does not add a
    // line that holds nothing but the indentation.
    for (const auto& line : String::split(text, "\n", String::SkipEmptyParts))
        lines.push_back(indent + line);
}

/// The entries of a block as YAML lines: its parameters (except those skipped) as the YAML writer writes them,
/// then its nested blocks after "__subProps__:", so that reading the lines back gives the same block.
void appendBlockLines(std::vector<std::string>& lines, const Properties& block, const std::string& indent,
                      const std::vector<std::string>& skip = {})
{
    // Works on a filtered copy, because the block is constant and the skipped keys must not
    // appear. The skip list applies to the block's own parameters, not to those of its nested
    // blocks.
    Properties parameters;
    parameters.copyFrom(block, Properties::PlainMerge,
                        [&](const std::string& key) { return std::find(skip.begin(), skip.end(), key) == skip.end(); });
    // Nested blocks are taken out here because they are written on their own below; otherwise they
    // would appear twice.
    parameters.clearSubProperties();
    appendIndented(lines, PropertiesYAML::saveToString(parameters), indent);
    // Without nested blocks the "__subProps__:" line is left out, as a heading with nothing under
    // it would not read back as the same block.
    if (block.numSubProperties() == 0)
        return;
    lines.push_back(indent + "__subProps__:");
    for (const Properties* sub : block.subProperties())
        appendIndented(lines, PropertiesYAML::saveToString(*sub), indent + "    ");
}

/// Names every key and section of the file's root that the configuration does not read. The upgrade steps have
/// run before: what they read and moved is gone, what they left is read here or not at all.
void warnAboutUnusedKeys(const Properties& root, const std::vector<ParameterBase*>& parameters)
{
    // The sections are named apart, as sections.
    const std::vector<std::string> read = keyNames(ModelConfiguration::keysReadByCode());
    // A key counts as used when a registered parameter or keysReadByCode() names it. A key that
    // configure() reads by hand therefore has to be in that list, or each file that gives it draws
    // this warning.
    for (const std::string& key : unusedKeys(root, parameters, read))
    {
        if (root.contains(key))
            Log::write(Log::Warning, configurationLogCategory,
                       "Parameter '{}' was specified but not used during the configuration of the model.", key);
        else
            Log::write(Log::Warning, configurationLogCategory,
                       "Section '{}' was specified but not used during the configuration of the model.", key);
    }
}

constexpr const char* batchSizeKey = "MaxBatchSize";

/// The key of the file's Sampling block (among `keys`) whose value the parameter reads: its name or a deprecated
/// one, the first in the order that it reads them; empty where it gives none.
std::string keyGiven(const std::vector<std::string>& keys, const ParameterBase& parameter)
{
    // The read order decides when the file gives a parameter under several names: the name
    // returned is the one whose value counts, so a warning quotes the word that the user wrote.
    for (const std::string& key : parameter.keysInReadOrder())
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            return key;
    return {};
}

/// The words of a model's warning of the setting.
void warnWithoutEffect(const SettingWithoutEffect& setting)
{
    Log::write(Log::Warning, configurationLogCategory, "{}", withoutEffectMessage(setting, "model"));
}

void appendOperationLines(std::vector<std::string>& lines, const Operation::Specs& specs)
{
    // A step without settings is written with an empty map, so that its name is still a key with a
    // block when the file is read again.
    if (specs.properties.isEmpty())
    {
        lines.push_back(fmt::format("- {}: {{}}", PropertiesYAML::scalarText(specs.name)));
        return;
    }
    // The settings are indented by four spaces, deeper than the name after the dash, which makes
    // them the content of that step.
    lines.push_back(fmt::format("- {}:", PropertiesYAML::scalarText(specs.name)));
    appendBlockLines(lines, specs.properties, "    ");
}

} // namespace

// Ends in an object in every case except a negative version, which throws; any other failure is
// found in status(). `defaultOutput` is the single output kind that applies when the file gives no
// "PredictionOutput".
ModelConfiguration::ModelConfiguration(const std::string& path, PredictionOutput defaultOutput)
    : p_version("Version", 1, this, ParamRequired::Yes)
    , p_name("Name", "", this)
    , p_description("Description", "", this)
    , p_modelType("Type", ModelType::NeuralNetwork, this, ParamRequired::Yes, "", modelTypeToString, stringToModelType,
                  {"RandomForest", "NeuralNetwork"})
    , p_verbose("Verbose", false, this)
    , p_maxBatchSize("MaxBatchSize", 1, this)
    , p_cloneInputContainer("CloneInputContainer", false, this)
    , p_ringBufferSize("RingBufferSize", std::nullopt, this)
    , p_commercialUseAllowed("CommercialUseAllowed", true, this)
    , p_upgradeToMLModelV2(upgradeFlagKey, false, this)
    , m_predictionOutputTypes{defaultOutput}
    , p_preprocessingInputFields("PreprocessingInputFields", {EngineConfiguration::p_defaultInputName}, this)
    , m_configPath(modelPathToAbsoluteIfNotResource(path, ""))
{
    // Comes first because the callbacks only capture this object and look at its state later, when
    // the configuration has been read.
    declareEffects();
    Properties tree;
    m_status = parseConfigFile(tree);
    if (!m_status.ok())
        return;

    // Only these two parameters are read before the upgrade, since they decide how far it goes.
    // The others have to wait for configure(), because the steps may rename or move their keys.
    try
    {
        p_version.configure(&tree);
        p_upgradeToMLModelV2.configure(&tree);
    }
    catch (const ParamException& e)
    {
        m_status = Status::configurationError(e.what());
        return;
    }

    const int fileVersion = p_version.value();
    // A newer file may hold what this library cannot read or would read wrongly.
    if (fileVersion > latestVersion)
    {
        m_status = Status::configurationError(
            fmt::format("The model configuration is of version {}, newer than version {}, the newest this library "
                        "reads",
                        fileVersion, latestVersion));
        return;
    }
    // A file of version 5 goes to 7 without the flag and to 8 with it; a file of version 8 stays
    // at 8 whatever the flag says.
    if (p_upgradeToMLModelV2.value() || fileVersion >= latestVersion)
        m_targetVersion = latestVersion;
    else
    {
        m_targetVersion = versionWithoutUpgradeFlag;
        Log::write(Log::Info, configurationLogCategory, "{}", upgradeNotice());
    }

    // The upgrade writes keys of its own into the Sampling block: only those that the file gives are named.
    if (const Properties* sampling = tree.subProperties("Sampling"))
        m_fileSamplingKeys = SamplingConfiguration::flattened(*sampling).paramNames();

    // Each step raises the tree by one version and relies on the result of the one before. From 5
    // to 7 the steps V5toV6 and V6toV7 run in this order; a file that already has the target
    // version skips the loop.
    for (int v = fileVersion; v < m_targetVersion; ++v)
    {
        Log::write(Log::Debug, configurationLogCategory,
                   "Upgrading Inference Yaml Config from Version {} to Version {}", v, v + 1);
        // Thrown out of the constructor instead of being stored in the status, so a caller has to
        // expect an exception here, as MachineLearningModel::init() does.
        if (v < 0)
            throw std::runtime_error(fmt::format("Upgrade function from Version {} to Version {} not implemented.", v,
                                                 v + 1));
        Status (*step)(Properties&) = nullptr;
        switch (v)
        {
            case 2: step = Elevator::V2toV3; break;
            case 3: step = Elevator::V3toV4; break;
            case 4: step = Elevator::V4toV5; break;
            case 5: step = Elevator::V5toV6; break;
            case 6: step = Elevator::V6toV7; break;
            case 7: step = Elevator::V7toV8; break;
            default: break;
        }
        // The versions 0 and 1 have no step and move on unchanged, so their trees reach V2toV3 as
        // they were read.
        if (!step)
            continue;
        // A failing step ends the construction with its own status; the tree is then between two
        // versions and must not reach configure().
        m_status = step(tree);
        if (!m_status.ok())
            return;
    }
    // The return value is not needed, since configure() leaves the same verdict in m_status.
    configure(&tree);
}

// Chooses by the ending of the path alone. `tree` is filled only on success, so on failure the
// caller's tree keeps its content.
Status ModelConfiguration::parseConfigFile(Properties& tree) const
{
    Log::write(Log::Info, configurationLogCategory, "Loading config file {}", m_configPath);
    if (String::endsWith(m_configPath, ".yaml"))
    {
        std::string refusal;
        // Gives null when the file cannot be read or parsed; `refusal` then may hold the reason,
        // which is added to the message after a colon.
        auto parsed = PropertiesYAML::createFromResourceOrFile(m_configPath, refusal);
        if (!parsed)
            return Status::configurationError(fmt::format("Could not parse {} as YAML file{}", m_configPath,
                                                          refusal.empty() ? std::string() : ": " + refusal));
        // Cleared first, so that the tree holds the file's entries and nothing from before.
        tree.clear();
        tree.copyFrom(*parsed);
        return Status::success();
    }
    // These two endings get a message of their own, which tells the user what to use instead of
    // merely that the file could not be opened.
    if (String::endsWith(m_configPath, ".configtxt") || String::endsWith(m_configPath, ".model"))
        return Status::configurationError("Models specified in .configtxt or .model files are not supported anymore, "
                                          "please use a .yaml based model.");
    return Status::configurationError(
        fmt::format("Failed to open Config file: {}. Config file should have .yaml extension and corresponding format.",
                    m_configPath));
}

const KeyShapes& ModelConfiguration::keysReadByCode()
{
    // Built once and shared. The list serves two checks, the warning about unused keys and the
    // test of the shapes in configure(), so a key read by hand needs its entry with the right
    // shape here. "LabelNames" is the one key with two accepted shapes, a list or a block.
    static const KeyShapes keys = {
        {"PredictionType", ValueShape::List, "a list of prediction types"},
        {"PredictionOutput", ValueShape::List, "a list of prediction outputs"},
        {"LabelNames", ValueShape::List, "a list of label names, or a block of such lists by output field",
         ValueShape::Block},
        {"Engine", ValueShape::Block, "a block of the engine's keys"},
        // Its blocks are merged into it, one a line after dashes among them.
        {"Sampling", ValueShape::Blocks, "a block of the sampling's keys"},
        {"PreProcessing", ValueShape::Blocks, "a list of operations"},
        {"PostProcessing", ValueShape::Blocks, "a list of operations"},
        {"Acknowledgments", ValueShape::Blocks, "a block of one block per acknowledged party"},
    };
    return keys;
}

// Reads in an order in which later parts need earlier ones: the engine block gives the output
// fields, against which the prediction types, output kinds and label names are then counted and
// matched. A refusal leaves the members read so far in place, so only the status tells whether the
// object can be used.
bool ModelConfiguration::configure(const Properties* properties)
{
    // Sets the status and returns false in one go, so that no refusal can leave the two in
    // disagreement.
    auto fail = [this](std::string message) {
        m_status = Status::configurationError(std::move(message));
        return false;
    };
    if (!properties)
        return fail("Invalid model configuration properties");
    // Runs before anything is read, so the user sees these hints even when the configuration is
    // refused afterwards.
    warnAboutUnusedKeys(*properties, parameters());
    try
    {
        Configurable::configure(properties);

        // Starts from a fresh engine configuration, so that no value of an earlier read survives
        // in it.
        m_engineConfiguration = EngineConfiguration();
        // Passes the model's setting on before the block is read; done afterwards, it would
        // overwrite a "Verbose" that the engine block gives itself.
        m_engineConfiguration.p_verbose.setValue(p_verbose.value());
        // Tested before the shapes, so a file without the block gets the plain message that it is
        // missing.
        const Properties* engineBlock = properties->subProperties("Engine");
        if (!engineBlock)
            return fail("Missing `Engine` configuration");
        // A block that is not one (keys each in a block of their own), or a value of another shape where a list is
        // read, would be taken for none at all.
        if (std::string shape = wrongShapeOfAny(*properties, keysReadByCode()); !shape.empty())
            return fail(std::move(shape));
        // A copy, because the path is set in it below while the caller's tree is constant.
        Properties engine = *engineBlock;
        // A relative model file is found beside the configuration file, whatever path the block gives for that.
        if (engine.contains("YamlConfigPath") || engine.subProperties("YamlConfigPath"))
            Log::write(Log::Warning, configurationLogCategory,
                       "Parameter 'YamlConfigPath' of the Engine block was specified but not used during the "
                       "configuration of the model (a relative 'ModelFile' is found beside the model configuration "
                       "file, {}).",
                       m_configPath);
        // Replaces whatever the block gave. The engine configuration resolves a relative
        // "ModelFile" against this path.
        engine.setParam("YamlConfigPath", m_configPath);
        // Refuses an unreadable block with a ParamException, which the handler at the end turns
        // into a failed status.
        m_engineConfiguration.configure(&engine);

        // Made anew with the version that the file gives, so the block is read by the rules of
        // that version.
        m_samplingConfiguration = SamplingConfiguration(p_version.value());
        if (const Properties* sampling = properties->subProperties("Sampling"))
        {
            m_samplingConfiguration.configure(sampling);
            for (const std::string& key : m_samplingConfiguration.unusedKeys(*sampling))
                Log::write(Log::Warning, configurationLogCategory,
                           "Parameter '{}' of the Sampling block was specified but not used during the configuration "
                           "of the model.",
                           key);
        }

        // A key of either list given one value is no step, which the model would run without.
        for (const char* name : {"PreProcessing", "PostProcessing"})
            if (const Properties* steps = properties->subProperties(name))
                if (std::string wrong = valuesAmongSteps(*steps, "operations", "operation"); !wrong.empty())
                    return fail(std::string(name) + ": " + wrong);
        // Each block under the list becomes one step, and the order of the blocks is the order of
        // execution.
        if (const Properties* pre = properties->subProperties("PreProcessing"))
            m_preProcessingOptions = propertyListToProcessingSpecs(pre->subProperties());
        if (const Properties* post = properties->subProperties("PostProcessing"))
            m_postProcessingOptions = propertyListToProcessingSpecs(post->subProperties());

        // Can only be asked for after the engine block has been read; before that it would count
        // the default fields.
        const size_t outputFieldCount = engineOutputFields().size();
        if (std::vector<std::string> types; properties->param("PredictionType", types))
        {
            m_predictionTypes.clear();
            for (const auto& word : types)
                m_predictionTypes.push_back(stringToPredictionType(word));
            // The types are optional, so an empty list passes, but a list with entries needs
            // exactly one per output field.
            if (!m_predictionTypes.empty() && m_predictionTypes.size() != outputFieldCount)
                return fail(fmt::format("Number of 'PredictionType': {} does not match number of engine output "
                                        "fields: {}.",
                                        m_predictionTypes.size(), outputFieldCount));
        }
        if (std::vector<std::string> outputs; properties->param("PredictionOutput", outputs))
        {
            // The file's list takes the place of the default kind from the constructor instead of
            // being added to it.
            m_predictionOutputTypes.clear();
            for (const auto& word : outputs)
                m_predictionOutputTypes.push_back(stringToPredictionOutput(word));
        }
        // Also catches a caller that passed Unknown as the default for a file without this key, as
        // save() does for its temporary file.
        if (m_predictionOutputTypes.empty() || std::find(m_predictionOutputTypes.begin(), m_predictionOutputTypes.end(),
                                                         PredictionOutput::Unknown) != m_predictionOutputTypes.end())
            return fail("'PredictionOutput' was not specified in the configuration file.");
        // The default is a single kind, so a file with two output fields and no "PredictionOutput"
        // is refused here with 1 against 2.
        if (m_predictionOutputTypes.size() != outputFieldCount)
            return fail(fmt::format("Number of 'PredictionOutput': {} does not match number of 'EngineOutputFields': "
                                    "{}.",
                                    m_predictionOutputTypes.size(), outputFieldCount));

        // Collected in a local map and moved over at once, so names of an earlier read cannot mix
        // with the new ones.
        std::map<std::string, std::vector<std::string>> labelNames;
        if (std::vector<std::string> names; properties->param("LabelNames", names))
            labelNames[p_defaultOutputName] = names;
        else if (const Properties* block = properties->subProperties("LabelNames"))
        {
            // The names of a field are a list: a block under a field's name would set none.
            if (const auto blocks = block->subProperties(); !blocks.empty())
                return fail(fmt::format("Parameter 'LabelNames' takes a list of label names, or a block of such "
                                        "lists by output field, not a block under '{}'",
                                        blocks.front()->name()));
            // Each key of the block is an output field. With the fields Prediction and Aux, a
            // block may name the labels of both, of one or of none.
            for (const auto& key : block->paramNames())
                if (std::vector<std::string> fieldNames; block->param(key, fieldNames))
                    labelNames[key] = fieldNames;
        }
        m_labelNames = std::move(labelNames);
        for (const auto& [field, names] : m_labelNames)
            if (std::find(engineOutputFields().begin(), engineOutputFields().end(), field) ==
                engineOutputFields().end())
                return fail(fmt::format(
                    "'LabelNames' keys must be contained in 'EngineOutputFields'. Found '{}' which is not.", field));
        // Adds one step per field behind the file's own post-processing, in the order of the map,
        // which is sorted by field name. The steps therefore see the final result of the file's
        // steps. fileLines() recognises them by exactly these two parameters, so a change here has
        // to be made there too.
        for (const auto& [field, names] : m_labelNames)
        {
            // An empty list stays in m_labelNames but needs no step.
            if (names.empty())
                continue;
            Log::write(Log::Debug, configurationLogCategory,
                       "Adding operation to set label names to field '{}' automatically", field);
            Properties parameters;
            parameters.setParam("apply_to", std::vector<std::string>{field});
            parameters.setParam("label_names", names);
            m_postProcessingOptions.emplace_back("SetLabelModality", std::move(parameters), Phase::Always);
        }

        // Emptied first, so that a file without the block leaves no acknowledgments behind.
        m_acknowledgments = Properties();
        if (const Properties* acknowledgments = properties->subProperties("Acknowledgments"))
        {
            m_acknowledgments = *acknowledgments;
            // Kept as read, but a saved file holds only each party's authors, website and license.
            const auto notWritten = [](const std::string& key, const std::string& where) {
                Log::write(Log::Warning, configurationLogCategory,
                           "Parameter '{}' {} is kept as read, but a saved model configuration writes only the "
                           "'Authors', 'Website' and 'License' of each acknowledged party's block",
                           key, where);
            };
            for (const auto& key : acknowledgments->paramNames())
                notWritten(key, "of the Acknowledgments block");
            // A party's further parameters and its nested blocks are named separately, since they
            // are kept in different lists; neither reaches a saved file.
            for (const Properties* party : acknowledgments->subProperties())
            {
                for (const auto& key : party->paramNames())
                    if (key != "Authors" && key != "Website" && key != "License")
                        notWritten(key, "of '" + party->name() + "' in the Acknowledgments block");
                for (const Properties* below : party->subProperties())
                    notWritten(below->name(), "of '" + party->name() + "' in the Acknowledgments block");
            }
        }
    }
    catch (const std::exception& e)
    {
        // Catches the exceptions of all readers above, such as an unreadable value or a word that
        // names no known type, so that configure() itself reports them by status.
        return fail(e.what());
    }
    m_status = Status::success();
    // Comes last, because the effects ask for the batch size, the steps and the sampling values,
    // all of which have to be final by then.
    reportSettingsWithoutEffect(*properties);
    return true;
}

// Registers callbacks that answer one question: why does this setting change nothing? An empty
// answer means that it does have an effect. A parameter may have several callbacks, written so
// that their cases do not overlap. They run in reportSettingsWithoutEffect(), not here, where no
// file has been read yet.
void ModelConfiguration::declareEffects()
{
    // A batch size of 1 is left unnamed, because giving the engine one part at a time is just what
    // it asks for.
    p_maxBatchSize.addEffect({{}, [this](const Properties&, const std::string&) {
                                  if (m_targetVersion != versionWithoutUpgradeFlag || !mustSplitImage() ||
                                      maxBatchSize() == 1)
                                      return std::string();
                                  return fmt::format("a model file read as version {} that splits images gives the "
                                                     "engine one part at a time; '{}: true' gives it up to '{}' parts "
                                                     "at once",
                                                     versionWithoutUpgradeFlag, upgradeFlagKey, batchSizeKey);
                              }});
    // A file of version 8 splits and pads images by its steps; a Sampling block is what the upgrade of an older file
    // turns into such steps. Set on every axis, the patch size of one still keeps the frames from the engine's batches.
    for (ParameterBase* parameter : m_samplingConfiguration.parameters())
        parameter->addEffect({{}, [this, parameter](const Properties&, const std::string&) {
                                  // Asks for the file's own version, not the target: a version 5
                                  // file upgraded to 8 still has a Sampling block that counts.
                                  if (version() < latestVersion)
                                      return std::string();
                                  std::string why = fmt::format(
                                      "a model file of version {} splits and pads images by its PreProcessing steps "
                                      "(SplitIntoPatches, PadDimsToNextMultiple), not by a Sampling block, which files "
                                      "of version {} and below use",
                                      latestVersion, versionWithoutUpgradeFlag);
                                  // The patch size is the one key that keeps some influence. The
                                  // added sentence applies when images are split and no
                                  // SplitIntoPatches step exists, so that the sampling value alone
                                  // makes mustSplitImage() true.
                                  if (parameter == &m_samplingConfiguration.p_maxSizeSubdivision && mustSplitImage() &&
                                      patchStepCut().first == m_preProcessingOptions.size())
                                      why += fmt::format("; above 0 on every axis it still has the engine take one "
                                                         "frame at a time, whatever '{}'",
                                                         batchSizeKey);
                                  return why;
                              }});
    // A file read as version 7 hands the Sampling block to the image-splitting algorithm, which pads images to the
    // divisor's multiples and, frame by frame, cuts them into parts that it recombines: the keys of the recombination
    // act where images are cut, the padding mode where they are padded. "SkipUnpadding" decides whether a frame of one
    // part is put back on its grid; which frames are cut depends on their sizes, so the prediction names it where it
    // cut every frame into several parts (skipUnpaddingOfFramesInParts). The algorithm keeps "ExtendImage",
    // "EnsureInputImageMultipleOfDivisor" and "RecombineDevice" and works without them.
    const auto splitsV7 = [this] {
        // A patch size of 0, 0, 64 cuts images only with a batch size of at most 1, since
        // mustSplitImage() needs every axis above 0. A size of 64, 64, 64 with an image output
        // cuts them at any batch size.
        const Eigen::Vector3i& size = m_samplingConfiguration.p_maxSizeSubdivision.value();
        return (size.array() > 0).any() && (mustSplitImage() || maxBatchSize() <= 1);
    };
    // A divisor of 1 fits every size: 1, 1, 1 pads nothing, while 16, 16, 1 pads on two axes.
    const auto padsV7 = [this] { return (m_samplingConfiguration.p_dimensionDivisor.value().array() > 1).any(); };
    const auto readAsVersion7 = [](const std::string& why) {
        return fmt::format("a model file read as version {} {}", versionWithoutUpgradeFlag, why);
    };
    // Overlap and weighting concern the seams between parts, so they share one condition. The
    // lambdas are captured by value, because the callbacks outlive this method.
    for (ParameterBase* parameter : std::vector<ParameterBase*>{&m_samplingConfiguration.p_pixelsOverlap,
                                                                &m_samplingConfiguration.p_recombineWeighted})
        parameter->addEffect({{}, [this, splitsV7, readAsVersion7](const Properties&, const std::string&) {
                                  if (m_targetVersion != versionWithoutUpgradeFlag || splitsV7())
                                      return std::string();
                                  return readAsVersion7("recombines only images that it cuts into parts, where "
                                                        "'MaxSizeSubdivision' is above 0 (on every axis, or on one "
                                                        "with 'MaxBatchSize: 1')");
                              }});
    m_samplingConfiguration.p_paddingMode.addEffect(
        {{}, [this, padsV7, readAsVersion7](const Properties&, const std::string&) {
             if (m_targetVersion != versionWithoutUpgradeFlag || padsV7())
                 return std::string();
             return readAsVersion7("pads images only to the multiples of a 'DimensionDivisor' above 1");
         }});
    // Makes an effect for settings that a version 7 model never uses, so the target version is its
    // only condition.
    const auto kept = [this, readAsVersion7](std::string why) {
        return SettingEffect{{}, [this, readAsVersion7, why = std::move(why)](const Properties&, const std::string&) {
                                 return m_targetVersion == versionWithoutUpgradeFlag ? readAsVersion7(why)
                                                                                     : std::string();
                             }};
    };
    for (ParameterBase* parameter :
         std::vector<ParameterBase*>{&m_samplingConfiguration.p_extendImage,
                                     &m_samplingConfiguration.p_ensureInputImageMultipleOfDivisor})
        parameter->addEffect(kept("pads every image to the multiples of a 'DimensionDivisor' above 1, whatever this "
                                  "setting"));
    m_samplingConfiguration.p_recombineDevice.addEffect(kept("recombines images on the CPU, whatever this setting"));

    // A file of version 7 read as version 8 turns its Sampling block into steps: a patch size above 0 on an axis into
    // a split (with the padding mode) and a recombination (weighted or not, on its device), else a divisor above 1
    // into a padding (with the padding mode), undone unless 'SkipUnpadding'. The other keys play no part.
    const auto upgraded = [this] { return m_targetVersion == latestVersion && version() < latestVersion; };
    // One axis above 0 is enough here and the batch size plays no part, unlike in splitsV7.
    const auto splitsV8 = [this] { return (m_samplingConfiguration.p_maxSizeSubdivision.value().array() > 0).any(); };
    // Splitting takes precedence over padding. A size of 0, 0, 0 with a divisor of 16, 16, 16
    // pads; a size of 96, 96, 96 with the same divisor only splits.
    const auto padsV8 = [this, splitsV8] {
        return !splitsV8() && (m_samplingConfiguration.p_dimensionDivisor.value().array() > 1).any();
    };
    const auto readAsVersion8 = [](const std::string& why) {
        return fmt::format("a model file read as version {} ('{}: true') {}", latestVersion, upgradeFlagKey, why);
    };
    // `partOf` tells when the setting does play a part in the upgraded steps; the reason is given
    // only where it returns false.
    const auto upgradeEffect = [upgraded, readAsVersion8](std::function<bool()> partOf, std::string why) {
        return SettingEffect{{},
                             [upgraded, readAsVersion8, partOf = std::move(partOf),
                              why = std::move(why)](const Properties&, const std::string&) {
                                 return upgraded() && !partOf() ? readAsVersion8(why) : std::string();
                             }};
    };
    // Their condition is constantly false, so these three are named in every upgraded file that
    // gives them.
    for (ParameterBase* parameter :
         std::vector<ParameterBase*>{&m_samplingConfiguration.p_pixelsOverlap, &m_samplingConfiguration.p_extendImage,
                                     &m_samplingConfiguration.p_ensureInputImageMultipleOfDivisor})
        parameter->addEffect(upgradeEffect([] { return false; },
                                           "turns the Sampling block into steps in which this setting plays no part"));
    // The device gets a second effect right after this loop. The first speaks when nothing is
    // split, the second when something is, so in an upgraded file one of the two always answers,
    // and never both.
    for (ParameterBase* parameter : std::vector<ParameterBase*>{&m_samplingConfiguration.p_recombineWeighted,
                                                                &m_samplingConfiguration.p_recombineDevice})
        parameter->addEffect(upgradeEffect(splitsV8, "recombines images only where 'MaxSizeSubdivision' is above "
                                                     "0 on an axis, which splits them"));
    // The device goes to the RecombinePatches step, which recombines on the CPU whatever its device.
    m_samplingConfiguration.p_recombineDevice.addEffect(
        upgradeEffect([splitsV8] { return !splitsV8(); }, "recombines the parts in a RecombinePatches step, which "
                                                          "recombines on the CPU whatever this setting"));
    // The mode goes into a split as well as into a padding, so it is named only when the upgrade
    // makes neither.
    m_samplingConfiguration.p_paddingMode.addEffect(
        upgradeEffect([splitsV8, padsV8] { return splitsV8() || padsV8(); },
                      "pads images only where 'MaxSizeSubdivision' splits them or a 'DimensionDivisor' above 1 "
                      "pads them"));
    // Unpadding belongs to the padding step alone, hence the test with padsV8: in a file that
    // splits its images the key is named even with a divisor above 1.
    m_samplingConfiguration.p_skipUnpadding.addEffect(
        upgradeEffect(padsV8, "undoes only the padding to a 'DimensionDivisor' above 1 of images that "
                              "'MaxSizeSubdivision' does not split"));
    // Named only when a patch size splits the images. Without a split the divisor decides about
    // the padding, so it counts as used, also when it is 1.
    m_samplingConfiguration.p_dimensionDivisor.addEffect(
        upgradeEffect([splitsV8] { return !splitsV8(); },
                      "splits images into parts of 'MaxSizeSubdivision' and pads none to the divisor's multiples: "
                      "the divisor is only checked to divide the patch size"));
    // Compares the file's version: at 8 there is nothing left to upgrade, whether the flag is true
    // or false.
    p_upgradeToMLModelV2.addEffect({{}, [this](const Properties&, const std::string&) {
                                        return version() >= latestVersion
                                                   ? fmt::format("the file is of version {}, which this library reads "
                                                                 "as it stands",
                                                                 version())
                                                   : std::string();
                                    }});

    // Where frames go to the engine in batches, a file read as version 7 splits none of them: which inputs go so
    // depends on their images (every 2-D image does, at any batch size), so the prediction names the split
    // (splitOfFramesInBatches).
}

// Gathers the settings of the root, the engine block, the sampling block and the steps into one
// list and logs them at the end. It changes nothing in the configuration, so a setting that is
// named here is still kept.
void ModelConfiguration::reportSettingsWithoutEffect(const Properties& root) const
{
    std::vector<SettingWithoutEffect> settings = ML::settingsWithoutEffect(&root, parameters());
    // Moves the entries of one source behind those collected so far, which keeps the warnings in
    // the order of the file's parts.
    const auto add = [&settings](std::vector<SettingWithoutEffect> more) {
        settings.insert(settings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };

    // The upgrade of an older file copies the top-level batch size into the Engine block, where an engine may read
    // it, unless its engine parameters gave the block one; the model batches by the top-level one alone.
    const SettingEffect engineBatchSize{{}, [this, &root](const Properties& engine, const std::string& key) {
                                            // Silent only when the top level gives the key and
                                            // both numbers agree, which is how a copy made by the
                                            // upgrade looks. With 4 at the top and 8 in the block,
                                            // the block's value is named. Without a top-level key
                                            // the block's value cannot be such a copy, so it is
                                            // named even if it equals the default.
                                            if (int inBlock = 0; root.contains(key) && engine.param(key, inBlock) &&
                                                                 inBlock == maxBatchSize())
                                                return std::string();
                                            return fmt::format("the batch size is the top-level '{}': {}", key,
                                                               maxBatchSize());
                                        }};
    // The engine's own keys given under several of their names (InputFields beside EngineInputFields) are named too,
    // where the file holds the block itself: up to version 5 its upgrade writes it from keys of other names.
    if (const Properties* engine = root.subProperties("Engine"))
        add(ML::settingsWithoutEffect(
            engine, version() >= 6 ? m_engineConfiguration.parameters() : std::vector<ParameterBase*>{},
            {{batchSizeKey, ValueShape::One, "one whole number", std::nullopt, engineBatchSize}},
            " of the Engine block"));

    if (const Properties* sampling = root.subProperties("Sampling"))
    {
        // A key that two of the block's sub-blocks give, or the block and one of them, is read from one.
        std::vector<SamplingConfiguration::NotRead> notRead;
        // Brings the sub-blocks into one level, and fills `notRead` with the keys that lost
        // against another occurrence of the same name, each with its reason.
        Properties read = SamplingConfiguration::flattened(*sampling, &notRead);
        for (SamplingConfiguration::NotRead& key : notRead)
            settings.push_back({std::move(key.subject), std::move(key.why)});
        // Looks at the keys noted before the upgrade ran, because the tree at hand also contains
        // those that the upgrade wrote.
        const auto givenByFile = [this](const std::string& key) {
            return std::find(m_fileSamplingKeys.begin(), m_fileSamplingKeys.end(), key) != m_fileSamplingKeys.end();
        };
        // A file of version 4 gives its padding as 'MirrorPadding' (or 'mirrorPadding'), which its upgrade writes as
        // the padding mode: that key is named where the mode has no effect.
        std::string paddingGivenAs;
        // Looks for the old names only when the file does not give the padding mode itself. The
        // first match wins, so "MirrorPadding" goes before "mirrorPadding".
        if (keyGiven(m_fileSamplingKeys, m_samplingConfiguration.p_paddingMode).empty())
            for (const char* key : {"MirrorPadding", "mirrorPadding"})
                if (paddingGivenAs.empty() && givenByFile(key))
                    paddingGivenAs = key;
        // Removes what the upgrade added, so that nobody is warned of a key they never wrote. The
        // padding mode stays when an old key stands behind it, as its warning is renamed below.
        for (const std::string& key : read.paramNames())
            if (!givenByFile(key) && !(key == "PaddingMode" && !paddingGivenAs.empty()))
                read.removeParam(key);
        std::vector<SettingWithoutEffect> samplingSettings =
            ML::settingsWithoutEffect(&read, m_samplingConfiguration.parameters(),
                                      m_samplingConfiguration.keysReadByCode(), " of the Sampling block");
        // Recognises the entry by its complete text, which ends in the suffix passed just above. A
        // change to that wording must be made in both places, or the warning will speak of a key
        // that is not in the file.
        for (SettingWithoutEffect& setting : samplingSettings)
            if (!paddingGivenAs.empty() && setting.subject == "Parameter 'PaddingMode' of the Sampling block")
                setting.subject = fmt::format("Parameter '{}' of the Sampling block", paddingGivenAs);
        add(std::move(samplingSettings));
    }

    // A model runs its steps in every phase.
    for (const char* list : {"PreProcessing", "PostProcessing"})
        if (const Properties* steps = root.subProperties(list))
            add(stepPhasesWithoutEffect(steps->subProperties(),
                                        "a model runs its pre- and post-processing in every "
                                        "phase",
                                        list));

    // A file read as version 7 splits images by its Sampling block and runs neither the patch operations nor the
    // steps between them: the steps that the model cuts off its whole-item sequences.
    if (m_targetVersion == versionWithoutUpgradeFlag)
    {
        // The same cut that MachineLearningModel::init() uses, so the names listed are those of
        // the steps it keeps out of the whole-item sequences.
        const auto [split, recombine] = patchStepCut();
        std::vector<std::string> steps;
        // Takes the split step and all that follow it. For the pre-processing A, SplitIntoPatches,
        // B and the post-processing C, RecombinePatches, D the list becomes SplitIntoPatches, B,
        // C, RecombinePatches, while A and D still run.
        for (size_t i = split; i < m_preProcessingOptions.size(); ++i)
            steps.push_back(m_preProcessingOptions[i].name);
        // The first condition keeps the loop from starting when there is no recombination, as the
        // index then equals the size and the last pass would read beyond the list.
        for (size_t i = 0; recombine < m_postProcessingOptions.size() && i <= recombine; ++i)
            steps.push_back(m_postProcessingOptions[i].name);
        if (!steps.empty())
        {
            // Chooses between singular and plural in both texts, and is also passed on so that the
            // sentence built around them agrees.
            const bool several = steps.size() > 1;
            settings.push_back({fmt::format("{} '{}'", several ? "Steps" : "Step", String::join(steps, ", ")),
                                fmt::format("a model file read as version {} splits images by its Sampling block; "
                                            "'{}: true' runs {}, and also changes how images are cut and recombined",
                                            versionWithoutUpgradeFlag, upgradeFlagKey, several ? "them" : "it"),
                                several});
        }
    }

    // Logged only now, after all parts have been gathered, in one uniform wording.
    for (const SettingWithoutEffect& setting : settings)
        warnWithoutEffect(setting);
}

// Gives the text to the prediction instead of logging it, since only the prediction knows how its
// frames were cut. An empty string means that there is nothing to say.
std::string ModelConfiguration::skipUnpaddingOfFramesInParts() const
{
    if (m_targetVersion != versionWithoutUpgradeFlag)
        return {};
    // Empty when the file itself does not give the key, so a default or a value written by the
    // upgrade is not held against the user.
    const std::string key = keyGiven(m_fileSamplingKeys, m_samplingConfiguration.p_skipUnpadding);
    if (key.empty())
        return {};
    return fmt::format("Parameter '{}' of the Sampling block was specified but not used during the prediction of the "
                       "model (a model file read as version {} puts a frame that it cuts into several parts back "
                       "together on the frame's grid, whatever this setting, and it cut every frame of this input "
                       "into several parts).",
                       key, versionWithoutUpgradeFlag);
}

std::string ModelConfiguration::splitOfFramesInBatches() const
{
    const std::string key = keyGiven(m_fileSamplingKeys, m_samplingConfiguration.p_maxSizeSubdivision);
    // Needs a version 7 target, a key given by the file and at least one axis above 0; a patch
    // size of 0 on all axes asks for no cutting, so there is nothing to report.
    if (m_targetVersion != versionWithoutUpgradeFlag || key.empty() ||
        !(m_samplingConfiguration.p_maxSizeSubdivision.value().array() > 0).any())
        return {};
    // The key appears twice in the text, both times under the name that the file uses.
    return fmt::format("Parameter '{}' of the Sampling block was specified but not used during the prediction of the "
                       "model (a model file read as version {} gave the engine whole frames of this input in batches, "
                       "padded to the 'DimensionDivisor' and cut into no parts; it cuts frames into parts where they "
                       "go to the engine one at a time: with '{}' above 0 on every axis, or '{}: 1' for volumes).",
                       key, versionWithoutUpgradeFlag, key, batchSizeKey);
}

// Finds the first step of each name by exact comparison. With the split as the second of three
// steps the first number is 1; without one it is 3, the size of the list, so callers must compare
// with the size before they use it as an index. Both the set-up of the model and the warnings
// build on this result.
std::pair<size_t, size_t> ModelConfiguration::patchStepCut() const
{
    const auto first = [](const std::vector<Operation::Specs>& specs, const char* name) {
        return static_cast<size_t>(std::find_if(specs.begin(), specs.end(),
                                                [&](const Operation::Specs& s) { return s.name == name; }) -
                                   specs.begin());
    };
    return {first(m_preProcessingOptions, "SplitIntoPatches"), first(m_postProcessingOptions, "RecombinePatches")};
}

bool ModelConfiguration::mustSplitImage() const
{
    // Without an image among the outputs nothing is split, whatever the patch size and the steps
    // say.
    if (std::find(m_predictionOutputTypes.begin(), m_predictionOutputTypes.end(), PredictionOutput::Image) ==
        m_predictionOutputTypes.end())
        return false;
    // The smallest axis decides, so all three have to be above 0: 64, 64, 32 splits, whereas 64,
    // 64, 0 does not and leaves the decision to the steps.
    if (m_samplingConfiguration.p_maxSizeSubdivision.value().minCoeff() > 0)
        return true;
    return std::any_of(m_preProcessingOptions.begin(), m_preProcessingOptions.end(),
                       [](const Operation::Specs& specs) { return specs.name == "SplitIntoPatches"; });
}

// Writes the configuration as a property tree, which compareWith() uses to compare two models. The
// text of a saved file comes from fileLines() and differs in form, for instance by leaving out
// defaults.
void ModelConfiguration::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Configurable::configuration(properties);
    properties->setParam("PredictionType", words(m_predictionTypes, predictionTypeToString));
    properties->setParam("PredictionOutput", words(m_predictionOutputTypes, predictionOutputToString));
    if (m_labelNames.size() == 1)
        properties->setParam("LabelNames", m_labelNames.begin()->second);
    else
    {
        Properties* labels = properties->addSubProperties("LabelNames");
        for (const auto& [field, names] : m_labelNames)
            labels->setParam(field, names);
    }
    Properties* pre = properties->addSubProperties("PreProcessing");
    // The loop takes each block by reference from a temporary list that lives until the loop ends,
    // so the blocks can be moved into the tree.
    for (auto& block : processingSpecsToPropertyList(m_preProcessingOptions))
        pre->addSubProperties(std::move(block));
    // The engine writes its model file as it was given, so two configurations in different folders
    // can still be equal.
    m_engineConfiguration.configuration(properties->addSubProperties("Engine"));
    Properties* post = properties->addSubProperties("PostProcessing");
    for (auto& block : processingSpecsToPropertyList(m_postProcessingOptions))
        post->addSubProperties(std::move(block));
    // The qualified name calls the base class's version directly, which writes the registered
    // parameters, and bypasses an override.
    m_samplingConfiguration.Configurable::configuration(properties->addSubProperties("Sampling"));
    if (!m_acknowledgments.isEmpty())
        properties->addSubProperties(m_acknowledgments);
}

// Equal means equal trees, so names, descriptions and the order of the steps count too.
bool ModelConfiguration::compareWith(const ModelConfiguration& other, bool ignoreVersion) const
{
    Properties mine, theirs;
    configuration(&mine);
    other.configuration(&theirs);
    for (Properties* tree : {&mine, &theirs})
    {
        // The flag says how a file is to be read, not what the model does, so it is left out of
        // the comparison in every case.
        tree->removeParam(upgradeFlagKey);
        if (ignoreVersion)
            tree->removeParam("Version");
    }
    return mine.compareWith(theirs);
}

// Writes the file line by line by hand to keep a fixed, readable order of the sections. Values
// that equal their defaults are partly left out; reading the lines again restores them.
std::vector<std::string> ModelConfiguration::fileLines() const
{
    using PropertiesYAML::scalarText;
    std::vector<std::string> lines;
    auto line = [&](const std::string& key, const std::string& value) { lines.push_back(key + ": " + value); };

    // The target version is written, not the one read, because the members already hold the
    // upgraded content. With the old number the upgrade would run a second time when the file is
    // loaded.
    line("Version", std::to_string(m_targetVersion));
    line("Name", scalarText(name()));
    if (!description().empty())
        line("Description", scalarText(description()));
    line("Type", modelTypeToString(modelType()));
    line("PredictionOutput", listText(words(m_predictionOutputTypes, predictionOutputToString)));
    if (!m_predictionTypes.empty())
        line("PredictionType", listText(words(m_predictionTypes, predictionTypeToString)));
    line("Verbose", flag(verbose()));
    line("MaxBatchSize", std::to_string(maxBatchSize()));
    line("CloneInputContainer", flag(mustCloneInputContainer()));
    // An optional value: without one the key is left out, and reading the file leaves it unset
    // again.
    if (ringBufferSize())
        line("RingBufferSize", std::to_string(*ringBufferSize()));

    const EngineConfiguration& engine = m_engineConfiguration;
    lines.push_back("");
    lines.push_back("Engine:");
    line("  Name", scalarText(engine.p_name.value()));
    // The text as given keeps a relative path relative, so that the model file and the
    // configuration can be moved together.
    line("  ModelFile", scalarText(engine.modelFileAsGiven()));
    line("  ForceCPU", flag(engine.p_forceCPU.value()));
    // The default names are left out; a list counts as default only if it holds exactly that one
    // name.
    if (engine.p_inputFields.value() != std::vector<std::string>{EngineConfiguration::p_defaultInputName})
        line("  EngineInputFields", listText(engine.p_inputFields.value()));
    if (engine.p_outputFields.value() != std::vector<std::string>{EngineConfiguration::p_defaultOutputName})
        line("  EngineOutputFields", listText(engine.p_outputFields.value()));
    if (!engine.p_outputFieldsToIgnore.value().empty())
        line("  EngineOutputFieldsToIgnore", listText(engine.p_outputFieldsToIgnore.value()));
    if (!engine.p_version.value().empty())
        line("  EngineVersion", scalarText(engine.p_version.value()));
    line("  Verbose", flag(engine.p_verbose.value()));
    // Old names of the engine's own keys are already written above; a second entry would repeat the key.
    appendBlockLines(lines, engine.extraProperties(), "  ",
                     {"Name", "ModelFile", "ForceCPU", "EngineInputFields", "EngineOutputFields",
                      "EngineOutputFieldsToIgnore", "EngineVersion", "Verbose"});

    if (preprocessingInputFields() != std::vector<std::string>{EngineConfiguration::p_defaultInputName})
    {
        lines.push_back("");
        line("PreprocessingInputFields", listText(preprocessingInputFields()));
    }
    if (!m_preProcessingOptions.empty())
    {
        lines.push_back("");
        lines.push_back("PreProcessing:");
        for (const auto& specs : m_preProcessingOptions)
            appendOperationLines(lines, specs);
    }

    // The step that sets a field's label names, which reading the file added after the file's own steps, is made
    // again from "LabelNames" when the file is read: the last one that sets those names on that field alone, and
    // nothing else. Steps of the file's own (another field, other keys, a step given twice) are written.
    std::vector<bool> madeFromLabelNames(m_postProcessingOptions.size(), false);
    // Finds the steps that configure() added. Suppose the file has its own SetLabelModality for
    // Prediction with the same names as "LabelNames": the list then holds it twice, the later one
    // is marked, and the file's own is written. Reading the saved file adds the second again, so
    // the number of steps stays the same.
    for (const auto& [field, names] : m_labelNames)
    {
        if (names.empty())
            continue;
        // Searches from the back, as the added steps stand behind the file's own. The decrement
        // inside the condition lets the unsigned index reach 0 without wrapping around in the
        // body.
        for (size_t i = m_postProcessingOptions.size(); i-- > 0;)
        {
            const Operation::Specs& specs = m_postProcessingOptions[i];
            std::vector<std::string> applyTo, labels;
            // The counts of parameters and nested blocks come before the values: a step with a
            // third key does more than set the names, and dropping it would lose that key.
            if (!madeFromLabelNames[i] && specs.name == "SetLabelModality" && specs.properties.numParams() == 2 &&
                specs.properties.numSubProperties() == 0 && specs.properties.param("apply_to", applyTo) &&
                applyTo == std::vector<std::string>{field} && specs.properties.param("label_names", labels) &&
                labels == names)
            {
                madeFromLabelNames[i] = true;
                // One step per field is enough; going on would also drop a step of the same
                // content that the file gave itself.
                break;
            }
        }
    }
    // Holds pointers to the steps instead of copies, which is fine as the list does not change in
    // this method. It is needed to know whether a heading has to be written at all.
    std::vector<const Operation::Specs*> post;
    for (size_t i = 0; i < m_postProcessingOptions.size(); ++i)
        if (!madeFromLabelNames[i])
            post.push_back(&m_postProcessingOptions[i]);
    if (!post.empty())
    {
        lines.push_back("");
        lines.push_back("PostProcessing:");
        for (const Operation::Specs* specs : post)
            appendOperationLines(lines, *specs);
    }

    if (!m_labelNames.empty())
    {
        lines.push_back("");
        // The one-line form is read back as the names of "Prediction", so only that field can use it.
        if (m_predictionOutputTypes.size() == 1 && m_labelNames.size() == 1 &&
            m_labelNames.begin()->first == p_defaultOutputName)
            line("LabelNames", listText(m_labelNames.begin()->second));
        else
        {
            lines.push_back("LabelNames:");
            for (const auto& [field, names] : m_labelNames)
                line("  " + scalarText(field), listText(names));
        }
    }

    // From version 8 on the steps describe splitting and padding, so the block would only draw
    // warnings when the file is read.
    if (m_targetVersion <= versionWithoutUpgradeFlag)
    {
        const SamplingConfiguration& sampling = m_samplingConfiguration;
        lines.push_back("");
        lines.push_back("Sampling:");
        line("  MaxSizeSubdivision", vectorText(sampling.p_maxSizeSubdivision.value()));
        line("  DimensionDivisor", vectorText(sampling.p_dimensionDivisor.value()));
        line("  RecombineWeighted", flag(sampling.p_recombineWeighted.value()));
        line("  RecombineDevice", scalarText(sampling.p_recombineDevice.value()));
        line("  PaddingMode", paddingModeToString(sampling.p_paddingMode.value()));
        line("  SkipUnpadding", flag(sampling.p_skipUnpadding.value()));
    }

    if (!m_acknowledgments.subProperties().empty())
    {
        lines.push_back("");
        lines.push_back("Acknowledgments:");
        for (const Properties* party : m_acknowledgments.subProperties())
        {
            lines.push_back("  " + scalarText(party->name()) + ":");
            // A line break within the value would break the one-line form of the entry, so each
            // becomes a space. Keys that the party does not give are skipped.
            for (const char* key : {"Authors", "Website", "License"})
                if (const auto text = party->paramText(key))
                    line(std::string("    ") + key, scalarText(String::replaceAllCopy(*text, "\n", " ")));
        }
    }
    line("CommercialUseAllowed", flag(commercialUseAllowed()));
    return lines;
}

// Returns false on any failure, but logs only when the target cannot be opened or the upgraded
// copy cannot be loaded. The file written is always of version 8, also when this object was read
// as version 7.
bool ModelConfiguration::save(const std::string& path) const
{
    // The file is written beside its name and takes it once complete: opening it tells whether a file can be
    // made there, and a save that fails later leaves the file that was there, or none.
    Filesystem::AtomicFile target{Filesystem::Path(path)};
    if (!target.good())
    {
        Log::write(Log::Error, configurationLogCategory, "Could not save ModelConfiguration to output path: {}: {}",
                   path, target.error());
        return false;
    }
    // Joins the lines and ends the last one too, both for the temporary file and for the final
    // one.
    auto text = [](const std::vector<std::string>& lines) { return String::join(lines, "\n") + "\n"; };
    std::vector<std::string> lines = fileLines();
    // Already in the newest form, so the lines go straight to the target. The commit runs only
    // after a complete write, since the second operand is not evaluated when the first is false.
    if (m_targetVersion > versionWithoutUpgradeFlag)
        return target.write(ByteBufferView(text(lines))) && target.commit();

    // The version 7 lines plus this flag make a file that the constructor raises to version 8.
    // Thus saving uses the same upgrade step as loading and needs no conversion of its own.
    lines.push_back(fmt::format("{}: true", upgradeFlagKey));
    // Has to end in ".yaml", because parseConfigFile() refuses other endings.
    const Filesystem::TemporaryFile temporary(".yaml");
    if (!temporary.isValid() || !Filesystem::File(temporary.path()).writeText(text(lines)))
        return false;
    // Unknown serves as a default that would be refused, so the output kinds have to come from the
    // lines just written. The temporary folder does not show in the result, as the model file is
    // written as given and not resolved.
    const ModelConfiguration upgraded(temporary.path().string(), PredictionOutput::Unknown);
    // Returning here leaves the target uncommitted, so a file that was there before keeps its
    // content.
    if (!upgraded.status().ok())
    {
        Log::write(Log::Error, configurationLogCategory, "Could not load temporary upgrade configuration file. {}",
                   upgraded.status().message.value_or(""));
        return false;
    }
    return target.write(ByteBufferView(text(upgraded.fileLines()))) && target.commit();
}

} // namespace Ravelith::ML

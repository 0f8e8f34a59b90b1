#include <RavelithML/data/ParamException.h>
#include <RavelithML/model/Elevator.h>

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/model/SamplingConfiguration.h>

#include <Ravelith/Core/Log.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith::ML::Elevator {

namespace {

constexpr const char* elevatorLogCategory = "ML.ModelConfiguration";

/// Names what the Sampling block gives and the configuration does not read.
void warnNotRead(const SamplingConfiguration::NotRead& notRead)
{
    Log::write(Log::Warning, elevatorLogCategory, "{}", withoutEffectMessage({notRead.subject, notRead.why}, "model"));
}

/// Puts a new entry named after an operation at the front of a list block.
Properties* prependEntry(Properties& list, const std::string& operation)
{
    std::vector<std::unique_ptr<Properties>> entries;
    for (const Properties* entry : list.subProperties())
        entries.push_back(list.takeSubProperties(entry));
    Properties* added = list.addSubProperties(operation);
    for (auto& entry : entries)
        list.addSubProperties(std::move(entry));
    return added;
}

void setEnumerationText(Properties& block, const std::string& key, const std::string& text)
{
    block.setParam(key, text);
    block.setParamType(key, PropertiesDetail::Choice);
}

} // namespace

Status V2toV3(Properties& root)
{
    std::string type;
    if (!root.param("Type", type))
        return Status::success();
    try
    {
        stringToModelType(type);
    }
    catch (const ParamException& e)
    {
        Log::write(Log::Warning, elevatorLogCategory, "{}", e);
        Log::write(Log::Warning, elevatorLogCategory,
                   "Interpreting 'Type' as 'PredictionType', please update your config file.");
        // The prediction type that the file gives under its own key is replaced, which is named.
        if (root.contains("PredictionType") || root.subProperties("PredictionType"))
            Log::write(Log::Warning, elevatorLogCategory,
                       "Parameter 'PredictionType' was specified but not used during the configuration of the model "
                       "(a file of version 2 gives the prediction type as its 'Type', and the value given there, "
                       "'{}', is read instead).",
                       type);
        root.setParam("Type", std::string("NeuralNetwork"));
        root.setParam("PredictionType", std::vector<std::string>{type});
    }
    return Status::success();
}

Status V3toV4(Properties& root)
{
    Properties* preProcessing = root.subProperties("PreProcessing");
    if (!preProcessing)
        return Status::success();
    Log::write(Log::Debug, elevatorLogCategory, "File with version < 4.0: adding an automatic float conversion");
    prependEntry(*preProcessing, "MakeFloat")->setParam("phase", phaseToString(Phase::Always));
    return Status::success();
}

Status V4toV5(Properties& root)
{
    Properties* sampling = root.subProperties("Sampling");
    if (!sampling)
        return Status::success();
    // The block's keys as the configuration reads them: a sub-block of any name gives its keys as if they stood in
    // the block itself (SamplingConfiguration::flattened); its own name is no key given, unless it holds only blocks.
    const auto given = [sampling](const char* key) { return SamplingConfiguration::flattened(*sampling).contains(key); };
    const bool paddingModeGiven = given("PaddingMode") || given("paddingMode");
    // The key wherever it stands: in the block, or in a sub-block (the configuration reads a sub-block's other keys as
    // the block's own). A sub-block that it leaves with no key goes: left empty it would be a key given empty, and left
    // with blocks alone it would give their names as a key of its name; the blocks within it, which the configuration
    // did not read, are named.
    const auto removeEverywhere = [sampling](const std::string& key) {
        sampling->removeParam(key);
        std::vector<const Properties*> emptied;
        for (Properties* sub : sampling->subProperties())
            if (sub->contains(key))
            {
                sub->removeParam(key);
                if (sub->numParams() == 0)
                    emptied.push_back(sub);
            }
        for (const Properties* sub : emptied)
        {
            for (const Properties* within : sub->subProperties())
                warnNotRead(SamplingConfiguration::blockWithin(sub->name(), within->name()));
            sampling->removeSubProperties(sub);
        }
    };
    // With both old keys, the newer one decides, and the older one is named. A block of the older name that holds
    // other keys stays, and is no padding given.
    bool olderDropped = false;
    if (!paddingModeGiven && given("mirrorPadding") && given("MirrorPadding"))
    {
        olderDropped = true;
        Log::write(Log::Warning, elevatorLogCategory,
                   "Parameter 'mirrorPadding' of the Sampling block was specified but not used during the "
                   "configuration of the model (its newer name 'MirrorPadding' is given too, and the value given "
                   "under it is read instead).");
        removeEverywhere("mirrorPadding");
    }
    for (const std::string key : {"mirrorPadding", "MirrorPadding"})
    {
        if (!given(key.c_str()) || (olderDropped && key == "mirrorPadding"))
            continue;
        if (paddingModeGiven)
            return Status::configurationError(
                "Both MirrorPadding and PaddingMode parameters were specified, please pick only one.");
        Log::write(Log::Warning, elevatorLogCategory,
                   "`{}` parameter was specified, this is deprecated. Please replace with 'PaddingMode: [Mirror "
                   "(default), Clamp (MirrorPadding: false), Zero]'",
                   key);
        // A value that does not read as a flag keeps the default, mirroring, and is named.
        std::vector<SamplingConfiguration::NotRead> notRead;
        const Properties flat = SamplingConfiguration::flattened(*sampling, &notRead);
        bool mirror = true;
        if (flat.contains(key) && !flat.param(key, mirror))
        {
            mirror = true;
            Log::write(Log::Warning, elevatorLogCategory,
                       "Parameter '{}' of the Sampling block was specified but not used during the configuration of "
                       "the model (its value '{}' is neither true nor false: the padding stays Mirror).",
                       key, flat.paramText(key).value_or(""));
        }
        // Where the key is given in several places, one is read (the block's own, else the first sub-block's by
        // name): the others are named.
        for (const SamplingConfiguration::NotRead& other : notRead)
            if (other.key == key && !other.block)
                warnNotRead(other);
        const std::string mode = mirror ? "Mirror" : "Clamp";
        // Given as a block of its own name, the padding mode is written as one too.
        const bool ownBlock = sampling->subProperties(key) && !sampling->contains(key);
        removeEverywhere(key);
        if (ownBlock)
        {
            sampling->removeSubProperties("PaddingMode");
            sampling->addSubProperties("PaddingMode")->setParam("PaddingMode", mode);
        }
        else
            sampling->setParam("PaddingMode", mode);
        Log::write(Log::Debug, elevatorLogCategory, "Automatically converting {} to PaddingMode: {}", key, mode);
    }
    return Status::success();
}

Status V5toV6(Properties& root)
{
    std::string engineName;
    if (!root.contains("Engine") || !root.param("Engine", engineName))
        return Status::configurationError("Missing Engine");
    root.removeParam("Engine");
    Properties* engine = root.addSubProperties("Engine");
    engine->setParam("Name", engineName);

    // The top-level keys moved into the block, each with the key it has there (the engine's name among them, whose
    // top-level key is no older name that the block reads).
    std::vector<std::pair<std::string, std::string>> moved = {{"Engine", "Name"}};
    auto moveText = [&](const std::string& from, const std::string& to) {
        std::string value;
        if (root.param(from, value))
        {
            engine->setParam(to, value);
            root.removeParam(from);
            moved.emplace_back(from, to);
        }
    };
    auto moveList = [&](const std::string& from, const std::string& to) {
        std::vector<std::string> value;
        if (root.param(from, value))
        {
            engine->setParam(to, value);
            root.removeParam(from);
            moved.emplace_back(from, to);
        }
    };
    auto moveFlag = [&](const std::string& key) {
        bool value = false;
        if (root.param(key, value))
        {
            engine->setParam(key, value);
            root.removeParam(key);
            moved.emplace_back(key, key);
        }
    };
    moveText("ModelFile", "ModelFile");
    moveText("ForceCPU", "ForceCPU");
    moveText("EngineVersion", "Version");
    moveList("EngineInputFields", "InputFields");
    moveList("EngineOutputFields", "OutputFields");
    moveList("EngineOutputFieldsToIgnore", "OutputFieldsToIgnore");
    moveFlag("HalfPrecision");
    // What the engine parameters give, before the block takes them.
    std::optional<Properties> parametersGiven;
    if (Properties* parameters = root.subProperties("EngineParameters"))
    {
        parametersGiven = *parameters;
        engine->copyFrom(*parameters);
        root.removeSubProperties("EngineParameters");
    }
    moveFlag("EngineSqueezeInput");
    moveFlag("DisableJITRecompile");
    // A setting that a top-level key gave the block and the engine parameters give too: the block holds the top-level
    // value under its key there, and the parameters' older name of it beside it, which the engine reads first. The
    // key whose value is not read is named.
    if (parametersGiven)
    {
        const auto given = [&parametersGiven](const std::string& key) {
            return parametersGiven->contains(key) || parametersGiven->subProperties(key);
        };
        for (const auto& [from, to] : moved)
        {
            const bool olderGiven = from != to && from != "Engine" && given(from);
            if (olderGiven)
                Log::write(Log::Warning, elevatorLogCategory,
                           "Parameter '{}' was specified but not used during the configuration of the model (the "
                           "EngineParameters block gives '{}' too, and the value given there is read instead).",
                           from, from);
            if (given(to))
                Log::write(Log::Warning, elevatorLogCategory,
                           "Parameter '{}' of the EngineParameters block was specified but not used during the "
                           "configuration of the model ({}, and the value given under it is read instead).",
                           to,
                           olderGiven ? fmt::format("its older name '{}' is given there too", from)
                                      : fmt::format("the top-level '{}' gives it too", from));
        }
    }
    // The block gets a copy of the top-level batch size, which the model batches by. One that the engine parameters
    // gave it stays as it was given: the configuration names it when it differs, where a copy over it would lose it
    // without a word.
    if (int maxBatchSize = 0; !engine->contains("MaxBatchSize") && root.param("MaxBatchSize", maxBatchSize))
        engine->setParam("MaxBatchSize", maxBatchSize);
    return Status::success();
}

Status V6toV7(Properties& root)
{
    Properties* sampling = root.subProperties("Sampling", true);
    // A sub-block's keys are read as the block's own (SamplingConfiguration::flattened): a flag given there stays.
    if (!SamplingConfiguration::flattened(*sampling).contains("EnsureInputImageMultipleOfDivisor") &&
        !sampling->subProperties("EnsureInputImageMultipleOfDivisor"))
        sampling->setParam("EnsureInputImageMultipleOfDivisor", true);
    return Status::success();
}

Status V7toV8(Properties& root)
{
    const Properties* samplingBlock = root.subProperties("Sampling");
    if (!samplingBlock)
        return Status::success();

    AdvancedParameter<int, SamplingConfiguration> version("Version", -1, nullptr, ParamRequired::Yes);
    try
    {
        version.configure(&root);
    }
    catch (const ParamException&)
    {
        return Status::configurationError("Missing required configure parameter 'Version'");
    }

    SamplingConfiguration sampling(version.value());
    try
    {
        sampling.configure(samplingBlock);
    }
    catch (const ParamException& e)
    {
        return Status::configurationError(e.what());
    }
    const Eigen::Vector3i maxSize = sampling.p_maxSizeSubdivision.value();
    const Eigen::Vector3i divisor = sampling.p_dimensionDivisor.value();
    const std::string paddingMode = paddingModeToString(sampling.p_paddingMode.value());

    if ((maxSize.array() > 0).any())
    {
        for (int axis = 0; axis < 3; ++axis)
            if (maxSize[axis] % divisor[axis] != 0)
                return Status::configurationError("MaxSizeSubdivision is not a multiple of DimensionDivisor.");
        Properties* split = root.subProperties("PreProcessing", true)->addSubProperties("SplitIntoPatches");
        split->setParam("patch_size", maxSize);
        split->setParam("patch_step_size", 0.8);
        setEnumerationText(*split, "padding_mode", paddingMode);

        Properties* recombine = prependEntry(*root.subProperties("PostProcessing", true), "RecombinePatches");
        setEnumerationText(*recombine, "mode", sampling.p_recombineWeighted.value() ? "Weighted" : "Default");
        setEnumerationText(*recombine, "device",
                           deviceToString(sampling.p_recombineDevice.value() == "CPU" ? ComputingDevice::ForceCPU
                                                                                      : ComputingDevice::GPUIfOpenGl));
    }
    else if ((divisor.array() > 1).any())
    {
        const std::string identifier = "pad_to_next_dim_ev7to8_1";
        Properties* pad = root.subProperties("PreProcessing", true)->addSubProperties("PadDimsToNextMultiple");
        pad->setParam("dimension_divisor", divisor);
        setEnumerationText(*pad, "padding_mode", paddingMode);
        pad->setParam("allow_dimension_change", false);
        pad->setParam("record_identifier", identifier);
        if (!sampling.p_skipUnpadding.value())
            prependEntry(*root.subProperties("PostProcessing", true), "Inverse")
                ->setParam("target_identifier", identifier);
    }
    return Status::success();
}

} // namespace Ravelith::ML::Elevator

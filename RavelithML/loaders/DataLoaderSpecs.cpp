#include <RavelithML/loaders/DataLoaderSpecs.h>

#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/PipelineFolders.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>

#include <fmt/format.h>

#include <cstdint>
#include <map>

namespace Ravelith::ML {

std::vector<DataLoaderSpecs> propertyToDataLoaderSpecs(const Properties& block)
{
    if (!block.name().empty())
    {
        DataLoaderSpecs specs;
        specs.name = block.name();
        specs.properties = block;
        return {std::move(specs)};
    }
    // A key of the list given one value (a mapping such as "datalist: {...}" beside "batch: 2") is no step: it would
    // be left out of the pipeline without a word.
    if (std::string wrong = valuesAmongSteps(block, "steps", "step"); !wrong.empty())
        throw ParamException(std::move(wrong));
    return propertyListToDataLoaderSpecs(block.subProperties());
}

const KeyShapes& pipelineStepKeys()
{
    static const KeyShapes keys = {{"phase", ValueShape::List, "phase words"},
                                   {"inputs", ValueShape::List, "a list of words"},
                                   {"output", ValueShape::One, "one word"}};
    return keys;
}

std::vector<DataLoaderSpecs> propertyListToDataLoaderSpecs(const std::vector<const Properties*>& blocks)
{
    std::vector<DataLoaderSpecs> result;
    result.reserve(blocks.size());
    for (const Properties* block : blocks)
    {
        DataLoaderSpecs specs;
        specs.name = block->name();
        // The keys of every step take values of one shape: a block, or a list where one word is read, is refused
        // rather than taken for an absent key.
        if (const std::string message = wrongShapeOfAny(*block, pipelineStepKeys()); !message.empty())
            throw ParamException(fmt::format("{}: {}", specs.name, message));
        std::string phase;
        if (block->param("phase", phase))
            specs.phase = stringToPhase(phase);
        block->param("inputs", specs.inputs);
        block->param("output", specs.output);
        specs.properties = *block;
        result.push_back(std::move(specs));
    }
    return result;
}

std::vector<DataLoaderSpecs> propertyListToDataLoaderSpecs(const std::vector<Properties*>& blocks)
{
    return propertyListToDataLoaderSpecs(std::vector<const Properties*>(blocks.begin(), blocks.end()));
}

std::vector<std::unique_ptr<Properties>> dataLoaderSpecsToPropertyList(const std::vector<DataLoaderSpecs>& specs)
{
    std::vector<std::unique_ptr<Properties>> result;
    result.reserve(specs.size());
    for (const DataLoaderSpecs& spec : specs)
    {
        auto block = std::make_unique<Properties>(spec.name);
        block->copyFrom(spec.properties);
        block->setParam("phase", phaseToString(spec.phase));
        block->setParam("inputs", spec.inputs);
        block->setParam("output", spec.output);
        result.push_back(std::move(block));
    }
    return result;
}

namespace {

const char* const kBuildCategory = "ML.Dataset.buildPipeline";

/// The first "<base>-<counter>" not generated yet, recorded as generated. A counter is digits alone, so a name of
/// one base is never one of another: the first free counter of a base is the number of names made from it, kept
/// per base, so that a pipeline of many steps of one name does not try every earlier counter at each step.
std::string generatedName(const std::string& base, std::map<std::string, std::size_t>& generated)
{
    return fmt::format("{}-{}", base, generated[base]++);
}

} // namespace

void Dataset::buildPipeline(const std::vector<DataLoaderSpecs>& specs, Phase phase,
                            const std::function<void(const DataLoaderSpecs&, const DataLoader&)>& built)
{
    // Every loader of the call lives in this table until it becomes the root; on an error they all go with it.
    std::map<std::string, std::unique_ptr<DataLoader>> outputs;
    std::map<std::string, std::size_t> generated;
    if (m_root)
    {
        const std::string name = generatedName(m_root->name(), generated);
        outputs.emplace(name, std::move(m_root));
    }

    // The folders that the steps write into or serve from are held before any step is made: one that another run
    // holds, or that two steps name, refuses the pipeline before anything is read or written.
    const PipelineFolders folders(specs, phase);

    auto& loaders = Singleton<LoaderFactory>::instance();
    auto& readers = Singleton<ReaderFactory>::instance();
    for (size_t index = 0; index < specs.size(); ++index)
    {
        const DataLoaderSpecs& spec = specs[index];
        Properties properties = spec.properties;
        bool given = false;
        if (m_verbose && !properties.param("verbose", given))
            properties.setParam("verbose", true);
        if (!phasesOverlap(spec.phase, phase))
            continue;
        Log::write(Log::Debug, kBuildCategory, "decoratorKey: {}", spec.name);
        if (spec.name == "preprocess")
        {
            // The pipeline runs a preprocess step's operations in the phases that it is built for, whatever phases
            // the step gives: one of other phases has no effect.
            const SettingEffect pipelinePhase{
                {}, [phase](const Properties& step, const std::string& key) {
                    std::string given = step.paramOr(key, std::string());
                    try
                    {
                        if (stringToPhase(given) == phase)
                            return std::string();
                    }
                    catch (const std::exception&)
                    {
                    }
                    return fmt::format("a pipeline runs the operations of its preprocess steps in the phases that it "
                                       "is built for: {}",
                                       phaseToString(phase));
                }};
            for (const SettingWithoutEffect& setting :
                 settingsWithoutEffect(&spec.properties, {},
                                       {{"exec_phase", ValueShape::Text, "phase words", std::nullopt, pipelinePhase}},
                                       fmt::format(" of step {} (preprocess)", index + 1)))
                Log::write(Log::Warning, kBuildCategory, "{}", withoutEffectMessage(setting, "pipeline"));
            properties.setParam("exec_phase", phaseToString(phase));
        }

        const std::string output = spec.output.empty() ? generatedName(spec.name, generated) : spec.output;
        std::vector<std::string> inputNames = spec.inputs;
        if (inputNames.empty())
            for (const auto& [name, loader] : outputs)
                inputNames.push_back(name);

        std::unique_ptr<DataLoader> created;
        CreationFailure failure;
        if (loaders.hasType(spec.name))
        {
            std::vector<std::unique_ptr<DataLoader>> inputs;
            for (const std::string& input : inputNames)
            {
                const auto found = outputs.find(input);
                if (found == outputs.end())
                {
                    std::string message =
                        fmt::format("Defined input '{}' in loader {} is not an existing output\nOptions are: [", input,
                                    spec.name);
                    for (const auto& [name, loader] : outputs)
                        message += name + ", ";
                    throw DataLoaderException(message + "]");
                }
                inputs.push_back(std::move(found->second));
                outputs.erase(found);
            }
            created = loaders.create(spec.name, std::move(inputs), properties);
        }
        else
            created = readers.create(spec.name, properties);
        if (!created)
            throw DataLoaderException(failure.reason() ? fmt::format("buildPipeline failed: step {} ({}): {}",
                                                                     index + 1, spec.name, *failure.reason())
                                                       : std::string("buildPipeline failed"));
        // The settings that the step gives and that its loader or reader, as it is made, leaves without effect; a
        // reader takes no inputs, whatever the step names.
        KeyShapes keys = created->keysReadByCode();
        if (!loaders.hasType(spec.name))
            keys.push_back({"inputs", ValueShape::List, "a list of words", std::nullopt,
                            SettingEffect{{}, [](const Properties&, const std::string&) {
                                              return std::string("a reader takes no inputs: it reads its own files");
                                          }}});
        for (const SettingWithoutEffect& setting :
             settingsWithoutEffect(&spec.properties, created->parameters(), keys,
                                   fmt::format(" of step {} ({})", index + 1, spec.name)))
            Log::write(Log::Warning, kBuildCategory, "{}", withoutEffectMessage(setting, "pipeline"));
        if (built)
            built(spec, *created);

        if (outputs.count(output))
        {
            const std::string message = fmt::format("Duplicate output mapping: '{}'", output);
            Log::write(Log::Error, kBuildCategory, "{}", message);
            throw DataLoaderException(message);
        }
        outputs.emplace(output, std::move(created));
    }

    if (outputs.size() != 1)
    {
        const std::string message = fmt::format("Expected 1 output mapping after buildPipeline is finished, found: {}",
                                                outputs.size());
        Log::write(Log::Error, kBuildCategory, "{}", message);
        for (const auto& [name, loader] : outputs)
            Log::write(Log::Error, kBuildCategory, "Output name: {} {}", name,
                       reinterpret_cast<std::uintptr_t>(loader.get()));
        throw DataLoaderException(message);
    }
    m_root = std::move(outputs.begin()->second);
}

} // namespace Ravelith::ML

#include "HostIo.h"
#include "PluginLoader.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <charconv>
#include <fmt/format.h>
#include <map>
#include <set>

namespace Ravelith::Tool {

namespace {

uint32_t parseSeed(const std::string& text)
{
    uint32_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (error != std::errc() || end != text.data() + text.size())
        throw HostError(BadCommandLine, fmt::format("--seed {}: not a number from 0 to 4294967295", text));
    return seed;
}

/// One operation of the sequence under the name the file gives it.
struct NamedOperation
{
    std::string name;
    std::shared_ptr<ML::Operation> operation;
    ML::Phase phase;
};

/// The operations of the file, each created by the library's factories; bad input naming the block and the
/// reason the library gives (an unknown name, a parameter refused) when one cannot be created.
std::vector<NamedOperation> buildSequence(const std::string& path, const Properties& tree, std::optional<uint32_t> seed)
{
    std::vector<ML::Operation::Specs> specs;
    try
    {
        specs = ML::propertyToProcessingSpecs(tree);
    }
    catch (const std::exception& e)
    {
        throw HostError(BadInput, fmt::format("{}: {}", path, e.what()));
    }
    std::vector<NamedOperation> operations;
    for (size_t i = 0; i < specs.size(); ++i)
    {
        Log::CaptureSink reasons;
        std::shared_ptr<ML::Operation> operation;
        std::string failure;
        try
        {
            operation = ML::Operation::createFromFactories(specs[i]);
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
        if (!operation)
        {
            for (const auto& entry : reasons.entries())
                if (failure.empty() && entry.level >= Log::Error)
                    failure = entry.text;
            throw HostError(BadInput, fmt::format("{}: operation {} ({}): {}", path, i + 1, specs[i].name,
                                                  failure.empty() ? "cannot be created" : failure));
        }
        operations.push_back({specs[i].name, std::move(operation), specs[i].phase});
    }
    if (seed)
    {
        // Seeded as a sequence seeds its operations (with its warning for an operation seeded otherwise).
        std::vector<std::shared_ptr<ML::Operation>> list;
        for (const NamedOperation& entry : operations)
            list.push_back(entry.operation);
        ML::OperationsSequence(list, {}).setOperationSeeds(*seed);
    }
    return operations;
}

} // namespace

int commandProcess(const HostOptions& options, Arguments& args)
{
    std::string sequencePath;
    std::vector<InputSpec> inputs;
    std::string outputPath;
    ML::Phase phase = ML::Phase::Always;
    std::optional<uint32_t> seed;
    while (!args.empty())
    {
        if (!args.atOption())
        {
            const std::string word = args.take("argument");
            if (sequencePath.empty())
                sequencePath = word;
            else
                inputs.push_back(parseInputSpec(word));
            continue;
        }
        const std::string option = args.take("option");
        if (option == "--out")
            outputPath = args.take("file after --out");
        else if (option == "--phase")
            phase = parsePhase(args.take("phase words after --phase"));
        else if (option == "--seed")
            seed = parseSeed(args.take("number after --seed"));
        else
            throw HostError(BadCommandLine, fmt::format("process: unknown option {}", option));
    }
    checkJobArguments("process", "SEQUENCE.yaml", sequencePath, inputs, outputPath);

    loadPlugin(options, true);

    const auto tree = readYamlFile(sequencePath);
    const std::vector<NamedOperation> operations = buildSequence(sequencePath, *tree, seed);
    const size_t count = operations.size();
    progress(options, fmt::format("Read sequence {} ({} operation{})", sequencePath, count, count == 1 ? "" : "s"));

    ML::DataItem item = loadInputItem(options, inputs);

    for (size_t i = 0; i < count; ++i)
    {
        const std::string& name = operations[i].name;
        if (!ML::phasesOverlap(phase, operations[i].phase))
        {
            progress(options, fmt::format("[{}/{}] {} skipped (phase {})", i + 1, count, name,
                                          ML::phaseToString(operations[i].phase)));
            continue;
        }
        Timer timer;
        try
        {
            operations[i].operation->process(item);
        }
        catch (const std::exception& e)
        {
            throw HostError(RunFailed,
                            fmt::format("{}: operation {} ({}) failed: {}", sequencePath, i + 1, name, e.what()));
        }
        progress(options, fmt::format("[{}/{}] {} {}", i + 1, count, name, timer.formatPassed()));
    }

    printSummary("result", item);

    OwningDataList result;
    try
    {
        result = ML::Conversion::dataItemToDataList(std::move(item), {});
    }
    catch (const std::exception& e)
    {
        throw HostError(NotWritten, fmt::format("{}: the result cannot be handed over: {}", outputPath, e.what()));
    }
    writeResult(options, result, outputPath);
    return Success;
}

} // namespace Ravelith::Tool

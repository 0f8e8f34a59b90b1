#include "HostIo.h"
#include "PluginLoader.h"

#include <RavelithML/metrics/MetricAlgorithm.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Timer.h>

#include <fmt/format.h>

namespace Ravelith::Tool {

int commandRun(const HostOptions& options, Arguments& args)
{
    const std::string algorithmId = args.take("algorithm id after run");
    if (algorithmId.rfind("--", 0) == 0)
        throw HostError(BadCommandLine, "run: the algorithm id comes first");
    std::vector<InputSpec> inputs;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string propertiesPath;
    std::string outputPath;
    std::string current;
    while (!args.empty())
    {
        if (args.atOption())
        {
            current = args.take("option");
            if (current == "--out")
                outputPath = args.take("file after --out");
            else if (current == "--props")
                propertiesPath = args.take("file after --props");
            else if (current != "--in" && current != "--set")
                throw HostError(BadCommandLine, fmt::format("run: unknown option {}", current));
            continue;
        }
        const std::string word = args.take("argument");
        if (current == "--in")
            inputs.push_back({{}, word});
        else if (current == "--set")
        {
            const auto equals = word.find('=');
            if (equals == std::string::npos || equals == 0)
                throw HostError(BadCommandLine, fmt::format("--set {}: use key=value", word));
            settings.emplace_back(word.substr(0, equals), word.substr(equals + 1));
        }
        else
            throw HostError(BadCommandLine, fmt::format("run: unexpected argument {}", word));
    }
    if (inputs.empty())
        throw HostError(BadCommandLine, "run: missing --in FILE");
    // An algorithm may give no output data (a metric's results are printed): then no --out is needed.
    if (!outputPath.empty())
    {
        checkOutputExtension(outputPath);
        std::vector<std::string> inputPaths;
        for (const InputSpec& input : inputs)
            inputPaths.push_back(input.path);
        if (!propertiesPath.empty())
            inputPaths.push_back(propertiesPath);
        checkNotAnInput(outputPath, inputPaths);
    }

    loadPlugin(options, true);
    if (!FactoryRegistry::get().algorithmDescriptor(algorithmId))
        throw HostError(BadInput, fmt::format("{}: no such algorithm (see \"ravelith list\")", algorithmId));

    Properties configuration;
    if (!propertiesPath.empty())
    {
        configuration = *readYamlFile(propertiesPath);
        progress(options, fmt::format("Read properties {}", propertiesPath));
    }
    for (const auto& [key, value] : settings)
        configuration.setParam(key, value);

    // The algorithms find their data by name, and a data item has one element of a name.
    std::vector<OwningDataList> loaded;
    for (const InputSpec& input : inputs)
        loaded.push_back(loadInput(options, input));
    refuseRepeatedNames(inputs, loaded, "give the files distinct names");
    OwningDataList data;
    for (OwningDataList& one : loaded)
        data.add(std::move(one));

    std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(algorithmId,
                                                                                       data.dataListView());
    if (!algorithm)
        throw HostError(BadInput, fmt::format("{}: the algorithm does not take these inputs", algorithmId));
    if ((!configuration.params().empty() || !configuration.subProperties().empty()) &&
        !algorithm->configure(&configuration))
        throw HostError(BadInput, fmt::format("{}: a parameter value was refused (see the errors above)", algorithmId));

    Timer timer;
    try
    {
        algorithm->compute();
    }
    catch (const std::exception& e)
    {
        throw HostError(RunFailed, fmt::format("{}: the run failed: {}", algorithmId, e.what()));
    }
    if (algorithm->status() != Algorithm::Success)
        throw HostError(RunFailed, fmt::format("{}: the run failed (status {})", algorithmId, algorithm->status()));
    progress(options, fmt::format("[1/1] {} {}", algorithmId, timer.formatPassed()));

    // A metric's results are its lines of the host application's log, one per frame and key.
    if (const auto* metric = dynamic_cast<const ML::MetricAlgorithm*>(algorithm.get()))
        for (const std::string& line : metric->resultLines())
            fmt::print("{}\n", line);

    OwningDataList result = algorithm->takeOutput();
    if (outputPath.empty())
    {
        if (!result.empty())
            throw HostError(NotWritten, fmt::format("{}: the result holds {} data object{}; nothing was written "
                                                    "(give --out FILE)",
                                                    algorithmId, result.size(), result.size() == 1 ? "" : "s"));
        return Success;
    }
    writeResult(options, result, outputPath);
    return Success;
}

} // namespace Ravelith::Tool

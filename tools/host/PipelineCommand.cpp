#include "HostConfiguration.h"
#include "HostInputs.h"
#include "HostOutputs.h"
#include "PluginLoader.h"
#include "ProgressDisplay.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/SampleDataLoader.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace Ravelith::Tool {

namespace {

int parseCount(const std::string& text)
{
    int count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count < 1)
        throw HostError(BadCommandLine, fmt::format("--take {}: not a number of items (1 or more)", text));
    return count;
}

std::string describe(const ML::DataItem& item)
{
    std::vector<std::string> names;
    for (const auto& [name, element] : item.elements())
        names.push_back(name);
    return names.empty() ? std::string("no elements") : fmt::format("{}", fmt::join(names, ", "));
}

/// Names in a warning each key of the top level of the step that the loader or reader made from it does not read,
/// under the step's loader or reader name and its "name" when it has one, as `keys` names them. A sample loader
/// hands its keys on to its sampler choice, which names those that nothing reads itself; the blocks of a step are
/// left to the objects made from them.
void warnUnreadStepKeys(const ML::DataLoaderSpecs& spec, const ML::DataLoader& made)
{
    if (dynamic_cast<const ML::SampleDataLoader*>(&made))
        return;
    const std::string name = spec.properties.paramText("name").value_or(std::string());
    warnUnreadKeys(name.empty() ? spec.name : fmt::format("{} '{}'", spec.name, name),
                   ML::Singleton<ML::LoaderFactory>::instance().hasType(spec.name) ? "loader" : "reader",
                   spec.properties, made.parameters(), made.configuration(), stepKeysReadByCode(made));
}

} // namespace

int commandPipeline(const HostOptions& options, Arguments& args)
{
    std::string specPath;
    std::optional<ML::Phase> phase;
    int take = 0;
    bool mermaid = false;
    std::string outputFolder;
    while (!args.empty())
    {
        if (!args.atOption())
        {
            const std::string word = args.take("argument");
            if (!specPath.empty())
                throw HostError(BadCommandLine, fmt::format("pipeline: unexpected argument {}", word));
            specPath = word;
            continue;
        }
        const std::string option = args.take("option");
        if (option == "--phase" || option == "--take" || option == "--out-dir")
            args.once("pipeline", option);
        if (option == "--phase")
            phase = parsePhase(args.value("phase words after --phase"));
        else if (option == "--take")
            take = parseCount(args.value("number after --take"));
        else if (option == "--mermaid")
            mermaid = true;
        else if (option == "--out-dir")
            outputFolder = args.value("folder after --out-dir");
        else
            throw HostError(BadCommandLine, fmt::format("pipeline: unknown option {}", option));
    }
    if (specPath.empty())
        throw HostError(BadCommandLine, "pipeline: missing SPEC.yaml");
    if (!phase)
        throw HostError(BadCommandLine, "pipeline: missing --phase WORDS");
    if (take == 0)
        throw HostError(BadCommandLine, "pipeline: missing --take N");
    checkInputFile(specPath);
    // The folder of the items is the run's own until it ends.
    Filesystem::HeldFolder itemFolder;
    if (!outputFolder.empty())
        itemFolder = prepareOutputFolder(options, outputFolder, take);

    loadPlugin(options, true);

    const auto tree = readYamlFile(specPath);
    // An error that reaches no item (logged on a thread that makes none for this one, or where no item is made) fails
    // the command too, once the items before it are written: an error logged is never success.
    const FirstLoggedError strayError;
    ML::Dataset dataset;
    {
        // The items that a loader reads as it is built (an eager cache) carry their messages to their turn; an error
        // that building logs besides refuses the pipeline before anything is written.
        const Log::ThreadScope buildErrors;
        try
        {
            dataset.buildPipeline(ML::propertyToDataLoaderSpecs(*tree), *phase, warnUnreadStepKeys);
        }
        catch (const std::exception& e)
        {
            throw HostError(BadInput, fmt::format("{}: {}", specPath, e.what()));
        }
        if (const std::vector<Log::Entry> errors = buildErrors.entries(); !errors.empty())
            throw HostError(BadInput, fmt::format("{}: {}", specPath, withoutTrailingLineBreaks(errors.front().text)));
    }
    progress(options, fmt::format("Built the pipeline of {} for phase {}", specPath, ML::phaseToString(*phase)));
    if (mermaid)
    {
        std::ostringstream chart;
        ML::debugMermaidOutput(*dataset.root(), chart);
        writeOutput(chart.str());
    }

    ProgressDisplay display(options);
    Progress::Task items(&display, take, fmt::format("Items of {}", specPath));
    for (int k = 1; k <= take; ++k)
    {
        Timer timer;
        std::optional<ML::DataItem> item;
        // An error that a reader or loader logs while the item is made fails the item as one it throws does, and
        // the item is not written: a reader that logs what it cannot put into an item goes on without it. The item
        // carries what was logged while it was made, wherever and whenever that was (as the pipeline was built, read
        // ahead, buffered, cached, on a loader's own thread), and the dataset writes it as it hands the item out,
        // here: never the messages of another item. Those of items dropped on the way go past this scope: they fail
        // the command once the items are out (strayError), not this item.
        const Log::ThreadScope itemErrors;
        try
        {
            item = dataset.next();
        }
        catch (const std::exception& e)
        {
            throw HostError(RunFailed, fmt::format("{}: item {} failed: {}", specPath, k, e.what()));
        }
        if (const std::vector<Log::Entry> errors = itemErrors.entries(); !errors.empty())
            throw HostError(RunFailed, fmt::format("{}: item {} failed: {}", specPath, k,
                                                   withoutTrailingLineBreaks(errors.front().text)));
        // An item made from what failed before (a copy served again from a cache) fails by the same error, which was
        // written where it first stood.
        if (const Log::Entry* error = item ? item->failure() : nullptr)
            throw HostError(RunFailed, fmt::format("{}: item {} failed: {}", specPath, k,
                                                   withoutTrailingLineBreaks(error->text)));
        if (!item)
        {
            progress(options, fmt::format("The pipeline ended after {} item{}", k - 1, k == 2 ? "" : "s"));
            break;
        }
        // The item is counted before its line, so that the progress line drawn again below it is up to date.
        items.setCurrentStep(k);
        progress(options, fmt::format("[{}/{}] item with {} {}", k, take, describe(*item), timer.formatPassed()));
        if (outputFolder.empty())
            continue;
        writeRunItem(options, itemFolder, outputFolder, specPath, k, *item);
    }
    if (const std::string error = strayError.text(); !error.empty())
        throw HostError(RunFailed, fmt::format("{}: {}", specPath, error));
    return Success;
}

} // namespace Ravelith::Tool

#include "HostConfiguration.h"
#include "HostIo.h"
#include "PluginLoader.h"
#include "ProgressDisplay.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/FilterEmptyElementContentDataLoader.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/PreprocessDataLoader.h>
#include <RavelithML/loaders/SampleDataLoader.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Timer.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <unistd.h>
#include <utility>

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

/// Whether the file name is that of an item, "item_<k>.vkt".
bool isItemName(std::string_view name)
{
    constexpr std::string_view prefix = "item_", suffix = ".vkt";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Creates the folder, which must be new or empty: the items are the only files in it. The hidden file of an item
/// that a killed run left unfinished is removed first (the items are written whole or not at all through it).
void prepareItemFolder(const HostOptions& options, const std::string& folder)
{
    std::error_code error;
    if (std::filesystem::exists(folder, error))
    {
        if (!std::filesystem::is_directory(folder, error))
            throw HostError(BadCommandLine, fmt::format("--out-dir {}: not a folder", folder));
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            throw HostError(NotWritten, fmt::format("--out-dir {}: cannot write into the folder: {}", folder,
                                                    std::strerror(errno)));
        std::vector<std::filesystem::path> unfinished;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        {
            const auto target = Filesystem::AtomicFile::temporaryTargetName(entry.path().filename().string());
            if (!target || !isItemName(*target) || !entry.is_regular_file(error))
                throw HostError(BadCommandLine, fmt::format("--out-dir {}: the folder holds other files; give a new "
                                                            "or empty one",
                                                            folder));
            unfinished.push_back(entry.path());
        }
        for (const std::filesystem::path& path : unfinished)
        {
            if (!std::filesystem::remove(path, error))
                throw HostError(NotWritten, fmt::format("--out-dir {}: cannot remove the unfinished item {}: {}",
                                                        folder, path.filename().string(), error.message()));
            progress(options, fmt::format("Removed {}, an item that an earlier run left unfinished", path.string()));
        }
        return;
    }
    // A symbolic link that leads nowhere yet: the folder is made where it leads, as a file written through a link
    // is made where the link leads.
    int linkError = 0;
    const std::string made = Filesystem::AtomicFile::pathWrittenThrough(Filesystem::Path(folder), linkError).string();
    if (linkError != 0)
        throw HostError(NotWritten, fmt::format("--out-dir {}: its symbolic links cannot be followed: {}", folder,
                                                std::strerror(linkError)));
    if (!std::filesystem::create_directories(made, error))
        throw HostError(NotWritten, fmt::format("--out-dir {}: cannot create the folder{}: {}", folder,
                                                made == folder ? std::string() : " " + made, error.message()));
}

/// The folder of the items made ready (prepareItemFolder), and the file of the last item checked as every output
/// is (checkFileToWrite), before the work.
void prepareOutputFolder(const HostOptions& options, const std::string& folder, int take)
{
    prepareItemFolder(options, folder);
    checkFileToWrite((std::filesystem::path(folder) / fmt::format("item_{}.vkt", take)).string());
}

std::string describe(const ML::DataItem& item)
{
    std::vector<std::string> names;
    for (const auto& [name, element] : item.elements())
        names.push_back(name);
    return names.empty() ? std::string("no elements") : fmt::format("{}", fmt::join(names, ", "));
}

/// The loaders that a loader was given as its inputs, in their order: its inputs, but for a loader that wraps them
/// in an inner loader of its own, whose inputs they are then.
std::vector<const ML::DataLoader*> inputsGiven(const ML::DataLoader& loader)
{
    const ML::DataLoader* holder = &loader;
    if (const auto* preprocess = dynamic_cast<const ML::PreprocessDataLoader*>(&loader))
        holder = &preprocess->mapLoader();
    else if (const auto* sample = dynamic_cast<const ML::SampleDataLoader*>(&loader))
        holder = &sample->mapLoader();
    else if (dynamic_cast<const ML::FilterEmptyElementContentDataLoader*>(&loader) && loader.inputs().size() == 1)
        holder = loader.inputs().front().get();
    std::vector<const ML::DataLoader*> inputs;
    for (const auto& input : holder->inputs())
        inputs.push_back(input.get());
    return inputs;
}

/// The loader or reader that each step of the specs made in the tree that buildPipeline built from them for the
/// phase (null for a step outside the phase): which outputs each step took, in which order, as buildPipeline takes
/// them, and the tree walked along that from its root. Empty when the tree does not follow the specs.
std::vector<const ML::DataLoader*> loadersOfSteps(const std::vector<ML::DataLoaderSpecs>& specs, ML::Phase phase,
                                                  const ML::DataLoader& root)
{
    const auto& loaders = ML::Singleton<ML::LoaderFactory>::instance();
    std::map<std::string, size_t> outputs;
    std::set<std::string> generated;
    std::vector<std::vector<size_t>> taken(specs.size());
    for (size_t step = 0; step < specs.size(); ++step)
    {
        const ML::DataLoaderSpecs& spec = specs[step];
        if (!ML::phasesOverlap(spec.phase, phase))
            continue;
        std::string output = spec.output;
        for (size_t counter = 0; output.empty(); ++counter)
            if (std::string name = fmt::format("{}-{}", spec.name, counter); generated.insert(name).second)
                output = std::move(name);
        if (loaders.hasType(spec.name))
        {
            std::vector<std::string> inputs = spec.inputs;
            if (inputs.empty())
                for (const auto& [name, maker] : outputs)
                    inputs.push_back(name);
            for (const std::string& input : inputs)
            {
                const auto found = outputs.find(input);
                if (found == outputs.end())
                    return {};
                taken[step].push_back(found->second);
                outputs.erase(found);
            }
        }
        if (!outputs.emplace(output, step).second)
            return {};
    }
    if (outputs.size() != 1)
        return {};

    std::vector<const ML::DataLoader*> made(specs.size(), nullptr);
    std::vector<std::pair<size_t, const ML::DataLoader*>> toVisit = {{outputs.begin()->second, &root}};
    while (!toVisit.empty())
    {
        const auto [step, loader] = toVisit.back();
        toVisit.pop_back();
        made[step] = loader;
        const std::vector<const ML::DataLoader*> inputs = inputsGiven(*loader);
        if (inputs.size() != taken[step].size())
            return {};
        for (size_t k = 0; k < inputs.size(); ++k)
            toVisit.emplace_back(taken[step][k], inputs[k]);
    }
    return made;
}

/// Names in a warning each key of the top level of a step that the loader or reader it made does not read, under
/// the step's loader or reader name and its "name" when it has one, as `keys` names them. A sample loader hands
/// its keys on to its sampler choice, which names those that nothing reads itself; the blocks of a step are left to
/// the objects made from them.
void warnUnreadStepKeys(const std::vector<ML::DataLoaderSpecs>& specs, const std::vector<const ML::DataLoader*>& made)
{
    const auto& loaders = ML::Singleton<ML::LoaderFactory>::instance();
    for (size_t step = 0; step < made.size(); ++step)
    {
        const ML::DataLoader* loader = made[step];
        if (!loader || dynamic_cast<const ML::SampleDataLoader*>(loader))
            continue;
        const ML::DataLoaderSpecs& spec = specs[step];
        const std::string name = spec.properties.paramText("name").value_or(std::string());
        warnUnreadKeys(name.empty() ? spec.name : fmt::format("{} '{}'", spec.name, name),
                       loaders.hasType(spec.name) ? "loader" : "reader", spec.properties, loader->parameters(),
                       loader->configuration(), stepKeysReadByCode(spec.name));
    }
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
        if (option == "--phase")
            phase = parsePhase(args.take("phase words after --phase"));
        else if (option == "--take")
            take = parseCount(args.take("number after --take"));
        else if (option == "--mermaid")
            mermaid = true;
        else if (option == "--out-dir")
            outputFolder = args.take("folder after --out-dir");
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
    if (!outputFolder.empty())
        prepareOutputFolder(options, outputFolder, take);

    loadPlugin(options, true);

    const auto tree = readYamlFile(specPath);
    ML::Dataset dataset;
    std::vector<ML::DataLoaderSpecs> specs;
    try
    {
        specs = ML::propertyToDataLoaderSpecs(*tree);
        dataset.buildPipeline(specs, *phase);
    }
    catch (const std::exception& e)
    {
        throw HostError(BadInput, fmt::format("{}: {}", specPath, e.what()));
    }
    warnUnreadStepKeys(specs, loadersOfSteps(specs, *phase, *dataset.root()));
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
        try
        {
            item = dataset.next();
        }
        catch (const std::exception& e)
        {
            throw HostError(RunFailed, fmt::format("{}: item {} failed: {}", specPath, k, e.what()));
        }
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
        const std::string path = (std::filesystem::path(outputFolder) / fmt::format("item_{}.vkt", k)).string();
        const ML::Status status = item->save(path, ML::DataItemCompressionMode::None);
        if (!status.ok())
            throw HostError(NotWritten, fmt::format("{}: item {} was not written: {}", specPath, k,
                                                    status.message.value_or("unknown error")));
        progress(options, fmt::format("Item written to {}", canonicalPath(path)));
    }
    return Success;
}

} // namespace Ravelith::Tool

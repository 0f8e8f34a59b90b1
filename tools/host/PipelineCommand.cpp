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

/// Whether the file name is that of an item, "item_<k>.vkt".
bool isItemName(std::string_view name)
{
    constexpr std::string_view prefix = "item_", suffix = ".vkt";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Holds the folder of the items for the run's whole life (Filesystem::HeldFolder), made where it is missing (where a
/// link at its name leads nowhere yet, where the link leads; one that another process made meanwhile is taken as it is
/// then). Another run that holds it refuses it at once, before anything in it is looked at. The folder must be new or
/// empty: the items are the only files in it. The hidden file of an item that a killed run left unfinished is removed
/// first (the items are written whole or not at all through it); one that a live writer holds, as it writes its item,
/// is not (a run that the folder's lock does not keep out: another NFS client's, or one on a file system without
/// locks).
Filesystem::HeldFolder prepareItemFolder(const HostOptions& options, const std::string& folder)
{
    Filesystem::HeldFolder held = Filesystem::HeldFolder::hold(Filesystem::Path(folder), true, "the items of --out-dir");
    switch (held.outcome())
    {
        case Filesystem::HeldFolder::Outcome::Held:
        case Filesystem::HeldFolder::Outcome::Unlocked: break;
        case Filesystem::HeldFolder::Outcome::HeldByAnotherRun:
        case Filesystem::HeldFolder::Outcome::HeldByThisRun:
            if (held.heldByWriters())
                throw HostError(BadCommandLine,
                                fmt::format("--out-dir {}: another command writes a file of its own into the folder{}; "
                                            "give another folder, or run this one once that command has ended",
                                            folder, held.error().empty() ? std::string() : " (" + held.error() + ")"));
            throw HostError(BadCommandLine,
                            fmt::format("--out-dir {}: another live run holds the folder as its own (its items, or a "
                                        "cache that it fills or serves from{}); give another folder, or run this one "
                                        "once that run has ended",
                                        folder, held.error().empty() ? std::string() : "; " + held.error()));
        case Filesystem::HeldFolder::Outcome::None:
        case Filesystem::HeldFolder::Outcome::Failed:
            if (held.errorCode() == ENOTDIR)
                throw HostError(BadCommandLine, fmt::format("--out-dir {}: not a folder", folder));
            if (held.errorCode() == ELOOP)
                throw HostError(NotWritten, fmt::format("--out-dir {}: its symbolic links cannot be followed: {}",
                                                        folder, held.error()));
            if (held.failedToMake())
            {
                int linkError = 0;
                const std::string made =
                    Filesystem::AtomicFile::pathWrittenThrough(Filesystem::Path(folder), linkError).string();
                throw HostError(NotWritten, fmt::format("--out-dir {}: cannot create the folder{}: {}", folder,
                                                        made == folder ? std::string() : " " + made, held.error()));
            }
            throw HostError(NotWritten, fmt::format("--out-dir {}: cannot open the folder: {}", folder, held.error()));
    }
    if (const int error = held.accessError(W_OK | X_OK); error != 0)
        throw HostError(NotWritten,
                        fmt::format("--out-dir {}: cannot write into the folder: {}", folder, std::strerror(error)));
    const Filesystem::HeldFolder::Emptied emptied = held.takeEmpty(isItemName);
    for (const std::string& removed : emptied.removed)
        progress(options, fmt::format("Removed {}, an item that an earlier run left unfinished",
                                      held.pathOf(removed).string()));
    switch (emptied.found)
    {
        case Filesystem::HeldFolder::Emptied::Found::Empty: break;
        case Filesystem::HeldFolder::Emptied::Found::OtherFiles:
            throw HostError(BadCommandLine,
                            fmt::format("--out-dir {}: the folder holds other files; give a new or empty one", folder));
        case Filesystem::HeldFolder::Emptied::Found::BeingWritten:
            throw HostError(BadCommandLine, fmt::format("--out-dir {}: another run writes its items into the folder "
                                                        "({} is being written); give a new or empty one",
                                                        folder, emptied.name));
        case Filesystem::HeldFolder::Emptied::Found::Unknown:
            throw HostError(NotWritten, fmt::format("--out-dir {}: cannot tell whether a run still writes the "
                                                    "unfinished item {} ({}); remove it where none does",
                                                    folder, emptied.name, emptied.reason));
        case Filesystem::HeldFolder::Emptied::Found::Unreadable:
            throw HostError(NotWritten, fmt::format("--out-dir {}: cannot read the folder: {}", folder, emptied.reason));
    }
    return held;
}

/// The folder of the items made ready and held (prepareItemFolder), and the file of the last item checked as every
/// output is (checkFileToWrite), before the work.
Filesystem::HeldFolder prepareOutputFolder(const HostOptions& options, const std::string& folder, int take)
{
    Filesystem::HeldFolder held = prepareItemFolder(options, folder);
    checkFileToWrite((std::filesystem::path(folder) / fmt::format("item_{}.vkt", take)).string());
    return held;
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
        if (option == "--phase")
            phase = parsePhase(args.take("phase words after --phase"));
        else if (option == "--take")
            take = parseCount(args.take("number after --take"));
        else if (option == "--mermaid")
            mermaid = true;
        else if (option == "--out-dir")
        {
            outputFolder = args.take("folder after --out-dir");
            if (outputFolder.empty())
                throw HostError(BadCommandLine, "--out-dir: the folder's name is empty");
        }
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
        const std::string name = fmt::format("item_{}.vkt", k);
        const std::string path = (std::filesystem::path(outputFolder) / name).string();
        // Only an item that the host's commands take back is written (a preprocess step may have removed every
        // element, or given one no name).
        if (const ItemFault fault = itemFault(*item); fault != ItemFault::None)
            throw HostError(NotWritten,
                            fmt::format("{}: item {} was not written: {}", specPath, k,
                                        fault == ItemFault::Empty
                                            ? "it holds no element, and every command refuses an empty data item"
                                            : "it holds an element without a name, which the file would give back "
                                              "under a name made for it"));
        // The items go into the folder held, through its descriptor; one that is no longer at its path is no longer
        // the one that the user finds there.
        if (!itemFolder.atItsPath())
            throw HostError(NotWritten, fmt::format("--out-dir {}: the folder was moved, removed or replaced while the "
                                                    "run wrote its items into it; item {} was not written",
                                                    outputFolder, k));
        // The item takes its name only where the name holds nothing: an item of another run that the folder's lock
        // did not keep out is never replaced, and the write fails naming it.
        const ML::Status status =
            item->save(itemFolder, name, ML::DataItemCompressionMode::None, Filesystem::CommitMode::NoReplace);
        if (!status.ok())
            throw HostError(NotWritten, fmt::format("{}: item {} was not written: {}", specPath, k,
                                                    status.message.value_or("unknown error")));
        // Written into the folder held: where that is no longer at its path, the user does not find it there.
        if (!itemFolder.atItsPath())
            throw HostError(NotWritten, fmt::format("--out-dir {}: the folder was moved, removed or replaced while the "
                                                    "run wrote its items into it; item {} went into the folder that "
                                                    "the run held, which is no longer at that path",
                                                    outputFolder, k));
        progress(options, fmt::format("Item written to {}", canonicalPath(path)));
    }
    if (const std::string error = strayError.text(); !error.empty())
        throw HostError(RunFailed, fmt::format("{}: {}", specPath, error));
    return Success;
}

} // namespace Ravelith::Tool

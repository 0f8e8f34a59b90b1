#include "HostInputs.h"
#include "HostOutputs.h"
#include "PluginLoader.h"
#include "ProgressDisplay.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <charconv>
#include <fmt/format.h>
#include <memory>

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

/// The sequence of the file, its operations created by the library's factories under the names the file gives
/// them; bad input naming the block and the reason the library gives (an unknown name, a parameter refused) when
/// one cannot be created, or when its making logged an error (an operation that is made although it cannot set
/// itself up), whether or not the phase runs it: an error logged is never success.
std::unique_ptr<ML::OperationsSequence> buildSequence(const std::string& path, const Properties& tree)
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
    auto sequence = std::make_unique<ML::OperationsSequence>();
    ML::CreationFailure reason;
    std::string failure;
    bool created = false;
    std::string logged;
    try
    {
        created = true;
        for (const ML::Operation::Specs& spec : specs)
        {
            const Log::ThreadScope errors;
            if (!sequence->addOperation(spec).ok())
            {
                created = false;
                break;
            }
            if (const std::vector<Log::Entry> entries = errors.entries(); !entries.empty())
            {
                logged = withoutTrailingLineBreaks(entries.front().text);
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        created = false;
        failure = e.what();
    }
    if (!logged.empty())
    {
        // The operation was added; the one whose making logged the error is the last.
        const size_t failed = sequence->size() - 1;
        throw HostError(BadInput,
                        fmt::format("{}: operation {} ({}): {}", path, failed + 1, specs[failed].name, logged));
    }
    if (!created)
    {
        if (failure.empty())
            failure = reason.reasonOr({});
        // The operations before the one that failed were added.
        const size_t failed = sequence->size();
        throw HostError(BadInput, fmt::format("{}: operation {} ({}): {}", path, failed + 1, specs[failed].name,
                                              failure.empty() ? "cannot be created" : failure));
    }
    return sequence;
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
        if (option == "--out" || option == "--phase" || option == "--seed")
            args.once("process", option);
        if (option == "--out")
            outputPath = args.value("file after --out");
        else if (option == "--phase")
            phase = parsePhase(args.value("phase words after --phase"));
        else if (option == "--seed")
            seed = parseSeed(args.value("number after --seed"));
        else
            throw HostError(BadCommandLine, fmt::format("process: unknown option {}", option));
    }
    checkJobArguments("process", "SEQUENCE.yaml", sequencePath, inputs, outputPath);
    checkInputFile(sequencePath);

    loadPlugin(options, true);

    const auto tree = readYamlFile(sequencePath);
    const std::unique_ptr<ML::OperationsSequence> sequence = buildSequence(sequencePath, *tree);
    // Seeded as a sequence seeds its operations (with its warning for an operation seeded otherwise).
    // An operation that is strict about unexpected behaviour refuses a seed that replaces its own.
    if (seed)
        try
        {
            sequence->setOperationSeeds(*seed);
        }
        catch (const std::exception& e)
        {
            throw HostError(BadInput, fmt::format("{}: --seed {}: {}", sequencePath, *seed, e.what()));
        }
    const size_t count = sequence->size();
    progress(options, fmt::format("Read sequence {} ({} operation{})", sequencePath, count, count == 1 ? "" : "s"));

    ML::DataItem item = loadInputItem(options, inputs, "sequence");

    std::string failure;
    // An error logged while the operations run fails the command as a failed operation does, naming the step that
    // logged it, and nothing is written: an error logged is never success.
    const FirstLoggedError runError;
    std::string loggedBy;
    // The operations done, shown while the sequence runs; the task ends before the summary is printed.
    ProgressDisplay display(options);
    std::optional<Progress::Task> operations;
    operations.emplace(&display, static_cast<int>(count), fmt::format("Operations of {}", sequencePath));
    const ML::Status status = sequence->process(item, phase, [&](const ML::OperationsSequence::Step& step) {
        // The step is done before its line is printed: the progress line drawn again below it tells of the steps
        // that remain.
        operations->setCurrentStep(static_cast<int>(step.index) + 1);
        if (loggedBy.empty() && !runError.text().empty())
            loggedBy = fmt::format("operation {} ({})", step.index + 1, step.name);
        switch (step.outcome)
        {
            case ML::OperationsSequence::Step::Skipped:
                progress(options, fmt::format("[{}/{}] {} skipped (phase {})", step.index + 1, count, step.name,
                                              ML::phaseToString(step.phase)));
                break;
            case ML::OperationsSequence::Step::Ran:
                progress(options, fmt::format("[{}/{}] {} {}", step.index + 1, count, step.name,
                                              Timer::formatDuration(step.milliseconds)));
                break;
            case ML::OperationsSequence::Step::Failed:
                failure = fmt::format("{}: operation {} ({}) failed: {}", sequencePath, step.index + 1, step.name,
                                      step.error);
                break;
        }
    });
    operations.reset();
    if (!status.ok())
        throw HostError(RunFailed, failure);
    if (const std::string error = runError.text(); !error.empty())
        throw HostError(RunFailed, fmt::format("{}: {} logged an error: {}", sequencePath,
                                               loggedBy.empty() ? "the sequence" : loggedBy, error));

    printSummary("result", item);

    writeItem(options, std::move(item), outputPath);
    return Success;
}

} // namespace Ravelith::Tool

#include "AlgorithmInputs.h"
#include "HostConfiguration.h"
#include "HostInputs.h"
#include "PluginLoader.h"

#include <RavelithML/data/KeysText.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/metrics/Metric.h>
#include <RavelithML/metrics/MetricAlgorithm.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <functional>
#include <optional>

namespace Ravelith::Tool {

namespace {

/// A registry whose members the keys command shows: the word that names it ("operation:Resample"), what its keys
/// are for (in the comment line above them), whether it holds a name, and the YAML text of a member made with its
/// defaults, as the files that configure it take it.
struct KeyRegistry
{
    const char* word;
    const char* use;
    std::function<bool(const std::string&)> holds;
    /// The inputs are those given with --in, which only an algorithm takes.
    std::function<std::string(const HostOptions& options, const std::string& name, const Properties& settings,
                              const std::vector<InputSpec>& inputs)>
        keys;
};

/// The key under which Sequence and RandomChoice take their list of steps.
const std::string stepsKey = "operations";

/// The reason the library logged first (an error, else a warning), without the line break that some texts end in,
/// or the fallback.
std::string firstReason(const Log::CaptureSink& log, const std::string& fallback)
{
    for (int level : {int(Log::Error), int(Log::Warning)})
        for (const Log::Entry& entry : log.entries())
            if (entry.level >= level)
                return std::string(withoutTrailingLineBreaks(entry.text));
    return fallback;
}

/// Why an object could not be made: the first reason that the library recorded (else the first it logged, else the
/// fallback), with every required key that it logged missing (the library stops at the first it records) and the
/// value given of a key it names. `keysMissing` tells whether keys were missing.
std::string refusalReason(const Log::CaptureSink& log, const ML::CreationFailure& failure, const std::string& fallback,
                          const Properties& settings, bool& keysMissing)
{
    static const std::string missingText = "Missing required configure parameter '";
    std::string reason = failure.reasonOr(firstReason(log, fallback));
    std::vector<std::string> missing;
    for (const Log::Entry& entry : log.entries())
        if (entry.level >= Log::Error && entry.text.rfind(missingText, 0) == 0 && entry.text.back() == '\'')
        {
            const std::string key = entry.text.substr(missingText.size(), entry.text.size() - missingText.size() - 1);
            if (std::find(missing.begin(), missing.end(), key) == missing.end())
                missing.push_back(key);
        }
    const bool reasonIsMissing = reason.rfind(missingText, 0) == 0;
    keysMissing = reasonIsMissing || !missing.empty();
    if (!missing.empty() && (missing.size() > 1 || !reasonIsMissing))
    {
        const std::string all = fmt::format("Missing required configure parameter{} '{}'",
                                            missing.size() > 1 ? "s" : "", fmt::join(missing, "', '"));
        reason = reasonIsMissing ? all : reason + "; " + all;
    }
    return withValueGiven(reason, settings);
}

/// `hint`: whether the user is told to give the keys it needs, which serves keys that are missing, not a value that
/// was refused or another fault of the keys given.
[[noreturn]] void cannotBeMade(const std::string& what, const Properties& settings, const std::string& reason,
                               bool hint)
{
    throw HostError(BadInput, fmt::format("{}: cannot be made {}: {}{}", what,
                                          settings.isEmpty() ? "with its defaults alone" : "with the keys given",
                                          reason, hint ? " (give the keys it needs with --set KEY=VALUE)" : ""));
}

/// The form of the table that has the name, or null.
template <typename Form, size_t count>
const Form* formNamed(const Form (&forms)[count], const std::string& name)
{
    for (const Form& form : forms)
        if (name == form.name)
            return &form;
    return nullptr;
}

/// The loaders and readers whose keys are blocks, which --set cannot give, and the form a pipeline file gives them
/// in.
struct BlockForm
{
    const char* name;
    /// What it takes, why --set cannot give it.
    const char* what;
    const char* form;
};

const BlockForm* blockForm(const std::string& name)
{
    static const BlockForm forms[] = {
        {"preprocess", "it takes a block of operations, which --set cannot give",
         "- preprocess:\n"
         "    # exec_phase: the phases that the steps run in, which a pipeline sets to those that it is built for\n"
         "    operation_sequence:   # the steps of a sequence file (ravelith keys OPERATION)\n"
         "      - NormalizePercentile:\n"
         "          min_percentile: 0.01\n"
         "          max_percentile: 0.99\n"},
        {"sample", "it takes a block of samplers, which --set cannot give",
         "- sample:\n"
         "    sampler_set:          # one block per sampler (ravelith keys SAMPLER)\n"
         "      - RandomROISampler:\n"
         "          roi_size: [32, 32, 32]\n"},
        {"map", "it takes a map function by the name that a program registers it under, and the host registers none",
         "- map:\n"
         "    map_function_key: NAME\n"},
        {"filesystem", "it takes a block of file lists, which --set cannot give",
         "- filesystem:\n"
         "    sources:              # one block per column of files\n"
         "      - images:\n"
         "          files: [a.nii.gz, b.nii.gz]\n"
         "          mapping:        # the data object of each file (by its index) and its field\n"
         "            0: image\n"},
    };
    return formNamed(forms, name);
}

/// The input a loader is made on to show its keys: a loader of no items.
class NoItemsLoader : public ML::DataLoader
{
public:
    NoItemsLoader() : ML::DataLoader("NoItemsLoader", false) {}
    std::optional<ML::DataItem> next() override { return std::nullopt; }
    std::optional<std::size_t> size() const override { return 0; }
};

/// The object that the factory makes from the arguments, or bad input with the reason the library gives: where it
/// makes none, or where making it logged an error (an object that cannot set itself up, made all the same), which the
/// keys printed would not undo.
template <typename MakeT>
auto madeOrRefused(const std::string& name, const Properties& settings, MakeT make)
{
    Log::CaptureSink log;
    ML::CreationFailure failure;
    decltype(make()) made;
    std::string fallback = "the factory made nothing";
    try
    {
        made = make();
    }
    catch (const std::exception& e)
    {
        fallback = e.what();
    }
    const std::vector<Log::Entry> entries = log.entries();
    const bool errorLogged = std::any_of(entries.begin(), entries.end(),
                                         [](const Log::Entry& entry) { return entry.level >= Log::Error; });
    if (!made || errorLogged)
    {
        bool keysMissing = false;
        const std::string reason = refusalReason(log, failure, fallback, settings, keysMissing);
        cannotBeMade(name, settings, reason, keysMissing || settings.isEmpty());
    }
    return made;
}

/// The operations that take a list of steps under "operations": the steps that they are shown with when none are
/// given (made with none, they would run nothing), and what the steps are.
struct StepListForm
{
    const char* name;
    /// A list of steps as --set gives it.
    const char* example;
    const char* steps;
};

const StepListForm* stepListForm(const std::string& name)
{
    static const StepListForm forms[] = {
        {"Sequence", "[{MakeFloat: {}}, {NormalizeUniform: {min: 0, max: 1}}]", "the steps it runs, in their order"},
        {"RandomChoice", "[{AxisFlip: {axes: [x]}}, {AxisFlip: {axes: [y]}}]",
         "the steps it chooses one of for every item, by operation_weights"},
    };
    return formNamed(forms, name);
}

std::string operationKeys(const HostOptions&, const std::string& name, const Properties& settings,
                          const std::vector<InputSpec>&)
{
    // An operation of a list of steps is made with the steps of its form unless the keys give some.
    const StepListForm* form = stepListForm(name);
    const bool example = form && !settings.contains(stepsKey) && !settings.subProperties(stepsKey);
    Properties made = settings;
    if (example)
        applySetting(made, stepsKey, form->example);
    const auto operation = madeOrRefused(name, settings, [&] {
        auto* factory = ML::findOperationFactory(name);
        return factory ? factory->create(name, std::optional<const Properties>(made))
                       : std::unique_ptr<ML::Operation>();
    });
    // The keys that make it again, its steps' included, as they were given.
    const ML::KeyNotes notes = operation->keyNotes(made);
    const Properties written = operation->configurationToGiveBack(made);
    if (!form)
        return ML::listedBlock(name, written, {}, notes);
    return ML::listedBlock(name, written,
                           example ? std::string(form->steps) + ", here an example" : std::string(form->steps), notes);
}

/// An algorithm made on the files given as `run` makes it on them.
std::string algorithmKeys(const HostOptions& options, const std::string& id, const Properties& settings,
                          const std::vector<InputSpec>& inputs)
{
    // The algorithm refers to the data, which live as long as it.
    AlgorithmOnInputs made;
    if (!inputs.empty())
        made = makeAlgorithmOnInputs(options, id, inputs);
    else if (!(made.algorithm = FactoryRegistry::get().instantiateAlgorithm(id, DataList())))
        throw HostError(BadInput, fmt::format("{}: the algorithm is made only on data; give the files it runs on "
                                              "(ravelith keys {} --in FILE...)",
                                              id, id));
    Algorithm* algorithm = made.algorithm.get();
    if (!settings.isEmpty())
        configureAlgorithm(id, *algorithm, settings);
    Properties keys;
    algorithm->configuration(&keys);
    // The keys that take no effect on the data, which the run would name, are comments unless they were given.
    const std::vector<ParameterBase*> parameters = algorithm->parameters();
    return ML::withNotes(PropertiesYAML::saveToString(keys), "",
                         {ML::effectConditions(parameters),
                          ML::keysWithoutEffectUnlessGiven(
                              keys, settings,
                              [&](const Properties& alone) { return ML::settingsWithoutEffect(&alone, parameters); },
                              parameters)});
}

/// When the keys of a pipeline step's loader or reader take effect, and those printed that a pipeline would name as
/// without effect in its state, which are comments unless they were given.
ML::KeyNotes stepNotes(const ML::DataLoader& made, const Properties& printed, const Properties& settings)
{
    return {ML::effectConditions(made.parameters(), made.keysReadByCode()),
            ML::keysWithoutEffectUnlessGiven(
                printed, settings,
                [&](const Properties& alone) {
                    return ML::settingsWithoutEffect(&alone, made.parameters(), made.keysReadByCode());
                },
                made.parameters())};
}

std::string loaderKeys(const HostOptions&, const std::string& name, const Properties& settings,
                       const std::vector<InputSpec>&)
{
    // Made to be described, the loader must not touch the files that its settings name (a disk cache clears its
    // folder as it is made): it is made with an empty folder of its own as its location, and listed with the one given.
    Properties made = settings;
    std::optional<Filesystem::TemporaryDirectory> folder;
    if (made.contains("location"))
    {
        folder.emplace();
        // An empty location would be refused as if it were the one given.
        if (folder->path().empty())
            throw HostError(RunFailed, fmt::format("{}: cannot be described: no folder of its own for its location "
                                                   "could be made in the temporary folder {}",
                                                   name, Filesystem::tempDirectory().string()));
        made.setParam("location", folder->path().string());
    }
    const auto loader = madeOrRefused(name, made, [&] {
        std::vector<std::unique_ptr<ML::DataLoader>> inputs;
        inputs.push_back(std::make_unique<NoItemsLoader>());
        return ML::Singleton<ML::LoaderFactory>::instance().create(name, std::move(inputs), made);
    });
    const std::vector<std::string> readByCode = stepKeysReadByCode(*loader);
    Properties configuration = loader->configuration();
    std::string location;
    if (folder && configuration.contains("location") && settings.param("location", location))
        configuration.setParam("location", location);
    warnUnreadKeys(name, "loader", settings, loader->parameters(), configuration, readByCode);
    const Properties printed = ML::withKeysGiven(configuration, settings, readByCode);
    return ML::listedBlock(name, printed, {}, stepNotes(*loader, printed, settings));
}

std::string readerKeys(const HostOptions&, const std::string& name, const Properties& settings,
                       const std::vector<InputSpec>&)
{
    const auto reader = madeOrRefused(name, settings, [&] {
        return ML::Singleton<ML::ReaderFactory>::instance().create(name, settings);
    });
    const std::vector<std::string> readByCode = stepKeysReadByCode(*reader);
    warnUnreadKeys(name, "reader", settings, reader->parameters(), reader->configuration(), readByCode);
    const Properties printed = ML::withKeysGiven(reader->configuration(), settings, readByCode);
    return ML::listedBlock(name, printed, {}, stepNotes(*reader, printed, settings));
}

/// A metric's keys as a properties file of the metric algorithm takes them, its name under "metricName". The keys
/// given are the algorithm's as much as the metric's: they are taken as `run ML.Metric` takes them.
std::string metricKeys(const HostOptions&, const std::string& name, const Properties& settings,
                       const std::vector<InputSpec>&)
{
    const auto metric = madeOrRefused(name, settings, [&] {
        return ML::Singleton<ML::MetricFactory>::instance().create(name, settings);
    });
    ML::MetricAlgorithm algorithm{DataList()};
    const std::string& nameKey = algorithm.p_metricName.name();
    if (!settings.isEmpty())
    {
        Properties given = settings;
        if (!given.contains(nameKey))
            given.setParam(nameKey, name);
        configureAlgorithm(name, algorithm, given);
    }
    Properties keys = metric->configuration();
    keys.setParam(nameKey, name);
    return PropertiesYAML::saveToString(keys);
}

const std::vector<KeyRegistry>& keyRegistries()
{
    static const std::vector<KeyRegistry> registries = {
        {"operation", "a step of a sequence file",
         [](const std::string& name) { return ML::findOperationFactory(name) != nullptr; }, operationKeys},
        {"algorithm", "a file for run --props",
         [](const std::string& id) { return FactoryRegistry::get().algorithmDescriptor(id).has_value(); },
         algorithmKeys},
        {"loader", "a step of a pipeline file",
         [](const std::string& name) { return ML::Singleton<ML::LoaderFactory>::instance().hasType(name); },
         loaderKeys},
        {"reader", "a step of a pipeline file",
         [](const std::string& name) { return ML::Singleton<ML::ReaderFactory>::instance().hasType(name); },
         readerKeys},
        {"metric", "a file for run ML.Metric --props",
         [](const std::string& name) { return ML::Singleton<ML::MetricFactory>::instance().hasType(name); },
         metricKeys},
    };
    return registries;
}

} // namespace

int commandKeys(const HostOptions& options, Arguments& args)
{
    std::string name;
    std::vector<InputSpec> inputs;
    Properties settings;
    while (!args.empty())
    {
        if (!args.atOption())
        {
            const std::string word = args.take("argument");
            if (!name.empty())
                throw HostError(BadCommandLine, fmt::format("keys: unexpected argument {}", word));
            name = word;
            continue;
        }
        const std::string option = args.take("option");
        if (option == "--in")
            for (const std::string& word : args.values("keys", option, "FILE"))
                inputs.push_back({{}, word});
        else if (option == "--set")
            for (const std::string& word : args.values("keys", option, "KEY=VALUE"))
            {
                const auto [key, value] = parseSetting(word);
                args.once("keys", "--set " + key);
                applySetting(settings, key, value);
            }
        else
            throw HostError(BadCommandLine, fmt::format("keys: unknown option {}", option));
    }
    if (name.empty())
        throw HostError(BadCommandLine, "keys: missing NAME (an operation, algorithm, loader, reader or metric)");

    // "registry:NAME" picks the registry; a bare name must belong to exactly one.
    const std::vector<KeyRegistry>& registries = keyRegistries();
    const KeyRegistry* chosen = nullptr;
    if (const auto colon = name.find(':'); colon != std::string::npos)
        for (const KeyRegistry& registry : registries)
            if (name.compare(0, colon, registry.word) == 0)
            {
                chosen = &registry;
                name = name.substr(colon + 1);
                break;
            }
    if (name.empty())
        throw HostError(BadCommandLine, "keys: missing the name after the registry");

    loadPlugin(options, true);

    std::vector<const KeyRegistry*> holding;
    for (const KeyRegistry& registry : registries)
        if ((!chosen || chosen == &registry) && registry.holds(name))
            holding.push_back(&registry);
    if (holding.empty())
        throw HostError(BadInput,
                        chosen ? fmt::format("{}: no {} of that name (see \"ravelith list\")", name, chosen->word)
                               : fmt::format("{}: no operation, algorithm, loader, reader or metric of that "
                                             "name (see \"ravelith list\")",
                                             name));
    if (holding.size() > 1)
    {
        std::vector<std::string> choices;
        for (const KeyRegistry* registry : holding)
            choices.push_back(fmt::format("{}:{}", registry->word, name));
        throw HostError(BadCommandLine, fmt::format("{}: the name is registered more than once; choose one of {}", name,
                                                    fmt::join(choices, ", ")));
    }
    const KeyRegistry& registry = *holding.front();
    if (!inputs.empty() && std::string(registry.word) != "algorithm")
        throw HostError(BadCommandLine, fmt::format("keys: --in is for algorithms; {} is {} {}", name,
                                                    registry.word[0] == 'o' ? "an" : "a", registry.word));

    if (const BlockForm* form = std::string(registry.word) == "loader" || std::string(registry.word) == "reader"
                                    ? blockForm(name)
                                    : nullptr)
    {
        if (!settings.isEmpty())
            throw HostError(BadCommandLine,
                            fmt::format("keys: {}: {}; \"ravelith keys {}\" shows its form", name, form->what, name));
        printOutput("# {} {}: {}; its form, as {} takes it:\n{}", registry.word, name, form->what, registry.use,
                    form->form);
        return Success;
    }

    std::string text;
    try
    {
        text = registry.keys(options, name, settings, inputs);
    }
    catch (const HostError&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        // An object that took a value it cannot write back (an enumeration's number that names none of its
        // values) fails as its keys are written.
        std::vector<std::string> given;
        for (const std::string& key : settings.paramNames())
            given.push_back(key + "=" + settings.paramText(key).value_or(std::string()));
        cannotBeMade(name, settings,
                     given.empty() ? std::string(e.what()) : fmt::format("{} ({})", e.what(), fmt::join(given, ", ")),
                     false);
    }
    if (text.empty())
    {
        printOutput("# {} {} has no keys\n", registry.word, name);
        return Success;
    }
    printOutput("# {} {}: its keys with their defaults, as {} takes them\n", registry.word, name, registry.use);
    printOutput("{}", text);
    if (text.back() != '\n')
        printOutput("\n");
    return Success;
}

} // namespace Ravelith::Tool

#include "HostInputs.h"
#include "HostOutputs.h"
#include "PluginLoader.h"
#include "ProgressDisplay.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/Timer.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <iterator>

namespace Ravelith::Tool {

namespace {

/// The checks of the model's configuration file before the work: a file on disk must be a YAML file that holds a
/// value (readYamlFile says why not, and what lies at a name that is no file, or why the name cannot be followed).
void checkModelFile(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw HostError(BadInput, fmt::format("{}: a folder, not a model configuration file", path));
    const std::string extension = std::filesystem::path(path).extension().string();
    const Filesystem::Path location(path);
    if (!(location.exists() || location.cannotBeFollowed()) || (extension != ".yaml" && extension != ".yml"))
        return;
    // The library reads the file again as it sets the model up, and warns then of what it finds (a key given twice):
    // the warnings of this look are its own again, and are told once.
    const Log::HeldMessages look = Log::holdWhile([&] { (void)readYamlFile(path); });
    std::vector<Log::Entry> errors;
    std::copy_if(look.messages.begin(), look.messages.end(), std::back_inserter(errors),
                 [](const Log::Entry& entry) { return entry.level >= Log::Error; });
    Log::HeldMessages{errors, look.failure}.release();
}

/// Once the plug-in is loaded: a path that names no file may name one of its resources, else there is none; a name
/// that cannot be followed (a circle of links) is refused with the system's reason, as the readers refuse it.
void checkModelFound(const std::string& path)
{
    const Filesystem::Path location(path);
    if (location.cannotBeFollowed())
        checkInputFile(path);
    if (!location.exists() && !(location.isRelative() && Resource::query({}, path)))
        throw HostError(BadInput, fmt::format("{}: no such file", path));
}

} // namespace

int commandModel(const HostOptions& options, Arguments& args)
{
    std::string modelPath;
    std::vector<InputSpec> inputs;
    std::string outputPath;
    while (!args.empty())
    {
        if (!args.atOption())
        {
            const std::string word = args.take("argument");
            if (modelPath.empty())
                modelPath = word;
            else
                inputs.push_back(parseInputSpec(word));
            continue;
        }
        const std::string option = args.take("option");
        if (option == "--out")
        {
            args.once("model", option);
            outputPath = args.value("file after --out");
        }
        else
            throw HostError(BadCommandLine, fmt::format("model: unknown option {}", option));
    }
    checkJobArguments("model", "MODEL.yaml", modelPath, inputs, outputPath);

    checkModelFile(modelPath);

    loadPlugin(options, true);
    checkModelFound(modelPath);

    Timer setUp;
    // A model set up although its set-up logged an error (a step of its processing that cannot set itself up) is
    // refused as one that cannot be set up: an error logged is never success.
    std::unique_ptr<ML::MachineLearningModel> model;
    {
        const Log::ThreadScope setUpErrors;
        auto [made, status] = ML::MachineLearningModel::createWithStatus(modelPath, ML::PredictionOutput::Unknown);
        const std::vector<Log::Entry> errors = setUpErrors.entries();
        if (!made || !errors.empty())
            throw HostError(BadInput, fmt::format("{}: the model cannot be set up: {}", modelPath,
                                                  !made ? status.message.value_or("unknown reason")
                                                        : std::string(withoutTrailingLineBreaks(errors.front().text))));
        model = std::move(made);
    }
    progress(options, fmt::format("Set up model {} (engine \"{}\") {}", modelPath, model->config().engine(),
                                  setUp.formatPassed()));

    // A single input of one element without a field name goes to the model's only input field, unless it is a data
    // item, whose elements keep the names it gives them. When unnamed inputs leave a field of the model unfilled, the
    // user names them with field=path.
    const std::vector<std::string>& fields = model->config().preprocessingInputFields();
    const bool unnamed = std::any_of(inputs.begin(), inputs.end(),
                                     [](const InputSpec& in) { return in.field.empty(); });
    std::vector<InputElements> loaded = loadInputElements(options, inputs);
    if (unnamed && fields.size() == 1 && inputs.size() == 1 && !loaded[0].dataItem && loaded[0].count() == 1)
        inputs[0].field = fields[0];
    ML::DataItem item = combineInputs(inputs, std::move(loaded), "model");
    if (unnamed && std::any_of(fields.begin(), fields.end(), [&](const std::string& f) { return !item.contains(f); }))
        throw HostError(BadInput, fmt::format("{}: the model reads the input field{} {}; name the inputs with "
                                              "field=path",
                                              modelPath, fields.size() == 1 ? "" : "s", fmt::join(fields, ", ")));

    Timer run;
    ML::DataItem prediction;
    // A prediction made although an error was logged while it ran (a step of its processing that failed and was
    // passed over) fails the command, and nothing is written: an error logged is never success.
    const FirstLoggedError runError;
    {
        ProgressDisplay display(options);
        model->setProgress(&display);
        prediction = model->predict(std::move(item));
        model->setProgress(nullptr);
    }
    if (prediction.empty())
        throw HostError(RunFailed, fmt::format("{}: the prediction failed (see the errors above)", modelPath));
    if (const std::string error = runError.text(); !error.empty())
        throw HostError(RunFailed, fmt::format("{}: the prediction logged an error: {}", modelPath, error));
    progress(options, fmt::format("Predicted {}", run.formatPassed()));
    printSummary("prediction", prediction);

    writeItem(options, std::move(prediction), outputPath);
    return Success;
}

} // namespace Ravelith::Tool

#include "AlgorithmInputs.h"
#include "HostConfiguration.h"
#include "HostInputs.h"
#include "HostOutputs.h"
#include "PluginLoader.h"
#include "ProgressDisplay.h"
#include "SegmentationPlugin.h"

#include <RavelithML/io/Conversion.h>
#include <RavelithML/metrics/MetricAlgorithm.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <set>
#include <string_view>

namespace Ravelith::Tool {

namespace {

/// A result key split for sorting by label: the text before a trailing number and the number's digits without
/// leading zeros ("dice_010": "dice_", "10"); the whole key and no digits when it ends in none.
struct LabelledKey
{
    std::string_view stem;
    std::string_view digits;
    bool numbered;
};

LabelledKey splitLabelledKey(std::string_view key)
{
    size_t start = key.size();
    while (start > 0 && key[start - 1] >= '0' && key[start - 1] <= '9')
        --start;
    if (start == key.size())
        return {key, {}, false};
    std::string_view digits = key.substr(start);
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return {key.substr(0, start), digits, true};
}

/// Keys in the order of their labels: by stem, a key without a number before those with one, then by the number's
/// value; the text decides between keys that are equal so far ("dice_1" and "dice_01").
bool beforeInLabelOrder(const std::string& a, const std::string& b)
{
    const LabelledKey x = splitLabelledKey(a), y = splitLabelledKey(b);
    if (x.stem != y.stem)
        return x.stem < y.stem;
    if (x.numbered != y.numbered)
        return !x.numbered;
    if (x.digits.size() != y.digits.size())
        return x.digits.size() < y.digits.size();
    if (x.digits != y.digits)
        return x.digits < y.digits;
    return a < b;
}

/// The metric's result lines frame by frame, the keys of each frame in the order of their labels ("dice_2" before
/// "dice_10"); resultLines() gives them in the text order of the keys.
std::vector<std::string> metricLinesInLabelOrder(const ML::MetricAlgorithm& metric)
{
    const std::vector<std::string> lines = metric.resultLines();
    size_t total = 0;
    for (const auto& frame : metric.results())
        total += frame.size();
    if (total != lines.size())
        return lines;
    std::vector<std::string> ordered;
    ordered.reserve(lines.size());
    size_t next = 0;
    for (const auto& frame : metric.results())
    {
        std::vector<std::pair<const std::string*, const std::string*>> entries;
        for (const auto& [key, value] : frame)
            entries.emplace_back(&key, &lines[next++]);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return beforeInLabelOrder(*a.first, *b.first); });
        for (const auto& entry : entries)
            ordered.push_back(*entry.second);
    }
    return ordered;
}

/// The meaning of the platform's failure codes, as " (incomplete input)" after the number; empty for other codes.
std::string statusName(int status)
{
    switch (status)
    {
        case Algorithm::Error: return ": error";
        case Algorithm::IncompleteInput: return ": incomplete input";
        case Algorithm::Unsupported: return ": unsupported input";
        case Algorithm::Canceled: return ": canceled";
        default: return "";
    }
}

/// The image sets of the inputs that the metric reads (those its data mapping names; all when it names none).
std::vector<InputSet> metricSets(const ML::MetricAlgorithm& metric, const std::vector<InputSet>& sets)
{
    std::vector<InputSet> used;
    for (const InputSet& input : sets)
        for (const auto& [element, dataName] : metric.dataMapping())
            if (input.set->name() == dataName)
            {
                used.push_back(input);
                break;
            }
    return used.empty() ? sets : used;
}

/// What the host sees in the inputs when the metric refuses them as label maps (its own words, kept): the metrics
/// take uint8 images marked as label maps, which NIfTI and MetaImage files do not mark; empty for other failures.
std::string labelMapAdvice(const std::string& reason, const std::vector<InputSet>& sets)
{
    if (!reason.ends_with("Both images must be label maps.") && !reason.ends_with("Both images must be unsigned char."))
        return {};
    for (const InputSet& input : sets)
        for (int i = 0; i < input.set->size(); ++i)
        {
            const SharedImage& frame = *input.set->get(i);
            if (frame.descriptor().pixelType() != PixelTypes::UBYTE)
                return fmt::format(" The metrics take uint8 label maps: {} ({}) holds {} images.", input.set->name(),
                                   input.file, pixelTypeString(frame.descriptor().pixelType()));
            if (frame.modality() != Data::LABEL)
                return fmt::format(" {} ({}) is not marked as a label map: SetLabelModality marks uint8 images (as "
                                   "tools/sample/label-maps.yaml does), and a .vkt file keeps the mark.",
                                   input.set->name(), input.file);
        }
    return {};
}

/// The values that the uint8 label maps hold, for a metric that gave no result: "prediction (a.vkt): only 0, the
/// background; target (a.vkt): values 0, 1".
std::string labelsFound(const std::vector<InputSet>& sets)
{
    std::vector<std::string> parts;
    for (const InputSet& input : sets)
    {
        std::set<int> values;
        for (int i = 0; i < input.set->size(); ++i)
            if (const MemImage* mem = input.set->mem(i); mem && mem->descriptor().pixelType() == PixelTypes::UBYTE)
            {
                const auto* p = static_cast<const uint8_t*>(mem->data());
                std::array<bool, 256> seen{};
                for (size_t k = 0; k < mem->numElements(); ++k)
                    seen[p[k]] = true;
                for (int v = 0; v < 256; ++v)
                    if (seen[size_t(v)])
                        values.insert(v);
            }
        std::string text = values.empty()                          ? std::string("no uint8 values")
                           : values.size() == 1 && values.count(0) ? std::string("only 0, the background")
                                                                   : fmt::format("values {}", fmt::join(values, ", "));
        parts.push_back(fmt::format("{} ({}): {}", input.set->name(), input.file, text));
    }
    return fmt::format("the label maps hold no label that it measures ({})", fmt::join(parts, "; "));
}

/// Gives an element of the result without a name the name of the element it came from, where one can be kept: the
/// result holds one such element and none of that name, and the inputs give one, the first of which is the data that
/// an algorithm made on several processes (an image resampled onto the grid of the second).
void nameAfterTheInput(OwningDataList& result, const std::vector<std::string>& inputNames)
{
    if (inputNames.empty())
        return;
    std::vector<Data*> unnamed;
    for (const auto& data : result)
    {
        if (!ML::Conversion::givesElement(*data))
            continue;
        if (data->name().empty())
            unnamed.push_back(data.get());
        else if (ML::Conversion::elementName(*data) == inputNames.front())
            return;
    }
    if (unnamed.size() == 1)
        unnamed.front()->setName(inputNames.front());
}

} // namespace

int commandRun(const HostOptions& options, Arguments& args)
{
    const std::string algorithmId = args.take("algorithm id after run");
    if (algorithmId.rfind("--", 0) == 0)
        throw HostError(BadCommandLine, "run: the algorithm id comes first");
    std::vector<InputSpec> inputs;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string propertiesPath;
    std::string outputPath;
    while (!args.empty())
    {
        if (!args.atOption())
            throw HostError(BadCommandLine, fmt::format("run: unexpected argument {}", args.peek()));
        const std::string option = args.take("option");
        if (option == "--out" || option == "--props")
            args.once("run", option);
        if (option == "--out")
            outputPath = args.value("file after --out");
        else if (option == "--props")
            propertiesPath = args.value("file after --props");
        else if (option == "--in")
            for (const std::string& word : args.values("run", option, "FILE"))
                inputs.push_back({{}, word});
        else if (option == "--set")
            for (const std::string& word : args.values("run", option, "KEY=VALUE"))
            {
                settings.push_back(parseSetting(word));
                args.once("run", "--set " + settings.back().first);
            }
        else
            throw HostError(BadCommandLine, fmt::format("run: unknown option {}", option));
    }
    if (inputs.empty())
        throw HostError(BadCommandLine, "run: missing --in FILE");
    for (const InputSpec& input : inputs)
        checkInputFile(input.path);
    if (!propertiesPath.empty())
        checkInputFile(propertiesPath);
    // An algorithm may give no output data (a metric's results are printed): then no --out is needed.
    if (!outputPath.empty())
    {
        checkOutputFile(outputPath);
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
        // A file whose one key holds a block reads as a tree of that name: the key is given as a block, as it is
        // beside other keys, and is read (or named) as such, not taken away with its keys read at the top.
        if (!configuration.name().empty())
        {
            Properties file;
            file.addSubProperties(configuration);
            configuration = std::move(file);
        }
        progress(options, fmt::format("Read properties {}", propertiesPath));
    }
    for (const auto& [key, value] : settings)
        applySetting(configuration, key, value);

    AlgorithmOnInputs made = makeAlgorithmOnInputs(options, algorithmId, inputs);
    std::unique_ptr<Algorithm>& algorithm = made.algorithm;
    const std::vector<InputSet>& sets = made.sets;
    if (!configuration.isEmpty())
        configureAlgorithm(algorithmId, *algorithm, configuration);

    Timer timer;
    // The algorithm reports its tasks to the display while it runs. Many algorithms that fail set only their status
    // and log why: the line that ends the command then repeats the first error they logged.
    ProgressDisplay display(options);
    algorithm->setProgress(&display);
    const FirstLoggedError runError;
    try
    {
        algorithm->compute();
    }
    catch (const std::exception& e)
    {
        throw HostError(RunFailed, fmt::format("{}: the run failed: {}", algorithmId, e.what()));
    }
    algorithm->setProgress(nullptr);
    const auto* metric = dynamic_cast<const ML::MetricAlgorithm*>(algorithm.get());
    if (algorithm->status() != Algorithm::Success)
    {
        std::string reason = algorithm->statusMessage();
        if (reason.empty())
            reason = runError.text();
        if (reason.empty())
            throw HostError(RunFailed, fmt::format("{}: the run failed (status {}{})", algorithmId, algorithm->status(),
                                                   statusName(algorithm->status())));
        throw HostError(RunFailed,
                        fmt::format("{}: the run failed: {}{}", algorithmId, reason,
                                    metric ? labelMapAdvice(reason, metricSets(*metric, sets)) : std::string()));
    }
    // A run that reports success although it logged an error (a step it skipped, a filter that failed) fails as one
    // that reports its failure does: an error logged is never success.
    if (const std::string error = runError.text(); !error.empty())
        throw HostError(RunFailed, fmt::format("{}: the run logged an error: {}", algorithmId, error));
    progress(options, fmt::format("[1/1] {} {}", algorithmId, timer.formatPassed()));

    // A metric's results are its lines of the host application's log, one per frame and key.
    if (metric)
    {
        const std::vector<std::string> lines = metricLinesInLabelOrder(*metric);
        if (lines.empty())
            throw HostError(RunFailed,
                            fmt::format("{}: {} gave no result: {}", algorithmId, metric->p_metricName.value(),
                                        labelsFound(metricSets(*metric, sets))));
        for (const std::string& line : lines)
            printOutput("{}\n", line);
    }

    OwningDataList result = algorithm->takeOutput();
    // An algorithm that works on the data it was made on ("Seg.FillLabelmapHoles" fills the holes of the label map in
    // place) hands over none of its own: that data, as the run left it, is its result.
    const bool onItsInputs = worksOnItsInputs(algorithmId);
    if (onItsInputs)
        result = inputDataOf(std::move(made));
    if (outputPath.empty())
    {
        if (!result.empty())
            throw HostError(NotWritten, fmt::format("{}: the result holds {} data object{}; nothing was written "
                                                    "(give --out FILE)",
                                                    algorithmId, result.size(), result.size() == 1 ? "" : "s"));
        return Success;
    }
    // The inputs are not needed any more: what they give names the result's element without a name.
    if (!onItsInputs)
        nameAfterTheInput(result, inputElementNames(std::move(made), options, inputs));
    writeResult(options, result, outputPath);
    return Success;
}

} // namespace Ravelith::Tool

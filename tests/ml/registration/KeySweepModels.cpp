// The keys of model files of versions 6, 7 and 8, as the sweep runs them: a file of the version, its top-level keys,
// those of its Engine block and those of its Sampling block, predicting one image through the sweep's engine. The
// engine's answer depends on where a voxel lies in the part of the image that it is given and on its neighbour, so
// that how images are split, padded and recombined shows in the prediction.
#include "KeySweep.h"

#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/apps/PixelwiseLearningStream.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include "ml/io/IoTestUtils.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include <support/SegAlgorithms.h>
#include <support/TestEngines.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace Ravelith::ML::KeySweep {

namespace {

/// For each input field, the image of the output field in the same place: each voxel of a float image becomes
/// v + v' / 2 + x / 100 + y / 50, v' its neighbour along x within the image (the last voxel its own), x and y its
/// place in it; other contents are copied.
class SweepEngine : public Engine
{
public:
    SweepEngine() : Engine("sweep") {}
    DataItem predict(const DataItem& item) override
    {
        checkInputFields(item);
        // Verbose, it tells of each call, as an engine that reads the flag handed to it with its block does.
        if (engineConfiguration().p_verbose.value())
            Log::write(Log::Info, "ML.Engine", "The sweep's engine predicts {} field{}", item.elements().size(),
                       item.elements().size() == 1 ? "" : "s");
        // What it is handed, as an engine that reads them finds it: the frames of each field, the device that it is
        // asked to run on, the version it is told and the bytes of its model file.
        std::string call = "|call";
        for (const auto& [name, element] : item.elements())
            if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()); images && images->sis())
                call += fmt::format(" {}: {} frames", name, images->sis()->size());
        const std::optional<ByteBuffer> file = loadModelArtifact();
        call += fmt::format(" on the CPU only {} version '{}' model file {}", p_forceCPU.value(), p_version.value(),
                            file ? std::to_string(std::hash<std::string>{}(std::string(
                                       reinterpret_cast<const char*>(file->data()), file->size())))
                                 : std::string("none"));
        handed() += call;
        const auto& inputs = engineConfiguration().p_inputFields.value();
        const auto& outputs = engineConfiguration().p_outputFields.value();
        DataItem result;
        for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
        {
            std::shared_ptr<DataElement> copy(item.get(inputs[i])->clone(DataElement::DeepCopy));
            if (const auto* images = dynamic_cast<const SISBasedElement*>(copy.get()))
                for (int f = 0; f < images->sis()->size(); ++f)
                {
                    mark(*images->sis()->mem(f));
                    images->sis()->get(f)->setDirtyMem();
                }
            result.set(outputs[i], copy);
        }
        return result;
    }

private:
    static void mark(MemImage& image)
    {
        const ImageDescriptor& d = image.descriptor();
        if (d.pixelType() != PixelTypes::FLOAT)
            return;
        float* values = static_cast<float*>(image.data());
        const int w = d.width(), h = d.height(), c = d.channels();
        std::vector<float> row(static_cast<size_t>(w) * c);
        for (int line = 0; line < h * d.slices(); ++line)
        {
            float* at = values + static_cast<size_t>(line) * w * c;
            std::copy(at, at + row.size(), row.begin());
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c; ++k)
                    at[x * c + k] = row[x * c + k] + row[std::min(x + 1, w - 1) * c + k] / 2.f + x / 100.f +
                                    (line % h) / 50.f;
        }
    }
};

/// The sweep's engine with a key of its own that no code reads: named nowhere, it changes nothing anywhere.
class UnreadKeyEngine : public SweepEngine
{
public:
    Parameter<int> p_unread{"Unread", 0, 0, this};
};

} // namespace

std::string& handed()
{
    static std::string calls;
    return calls;
}

namespace {

/// The image that the models predict: one float frame of 10 × 9 × 2 voxels.
DataItem modelInput()
{
    auto set = std::make_shared<SharedImageSet>();
    std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 10, 9, 2, 1));
    float* values = static_cast<float*>(image->data());
    for (size_t i = 0; i < image->numElements(); ++i)
        values[i] = static_cast<float>((i * 7) % 11) * 0.5f - 1.f;
    set->add(image);
    DataItem item;
    item.set("Input", set);
    return item;
}

/// The blocks of a model file: "Engine.Name" is "Name" of the Engine block, "Sampling.PixelsOverlap" that of the
/// Sampling block, the other keys stand at the top level.
std::string modelFile(const Settings& settings)
{
    std::string top;
    Settings engine, sampling;
    for (const auto& [key, value] : settings.entries())
    {
        if (key.rfind("Engine.", 0) == 0)
            engine.set(key.substr(7), value);
        else if (key.rfind("Sampling.", 0) == 0)
            sampling.set(key.substr(9), value);
        else
            top += key + ": " + value + "\n";
    }
    top += "Engine:\n" + engine.yamlLines("    ");
    if (!sampling.empty())
        top += "Sampling:\n" + sampling.yamlLines("    ");
    return top;
}

/// The other inputs of the models, by name: "small", one float frame of 3 × 3 × 1 voxels, which a split cuts into
/// one part; "small volume", one of 4 × 4 × 2 voxels, which it cuts into one part too; "flat", a 2-D image of 10 × 9
/// voxels, which a file of version 6 or 7 gives the engine in a batch of frames whatever its MaxBatchSize; "tracked", the
/// sweep's input in a tracked container; "two grids", the sweep's input and another image of another grid; "engine",
/// three frames of the sweep's image, with what the engine is handed (handed()) in the fingerprint. Of the sweep's own
/// input: "log", with what the model logs (from information on) in the fingerprint; "routed", its image under another
/// field of an item that RunModel runs the model on; "stream", the frames that a live prediction stream started on the
/// file stacks into each input of the model. Without a prediction, "queried": what the configuration read from the
/// file answers a program that asks what the model is (its name, description, type, what each output predicts and the
/// names of the labels), not what it writes of itself.
DataItem namedModelInput(const std::string& input)
{
    if (input.empty())
        return modelInput();
    if (input == "small")
    {
        auto set = std::make_shared<SharedImageSet>();
        std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 3, 3, 1, 1));
        float* values = static_cast<float*>(image->data());
        for (size_t i = 0; i < image->numElements(); ++i)
            values[i] = static_cast<float>(i) * 0.5f;
        set->add(image);
        DataItem item;
        item.set("Input", set);
        return item;
    }
    // One float frame of 4 × 4 × 2 voxels, which a split cuts into one part.
    if (input == "small volume")
    {
        auto set = std::make_shared<SharedImageSet>();
        std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 2, 1));
        float* values = static_cast<float*>(image->data());
        for (size_t i = 0; i < image->numElements(); ++i)
            values[i] = static_cast<float>((i * 5) % 7) * 0.5f;
        set->add(image);
        DataItem item;
        item.set("Input", set);
        return item;
    }
    // One float frame of 10 × 9 × 1 voxels, a 2-D image, which goes to the engine in a batch of frames.
    if (input == "flat")
    {
        auto set = std::make_shared<SharedImageSet>();
        std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 10, 9, 1, 1));
        float* values = static_cast<float*>(image->data());
        for (size_t i = 0; i < image->numElements(); ++i)
            values[i] = static_cast<float>((i * 3) % 7) * 0.5f - 1.f;
        set->add(image);
        DataItem item;
        item.set("Input", set);
        return item;
    }
    // Three frames of the input's image, which a model gives its engine one or several at a time.
    if (input == "engine")
    {
        DataItem item = modelInput();
        const auto* element = dynamic_cast<const SISBasedElement*>(item.get("Input"));
        auto frames = std::make_shared<SharedImageSet>();
        for (int f = 0; f < 3; ++f)
            frames->add(std::shared_ptr<SharedImage>(element->sis()->get(0)->clone()));
        item.set("Input", frames);
        return item;
    }
    // The input and another image on another grid.
    if (input == "two grids")
    {
        DataItem item = modelInput();
        auto other = std::make_shared<SharedImageSet>();
        other->add(std::shared_ptr<MemImage>(MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 2, 1))));
        item.set("Other", other);
        return item;
    }
    // The input in a tracked container.
    if (input == "tracked")
    {
        DataItem item = modelInput();
        const auto* element = dynamic_cast<const SISBasedElement*>(item.get("Input"));
        auto tracked = std::make_shared<TrackedSharedImageSet>();
        tracked->add(element->sis()->getShared(0));
        item.set("Input", tracked);
        return item;
    }
    throw std::runtime_error("no input of model files is named " + input);
}

} // namespace

const std::vector<std::string>& modelFileInputs()
{
    static const std::vector<std::string> inputs = {"",       "small",  "small volume", "flat",   "tracked", "two grids",
                                                    "log",    "engine", "routed",       "stream", "queried"};
    return inputs;
}

Outcome runModelFile(const Settings& settings, const std::string& input)
{
    if (std::find(modelFileInputs().begin(), modelFileInputs().end(), input) == modelFileInputs().end())
        throw std::runtime_error("no input of model files is named " + input);
    Outcome outcome;
    const std::string path = sweepFile("model.yaml", modelFile(settings));
    // The model files that the engine reads, two of other bytes.
    static const bool modelFiles = !sweepFile("none.bin", "the sweep's model").empty() &&
                                   !sweepFile("other.bin", "another model").empty();
    (void)modelFiles;
    handed().clear();
    outcome.messages = messagesOf([&] {
        // The frames that a live stream started on the file stacks into each input of the model.
        if (input == "stream")
        {
            PixelwiseLearningStream stream(nullptr, path);
            outcome.made = outcome.ran = stream.startAsync().get();
            outcome.fingerprint = fmt::format("|stream of {} frames an input", stream.ringBufferSize());
            if (outcome.ran)
                stream.stopAsync().get();
            return;
        }
        // What the configuration answers a program that asks what the model is (a viewer that names it, shows its
        // description and shows a classification's highest value as the class), without a prediction.
        if (input == "queried")
        {
            const ModelConfiguration configuration(path, PredictionOutput::Image);
            outcome.made = outcome.ran = configuration.status().ok();
            outcome.refusal = configuration.status().message.value_or("");
            std::vector<std::string> predicts, labels;
            for (const PredictionType type : configuration.predictionTypes())
                predicts.push_back(predictionTypeToString(type));
            for (const auto& [field, names] : configuration.labelNames())
                labels.push_back(fmt::format("{}: [{}]", field, fmt::join(names, ", ")));
            outcome.fingerprint = fmt::format("|queried name '{}' description '{}' type {} predicts [{}] labels [{}]",
                                              configuration.name(), configuration.description(),
                                              modelTypeToString(configuration.modelType()), fmt::join(predicts, ", "),
                                              fmt::join(labels, ", "));
            return;
        }
        // The image under a field of its own, which RunModel routes to the model's one input.
        if (input == "routed")
        {
            Properties block;
            block.setParam("config_path", path);
            const std::unique_ptr<Operation> run = findOperationFactory("RunModel")->create("RunModel", block);
            outcome.made = run != nullptr;
            if (!run)
                return;
            DataItem item;
            item.set("image", std::shared_ptr<DataElement>(modelInput().get("Input")->clone(DataElement::DeepCopy)));
            try
            {
                run->process(item);
                outcome.ran = true;
                outcome.fingerprint = fingerprint(item);
            }
            catch (const std::exception& e)
            {
                outcome.fingerprint = std::string("|threw ") + e.what();
            }
            return;
        }
        auto [model, status] = MachineLearningModel::createWithStatus(path, PredictionOutput::Image);
        if (!model)
        {
            outcome.refusal = status.message.value_or("no model");
            return;
        }
        outcome.made = true;
        const DataItem prediction =
            model->predict(namedModelInput(input == "log" ? "" : input));
        outcome.ran = !prediction.empty();
        outcome.fingerprint = outcome.ran ? fingerprint(prediction) : "|failed";
    }, input == "log" ? Log::Info : Log::Warning);
    // What it logs, as a reader of the log finds it (each time that it tells masked), and what its engine was handed.
    if (input == "log")
        for (std::string& message : outcome.messages)
        {
            message = withTimesMasked(message);
            outcome.fingerprint += "|logged " + message;
        }
    if (input == "engine")
        outcome.fingerprint += handed();
    if (!outcome.ran)
        outcome.failures = fmt::format("{}", fmt::join(outcome.messages, " / "));
    return outcome;
}

std::string writtenBackOtherwise(const Settings& settings, const std::string& key)
{
    const std::string path = sweepFile("model.yaml", modelFile(settings));
    std::unique_ptr<ModelConfiguration> configuration;
    const std::string written = sweepFolder() + "/written.yaml";
    bool saved = false;
    messagesOf([&] {
        configuration = std::make_unique<ModelConfiguration>(path, PredictionOutput::Image);
        saved = configuration->status().ok() && configuration->save(written);
    });
    if (!configuration->status().ok())
        return "the file is not read: " + configuration->status().message.value_or("");
    // The key as a tree holds it: a value, or a block of keys, within its block.
    const auto held = [&](const Properties* tree) {
        const size_t dot = key.find('.');
        const Properties* block = !tree || dot == std::string::npos ? tree : tree->subProperties(key.substr(0, dot));
        const std::string name = dot == std::string::npos ? key : key.substr(dot + 1);
        Properties one;
        if (block)
        {
            one.copyFrom(*block, Properties::PlainMerge, [&](const std::string& param) { return param == name; });
            one.clearSubProperties();
            if (const Properties* inner = block->subProperties(name))
                one.addSubProperties(*inner);
        }
        return PropertiesYAML::saveToString(one);
    };
    const std::string given = held(PropertiesYAML::createFromFile(path).get());
    if (given.find_first_not_of(" \n{}") == std::string::npos)
        return "the file given does not hold it";
    // What the configuration writes of itself, and the file that it saves (where it saves one: a file of version 7
    // whose Sampling block the upgrade to version 8 refuses saves none).
    Properties configured;
    configuration->configuration(&configured);
    if (const std::string again = held(&configured); again != given)
        return "its configuration holds '" + again + "', the file given '" + given + "'";
    if (saved)
        if (const std::string again = held(PropertiesYAML::createFromFile(written).get()); again != given)
            return "the file saved holds '" + again + "', the file given '" + given + "'";
    return {};
}

namespace {

/// Values of keys of a model file that their types alone do not give.
const std::map<std::string, std::vector<std::string>>& modelValues()
{
    static const std::map<std::string, std::vector<std::string>> table = {
        {"Version", {"6", "7", "8"}},
        {"Name", {"swept"}},
        {"Description", {"swept"}},
        {"RingBufferSize", {"2"}},
        {"PreprocessingInputFields", {"[Other]"}},
        {"PredictionType", {"[Classification]"}},
        {"PredictionOutput", {"[Keypoints]"}},
        {"LabelNames", {"[a, b]"}},
        {"PreProcessing", {"[{Clip: {min: 0, max: 1}}]"}},
        {"PostProcessing", {"[{Clip: {min: 0, max: 1}}]"}},
        {"Acknowledgments", {"{Someone: {Authors: A. B., License: MIT}}"}},
        {"Engine.Name", {"identity"}},
        {"Engine.ModelFile", {"other.bin"}},
        {"Engine.Version", {"2"}},
        {"Engine.InputFields", {"[Other]"}},
        {"Engine.OutputFields", {"[Other]"}},
        {"Engine.OutputFieldsToIgnore", {"[Prediction]"}},
        {"Sampling.RecombineDevice", {"GPU"}},
        {"Sampling.MaxSizeSubdivision", {"[4, 4, -1]"}},
        {"Sampling.DimensionDivisor", {"[3, 4, 1]"}},
    };
    return table;
}

/// The keys of the file that the settings make: those of the configuration, of its Engine block and of its
/// Sampling block.
std::vector<SweptKey> modelKeys(const Settings& base, std::string& fault)
{
    std::vector<SweptKey> keys;
    std::unique_ptr<ModelConfiguration> configuration;
    messagesOf([&] { configuration = std::make_unique<ModelConfiguration>(sweepFile("keys.yaml", modelFile(base))); });
    if (!configuration->status().ok())
    {
        fault = "a model file of " + base.text() + ": " + configuration->status().message.value_or("");
        return keys;
    }
    std::set<std::string> seen;
    const auto add = [&](const std::string& prefix, const Configurable& object, const std::vector<std::string>& modes) {
        const Properties written = object.Configurable::configuration();
        for (const ParameterBase* parameter : object.parameters())
        {
            const std::string key = prefix + parameter->name();
            if (!seen.insert(key).second || key == "Engine.YamlConfigPath")
                continue;
            std::vector<std::string> values = derivedValues(*parameter, written);
            if (const auto given = modelValues().find(key); given != modelValues().end())
                values = given->second;
            if (const std::string* current = base.find(key))
                std::erase(values, *current);
            const bool mode = std::find(modes.begin(), modes.end(), parameter->name()) != modes.end();
            keys.push_back({key, values, mode});
        }
    };
    // The keys that select how a model predicts: the version it is read as, and how its images are cut and padded.
    add("", *configuration, {"UpgradeToMLModelV2"});
    add("Engine.", configuration->engineConfiguration(), {});
    // A patch size and a divisor select how images are cut and padded.
    add("Sampling.", configuration->samplingConfiguration(), {"MaxSizeSubdivision", "DimensionDivisor"});
    for (const KeyShape& key : ModelConfiguration::keysReadByCode())
        if (key.key != "Engine" && key.key != "Sampling" && seen.insert(key.key).second)
        {
            const auto given = modelValues().find(key.key);
            keys.push_back({key.key, given == modelValues().end() ? std::vector<std::string>{} : given->second, false});
        }
    return keys;
}

} // namespace

/// A template image of 4 × 4 × 3 voxels in the sweep's folder, its values growing by the step; its path.
std::string templateFile(const std::string& name, double step)
{
    const std::string path = sweepFolder() + "/" + name;
    if (Filesystem::File(path).exists())
        return path;
    std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 3, 1));
    float* values = static_cast<float*>(image->data());
    for (size_t i = 0; i < image->numElements(); ++i)
        values[i] = static_cast<float>(step * static_cast<double>(i % 5));
    SharedImageSet set;
    set.add(image);
    if (!MetaImageIoAlgorithm::save(set, path, false))
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string withPaths(std::string text)
{
    // Each written once: its text never changes.
    const auto model = [](const std::string& name, const std::string& engine) {
        static std::map<std::string, std::string> written;
        if (const auto found = written.find(name); found != written.end())
            return found->second;
        return written[name] = sweepFile(name, "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: "
                                               "{Name: " + engine + ", ModelFile: none.bin}\n");
    };
    const std::pair<const char*, std::function<std::string()>> names[] = {
        {"OTHER_TEMPLATE", [] { return templateFile("other-template.mha", 3.0); }},
        {"TEMPLATE", [] { return templateFile("template.mha", 1.0); }},
        {"SWEEP_MODEL", [&] { return model("sweep-model.yaml", "sweep"); }},
        {"IDENTITY_MODEL", [&] { return model("identity-model.yaml", "identity"); }},
        {"SWEEP_FOLDER", [] { return sweepFolder(); }},
    };
    for (const auto& [name, path] : names)
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, std::string(name).size(), path());
    return text;
}

struct SweepEnvironment::Held
{
    test::RegisteredTestEngines engines;
    TestSupport::SegPluginGuard segmentation;
    Testing::RegisteredIo io;
    RegisteredLibraryAlgorithms library;
};

SweepEnvironment::SweepEnvironment() : m_held(std::make_unique<Held>())
{
    test::registerEngine<SweepEngine>("sweep");
    test::registerEngine<UnreadKeyEngine>("sweep_unread");
    registerPipelineHelpers();
}

SweepEnvironment::~SweepEnvironment()
{
    unregisterPipelineHelpers();
    getCppEngineFactory()->unregisterType("sweep");
    getCppEngineFactory()->unregisterType("sweep_unread");
}

void sweepModelFiles(Report& report)
{
    for (const char* version : {"6", "7", "8"})
    {
        if (!swept(std::string("of version ") + version))
            continue;
        Subject subject;
        subject.family = "model file";
        subject.name = std::string("of version ") + version;
        subject.base = {{"Version", version},
                        {"Type", "NeuralNetwork"},
                        {"PredictionOutput", "[Image]"},
                        {"Engine.Name", "sweep"},
                        {"Engine.ModelFile", "none.bin"},
                        // A step that the fields of the pre-processing reach.
                        {"PreProcessing", "[{LinearIntensityMapping: {factor: 2, bias: 0.5}}]"}};
        std::string fault;
        subject.keys = modelKeys(subject.base, fault);
        if (!fault.empty())
        {
            report.faults.push_back(fault);
            continue;
        }
        subject.run = [](const Settings& settings) { return runModelFile(settings, {}); };
        subject.runOn = runModelFile;
        // Split and padded, and each of these with the file read as version 8.
        const Settings split = {{"Sampling.MaxSizeSubdivision", "[4, 4, -1]"}};
        const Settings divisor = {{"Sampling.DimensionDivisor", "[3, 4, 1]"}};
        const Settings upgraded = {{"UpgradeToMLModelV2", "true"}};
        subject.combinedModes = {split.with(divisor), upgraded.with(split), upgraded.with(divisor)};
        sweep(subject, report);
    }
}

} // namespace Ravelith::ML::KeySweep

// The algorithms of the algorithm factories, as the host runs them (`run ALGO --in FILE --set KEY=VALUE`): each made
// on its data, configured with the settings, every setting that it leaves without effect named as the host names it,
// and run; the images that it gives are its result.
#include "KeySweep.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/plugin/MLAlgorithmFactory.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>

namespace Ravelith::ML::KeySweep {

namespace {

/// A float image of 8 × 7 × 6 voxels of spacing 1 × 1.25 × 1.5 and values that differ between neighbours, named; the
/// reference of "reference" is one of 8 × 6 × 5 voxels of spacing 2, which reaches beyond it.
std::unique_ptr<SharedImageSet> algorithmImage(bool reference)
{
    const int w = 8, h = reference ? 6 : 7, d = reference ? 5 : 6;
    std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, w, h, d, 1));
    float* values = static_cast<float*>(image->data());
    for (size_t i = 0; i < image->numElements(); ++i)
        values[i] = static_cast<float>((i * 7) % 13) * 0.25f - 1.f;
    image->setSpacing(reference ? Eigen::Vector3d(2, 2, 2) : Eigen::Vector3d(1, 1.25, 1.5), true);
    auto set = std::make_unique<SharedImageSet>();
    set->add(image);
    set->setName(reference ? "reference" : "swept input");
    return set;
}

/// What an algorithm needs: the settings that make it act on its image, values of its keys that their types alone do
/// not give, and why the sweep does not run it where it does not.
struct AlgorithmNeeds
{
    Settings base;
    std::map<std::string, std::vector<std::string>> values = {};
    std::string notRun = {};
};

const std::map<std::string, AlgorithmNeeds>& algorithmNeeds()
{
    const auto notRun = [](std::string why) { return AlgorithmNeeds{{}, {}, std::move(why)}; };
    static const std::string model = "it runs a model file, whose keys the sweep of model files sweeps, on data of its "
                                     "own kind; the sweep gives its own keys no input";
    static const std::string segmentation = "an algorithm of the segmentation plug-in, which the tests stand in for "
                                            "with algorithms that record what they are given";
    static const std::string io = "it reads or writes a file of its format as the host loads and saves them; the "
                                  "sweep gives its keys no input";
    static const std::map<std::string, AlgorithmNeeds> table = {
        {"Base.ImageResampling", {{}, {{"targetSpacing", {"[2, 2, 2]"}}, {"targetDimensions", {"[4, 3, 2]"}}}}},
        {"ML.OperationsSequence",
         {{{"yamlText", "\"- Clip: {min: 0, max: 1}\""}},
          {{"yamlText", {"\"- Clip: {min: 0, max: 2}\""}},
           {"configPath", {"SWEEP_SEQUENCE"}},
           {"section", {"other"}}}}},
        {"ML.AddPositionAsChannel", {{}}},
        {"IO.RavelithFileIo", notRun(io)},
        {"IO.MetaImageIo", notRun(io)},
        {"IO.ImageIo", notRun(io)},
        {"IO.NiftiIo", notRun(io)},
        {"ML.KeypointSetIo", notRun(io)},
        {"ML.BoundingBoxSetIo", notRun(io)},
        {"ML.MachineLearningModel", notRun(model)},
        {"ML.LandmarkPrediction", notRun(model)},
        {"ML.MRIBiasFieldCorrection", notRun(model)},
        {"ML.LocalConvolutionalNetwork", notRun(model)},
        {"ML.DISAFeatures", notRun(model)},
        {"ML.LocalizeSegment", notRun(model)},
        {"ML.MeshSegmentation", notRun(model)},
        {"ML.CreatePixelwiseLearningStream", notRun(model)},
        {"ML.GroupToDataItem", notRun("it groups the data of a selection into one data item, which the sweep gives "
                                      "no input of")},
        {"ML.Metric", notRun("it computes a metric, whose keys the metric tests sweep, and gives no data")},
        {"Seg.LabelToMesh", notRun(segmentation)},
        {"Seg.FillLabelmapHoles", notRun(segmentation)},
        {"Seg.ConvolutionalCRF", notRun(segmentation)},
        {"ML.KeypointExtraction", notRun("it extracts keypoints from the heat maps of a model's prediction, which the "
                                         "sweep gives no input of")},
    };
    return table;
}

/// The settings as a --props file gives them, the word SWEEP_SEQUENCE standing for a sequence file of the sweep.
std::unique_ptr<Properties> propertiesOf(const Settings& settings)
{
    std::string text = withPaths(settings.yamlLines(""));
    if (const size_t at = text.find("SWEEP_SEQUENCE"); at != std::string::npos)
        text.replace(at, 14, sweepFile("sequence.yaml", "preprocessing:\n    - Clip: {min: 0, max: 0.5}\n"));
    return PropertiesYAML::createFromString(text.empty() ? "{}" : text);
}

/// Runs the algorithm on its image or, by name, on another input: "reference" (its image and a reference set of
/// another grid, as two files given to `run`), "described" (what it writes of its configuration, as `keys` prints it,
/// without a run).
Outcome runAlgorithm(const std::string& id, const Settings& settings, const std::string& input)
{
    if (!input.empty() && input != "reference" && input != "described")
        throw std::runtime_error("no input of algorithms is named " + input);
    Outcome outcome;
    const std::unique_ptr<SharedImageSet> image = algorithmImage(false);
    const std::unique_ptr<SharedImageSet> reference = algorithmImage(true);
    DataList data;
    data.add(image.get());
    if (input == "reference")
        data.add(reference.get());
    outcome.messages = messagesOf([&] {
        const std::unique_ptr<Properties> properties = propertiesOf(settings);
        std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(id, data);
        if (!properties || !algorithm)
        {
            outcome.refusal = properties ? "not made on its data" : "the settings do not read";
            return;
        }
        if (!algorithm->configure(properties.get()))
        {
            outcome.refusal = "the settings are refused";
            return;
        }
        // As the host names them once the algorithm is configured.
        for (const SettingWithoutEffect& setting : settingsWithoutEffect(properties.get(), algorithm->parameters()))
            Log::write(Log::Warning, id, "{}", withoutEffectMessage(setting, "algorithm"));
        outcome.made = true;
        if (input == "described")
        {
            Properties written;
            algorithm->configuration(&written);
            outcome.fingerprint = "|described " + PropertiesYAML::saveToString(written);
            outcome.ran = true;
            return;
        }
        OwningDataList output = AlgorithmUtils::execute(*algorithm);
        DataItem item;
        for (int k = 0; output.size() > 0; ++k)
        {
            std::unique_ptr<Data> data = output.extractItem(0);
            if (auto* set = dynamic_cast<SharedImageSet*>(data.get()))
            {
                data.release();
                outcome.fingerprint += "|name " + set->name();
                item.set(fmt::format("output {}", k), std::shared_ptr<SharedImageSet>(set));
            }
        }
        outcome.ran = !item.elements().empty();
        outcome.fingerprint += outcome.ran ? fingerprint(item)
                                           : fmt::format("|no output, status {}", algorithm->status());
        if (!outcome.ran)
            outcome.failures = fmt::format("no output (status {})", algorithm->status());
    });
    return outcome;
}

/// The keys of the algorithm made on its image: its parameters, with their values, those that name a choice of words
/// or are switches selecting modes.
std::vector<SweptKey> algorithmKeys(const std::string& id, const AlgorithmNeeds& need, std::string& fault)
{
    const std::unique_ptr<SharedImageSet> image = algorithmImage(false);
    DataList data;
    data.add(image.get());
    std::unique_ptr<Algorithm> algorithm;
    messagesOf([&] { algorithm = FactoryRegistry::get().instantiateAlgorithm(id, data); });
    if (!algorithm)
    {
        fault = "algorithm " + id + " cannot be made on an image";
        return {};
    }
    if (const std::unique_ptr<Properties> base = propertiesOf(need.base))
        messagesOf([&] { algorithm->configure(base.get()); });
    Properties written;
    algorithm->configuration(&written);
    std::vector<SweptKey> keys;
    for (const ParameterBase* parameter : algorithm->parameters())
    {
        std::vector<std::string> values = derivedValues(*parameter, written);
        if (const auto given = need.values.find(parameter->name()); given != need.values.end())
            values = given->second;
        const bool mode = parameter->valueDescription() == "true or false" ||
                          written.paramAttribute(parameter->name(), "values");
        keys.push_back({parameter->name(), std::move(values), mode});
    }
    return keys;
}

/// The library's algorithms in the registry, as the plug-in registers them, while it lives (with the container
/// plug-ins that the factory adds).
class RegisteredLibraryAlgorithms
{
public:
    RegisteredLibraryAlgorithms()
    {
        const size_t before = RavelithFile::plugins().size();
        m_factory = FactoryRegistry::get().registerFactory(std::make_unique<MLAlgorithmFactory>());
        const auto after = RavelithFile::plugins();
        m_plugins.assign(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    }
    ~RegisteredLibraryAlgorithms()
    {
        FactoryRegistry::get().unregisterFactory(m_factory);
        for (RavelithFilePlugin* plugin : m_plugins)
            RavelithFile::removePlugin(plugin);
    }
    RegisteredLibraryAlgorithms(const RegisteredLibraryAlgorithms&) = delete;
    RegisteredLibraryAlgorithms& operator=(const RegisteredLibraryAlgorithms&) = delete;

private:
    AlgorithmFactory* m_factory = nullptr;
    std::vector<RavelithFilePlugin*> m_plugins;
};

} // namespace

void sweepAlgorithms(Report& report)
{
    const RegisteredLibraryAlgorithms library;
    for (const AlgorithmFactory::Descriptor& descriptor : FactoryRegistry::get().algorithmDescriptors())
    {
        const std::string& id = descriptor.id;
        if (!swept(id))
            continue;
        const auto found = algorithmNeeds().find(id);
        if (found == algorithmNeeds().end())
        {
            report.faults.push_back("algorithm " + id + ": the sweep gives it no input and says not why");
            continue;
        }
        const AlgorithmNeeds& need = found->second;
        if (!need.notRun.empty())
        {
            report.notRun.push_back("algorithm " + id + ": " + need.notRun);
            continue;
        }
        Subject subject;
        subject.family = "algorithm";
        subject.name = id;
        subject.base = need.base;
        std::string fault;
        subject.keys = algorithmKeys(id, need, fault);
        if (!fault.empty())
        {
            report.faults.push_back(fault);
            continue;
        }
        subject.run = [id](const Settings& settings) { return runAlgorithm(id, settings, {}); };
        subject.runOn = [id](const Settings& settings, const std::string& input) {
            return runAlgorithm(id, settings, input);
        };
        // What `keys` prints for it: its configuration, the settings of a --props file.
        subject.runPrinted = [id](const Settings& settings, const std::string& input) -> std::optional<Outcome> {
            const std::unique_ptr<SharedImageSet> image = algorithmImage(false);
            DataList data;
            data.add(image.get());
            std::optional<Settings> printed;
            messagesOf([&] {
                const std::unique_ptr<Properties> properties = propertiesOf(settings);
                std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(id, data);
                if (!properties || !algorithm || !algorithm->configure(properties.get()))
                    return;
                Properties written;
                algorithm->configuration(&written);
                printed = printedSettings(id, written, {});
            });
            if (!printed)
                return std::nullopt;
            return runAlgorithm(id, *printed, input);
        };
        sweep(subject, report);
    }
}

} // namespace Ravelith::ML::KeySweep

// The algorithms of the algorithm factories, as the host runs them (`run ALGO --in FILE --set KEY=VALUE`): each made
// on the data of its files, configured with the settings, every setting that it leaves without effect named as the
// host names it, and run; what it gives (its data of every kind, what it changes of its data in place, a metric's
// results) is its result. The readers and writers of files run as the host's loading and saving runs them, on a file
// of the sweep's folder, whose bytes are their result.
#include "KeySweep.h"

#include <RavelithML/algorithms/ExtractImageDescriptorsAlgorithm.h>
#include <RavelithML/apps/CreatePixelwiseLearningStreamAlgorithm.h>
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataAlgorithm.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/metrics/MetricAlgorithm.h>
#include <RavelithML/model/NetworkTrainingFileGenerator.h>
#include <RavelithML/modelalgorithms/HyperSpaceAlgorithm.h>
#include <RavelithML/modelalgorithms/ModalitySynthesisAlgorithm.h>
#include <RavelithML/plugin/MLAlgorithmFactory.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Stream/ImageStream.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <typeinfo>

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

/// A uint8 label map of 8 × 7 × 6 voxels, marked as one: a box of label 1 with a hole of one voxel in it, and a
/// smaller box of label 2; the prediction ("prediction", else "target") has its boxes shifted by a voxel.
std::unique_ptr<SharedImageSet> labelMap(const std::string& name, bool shifted)
{
    const int w = 8, h = 7, d = 6;
    std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, w, h, d, 1));
    auto* values = static_cast<uint8_t*>(image->data());
    const int s = shifted ? 1 : 0;
    for (int z = 1; z < 5; ++z)
        for (int y = 1; y < 6; ++y)
            for (int x = 1; x < 7; ++x)
            {
                uint8_t label = 0;
                if (x >= 1 + s && x <= 4 + s && y >= 1 && y <= 4 && z >= 1 && z <= 4)
                    label = 1;
                if (x == 2 + s && y == 2 && z == 2)
                    label = 0;
                if (x >= 5 && y >= 4 + s && z >= 3)
                    label = 2;
                values[(z * h + y) * w + x] = label;
            }
    auto set = std::make_unique<SharedImageSet>();
    set->add(image);
    set->setModality(Data::LABEL);
    set->get(0)->setModality(Data::LABEL);
    set->setName(name);
    return set;
}

/// A float heat map of 9 × 8 × 5 voxels (times the scale) of two channels, each a blob of a few voxels around a point
/// of its own and a weaker one beside it.
std::unique_ptr<SharedImageSet> heatMap(int scale)
{
    const int w = 9 * scale, h = 8 * scale, d = 5 * scale;
    std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, w, h, d, 2));
    auto* values = static_cast<float*>(image->data());
    const Eigen::Vector3d centres[2][2] = {{{2, 2, 2}, {6, 5, 2}}, {{5, 2, 1}, {2, 6, 3}}};
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    double value = 0;
                    for (int b = 0; b < 2; ++b)
                        value += (b == 0 ? 1.0 : 0.4) *
                                 std::exp(-(Eigen::Vector3d(x, y, z) - scale * centres[c][b]).squaredNorm() /
                                          (2.0 * scale * scale));
                    values[((z * h + y) * w + x) * 2 + c] = static_cast<float>(value);
                }
    auto set = std::make_unique<SharedImageSet>();
    set->add(image);
    set->setName("heat map");
    return set;
}

/// A float image of 16 × 14 × 10 voxels, dark but for a bright box of 5 × 4 × 3 voxels off its centre.
std::unique_ptr<SharedImageSet> brightBox()
{
    const int w = 16, h = 14, d = 10;
    std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, w, h, d, 1));
    auto* values = static_cast<float*>(image->data());
    for (int z = 5; z < 8; ++z)
        for (int y = 3; y < 7; ++y)
            for (int x = 9; x < 14; ++x)
                values[(z * h + y) * w + x] = static_cast<float>(1 + (x + y + z) % 3);
    auto set = std::make_unique<SharedImageSet>();
    set->add(image);
    set->setName("bright box");
    return set;
}

/// A tetrahedron of four vertices and four faces.
std::unique_ptr<Mesh> tetrahedron()
{
    return std::make_unique<Mesh>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}},
                                  std::vector<Mesh::Face>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, "mesh");
}

/// Keypoints of two frames, of two and one labels.
std::unique_ptr<KeypointSet> keypoints()
{
    auto points = std::make_unique<KeypointSet>(
        KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}, {Eigen::Vector3d(4, 5, 6)}}, {{Eigen::Vector3d(-1, 0, 2)}}});
    points->setName("keypoints");
    return points;
}

/// Boxes of one frame.
std::unique_ptr<BoundingBoxSet> boxes()
{
    auto set = std::make_unique<BoundingBoxSet>(BoundingBoxSet::Table{
        {{Box{Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(2, 2, 1)}}}});
    set->setName("boxes");
    return set;
}

/// What an algorithm needs: the settings that make it act on its data, values of its keys that their types alone do
/// not give, the data that it is made on by input (its own for the empty name) and, for the reader and writer of a
/// file, the extension of the file that it writes; why the sweep does not run it where it does not, with a check that
/// tells what no longer holds of that (empty while it holds).
struct AlgorithmNeeds
{
    Settings base;
    std::map<std::string, std::vector<std::string>> values = {};
    std::function<OwningDataList(const std::string& input)> data = nullptr;
    std::string writes = {};
    /// Keys that select modes beside the switches and the choices of words, and modes that several keys select
    /// together.
    std::set<std::string> modes = {};
    std::vector<Settings> combined = {};
    std::string notRun = {};
    std::function<std::string()> stillNotRun = nullptr;
};

OwningDataList listOf(std::vector<std::unique_ptr<Data>> data)
{
    return OwningDataList(std::move(data));
}

/// The sweep's image, with the reference set as a second file for "reference".
OwningDataList imageData(const std::string& input)
{
    std::vector<std::unique_ptr<Data>> data;
    data.push_back(algorithmImage(false));
    if (input == "reference")
        data.push_back(algorithmImage(true));
    return listOf(std::move(data));
}

/// What makes each algorithm of the registry act, by id.
const std::map<std::string, AlgorithmNeeds>& algorithmNeeds()
{
    const auto only = [](std::function<std::unique_ptr<Data>()> make) {
        return [make](const std::string&) {
            return listOf([&] {
                std::vector<std::unique_ptr<Data>> data;
                data.push_back(make());
                return data;
            }());
        };
    };
    const auto labelMaps = [](const std::string&) {
        std::vector<std::unique_ptr<Data>> data;
        data.push_back(labelMap("prediction", true));
        data.push_back(labelMap("target", false));
        return listOf(std::move(data));
    };
    using Values = std::map<std::string, std::vector<std::string>>;
    const auto withValues = [](Values values, const Values& more) {
        values.insert(more.begin(), more.end());
        return values;
    };
    // The settings of a keypoint extraction on the heat map: a cutoff above its maxima, a distance below that of its
    // blobs, a weight above the weaker blob's, one cluster inside; the local maxima smoothed.
    const Values extraction = {{"blobIntensityCutoff", {"2"}},
                               {"minClusterDistance", {"3"}},
                               {"minClusterWeight", {"8"}},
                               {"maxInternalClusters", {"1"}},
                               {"Cluster Merging Mode", {"1"}}};
    const std::vector<Settings> localMax = {{{"keypointExtractionMode", "2"}, {"runSmoothing", "true"}}};
    static const std::map<std::string, AlgorithmNeeds> table = {
        {"Base.ImageResampling", {{}, {{"targetSpacing", {"[2, 2, 2]"}}, {"targetDimensions", {"[4, 3, 2]"}}}}},
        {"ML.OperationsSequence",
         {{{"yamlText", "\"- Clip: {min: 0, max: 1}\""}},
          {{"yamlText", {"\"- Clip: {min: 0, max: 2}\""}},
           {"configPath", {"SWEEP_SEQUENCE"}},
           {"section", {"other"}}}}},
        {"ML.AddPositionAsChannel", {{}}},
        // The files that a run reads and writes: the sweep's image, label maps, keypoints and boxes saved to a file
        // of the sweep's folder.
        {"IO.RavelithFileIo", {{}, {}, nullptr, "vkt"}},
        {"IO.MetaImageIo", {{}, {}, nullptr, "mha"}},
        {"IO.NiftiIo", {{}, {}, nullptr, "nii"}},
        {"IO.ImageIo",
         {{},
          {},
          only([] {
              std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 5, 4, 1, 1));
              for (size_t i = 0; i < image->numElements(); ++i)
                  static_cast<uint8_t*>(image->data())[i] = static_cast<uint8_t>(i * 9);
              auto set = std::make_unique<SharedImageSet>(image);
              set->setName("picture");
              return set;
          }),
          "png"}},
        {"ML.KeypointSetIo", {{}, {}, only(keypoints), "vkt"}},
        {"ML.BoundingBoxSetIo", {{}, {}, only(boxes), "vkt"}},
        // The algorithms that run a model: the sweep's model, whose engine marks what it is given.
        {"ML.MachineLearningModel", {{{"configPath", "SWEEP_MODEL"}}, {{"configPath", {"IDENTITY_MODEL"}}}}},
        // The model predicts heat maps at half their resolution, whose maxima lie elsewhere than the input's.
        {"ML.LandmarkPrediction",
         {{{"predictionConfigFile", "HALF_MODEL"}},
          withValues(extraction, {{"predictionConfigFile", {"IDENTITY_MODEL"}}}),
          only([] { return heatMap(2); }),
          {},
          {},
          localMax}},
        {"ML.MRIBiasFieldCorrection",
         {{{"modelPreset", "0"}, {"configPath", "SWEEP_MODEL"}, {"fieldDimensions", "[8, 8, 8]"}},
          {{"configPath", {"IDENTITY_MODEL"}}, {"fieldSmoothingHalfKernel", {"1"}}}}},
        {"ML.LocalConvolutionalNetwork",
         {{{"Center", "[0, 0, 0]"}, {"ROI", "[6, 6, 6]"}, {"Model Config File", "SWEEP_MODEL"}},
          {{"Model Config File", {"IDENTITY_MODEL"}}}}},
        {"ML.DISAFeatures", {{{"model", "1"}, {"modelPath", "SWEEP_MODEL"}}, {{"modelPath", {"IDENTITY_MODEL"}}}}},
        // The coarse model finds the bright box of the image, which the fine one segments.
        {"ML.LocalizeSegment",
         {{{"lowResNetPath", "IDENTITY_MODEL"}, {"highResNetPath", "SWEEP_MODEL"}},
          {{"lowResNetPath", {"HALF_MODEL"}}, {"highResNetPath", {"IDENTITY_MODEL"}}, {"percentile", {"0.3"}}},
          only(brightBox)}},
        {"ML.MeshSegmentation",
         {{{"modelPath", "GRAPH_MODEL"}}, {{"modelPath", {"EDGE_GRAPH_MODEL"}}}, only(tetrahedron)}},
        {"ML.CreatePixelwiseLearningStream",
         {{},
          {},
          nullptr,
          {},
          {},
          {},
          "it runs on a live image stream, which no file that `run` is given holds",
          [] {
              // None of the data that files give makes it.
              for (const std::string& input : {std::string(), std::string("reference")})
                  if (FactoryRegistry::get().instantiateAlgorithm("ML.CreatePixelwiseLearningStream",
                                                                  imageData(input).dataListView()))
                      return std::string("it is made on the sweep's image");
              return std::string();
          }}},
        {"ML.GroupToDataItem",
         {{},
          {},
          [](const std::string&) {
              std::vector<std::unique_ptr<Data>> data;
              data.push_back(algorithmImage(false));
              data.push_back(keypoints());
              return listOf(std::move(data));
          }}},
        {"ML.Metric", {{}, {{"crop_margin", {"1"}}}, labelMaps}},
        {"ML.KeypointExtraction", {{}, extraction, only([] { return heatMap(1); }), {}, {}, localMax}},
        {"Seg.LabelToMesh", {{}, {}, only([] { return labelMap("labels", false); })}},
        {"Seg.FillLabelmapHoles", {{}, {}, only([] { return labelMap("labels", false); })}},
        {"Seg.ConvolutionalCRF", {{}, {}, labelMaps}},
    };
    return table;
}

/// The settings as a --props file gives them, the word SWEEP_SEQUENCE standing for a sequence file of the sweep, and
/// the words of model files of version 8 for such files (besides those of withPaths): SPACING_MODEL, whose identity
/// engine gives back the image of an item that holds a spacing beside it; HALF_MODEL, whose engine predicts
/// its images at half their resolution (twice the spacing); GRAPH_MODEL, whose identity engine gives the node features
/// of a graph back as its prediction of the nodes, and EDGE_GRAPH_MODEL, which gives back the features of the edges
/// (as many rows as there are edges, more than nodes).
std::unique_ptr<Properties> propertiesOf(const Settings& settings)
{
    std::string text = withPaths(settings.yamlLines(""));
    const auto model = [](const std::string& name, const std::string& output, const std::string& engine) {
        return sweepFile(name, "Version: 8\nType: NeuralNetwork\nPredictionOutput: [" + output +
                                   "]\nEngine:\n    Name: " + engine + "\n    ModelFile: none.bin\n");
    };
    const std::pair<const char*, std::function<std::string()>> words[] = {
        {"SWEEP_SEQUENCE",
         [] { return sweepFile("sequence.yaml", "preprocessing:\n    - Clip: {min: 0, max: 0.5}\n"); }},
        {"SPACING_MODEL",
         [&] {
             return model("spacing-model.yaml", "Image",
                          "identity\n    InputFields: [image, spacing]\n    OutputFields: [image]");
         }},
        {"HALF_MODEL", [&] { return model("half-model.yaml", "Image", "half_resolution"); }},
        {"EDGE_GRAPH_MODEL",
         [&] {
             return model("edge-graph-model.yaml", "Tensor",
                          "identity\n    InputFields: [edge_attr]\n    OutputFields: [nodePrediction]");
         }},
        {"GRAPH_MODEL",
         [&] {
             return model("graph-model.yaml", "Tensor",
                          "identity\n    InputFields: [x]\n    OutputFields: [nodePrediction]");
         }},
    };
    for (const auto& [word, path] : words)
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word))
            text.replace(at, std::string(word).size(), path());
    return PropertiesYAML::createFromString(text.empty() ? "{}" : text);
}

/// The parameters that the host names the settings of: the algorithm's, and those of a metric's metric.
std::vector<ParameterBase*> parametersOf(const Algorithm& algorithm)
{
    std::vector<ParameterBase*> parameters = algorithm.parameters();
    if (const auto* metric = dynamic_cast<const MetricAlgorithm*>(&algorithm); metric && metric->metric())
        parameters.insert(parameters.end(), metric->metric()->parameters().begin(),
                          metric->metric()->parameters().end());
    return parameters;
}

/// What a data object holds, as the fingerprint of an item holds its elements: images, keypoints and boxes as elements,
/// point clouds and meshes by their points, other data by what it says of itself.
std::string fingerprintOfData(const Data& data)
{
    std::string out = fmt::format("|{} '{}'", typeid(data).name(), data.name());
    DataItem item;
    if (const auto* set = dynamic_cast<const SharedImageSet*>(&data))
        item.set("data", std::shared_ptr<SharedImageSet>(set->clone(SharedImageSet::DeepCopy)));
    else if (const auto* points = dynamic_cast<const KeypointSet*>(&data))
        item.set("data", *points);
    else if (const auto* set = dynamic_cast<const BoundingBoxSet*>(&data))
        item.set("data", *set);
    else if (const auto* inner = dynamic_cast<const DataItem*>(&data))
        return out + fingerprint(*inner);
    else if (const auto* cloud = dynamic_cast<const PointCloud*>(&data))
    {
        for (const Eigen::Vector3d& p : cloud->points())
            out += fmt::format(" ({:.6g} {:.6g} {:.6g})", p.x(), p.y(), p.z());
        return out;
    }
    else if (const auto* mesh = dynamic_cast<const Mesh*>(&data))
    {
        for (int v = 0; v < mesh->numberOfVertices(); ++v)
            out += fmt::format(" ({:.6g} {:.6g} {:.6g})", mesh->vertex(v).x(), mesh->vertex(v).y(),
                               mesh->vertex(v).z());
        for (int f = 0; f < mesh->numberOfFaces(); ++f)
            out += fmt::format(" [{} {} {}|{}]", mesh->faceVertices(f)[0], mesh->faceVertices(f)[1],
                               mesh->faceVertices(f)[2], mesh->hasFaceLabels() ? mesh->faceLabel(f) : -1);
        return out;
    }
    else
        return out + " " + data.describe();
    return out + fingerprint(item);
}

/// Runs the algorithm on its data or, by name, on other data of its row: "reference" (its image and a reference set
/// of another grid, as two files given to `run`), "engine" (its data, with what the engine of the sweep's model was
/// handed: handed()).
Outcome runConfigured(const std::string& id, const AlgorithmNeeds& need,
                      const std::function<std::unique_ptr<Properties>()>& settings, const std::string& input);

Outcome runAlgorithm(const std::string& id, const AlgorithmNeeds& need, const Settings& settings,
                     const std::string& input)
{
    return runConfigured(
        id, need, [&] { return propertiesOf(settings); }, input);
}

/// The same, configured with the tree that the function gives (null: settings that do not read).
Outcome runConfigured(const std::string& id, const AlgorithmNeeds& need,
                      const std::function<std::unique_ptr<Properties>()>& settings, const std::string& input)
{
    if (!input.empty() && input != "reference" && input != "engine")
        throw std::runtime_error("no input of algorithms is named " + input);
    handed().clear();
    Outcome outcome;
    OwningDataList data = need.data ? need.data(input) : imageData(input);
    const std::string location = need.writes.empty() ? std::string() : sweepFolder() + "/written." + need.writes;
    outcome.messages = messagesOf([&] {
        const std::unique_ptr<Properties> properties = settings();
        std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(id, data.dataListView());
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
        for (const SettingWithoutEffect& setting : settingsWithoutEffect(properties.get(), parametersOf(*algorithm)))
            Log::write(Log::Warning, id, "{}", withoutEffectMessage(setting, "algorithm"));
        outcome.made = true;
        // A writer saves to a file of the sweep's folder, as the host's saving gives it one.
        auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
        if (io)
        {
            Filesystem::File(location).remove();
            io->setLocation(location);
        }
        const OwningDataList output = AlgorithmUtils::execute(*algorithm);
        outcome.fingerprint += fmt::format("|status {}", algorithm->status());
        if (io)
        {
            std::ifstream in(location, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            outcome.fingerprint += fmt::format("|wrote {} bytes {}", bytes.str().size(),
                                               std::hash<std::string>{}(bytes.str()));
        }
        for (const auto& object : output)
            if (object)
                outcome.fingerprint += fingerprintOfData(*object);
        // What it changes of its data in place, and a metric's results.
        outcome.fingerprint += "|its data after the run";
        for (const auto& object : data)
            outcome.fingerprint += fingerprintOfData(*object);
        std::vector<std::string> results;
        if (const auto* metric = dynamic_cast<const MetricAlgorithm*>(algorithm.get()))
            results = metric->resultLines();
        for (const std::string& line : results)
            outcome.fingerprint += "|result " + line;
        outcome.ran = algorithm->status() == Algorithm::Success &&
                      (!output.empty() || !results.empty() || (io && Filesystem::File(location).exists()) ||
                       id == "Seg.FillLabelmapHoles");
        if (!outcome.ran)
            outcome.failures = fmt::format("no result (status {})", algorithm->status());
    });
    if (input == "engine")
        outcome.fingerprint += handed();
    return outcome;
}

/// The other values of a number that names one of the choices of the attribute "values" (an enumeration).
std::vector<std::string> otherChoices(const Properties& written, const std::string& key)
{
    const std::string choices = written.paramAttribute(key, "values").value_or("");
    const std::optional<std::string> current = written.paramText(key);
    std::vector<std::string> others;
    const int count = static_cast<int>(std::count(choices.begin(), choices.end(), ',')) + 1;
    for (int k = 0; k < count; ++k)
        if (std::to_string(k) != current.value_or(""))
            others.push_back(std::to_string(k));
    return others;
}

/// Values of a key that the algorithm reads by its own code, from what it writes of it: the other choices of a number
/// that names one, the other state of a switch, each number changed by its size; nothing for a text.
std::vector<std::string> writtenValues(const Properties& written, const std::string& key)
{
    const int type = written.paramType(key);
    const std::optional<std::string> current = written.paramText(key);
    if (type == PropertiesDetail::Enumeration && written.paramAttribute(key, "values"))
        return otherChoices(written, key);
    if (type == PropertiesDetail::Bool)
        return derivedValues("true or false", current);
    if (type == PropertiesDetail::Text || type == PropertiesDetail::FilePath || !current)
        return {};
    const bool whole = (type & ~PropertiesDetail::VectorBit) == PropertiesDetail::Integer;
    return derivedValues(PropertiesDetail::isListType(type) ? (whole ? "a list of whole numbers" : "a list of numbers")
                                                            : (whole ? "one whole number" : "one number"),
                         current);
}

/// The keys of the algorithm made on its data with the settings: its parameters (a metric's among them), with their
/// values, those that are switches, name a choice or are given as selecting one selecting modes, and the keys that it
/// reads by its own code, as its configuration writes them.
std::vector<SweptKey> keysWith(const std::string& id, const AlgorithmNeeds& need, const Settings& settings)
{
    OwningDataList data = need.data ? need.data({}) : imageData({});
    std::unique_ptr<Algorithm> algorithm;
    messagesOf([&] {
        algorithm = FactoryRegistry::get().instantiateAlgorithm(id, data.dataListView());
        if (const std::unique_ptr<Properties> properties = propertiesOf(settings); algorithm && properties)
            algorithm->configure(properties.get());
    });
    if (!algorithm)
        return {};
    Properties written;
    algorithm->configuration(&written);
    std::vector<SweptKey> keys;
    std::set<std::string> seen;
    const auto add = [&](const std::string& key, std::vector<std::string> values, bool mode) {
        if (const auto given = need.values.find(key); given != need.values.end())
            values = given->second;
        keys.push_back({key, std::move(values), mode || need.modes.count(key) > 0});
    };
    for (const ParameterBase* parameter : parametersOf(*algorithm))
    {
        if (!seen.insert(parameter->name()).second)
            continue;
        // What the configuration leaves out, the parameter writes.
        Properties own;
        parameter->configuration(&own);
        const Properties& from = written.paramText(parameter->name()) ? written : own;
        const bool enumeration = from.paramType(parameter->name()) == PropertiesDetail::Enumeration &&
                                 from.paramAttribute(parameter->name(), "values");
        add(parameter->name(), enumeration ? otherChoices(from, parameter->name()) : derivedValues(*parameter, from),
            parameter->valueDescription() == "true or false" || from.paramAttribute(parameter->name(), "values"));
    }
    for (const std::string& key : written.paramNames())
        if (seen.insert(key).second)
        {
            const int type = written.paramType(key);
            add(key, writtenValues(written, key),
                type == PropertiesDetail::Bool || type == PropertiesDetail::Enumeration);
        }
    return keys;
}

/// The keys of the algorithm in its base settings and in each mode that they select (a metric's keys in the mode of
/// its name), each with the values of the first settings that give it.
std::vector<SweptKey> algorithmKeys(const std::string& id, const AlgorithmNeeds& need, std::string& fault)
{
    std::vector<SweptKey> keys = keysWith(id, need, need.base);
    if (keys.empty() &&
        !FactoryRegistry::get().instantiateAlgorithm(id, (need.data ? need.data({}) : imageData({})).dataListView()))
    {
        fault = "algorithm " + id + " cannot be made on its data";
        return {};
    }
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k].selectsMode)
            for (const std::string& value : std::vector<std::string>(keys[k].values))
                for (SweptKey& key : keysWith(id, need, need.base.with({{keys[k].name, value}})))
                    if (std::none_of(keys.begin(), keys.end(),
                                     [&](const SweptKey& known) { return known.name == key.name; }))
                        keys.push_back(std::move(key));
    return keys;
}

/// An algorithm that the registry does not hold, as a host makes and runs it: on its data, through its compatibility
/// hook (or its constructor), with the settings that make it act; what it does once configured fills the outcome.
struct HostMadeAlgorithm
{
    std::string id;
    Settings base;
    std::function<OwningDataList()> data;
    std::function<std::unique_ptr<Configurable>(const DataList&)> make;
    std::function<void(Configurable&, Outcome&)> act;
    std::set<std::string> keepsValueNotRead = {};
};

/// The algorithm of the class made through its compatibility hook.
template <typename T>
std::unique_ptr<Configurable> madeCompatible(const DataList& data)
{
    Algorithm* created = nullptr;
    if (!T::createCompatible(data, &created))
        return nullptr;
    return std::unique_ptr<Configurable>(created);
}

/// Computes the algorithm: its status, the files that it writes in the sweep's folder and its output, each data by
/// what it holds or, with `byGridOnly`, by the grids and kinds of its images alone (for what draws from engines of
/// the whole process, which no run can start again).
void computed(Configurable& object, Outcome& outcome, bool byGridOnly = false)
{
    auto& algorithm = dynamic_cast<Algorithm&>(object);
    outcome.fingerprint += filesWrittenBy([&] { algorithm.compute(); });
    outcome.fingerprint += fmt::format("|status {}", algorithm.status());
    const OwningDataList output = algorithm.takeOutput();
    for (const auto& data : output)
    {
        if (!data)
            continue;
        const auto* set = dynamic_cast<const SharedImageSet*>(data.get());
        if (!byGridOnly || !set)
            outcome.fingerprint += fingerprintOfData(*data);
        else
            for (int i = 0; i < set->size(); ++i)
            {
                const ImageDescriptor& d = set->get(i)->descriptor();
                outcome.fingerprint += fmt::format("|'{}' {} × {} × {} × {} of type {}, modality {}", set->name(),
                                                   d.width(), d.height(), d.slices(), d.channels(),
                                                   static_cast<int>(d.pixelType()), static_cast<int>(set->modality()));
            }
    }
    outcome.ran = algorithm.status() == Algorithm::Success;
    if (!outcome.ran)
        outcome.failures = fmt::format("status {}", algorithm.status());
}

/// The generator's master files in a folder of the sweep's own, which it reads while it is the default folder of the
/// models.
class GeneratorMasters
{
public:
    GeneratorMasters()
    {
        if (m_settings.contains(Ravelith::Settings::defaultModelFolderKey))
            m_saved = m_settings.value(Ravelith::Settings::defaultModelFolderKey);
        const std::string folder = sweepFolder() + "/generator";
        std::filesystem::create_directories(folder + "/Masters");
        for (const char* prefix : {"Master_", "MasterDeploy_"})
            sweepFile(std::string("generator/Masters/") + prefix + "FullyConvolutionalClassification.prototxt",
                      "train: [TRAINING_DATA_LIST]\nbatch: [BATCH_SIZE] filters: [NB_FILTERS] [NB_FILTERS_3]\n"
                      "kernel: [KERNEL_SIZE] [PADDING] pool: [POOLING_SIZE] drop: [DROPOUT_RATIO]\n"
                      "width: [LAST_LAYER_WIDTH] labels: [NB_LABELS]\n[INPUT_SHAPE]\n");
        m_settings.setDefaultModelFolder(folder);
    }
    ~GeneratorMasters()
    {
        if (m_saved)
            m_settings.setValue(Ravelith::Settings::defaultModelFolderKey, *m_saved);
        else
            m_settings.remove(Ravelith::Settings::defaultModelFolderKey);
    }
    GeneratorMasters(const GeneratorMasters&) = delete;
    GeneratorMasters& operator=(const GeneratorMasters&) = delete;

private:
    Ravelith::Settings m_settings;
    std::optional<std::string> m_saved;
};

/// A uint8 image of 6 × 4 voxels of three frames, with a list of words for each frame in the set's combined
/// properties.
std::unique_ptr<SharedImageSet> byteFrames()
{
    auto set = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < 3; ++frame)
    {
        std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 6, 4, 1, 1));
        for (size_t i = 0; i < image->numElements(); ++i)
            static_cast<uint8_t*>(image->data())[i] = static_cast<uint8_t>(i * 11 + frame * 40);
        set->add(image);
    }
    set->properties().addSubProperties("CombinedProperties")->setParam("case", std::vector<std::string>{"a", "b", "c"});
    set->setName("frames");
    return set;
}

const std::vector<HostMadeAlgorithm>& hostMadeAlgorithms()
{
    const auto one = [](std::function<std::unique_ptr<Data>()> make) {
        return [make] {
            std::vector<std::unique_ptr<Data>> data;
            data.push_back(make());
            return listOf(std::move(data));
        };
    };
    const auto image = one([] { return algorithmImage(false); });
    static const std::vector<HostMadeAlgorithm> table = {
        {"HyperSpace",
         {{"spacingX", "2"}, {"spacingY", "1.5"}, {"spacingZ", "3"}, {"modelPath", "SPACING_MODEL"}},
         image,
         madeCompatible<HyperSpaceAlgorithm>,
         [](Configurable& object, Outcome& outcome) { computed(object, outcome); }},
        {"ModalitySynthesis",
         {{"numInterpolations", "1"}, {"encoderConfigPath", "IDENTITY_MODEL"}, {"decoderConfigPath", "IDENTITY_MODEL"}},
         image,
         madeCompatible<ModalitySynthesisAlgorithm>,
         [](Configurable& object, Outcome& outcome) { computed(object, outcome); }},
        {"ExtractImageDescriptors",
         {{"OutTxtPath", "SWEEP_FOLDER/descriptors"}, {"Mode", "2"}},
         one(byteFrames),
         madeCompatible<ExtractImageDescriptorsAlgorithm>,
         [](Configurable& object, Outcome& outcome) { computed(object, outcome); }},
        {"GenerateBoxSegmentationTrainingData",
         {{"outputDimensions", "[8, 8, 6]"}, {"pixelMarginRange", "2"}, {"deformationDivisions", "3"}},
         one(brightBox),
         madeCompatible<GenerateBoxSegmentationTrainingDataAlgorithm>,
         [](Configurable& object, Outcome& outcome) { computed(object, outcome, true); }},
        // A host makes it on the one image stream that it selects.
        {"CreatePixelwiseLearningStream",
         {{"Model Configuration Path", "IDENTITY_MODEL"}},
         one([] { return std::make_unique<ManualImageStream>("camera"); }),
         madeCompatible<CreatePixelwiseLearningStreamAlgorithm>,
         [](Configurable& object, Outcome& outcome) { computed(object, outcome); }},
        // The training-file generator, which its caller makes itself and hands an image and the files to write.
        {"NetworkTrainingFileGenerator",
         {{"Number of Filters", "4"}, {"Kernel Size", "3"}, {"Dropout Ratio", "0.5"}, {"Batch Size", "2"}},
         image,
         [](const DataList&) -> std::unique_ptr<Configurable> {
             return std::make_unique<NetworkTrainingFileGenerator>();
         },
         [](Configurable& object, Outcome& outcome) {
             const GeneratorMasters masters;
             const OwningDataList data = imageData({});
             const Image* sample = data.dataListView().getImage(Data::UNKNOWN, Data::NA)->img(0);
             outcome.fingerprint += filesWrittenBy([&] {
                 dynamic_cast<NetworkTrainingFileGenerator&>(object).generateNetworkTrainingFile(
                     sweepFolder() + "/network.prototxt", "data list.txt", false, true, 0, sample, 3, false, 0.5, true,
                     16, 256);
             });
             outcome.ran = outcome.fingerprint.find("network.configtxt") != std::string::npos;
             if (!outcome.ran)
                 outcome.failures = "no descriptor";
         },
         // Documented: a key that cannot be read leaves its setting as it is, and the generator reports nothing.
         {"Number of Filters", "Kernel Size", "Pooling Size", "Dropout Ratio", "Last Layer Width", "Batch Size"}},
    };
    return table;
}

} // namespace

RegisteredLibraryAlgorithms::RegisteredLibraryAlgorithms()
{
    const size_t before = RavelithFile::plugins().size();
    m_factory = FactoryRegistry::get().registerFactory(std::make_unique<MLAlgorithmFactory>());
    const auto after = RavelithFile::plugins();
    m_plugins.assign(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
}

RegisteredLibraryAlgorithms::~RegisteredLibraryAlgorithms()
{
    FactoryRegistry::get().unregisterFactory(m_factory);
    for (RavelithFilePlugin* plugin : m_plugins)
        RavelithFile::removePlugin(plugin);
}

std::vector<SweptAlgorithm> sweptAlgorithms()
{
    std::vector<SweptAlgorithm> algorithms;
    for (const AlgorithmFactory::Descriptor& descriptor : FactoryRegistry::get().algorithmDescriptors())
    {
        const auto found = algorithmNeeds().find(descriptor.id);
        if (found == algorithmNeeds().end() || !found->second.notRun.empty() || !swept(descriptor.id))
            continue;
        const std::string id = descriptor.id;
        const AlgorithmNeeds& need = found->second;
        SweptAlgorithm algorithm;
        algorithm.id = id;
        algorithm.settings = [&need] { return propertiesOf(need.base); };
        algorithm.data = [&need] { return need.data ? need.data({}) : imageData({}); };
        algorithm.make = [id](const DataList& data) -> std::unique_ptr<Configurable> {
            return FactoryRegistry::get().instantiateAlgorithm(id, data);
        };
        algorithm.runWith = [id, &need](const Properties& settings) {
            return runConfigured(id, need, [&] { return std::make_unique<Properties>(settings); }, {});
        };
        algorithms.push_back(std::move(algorithm));
    }
    for (const HostMadeAlgorithm& made : hostMadeAlgorithms())
    {
        if (!swept(made.id))
            continue;
        SweptAlgorithm algorithm;
        algorithm.id = made.id;
        algorithm.settings = [&made] { return propertiesOf(made.base); };
        algorithm.data = made.data;
        algorithm.make = made.make;
        algorithm.runWith = [&made](const Properties& settings) {
            Outcome outcome;
            const OwningDataList data = made.data();
            outcome.messages = messagesOf([&] {
                const std::unique_ptr<Configurable> object = made.make(data.dataListView());
                if (!object)
                {
                    outcome.refusal = "not made on its data";
                    return;
                }
                if (!object->configure(&settings))
                {
                    outcome.refusal = "the settings are refused";
                    return;
                }
                outcome.made = true;
                made.act(*object, outcome);
            });
            return outcome;
        };
        algorithm.keepsValueNotRead = made.keepsValueNotRead;
        algorithms.push_back(std::move(algorithm));
    }
    return algorithms;
}

void sweepAlgorithms(Report& report)
{
    std::set<std::string> ids;
    for (const AlgorithmFactory::Descriptor& descriptor : FactoryRegistry::get().algorithmDescriptors())
        ids.insert(descriptor.id);
    // The table names the algorithms of the registry, and no other.
    for (const auto& [id, need] : algorithmNeeds())
        if (!ids.count(id))
            report.faults.push_back("algorithm " + id +
                                    ": the sweep gives it data, and the registry has no such "
                                    "algorithm");
    for (const std::string& id : ids)
    {
        if (!swept(id))
            continue;
        const auto found = algorithmNeeds().find(id);
        if (found == algorithmNeeds().end())
        {
            report.faults.push_back("algorithm " + id + ": the sweep gives it no data and says not why");
            continue;
        }
        const AlgorithmNeeds& need = found->second;
        if (!need.notRun.empty())
        {
            if (const std::string untrue = need.stillNotRun ? need.stillNotRun() : "nothing checks it"; !untrue.empty())
                report.faults.push_back("algorithm " + id + " is not run (" + need.notRun + "), yet " + untrue);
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
        subject.run = [id, &need](const Settings& settings) { return runAlgorithm(id, need, settings, {}); };
        for (const Settings& combined : need.combined)
            subject.combinedModes.push_back(combined);
        subject.runOn = [id, &need](const Settings& settings, const std::string& input) {
            return runAlgorithm(id, need, settings, input);
        };
        // What `keys` prints for it: its configuration, the settings of a --props file.
        subject.runPrinted = [id, &need](const Settings& settings, const std::string& input) -> std::optional<Outcome> {
            OwningDataList data = need.data ? need.data({}) : imageData({});
            std::optional<Settings> printed;
            messagesOf([&] {
                const std::unique_ptr<Properties> properties = propertiesOf(settings);
                std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(id,
                                                                                                   data.dataListView());
                if (!properties || !algorithm || !algorithm->configure(properties.get()))
                    return;
                Properties written;
                algorithm->configuration(&written);
                printed = printedSettings(id, written, {});
            });
            if (!printed)
                return std::nullopt;
            return runAlgorithm(id, need, *printed, input);
        };
        sweep(subject, report);
    }
}

} // namespace Ravelith::ML::KeySweep

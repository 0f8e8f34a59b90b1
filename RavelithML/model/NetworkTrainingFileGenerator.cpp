#include <RavelithML/model/NetworkTrainingFileGenerator.h>

#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Core/SharedFolders.h>
#include <Ravelith/Image/Image.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace Ravelith::ML {

namespace {

constexpr const char* kTrainingFileCategory = "ML.NetworkTrainingFileGenerator";

using Placeholders = std::vector<std::pair<std::string, std::string>>;

/// The path cut at its last "." (anywhere in it) with the suffix appended; without a "." the suffix is appended.
std::string replaceExtension(const std::string& path, const std::string& suffix)
{
    const auto dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + suffix;
}

/// Whether writes to the two paths reach one file: the same name in the same folder once their links are followed.
bool sameFileWritten(const std::string& a, const std::string& b)
{
    int errorA = 0, errorB = 0;
    const Filesystem::Path reachedA = Filesystem::AtomicFile::pathWrittenThrough(Filesystem::Path(a), errorA);
    const Filesystem::Path reachedB = Filesystem::AtomicFile::pathWrittenThrough(Filesystem::Path(b), errorB);
    // Links that cannot be followed fail the writes themselves.
    if (errorA != 0 || errorB != 0 || reachedA.fileName() != reachedB.fileName())
        return false;
    const auto folderOf = [](const Filesystem::Path& path) {
        const Filesystem::Path parent = path.parentPath();
        return parent.empty() ? std::string(".") : parent.string();
    };
    struct stat folderA
    {
    };
    struct stat folderB
    {
    };
    return ::stat(folderOf(reachedA).c_str(), &folderA) == 0 && ::stat(folderOf(reachedB).c_str(), &folderB) == 0 &&
           folderA.st_dev == folderB.st_dev && folderA.st_ino == folderB.st_ino;
}

bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

/// The text between double quotes, with backslash and double quote escaped for the quoted string it lands in.
std::string quoted(const std::string& text)
{
    std::string result = "\"";
    for (char c : text)
    {
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

std::string ratioText(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", value);
    return buffer;
}

/// The line with the first occurrence of each placeholder replaced by its value. Occurrences are looked for in
/// the template's own text, so a value is never searched again for a later placeholder.
std::string fillLine(const std::string& line, const Placeholders& placeholders)
{
    std::vector<std::pair<size_t, size_t>> hits; // (position, placeholder index)
    for (size_t i = 0; i < placeholders.size(); ++i)
    {
        const auto& key = placeholders[i].first;
        for (size_t pos = line.find(key); pos != std::string::npos; pos = line.find(key, pos + 1))
        {
            const bool overlaps = std::any_of(hits.begin(), hits.end(), [&](const auto& hit) {
                const size_t start = hit.first, end = start + placeholders[hit.second].first.size();
                return pos < end && start < pos + key.size();
            });
            if (!overlaps)
            {
                hits.emplace_back(pos, i);
                break;
            }
        }
    }
    std::sort(hits.begin(), hits.end());
    std::string result;
    size_t from = 0;
    for (const auto& [pos, index] : hits)
    {
        result.append(line, from, pos - from);
        result += placeholders[index].second;
        from = pos + placeholders[index].first.size();
    }
    result.append(line, from, std::string::npos);
    return result;
}

void fillTemplate(std::istream& master, std::ostream& output, const Placeholders& placeholders)
{
    std::string line;
    while (std::getline(master, line))
    {
        output << fillLine(line, placeholders) << '\n';
        output.flush();
    }
}

void cannotWrite(const Filesystem::AtomicFile& file)
{
    Log::write(Log::Warning, kTrainingFileCategory, "Impossible to write file {}: {}", file.target().string(),
               file.error());
}

/// Gives the written file its name; false, with the warning of a file that cannot be written, when that fails.
bool finish(Filesystem::AtomicFile& file)
{
    if (file.commit())
        return true;
    Log::write(Log::Warning, kTrainingFileCategory, "Impossible to write file {}: {}", file.target().string(),
               file.error());
    return false;
}

void masterMissing(const std::string& path)
{
    Log::write(Log::Warning, kTrainingFileCategory, "Master file {} not available for this configuration", path);
}

/// The master file's text, opened once (a named pipe at its name is refused, not waited on); none, told as a
/// missing master, where it is no file to read.
std::optional<std::istringstream> readMaster(const std::string& path)
{
    const std::optional<std::string> text = Filesystem::File(path).readAll();
    if (!text)
    {
        masterMissing(path);
        return std::nullopt;
    }
    return std::istringstream(*text);
}

template <typename T>
void readKey(const Properties& properties, const std::string& key, T& member)
{
    T value{};
    if (properties.param(key, value))
        member = value;
}

} // namespace

bool NetworkTrainingFileGenerator::configure(const Properties* properties)
{
    if (!properties)
        return true;
    const bool ok = Configurable::configure(properties);
    readKey(*properties, "Number of Filters", numberOfFilters);
    readKey(*properties, "Kernel Size", kernelSize);
    readKey(*properties, "Pooling Size", poolingSize);
    readKey(*properties, "Dropout Ratio", dropoutRatio);
    readKey(*properties, "Last Layer Width", lastLayerWidth);
    readKey(*properties, "Batch Size", batchSize);
    return ok;
}

void NetworkTrainingFileGenerator::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Configurable::configuration(properties);
    properties->setParam("Number of Filters", numberOfFilters);
    properties->setParam("Kernel Size", kernelSize);
    properties->setParam("Pooling Size", poolingSize);
    properties->setParam("Dropout Ratio", dropoutRatio);
    properties->setParam("Last Layer Width", lastLayerWidth);
    properties->setParam("Batch Size", batchSize);
}

void NetworkTrainingFileGenerator::generateNetworkTrainingFile(const std::string& outputPath,
                                                               const std::string& dataListPath, bool imageWise,
                                                               bool classification, int32_t sampleSize,
                                                               const Image* sampleImage, int32_t numLabels,
                                                               bool rgbTrick, double resolution, bool normalizeImages,
                                                               int32_t dimDivisor, int32_t subdivisionsMaxSize)
{
    if (!sampleImage)
        return;
    // A line break in a path would add lines to the generated files.
    if (hasControlCharacter(outputPath) || hasControlCharacter(dataListPath))
    {
        Log::write(Log::Warning, kTrainingFileCategory,
                   "The output path or the data list path holds a control character; no files are written.");
        return;
    }
    // An output path that ends in the descriptor's extension names the descriptor too, which would replace the
    // network written there first; so does an output that is a link to the descriptor or to the deployment network.
    const bool tensorflowScript = outputPath.size() >= 3 && outputPath.compare(outputPath.size() - 3, 3, ".py") == 0;
    const std::pair<std::string, const char*> laterFiles[] = {
        {replaceExtension(outputPath, ".configtxt"), "network's descriptor"},
        {tensorflowScript ? std::string() : replaceExtension(outputPath, "_deploy.prototxt"), "deployment network"},
    };
    for (const auto& [later, what] : laterFiles)
        if (!later.empty() && (later == outputPath || sameFileWritten(outputPath, later)))
        {
            Log::write(Log::Warning, kTrainingFileCategory,
                       "The output path {} is also the path of the {}; no files are written.", outputPath, what);
            return;
        }

    // Every file generated is held beside other writers from the first to the last: a folder that a live run holds
    // as its own takes none of them.
    Filesystem::SharedFolders folders{Filesystem::Path(outputPath)};
    for (const char* extension : {"_deploy.prototxt", ".configtxt"})
        folders.add(Filesystem::Path(replaceExtension(outputPath, extension)));
    if (folders.refused())
    {
        Log::write(Log::Error, kTrainingFileCategory, "{}; no files are written.", folders.error());
        return;
    }

    const std::string masterFolder = Settings().defaultModelFolder() + "/Masters/";
    const bool tensorflow = outputPath.size() >= 3 && outputPath.compare(outputPath.size() - 3, 3, ".py") == 0;
    const std::string engine = tensorflow ? "tensorflow" : "caffe";
    std::string modelFile = tensorflow ? replaceExtension(outputPath, "/model.pb") : std::string();
    const std::string dataList = quoted(dataListPath);

    if (tensorflow)
    {
        // Each file is written beside its name and takes it when complete; where the generation stops before
        // the template, the opened file is left empty.
        Filesystem::AtomicFile output{Filesystem::Path(outputPath)};
        if (!output.good())
            return cannotWrite(output);
        if (imageWise)
        {
            Log::write(Log::Warning, kTrainingFileCategory,
                       "Generation of TensorFlow sample training script for imagewise classification and regression "
                       "not yet supported!");
            finish(output);
            return;
        }
        if (!classification)
        {
            Log::write(Log::Warning, kTrainingFileCategory,
                       "Generation of TensorFlow sample training script for fully convolutional regression not yet "
                       "supported!");
            finish(output);
            return;
        }
        const std::string masterPath = masterFolder + "MasterFullyConvolutionalClassification.py";
        std::optional<std::istringstream> master = readMaster(masterPath);
        if (!master)
        {
            finish(output);
            return;
        }
        const Placeholders placeholders = {
            {"[TRAINING_DATA_LIST]", dataList},
            {"[BATCH_SIZE]", sampleSize > 0 ? std::to_string(batchSize) : std::string("None")},
            {"[IS_3D]", sampleImage->slices() > 1 ? "True" : "False"},
            {"[KERNEL_SIZE]", std::to_string(kernelSize)},
            {"[DROPOUT_RATIO]", ratioText(dropoutRatio)},
            {"[NB_LABELS]", std::to_string(numLabels)},
        };
        fillTemplate(*master, output.stream(), placeholders);
        if (!finish(output))
            return;
    }
    else
    {
        const std::string kind = imageWise
                                     ? (classification ? "ImageClassification.prototxt" : "ImageRegression.prototxt")
                                     : (classification ? "FullyConvolutionalClassification.prototxt"
                                                       : "FullyConvolutionalRegression.prototxt");
        std::string shape = "dim: 1\n";
        auto addDim = [&](int value) { shape += "dim: " + std::to_string(value) + "\n"; };
        if (sampleSize > 0)
        {
            addDim(rgbTrick ? 3 : sampleImage->channels());
            if (sampleImage->slices() > 1 && !rgbTrick)
                addDim(sampleSize);
            addDim(sampleSize);
            addDim(sampleSize);
        }
        else
        {
            addDim(sampleImage->channels());
            if (sampleImage->slices() > 1)
                addDim(sampleImage->slices());
            addDim(sampleImage->height());
            addDim(sampleImage->width());
        }
        const int k = kernelSize, f = numberOfFilters;
        const Placeholders placeholders = {
            {"[NETWORK_NAME]", "\"SampleNetwork\""},
            {"[TRAINING_DATA_LIST]", dataList},
            {"[TESTING_DATA_LIST]", dataList},
            {"[BATCH_SIZE]", std::to_string(sampleSize > 0 ? batchSize : 1)},
            {"[NB_FILTERS]", std::to_string(f)},
            {"[NB_FILTERS_2]", std::to_string(2 * f)},
            {"[NB_FILTERS_3]", std::to_string(4 * f)},
            {"[PADDING]", std::to_string(k / 2)},
            {"[PADDING_2]", std::to_string(k / 2 + 2)},
            {"[KERNEL_SIZE]", std::to_string(k)},
            {"[DECONV_PADDING]", std::to_string((k - 1) / 2)},
            {"[DECONV_KERNEL_SIZE]", std::to_string(k + 1)},
            {"[POOLING_SIZE]", std::to_string(poolingSize)},
            {"[DROPOUT_RATIO]", ratioText(dropoutRatio)},
            {"[NB_LABELS]", std::to_string(numLabels)},
            {"[LAST_LAYER_WIDTH]", std::to_string(lastLayerWidth)},
            {"[INPUT_SHAPE]", shape},
        };
        for (int pass = 0; pass < 2; ++pass)
        {
            const std::string path = pass == 0 ? outputPath : replaceExtension(outputPath, "_deploy.prototxt");
            if (pass == 1)
                modelFile = path;
            Filesystem::AtomicFile output{Filesystem::Path(path)};
            if (!output.good())
                return cannotWrite(output);
            const std::string masterPath = masterFolder + (pass == 0 ? "Master_" : "MasterDeploy_") + kind;
            std::optional<std::istringstream> master = readMaster(masterPath);
            if (!master)
            {
                finish(output);
                return;
            }
            fillTemplate(*master, output.stream(), placeholders);
            if (!finish(output))
                return;
        }
    }

    m_configFilePath = replaceExtension(outputPath, ".configtxt");
    Filesystem::AtomicFile descriptorFile{Filesystem::Path(m_configFilePath)};
    if (!descriptorFile.good())
    {
        Log::write(Log::Error, kTrainingFileCategory, "Could not write config file to {}: {}", m_configFilePath,
                   descriptorFile.error());
        return;
    }
    std::replace(modelFile.begin(), modelFile.end(), '\\', '/');
    std::ostream& descriptor = descriptorFile.stream();
    std::ostringstream resolutionText;
    resolutionText << resolution;
    descriptor << "type\tneuralnetwork\n";
    descriptor << "engine\t" << engine << "\n";
    if (!imageWise && sampleSize <= 0)
    {
        descriptor << "fully_convolutional\t1\n";
        descriptor << "dim_divisor\t" << dimDivisor << "\n";
        descriptor << "subdivisions_max_size\t" << subdivisionsMaxSize << "\n";
    }
    descriptor << "resolution\t" << resolutionText.str() << "\n";
    descriptor << "model_file\t" << modelFile << "\n";
    descriptor << "allow_gpu_resampling\t1\n";
    descriptor << "normalize_images\t" << (normalizeImages ? 1 : 0) << "\n";
    if (rgbTrick)
        descriptor << "rgb_trick\t1\n";
    if (!descriptorFile.commit())
        Log::write(Log::Error, kTrainingFileCategory, "Could not write config file to {}: {}", m_configFilePath,
                   descriptorFile.error());
}

} // namespace Ravelith::ML

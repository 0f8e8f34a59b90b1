// Readers of large files at two sizes four times apart, each against the plain parse of the same text, on one
// thread:
// - keypoint files of 50,000 and 200,000 points (two frames of three channels) in the JSON form that
//   landmarksToJson writes, read by landmarksFromJson, against nlohmann's plain parse of the file;
// - the same sets in the properties text form that saveKeypoints writes, read by loadKeypoints, against
//   tinyxml2's plain parse of the file;
// - a catalogue in the form of ml_models.json, one entry with 25,000 or 100,000 extra properties, read as the
//   model manager reads its list (parseBoundedJson, then parseModelsJson) and written as it writes it
//   (localModelListText), against nlohmann's plain parse of the text and dump of the parsed document.
// After the runs the ratios are printed (of the medians with --benchmark_repetitions=N): each reader at four times
// the input against itself at one time (about 4 when its time grows with its input), and against its plain parse.
#include <RavelithML/data/BoundedJson.h>
#include <RavelithML/io/Open.h>
#include <RavelithML/modelmanager/ModelManager.h>

#include <Ravelith/Core/Filesystem.h>

#include "BenchRatios.h"

#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

constexpr int SmallPoints = 50000, LargePoints = 200000;
constexpr int SmallExtras = 25000, LargeExtras = 100000;

KeypointSet keypoints(int n)
{
    KeypointSet::Table table(2, std::vector<std::vector<Eigen::Vector3d>>(3));
    for (int i = 0; i < n; ++i)
        table[size_t(i % 2)][size_t(i % 3)].push_back(Eigen::Vector3d(0.25 * i, -1.5 * i, 1e-3 * i + 0.1));
    return KeypointSet(std::move(table));
}

/// A catalogue of one entry with n extra properties: numbers, texts, lists of numbers and objects.
std::string catalogue(int n)
{
    nlohmann::json extras = nlohmann::json::object();
    for (int i = 0; i < n; ++i)
    {
        const std::string name = "property" + std::to_string(i);
        switch (i % 4)
        {
            case 0: extras[name] = i; break;
            case 1: extras[name] = "text " + std::to_string(i); break;
            case 2: extras[name] = {i, 0.5, -2}; break;
            default: extras[name] = {{"size", i}, {"name", "block"}};
        }
    }
    const nlohmann::json entry = {{"plugin", "ML"},
                                  {"set_name", "abdomen"},
                                  {"model_name", "liver"},
                                  {"config_name", "liver.yaml"},
                                  {"model_file_name", "w.pt"},
                                  {"extra_properties", extras}};
    return nlohmann::json{{"models", {entry}}}.dump(4);
}

/// The files and texts, made once before the first benchmark that needs them.
struct Inputs
{
    Filesystem::TemporaryDirectory dir;
    std::string json[2], properties[2];
    std::string catalogueText[2];
    nlohmann::json catalogueDocument[2];
    std::vector<ModelInfo> models[2];

    Inputs()
    {
        const int points[2] = {SmallPoints, LargePoints}, extras[2] = {SmallExtras, LargeExtras};
        for (int k = 0; k < 2; ++k)
        {
            const KeypointSet set = keypoints(points[k]);
            json[k] = (dir.path() / ("points" + std::to_string(k) + ".json")).string();
            properties[k] = (dir.path() / ("points" + std::to_string(k) + ".txt")).string();
            if (!landmarksToJson(json[k], set) || !saveKeypoints(set, properties[k]))
                throw std::runtime_error("the keypoint files were not written");
            catalogueText[k] = catalogue(extras[k]);
            catalogueDocument[k] = nlohmann::json::parse(catalogueText[k]);
            models[k] = parseModelsJson(catalogueDocument[k]);
        }
    }
};

const Inputs& inputs()
{
    static const Inputs made;
    return made;
}

// Each benchmark runs at both sizes, named "<function>/<size>": k = 0 the smaller input, 1 the one four times larger.

void Plain_JsonParse(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
    {
        std::ifstream in(files.json[k], std::ios::binary);
        benchmark::DoNotOptimize(nlohmann::json::parse(in));
    }
}

void Read_KeypointsJson(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
        if (!landmarksFromJson(files.json[k]))
            state.SkipWithError("no keypoints read");
}

void Plain_XmlParse(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
    {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.LoadFile(files.properties[k].c_str()) != tinyxml2::XML_SUCCESS)
            state.SkipWithError("the file did not parse");
    }
}

void Read_KeypointsProperties(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
        if (!loadKeypoints(files.properties[k]))
            state.SkipWithError("no keypoints read");
}

void Plain_CatalogueParse(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(files.catalogueText[k]));
}

void Read_Catalogue(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
        if (parseModelsJson(parseBoundedJson(files.catalogueText[k])).size() != 1)
            state.SkipWithError("the entry was not read");
}

void Plain_CatalogueDump(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
        benchmark::DoNotOptimize(files.catalogueDocument[k].dump(4));
}

void Write_Catalogue(benchmark::State& state, int k)
{
    const Inputs& files = inputs(); // made before the first timed run
    for (auto _ : state)
        benchmark::DoNotOptimize(localModelListText(files.models[k]));
}

} // namespace

#define RAVELITH_BENCH_BOTH_SIZES(function, small, large)                                                              \
    BENCHMARK_CAPTURE(function, small, 0)->Unit(benchmark::kMillisecond)->UseRealTime();                               \
    BENCHMARK_CAPTURE(function, large, 1)->Unit(benchmark::kMillisecond)->UseRealTime()

RAVELITH_BENCH_BOTH_SIZES(Plain_JsonParse, Points50k, Points200k);
RAVELITH_BENCH_BOTH_SIZES(Read_KeypointsJson, Points50k, Points200k);
RAVELITH_BENCH_BOTH_SIZES(Plain_XmlParse, Points50k, Points200k);
RAVELITH_BENCH_BOTH_SIZES(Read_KeypointsProperties, Points50k, Points200k);
RAVELITH_BENCH_BOTH_SIZES(Plain_CatalogueParse, Extras25k, Extras100k);
RAVELITH_BENCH_BOTH_SIZES(Read_Catalogue, Extras25k, Extras100k);
RAVELITH_BENCH_BOTH_SIZES(Plain_CatalogueDump, Extras25k, Extras100k);
RAVELITH_BENCH_BOTH_SIZES(Write_Catalogue, Extras25k, Extras100k);

int main(int argc, char** argv)
{
    // A reader at four times the input against itself (below six times the time: a time that grows with the square
    // of the input gives sixteen), the plain parse or dump at four times the input against itself (the floor of
    // that ratio), and each reader against the plain parse or dump of the same text at both sizes.
    return BenchRatios::runAndPrintRatios(argc, argv, 1,
                                          {{"Read_KeypointsJson/Points200k", "Read_KeypointsJson/Points50k", 6.0},
                                           {"Plain_JsonParse/Points200k", "Plain_JsonParse/Points50k", 0},
                                           {"Read_KeypointsJson/Points50k", "Plain_JsonParse/Points50k", 0},
                                           {"Read_KeypointsJson/Points200k", "Plain_JsonParse/Points200k", 0},
                                           {"Read_KeypointsProperties/Points200k", "Read_KeypointsProperties/Points50k",
                                            6.0},
                                           {"Plain_XmlParse/Points200k", "Plain_XmlParse/Points50k", 0},
                                           {"Read_KeypointsProperties/Points50k", "Plain_XmlParse/Points50k", 0},
                                           {"Read_KeypointsProperties/Points200k", "Plain_XmlParse/Points200k", 0},
                                           {"Read_Catalogue/Extras100k", "Read_Catalogue/Extras25k", 6.0},
                                           {"Plain_CatalogueParse/Extras100k", "Plain_CatalogueParse/Extras25k", 0},
                                           {"Read_Catalogue/Extras25k", "Plain_CatalogueParse/Extras25k", 0},
                                           {"Read_Catalogue/Extras100k", "Plain_CatalogueParse/Extras100k", 0},
                                           {"Write_Catalogue/Extras100k", "Write_Catalogue/Extras25k", 6.0},
                                           {"Plain_CatalogueDump/Extras100k", "Plain_CatalogueDump/Extras25k", 0},
                                           {"Write_Catalogue/Extras25k", "Plain_CatalogueDump/Extras25k", 0},
                                           {"Write_Catalogue/Extras100k", "Plain_CatalogueDump/Extras100k", 0}});
}

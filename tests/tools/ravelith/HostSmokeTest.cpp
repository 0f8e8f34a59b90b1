// Runs the command-line host as a user does, each case in a folder of its own.
#include "HostTesting.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/io/DataItemRavelithFilePlugin.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <omp.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <variant>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace fs = std::filesystem;

/// Every voxel of the sample, v = x + 8y + 48z, after the sample sequence: 2v + 1.
void expectSampleResult(const SharedImageSet& set)
{
    ASSERT_EQ(set.size(), 1u);
    const MemImage* image = set.mem(0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width(), 8);
    ASSERT_EQ(image->height(), 6);
    ASSERT_EQ(image->slices(), 4);
    for (size_t v = 0; v < 192; ++v)
        ASSERT_EQ(image->valueAsDouble(v), 2.0 * static_cast<double>(v) + 1.0) << "voxel " << v;
}

TEST_F(HostSmoke, InfoNamesThePluginWithoutInitialisingIt)
{
    const HostRun run = host({"info"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("id: Ravelith.ML\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("hostversion: 4.5.0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("description: Plugin for executing machine learning models on medical images\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("dependencies: Ravelith.Stream, Ravelith.Graph\n"), std::string::npos) << run.out;
}

/// The host starts again with passive OpenMP waiting unless its environment chose how threads wait; the OpenMP
/// runtime's display of the settings it read shows what the library's threads do. GCC's runtime (libgomp) reads
/// and shows them as the process loads it, once per start, and counts its spins in GOMP_SPINCOUNT; LLVM's (libomp,
/// which clang links) at its first parallel region, after the new start, so the host runs a sequence and shows
/// one start, with passive waiting as a block time of 0 (GOMP_SPINCOUNT is libgomp's: libomp keeps its default).
TEST_F(HostSmoke, StartsAgainWithPassiveThreadWaitingUnlessTheEnvironmentChose)
{
    struct Case
    {
        const char* chosen;
        int starts;
        const char* policy;
        const char* spins;
    };
    const bool llvmRuntime = dlsym(RTLD_DEFAULT, "kmp_get_blocktime") != nullptr;
    const std::vector<Case> cases = llvmRuntime ? std::vector<Case>{{"", 1, "PASSIVE", "0ms"},
                                                                    {"OMP_WAIT_POLICY=active", 1, "ACTIVE", nullptr},
                                                                    {"GOMP_SPINCOUNT=5", 1, nullptr, "200ms"}}
                                                : std::vector<Case>{{"", 2, "PASSIVE", "0"},
                                                                    {"OMP_WAIT_POLICY=active", 1, "ACTIVE", nullptr},
                                                                    {"GOMP_SPINCOUNT=5", 1, nullptr, "5"}};
    const std::string spinsName = llvmRuntime ? "KMP_BLOCKTIME" : "GOMP_SPINCOUNT";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.chosen);
        const std::string environment =
            std::string("env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose ") + c.chosen;
        // Without libomp, a plug-in path with spaces that does not exist: the one fault line names it as given.
        const HostRun run = llvmRuntime ? host({"process", "sequence.yaml", "image=volume.mhd", "--out", "waiting.nii"},
                                               environment)
                                        : host({"--plugin", "no such/plug in.so", "info"}, environment);
        if (llvmRuntime)
        {
            EXPECT_EQ(run.code, 0) << run.err;
        }
        else
        {
            EXPECT_EQ(run.code, 1) << run.err;
            const std::vector<std::string> faults = run.faultLines();
            ASSERT_EQ(faults.size(), 1u) << run.err;
            EXPECT_NE(faults[0].find("no such/plug in.so"), std::string::npos) << faults[0];
        }

        int starts = 0;
        std::string policy, spins;
        std::istringstream in(run.err);
        for (std::string line; std::getline(in, line);)
        {
            // "  NAME = 'value'" from libgomp, "  [host] NAME='value'" from libomp (which leaves the closing quote
            // off some values).
            auto value = [&line](const std::string& name) -> std::optional<std::string> {
                for (const std::string& key : {"  " + name + " = '", "  [host] " + name + "='"})
                    if (line.rfind(key, 0) == 0)
                    {
                        std::string v = line.substr(key.size());
                        if (!v.empty() && v.back() == '\'')
                            v.pop_back();
                        return v;
                    }
                return std::nullopt;
            };
            if (line == "OPENMP DISPLAY ENVIRONMENT BEGIN")
                ++starts;
            else if (const auto v = value("OMP_WAIT_POLICY"))
                policy = *v;
            else if (const auto v = value(spinsName))
                spins = *v;
        }
        EXPECT_EQ(starts, c.starts) << run.err;
        if (c.policy)
        {
            EXPECT_EQ(policy, c.policy) << run.err;
        }
        if (c.spins)
        {
            EXPECT_EQ(spins, c.spins) << run.err;
        }
    }
}

TEST_F(HostSmoke, ListShowsTheRegistriesInOrder)
{
    const HostRun run = host({"list"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> inOrder = {"plug-ins:",
                                              "  Ravelith.ML\n",
                                              "algorithms:",
                                              "  ML.GroupToDataItem (",
                                              "  Seg.LabelToMesh (Segmentation;Label map to mesh)\n",
                                              "  Seg.FillLabelmapHoles (Segmentation;Fill label map holes)\n",
                                              "operations:",
                                              "  ImageMath\n",
                                              "readers:",
                                              "loaders:",
                                              "item filters:",
                                              "metrics:",
                                              "data components:",
                                              "  ReferenceImageDataComponent\n",
                                              "  TargetTag\n",
                                              "  PaddingDoneDataComponent\n",
                                              "resource repositories:",
                                              "display handlers:",
                                              "container file plug-ins:"};
    size_t position = 0;
    for (const std::string& text : inOrder)
    {
        const size_t found = run.out.find(text, position);
        ASSERT_NE(found, std::string::npos) << "\"" << text << "\" missing or out of order in\n" << run.out;
        position = found + text.size();
    }
}

TEST_F(HostSmoke, ProcessRunsTheSampleIntoAContainerAndANiftiFile)
{
    const HostRun vkt = host({"process", "sequence.yaml", "image=volume.mhd", "--out", "result.vkt"});
    ASSERT_EQ(vkt.code, 0) << vkt.err;
    for (const char* step : {"Read sequence sequence.yaml (2 operations)", "Loaded volume.mhd (1 data object)",
                             "[1/2] ImageMath ", "[2/2] ImageMath ", "Result written to "})
        EXPECT_NE(vkt.err.find(step), std::string::npos) << step << " missing in\n" << vkt.err;

    EXPECT_EQ(vkt.out, "result: 1 field\n  image: 1 frame(s) of 8x6x4, 1 channel(s), float; values 1 to 383, mean 192; "
                       "spacing 1.5x1.5x2\n");

    auto loaded = RavelithFile(Filesystem::Path((dir() / "result.vkt").string())).load();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    const auto* set = dynamic_cast<const SharedImageSet*>((*loaded)[0]);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->name(), "image");
    expectSampleResult(*set);

    const HostRun nifti = host({"--quiet", "process", "sequence.yaml", "image=volume.mhd", "--out", "result.nii.gz"});
    ASSERT_EQ(nifti.code, 0) << nifti.err;
    EXPECT_EQ(nifti.err, "");
    const auto image = NiftiIoAlgorithm::load(Filesystem::Path((dir() / "result.nii.gz").string()));
    ASSERT_NE(image, nullptr);
    expectSampleResult(*image);

    // An unnamed input's element is its file name without all its extensions.
    write("nothing.yaml", "[]\n");
    const HostRun unnamed = host({"process", "nothing.yaml", "result.nii.gz", "--out", "again.vkt"});
    ASSERT_EQ(unnamed.code, 0) << unnamed.err;
    EXPECT_EQ(unnamed.out.substr(0, unnamed.out.find(':', unnamed.out.find('\n'))), "result: 1 field\n  result")
        << unnamed.out;
}

TEST_F(HostSmoke, ProcessPhasesAndSeedsAreRead)
{
    write("phased.yaml", "- ImageMath:\n    formula: image=image*2\n    meta_data_from: image\n    phase: training\n"
                         "- ImageMath:\n    formula: image=image+1\n    meta_data_from: image\n");
    const HostRun run = host({"process", "phased.yaml", "image=volume.mhd", "--out", "r.nii", "--phase", "inference",
                              "--seed", "7"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("[1/2] ImageMath skipped"), std::string::npos) << run.err;
    const auto image = NiftiIoAlgorithm::load(Filesystem::Path((dir() / "r.nii").string()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mem(0)->valueAsDouble(5), 6.0);

    // Several phases in one argument, separated by spaces.
    const HostRun both = host({"process", "phased.yaml", "image=volume.mhd", "--out", "b.nii", "--phase",
                               "training inference"});
    ASSERT_EQ(both.code, 0) << both.err;
    EXPECT_EQ(both.err.find("skipped"), std::string::npos) << both.err;
    const auto twice = NiftiIoAlgorithm::load(Filesystem::Path((dir() / "b.nii").string()));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->mem(0)->valueAsDouble(5), 11.0);

    // A random operation gives the same result on every run unless --seed picks another draw.
    write("noise.yaml", "- AddRandomNoise: {type: gaussian, intensity: 2}\n");
    const auto noisy = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> words = {"process", "noise.yaml", "image=volume.mhd", "--out", out};
        words.insert(words.end(), extra.begin(), extra.end());
        const HostRun noise = host(words);
        EXPECT_EQ(noise.code, 0) << noise.err;
        return readFile(dir() / out);
    };
    const std::string first = noisy("n1.nii", {}), again = noisy("n2.nii", {});
    const std::string seeded = noisy("n3.nii", {"--seed", "5"}), seededAgain = noisy("n4.nii", {"--seed", "5"});
    EXPECT_EQ(first, again);
    EXPECT_EQ(seeded, seededAgain);
    EXPECT_NE(first, seeded);
}

TEST_F(HostSmoke, SliceWritesTheMiddleAxialSliceAsAGreyPicture)
{
    // Slice z = 2 of the sample holds v = 96 + x + 8y, stretched from 96..143 to 0..255. The sample is placed with the
    // identity, its x axis to the patient's left and its y axis to the back, and the picture shows the front at the
    // top and the patient's left on the left: row y = 0 at the top, column x = 7 on the left.
    const HostRun run = host({"slice", "volume.mhd", "--out", "slice.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("Took slice 3 of 4 (8x6 pixels)\n"), std::string::npos) << run.err;
    const auto picture = ImageIoAlgorithm::load(Filesystem::Path((dir() / "slice.png").string()));
    ASSERT_NE(picture, nullptr);
    const MemImage* grey = picture->mem(0);
    ASSERT_EQ(grey->width(), 8);
    ASSERT_EQ(grey->height(), 6);
    ASSERT_EQ(grey->slices(), 1);
    EXPECT_EQ(grey->valueAsDouble(0 * 8 + 7), 0.0);   // x 0, y 0: the top row, on the right
    EXPECT_EQ(grey->valueAsDouble(0 * 8 + 0), 38.0);  // x 7, y 0: 7 / 47 of 255
    EXPECT_EQ(grey->valueAsDouble(5 * 8 + 0), 255.0); // x 7, y 5: the bottom row
    EXPECT_EQ(grey->valueAsDouble(5 * 8 + 7), 217.0); // x 0, y 5: 40 / 47 of 255

    EXPECT_EQ(host({"slice", "volume.mhd", "--out", "slice.nii"}).code, 2);
    EXPECT_EQ(host({"slice", "volume.mhd"}).code, 2);
    const HostRun twoFiles = host({"slice", "volume.mhd", "volume.mhd", "--out", "slice.png"});
    EXPECT_EQ(twoFiles.code, 2);
    const HostRun missing = host({"slice", "absent.mhd", "--out", "slice.png"});
    EXPECT_EQ(missing.code, 3) << missing.err;
}

TEST_F(HostSmoke, PngPicturesKeepTheirRowsThroughProcessAndSlice)
{
    // A 4x3 uint8 picture that no flip or turn leaves the same, from 0 to 255 so that slice's stretch keeps it; and the
    // same picture mirrored.
    const std::vector<double> pattern = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 255};
    const std::vector<double> mirrored = {30, 20, 10, 0, 70, 60, 50, 40, 255, 100, 90, 80};
    std::string bytes;
    for (double value : pattern)
        bytes.push_back(static_cast<char>(static_cast<uint8_t>(value)));
    write("pattern.raw", bytes);
    write("pattern.mhd",
          "ObjectType = Image\nNDims = 2\nDimSize = 4 3\nElementType = MET_UCHAR\nElementDataFile = pattern.raw\n");
    write("keep.yaml", "- SetLabelModality:\n    apply_to: [pattern]\n");

    // Row y of the image, which has no placement (the identity: its x axis to the patient's left, its y axis to the
    // back), is row y of the file, the top one first, mirrored so that the patient's left is on the left; the file
    // read and written again is the same picture.
    const HostRun written = host({"process", "keep.yaml", "pattern.mhd", "--out", "written.png"});
    ASSERT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(pngValues(dir() / "written.png"), mirrored);
    const HostRun again = host({"process", "keep.yaml", "pattern=written.png", "--out", "again.png"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(pngValues(dir() / "again.png"), mirrored);

    // The slice of a 2-D image is the same picture, from the image and from its PNG file.
    for (const char* input : {"pattern.mhd", "written.png"})
    {
        SCOPED_TRACE(input);
        const HostRun run = host({"slice", input, "--out", "slice.png"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(pngValues(dir() / "slice.png"), mirrored);
        fs::remove(dir() / "slice.png");
    }
}

/// A 3x2x3 float volume in NAME.mhd and NAME.raw: slice z = 1, the middle one, holds the values; the others 0.
void writeFloatVolume(const fs::path& folder, const std::string& name, const std::array<float, 6>& middle)
{
    std::vector<float> voxels(18, 0.0f);
    std::copy(middle.begin(), middle.end(), voxels.begin() + 6);
    std::ofstream(folder / (name + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(float)));
    std::ofstream(folder / (name + ".mhd"), std::ios::binary)
        << "ObjectType = Image\nNDims = 3\nDimSize = 3 2 3\nElementType = MET_FLOAT\nElementDataFile = " << name
        << ".raw\n";
}

TEST_F(HostSmoke, SliceStretchesOverTheFiniteValuesAndRefusesASliceWithoutOne)
{
    // +inf white and NaN black; the finite values from 0 to 4 over the grey levels. The volume is placed with the
    // identity: the picture shows x = 0 on the right.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    writeFloatVolume(dir(), "spiked", {0.0f, 1.0f, 2.0f, inf, 4.0f, nan});
    const HostRun run = host({"slice", "spiked.mhd", "--out", "spiked.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(pngValues(dir() / "spiked.png"), (std::vector<double>{128, 64, 0, 0, 255, 255}));

    writeFloatVolume(dir(), "nothing", {inf, -inf, nan, inf, nan, nan});
    const HostRun refused = host({"slice", "nothing.mhd", "--out", "nothing.png"});
    EXPECT_EQ(refused.code, 4) << refused.err;
    const auto lines = refused.faultLines();
    ASSERT_EQ(lines.size(), 1u) << refused.err;
    EXPECT_NE(lines[0].find("nothing.mhd: slice 2 of 3 holds no finite value to show"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(dir() / "nothing.png"));
}

TEST_F(HostSmoke, SummaryRangeLeavesNaNOutAndShowsNoneForAnImageOfNaNAlone)
{
    // The range runs over the values that are numbers, infinities included; an image of NaN alone has no range.
    // The mean of values near double's largest is theirs, not an overflow.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    write("float.yaml", "- MakeFloat: {}\n");
    write("same.yaml", "- Sync: {}\n");
    const struct
    {
        std::vector<double> voxels;
        bool asDouble;
        std::string summary;
    } cases[] = {
        {std::vector<double>(18, nan), false, "float; values nan to nan, mean nan;"},
        {std::vector<double>(4, -nan), false, "float; values nan to nan, mean nan;"},
        {{nan, -inf, nan, 2.0, nan, nan}, false, "float; values -inf to 2, mean nan;"},
        {{1.0, inf, 2.0, 3.0, 4.0, 5.0}, false, "float; values 1 to inf, mean inf;"},
        {{big, big, big, big}, true, "double; values 1.798e+308 to 1.798e+308, mean 1.798e+308;"},
        {{-big, -big, big / 2}, true, "double; values -1.798e+308 to 8.988e+307, mean -8.988e+307;"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.summary);
        std::ofstream raw(dir() / "volume.raw", std::ios::binary);
        for (const double v : c.voxels)
        {
            const float f = static_cast<float>(v);
            if (c.asDouble)
                raw.write(reinterpret_cast<const char*>(&v), sizeof v);
            else
                raw.write(reinterpret_cast<const char*>(&f), sizeof f);
        }
        raw.close();
        write("volume.mhd", "ObjectType = Image\nNDims = 3\nDimSize = " + std::to_string(c.voxels.size()) +
                                " 1 1\nElementType = " + (c.asDouble ? "MET_DOUBLE" : "MET_FLOAT") +
                                "\nElementDataFile = volume.raw\n");
        const HostRun run = host({"process", c.asDouble ? "same.yaml" : "float.yaml", "volume.mhd", "--out",
                                  "out.vkt"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        fs::remove(dir() / "out.vkt");
    }
}

struct BadCase
{
    std::string name;
    std::vector<std::string> words;
    int code;
    /// The line that ends the output, after "ravelith: ".
    std::string line;
    /// Refused before any work: the line is all the output.
    bool first = false;
};

/// The lines of a model file on the test engine plug-in up to its pre-processing, with the engine's fields (one
/// output of each kind).
std::string modelHead(const std::string& inputs = "[Input]", const std::string& outputs = "[Prediction]",
                      const std::string& kinds = "[Image]")
{
    return "Version: 8\nType: NeuralNetwork\nPredictionOutput: " + kinds +
           "\nEngine:\n  Name: host_test\n  ModelFile: none.bin\n  InputFields: " + inputs +
           "\n  OutputFields: " + outputs + "\n";
}

/// A model on the test engine plug-in over patches of the sample, with the block of its split and of its
/// recombination (and the head of modelHead).
std::string patchModel(const std::string& split, const std::string& recombine, const std::string& head = modelHead())
{
    return head + "PreProcessing:\n  - MakeFloat: {}\n  - SplitIntoPatches:\n" + split +
           "PostProcessing:\n  - RecombinePatches:\n" + recombine;
}

TEST_F(HostSmoke, BadInputsEndWithTheirCodeAndOneClearLine)
{
    write("malformed.yaml", "- ImageMath:\n    formula: [image, \n");
    write("unknown.yaml", "- NoSuchThing:\n    size: 2\n");
    write("failing.yaml", "- ImageMath:\n    formula: image=nothere*2\n    meta_data_from: image\n");
    write("two.yaml", "- ImageMath:\n    formula: second=image*2\n    meta_data_from: image\n");
    write("pad.yaml", "- PadDims: {target_dims: [200, 230]}\n");
    write("notafolder", "x");
    write("pipeline.yaml", "- datalist:\n    path: datalist.txt\n");
    write("nolist.yaml", "- datalist:\n    path: nothere.txt\n");
    write("empty.yaml", "");
    write("comments.yaml", "# a sequence to come\n\n");
    // PyYAML's canonical dump of None: a null, as `null` is.
    write("none.yaml", "---\n!!null \"null\"\n");
    write("step0.yaml",
          patchModel("      patch_size: [2, 2, 2]\n      patch_step_size: 0\n", "      mode: Weighted\n"));
    write("wieghted.yaml", patchModel("      patch_size: [2, 2, 2]\n", "      mode: Wieghted\n"));
    // One image to two inputs is taken; two outputs to one field would keep only the second.
    const std::string twice = modelHead("[Input, Input]", "[Prediction, Prediction]", "[Image, Image]");
    write("twice.yaml", twice);
    write("twice-patches.yaml", patchModel("      patch_size: [4, 4, 4]\n", "      mode: Weighted\n", twice));
    // A second header of the sample's data: writing volume.mhd would write its data file too.
    write("copy.mhd", readFile(dir() / "volume.mhd"));
    // Another copy of the library that the host links, whose global objects it would share and destroy twice.
    fs::create_directory(dir() / "copy");
    fs::copy_file(RAVELITH_PLUGIN_LIBRARY_PATH, dir() / "copy" / "libRavelithML.so");
    const auto anotherCopy = [](const std::string& kind) {
        return "copy/libRavelithML.so: cannot load the " + kind +
               ": it is another copy of libRavelithML.so, which this host has loaded from " +
               fs::canonical(RAVELITH_PLUGIN_LIBRARY_PATH).string() +
               " (two copies of one library in a process end it with a crash): give that one, or run the host of its "
               "own build";
    };
    const auto cutShort = [](const std::string& kind) {
        return "cut.so: cannot load the " + kind +
               ": ./cut.so: the file is cut short: it ends at byte 65536, before the end of the contents that its "
               "headers name";
    };
    // A copy of the plug-in cut short after its first 64 KiB: its loaded segments reach far beyond its end.
    {
        std::ifstream library(RAVELITH_PLUGIN_LIBRARY_PATH, std::ios::binary);
        std::string head(64 * 1024, '\0');
        ASSERT_TRUE(library.read(head.data(), static_cast<std::streamsize>(head.size())));
        write("cut.so", head);
    }
    // Headers of that data file as the reader takes them too: a key in another case with blanks before it, and a
    // MetaImage file of one name that names a data file all the same.
    {
        std::string header = readFile(dir() / "volume.mhd");
        const size_t key = header.find("ElementDataFile");
        ASSERT_NE(key, std::string::npos);
        write("copy.mha", header);
        header.replace(key, 15, "  elementdatafile");
        write("lower.mhd", header);
    }
    // The sample under one file name in two folders: both would become the element "volume".
    for (const char* subject : {"subjA", "subjB"})
    {
        fs::create_directory(dir() / subject);
        for (const char* name : {"volume.mhd", "volume.raw"})
            fs::copy_file(dir() / name, dir() / subject / name);
    }
    const std::string engine = RAVELITH_TEST_MODULE_TestEngine;
    std::vector<BadCase> cases = {
        {"a vector setting of too few values",
         {"process", "pad.yaml", "image=volume.mhd", "--out", "r.vkt"},
         3,
         "pad.yaml: operation 1 (PadDims): Parameter 'target_dims' could not be parsed, please check the syntax: it "
         "takes 3 values (or one), 2 were given"},
        {"two inputs of one file name",
         {"process", "sequence.yaml", "subjA/volume.mhd", "subjB/volume.mhd", "--out", "r.vkt"},
         3,
         "subjA/volume.mhd and subjB/volume.mhd: both give the element name \"volume\"; give them distinct field "
         "names with field=path"},
        {"two inputs of one field name",
         {"process", "sequence.yaml", "image=subjA/volume.mhd", "image=volume.mhd", "--out", "r.vkt"},
         3,
         "subjA/volume.mhd and volume.mhd: both give the element name \"image\"; give them distinct field names "
         "with field=path"},
        {"a named input and a file of that name",
         {"process", "sequence.yaml", "volume=subjA/volume.mhd", "subjB/volume.mhd", "--out", "r.vkt"},
         3,
         "subjA/volume.mhd and subjB/volume.mhd: both give the element name \"volume\"; give them distinct field "
         "names with field=path"},
        {"two algorithm inputs of one file name",
         {"run", "ML.GroupToDataItem", "--in", "subjA/volume.mhd", "subjB/volume.mhd", "--out", "r.vkt"},
         3,
         "subjA/volume.mhd and subjB/volume.mhd: both give the element name \"volume\"; give the files distinct "
         "names"},
        {"missing input",
         {"process", "sequence.yaml", "image=absent.mhd", "--out", "r.vkt"},
         3,
         "absent.mhd: no such file",
         true},
        {"a folder as the input",
         {"process", "sequence.yaml", "image=subjA", "--out", "r.vkt"},
         3,
         "subjA: a folder, not a file",
         true},
        {"a folder as the sequence",
         {"process", "subjA", "volume.mhd", "--out", "r.vkt"},
         3,
         "subjA: a folder, not a file",
         true},
        {"a folder as the properties",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--props", "subjA", "--out", "r.vkt"},
         3,
         "subjA: a folder, not a file",
         true},
        {"a folder as the pipeline",
         {"pipeline", "subjA", "--phase", "training", "--take", "1"},
         3,
         "subjA: a folder, not a file",
         true},
        {"a folder as the model",
         {"model", "subjA", "volume.mhd", "--out", "r.nii"},
         3,
         "subjA: a folder, not a model configuration file",
         true},
        {"an empty sequence",
         {"process", "empty.yaml", "volume.mhd", "--out", "r.vkt"},
         3,
         "empty.yaml: the file is empty (it holds no YAML value)"},
        {"a sequence of comments alone",
         {"process", "comments.yaml", "volume.mhd", "--out", "r.vkt"},
         3,
         "comments.yaml: the file is empty (it holds no YAML value)"},
        {"empty properties",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--props", "empty.yaml", "--out", "r.vkt"},
         3,
         "empty.yaml: the file is empty (it holds no YAML value)"},
        {"an empty pipeline",
         {"pipeline", "empty.yaml", "--phase", "training", "--take", "1"},
         3,
         "empty.yaml: the file is empty (it holds no YAML value)"},
        {"an empty model",
         {"model", "empty.yaml", "volume.mhd", "--out", "r.nii"},
         3,
         "empty.yaml: the file is empty (it holds no YAML value)",
         true},
        {"a missing model",
         {"model", "m/nothere.yaml", "volume.mhd", "--out", "r.nii"},
         3,
         "m/nothere.yaml: no such file",
         true},
        {"a patch step of zero",
         {"--engine", engine, "model", "step0.yaml", "volume.mhd", "--out", "r.nii"},
         3,
         "step0.yaml: the model cannot be set up: Could not create the pre-processing sequence: step 2 "
         "(SplitIntoPatches): [ML.SplitROISampler] `patch_step_size` value must be in range (0, 1]."},
        {"a misspelt recombination mode",
         {"--engine", engine, "model", "wieghted.yaml", "volume.mhd", "--out", "r.nii"},
         3,
         "wieghted.yaml: the model cannot be set up: Could not create the post-processing sequence: step 1 "
         "(RecombinePatches): Parameter 'mode' could not be parsed, please check the syntax: "
         "[RecombinePatchesOperation] Invalid recombine mode: Wieghted (values: Default, Weighted)"},
        {"an output field named twice",
         {"--engine", engine, "model", "twice.yaml", "volume.mhd", "--out", "r.vkt"},
         3,
         "twice.yaml: the model cannot be set up: Could not configure the model: Parameter 'OutputFields' takes each "
         "field name once, not 'Prediction' twice"},
        {"an output field named twice, patch-wise",
         {"--engine", engine, "model", "twice-patches.yaml", "volume.mhd", "--out", "r.vkt"},
         3,
         "twice-patches.yaml: the model cannot be set up: Could not configure the model: Parameter 'OutputFields' "
         "takes each field name once, not 'Prediction' twice"},
        {"malformed YAML",
         {"process", "malformed.yaml", "volume.mhd", "--out", "r.vkt"},
         3,
         "malformed.yaml: line 3, column 1: end of sequence flow not found"},
        {"unknown operation",
         {"process", "unknown.yaml", "volume.mhd", "--out", "r.vkt"},
         3,
         "unknown.yaml: operation 1 (NoSuchThing): NoSuchThing is not a registered operation"},
        {"failing operation",
         {"process", "failing.yaml", "image=volume.mhd", "--out", "r.vkt"},
         4,
         "failing.yaml: operation 1 (ImageMath) failed: [ML.ImageMathOperation] Item does not contain element: "
         "nothere, nor can nothere be converted to a scalar value. Incorrect equation specified. Make sure to only use "
         "variables without a white space in their data item field name and not to forget the multiplicative symbol "
         "'*', i.e. 'y=ax+b' should be written 'y=a*x+b'."},
        {"two image sets to NIfTI",
         {"process", "two.yaml", "image=volume.mhd", "--out", "r.nii.gz"},
         5,
         "r.nii.gz: the result holds 2 image sets (image, second); a .nii.gz file holds exactly one image set, a .vkt "
         "file everything"},
        {"a data item of two image sets to NIfTI, told by its elements as process tells them",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "copy.mhd", "--out", "r.nii.gz"},
         5,
         "r.nii.gz: the result holds 2 image sets (volume, copy); a .nii.gz file holds exactly one image set, a .vkt "
         "file everything"},
        {"volume to PNG",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "r.png"},
         5,
         "r.png: the result is a 3-D float image (8x6x4, 1 channel); .png holds only 2-D uint8 or uint16 images (one "
         "frame of 1 to 4 channels): write it to .nii.gz, .nii, .mhd, .mha or .vkt"},
        {"output in a file's place of a folder",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "notafolder/r.vkt"},
         5,
         "notafolder/r.vkt: notafolder is not a folder",
         true},
        {"output in a folder that is not there",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "nowhere/r.vkt"},
         5,
         "nowhere/r.vkt: the folder nowhere does not exist",
         true},
        {"output naming a folder",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "subjA"},
         2,
         "subjA: a folder; give the file to write",
         true},
        {"picture naming a folder",
         {"slice", "volume.mhd", "--out", "subjA"},
         2,
         "subjA: a folder; give the file to write",
         true},
        {"output over an input",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", "./volume.mhd"},
         2,
         "./volume.mhd: writing the result would overwrite the input volume.mhd",
         true},
        {"output over an input's data file",
         {"process", "sequence.yaml", "image=copy.mhd", "--out", "volume.mhd"},
         2,
         "volume.mhd: writing the result would overwrite the input copy.mhd",
         true},
        {"output over the data file of a header with its keys in another case",
         {"process", "sequence.yaml", "image=lower.mhd", "--out", "volume.mhd"},
         2,
         "volume.mhd: writing the result would overwrite the input lower.mhd",
         true},
        {"output over the data file of a MetaImage file of one name",
         {"run", "ML.GroupToDataItem", "--in", "copy.mha", "--out", "volume.mhd"},
         2,
         "volume.mhd: writing the result would overwrite the input copy.mha",
         true},
        {"output over the sequence",
         {"process", "sequence.yaml", "volume.mhd", "--out", "sub/../sequence.yaml"},
         2,
         "sub/../sequence.yaml: unknown output format; use .vkt, .nii, .nii.gz, .mhd, .mha or .png",
         true},
        {"unknown format",
         {"process", "sequence.yaml", "volume.mhd", "--out", "r.jpg"},
         2,
         "r.jpg: unknown output format; use .vkt, .nii, .nii.gz, .mhd, .mha or .png",
         true},
        {"unknown option",
         {"process", "sequence.yaml", "volume.mhd", "--out", "r.vkt", "--fast"},
         2,
         "process: unknown option --fast",
         true},
        {"an option given twice",
         {"process", "sequence.yaml", "volume.mhd", "--out", "r.vkt", "--out", "r.nii"},
         2,
         "process: --out is given twice; give it once, as only one value is used",
         true},
        {"a seed given twice",
         {"process", "sequence.yaml", "volume.mhd", "--out", "r.vkt", "--seed", "3", "--seed", "8"},
         2,
         "process: --seed is given twice; give it once, as only one value is used",
         true},
        {"a pipeline's count given twice",
         {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--take", "2"},
         2,
         "pipeline: --take is given twice; give it once, as only one value is used",
         true},
        {"a key of run given twice",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--set", "a=1", "--set", "a=2", "--out", "r.vkt"},
         2,
         "run: --set a is given twice; give it once, as only one value is used",
         true},
        {"a key of keys given twice",
         {"keys", "Threshold", "--set", "value=1", "--set", "value=2"},
         2,
         "keys: --set value is given twice; give it once, as only one value is used",
         true},
        {"a plug-in given twice",
         {"--plugin", RAVELITH_PLUGIN_LIBRARY_PATH, "--plugin", "/nonexistent/lib.so", "info"},
         2,
         "--plugin is given twice; give it once, as only one plug-in is loaded",
         true},
        {"bad phase",
         {"process", "sequence.yaml", "volume.mhd", "--out", "r.vkt", "--phase", "sometimes"},
         2,
         "--phase sometimes: not a phase; use Training, Validation, Inference or Always",
         true},
        {"unknown command", {"frobnicate"}, 2, "unknown command \"frobnicate\" (see ravelith --help)", true},
        // An empty word (a variable left unset) is refused wherever it stands, never dropped for the next word to
        // take its place or for a file it names to go unread.
        {"an empty command", {"", "info"}, 2, "an empty word in place of the command (see ravelith --help)", true},
        {"an empty input of slice",
         {"slice", "", "volume.mhd", "--out", "r.png"},
         2,
         "an empty word in place of the argument",
         true},
        {"an empty sequence file",
         {"process", "", "sequence.yaml", "image=volume.mhd", "--out", "r.nii"},
         2,
         "an empty word in place of the argument",
         true},
        {"an empty model file",
         {"model", "", "volume.mhd", "--out", "r.nii"},
         2,
         "an empty word in place of the argument",
         true},
        {"an empty pipeline file",
         {"pipeline", "", "pipeline.yaml", "--phase", "training", "--take", "1"},
         2,
         "an empty word in place of the argument",
         true},
        {"an empty name of keys", {"keys", "", "Threshold"}, 2, "an empty word in place of the argument", true},
        {"an empty properties file",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--props", "", "--out", "r.vkt"},
         2,
         "an empty word in place of the file after --props",
         true},
        {"an empty output file",
         {"process", "sequence.yaml", "image=volume.mhd", "--out", ""},
         2,
         "an empty word in place of the file after --out",
         true},
        {"an empty folder of items",
         {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--out-dir", ""},
         2,
         "an empty word in place of the folder after --out-dir",
         true},
        {"pipeline into a folder with other files",
         {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--out-dir", "."},
         2,
         "--out-dir .: the folder holds other files; give a new or empty one",
         true},
        {"pipeline of an unknown loader",
         {"pipeline", "unknown.yaml", "--phase", "training", "--take", "1"},
         3,
         "unknown.yaml: buildPipeline failed: step 1 (NoSuchThing): NoSuchThing is not a registered type."},
        {"pipeline of a missing data list",
         {"pipeline", "nolist.yaml", "--phase", "training", "--take", "1"},
         3,
         "nolist.yaml: buildPipeline failed: step 1 (datalist): File 'nothere.txt' does not exist."},
        {"pipeline without --take",
         {"pipeline", "pipeline.yaml", "--phase", "training"},
         2,
         "pipeline: missing --take N",
         true},
        {"keys of an unknown name",
         {"keys", "NoSuchThing"},
         3,
         "NoSuchThing: no operation, algorithm, loader, reader or metric of that name (see \"ravelith list\")"},
        {"keys of a name in another registry",
         {"keys", "loader:NormalizeUniform"},
         3,
         "NormalizeUniform: no loader of that name (see \"ravelith list\")"},
        {"keys of an algorithm without its data",
         {"keys", "ML.Metric"},
         3,
         "ML.Metric: the algorithm is made only on data; give the files it runs on (ravelith keys ML.Metric --in "
         "FILE...)"},
        {"keys without a name",
         {"keys"},
         2,
         "keys: missing NAME (an operation, algorithm, loader, reader or metric)",
         true},
        {"keys with files for an operation",
         {"keys", "NormalizeUniform", "--in", "volume.mhd"},
         2,
         "keys: --in is for algorithms; NormalizeUniform is an operation"},
        {"keys with a value refused",
         {"keys", "NormalizeUniform", "--set", "min=low"},
         3,
         "NormalizeUniform: cannot be made with the keys given: Parameter 'min' could not be parsed, please check the "
         "syntax (min=low)"},
        {"unknown algorithm",
         {"run", "ML.Nothing", "--in", "volume.mhd", "--out", "r.vkt"},
         3,
         "ML.Nothing: no such algorithm (see \"ravelith list\")"},
        {"algorithm output without --out",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd"},
         5,
         "ML.GroupToDataItem: the result holds 1 data object; nothing was written (give --out FILE)"},
        {"metric on images that are not label maps",
         {"run", "ML.Metric", "--in", "volume.mhd", "copy.mhd", "--set", "metricName=SurfaceDistancesMetric"},
         4,
         "ML.Metric: the run failed: [ML.SurfaceDistancesMetric] Both images must be label maps. volume "
         "(volume.mhd) is not marked as a label map: SetLabelModality marks uint8 images (as "
         "tools/sample/label-maps.yaml does), and a .vkt file keeps the mark."},
        {"metric of an unknown name",
         {"run", "ML.Metric", "--in", "volume.mhd", "copy.mhd", "--set", "metricName=NoSuchMetric"},
         3,
         "ML.Metric: Parameter 'metricName' takes one of ImagewiseClassificationMetrics, DiceMetric, "
         "SurfaceDistancesMetric, PixelwiseClassificationMetrics, not 'NoSuchMetric'"},
        {"metric value that does not read",
         {"run", "ML.Metric", "--in", "volume.mhd", "copy.mhd", "--set", "metricName=SurfaceDistancesMetric", "--set",
          "crop_margin=three"},
         3,
         "ML.Metric: Parameter 'crop_margin' could not be parsed, please check the syntax (crop_margin=three)"},
        {"no plug-in",
         {"--plugin", "/nonexistent/lib.so", "info"},
         1,
         "/nonexistent/lib.so: cannot load the plug-in: /nonexistent/lib.so: cannot open shared object file: No such "
         "file or directory",
         true},
        {"not a plug-in",
         {"--plugin", RAVELITH_PLATFORM_PATH, "info"},
         1,
         std::string(RAVELITH_PLATFORM_PATH) + ": not a plug-in: no entry point ravelithPluginDescriptor",
         true},
        {"a library linking the plug-in",
         {"--plugin", RAVELITH_TEST_MODULE_LinkedLibrary, "info"},
         1,
         std::string(RAVELITH_TEST_MODULE_LinkedLibrary) +
             ": not a plug-in: the entry point ravelithPluginDescriptor belongs to another library",
         true},
        {"another copy of the library that the host links",
         {"--plugin", "copy/libRavelithML.so", "info"},
         1,
         anotherCopy("plug-in"),
         true},
        {"another copy of the library that the host links as an engine library",
         {"--engine", "copy/libRavelithML.so", "list"},
         1,
         anotherCopy("engine plug-in"),
         true},
        {"a plug-in cut short", {"--plugin", "cut.so", "info"}, 1, cutShort("plug-in"), true},
        {"an engine library cut short", {"--engine", "cut.so", "list"}, 1, cutShort("engine plug-in"), true},
        {"an engine library that registers no engine",
         {"--engine", RAVELITH_TEST_MODULE_LinkedLibrary, "list"},
         1,
         std::string(RAVELITH_TEST_MODULE_LinkedLibrary) + ": not an engine plug-in: loading it registered no engine",
         true},
        {"the plug-in as an engine",
         {"--engine", RAVELITH_PLUGIN_LIBRARY_PATH, "list"},
         1,
         std::string(RAVELITH_PLUGIN_LIBRARY_PATH) + ": not an engine plug-in: loading it registered no engine",
         true},
    };
    // A file that holds a null tagged as one reads as the empty file in every command that reads the host's files.
    for (BadCase c : std::vector<BadCase>(cases))
        if (c.line == "empty.yaml: the file is empty (it holds no YAML value)")
        {
            std::replace(c.words.begin(), c.words.end(), std::string("empty.yaml"), std::string("none.yaml"));
            cases.push_back({c.name + ", as a tagged null", c.words, c.code, "none.yaml" + c.line.substr(10), c.first});
        }
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun run = host(c.words);
        EXPECT_EQ(run.code, c.code) << run.err;
        // The fault line ends the output; one refused before the work is all of it.
        expectOneFaultLineAtTheEnd(run, c.line);
        if (c.first)
        {
            EXPECT_EQ(run.err, "ravelith: " + c.line + "\n");
        }
        EXPECT_FALSE(fs::exists(dir() / "r.vkt") || fs::exists(dir() / "r.nii.gz") || fs::exists(dir() / "r.png") ||
                     fs::exists(dir() / "r.nii"));
    }
    // Nothing was written over the sample.
    EXPECT_EQ(readFile(dir() / "volume.mhd"), readFile(fs::path(RAVELITH_SAMPLE_DIR) / "volume.mhd"));
    EXPECT_EQ(readFile(dir() / "volume.raw"), readFile(fs::path(RAVELITH_SAMPLE_DIR) / "volume.raw"));
}

TEST_F(HostSmoke, EveryOptionGivenWithoutItsValueIsRefusedNamingIt)
{
    // Every option of every command that takes a value, given last or followed by another option: the command is
    // refused naming the option, and the option that follows is never taken for its value, where it would be left
    // without effect (`--out-dir --mermaid` wrote the items into a folder "--mermaid" and drew no chart), nor is an
    // option that takes words given without any (`--set` alone set nothing).
    enum Kind
    {
        Value,    ///< one value: "missing WHAT", the option that follows named
        Path,     ///< one path: as Value, saying how a path that starts with -- is given
        Words,    ///< words up to the next option: "COMMAND: missing WHAT after OPTION"
        HostPath, ///< a path of the host's, before the command
    };
    struct Row
    {
        std::vector<std::string> before;
        std::string option;
        std::string what;
        std::string next;
        Kind kind;
    };
    // The command lines before the option would run whole without it.
    const std::vector<std::string> process = {"process", "sequence.yaml", "image=volume.mhd"};
    const std::vector<std::string> group = {"run", "ML.GroupToDataItem", "--in", "volume.mhd"};
    const std::vector<std::string> pipeline = {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1"};
    const std::vector<Row> rows = {
        {{}, "--plugin", "path", "--quiet", HostPath},
        {{}, "--engine", "path", "--quiet", HostPath},
        {process, "--out", "file", "--seed", Path},
        {{"process", "sequence.yaml", "image=volume.mhd", "--out", "r.nii"}, "--phase", "phase words", "--seed", Value},
        {{"process", "sequence.yaml", "image=volume.mhd", "--out", "r.nii"}, "--seed", "number", "--phase", Value},
        {group, "--in", "FILE", "--set", Words},
        {{"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--out", "r.vkt"}, "--set", "KEY=VALUE", "--props", Words},
        {group, "--out", "file", "--props", Path},
        {group, "--props", "file", "--out", Path},
        {{"model", "model.yaml", "volume.mhd"}, "--out", "file", "--engine", Path},
        {{"pipeline", "pipeline.yaml", "--take", "1"}, "--phase", "phase words", "--mermaid", Value},
        {{"pipeline", "pipeline.yaml", "--phase", "training"}, "--take", "number", "--mermaid", Value},
        {pipeline, "--out-dir", "folder", "--mermaid", Path},
        {{"slice", "volume.mhd"}, "--out", "file", "--out.png", Path},
        {{"keys", "ML.Metric", "--in", "volume.mhd", "volume.mhd"}, "--in", "FILE", "--set", Words},
        {{"keys", "Threshold", "--set", "value=1"}, "--set", "KEY=VALUE", "--in", Words},
    };
    write("pipeline.yaml", "- datalist:\n    path: datalist.txt\n");
    const auto namesInFolder = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = namesInFolder();
    struct Case
    {
        std::vector<std::string> words;
        std::string line;
        HostRun run;
    };
    std::vector<Case> cases;
    for (const Row& row : rows)
        for (const bool last : {true, false})
        {
            // A value missing at the end was refused before; the words of an option were not.
            if (last && row.kind != Words)
                continue;
            std::vector<std::string> words = row.kind == HostPath ? std::vector<std::string>{} : row.before;
            words.push_back(row.option);
            if (!last)
                words.push_back(row.next);
            if (row.kind == HostPath)
                words.push_back("info");
            std::string line = row.kind == Words
                                   ? fmt::format("{}: missing {} after {}", row.before.front(), row.what, row.option)
                                   : fmt::format("missing {} after {}", row.what, row.option);
            if (!last)
                line += fmt::format(" ({} starts with -- and is taken for an option{})", row.next,
                                    row.kind == Path || row.kind == HostPath
                                        ? fmt::format("; give a path that starts with -- as ./{}", row.next)
                                        : "");
            cases.push_back({words, line, {}});
        }
    std::vector<std::function<void()>> runs;
    for (Case& c : cases)
        runs.push_back([&c, this] { c.run = hostAlongside(c.words); });
    alongside(runs);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
        EXPECT_EQ(c.run.code, 2) << c.run.err;
        EXPECT_EQ(c.run.err, "ravelith: " + c.line + "\n");
        EXPECT_EQ(c.run.out, "");
    }
    EXPECT_EQ(namesInFolder(), before);
}

TEST_F(HostSmoke, WithoutACommandTheUsageIsPrintedInItsLines)
{
    // The usage of a command line without a command is the text of --help, its lines kept, on standard error.
    const HostRun help = host({"--help"});
    ASSERT_EQ(help.code, 0) << help.err;
    ASSERT_GT(linesOf(help.out).size(), 10u);
    EXPECT_EQ(host({"-h"}).out, help.out);
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"--quiet"}})
    {
        SCOPED_TRACE(fmt::format("ravelith {}", fmt::join(words, " ")));
        const HostRun run = host(words);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, help.out);
    }
}

TEST_F(HostSmoke, AResultThatCannotBeWrittenLeavesTheOldFileAsItWas)
{
    const HostRun first = host({"--quiet", "process", "sequence.yaml", "image=volume.mhd", "--out", "old.nii.gz"});
    ASSERT_EQ(first.code, 0) << first.err;
    const std::string old = readFile(dir() / "old.nii.gz");
    ASSERT_FALSE(old.empty());

    // A result far larger than the few KiB that its files may take: the write fails part-way.
    write("fine.yaml", "- Resample: {resolution: 0.25}\n- AddRandomNoise: {type: gaussian, intensity: 2}\n");
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir()))
        before.push_back(entry.path().filename().string());
    const HostRun failed = host({"process", "fine.yaml", "image=volume.mhd", "--out", "old.nii.gz"}, "ulimit -f 16 &&");
    EXPECT_EQ(failed.code, 5) << failed.err;
    const auto lines = failed.faultLines();
    ASSERT_EQ(lines.size(), 1u) << failed.err;
    EXPECT_NE(lines[0].find("old.nii.gz: cannot write the result: Cannot write '"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("File too large"), std::string::npos) << lines[0];
    EXPECT_TRUE(readFile(dir() / "old.nii.gz") == old) << "old.nii.gz was changed";
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir()))
        after.push_back(entry.path().filename().string());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

TEST_F(HostSmoke, AWriteThatFailsEndsWithTheSystemsReasonInEveryCommandThatWrites)
{
    // Every write fails here (process meets it in the test above): the line names the file and the system's reason,
    // and nothing is left of the file.
    write("pipeline.yaml", "- datalist:\n    path: datalist.txt\n");
    write("model.yaml", std::string(kTestEngineModel));
    struct Case
    {
        const char* name;
        std::vector<std::string> words;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"model",
         {"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "model.yaml", "volume.mhd", "--out", "prediction.nii"},
         "prediction.nii: cannot write the result: Cannot write 'prediction.nii': File too large"},
        {"run",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--out", "group.vkt"},
         "group.vkt: cannot write the result: Could not write file 'group.vkt': File too large"},
        {"slice",
         {"slice", "volume.mhd", "--out", "slice.png"},
         "slice.png: cannot write the result: Cannot write "
         "'slice.png': File too large"},
        {"pipeline",
         {"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--out-dir", "items"},
         "pipeline.yaml: item 1 was not written: DataItem could not be saved to items/item_1.vkt: File too large"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun run = hostWithoutFileSpace(c.words);
        EXPECT_EQ(run.code, 5) << run.err;
        expectOneFaultLineAtTheEnd(run, c.line);
    }
    for (const char* name : {"prediction.nii", "group.vkt", "slice.png"})
        EXPECT_FALSE(fs::exists(dir() / name)) << name;
    EXPECT_TRUE(fs::is_empty(dir() / "items"));
}

TEST_F(HostSmoke, AnOutputThatMayNotBeWrittenIsRefusedBeforeTheWork)
{
    // The folder's permissions stop the host; for root they do not, so the host runs as nobody then.
    std::string as;
    if (geteuid() == 0)
    {
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "running as root without setpriv, which would run the host as another user";
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms entered = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::create_directory(dir() / "locked");
    fs::permissions(dir() / "locked", readable | entered);
    // A folder that anyone may write into, holding a file that may not be written.
    fs::create_directory(dir() / "open");
    fs::permissions(dir() / "open", fs::perms::all);
    write("open/kept.nii", "not replaced");
    fs::permissions(dir() / "open" / "kept.nii", readable);
    write("pipeline.yaml", "- datalist:\n    path: datalist.txt\n");

    struct Case
    {
        std::vector<std::string> words;
        std::string line;
    };
    for (const Case& c : {
             Case{{"process", "sequence.yaml", "image=volume.mhd", "--out", "locked/r.nii"},
                  "locked/r.nii: cannot write into the folder locked: Permission denied"},
             Case{{"process", "sequence.yaml", "image=volume.mhd", "--out", "open/kept.nii"},
                  "open/kept.nii: the file may not be replaced: Permission denied"},
             Case{{"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--out-dir", "locked"},
                  "--out-dir locked: cannot write into the folder: Permission denied"},
         })
    {
        SCOPED_TRACE(c.line);
        const HostRun run = host(c.words, as);
        EXPECT_EQ(run.code, 5) << run.err;
        EXPECT_EQ(run.err, "ravelith: " + c.line + "\n");
    }
    EXPECT_TRUE(fs::is_empty(dir() / "locked"));
    EXPECT_EQ(readFile(dir() / "open" / "kept.nii"), "not replaced");
}

TEST_F(HostSmoke, AStepWhoseImageCannotBeHadEndsWithItsReason)
{
    // A grid beyond what an image holds is refused by the setting that asks for it; one that an image holds but no
    // memory does (786 TiB, more than any address space, so that nothing is ever mapped) ends with the step's name
    // and the size. Under the address sanitizer the host is asked to let the allocation fail as it does without it.
    write("huge.yaml", "- Pad:\n    pad_size_x: [2000000000, 2000000000]\n");
    write("fine.yaml", "- Resample:\n    resolution: 0.0001\n");
    struct Case
    {
        std::string sequence;
        std::string line;
    };
    for (const Case& c :
         {Case{"huge.yaml", "ravelith: huge.yaml: operation 1 (Pad) failed: [ML.PadOperation] Parameter 'pad_size_x' "
                            "asks for an image of 4000000008×6×4 voxels, more than an image can hold"},
          Case{"fine.yaml", "ravelith: fine.yaml: operation 1 (Resample) failed: ResampleOperation: no memory for an "
                            "image of 120000×90000×80000 uint8 voxels (1 channel, 785.8 TiB)"}})
    {
        SCOPED_TRACE(c.sequence);
        const HostRun run = host({"process", c.sequence, "volume.mhd", "--out", "r.vkt"},
                                 "env ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1\"");
        EXPECT_EQ(run.code, 4) << run.err;
        const auto lines = run.faultLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0], c.line);
        EXPECT_FALSE(fs::exists(dir() / "r.vkt"));
    }
}

TEST_F(HostSmoke, RunGroupsAVolumeAndKeypointsIntoOneItem)
{
    const std::string points = R"({"frames":1,"landmarks":[{"coordinates":{"worldSpace":[1.0,2.0,3.0]},"frame":0,)"
                               R"("type":0}],"mapping":{"0":1}})";
    write("points.json", points);
    write("more.json", points);
    const HostRun run = host({"run", "ML.GroupToDataItem", "--in", "volume.mhd", "points.json", "more.json", "--out",
                              "group.vkt"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Two readers take .json files: they are read as keypoints, else as boxes, as a pipeline's reader reads them,
    // without a word.
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;

    const ML::Testing::AddedPlugin<ML::DataItemRavelithFilePlugin> items;
    const ML::Testing::AddedPlugin<ML::KeypointSetRavelithFilePlugin> keypoints;
    auto loaded = RavelithFile(Filesystem::Path((dir() / "group.vkt").string())).load();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    const auto* item = dynamic_cast<const ML::DataItem*>((*loaded)[0]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->elements().size(), 3u);
}

/// A box of voxels (corners included) that holds a label.
struct LabelBox
{
    int label;
    std::array<int, 3> lo, hi;
};

/// A 12x6x6 label map of T (uint8, or uint16) in the MetaImage files NAME.mhd and NAME.raw, its voxels of 1.5x1.5x2
/// placed away from the origin, each box holding its label and every other voxel 0.
template <typename T = uint8_t>
void writeLabelMap(const fs::path& folder, const std::string& name, const std::vector<LabelBox>& boxes)
{
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    const int n[3] = {12, 6, 6};
    std::vector<T> voxels(std::size_t(n[0] * n[1] * n[2]), 0);
    for (const LabelBox& box : boxes)
        for (int z = box.lo[2]; z <= box.hi[2]; ++z)
            for (int y = box.lo[1]; y <= box.hi[1]; ++y)
                for (int x = box.lo[0]; x <= box.hi[0]; ++x)
                    voxels[std::size_t((z * n[1] + y) * n[0] + x)] = static_cast<T>(box.label);
    std::ofstream(folder / (name + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(T)));
    std::ofstream(folder / (name + ".mhd"), std::ios::binary)
        << "ObjectType = Image\nNDims = 3\nDimSize = 12 6 6\nElementType = "
        << (sizeof(T) == 1 ? "MET_UCHAR" : "MET_USHORT")
        << "\nElementSpacing = 1.5 1.5 2\nOffset = 10 -5 3\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nElementDataFile = "
        << name << ".raw\n";
}

/// The lines a metric run prints, "Frame 0 - <key>: <value>", checked against the expected values: numbers to the
/// six digits printed, other values as text; no other line.
void expectMetricResults(const std::string& out,
                         const std::map<std::string, std::variant<double, std::string>>& expected)
{
    std::map<std::string, std::string> printed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
    {
        const std::string frame = "Frame 0 - ";
        const auto colon = line.find(": ");
        ASSERT_TRUE(line.rfind(frame, 0) == 0 && colon != std::string::npos) << line;
        printed[line.substr(frame.size(), colon - frame.size())] = line.substr(colon + 2);
    }
    ASSERT_EQ(printed.size(), expected.size()) << out;
    for (const auto& [key, value] : expected)
    {
        SCOPED_TRACE(key);
        ASSERT_EQ(printed.count(key), 1u) << out;
        if (const double* number = std::get_if<double>(&value))
        {
            EXPECT_NEAR(std::stod(printed[key]), *number, 5e-6 * std::max(1.0, std::abs(*number)));
        }
        else
        {
            EXPECT_EQ(printed[key], std::get<std::string>(value));
        }
    }
}

TEST_F(HostSmoke, MetricMeasuresSurfaceDistancesBetweenLabelMapsThatProcessMarked)
{
    // Label 1: a cube of 2 voxels inside a cube of 4, one voxel between their faces. Label 2: cubes of 2 voxels
    // side by side along x, the prediction 2 voxels before the target.
    writeLabelMap(dir(), "seg", {{1, {2, 2, 2}, {3, 3, 3}}, {2, {6, 2, 2}, {7, 3, 3}}});
    writeLabelMap(dir(), "truth", {{1, {1, 1, 1}, {4, 4, 4}}, {2, {8, 2, 2}, {9, 3, 3}}});
    fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / "label-maps.yaml", dir() / "label-maps.yaml");
    const HostRun process = host({"process", "label-maps.yaml", "prediction=seg.mhd", "target=truth.mhd", "--out",
                                  "labels.vkt"});
    ASSERT_EQ(process.code, 0) << process.err;

    // The prediction's surface in the target's signed distance map (in voxels, positive outside the target). Label
    // 1's 26 vertices read -1 at the 6 face centres, -0.75 at the 12 edge middles and -0.625 at the 8 corners;
    // label 2's far face centre reads 2, and its 4 far corners 2.19535, the mean distance from the 8 voxels around
    // a corner to the nearest target voxel, less half a voxel.
    const HostRun oneWay = host({"run", "ML.Metric", "--in", "labels.vkt", "--set", "metricName=SurfaceDistancesMetric",
                                 "--set", "symmetric=false"});
    ASSERT_EQ(oneWay.code, 0) << oneWay.err;
    expectMetricResults(oneWay.out, {{"surface_error_avg_1", -20.0 / 26},
                                     {"surface_error_abs_avg_1", 20.0 / 26},
                                     {"surface_error_max_1", 1.0},
                                     {"surface_errors_1", "[Vector of size 26]"},
                                     {"surface_error_avg_2", 1.26817851},
                                     {"surface_error_abs_avg_2", 1.26817851},
                                     {"surface_error_max_2", 2.19535073},
                                     {"surface_errors_2", "[Vector of size 26]"}});
    EXPECT_NE(oneWay.err.find("[1/1] ML.Metric "), std::string::npos) << oneWay.err;

    // Both ways, with the elements swapped in a properties file: the target's surface measured against the
    // prediction comes first. Label 1's outer surface has 98 vertices, 1.49055 voxels out of the inner cube on
    // average; label 2's cubes lie the same way to each other, so their mean signed distance is 0.
    write("swapped.yaml", "metricName: SurfaceDistancesMetric\nData Mapping:\n  prediction: target\n"
                          "  target: prediction\n");
    const HostRun bothWays = host({"run", "ML.Metric", "--in", "labels.vkt", "--props", "swapped.yaml"});
    ASSERT_EQ(bothWays.code, 0) << bothWays.err;
    expectMetricResults(bothWays.out, {{"surface_error_avg_1", (1.49055482 + 20.0 / 26) / 2},
                                       {"surface_error_abs_avg_1", (1.49055482 + 20.0 / 26) / 2},
                                       {"surface_error_max_1", 2.19307771},
                                       {"surface_errors_1", "[Vector of size 124]"},
                                       {"surface_error_avg_2", 0.0},
                                       {"surface_error_abs_avg_2", 1.26817851},
                                       {"surface_error_max_2", 2.19535073},
                                       {"surface_errors_2", "[Vector of size 52]"}});
}

/// The lines of the README's fenced block that follows the first line holding the text.
std::vector<std::string> readmeBlockAfter(const std::string& text)
{
    std::ifstream in(fs::path(RAVELITH_SAMPLE_DIR) / ".." / ".." / "README.md");
    std::vector<std::string> lines;
    bool found = false, inside = false;
    for (std::string line; std::getline(in, line);)
    {
        if (!found)
            found = line.find(text) != std::string::npos;
        else if (line.rfind("```", 0) == 0 && inside)
            break;
        else if (line.rfind("```", 0) == 0)
            inside = true;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

/// The words of a command line without quotes, the host's own path left out.
std::vector<std::string> hostWords(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    EXPECT_FALSE(words.empty());
    if (!words.empty())
    {
        EXPECT_EQ(words.front(), "build/tools/ravelith");
        words.erase(words.begin());
    }
    return words;
}

TEST_F(HostSmoke, TheReadmesMetricExampleRunsOnTheSampleLabelMapsAsWritten)
{
    // The README's commands, run from a copy of the repository's folder, print the README's lines.
    fs::create_directories(dir() / "tools" / "sample");
    fs::create_directories(dir() / "build" / "sample");
    for (const char* name : {"seg.mhd", "seg.raw", "truth.mhd", "truth.raw", "label-maps.yaml"})
        fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / "tools" / "sample" / name);
    const std::vector<std::string> commands = readmeBlockAfter("on the small label maps of `tools/sample`");
    ASSERT_EQ(commands.size(), 2u);
    const HostRun process = host(hostWords(commands[0]));
    ASSERT_EQ(process.code, 0) << process.err;
    const std::vector<std::string> metricWords = hostWords(commands[1]);
    const HostRun metric = host(metricWords);
    ASSERT_EQ(metric.code, 0) << metric.err;

    // The printed values to their six digits, a mean signed distance of zero up to rounding.
    std::map<std::string, std::variant<double, std::string>> printed;
    for (const std::string& line : readmeBlockAfter("The second command prints"))
    {
        const auto dash = line.find(" - "), colon = line.find(": ");
        ASSERT_TRUE(dash != std::string::npos && colon != std::string::npos) << line;
        const std::string key = line.substr(dash + 3, colon - dash - 3), value = line.substr(colon + 2);
        if (value.front() == '[')
            printed[key] = value;
        else
            printed[key] = std::abs(std::stod(value)) < 1e-12 ? 0.0 : std::stod(value);
    }
    ASSERT_EQ(printed.size(), 8u);
    expectMetricResults(metric.out, printed);

    // Within each label's box, distances that reach beyond it change; a margin of 3 voxels keeps them here.
    std::vector<std::string> words = metricWords;
    words.insert(words.end(), {"--set", "crop_margin=0"});
    const HostRun tight = host(words);
    ASSERT_EQ(tight.code, 0) << tight.err;
    auto changed = printed;
    changed["surface_error_max_1"] = 4.0;
    changed["surface_error_max_2"] = 3.0;
    changed["surface_error_abs_avg_1"] = 1.52747;
    changed["surface_error_avg_1"] = -1.52747;
    changed["surface_error_abs_avg_2"] = 1.69231;
    expectMetricResults(tight.out, changed);
    words.back() = "crop_margin=3";
    const HostRun wide = host(words);
    ASSERT_EQ(wide.code, 0) << wide.err;
    expectMetricResults(wide.out, printed);
}

TEST_F(HostSmoke, TheReadmesCommandsOnTheRepositorysSampleFilesRunAsWritten)
{
    // Every host command of the README, in its order, from a copy of the repository's sample folder; those on the
    // results of scripts/run-sample (the brain scan's, the engine's) are left to that script, those on the sample
    // data list need its package.
    std::ifstream in(fs::path(RAVELITH_SAMPLE_DIR) / ".." / ".." / "README.md");
    std::string text, line;
    while (std::getline(in, line))
        text += line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                             : line.find_first_not_of(' ')) +
                " ";
    fs::create_directories(dir() / "build" / "sample");
    fs::create_directories(dir() / "tools");
    fs::copy(fs::path(RAVELITH_SAMPLE_DIR), dir() / "tools" / "sample", fs::copy_options::recursive);
    const bool package = fs::exists("/usr/share/mricron/templates/ch2.nii.gz");
    const std::string host = "build/tools/ravelith ";
    int run = 0;
    for (auto at = text.find(host); at != std::string::npos; at = text.find(host, at + host.size()))
    {
        std::string command = text.substr(at, text.find_first_of("`\\", at) - at);
        if (const auto next = command.find(host, host.size()); next != std::string::npos)
            command.resize(next);
        SCOPED_TRACE(command);
        if (command.find("$T") != std::string::npos || command.find("brain") != std::string::npos ||
            command.find("--engine") != std::string::npos ||
            (command.find("pipeline.yaml") != std::string::npos && !package))
            continue;
        const HostRun result = this->host(hostWords(command));
        EXPECT_EQ(result.code, 0) << result.err;
        ++run;
    }
    EXPECT_GE(run, 6);
}

TEST_F(HostSmoke, MetricKeysReachTheMetricInUseAndUnknownOrUnreadableOnesAreNamed)
{
    writeLabelMap(dir(), "seg", {{1, {2, 2, 2}, {3, 3, 3}}});
    writeLabelMap(dir(), "truth", {{1, {1, 1, 1}, {4, 4, 4}}});
    fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / "label-maps.yaml", dir() / "label-maps.yaml");
    ASSERT_EQ(
        host({"process", "label-maps.yaml", "prediction=seg.mhd", "target=truth.mhd", "--out", "labels.vkt"}).code, 0);

    // The Dice metric is the one in use from the start: its key, on the command line or in a file, reaches it.
    const HostRun plain = host({"run", "ML.Metric", "--in", "labels.vkt", "--set", "metricName=DiceMetric"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out.find("dice_0"), std::string::npos) << plain.out;
    write("background.yaml", "metricName: DiceMetric\nignore_background: false\n");
    for (const std::vector<std::string>& settings :
         {std::vector<std::string>{"--set", "metricName=DiceMetric", "--set", "ignore_background=false"},
          std::vector<std::string>{"--props", "background.yaml"}})
    {
        std::vector<std::string> words = {"run", "ML.Metric", "--in", "labels.vkt"};
        words.insert(words.end(), settings.begin(), settings.end());
        const HostRun run = host(words);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("Frame 0 - dice_0: "), std::string::npos) << settings.back() << "\n" << run.out;
    }

    // A key that nothing reads is named and the run goes on; a value that does not read ends it as bad input.
    const HostRun misspelt = host({"run", "ML.Metric", "--in", "labels.vkt", "--set",
                                   "metricName=SurfaceDistancesMetric", "--set", "symetric=false"});
    EXPECT_EQ(misspelt.code, 0) << misspelt.err;
    EXPECT_NE(misspelt.err.find("warning: [ML.MetricAlgorithm] Parameter 'symetric' was specified but not used"),
              std::string::npos)
        << misspelt.err;
    const HostRun unreadable = host({"run", "ML.Metric", "--in", "labels.vkt", "--set",
                                     "metricName=SurfaceDistancesMetric", "--set", "crop_margin=three"});
    EXPECT_EQ(unreadable.code, 3) << unreadable.err;
    EXPECT_NE(unreadable.err.find("error: [ML.MetricAlgorithm] Parameter 'crop_margin' could not be parsed"),
              std::string::npos)
        << unreadable.err;
    EXPECT_TRUE(unreadable.out.empty()) << unreadable.out;
}

TEST_F(HostSmoke, AMetricSaysWhyItRefusesLabelMapsOrGivesNoResult)
{
    // A uint16 label map, which SetLabelModality leaves unmarked (with a warning): the metric's words, and the cause.
    writeLabelMap<uint16_t>(dir(), "wide", {{1, {1, 1, 1}, {3, 3, 3}}});
    // uint8 label maps of the background alone.
    writeLabelMap(dir(), "blank", {});
    fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / "label-maps.yaml", dir() / "label-maps.yaml");
    for (const char* name : {"wide", "blank"})
    {
        const std::string file = std::string(name) + ".mhd";
        const HostRun process = host({"process", "label-maps.yaml", "prediction=" + file, "target=" + file, "--out",
                                      std::string(name) + ".vkt"});
        ASSERT_EQ(process.code, 0) << process.err;
    }

    struct Case
    {
        std::vector<std::string> words;
        std::string line;
    };
    for (const Case& c : {
             Case{{"run", "ML.Metric", "--in", "wide.vkt"},
                  "ML.Metric: the run failed: [ML.DiceMetric] Both images must be label maps. The "
                  "metrics take uint8 label maps: prediction (wide.vkt) holds uint16 images."},
             Case{{"run", "ML.Metric", "--in", "blank.vkt"},
                  "ML.Metric: DiceMetric gave no result: the label maps hold no label that it measures (prediction "
                  "(blank.vkt): only 0, the background; target (blank.vkt): only 0, the background)"},
         })
    {
        SCOPED_TRACE(c.words[3]);
        const HostRun run = host(c.words);
        EXPECT_EQ(run.code, 4) << run.err;
        expectOneFaultLineAtTheEnd(run, c.line);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(HostSmoke, ProcessFillsTheHolesOfALabelThroughTheSegmentationPlugin)
{
    // A hollow cube of label 1 (its inner voxel 0) and a cube of label 2 with a hole: only label 1's hole fills.
    writeLabelMap(
        dir(), "hollow",
        {{1, {1, 1, 1}, {3, 3, 3}}, {0, {2, 2, 2}, {2, 2, 2}}, {2, {6, 1, 1}, {8, 3, 3}}, {0, {7, 2, 2}, {7, 2, 2}}});
    write("fill.yaml", "- MarkAsTarget:\n    apply_to: [labels]\n- FillLabelMapHoles:\n    label_value: 1\n");
    const HostRun run = host({"process", "fill.yaml", "labels=hollow.mhd", "--out", "filled.nii"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto image = NiftiIoAlgorithm::load(Filesystem::Path((dir() / "filled.nii").string()));
    ASSERT_NE(image, nullptr);
    const auto at = [&](int x, int y, int z) { return image->mem(0)->valueAsDouble((z * 6 + y) * 12 + x); };
    EXPECT_EQ(at(2, 2, 2), 1.0);
    EXPECT_EQ(at(7, 2, 2), 0.0);
    EXPECT_EQ(at(1, 1, 1), 1.0);
    EXPECT_EQ(at(0, 0, 0), 0.0);
}

TEST_F(HostSmoke, PipelineTakesItemsOfTheSampleDataList)
{
    write("pipeline.yaml", "- datalist:\n    path: datalist.txt\n- batch:\n    batch_size: 2\n");
    const HostRun run = host({"pipeline", "pipeline.yaml", "--phase", "training", "--take", "3", "--mermaid",
                              "--out-dir", "items"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("DataListReader"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("BatchDataLoader"), std::string::npos) << run.out;
    for (const char* step : {"[1/3] item with image ", "Item written to ", "The pipeline ended after 1 item"})
        EXPECT_NE(run.err.find(step), std::string::npos) << step << " missing in\n" << run.err;

    // One batch of the list's two rows, and nothing else in the folder.
    const ML::Testing::AddedPlugin<ML::DataItemRavelithFilePlugin> items;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "items"), fs::directory_iterator()), 1);
    const ML::DataItem item = ML::DataItem::load((dir() / "items" / "item_1.vkt").string());
    ASSERT_TRUE(item.contains("image"));
    const auto* image = dynamic_cast<const ML::SISBasedElement*>(item.get("image"));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->sis()->size(), 2u);
    EXPECT_EQ(image->sis()->mem(1)->valueAsDouble(191), 191.0);

    // The hidden file of an item that a killed run left unfinished is the host's own: it goes, and the folder
    // counts as empty; beside another file it stays, and the folder is refused.
    const std::string unfinished = ".item_2.vkt.Ab12Cd34.tmp";
    ASSERT_EQ(Filesystem::AtomicFile::temporaryTargetName(unfinished), std::optional<std::string>("item_2.vkt"));
    for (const char* folder : {"again", "others"})
    {
        fs::create_directory(dir() / folder);
        write(std::string(folder) + "/" + unfinished, "part of an item");
    }
    write("others/notes.txt", "mine");
    const HostRun again = host({"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--out-dir",
                                "again"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("Removed again/" + unfinished + ", an item that an earlier run left unfinished\n"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "again"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(dir() / "again" / "item_1.vkt"));
    const HostRun others = host({"pipeline", "pipeline.yaml", "--phase", "training", "--take", "1", "--out-dir",
                                 "others"});
    EXPECT_EQ(others.code, 2) << others.err;
    EXPECT_EQ(others.err, "ravelith: --out-dir others: the folder holds other files; give a new or empty one\n");
    EXPECT_TRUE(fs::exists(dir() / "others" / unfinished));
}

TEST_F(HostSmoke, KeysPrintTheDefaultsOfANameAsItsFileTakesThem)
{
    // An operation as a sequence step: the printed step runs as it is.
    const HostRun operation = host({"keys", "NormalizeUniform"});
    ASSERT_EQ(operation.code, 0) << operation.err;
    EXPECT_EQ(operation.out.rfind("# operation NormalizeUniform: ", 0), 0u) << operation.out;
    for (const char* line : {"\n- NormalizeUniform:\n", "\n    max: 1\n", "\n    min: 0\n"})
        EXPECT_NE(operation.out.find(line), std::string::npos) << line << " missing in\n" << operation.out;
    EXPECT_EQ(host({"keys", "operation:NormalizeUniform"}).out, operation.out);
    write("normalize.yaml", operation.out);
    const HostRun normalized = host({"process", "normalize.yaml", "volume.mhd", "--out", "normalized.nii"});
    ASSERT_EQ(normalized.code, 0) << normalized.err;
    EXPECT_NE(normalized.out.find("values 0 to 1, mean 0.5;"), std::string::npos) << normalized.out;

    // A loader as a pipeline step, made with the key it needs: the printed step runs after a data list.
    EXPECT_EQ(host({"keys", "batch"}).code, 3);
    const HostRun loader = host({"keys", "batch", "--set", "batch_size=2"});
    ASSERT_EQ(loader.code, 0) << loader.err;
    for (const char* line : {"\n- batch:\n", "\n    batch_size: 2\n", "\n    pad: false\n"})
        EXPECT_NE(loader.out.find(line), std::string::npos) << line << " missing in\n" << loader.out;
    write("batched.yaml", "- datalist:\n    path: datalist.txt\n" + loader.out);
    const HostRun pipeline = host({"pipeline", "batched.yaml", "--phase", "training", "--take", "1"});
    ASSERT_EQ(pipeline.code, 0) << pipeline.err;
    EXPECT_NE(pipeline.err.find("[1/1] item with image "), std::string::npos) << pipeline.err;

    // A metric as the properties of the metric algorithm; an algorithm, made on its files (of two names, as `run`
    // takes them), the same way.
    const HostRun metric = host({"keys", "metric:SurfaceDistancesMetric"});
    ASSERT_EQ(metric.code, 0) << metric.err;
    for (const char* line : {"\nmetricName: SurfaceDistancesMetric\n", "\nsymmetric: true\n", "\ncrop_margin: "})
        EXPECT_NE(metric.out.find(line), std::string::npos) << line << " missing in\n" << metric.out;
    fs::copy_file(dir() / "volume.mhd", dir() / "other.mhd");
    const HostRun algorithm = host({"keys", "ML.Metric", "--in", "volume.mhd", "other.mhd"});
    ASSERT_EQ(algorithm.code, 0) << algorithm.err;
    EXPECT_NE(algorithm.out.find("\nmetricName: DiceMetric\n"), std::string::npos) << algorithm.out;

    // A name in two registries (the test plug-in's operation "batch" beside the loader) is picked by its registry.
    const std::string plugin = RAVELITH_TEST_MODULE_TestEngine;
    const HostRun twice = host({"--engine", plugin, "keys", "batch"});
    EXPECT_EQ(twice.code, 2) << twice.err;
    EXPECT_NE(twice.err.find("batch: the name is registered more than once; choose one of operation:batch, "
                             "loader:batch"),
              std::string::npos)
        << twice.err;
    const HostRun picked = host({"--engine", plugin, "keys", "operation:batch"});
    ASSERT_EQ(picked.code, 0) << picked.err;
    EXPECT_NE(picked.out.find("\n- batch:\n"), std::string::npos) << picked.out;
    EXPECT_NE(picked.out.find("\n    size: 3\n"), std::string::npos) << picked.out;
}

TEST_F(HostSmoke, MetricResultsComeInTheOrderOfTheirLabels)
{
    // Labels 1, 2 and 10, each a box the prediction and the target share.
    const std::vector<LabelBox> boxes = {{10, {0, 0, 0}, {1, 1, 1}},
                                         {2, {4, 0, 0}, {5, 1, 1}},
                                         {1, {8, 0, 0}, {9, 1, 1}}};
    writeLabelMap(dir(), "seg", boxes);
    writeLabelMap(dir(), "truth", boxes);
    fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / "label-maps.yaml", dir() / "label-maps.yaml");
    ASSERT_EQ(
        host({"process", "label-maps.yaml", "prediction=seg.mhd", "target=truth.mhd", "--out", "labels.vkt"}).code, 0);
    const HostRun run = host({"run", "ML.Metric", "--in", "labels.vkt"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Frame 0 - dice_1: 1\nFrame 0 - dice_2: 1\nFrame 0 - dice_10: 1\n");
}

TEST_F(HostSmoke, ACopiedBuildFolderLoadsItsOwnPlugin)
{
    // The host, the plug-in and the platform library at their places relative to each other in another folder (the
    // libraries linked there when the file system allows it, as they are large).
    const fs::path build = RAVELITH_BUILD_DIR, copy = dir() / "moved build";
    for (const fs::path& file :
         {fs::path(RAVELITH_HOST_PATH), fs::path(RAVELITH_PLUGIN_LIBRARY_PATH), fs::path(RAVELITH_PLATFORM_PATH)})
    {
        const fs::path target = copy / fs::relative(file, build);
        fs::create_directories(target.parent_path());
        std::error_code linked;
        if (file == fs::path(RAVELITH_HOST_PATH))
            fs::copy_file(file, target);
        else if (fs::create_hard_link(file, target, linked); linked)
            fs::copy_file(file, target);
    }
    const HostRun run = hostAt((copy / fs::relative(RAVELITH_HOST_PATH, build)).string(), {"info"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string plugin = (copy / fs::relative(RAVELITH_PLUGIN_LIBRARY_PATH, build)).string();
    EXPECT_NE(run.out.find("plug-in: " + plugin + "\n"), std::string::npos) << run.out;
}

TEST_F(HostSmoke, AnEmptyOpenMpRegistrationLeftUnderTheHostsProcessIdDoesNotEndIt)
{
    // LLVM's OpenMP runtime (a clang build's) reads the registration file of the process's ids that it finds in
    // /dev/shm as another copy's, whatever its size: an empty one, which a host under a size limit below 1 KiB leaves
    // (its SIGXFSZ ignored), would end the next process of that id with SIGBUS at its first parallel region. The host
    // is started under a shell whose id it takes over (exec), after the shell has left such a file of that id.
    write("empty.yaml", "[]\n");
    const std::string leave =
        "sh -c 'echo $$ >shm.pid; : >/dev/shm/__KMP_REGISTERED_LIB_$$_$(id -u); exec \"$0\" \"$@\"'";
    const HostRun run = host({"--quiet", "process", "empty.yaml", "image=volume.mhd", "--out", "out.nii.gz"}, leave);
    const std::string registration = "/dev/shm/__KMP_REGISTERED_LIB_" +
                                     std::to_string(std::stoi("0" + readFile(dir() / "shm.pid"))) + "_" +
                                     std::to_string(::getuid());
    EXPECT_EQ(run.code, 0) << run.err;
#if defined(KMP_VERSION_MAJOR)
    EXPECT_FALSE(fs::exists(registration)) << "the empty registration is left";
#endif
    std::error_code ignored;
    fs::remove(registration, ignored);
}

} // namespace Ravelith::Tool::Testing

// The command-line host with the torch engine's plug-in library loaded by path.
#include <Ravelith/Core/Filesystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct HostRun
{
    int code = -1;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs the host in a folder of its own with the words (none may hold a quote).
/// A run of the host on the words; `environment` ("NAME=value ...") is set for it alone.
HostRun host(const std::vector<std::string>& words, const std::string& environment = {})
{
    Ravelith::Filesystem::TemporaryDirectory dir;
    const std::string folder = dir.path().string();
    std::string command = "cd '" + folder + "' && " + environment + " '" + RAVELITH_HOST_PATH + "'";
    for (const auto& word : words)
        command += " '" + word + "'";
    command += " >host.out 2>host.err";
    const int status = std::system(command.c_str());
    HostRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(folder + "/host.out");
    run.err = readFile(folder + "/host.err");
    return run;
}

} // namespace

TEST(TorchHost, EnginePluginLoadedByPath)
{
    const HostRun loaded = host({"--engine", RAVELITH_ENGINE_LIBRARY, "list"});
    ASSERT_EQ(loaded.code, 0) << loaded.err;
    EXPECT_NE(loaded.out.find("engines: 1\n  torch\n"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.err.find("Loaded engine plug-in "), std::string::npos) << loaded.err;

    const HostRun without = host({"list"});
    ASSERT_EQ(without.code, 0) << without.err;
    EXPECT_NE(without.out.find("engines: 0\n"), std::string::npos) << without.out;

    const HostRun missing = host({"--engine", "missing-engine.so", "list"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("ravelith: missing-engine.so: cannot load the engine plug-in: "), std::string::npos)
        << missing.err;
}

TEST(TorchHost, SampleModelRunsOnTheSampleVolume)
{
    const std::string sample = RAVELITH_SAMPLE_DIR;
    const std::string model = std::string(RAVELITH_TORCH_SAMPLE_MODEL_DIR) + "/box-filter.yaml";
    const HostRun run = host({"--engine", RAVELITH_ENGINE_LIBRARY, "model", model, "Input=" + sample + "/volume.mhd",
                              "--out", "box-filter.nii.gz"});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* step : {"Loaded engine plug-in ", "(engine \"torch\")", "Predicting image parts...", "Predicted ",
                             "/box-filter.nii.gz\n"})
        EXPECT_NE(run.err.find(step), std::string::npos) << step << " missing in\n" << run.err;
    EXPECT_NE(run.out.find("prediction: 1 field\n  Prediction: 1 frame(s) of 8x6x4, 1 channel(s), float; values "),
              std::string::npos)
        << run.out;

    // Without the engine the model cannot be set up.
    const HostRun without = host({"model", model, "Input=" + sample + "/volume.mhd", "--out", "box-filter.nii.gz"});
    EXPECT_EQ(without.code, 3) << without.err;
    EXPECT_NE(without.err.find("ravelith: " + model + ": the model cannot be set up: "), std::string::npos)
        << without.err;
}

TEST(TorchHost, AnUnnamedInputGoesToTheModelsOnlyField)
{
    const std::string sample = RAVELITH_SAMPLE_DIR;
    const std::string modelDir = RAVELITH_TORCH_SAMPLE_MODEL_DIR;
    const HostRun run = host({"--engine", RAVELITH_ENGINE_LIBRARY, "model", modelDir + "/box-filter.yaml",
                              sample + "/volume.mhd", "--out", "box-filter.nii.gz"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("prediction: 1 field\n  Prediction: 1 frame(s) of 8x6x4, 1 channel(s), float; values "),
              std::string::npos)
        << run.out;

    // A model of two fields cannot tell where an unnamed input goes.
    Ravelith::Filesystem::TemporaryDirectory dir;
    const std::string twoFields = dir.path().string() + "/two-fields.yaml";
    std::string text = readFile(modelDir + "/box-filter.yaml");
    const std::string modelFile = "ModelFile: box-filter.pt";
    ASSERT_NE(text.find(modelFile), std::string::npos);
    text.replace(text.find(modelFile), modelFile.size(), "ModelFile: " + modelDir + "/box-filter.pt");
    std::ofstream(twoFields, std::ios::binary) << text << "PreprocessingInputFields: [Input, Mask]\n";
    const HostRun refused = host({"--engine", RAVELITH_ENGINE_LIBRARY, "model", twoFields, sample + "/volume.mhd",
                                  "--out", "box-filter.nii.gz"});
    EXPECT_EQ(refused.code, 3) << refused.err;
    const std::string line = "ravelith: " + twoFields +
                             ": the model reads the input fields Input, Mask; name the inputs with field=path\n";
    ASSERT_GE(refused.err.size(), line.size()) << refused.err;
    EXPECT_EQ(refused.err.substr(refused.err.size() - line.size()), line) << refused.err;
}

// Values of a model file that cannot be read, and keys that nothing reads, as a user meets them: the model is not
// set up, the line naming what was refused; a key nothing reads is named and the model runs.
TEST(TorchHost, ModelFileValuesThatDoNotReadAreRefusedAndUnreadKeysNamed)
{
    const std::string sample = RAVELITH_SAMPLE_DIR;
    const std::string modelDir = RAVELITH_TORCH_SAMPLE_MODEL_DIR;
    std::string original = readFile(modelDir + "/box-filter.yaml");
    const std::string modelFile = "ModelFile: box-filter.pt";
    ASSERT_NE(original.find(modelFile), std::string::npos);
    original.replace(original.find(modelFile), modelFile.size(), "ModelFile: " + modelDir + "/box-filter.pt");
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = original;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    };
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"too few patch sizes", edited("patch_size: [4, 4, 4]", "patch_size: [4, 4]"), 3,
         "Parameter 'patch_size' could not be parsed, please check the syntax: it takes 3 values (or one), 2 were given"},
        {"a thread count that is no number", edited("  Name: torch\n", "  Name: torch\n  NumThreads: abc\n"), 3,
         "Parameter 'NumThreads' could not be parsed, please check the syntax"},
        {"a newer version", edited("Version: 8", "Version: 99"), 3,
         "The model configuration is of version 99, newer than version 8, the newest this library reads"},
        // Here the recombination then finds no splitting, and the warning tells why.
        {"a misspelt section", edited("PreProcessing:", "PreProcesing:"), 3,
         "warning: [ML.ModelConfiguration] Section 'PreProcesing' was specified but not used during the "
         "configuration of the model."},
        {"a misspelt engine key", edited("  Name: torch\n", "  Name: torch\n  NumThread: 2\n"), 0,
         "warning: [ML.Engine] Parameter 'NumThread' of the Engine block was specified but not used by the engine "
         "'torch'."},
        // The line that ends the output names the file that is not there.
        {"a model file that is not there", edited(modelDir + "/box-filter.pt", modelDir + "/nothere.pt"), 3,
         ": the model cannot be set up: Could not create engine 'torch': Model file '" + modelDir +
             "/nothere.pt' is neither a file nor a resource\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ravelith::Filesystem::TemporaryDirectory dir;
        const std::string path = dir.path().string() + "/model.yaml";
        std::ofstream(path, std::ios::binary) << c.text;
        const HostRun run = host({"--engine", RAVELITH_ENGINE_LIBRARY, "model", path, sample + "/volume.mhd", "--out",
                                  "box-filter.nii.gz"});
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.said.back() == '\n')
        {
            EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), c.said.size())), c.said);
        }
    }
}

// The brain sample's model configuration (64³ patches overlapping by a quarter, recombined with weights) on a
// volume long enough for three patches along x: the prediction, on the input's grid, is the box filter of the
// whole volume, except on the four planes where a patch ends inside the volume. There the filter of that patch
// read its zero padding instead of the neighbours, and the weights keep a little of it (a few percent of the
// value). At the volume's faces the filter sees what the patches are padded with, so only voxels whose whole
// neighbourhood lies inside are compared.
TEST(TorchHost, BrainModelPredictionIsTheBoxFilterOfTheWholeVolume)
{
    const int w = 150, h = 9, d = 7;
    std::vector<float> volume(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                volume[(size_t(z) * h + y) * w + x] = float((x * 7 + y * 13 + z * 29) % 17) + 0.25f * float(x % 5);

    Ravelith::Filesystem::TemporaryDirectory dir;
    const std::string folder = dir.path().string();
    std::ofstream(folder + "/volume.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(volume.data()), std::streamsize(volume.size() * sizeof(float)));
    std::ofstream(folder + "/volume.mhd", std::ios::binary)
        << "ObjectType = Image\nNDims = 3\nDimSize = " << w << " " << h << " " << d
        << "\nElementType = MET_FLOAT\nElementSpacing = 1.5 1.5 1.5\nOffset = 0 0 0\n"
           "TransformMatrix = 1 0 0 0 1 0 0 0 1\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
           "ElementDataFile = volume.raw\n";

    // The sample's configuration, with its model file taken from this build.
    std::string text = readFile(std::string(RAVELITH_SAMPLE_DIR) + "/brain-model.yaml");
    const std::string modelLine = "ModelFile: ../../build/sample-models/box-filter.pt";
    ASSERT_NE(text.find(modelLine), std::string::npos) << text;
    text.replace(text.find(modelLine), modelLine.size(),
                 "ModelFile: " + std::string(RAVELITH_TORCH_SAMPLE_MODEL_DIR) + "/box-filter.pt");
    std::ofstream(folder + "/brain-model.yaml", std::ios::binary) << text;

    const HostRun run = host({"--engine", RAVELITH_ENGINE_LIBRARY, "model", folder + "/brain-model.yaml",
                              folder + "/volume.mhd", "--out", folder + "/prediction.mhd"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Prediction: 1 frame(s) of 150x9x7, 1 channel(s), float;"), std::string::npos) << run.out;
    EXPECT_NE(readFile(folder + "/prediction.mhd").find("DimSize = 150 9 7\n"), std::string::npos);

    const std::string bytes = readFile(folder + "/prediction.raw");
    ASSERT_EQ(bytes.size(), volume.size() * sizeof(float));
    std::vector<float> prediction(volume.size());
    std::memcpy(prediction.data(), bytes.data(), bytes.size());
    auto at = [&](int x, int y, int z) { return double(volume[(size_t(z) * h + y) * w + x]); };
    std::set<int> seams;
    double worst = 0.0;
    for (int z = 1; z + 1 < d; ++z)
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x)
            {
                double sum = 0.0;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += at(x + dx, y + dy, z + dz);
                const double filtered = sum / 27.0;
                const double got = prediction[(size_t(z) * h + y) * w + x];
                if (std::abs(got - filtered) > 1e-4)
                {
                    seams.insert(x);
                    worst = std::max(worst, std::abs(got - filtered) / filtered);
                }
            }
    std::string columns;
    for (int x : seams)
        columns += " " + std::to_string(x);
    EXPECT_EQ(seams.size(), 4u) << "columns that differ from the filter:" << columns;
    EXPECT_LT(worst, 0.05) << "columns that differ from the filter:" << columns;
}

// A bias field correction with the engine: its preset's model file is not shipped in the build, which the reader
// says in a message of its own line ("Couldn't open file ...\n"). Made although its making logged that, it is refused
// by every command that makes it, each naming the reason once on its last line, as the reader wrote it.
TEST(TorchHost, AStepWhosePresetCannotBeOpenedIsRefusedWithTheReadersReason)
{
    const std::string sample = RAVELITH_SAMPLE_DIR;
    Ravelith::Filesystem::TemporaryDirectory dir;
    const std::string folder = dir.path().string();
    const std::string reason = "Couldn't open file MR-BiasFieldEstimation/Generic128x128x128/Bias-Field-Torch.yaml";
    std::ofstream(folder + "/steps.yaml", std::ios::binary) << "- MRIBiasFieldCorrection: {}\n";
    std::ofstream(folder + "/m.yaml", std::ios::binary)
        << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: {Name: torch, ModelFile: "
        << RAVELITH_TORCH_SAMPLE_MODEL_DIR << "/box-filter.pt, InputFields: [Input], OutputFields: [Prediction]}\n"
        << "PreProcessing:\n  - MRIBiasFieldCorrection: {}\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"keys", "MRIBiasFieldCorrection"},
         "ravelith: MRIBiasFieldCorrection: cannot be made with its defaults alone: " + reason +
             " (give the keys it needs with --set KEY=VALUE)\n"},
        {{"process", folder + "/steps.yaml", "image=" + sample + "/volume.mhd", "--out", folder + "/r.nii.gz"},
         "ravelith: " + folder + "/steps.yaml: operation 1 (MRIBiasFieldCorrection): " + reason + "\n"},
        {{"model", folder + "/m.yaml", "Input=" + sample + "/volume.mhd", "--out", folder + "/r.nii.gz"},
         "ravelith: " + folder + "/m.yaml: the model cannot be set up: " + reason + "\n"},
    };
    for (const auto& [words, line] : cases)
    {
        SCOPED_TRACE(words.front());
        std::vector<std::string> all = {"--engine", RAVELITH_ENGINE_LIBRARY};
        all.insert(all.end(), words.begin(), words.end());
        const HostRun run = host(all);
        EXPECT_EQ(run.code, 3) << run.err;
        ASSERT_GE(run.err.size(), line.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// A model whose post-processing undoes what its pre-processing padded, on one volume and on three: batch mode, in
// one call or in chunks, writes what frame-by-frame prediction writes, the records that the undoing reads included.
TEST(TorchHost, BatchModePredictsWhatFrameByFramePredicts)
{
    Ravelith::Filesystem::TemporaryDirectory dir;
    const std::string folder = dir.path().string();
    const int w = 8, h = 6, d = 4, frames = 3;
    std::vector<float> voxels(size_t(w) * h * d * frames);
    for (size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = float((i * 7) % 19) - 4.0f;
    std::ofstream(folder + "/frames.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(float)));
    std::ofstream(folder + "/frames.mhd", std::ios::binary)
        << "ObjectType = Image\nNDims = 4\nDimSize = " << w << " " << h << " " << d << " " << frames
        << "\nElementType = MET_FLOAT\nElementSpacing = 1.5 1.5 2 1\nBinaryData = True\n"
           "BinaryDataByteOrderMSB = False\nElementDataFile = frames.raw\n";

    const std::string model = std::string(RAVELITH_TORCH_SAMPLE_MODEL_DIR) + "/box-filter.pt";
    for (const std::string& input : {std::string(RAVELITH_SAMPLE_DIR) + "/volume.mhd", folder + "/frames.mhd"})
    {
        SCOPED_TRACE(input);
        std::string expected;
        for (const int maxBatch : {1, 2, -1, 3})
        {
            SCOPED_TRACE(maxBatch);
            const std::string path = folder + "/padded-" + std::to_string(maxBatch) + ".yaml";
            std::ofstream(path, std::ios::binary)
                << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nMaxBatchSize: " << maxBatch
                << "\nEngine: {Name: torch, ModelFile: " << model
                << ", InputFields: [Input], OutputFields: [Prediction]}\nPreProcessing:\n  - MakeFloat: {}\n"
                   "  - PadDimsToNextMultiple: {dimension_divisor: [5, 5, 3], record_identifier: pad1}\n"
                   "PostProcessing:\n  - Inverse: {target_identifier: pad1}\n";
            const std::string out = folder + "/prediction-" + std::to_string(maxBatch) + ".vkt";
            // The leak checker's tracer stops the host's threads as it ends; libtorch's pool after a prediction in
            // chunks of frames makes it fail (a crash of the tracer, not a leak), whatever the model does.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const HostRun run = host({"--engine", RAVELITH_ENGINE_LIBRARY, "model", path, "Input=" + input, "--out", out},
                                     "ASAN_OPTIONS='" + std::string(asan ? asan : "") + ":detect_leaks=0'");
            ASSERT_EQ(run.code, 0) << run.err;
            const std::string written = readFile(out);
            ASSERT_FALSE(written.empty());
            if (expected.empty())
                expected = written;
            else
                EXPECT_TRUE(written == expected) << "the prediction differs from frame-by-frame prediction's";
        }
    }
}

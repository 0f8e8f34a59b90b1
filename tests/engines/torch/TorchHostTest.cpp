// The command-line host with the torch engine's plug-in library loaded by path.
#include <Ravelith/Core/Filesystem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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
HostRun host(const std::vector<std::string>& words)
{
    Ravelith::Filesystem::TemporaryDirectory dir;
    const std::string folder = dir.path().string();
    std::string command = "cd '" + folder + "' && '" + RAVELITH_HOST_PATH + "'";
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

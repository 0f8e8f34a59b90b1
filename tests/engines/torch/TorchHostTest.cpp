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

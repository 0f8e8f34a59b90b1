#pragma once

// What the tests of the process-wide model manager share (the manager/ and settings/ folders): each test runs in a
// process of its own, with HOME at a fresh temporary folder and the catalogue on a loopback server it starts.

#include <RavelithML/modelmanager/ModelManager.h>

#include "support/LoopbackServer.h"

#include <Ravelith/Core/Filesystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace Ravelith::ML::test {

inline constexpr char kModelManagerCategory[] = "ML.ModelManager";

/// A catalogue entry with every name set.
inline ModelInfo catalogueEntry(std::string plugin, std::string setName, std::string modelName, std::string configName,
                                std::string weightsName, int64_t size = 0, std::string hash = {},
                                bool commercial = true)
{
    ModelInfo info;
    info.plugin = std::move(plugin);
    info.set_name = std::move(setName);
    info.model_name = std::move(modelName);
    info.config_name = std::move(configName);
    info.model_file_name = std::move(weightsName);
    info.file_size_bytes = size;
    info.model_hash = std::move(hash);
    info.allow_commercial_usage = commercial;
    return info;
}

/// The catalogue document of the entries.
inline std::string catalogueText(const std::vector<ModelInfo>& models)
{
    nlohmann::json document = {{"models", nlohmann::json::array()}};
    for (const ModelInfo& info : models)
        document["models"].push_back(modelInfoToJsonObject(info));
    return document.dump();
}

/// A folder that this process cannot write to, or empty when there is none (a privileged user may write to
/// any folder of its own, and then only a read-only file system's folder serves).
inline std::string unwritableFolder(const Filesystem::TemporaryDirectory& scratch)
{
    const Filesystem::Path own = scratch.path() / "read-only";
    Filesystem::Directory(own).create();
    std::filesystem::permissions(own.string(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    for (const std::string& candidate : {own.string(), std::string("/proc/1"), std::string("/proc/sys")})
        if (Filesystem::Directory(candidate).exists() && !Filesystem::Directory(candidate).isWritable())
            return candidate;
    return {};
}

/// The lock file under which processes change the local model list, which stays in the model directory.
inline constexpr char kListLockFile[] = ".ml_models.json.lock";

/// The files of a folder and its sub-folders, relative to it, sorted; the list's lock file left out.
inline std::vector<std::string> filesBelow(const Filesystem::Path& folder)
{
    std::vector<std::string> names;
    for (const Filesystem::Path& path : Filesystem::Directory(folder).scan(true, true))
        if (path.fileName() != kListLockFile)
            names.push_back(path.string().substr(folder.string().size() + 1));
    std::sort(names.begin(), names.end());
    return names;
}

/// HOME at a fresh folder and the catalogue's base address at a loopback server, before the first use of the
/// model manager. Only the first test of a process runs: the manager is one per process, and ctest runs each
/// test of these folders alone.
class ModelManagerTest : public ::testing::Test
{
protected:
    static constexpr char kBase[] = "/catalogue";

    void SetUp() override
    {
        static bool used = false;
        if (used)
            GTEST_SKIP() << "The model manager is one per process: run one test per process (as ctest does).";
        used = true;
        ASSERT_FALSE(home.path().empty());
        ::setenv("HOME", home.path().string().c_str(), 1);
        ModelManager::setModelsUrlForTesting(server.url(kBase));
    }

    /// Where the manager puts its models by default.
    Filesystem::Path defaultModelDirectory() const { return home.path() / ".Ravelith" / "MLModels"; }
    static std::string target(const std::string& path) { return std::string(kBase) + "/" + path; }
    static std::string fileTarget(const ModelInfo& info, const std::string& fileName)
    {
        return target(info.plugin + "/" + info.set_name + "/" + fileName);
    }

    void publishCatalogue(const std::vector<ModelInfo>& models)
    {
        server.answer(target("ml_models.json"), test::CannedAnswer::ok(catalogueText(models)));
    }
    /// Serves the entry's two files.
    void publishFiles(const ModelInfo& info, const std::string& weights, const std::string& config)
    {
        server.answer(fileTarget(info, info.model_file_name), test::CannedAnswer::ok(weights));
        server.answer(fileTarget(info, info.config_name), test::CannedAnswer::ok(config));
    }
    /// Writes the entry's two files into the model directory, as a download would.
    static void placeFiles(const Filesystem::Path& directory, const ModelInfo& info, const std::string& weights,
                           const std::string& config)
    {
        const Filesystem::Path folder = directory / info.plugin / info.set_name;
        ASSERT_TRUE(Filesystem::Directory(folder).create());
        ASSERT_TRUE(Filesystem::File(folder / info.model_file_name).writeText(weights));
        ASSERT_TRUE(Filesystem::File(folder / info.config_name).writeText(config));
    }

    Filesystem::TemporaryDirectory home;
    test::LoopbackServer server;
};

} // namespace Ravelith::ML::test

#include "ml/modelmanager/ModelManagerTestUtils.h"

#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/registration/Families.h>

#include "support/TestEngines.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using test::CannedAnswer;
using test::catalogueEntry;

namespace {

std::vector<std::string> modelNames(const std::vector<ModelInfo>& models)
{
    std::vector<std::string> names;
    for (const ModelInfo& info : models)
        names.push_back(info.plugin + "/" + info.model_name);
    return names;
}

std::string listFileText(const Filesystem::Path& directory)
{
    return Filesystem::File(directory / "ml_models.json").readAll().value_or("<none>");
}

/// The model names in the local list file.
std::vector<std::string> listFileNames(const Filesystem::Path& directory)
{
    return modelNames(parseModelsJson(nlohmann::json::parse(listFileText(directory))));
}

/// A model configuration whose engine keeps the bytes of its model file.
std::string artifactConfig(const std::string& weightsName)
{
    return "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: artifact\n    ModelFile: " +
           weightsName + "\n";
}

class ModelManagerBasics : public test::ModelManagerTest
{
protected:
    void SetUp() override
    {
        Log::g_globalLevel = Log::Debug;
        test::ModelManagerTest::SetUp();
    }
    void TearDown() override { Log::g_globalLevel = Log::Info; }

    Log::CaptureSink log;
};

} // namespace

TEST_F(ModelManagerBasics, FirstUseMakesTheDefaultDirectoryAndRegistersTheRepository)
{
    const std::vector<std::string> before = Resource::repositoryNames();
    ASSERT_EQ(std::count(before.begin(), before.end(), "ModelManagerRepository"), 0);

    const std::shared_ptr<ModelManager> manager = ModelManager::getModelManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(ModelManager::getModelManager(), manager);
    EXPECT_EQ(log.count("Initialize Model Manager", Log::Debug, test::kModelManagerCategory), 1u);
    EXPECT_TRUE(log.contains("Creating model directory: " + defaultModelDirectory().string(), Log::Info,
                             test::kModelManagerCategory));
    EXPECT_EQ(manager->getModelDirectory(), defaultModelDirectory().string());
    EXPECT_TRUE(Filesystem::Directory(defaultModelDirectory()).exists());
    const std::vector<std::string> after = Resource::repositoryNames();
    EXPECT_EQ(std::count(after.begin(), after.end(), "ModelManagerRepository"), 1);
}

TEST_F(ModelManagerBasics, SetModelDirectoryTakesOnlyWritableFolders)
{
    const auto manager = ModelManager::getModelManager();
    const std::string initial = manager->getModelDirectory();
    const Filesystem::Path file = home.path() / "a-file";
    ASSERT_TRUE(Filesystem::File(file).writeText("x"));
    const std::string unwritable = test::unwritableFolder(home);

    struct Case
    {
        std::string name;
        std::optional<Filesystem::Directory> directory;
        std::string message;
        int level;
    };
    const std::vector<Case> cases = {
        {"empty optional", std::nullopt, "", 0},
        {"a regular file", Filesystem::Directory(file),
         "Model directory path exists but is not a directory: " + file.string(), Log::Warning},
        {"below a regular file", Filesystem::Directory(file / "models"),
         "Could not create model directory '" + (file / "models").string() + "'", Log::Error},
        {"read-only folder", Filesystem::Directory(unwritable),
         "Ignoring model directory (not writable): " + unwritable, Log::Warning},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.directory && c.directory->path().empty())
            continue; // no folder here is read-only for this user
        log.clear();
        manager->setModelDirectory(c.directory);
        EXPECT_EQ(manager->getModelDirectory(), initial);
        if (c.message.empty())
            EXPECT_TRUE(log.entries().empty());
        else
            EXPECT_TRUE(log.contains(c.message, c.level, test::kModelManagerCategory)) << c.message;
    }

    const Filesystem::Path missing = home.path() / "new" / "models";
    log.clear();
    manager->setModelDirectory(Filesystem::Directory(missing));
    EXPECT_TRUE(log.contains("Creating model directory: " + missing.string(), Log::Info, test::kModelManagerCategory));
    EXPECT_TRUE(Filesystem::Directory(missing).exists());
    EXPECT_EQ(manager->getModelDirectory(), missing.string());
}

TEST_F(ModelManagerBasics, CatalogueKeepsTheListedPlugins)
{
    const std::vector<ModelInfo> catalogue = {
        catalogueEntry("ML", "a", "ml-1", "c1.yaml", "w1.pt"),
        catalogueEntry("X", "b", "x-1", "c2.yaml", "w2.pt"),
        catalogueEntry("Y", "c", "y-1", "c3.yaml", "w3.pt"),
        catalogueEntry("ML", "a", "ml-2", "c4.yaml", "w4.pt"),
    };
    publishCatalogue(catalogue);
    const auto manager = ModelManager::getModelManager();
    EXPECT_EQ(modelNames(manager->getRemoteModels()), (std::vector<std::string>{"ML/ml-1", "ML/ml-2"}));
    manager->addPlugin("X");
    EXPECT_EQ(modelNames(manager->getRemoteModels()), (std::vector<std::string>{"ML/ml-1", "X/x-1", "ML/ml-2"}));
    // Added twice, removed once: gone.
    manager->addPlugin("X");
    manager->removePlugin("X");
    EXPECT_EQ(modelNames(manager->getRemoteModels()), (std::vector<std::string>{"ML/ml-1", "ML/ml-2"}));
    manager->addPlugin("Y");
    manager->removePlugin("ML");
    EXPECT_EQ(modelNames(manager->getRemoteModels()), (std::vector<std::string>{"Y/y-1"}));
    EXPECT_EQ(server.requestCount(target("ml_models.json")), 4u);
}

TEST_F(ModelManagerBasics, UnusableCatalogueAnswersGiveNothing)
{
    const auto manager = ModelManager::getModelManager();
    struct Case
    {
        std::string name;
        CannedAnswer answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"404", CannedAnswer::withStatus(404), "Get Remote Models failed, Error code: 404"},
        {"a proxy's page", CannedAnswer::ok("<html><body>Please log in</body></html>"),
         "Get Remote Models failed, the answer is not a catalogue: "},
        {"a JSON array", CannedAnswer::ok("[{\"models\": []}]"),
         "Get Remote Models failed, the answer is not a catalogue: "},
        {"cut short",
         CannedAnswer::truncated(test::catalogueText({catalogueEntry("ML", "a", "m", "c.yaml", "w.pt")}), 4000),
         "Get Remote Models failed: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        publishCatalogue({catalogueEntry("ML", "a", "m", "c.yaml", "w.pt")});
        ASSERT_EQ(manager->getRemoteModels().size(), 1u);
        server.answer(target("ml_models.json"), c.answer);
        log.clear();
        std::vector<ModelInfo> models;
        EXPECT_NO_THROW(models = manager->getRemoteModels());
        EXPECT_TRUE(models.empty());
        EXPECT_TRUE(log.contains(c.message, Log::Error, test::kModelManagerCategory));
    }

    // No server at all: status 0.
    ModelManager::setModelsUrlForTesting("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    log.clear();
    EXPECT_TRUE(manager->getRemoteModels().empty());
    EXPECT_TRUE(log.contains("Get Remote Models failed, Error code: 0", Log::Error, test::kModelManagerCategory));
}

TEST_F(ModelManagerBasics, LocalListFollowsTheFilesOnDisk)
{
    const auto manager = ModelManager::getModelManager();
    const Filesystem::Path directory = defaultModelDirectory();
    log.clear();
    EXPECT_TRUE(manager->getLocalModels().empty());
    EXPECT_TRUE(log.contains("Could not read ml_models.json, a new file will be created", Log::Debug,
                             test::kModelManagerCategory));
    EXPECT_EQ(nlohmann::json::parse(listFileText(directory)), nlohmann::json::parse("{\"models\": null}"));

    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    const ModelInfo spleen = catalogueEntry("ML", "abdomen", "spleen", "spleen.yaml", "spleen.pt");
    placeFiles(directory, liver, "w", "c");
    placeFiles(directory, spleen, "w", "c");
    ASSERT_TRUE(Filesystem::File(directory / "ml_models.json").writeText(test::catalogueText({liver, spleen, liver})));
    EXPECT_EQ(modelNames(manager->getLocalModels()), (std::vector<std::string>{"ML/liver", "ML/spleen", "ML/liver"}));

    // Deleted weights: the entry leaves the list and the file.
    ASSERT_TRUE(Filesystem::File(directory / "ML" / "abdomen" / "spleen.pt").remove());
    log.clear();
    EXPECT_EQ(modelNames(manager->getLocalModels()), (std::vector<std::string>{"ML/liver", "ML/liver"}));
    EXPECT_TRUE(log.contains("Cannot find model spleen", Log::Info, test::kModelManagerCategory));
    EXPECT_EQ(listFileNames(directory), (std::vector<std::string>{"ML/liver", "ML/liver"}));

    // The predicate sees the refreshed list; with the directory gone, getLocalModels has nothing while
    // findLocalModels filters the list read before.
    const auto isLiver = [](const ModelInfo& info) { return info.model_name == "liver"; };
    EXPECT_EQ(manager->findLocalModels(isLiver).size(), 2u);
    ASSERT_TRUE(Filesystem::Directory(directory).remove());
    log.clear();
    EXPECT_TRUE(manager->getLocalModels().empty());
    EXPECT_TRUE(log.contains("The directory does not exist or is not writable, please create or change a directory",
                             Log::Error, test::kModelManagerCategory));
    EXPECT_EQ(manager->findLocalModels(isLiver).size(), 2u);
    EXPECT_TRUE(manager->findLocalModels([](const ModelInfo&) { return false; }).empty());
}

TEST_F(ModelManagerBasics, UnreadableListFileIsKeptUnderANewName)
{
    const auto manager = ModelManager::getModelManager();
    const Filesystem::Path directory = defaultModelDirectory();
    const Filesystem::Path listFile = directory / "ml_models.json";
    const std::vector<std::string> texts = {"{\"models\": [ broken", "not json at all", "[1, 2]"};
    for (size_t i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE(texts[i]);
        ASSERT_TRUE(Filesystem::File(listFile).writeText(texts[i]));
        log.clear();
        EXPECT_TRUE(manager->getLocalModels().empty());
        EXPECT_TRUE(log.contains("Failed to parse ml_models.json: ", Log::Error, test::kModelManagerCategory));
        // Each unreadable text has a backup of its own; none replaces an earlier one.
        for (size_t j = 0; j <= i; ++j)
            EXPECT_EQ(Filesystem::File(listFile + (j == 0 ? ".bak" : ".bak" + std::to_string(j + 1))).readAll(),
                      texts[j]);
        EXPECT_EQ(nlohmann::json::parse(listFileText(directory)), nlohmann::json::parse("{\"models\": null}"));
    }
    // No temporary file of the list's writing stays behind.
    EXPECT_EQ(test::filesBelow(directory), (std::vector<std::string>{"ml_models.json", "ml_models.json.bak",
                                                                     "ml_models.json.bak2", "ml_models.json.bak3"}));
}

TEST_F(ModelManagerBasics, DeeplyNestedCataloguesAreRefusedWhileRead)
{
    const auto manager = ModelManager::getModelManager();
    const Filesystem::Path directory = defaultModelDirectory();
    const ModelInfo good = catalogueEntry("ML", "a", "m", "c.yaml", "w.pt");
    placeFiles(directory, good, "w", "c");
    // A catalogue of a good entry and one whose size or extra properties nest 100,000 levels deep (some 200 KB).
    const auto deepCatalogue = [&](const std::string& member, const std::string& open, char close) {
        std::string entry = modelInfoToJsonObject(catalogueEntry("ML", "a", "deep", "d.yaml", "d.pt")).dump();
        entry.pop_back();
        entry += ",\"" + member + "\":";
        for (int i = 0; i < 100000; ++i)
            entry += open;
        entry += "1" + std::string(100000, close) + "}";
        return "{\"models\":[" + modelInfoToJsonObject(good).dump() + "," + entry + "]}";
    };
    const std::vector<std::string> texts = {deepCatalogue("file_size_bytes", "[", ']'),
                                            deepCatalogue("extra_properties", "{\"a\":", '}')};
    for (size_t i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE(i);
        server.answer(target("ml_models.json"), CannedAnswer::ok(texts[i]));
        log.clear();
        EXPECT_TRUE(manager->getRemoteModels().empty());
        EXPECT_TRUE(log.contains("Get Remote Models failed, the answer is not a catalogue: JSON text nested deeper "
                                 "than 64 levels",
                                 Log::Error, test::kModelManagerCategory));

        // The same text as the local list: refused, kept under a new name and replaced by an empty list.
        ASSERT_TRUE(Filesystem::File(directory / "ml_models.json").writeText(texts[i]));
        log.clear();
        EXPECT_TRUE(manager->getLocalModels().empty());
        EXPECT_TRUE(log.contains("Failed to parse ml_models.json: JSON text nested deeper than 64 levels", Log::Error,
                                 test::kModelManagerCategory));
        EXPECT_EQ(Filesystem::File(directory / (i == 0 ? "ml_models.json.bak" : "ml_models.json.bak2")).readAll(),
                  texts[i]);
        EXPECT_EQ(nlohmann::json::parse(listFileText(directory)), nlohmann::json::parse("{\"models\": null}"));
    }
}

namespace {

class CreateModel : public ModelManagerBasics
{
protected:
    void SetUp() override
    {
        ModelManagerBasics::SetUp();
        registerOperationFamily();
    }

    test::RegisteredTestEngines engines;
};

/// The bytes the model's engine read as its model file.
std::string artifactOf(const MachineLearningModel& model)
{
    const auto* engine = dynamic_cast<const test::ArtifactEngine*>(model.engine());
    return engine && engine->artifact ? engine->artifact->toString() : "<none>";
}

} // namespace

TEST_F(CreateModel, ServesTheDownloadedFilesUnderTheirBareNames)
{
    const auto manager = ModelManager::getModelManager();
    const Filesystem::Path directory = defaultModelDirectory();
    const ModelInfo liver = catalogueEntry("ML", "abdomen", "liver", "liver.yaml", "liver.pt");
    placeFiles(directory, liver, "liver weights", artifactConfig("liver.pt"));
    // Decoys of the same bare names in the working folder are not what the model reads.
    ASSERT_EQ(::chdir(home.path().string().c_str()), 0);
    ASSERT_TRUE(Filesystem::File(home.path() / "liver.pt").writeText("decoy weights"));
    ASSERT_TRUE(Filesystem::File(home.path() / "liver.yaml").writeText(artifactConfig("decoy.pt")));
    EXPECT_FALSE(Resource::locate({}, "liver.pt"));

    auto model = manager->createModel(liver);
    ASSERT_TRUE(model);
    EXPECT_EQ(artifactOf(*model), "liver weights");
    EXPECT_EQ(Resource::query({}, "liver.yaml")->toString(), artifactConfig("liver.pt"));
    EXPECT_EQ(Resource::query({}, "liver.pt")->toString(), "liver weights");
    EXPECT_TRUE(log.contains("Loading config file liver.yaml"));

    // Again: the files are read again and keep their stored bytes.
    auto again = manager->createModel(liver);
    ASSERT_TRUE(again);
    EXPECT_EQ(artifactOf(*again), "liver weights");

    // Other bytes on disk under the same names (changed files, or another set with the same bare names) make no
    // model: the names already serve the first bytes.
    const ModelInfo other = catalogueEntry("ML", "other", "liver-2", "liver.yaml", "liver.pt");
    placeFiles(directory, other, "other weights", artifactConfig("liver.pt"));
    log.clear();
    EXPECT_FALSE(manager->createModel(other));
    EXPECT_TRUE(log.contains("createModel failed for 'liver-2' (plugin 'ML', set 'other'): the file name 'liver.pt' "
                             "already serves other content",
                             Log::Error, test::kModelManagerCategory));
    ASSERT_TRUE(Filesystem::File(directory / "ML" / "abdomen" / "liver.pt").writeText("changed weights"));
    EXPECT_FALSE(manager->createModel(liver));
    EXPECT_EQ(Resource::query({}, "liver.pt")->toString(), "liver weights");

    // Missing files.
    const ModelInfo missing = catalogueEntry("ML", "abdomen", "kidney", "kidney.yaml", "kidney.pt");
    log.clear();
    EXPECT_FALSE(manager->createModel(missing));
    EXPECT_TRUE(log.contains("createModel failed for 'kidney' (plugin 'ML', set 'abdomen'): model directory "
                             "missing/unwritable or config/weight files not on disk, please try to download the model "
                             "again.",
                             Log::Error, test::kModelManagerCategory));
    EXPECT_FALSE(Resource::locate({}, "kidney.yaml"));
}

TEST_F(CreateModel, NamesThatAnotherRepositoryServesMakeNoModel)
{
    struct Shadow : Resource::Repository
    {
        std::string name() const override { return "Shadow"; }
        bool contains(const std::string_view& path) const override { return path == "lung.pt"; }
        std::optional<ByteBuffer> query(const std::string_view& path) const override
        {
            return contains(path) ? std::optional(ByteBuffer("shadow", 6)) : std::nullopt;
        }
    } shadow;
    Resource::addRepository(&shadow);
    const auto manager = ModelManager::getModelManager();
    const ModelInfo lung = catalogueEntry("ML", "chest", "lung", "lung.yaml", "lung.pt");
    placeFiles(defaultModelDirectory(), lung, "lung weights", artifactConfig("lung.pt"));
    EXPECT_FALSE(manager->createModel(lung));
    EXPECT_TRUE(log.contains("the file name 'lung.pt' already serves other content", Log::Error,
                             test::kModelManagerCategory));
}

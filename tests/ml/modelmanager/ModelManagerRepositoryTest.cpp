/*
 * Checks that ModelManagerRepository hands out stored configuration and weights bytes by exact
 * bare name, both when asked directly and through Resource::query. Content goes in by
 * addConfigFile or addModelFile and comes out by query, which gives an empty optional for an
 * unknown name. The list of repositories in Resource is shared by the process, so the test that
 * registers one also checks that it is gone afterwards. The last test adds entries while other
 * threads look them up.
 */
#include <RavelithML/modelmanager/ModelManager.h>

#include <Ravelith/Core/Resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

ByteBuffer bytesOf(std::string_view text)
{
    return ByteBuffer(text.data(), text.size());
}

bool isRegistered()
{
    const std::vector<std::string> names = Resource::repositoryNames();
    return std::find(names.begin(), names.end(), "ModelManagerRepository") != names.end();
}

} // namespace

TEST(ModelManagerRepository, OnlyBareNamesMatch)
{
    ModelManagerRepository repository;
    EXPECT_EQ(repository.name(), "ModelManagerRepository");
    EXPECT_FALSE(repository.contains("liver.yaml"));
    EXPECT_FALSE(repository.query("liver.yaml"));

    EXPECT_TRUE(repository.addConfigFile("liver.yaml", bytesOf("config")));
    EXPECT_TRUE(repository.addModelFile("liver.pt", bytesOf("weights")));
    // Empty content stands for "not found", which works because nothing is stored empty under
    // these names. Folders, letter case, a missing letter and a trailing space all prevent a
    // match.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"liver.yaml", "config"},
        {"liver.pt", "weights"},
        {"ML/abdomen/liver.yaml", ""},
        {"/home/user/.Ravelith/MLModels/ML/abdomen/liver.pt", ""},
        {"./liver.pt", ""},
        {"Liver.pt", ""},
        {"liver.p", ""},
        {"liver.pt ", ""},
        {"", ""},
    };
    for (const auto& [path, content] : cases)
    {
        SCOPED_TRACE(path);
        const std::optional<ByteBuffer> found = repository.query(path);
        EXPECT_EQ(repository.contains(path), found.has_value());
        EXPECT_EQ(found ? found->toString() : "", content);
    }
}

TEST(ModelManagerRepository, EntriesStayAsFirstStored)
{
    ModelManagerRepository repository;
    EXPECT_TRUE(repository.addModelFile("w.pt", bytesOf("first")));
    EXPECT_FALSE(repository.addModelFile("w.pt", bytesOf("second")));
    EXPECT_EQ(repository.query("w.pt")->toString(), "first");

    // One name in both maps answers with the weights.
    EXPECT_TRUE(repository.addConfigFile("shared", bytesOf("configuration")));
    // The refusal applies per kind of file: a second configuration is turned down, while weights
    // of the same name are still accepted below.
    EXPECT_FALSE(repository.addConfigFile("shared", bytesOf("other configuration")));
    EXPECT_EQ(repository.query("shared")->toString(), "configuration");
    EXPECT_TRUE(repository.addModelFile("shared", bytesOf("weights")));
    EXPECT_EQ(repository.query("shared")->toString(), "weights");
}

TEST(ModelManagerRepository, ServesTheResourceSystemUntilRemoved)
{
    {
        ModelManagerRepository repository;
        repository.addConfigFile("lungs.yaml", bytesOf("config"));
        Resource::addRepository(&repository);
        EXPECT_TRUE(isRegistered());
        EXPECT_EQ(Resource::query("", "lungs.yaml")->toString(), "config");
        EXPECT_FALSE(Resource::query("", "ML/chest/lungs.yaml"));

        Resource::removeRepository(&repository);
        // Removing a repository that is no longer registered has no effect.
        Resource::removeRepository(&repository);
        EXPECT_FALSE(isRegistered());
        EXPECT_FALSE(Resource::query("", "lungs.yaml"));
        // Registered again so that the destructor at the end of this scope has something to undo.
        Resource::addRepository(&repository);
    }
    // Destruction leaves the resource system.
    EXPECT_FALSE(isRegistered());
    EXPECT_FALSE(Resource::query("", "lungs.yaml"));
}

TEST(ModelManagerRepository, LookupsWhileEntriesAreAdded)
{
    ModelManagerRepository repository;
    constexpr int count = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            // Each reader steps through the names by 97 from its own start, so reader 1 asks for
            // model1, model98, model195 and so on, over and over until the writer is done.
            while (!done)
                for (int i = r; i < count; i += 97)
                {
                    const std::string name = "model" + std::to_string(i);
                    const std::optional<ByteBuffer> found = repository.query(name);
                    // A name not added yet is no mistake; only content that differs from its name
                    // counts as wrong.
                    if (found && found->toString() != name)
                        ++wrong;
                }
        });
    for (int i = 0; i < count; ++i)
    {
        // Odd numbers are stored as weights and even ones as configurations, so both ways of
        // adding run against the lookups.
        const std::string name = "model" + std::to_string(i);
        (i % 2 ? repository.addModelFile(name, bytesOf(name)) : repository.addConfigFile(name, bytesOf(name)));
    }
    done = true;
    // The readers use the repository and counters by reference, so they must end before the result
    // is read and these locals go away.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(repository.contains("model" + std::to_string(count - 1)));
}

/*
 * Tests the engine base class: its copies of the configuration values, its input and output
 * checks, the loading of model files, input logging, and creation by name. A block passed to
 * init() fills the configuration and the engine's own mirrors of it; afterwards a change on either
 * side reaches the other and runs a hook where there is one. Creation goes through a registry of
 * factories, one of which holds the C++ engines, and a creator function there makes the engine and
 * runs init(). The registry, the resource repositories and the data logger are shared by the whole
 * process, so the tests that use them clear or remove what they put there.
 */
#include "ModelTestImages.h"
#include "ModelTestUtils.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/Engine.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Data/DataLogger.h>

#include <support/PutInstead.h>
#include <support/TestEngines.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;
using Strings = std::vector<std::string>;

namespace {

/// Counts the hook calls and notes what the mirror held when they ran.
class HookEngine : public Engine
{
public:
    // This name comes back as the first part of the snapshot names, such as "torch/input".
    HookEngine() : Engine("torch") {}
    // No test here runs a prediction; the override only makes the class concrete.
    DataItem predict(const DataItem&) override { return DataItem(); }

    int modelFileCalls = 0;
    int forceCPUCalls = 0;
    bool mirrorAtForceCPUHook = false;

protected:
    void onModelFileChanged() override { ++modelFileCalls; }
    void onForceCPUChanged() override
    {
        ++forceCPUCalls;
        // Reads the mirror while the hook is still running, which is the only moment at which the
        // order of hook and mirror can be observed.
        mirrorAtForceCPUHook = p_forceCPU.value();
    }
};

// Gives a valid block whose second output, Aux, is ignored. The extra text is appended after the
// last line, so it has to be whole top-level YAML lines. The result is a copy, since the parsed
// object ends with the statement.
Properties block(const std::string& extra = {})
{
    return *test::yaml("Name: torch\nModelFile: /models/net.pt\nForceCPU: false\nOutputFields: [Prediction, Aux]\n"
                       "OutputFieldsToIgnore: [Aux]\n" +
                       extra);
}

/// A fresh engine-factory registry for each test, and none left behind.
class EngineRegistry : public ::testing::Test
{
protected:
    // The registry is a singleton, so factories made by an earlier test would still be offered.
    // Clearing on both sides keeps the order of the tests from mattering.
    void SetUp() override { registry().unregisterAllItems(); }
    void TearDown() override { registry().unregisterAllItems(); }
    static EngineFactoryRegistry& registry() { return Singleton<EngineFactoryRegistry>::instance(); }
};

/// A repository serving one path.
class OneFileRepository : public Resource::Repository
{
public:
    std::string name() const override { return "testmodels"; }
    // Answers for the same path as query(), so that a caller which asks first and then fetches
    // gets consistent answers.
    bool contains(const std::string_view& path) const override { return path == "net.bin"; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        if (path != "net.bin")
            return std::nullopt;
        const std::string text = "resource bytes";
        return ByteBuffer(text.data(), text.size());
    }
};

} // namespace

TEST(Engine, InitMirrorsTheBlockWithoutHooks)
{
    HookEngine engine;
    engine.init(block());
    EXPECT_EQ(engine.p_modelFile.value(), "/models/net.pt");
    EXPECT_FALSE(engine.p_forceCPU.value());
    EXPECT_EQ(engine.p_inputFields.value(), Strings{"Input"});
    EXPECT_EQ(engine.p_outputFields.value(), (Strings{"Prediction", "Aux"}));
    EXPECT_EQ(engine.p_outputFieldsToIgnore.value(), Strings{"Aux"});
    // The model file has just gone from empty to a path, so a hook connected before the block was
    // read would have counted here.
    EXPECT_EQ(engine.modelFileCalls, 0);
    EXPECT_EQ(engine.forceCPUCalls, 0);
}

TEST(Engine, ChangesTravelBetweenConfigurationAndMirrors)
{
    HookEngine engine;
    engine.init(block());
    // Has to be a reference: a copy would not be the object the engine is connected to.
    auto& config = engine.engineConfiguration();

    config.p_forceCPU.setValue(true);
    EXPECT_EQ(engine.forceCPUCalls, 1);
    EXPECT_FALSE(engine.mirrorAtForceCPUHook) << "the hook runs before the mirror follows";
    EXPECT_TRUE(engine.p_forceCPU.value());
    // Setting the value it already has is no change, so the hook count stays at 1.
    config.p_forceCPU.setValue(true);
    EXPECT_EQ(engine.forceCPUCalls, 1);

    // The other direction: the mirror changes first and the configuration follows. The hook runs
    // once, so the value coming back from the configuration does not start a second round.
    engine.p_modelFile.setValue("/models/other.pt");
    EXPECT_EQ(config.p_modelFile.value(), "/models/other.pt");
    EXPECT_EQ(engine.modelFileCalls, 1);

    engine.p_forceCPU.setValue(false);
    EXPECT_FALSE(config.p_forceCPU.value());
    // One call came from the configuration's change to true and one from the mirror's change to
    // false.
    EXPECT_EQ(engine.forceCPUCalls, 2);

    config.p_inputFields.setValue({"A", "B"});
    EXPECT_EQ(engine.p_inputFields.value(), (Strings{"A", "B"}));
    engine.p_outputFieldsToIgnore.setValue({});
    EXPECT_TRUE(config.p_outputFieldsToIgnore.value().empty());
    engine.p_version.setValue("2");
    EXPECT_EQ(config.p_version.value(), "2");
}

TEST(Engine, InvalidBlockThrows)
{
    HookEngine engine;
    // The block lacks ModelFile. The exception from the configuration passes through init() to the
    // caller.
    EXPECT_THROW(engine.init(*test::yaml("Name: torch\n")), ParamException);
}

TEST(Engine, FieldChecks)
{
    HookEngine engine;
    engine.init(block());
    DataItem item;
    try
    {
        engine.checkInputFields(item);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Input item does not contain required input field 'Input'");
    }
    item.set("Input", test::floatImages(2, 2, 1));
    EXPECT_NO_THROW(engine.checkInputFields(item));

    DataItem prediction;
    prediction.set("Prediction", test::floatImages(2, 2, 1));
    EXPECT_NO_THROW(engine.checkOutputFields(prediction)) << "Aux is ignored";
    // The list of ignored fields is looked up at each check, so emptying it after init() makes Aux
    // required and the same prediction is now refused.
    engine.p_outputFieldsToIgnore.setValue({});
    try
    {
        engine.checkOutputFields(prediction);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Prediction item does not contain required output field 'Aux'");
    }
}

TEST(Engine, IdenticalEngines)
{
    HookEngine a, b;
    a.init(block());
    b.init(block());
    EXPECT_TRUE(a.isIdentical(&b));
    // Two engines set up from equal blocks differ as soon as one value is changed afterwards, so
    // the comparison follows current values and not the block each was given.
    b.p_logInputToDataLogger.setValue(true);
    EXPECT_FALSE(a.isIdentical(&b));
    EXPECT_FALSE(a.isIdentical(nullptr));

    // The block's own LogInputToDataLogger is kept, but the engine's current value is what gets written.
    HookEngine c;
    c.init(block("LogInputToDataLogger: true\n"));
    EXPECT_TRUE(c.p_logInputToDataLogger.value());
    c.p_logInputToDataLogger.setValue(false);
    // The fallback is true, so a result of false can only come from a value that is really stored
    // in the written block.
    EXPECT_FALSE(c.configuration().paramOr<bool>("LogInputToDataLogger", true));
}

TEST(Engine, LoadModelArtifact)
{
    Files files;
    const std::string path = files.write("net.bin", "file bytes");
    HookEngine engine;
    // A block without a Name is enough here, since only ModelFile is required.
    engine.init(*test::yaml("ModelFile: " + path + "\n"));
    auto bytes = engine.loadModelArtifact();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toString(), "file bytes");

    OneFileRepository repository;
    // The list of repositories gets a pointer to a local object, so it has to be taken out again
    // before this function ends.
    Resource::addRepository(&repository);
    LogCapture log;
    // The bare name matches the path the repository serves. The different bytes and the debug
    // entry show that the file written above was not what was read.
    engine.p_modelFile.setValue("net.bin");
    bytes = engine.loadModelArtifact();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toString(), "resource bytes");
    EXPECT_TRUE(log.has("Loading model from resource: net.bin", Log::Debug, "ML.Engine"));

    // Entries of the earlier loads would otherwise be counted in the check for silence below.
    log.sink.clear();
    engine.p_modelFile.setValue(files.path("missing.bin"));
    // A name that is neither a file nor a resource gives an empty result without a log entry;
    // reporting it is left to the caller.
    EXPECT_FALSE(engine.loadModelArtifact());
    EXPECT_TRUE(log.sink.entries().empty());
    Resource::removeRepository(&repository);
}

TEST(Engine, AModelFileThatIsNoFileIsNamedForWhatLiesThere)
{
    // What lies at the name, or the system's reason, as the file was opened; nothing there is neither a file nor a
    // resource.
    Files files;
    struct Case
    {
        std::string what;
        // Puts the thing under test at the given path and returns whether that worked, so that a
        // system call which fails ends the test instead of checking the wrong case.
        std::function<bool(const std::string&)> make;
        std::string said;
    };
    // Holds the descriptor of the socket case and is -1 when there is none to close.
    int socket = -1;
    const std::vector<Case> cases = {
        {"a named pipe", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
         "cannot be read: a named pipe (FIFO), not a regular file"},
        {"a folder", [](const std::string& at) { return ::mkdir(at.c_str(), 0700) == 0; },
         "cannot be read: Is a directory"},
        {"a device", [](const std::string& at) { return ::symlink("/dev/null", at.c_str()) == 0; },
         "cannot be read: a character device, not a regular file"},
        {"a socket",
         [&](const std::string& at) {
             // The descriptor is handed out through the last argument, and the loop closes it when
             // the case is done.
             return Ravelith::Testing::makeInstead(Ravelith::Testing::PutInstead::Socket, at, {}, &socket);
         },
         "cannot be read: a socket, not a regular file"},
        {"a circle of links",
         [](const std::string& at) {
             // Two links name each other, so following the path never ends at a file and the
             // system gives up with its own message.
             return ::symlink((at + ".back").c_str(), at.c_str()) == 0 && ::symlink(at.c_str(), (at + ".back").c_str()) == 0;
         },
         "cannot be read: Too many levels of symbolic links"},
        {"a link to nothing", [](const std::string& at) { return ::symlink((at + ".gone").c_str(), at.c_str()) == 0; },
         "is neither a file nor a resource"},
        {"nothing", [](const std::string&) { return true; }, "is neither a file nor a resource"},
    };
    for (size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE(cases[c].what);
        // The index gives every case its own path, so nothing made for one case lies in the way of
        // the next.
        const std::string at = files.path("net-" + std::to_string(c) + ".bin");
        ASSERT_TRUE(cases[c].make(at));
        test::ArtifactEngine engine;
        // init() accepts a path at which no readable file lies; the trouble shows only when the
        // artifact is loaded.
        engine.init(*test::yaml("ModelFile: " + at + "\n"));
        std::string reason = "<unset>";
        // Two ways to load are compared: this one returns an empty result, while
        // requireModelArtifact() below throws with the path and the reason in its message.
        EXPECT_FALSE(engine.loadModelArtifact(&reason));
        EXPECT_FALSE(engine.artifact);
        try
        {
            (void)engine.requireModelArtifact();
            ADD_FAILURE() << "read";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "Model file '" + at + "' " + cases[c].said);
        }
        if (socket >= 0)
            ::close(socket);
        // Reset so that the next round does not close the same number again, which could by then
        // belong to another file.
        socket = -1;
    }
}

TEST(Engine, LogInputToDataLogger)
{
    HookEngine engine;
    engine.init(block());
    DataItem one;
    // The last argument is the number of frames, which the snapshot and the log entry report as 3.
    one.set("Input", test::floatImages(2, 2, 1, 3));
    // The logger is shared by the process, so snapshots left by other tests have to go before they
    // are counted.
    DataLogger::instance().clear();
    engine.logInputToDataLogger(one);
    EXPECT_TRUE(DataLogger::instance().snapshots().empty()) << "off by default";

    engine.p_logInputToDataLogger.setValue(true);
    LogCapture log;
    engine.logInputToDataLogger(one);
    auto snapshots = DataLogger::instance().snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    // With a single field in the item the snapshot name is the engine name and "input", without
    // the field.
    EXPECT_EQ(snapshots[0].name, "torch/input");
    EXPECT_EQ(snapshots[0].images->size(), 3);
    // The expected text stops after the frame count, so whatever the entry says after it is not
    // fixed by this test.
    EXPECT_TRUE(log.has("LogInputToDataLogger: added snapshot 'torch/input' (3 frame(s)): ", Log::Info, "ML.Engine"));

    // A keypoint element is not recorded but makes the names carry the field.
    DataItem two;
    two.set("Input", test::floatImages(2, 2, 1));
    two.set("Points", KeypointSet());
    DataLogger::instance().clear();
    engine.logInputToDataLogger(two);
    snapshots = DataLogger::instance().snapshots();
    // Two elements but one snapshot: the keypoints are left out of the recording and still count
    // when the name is chosen.
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].name, "torch/input/Input");
    DataLogger::instance().clear();
}

TEST(Engine, EnumerationTexts)
{
    // Names are matched without regard to case. An unknown provider falls back to CPU and an
    // unknown language to Any, so neither conversion reports a spelling mistake.
    EXPECT_EQ(stringToExecutionProvider("DirectML"), ExecutionProvider::DirectML);
    EXPECT_EQ(stringToExecutionProvider("cUdA"), ExecutionProvider::CUDA);
    EXPECT_EQ(stringToExecutionProvider("tpu"), ExecutionProvider::CPU);
    // Fixes the number behind a provider: 4 has to remain OpenVino. A number outside the
    // enumeration, such as 6, gives an empty text.
    EXPECT_EQ(executionProviderToString(static_cast<ExecutionProvider>(4)), "OpenVino");
    EXPECT_EQ(executionProviderToString(static_cast<ExecutionProvider>(6)), "");
    EXPECT_EQ(stringToEngineLanguage("PYTHON"), EngineLanguage::Python);
    EXPECT_EQ(stringToEngineLanguage("Cpp"), EngineLanguage::Cpp);
    EXPECT_EQ(stringToEngineLanguage("java"), EngineLanguage::Any);
    EXPECT_EQ(engineLanguageToString(EngineLanguage::Cpp), "Cpp");
    EXPECT_EQ(engineLanguageToString(static_cast<EngineLanguage>(7)), "");
}

TEST_F(EngineRegistry, AvailableEnginesCreatesOnlyTheNamedFactories)
{
    // Asking for any language looks only at factories that exist, and creates none. Asking for Cpp
    // names one factory and creates it, even though it has no engines to offer yet.
    EXPECT_TRUE(Engine::availableEngines(EngineLanguage::Any).empty());
    EXPECT_TRUE(registry().availableItems().empty());
    EXPECT_TRUE(Engine::availableEngines(EngineLanguage::Cpp).empty());
    EXPECT_EQ(registry().availableItems(), Strings{"CppEngineFactory"});
}

TEST_F(EngineRegistry, NotRegisteredMessages)
{
    LogCapture log;
    // The second argument silences the error entry, so the answer is false and the log stays
    // empty.
    EXPECT_FALSE(Engine::isRegistered("x", true, EngineLanguage::Any));
    EXPECT_TRUE(log.sink.entries().empty());

    EXPECT_FALSE(Engine::isRegistered("x", false, EngineLanguage::Any));
    EXPECT_TRUE(log.has("x is not a registered engine - registered engines are: []."
                        "\nIf you are targeting a C++ engine, make sure the corresponding plugin has been loaded."
                        "\nIf you are targeting a Python engine, make sure that your Python environment has the "
                        "relevant framework (pytorch, onnxruntime, openvino, etc.) installed.",
                        Log::Error, "ML.Engine"));

    // Registered only now, because the message checked above needs an empty list of engines.
    test::RegisteredTestEngines engines;
    log.sink.clear();
    // create() reports an unknown name with the same message as isRegistered(). The closing advice
    // depends on the language: for Cpp it speaks of the plugin alone.
    EXPECT_EQ(Engine::create("x", block(), EngineLanguage::Cpp), nullptr);
    EXPECT_TRUE(
        log.has("x is not a registered engine - registered engines are: [identity, affine, failing, "
                "recording, half_resolution, labelmap, artifact].\nMake sure the corresponding plugin has been loaded.",
                Log::Error, "ML.Engine"));
    // The test engines belong to the C++ factory, so the list for Python is still empty.
    EXPECT_FALSE(Engine::isRegistered("x", false, EngineLanguage::Python));
    EXPECT_TRUE(log.has("registered engines are: [].\nMake sure that your Python environment has the relevant "
                        "framework (pytorch, onnxruntime, openvino, etc.) installed."));
}

TEST_F(EngineRegistry, CreateByNameAndCase)
{
    test::RegisteredTestEngines engines;
    LogCapture log;
    // The name is put into lower case, with a warning, before the search. It also replaces the
    // name in the block, which says torch.
    auto engine = Engine::create("Identity", block(), EngineLanguage::Any);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(log.has("Engine name should be lowercase. Please use 'identity' instead of 'Identity'", Log::Warning,
                        "ML.Engine"));
    EXPECT_EQ(engine->engineConfiguration().p_name.value(), "identity");
    EXPECT_EQ(engine->name(), "identity");
    EXPECT_EQ(engine->p_modelFile.value(), "/models/net.pt") << "the creator runs init";

    EXPECT_NE(Engine::create("affine", block(), EngineLanguage::Cpp), nullptr);
    // Registered for C++ only, so asking for Python finds nothing although the name exists.
    EXPECT_EQ(Engine::create("affine", block(), EngineLanguage::Python), nullptr);
    EXPECT_EQ(Engine::create("affine", *test::yaml("Name: affine\n"), EngineLanguage::Any), nullptr)
        << "a refused block gives no engine";
    // Here the block itself is complete, but the affine engine refuses a factor of zero, and that
    // too ends as null and not as an exception.
    EXPECT_EQ(Engine::create("affine", block("a: 0\n"), EngineLanguage::Any), nullptr);
}

TEST_F(EngineRegistry, FirstFactoryOfferingTheNameDecides)
{
    // Another factory, asked after "CppEngineFactory", offers "same" too; the first one's null ends the search.
    getSubEngineFactory("OtherEngineFactory")->registerType<test::IdentityEngine>("same", [](const Properties& p) {
        // The creator has to run init() itself; the factory hands back whatever the creator
        // returns.
        auto engine = std::make_unique<test::IdentityEngine>();
        engine->init(p);
        return engine;
    });
    EXPECT_NE(Engine::create("same", block(), EngineLanguage::Any), nullptr);
    // From here two factories offer the name. The C++ one is asked first and its creator returns
    // null, so the working creator in the other factory is not tried.
    getCppEngineFactory()->registerType<test::IdentityEngine>("same", [](const Properties&) { return nullptr; });
    EXPECT_EQ(Engine::create("same", block(), EngineLanguage::Any), nullptr);
    // The lists of the factories are joined as they are, so a name offered twice appears twice.
    EXPECT_EQ(Engine::availableEngines(EngineLanguage::Any), (Strings{"same", "same"}));
}

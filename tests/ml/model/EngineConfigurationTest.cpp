/*
 * Checks how an engine's configuration block is read, refused, written back and reset. The tests
 * feed configure() a block, parsed from YAML text or built by hand, and then compare the parameter
 * values, toProperties() and the log. One object is often configured twice or more, because what
 * an earlier block left behind is part of the behaviour under test. Refusals are checked both as a
 * ParamException and as an error entry, so a LogCapture has to exist before the call that is
 * refused.
 */
#include "ModelTestUtils.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/model/EngineConfiguration.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;
using Ravelith::ML::test::yaml;
using Strings = std::vector<std::string>;

TEST(EngineConfiguration, ModelFileAloneGivesTheDefaults)
{
    EngineConfiguration engine;
    engine.configure(yaml("ModelFile: /models/net.onnx").get());
    EXPECT_EQ(engine.p_name.value(), "");
    EXPECT_EQ(engine.p_modelFile.value(), "/models/net.onnx");
    EXPECT_FALSE(engine.p_forceCPU.value());
    EXPECT_EQ(engine.p_inputFields.value(), Strings{"Input"});
    EXPECT_EQ(engine.p_outputFields.value(), Strings{"Prediction"});
    EXPECT_TRUE(engine.p_outputFieldsToIgnore.value().empty());
    EXPECT_EQ(engine.p_version.value(), "");
    EXPECT_FALSE(engine.p_verbose.value());
    // Eight values are checked above; the count of nine also notices a parameter that is added or
    // dropped. The reset test below repeats the number, so both change together.
    EXPECT_EQ(engine.parameters().size(), 9u);
}

TEST(EngineConfiguration, RefusedBlocks)
{
    LogCapture log;
    EngineConfiguration engine;
    try
    {
        engine.configure(nullptr);
        ADD_FAILURE();
    }
    catch (const ParamException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid Engine properties");
    }
    try
    {
        // The object that refused a null block is used again: a refusal does not stop a later
        // configure() from reading its block and giving its own message.
        engine.configure(yaml("Name: onnx").get());
        ADD_FAILURE();
    }
    catch (const ParamException& e)
    {
        EXPECT_STREQ(e.what(), "Missing required configure parameter 'ModelFile'");
    }
    EXPECT_TRUE(log.has("Missing required configure parameter 'ModelFile'", Log::Error, "ML.EngineConfiguration"));
    EXPECT_THROW(engine.configure(yaml("ModelFile: a.onnx\nForceCPU: sometimes").get()), ParamException);
    EXPECT_TRUE(log.has("Parameter 'ForceCPU' could not be parsed, please check the syntax", Log::Error,
                        "ML.EngineConfiguration"));

    // The attribute "required" "false" makes the model file optional from then on.
    EngineConfiguration optional;
    Properties block;
    block.setParam("ModelFile", std::string("/m/a.onnx"));
    // The attribute belongs to a parameter of the block, so the parameter is set first. It reaches
    // the engine through configure().
    block.setParamAttributes("ModelFile", "required: false");
    optional.configure(&block);
    // This block has no ModelFile. It is accepted, and the path from the block before stays in
    // place while Name is taken over.
    EXPECT_NO_THROW(optional.configure(yaml("Name: onnx").get()));
    EXPECT_EQ(optional.p_name.value(), "onnx");
    EXPECT_EQ(optional.p_modelFile.value(), "/m/a.onnx");
}

TEST(EngineConfiguration, OldFieldKeysWinAndAreWrittenBack)
{
    LogCapture log;
    EngineConfiguration engine;
    // Both spellings of the input fields are present: InputFields gives [A] and EngineInputFields
    // gives [B, C]. The result is [B, C], so the old key wins whenever a file holds both.
    engine.configure(yaml("ModelFile: /m/a.onnx\nInputFields: [A]\nEngineInputFields: [B, C]\n"
                          "EngineOutputFields: [Seg]\n")
                         .get());
    EXPECT_EQ(engine.p_inputFields.value(), (Strings{"B", "C"}));
    EXPECT_EQ(engine.p_outputFields.value(), Strings{"Seg"});
    EXPECT_TRUE(log.has("Using deprecated parameter 'EngineInputFields'. Please use: 'InputFields' instead.",
                        Log::Warning, "ML.EngineConfiguration"));

    const Properties written = engine.toProperties();
    // Only the old key was in the block, yet the value is written under the new and the old name,
    // so readers of either find [Seg].
    EXPECT_EQ(written.paramOr("OutputFields", Strings{}), Strings{"Seg"});
    EXPECT_EQ(written.paramOr("EngineOutputFields", Strings{}), Strings{"Seg"});

    // A later block without the fields keeps them.
    engine.configure(yaml("ModelFile: /m/b.onnx").get());
    EXPECT_EQ(engine.p_outputFields.value(), Strings{"Seg"});
}

TEST(EngineConfiguration, EngineSpecificKeysSurvive)
{
    EngineConfiguration engine;
    engine.configure(yaml("Name: torch\nModelFile: /m/a.pt\nDisableJITRecompile: true\nThreads: 4\n"
                          "Options:\n    Precision: half\n    Device: 0\n")
                         .get());
    // Keys that match no parameter are kept as extras. Name and ModelFile are not among them, and
    // Options is missing from the names because it is a nested block, reached through
    // subProperties().
    EXPECT_EQ(engine.extraProperties().paramNames(), (Strings{"DisableJITRecompile", "Threads"}));
    const Properties written = engine.toProperties();
    EXPECT_EQ(written.paramText("DisableJITRecompile"), "true");
    EXPECT_EQ(written.paramText("Threads"), "4");
    ASSERT_NE(written.subProperties("Options"), nullptr);
    EXPECT_EQ(written.subProperties("Options")->paramText("Precision"), "half");
    EXPECT_EQ(written.paramText("Name"), "torch");
}

TEST(EngineConfiguration, BareModelFileIsResolvedNextToTheConfiguration)
{
    // A bare model file is the one beside the configuration file: found there, or named there when nothing that can
    // be read lies there, never a file of that name in the working folder.
    test::Files files;
    const std::string config = files.write("model.yaml", "Version: 8\n");
    const std::string modelFile = files.write("net.onnx", "weights");
    // Link targets are relative to the folder of the link: loop.onnx leads to loop.back and that
    // leads back again, so the name exists but opening it fails.
    ASSERT_EQ(::symlink("loop.back", files.path("loop.onnx").c_str()), 0);
    ASSERT_EQ(::symlink("loop.onnx", files.path("loop.back").c_str()), 0);
    test::Files working;
    // Readable files of the same names in the working folder would be picked up if the bare name
    // were ever opened as it stands.
    for (const char* name : {"net.onnx", "missing.onnx", "loop.onnx"})
        working.write(name, "other weights");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(working.dir.path().string());
    struct Case
    {
        std::string given;
        std::string resolved;
    };
    // The second and fourth names carry the quotes as part of the value. They are dropped to find
    // the file but remain in the text that is given back.
    const std::vector<Case> cases = {
        {"net.onnx", modelFile},
        {"\"net.onnx\"", modelFile},
        {"missing.onnx", files.path("missing.onnx")},
        {"\"missing.onnx\"", files.path("missing.onnx")},
        {"loop.onnx", files.path("loop.onnx")},
    };
    for (const Case& c : cases)
    {
        Properties block;
        block.setParam("ModelFile", c.given);
        // This path tells configure() which folder a bare model file belongs to.
        block.setParam("YamlConfigPath", config);
        EngineConfiguration engine;
        engine.configure(&block);
        EXPECT_EQ(engine.p_modelFile.value(), c.resolved) << c.given;
        EXPECT_EQ(engine.modelFileAsGiven(), c.given);
        // Writing gives back the name from the block, not the resolved path, so reading and
        // writing a configuration does not tie it to one folder.
        EXPECT_EQ(engine.toProperties().paramText("ModelFile"), c.given);
    }
    // The working folder belongs to the whole process, so without this later tests would run in
    // the temporary one.
    std::filesystem::current_path(previous);
}

TEST(EngineConfiguration, AssigningANewObjectRestoresTheDefaultsWithSignals)
{
    EngineConfiguration engine;
    engine.configure(yaml("ModelFile: /m/a.onnx\nForceCPU: true\nOutputFields: [A, B]\nExtra: 1").get());
    int forceCPUChanges = 0;
    // Connected after configure(), so the change from false to true made there is not counted. The
    // assignment takes it from true to false, which is the one change expected.
    engine.p_forceCPU.signalChanged.connect([&] { ++forceCPUChanges; });
    engine = EngineConfiguration();
    EXPECT_EQ(forceCPUChanges, 1);
    EXPECT_FALSE(engine.p_forceCPU.value());
    EXPECT_EQ(engine.p_outputFields.value(), Strings{"Prediction"});
    EXPECT_TRUE(engine.extraProperties().isEmpty());
    EXPECT_EQ(engine.parameters().size(), 9u);
    // Still reports under its own category.
    LogCapture log;
    EXPECT_THROW(engine.configure(yaml("Name: x").get()), ParamException);
    EXPECT_TRUE(log.has("Missing required configure parameter 'ModelFile'", Log::Error, "ML.EngineConfiguration"));
}

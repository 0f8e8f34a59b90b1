// Settings given that have no effect, as a user meets them: `process`, `pipeline` and `model` name each in a warning
// and give what they give without it (exit code 0); the same settings where they take effect are not named; `keys`
// shows when such a key takes effect.
#include "HostTesting.h"

namespace Ravelith::Tool::Testing {

namespace {

/// The lines of standard error that are warnings, but for the test engine's of its second call.
std::vector<std::string> settingWarningsOf(const std::string& err)
{
    std::vector<std::string> warnings;
    for (const std::string& line : linesOf(err))
        if (line.rfind("warning: ", 0) == 0 && line.rfind("warning: [HostTestEngine]", 0) != 0)
            warnings.push_back(line);
    return warnings;
}

class HostSettings : public HostSmoke
{
protected:
    /// A run of the command (whose "@" stands for the file of the text) that must succeed; its warnings and what it
    /// printed and wrote (the file given as the output, or the items of a pipeline).
    struct Outcome
    {
        std::vector<std::string> warnings;
        std::string out;
        std::string written;
    };
    Outcome runWith(const std::string& text, std::vector<std::string> words) const
    {
        const std::string file = "settings-" + std::to_string(m_files++) + ".yaml";
        write(file, text);
        std::string output;
        for (size_t i = 0; i < words.size(); ++i)
        {
            if (words[i] == "@")
                words[i] = file;
            else if (i > 0 && (words[i - 1] == "--out" || words[i - 1] == "--out-dir"))
                output = words[i] = std::to_string(m_files) + "-" + words[i];
        }
        const HostRun run = host(words);
        EXPECT_EQ(run.code, 0) << run.err;
        Outcome outcome{settingWarningsOf(run.err), run.out, {}};
        if (!output.empty())
            outcome.written = fs::is_directory(dir() / output) ? readFile(dir() / output / "item_1.vkt")
                                                               : readFile(dir() / output);
        EXPECT_FALSE(outcome.written.empty()) << run.err;
        return outcome;
    }

    /// Each row: the file given, the same without the setting, and the start of the warning that names it (empty for
    /// a setting that takes effect). Both print the same and, but where a processing record holds the step given
    /// alone (`sameBytes` false), write the same bytes where it has no effect; the run names nothing else.
    struct Row
    {
        const char* what;
        std::string with;
        std::string without;
        std::string named;
        bool sameBytes = true;
    };
    void check(const std::vector<Row>& rows, const std::vector<std::string>& words) const
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.what);
            const Outcome with = runWith(row.with, words);
            const Outcome without = runWith(row.without, words);
            EXPECT_EQ(without.warnings, std::vector<std::string>{});
            if (row.named.empty())
            {
                EXPECT_EQ(with.warnings, std::vector<std::string>{});
                continue;
            }
            ASSERT_EQ(with.warnings.size(), 1u) << ::testing::PrintToString(with.warnings);
            EXPECT_EQ(with.warnings[0].rfind(row.named, 0), 0u) << with.warnings[0];
            EXPECT_EQ(with.out, without.out);
            if (row.sameBytes)
            {
                EXPECT_TRUE(with.written == without.written) << "the setting changed what was written";
            }
        }
    }

    mutable int m_files = 0;
};

const std::string hostUnused = " was specified but not used during the configuration of the ";

} // namespace

TEST_F(HostSettings, ProcessNamesTheSettingsWithoutEffectAndGivesWhatItGivesWithoutThem)
{
    const std::string floats = "- MakeFloat: {}\n";
    const std::string clip = "- Clip: {min: 10, max: 50}\n";
    check({{"a background without keep_background", floats + "- NormalizeNormal: {background_value: 5}\n",
            floats + "- NormalizeNormal: {}\n",
            "warning: [ML.NormalizeNormalOperation] Parameter 'background_value'" + hostUnused +
                "operation (it is used only with 'keep_background: true')."},
           {"a background kept", floats + "- NormalizeNormal: {background_value: 5, keep_background: true}\n",
            floats + "- NormalizeNormal: {keep_background: true}\n", ""},
           {"a log range of linear scaling",
            "- RandomScaling: {log_scales_range: [1.5, 1.5, 1.5], apply_now: false, seed: 3}\n",
            "- RandomScaling: {apply_now: false, seed: 3}\n",
            "warning: [ML.RandomScalingOperation] Parameter 'log_scales_range'" + hostUnused + "operation ("},
           {"a rotation left to a later baking",
            "- Rotation: {angles: [0, 0, 30], apply_now: false, adjust_size: true}\n",
            "- Rotation: {angles: [0, 0, 30], apply_now: false}\n",
            "warning: [ML.RotationOperation] Parameter 'adjust_size'" + hostUnused + "operation ("},
           {"a save path of checks that only log",
            "- CheckData: {num_channels: 1, fail_on_error: false, save_path_on_error: off.vkt}\n",
            "- CheckData: {num_channels: 1, fail_on_error: false}\n",
            "warning: [ML.CheckDataOperation] Parameter 'save_path_on_error'" + hostUnused + "operation ("},
           {"a field of apply_to of the operation's kind", "- Clip: {min: 10, max: 50, apply_to: [image]}\n", clip, ""},
           {"every phase of a step of a Sequence of one phase",
            "- Sequence: {phase: training, operations: [{Clip: {min: 10, max: 50, phase: always}}]}\n",
            "- Sequence: {phase: training, operations: [{Clip: {min: 10, max: 50}}]}\n",
            "warning: [ML.SequenceOperation] Parameter 'phase' of step 1 (Clip)" + hostUnused +
                "operation (the steps of a Sequence run whenever it runs, in the phases of its own step: Training)."},
           {"a seed of an operation that draws nothing", "- Clip: {min: 10, max: 50, seed: 3}\n", clip,
            "warning: [ML.ClipOperation] Parameter 'seed'" + hostUnused +
                "operation (it seeds the random numbers that an operation draws, and ClipOperation draws none)."},
           {"the scale of a tanh", floats + "- Tanh: {scale: 0.01}\n", floats + "- Tanh: {}\n", ""}},
          {"process", "@", "image=volume.mhd", "--out", "out.nii"});
    EXPECT_FALSE(fs::exists(dir() / "off.vkt"));
    // The scale of a tanh is a factor on the intensity.
    const std::vector<std::string> words = {"process", "@", "image=volume.mhd", "--out", "tanh.nii"};
    EXPECT_NE(runWith(floats + "- Tanh: {scale: 0.01}\n", words).written,
              runWith(floats + "- Tanh: {}\n", words).written);

    // Of two fields: the choice's step clips both by its own selection, the Sequence keeps to its own.
    check({{"a choice's fields", "- RandomChoice: {apply_to: [other], operations: [{Clip: {min: 10, max: 50}}]}\n",
            "- RandomChoice: {operations: [{Clip: {min: 10, max: 50}}]}\n",
            "warning: [ML.RandomChoiceOperation] Parameter 'apply_to'" + hostUnused + "operation ("},
           {"a Sequence's fields", "- Sequence: {apply_to: [other], operations: [{Clip: {min: 10, max: 50}}]}\n",
            "- Sequence: {operations: [{Clip: {min: 10, max: 50}}]}\n", ""}},
          {"process", "@", "image=volume.mhd", "other=volume.mhd", "--out", "out.vkt"});
    // The keypoints are left as they are (their record holds the step).
    check({{"a field of apply_to of another kind",
            "- GenerateRandomKeypoints: {num_points: 3}\n" + clip +
                "- Clip: {min: 10, max: 50, apply_to: [keypoints]}\n",
            "- GenerateRandomKeypoints: {num_points: 3}\n" + clip,
            "warning: [ML.ClipOperation] Field 'keypoints' of 'apply_to' was specified but not used during the "
            "processing of the operation (it holds keypoints, which the operation does not process; it is left as it "
            "is).",
            false}},
          {"process", "@", "image=volume.mhd", "--out", "out.vkt"});
}

TEST_F(HostSettings, APhaseOfANestedStepIsNamedWithThePhaseThatRunsItAndOneOfASequenceFileTakesEffect)
{
    // Under --phase training the nested step runs (the volume's 0 to 191 times 10), the same step of the file does not.
    const std::string step = "LinearIntensityMapping: {factor: [10], bias: [0], phase: validation}";
    const std::vector<std::string> words = {"process", "@", "volume.mhd", "--out", "out.nii", "--phase", "training"};
    const Outcome nested = runWith("- MakeFloat: {}\n- Sequence: {operations: [" + step + "]}\n", words);
    EXPECT_EQ(nested.warnings,
              std::vector<std::string>{"warning: [ML.SequenceOperation] Parameter 'phase' of step 1 "
                                       "(LinearIntensityMapping)" +
                                       hostUnused +
                                       "operation (the steps of a Sequence run whenever it runs, in the phases of its "
                                       "own step: Always)."});
    EXPECT_NE(nested.out.find("values 0 to 1910,"), std::string::npos) << nested.out;
    const Outcome top = runWith("- MakeFloat: {}\n- " + step + "\n", words);
    EXPECT_EQ(top.warnings, std::vector<std::string>{});
    EXPECT_NE(top.out.find("values 0 to 191,"), std::string::npos) << top.out;
}

TEST_F(HostSettings, PipelineAndModelNameTheSettingsWithoutEffectAndGiveWhatTheyGiveWithoutThem)
{
    const std::string list = "- datalist: {path: datalist.txt}\n";
    const std::string centre = "    sampler_set: [{CenterROISampler: {roi_size: [4, 4, 4]}}]\n";
    const std::string steps = "    operation_sequence: [{MakeFloat: {}}, {LinearIntensityMapping: {factor: [10], bias: "
                              "[0], phase: validation}}]\n";
    check({{"a preprocess step's phases", list + "- preprocess:\n    exec_phase: validation\n" + steps,
            list + "- preprocess:\n" + steps,
            "warning: [ML.Dataset.buildPipeline] Parameter 'exec_phase' of step 2 (preprocess)" + hostUnused +
                "pipeline (a pipeline runs the operations of its preprocess steps in the phases that it is built for: "
                "Training)."},
           {"a sampler's phase",
            list + "- sample:\n    seed: 1\n    sampler_set: [{RandomROISampler: {roi_size: [4, 4, 4], phase: "
                   "validation}}]\n",
            list + "- sample:\n    seed: 1\n    sampler_set: [{RandomROISampler: {roi_size: [4, 4, 4]}}]\n",
            "warning: [ML.RandomChoiceOperation] Parameter 'phase' of step 1 (RandomROISampler)" + hostUnused +
                "operation ("},
           {"a sampler's seed under the seed of its step",
            list + "- sample:\n    seed: 1\n    sampler_set: [{RandomROISampler: {roi_size: [4, 4, 4], seed: 9}}]\n",
            list + "- sample:\n    seed: 1\n    sampler_set: [{RandomROISampler: {roi_size: [4, 4, 4]}}]\n",
            "warning: [ML.RandomChoiceOperation] Parameter 'seed' of step 1 (RandomROISampler)" + hostUnused +
                "operation (the sample loader seeds every sampler with its own 'seed': 1)."},
           {"parallel calls of a sample step", list + "- sample:\n    num_parallel_calls: 4\n" + centre,
            list + "- sample:\n" + centre,
            "warning: [ML.Dataset.buildPipeline] Parameter 'num_parallel_calls' of step 2 (sample)" + hostUnused +
                "pipeline (the samplers run one item at a time, on the thread that asks for it)."}},
          {"pipeline", "@", "--phase", "training", "--take", "1", "--out-dir", "items"});

    const std::string head = "Type: NeuralNetwork\nPredictionOutput: [Image]\nEngine: {Name: host_test, ModelFile: "
                             "none.bin, InputFields: [Input], OutputFields: [Prediction]}\n";
    const std::string sampling = "Sampling: {MaxSizeSubdivision: [4, 4, 4]}\n";
    check({{"a Sampling block of version 8", "Version: 8\n" + head + sampling, "Version: 8\n" + head,
            "warning: [ML.ModelConfiguration] Parameter 'MaxSizeSubdivision' of the Sampling block" + hostUnused +
                "model (a model file of version 8 splits and pads images by its PreProcessing steps"},
           {"a phase of a pre-processing step",
            "Version: 8\n" + head + "PreProcessing: [MakeFloat, {Clip: {min: 10, max: 50, phase: training}}]\n",
            "Version: 8\n" + head + "PreProcessing: [MakeFloat, {Clip: {min: 10, max: 50}}]\n",
            "warning: [ML.ModelConfiguration] Parameter 'phase' of the PreProcessing step 'Clip'" + hostUnused +
                "model (a model runs its pre- and post-processing in every phase)."},
           {"a Sampling block of version 7 that splits nothing",
            "Version: 7\n" + head + "Sampling: {PixelsOverlap: 2}\n", "Version: 7\n" + head,
            "warning: [ML.ModelConfiguration] Parameter 'PixelsOverlap' of the Sampling block" + hostUnused +
                "model (a model file read as version 7 recombines only images that it cuts into parts"},
           {"a batch size of version 7 read as version 8",
            "Version: 7\nUpgradeToMLModelV2: true\nMaxBatchSize: 4\n" + head + sampling,
            "Version: 7\nUpgradeToMLModelV2: true\n" + head + sampling, ""}},
          {"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "@", "volume.mhd", "--out", "out.nii"});
}

TEST_F(HostSettings, KeysShowsWhenAKeyTakesEffectAndNoPhaseOfANestedStep)
{
    // Without the key that it takes effect with, a key is a comment (given back, it would be named as without
    // effect); with it, a key to give.
    const HostRun normalize = host({"keys", "NormalizeNormal"});
    EXPECT_EQ(normalize.code, 0) << normalize.err;
    EXPECT_NE(normalize.out.find("\n    # background_value: 0   # used only with keep_background: true\n"),
              std::string::npos)
        << normalize.out;
    EXPECT_NE(normalize.out.find("\n    keep_background: false\n"), std::string::npos) << normalize.out;
    const HostRun keeping = host({"keys", "NormalizeNormal", "--set", "keep_background=true"});
    EXPECT_EQ(keeping.code, 0) << keeping.err;
    EXPECT_NE(keeping.out.find("\n    background_value: 0   # used only with keep_background: true\n"),
              std::string::npos)
        << keeping.out;
    // A key given stays a key to give, named as the keys given name it.
    const HostRun given = host({"keys", "NormalizeNormal", "--set", "background_value=2"});
    EXPECT_EQ(given.code, 0) << given.err;
    EXPECT_NE(given.out.find("\n    background_value: 2   # used only with keep_background: true\n"),
              std::string::npos)
        << given.out;

    // A key that takes effect at no time is a comment, not a key to give.
    const HostRun choice = host({"keys", "RandomChoice"});
    EXPECT_EQ(choice.code, 0) << choice.err;
    EXPECT_NE(choice.out.find("\n    # processing_policy: not used: "), std::string::npos) << choice.out;

    const HostRun sequence = host({"keys", "Sequence", "--set", "operations=[{Pad: {}}]"});
    EXPECT_EQ(sequence.code, 0) << sequence.err;
    EXPECT_EQ(sequence.out.find("phase:"), std::string::npos) << sequence.out;
    EXPECT_NE(sequence.out.find("\n            # padding_value: \"\"   # used only with padding_mode: zero\n"),
              std::string::npos)
        << sequence.out;
    const HostRun zero = host({"keys", "Sequence", "--set", "operations=[{Pad: {padding_mode: zero}}]"});
    EXPECT_EQ(zero.code, 0) << zero.err;
    EXPECT_NE(zero.out.find("\n            padding_value: \"\"   # used only with padding_mode: zero\n"), std::string::npos)
        << zero.out;
}

TEST_F(HostSettings, RunNamesTheSettingsOfAnAlgorithmWithoutEffectAndGivesWhatItGivesWithoutThem)
{
    check({{"a target spacing that the mode does not use", "targetSpacing: [3, 3, 3]\n", "targetMode: 0\n",
            "warning: [Base.ImageResampling] Parameter 'targetSpacing'" + hostUnused +
                "algorithm (it is used only with 'targetMode: 1', and the mode is 0)."},
           {"a target spacing of its mode", "targetMode: 1\ntargetSpacing: [3, 3, 3]\n", "targetMode: 1\n", ""},
           {"target dimensions beside a spacing", "targetMode: 1\ntargetDimensions: [2, 2, 2]\n", "targetMode: 1\n",
            "warning: [Base.ImageResampling] Parameter 'targetDimensions'" + hostUnused +
                "algorithm (it is used only with 'targetMode: 2', and the mode is 1)."},
           {"a device choice of a resampling that computes on the CPU", "targetMode: 1\nforceCPU: true\n",
            "targetMode: 1\n",
            "warning: [Base.ImageResampling] Parameter 'forceCPU'" + hostUnused +
                "algorithm (every run of the resampling is computed on the CPU, whatever this setting)."}},
          {"run", "Base.ImageResampling", "--in", "volume.mhd", "--props", "@", "--out", "out.nii"});
    // A second image is the reference set, whose grid the first takes.
    write("other.mhd", readFile(dir() / "volume.mhd"));
    check({{"a target mode beside a reference set", "targetMode: 1\n", "interpolationMode: 1\n",
            "warning: [Base.ImageResampling] Parameter 'targetMode'" + hostUnused +
                "algorithm (the grid is that of the reference set, whatever the target settings)."}},
          {"run", "Base.ImageResampling", "--in", "volume.mhd", "--in", "other.mhd", "--props", "@", "--out",
           "out.nii"});
    const std::string clip = "yamlText: \"- Clip: {min: 10, max: 50}\"\n";
    check({{"a section beside a text", clip + "section: training\n", clip,
            "warning: [ML.OperationsSequence] Parameter 'section'" + hostUnused +
                "algorithm (it names the section of the file that 'configPath' gives, and no file is given)."}},
          {"run", "ML.OperationsSequence", "--in", "volume.mhd", "--props", "@", "--out", "out.nii"});
}

TEST_F(HostSettings, KeysPrintsWhatMakesTheObjectAgain)
{
    // A key that the loader reads by its own code, as it was given.
    const HostRun filter = host({"keys", "loader:filter", "--set", "filter_function_key=is_empty"});
    EXPECT_EQ(filter.code, 0) << filter.err;
    EXPECT_NE(filter.out.find("\n    filter_function_key: is_empty\n"), std::string::npos) << filter.out;
    // A record that InvertDiffeomorphism reads is no key without effect.
    const HostRun warp = host({"keys", "RandomDiffeomorphism", "--set", "max_abs_displacement=1", "--set",
                               "velocity_field_resolution=[8, 8, 8]"});
    EXPECT_EQ(warp.code, 0) << warp.err;
    EXPECT_EQ(warp.out.find("# record_identifier: not used"), std::string::npos) << warp.out;
    EXPECT_NE(warp.out.find("\n    record_identifier: \"\"\n"), std::string::npos) << warp.out;

    // A list read by the operation's code is printed as the list it was, alone and as a step of another.
    const HostRun roi = host({"keys", "SplitIntoPatches", "--set", "roi_size=[4, 3, 2]"});
    EXPECT_EQ(roi.code, 0) << roi.err;
    EXPECT_NE(roi.out.find("\n    roi_size: [4, 3, 2]\n"), std::string::npos) << roi.out;
    const HostRun nested = host({"keys", "Sequence", "--set", "operations=[{SplitIntoPatches: {roi_size: [4, 3, 2]}}]"});
    EXPECT_EQ(nested.code, 0) << nested.err;
    EXPECT_NE(nested.out.find("\n            roi_size: [4, 3, 2]\n"), std::string::npos) << nested.out;

    // A list of no steps is printed once, as that list, alone and as a step of another (a RandomChoice of none,
    // which fails every item, too).
    for (const std::string outer : {"Sequence", "RandomChoice"})
        for (const auto& [steps, lines] :
             std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {"[]", {"\n    operations: []   #"}},
                 {"[{" + outer + ": {operations: []}}]", {"\n    operations:   #", "\n            operations: []\n"}}})
        {
            SCOPED_TRACE(outer + " of " + steps);
            const HostRun printed = host({"keys", outer, "--set", "operations=" + steps});
            EXPECT_EQ(printed.code, 0) << printed.err;
            size_t keys = 0;
            for (size_t at = printed.out.find("operations:"); at != std::string::npos;
                 at = printed.out.find("operations:", at + 1))
                ++keys;
            EXPECT_EQ(keys, lines.size()) << printed.out;
            for (const std::string& line : lines)
                EXPECT_NE(printed.out.find(line), std::string::npos) << line << " in\n" << printed.out;
        }

    // The padding mode printed for patches is the one that the split pads in (the sweep of keys gives what keys
    // prints back on patches beyond an image).
    const HostRun split = host({"keys", "SplitIntoPatches", "--set", "patch_size=[10, 10, 1]"});
    EXPECT_EQ(split.code, 0) << split.err;
    EXPECT_NE(split.out.find("\n    padding_mode: clamp\n"), std::string::npos) << split.out;
}

TEST_F(HostSettings, KeysPrintsAStepThatGivenBackIsTheStepOfTheKeysGiven)
{
    // Each row: the arguments of keys, and the step of a sequence file that the keys give. What keys prints, given back
    // as the sequence file, writes what the step writes, and names nothing that the step does not.
    struct Row
    {
        const char* what;
        std::vector<std::string> keys;
        std::string step;
        /// The steps before it in both files.
        std::string before = {};
    };
    const std::string split = "SplitIntoPatches: {roi_size: [4, 3, 2]}";
    const std::vector<Row> rows = {
        {"a list of numbers read by the operation's code",
         {"SplitIntoPatches", "--set", "roi_size=[4, 3, 2]"},
         "- " + split + "\n"},
        {"a step of a Sequence",
         {"Sequence", "--set", "operations=[{" + split + "}]"},
         "- Sequence: {operations: [{" + split + "}]}\n"},
        {"a step of a RandomChoice",
         {"RandomChoice", "--set", "operations=[{" + split + "}]"},
         "- RandomChoice: {operations: [{" + split + "}]}\n"},
        {"a Sequence of no steps", {"Sequence", "--set", "operations=[]"}, "- Sequence: {operations: []}\n"},
        {"a step of no steps of a Sequence",
         {"Sequence", "--set", "operations=[{Sequence: {operations: []}}]"},
         "- Sequence: {operations: [{Sequence: {operations: []}}]}\n"},
        {"a step of a step of a Sequence",
         {"Sequence", "--set", "operations=[{RandomChoice: {operations: [{" + split + "}]}}]"},
         "- Sequence: {operations: [{RandomChoice: {operations: [{" + split + "}]}}]}\n"},
        {"keys without effect beside error_on_unexpected_behaviour",
         {"NormalizeNormal", "--set", "error_on_unexpected_behaviour=true"},
         "- NormalizeNormal: {error_on_unexpected_behaviour: true}\n",
         "- MakeFloat: {}\n"},
        {"a text that takes quotes",
         {"Pad", "--set", "pad_size_x=[1, 1]", "--set", "record_identifier=a: b #c"},
         "- Pad: {pad_size_x: [1, 1], record_identifier: \"a: b #c\"}\n"},
        {"a name that holds a delete and a control of UTF-8's C1 range",
         {"Rename", "--set", "source=[volume]", "--set",
          "target=[a\x7f\xc2\x85"
          "b\xc3\xa9]"},
         "- Rename: {source: [volume], target: [\"a\\x7f\\u0085b\xc3\xa9\"]}\n"},
        {"a list of points",
         {"PolyCrop", "--set", "points=[[0.5, 0, 0], [0, 0.5, 0]]"},
         "- PolyCrop: {points: [[0.5, 0, 0], [0, 0.5, 0]]}\n"},
        {"a list of words",
         {"SelectChannels", "--set", "selected_channels=[0]", "--set", "apply_to=[volume]"},
         "- SelectChannels: {selected_channels: [0], apply_to: [volume]}\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<std::string> words = {"keys"};
        words.insert(words.end(), row.keys.begin(), row.keys.end());
        const HostRun printed = host(words);
        ASSERT_EQ(printed.code, 0) << printed.err;
        const Outcome given = runWith(row.before + row.step, {"process", "@", "volume.mhd", "--out", "out.vkt"});
        const Outcome back = runWith(row.before + printed.out, {"process", "@", "volume.mhd", "--out", "out.vkt"});
        EXPECT_TRUE(back.written == given.written) << "given back, what keys printed wrote another result:\n"
                                                   << printed.out;
        EXPECT_EQ(back.warnings, given.warnings) << printed.out;
    }
}

} // namespace Ravelith::Tool::Testing

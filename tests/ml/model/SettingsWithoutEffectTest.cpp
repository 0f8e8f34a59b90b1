// The one check of the settings given that have no effect: operations (a sequence of steps), model files and the
// steps of a pipeline, each row with the warnings that it gives (none for the controls, where the setting applies).
#include "ModelTestUtils.h"

#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/registration/Families.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;

namespace {

/// What a row configures from its text.
enum class EffectMade
{
    // The text is a YAML list that OperationsSequence::fromProperties reads, and a failure shows
    // in the status of the sequence. No image is run through the steps, so a warning has to come
    // while they are configured.
    Steps,    ///< a sequence file's steps
    // The text is a whole model file, with its Version, Type and Engine, since ModelConfiguration
    // is constructed from what Files::write returns. The warnings therefore cover what the version
    // does with the settings, such as turning a Sampling block into steps when the file is
    // upgraded.
    Model,    ///< a model file
    // The steps are built over an input without items, and nothing is read from the dataset
    // afterwards. The phase is Phase::Training, on which the rows of exec_phase depend: validation
    // is named as unused, training is not.
    Pipeline, ///< a pipeline file's steps, built for training
};

// A case is complete in itself: its text is configured under a fresh log, and the warnings found
// there are compared with the expected starts, in number and in order. An empty list is thus a
// check too, that a setting is not reported where it applies.
struct EffectRow
{
    const char* what;
    EffectMade made;
    // Several texts are joined from a constant and further lines, hence the std::string. Line
    // breaks and indentation are part of the YAML: in the pipeline rows the settings of a step
    // stand deeper than its name.
    std::string text;
    /// The start of each warning that names a setting without effect, in their order.
    std::vector<std::string> named;
};

/// An input of a pipeline that holds no items.
class NoEffectItems : public DataReader
{
public:
    NoEffectItems() : DataReader("NoEffectItems", false) {}
    // The end is reported on the first call, so a reader of this input gets no item.
    std::optional<DataItem> next() override { return std::nullopt; }
    // Zero is a known size and agrees with next; an empty optional would instead say nothing about
    // the size.
    std::optional<std::size_t> size() const override { return 0; }
};

// The middle of a warning, between the name of a setting and the word for what was configured; the
// spaces at both ends belong to it. With 'axes' it gives: Parameter 'axes' was specified but not
// used during the configuration of the operation. The filter in effectWarnings looks for a part of
// this wording, so the two have to change together: otherwise the warnings are passed over and the
// rows fail on their count.
const std::string effectUnused = " was specified but not used during the configuration of the ";
// Ends with a line break, so that a row can append top-level keys such as MaxBatchSize or
// Sampling. It holds nothing that is reported by itself: the row without a Sampling block adds a
// batch size alone and expects no warning. Under this version the keys of a Sampling block are
// named as unused, MaxSizeSubdivision and DimensionDivisor each in a warning of its own.
const std::string effectVersion8 = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
                                   "Engine: {Name: identity, ModelFile: none.bin}\n";
// Differs from the text above in the version alone, which turns the outcome round: a
// MaxSizeSubdivision of [4, 4, -1] takes effect here and is not reported. With [4, 4, 4] and a
// MaxBatchSize of 4, it is the batch size that is named. Other keys depend on these: PixelsOverlap
// counts only where images are cut into parts, and PaddingMode only with a divisor above 1, such
// as the [2, 2, 1] of the row that splits and pads.
const std::string effectVersion7 = "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
                                   "Engine: {Name: identity, ModelFile: none.bin}\n";
// A file of version 7 that asks to be read as version 8, which is a third case: its Sampling block
// becomes steps, so MaxSizeSubdivision takes effect. For a split into [4, 4, 2] the expected
// warnings name PixelsOverlap and DimensionDivisor but not RecombineWeighted; for a padding to [2,
// 2, 1] without a split, RecombineWeighted is the one named. In a file already of version 8 the
// upgrade flag itself is the setting without effect.
const std::string effectUpgraded =
    "Version: 7\nUpgradeToMLModelV2: true\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
    "Engine: {Name: identity, ModelFile: none.bin}\n";
// Worded without "specified but not used", so effectWarnings has to look for PaddingValue as well.
// The warnings about label values start with "Label PaddingValue"; as the test compares from the
// first character, this start does not match them.
const std::string effectPaddingIgnored = "PaddingValue is used only when the specified PaddingMode is 'Zero'";

// The start of a warning from an operation, up to the opening bracket of its reason. A row that
// appends the reason checks it as well; one that stops here, as for log_scales_range, accepts
// whatever reason follows.
std::string effectOperation(const std::string& key)
{
    return "Parameter '" + key + "'" + effectUnused + "operation (";
}

// Takes the subject of the sentence and not a bare key, since the warnings of a model also say
// where the key stands: "Parameter 'PixelsOverlap' of the Sampling block". The quotes are
// therefore the caller's to write. The row of unused patch steps spells its warning out, as that
// one has the plural "were".
std::string effectModel(const std::string& setting)
{
    return setting + effectUnused + "model (";
}

// Many cases come in pairs that differ in one setting: background_value is reported alone but not
// beside 'keep_background: true', which shows that the warning follows from the missing effect and
// not from the key being present. Steps are counted from 1: where a Sequence holds MakeFloat and
// then Clip, the phase of Clip is reported for step 2. A nested phase is named even when it says
// always, if the Sequence has a phase of its own; without one, always is left alone.
const std::vector<EffectRow>& effectRows()
{
    // Built on the first call, when the constants above are already initialised. The starts in a
    // row follow the order in which the warnings are logged, which can differ from that of the
    // keys in the text: for Copy, apply_to is expected before processing_policy though it is
    // written after it, and so is ExtendImage before SkipUnpadding in the upgraded split. A value
    // can decide as well: an Engine block with a MaxBatchSize of 8 beside the top-level 2 is
    // reported, one with 2 is not.
    static const std::vector<EffectRow> table = {
        {"a background without keep_background",
         EffectMade::Steps,
         "- NormalizeNormal: {background_value: 5}",
         {effectOperation("background_value") + "it is used only with 'keep_background: true')"}},
        {"a background kept", EffectMade::Steps, "- NormalizeNormal: {background_value: 5, keep_background: true}", {}},
        {"a log range of linear scaling",
         EffectMade::Steps,
         "- RandomScaling: {log_scales_range: [1.5, 1.5, 1.5]}",
         {effectOperation("log_scales_range")}},
        {"a log range of log scaling",
         EffectMade::Steps,
         "- RandomScaling: {log_scales_range: [1.5, 1.5, 1.5], log_parametrization: true}",
         {}},
        {"a linear range of log scaling",
         EffectMade::Steps,
         "- RandomScaling: {scales_range: [0.2, 0.2, 0.2], log_parametrization: true}",
         {effectOperation("scales_range")}},
        {"a linear range of linear scaling", EffectMade::Steps, "- RandomScaling: {scales_range: [0.2, 0.2, 0.2]}", {}},
        {"a rotation's size left to a later baking",
         EffectMade::Steps,
         "- Rotation: {angles: [0, 0, 10], apply_now: false, adjust_size: true}",
         {effectOperation("adjust_size")}},
        {"a rotation's size baked at once",
         EffectMade::Steps,
         "- Rotation: {angles: [0, 0, 10], adjust_size: true}",
         {}},
        {"a random rotation's size left to a later baking",
         EffectMade::Steps,
         "- RandomRotation: {angles_range: [0, 0, 10], apply_now: false, adjust_size: true}",
         {effectOperation("adjust_size")}},
        {"a random rotation's size baked at once",
         EffectMade::Steps,
         "- RandomRotation: {angles_range: [0, 0, 10], adjust_size: true}",
         {}},
        {"a save path of checks that only log",
         EffectMade::Steps,
         "- CheckData: {num_channels: 3, fail_on_error: false, save_path_on_error: off.vkt}",
         {effectOperation("save_path_on_error") + "it is used only with 'fail_on_error: true')"}},
        {"a save path of checks that fail",
         EffectMade::Steps,
         "- CheckData: {num_channels: 3, save_path_on_error: on.vkt}",
         {}},
        {"a padding value of mirror padding",
         EffectMade::Steps,
         "- Pad: {padding_mode: mirror, padding_value: 5}",
         {effectPaddingIgnored}},
        {"a padding value of zero padding", EffectMade::Steps, "- Pad: {padding_mode: zero, padding_value: 5}", {}},
        {"a label padding value without its mode",
         EffectMade::Steps,
         "- Pad: {label_padding_value: 3}",
         {"Label PaddingValue is used only if either PaddingMode is not 'Zero'"}},
        {"a label padding value of clamped labels",
         EffectMade::Steps,
         "- Pad: {label_padding_mode: clamp, label_padding_value: 3}",
         {"Label PaddingValue is used only when the specified Label PaddingMode is 'Zero'"}},
        {"a label padding value of zero-padded labels",
         EffectMade::Steps,
         "- Pad: {label_padding_mode: zero, label_padding_value: 3}",
         {}},
        {"a padding value of mirror padding beside zero-padded labels",
         EffectMade::Steps,
         "- Pad: {padding_mode: mirror, padding_value: 7, label_padding_mode: zero}",
         {effectPaddingIgnored, "PaddingValue is not used with Label PaddingMode."}},
        {"a patch size beside a region size",
         EffectMade::Steps,
         "- SplitIntoPatches: {patch_size: [4, 4, 4], roi_size: [2, 2, 2]}",
         {effectOperation("patch_size") + "the patches take the size of 'roi_size'"}},
        {"a patch size alone", EffectMade::Steps, "- SplitIntoPatches: {patch_size: [4, 4, 4]}", {}},
        {"boundaries of no label values",
         EffectMade::Steps,
         "- LabelROISampler: {roi_size: [2, 2, 1], sample_boundaries_only: true}",
         {effectOperation("sample_boundaries_only") + "it is used only with 'labels_values'"}},
        {"boundaries of label values",
         EffectMade::Steps,
         "- LabelROISampler: {roi_size: [2, 2, 1], sample_boundaries_only: true, labels_values: [1]}",
         {}},
        {"a phase of a Sequence's step",
         EffectMade::Steps,
         "- Sequence: {phase: training, operations: [{MakeFloat: {}}, {Clip: {min: 0, max: 1, phase: validation}}]}",
         {"Parameter 'phase' of step 2 (Clip)" + effectUnused +
          "operation (the steps of a Sequence run whenever it runs, in the phases of its own step: Training)"}},
        {"every phase of a Sequence's step",
         EffectMade::Steps,
         "- Sequence: {operations: [{Clip: {min: 0, max: 1, phase: always}}]}",
         {}},
        {"every phase of a step of a Sequence of one phase",
         EffectMade::Steps,
         "- Sequence: {phase: training, operations: [{Clip: {min: 0, max: 1, phase: always}}, {Clip: {min: 0, max: "
         "2, phase: training validation inference}}]}",
         {"Parameter 'phase' of step 1 (Clip)" + effectUnused +
              "operation (the steps of a Sequence run whenever it runs, in the phases of its own step: Training)",
          "Parameter 'phase' of step 2 (Clip)" + effectUnused + "operation ("}},
        {"every phase of a choice's step of one phase",
         EffectMade::Steps,
         "- RandomChoice: {phase: validation, operations: [{Clip: {min: 10, max: 50, phase: always}}]}",
         {"Parameter 'phase' of step 1 (Clip)" + effectUnused + "operation (the step that the choice takes runs"}},
        {"the axes of a top-down flip",
         EffectMade::Steps,
         "- ApplyTopDownFlag: {axes: [x]}",
         {effectOperation("axes") + "the operation flips along y alone"}},
        {"a seed of an operation that draws nothing",
         EffectMade::Steps,
         "- Clip: {min: 0, max: 1, seed: 3}",
         {effectOperation("seed") + "it seeds the random numbers that an operation draws, and ClipOperation draws "
                                    "none)"}},
        {"a seed of a random operation", EffectMade::Steps, "- RandomInvert: {seed: 3}", {}},
        {"a seed of a Sequence, which its steps made after it do not take",
         EffectMade::Steps,
         "- Sequence: {seed: 3, operations: [{RandomInvert: {}}]}",
         {effectOperation("seed") + "the steps of a Sequence, which it makes after it reads its seed, keep their "
                                    "own seeds"}},
        {"a record identifier of an operation that cannot be undone",
         EffectMade::Steps,
         "- Clip: {min: 0, max: 1, record_identifier: clip}",
         {effectOperation("record_identifier") + "it names the record that an operation which can be undone"}},
        {"a record identifier of a padding", EffectMade::Steps, "- Pad: {record_identifier: pad}", {}},
        {"a record identifier of a random crop",
         EffectMade::Steps,
         "- RandomCrop: {crop_range: [0.5, 0.5, 0.5], record_identifier: crop}",
         {effectOperation("record_identifier")}},
        {"an older label key of an operation that does not read it",
         EffectMade::Steps,
         "- Clip: {min: 0, max: 1, apply_to_label: true}",
         {effectOperation("apply_to_label") + "it is an older key that this operation does not read"}},
        {"a policy beside the fields",
         EffectMade::Steps,
         "- Clip: {min: 0, max: 1, apply_to: [image], processing_policy: 1}",
         {effectOperation("processing_policy") + "the elements are those that 'apply_to' names)"}},
        {"a policy of a random step beside the fields",
         EffectMade::Steps,
         "- RandomInvert: {apply_to: [image], processing_policy: 1}",
         {effectOperation("processing_policy")}},
        {"a policy of an operation of its own fields",
         EffectMade::Steps,
         "- Copy: {source: [a], target: [b], processing_policy: 2, apply_to: [a]}",
         {effectOperation("apply_to") + "CopyOperation takes its fields from keys of its own)",
          effectOperation("processing_policy") + "CopyOperation takes its fields from keys of its own)"}},
        {"a policy of a sampler",
         EffectMade::Steps,
         "- CenterROISampler: {roi_size: [2, 2, 2], processing_policy: 2}",
         {effectOperation("processing_policy") + "CenterROISampler works on the elements that 'apply_to' names"}},
        {"a Sequence's fields",
         EffectMade::Steps,
         "- Sequence: {apply_to: [other], operations: [{Clip: {min: 0, max: 1}}]}",
         {}},
        {"a choice's fields",
         EffectMade::Steps,
         "- RandomChoice: {apply_to: [other], operations: [{Clip: {min: 10, max: 50}}]}",
         {effectOperation("apply_to")}},
        {"a choice's policy",
         EffectMade::Steps,
         "- RandomChoice: {processing_policy: 2, operations: [{Clip: {min: 10, max: 50}}]}",
         {effectOperation("processing_policy")}},
        {"a phase of a choice's step",
         EffectMade::Steps,
         "- RandomChoice: {operations: [{Clip: {min: 10, max: 50, phase: validation}}]}",
         {"Parameter 'phase' of step 1 (Clip)" + effectUnused + "operation (the step that the choice takes runs"}},
        {"a choice's step", EffectMade::Steps, "- RandomChoice: {operations: [{Clip: {min: 10, max: 50}}]}", {}},
        {"a phase of a step of the sequence", EffectMade::Steps, "- Clip: {min: 0, max: 1, phase: validation}", {}},

        {"a Sampling block of version 8",
         EffectMade::Model,
         effectVersion8 +
             "MaxBatchSize: 2\nSampling: {MaxSizeSubdivision: [4, 4, 4], DimensionDivisor: [16, 16, 16]}\n",
         {effectModel("Parameter 'MaxSizeSubdivision' of the Sampling block") + "a model file of version 8 splits",
          effectModel("Parameter 'DimensionDivisor' of the Sampling block")}},
        {"version 8 without a Sampling block", EffectMade::Model, effectVersion8 + "MaxBatchSize: 2\n", {}},
        {"a Sampling block effectUpgraded to version 8",
         EffectMade::Model,
         effectUpgraded + "MaxBatchSize: 4\nSampling: {MaxSizeSubdivision: [4, 4, 4]}\n",
         {}},
        // Which inputs go to the engine in batches depends on their images: the prediction names it.
        {"a patch size of version 7 beside batches",
         EffectMade::Model,
         effectVersion7 + "MaxBatchSize: 4\nSampling: {MaxSizeSubdivision: [4, 4, -1]}\n",
         {}},
        {"a patch size of version 7 one frame at a time",
         EffectMade::Model,
         effectVersion7 + "MaxBatchSize: 1\nSampling: {MaxSizeSubdivision: [4, 4, -1]}\n",
         {}},
        {"a batch size of version 7 that splits",
         EffectMade::Model,
         effectVersion7 + "MaxBatchSize: 4\nSampling: {MaxSizeSubdivision: [4, 4, 4]}\n",
         {effectModel("Parameter 'MaxBatchSize'") + "a model file read as version 7 that splits images"}},
        {"patch steps of version 7",
         EffectMade::Model,
         effectVersion7 + "PreProcessing: [{SplitIntoPatches: {patch_size: [4, 4, 4]}}, {Clip: {min: 0, max: 1}}]\n",
         {"Steps 'SplitIntoPatches, Clip' were specified but not used during the configuration of the model ("}},
        {"patch steps effectUpgraded to version 8",
         EffectMade::Model,
         effectUpgraded + "PreProcessing: [{SplitIntoPatches: {patch_size: [4, 4, 4]}}, {Clip: {min: 0, max: 1}}]\n",
         {}},
        {"a phase of a pre-processing step",
         EffectMade::Model,
         effectVersion8 +
             "PreProcessing: [MakeFloat, {LinearIntensityMapping: {factor: [10], bias: [0], phase: training}}]"
             "\n",
         {effectModel("Parameter 'phase' of the PreProcessing step 'LinearIntensityMapping'") +
          "a model runs its pre- and post-processing in every phase)"}},
        {"a phase of a post-processing step",
         EffectMade::Model,
         effectVersion8 + "PostProcessing: [{Clip: {min: 0, max: 1, phase: validation inference}}]\n",
         {effectModel("Parameter 'phase' of the PostProcessing step 'Clip'")}},
        {"every phase of a pre-processing step",
         EffectMade::Model,
         effectVersion8 + "PreProcessing: [{Clip: {min: 0, max: 1, phase: always}}]\n",
         {}},
        {"the Sampling block of version 7 without a split or a divisor",
         EffectMade::Model,
         effectVersion7 +
             "Sampling: {PixelsOverlap: 2, RecombineWeighted: true, RecombineDevice: GPU, PaddingMode: zero, "
             "SkipUnpadding: false, ExtendImage: true, EnsureInputImageMultipleOfDivisor: true}\n",
         {effectModel("Parameter 'PixelsOverlap' of the Sampling block") +
              "a model file read as version 7 recombines only images that it cuts into parts",
          effectModel("Parameter 'RecombineWeighted' of the Sampling block"),
          effectModel("Parameter 'RecombineDevice' of the Sampling block") +
              "a model file read as version 7 recombines images on the CPU",
          effectModel("Parameter 'PaddingMode' of the Sampling block") +
              "a model file read as version 7 pads images only to the multiples of a 'DimensionDivisor' above 1",
          effectModel("Parameter 'ExtendImage' of the Sampling block"),
          effectModel("Parameter 'EnsureInputImageMultipleOfDivisor' of the Sampling block")}},
        {"the Sampling block of version 7 that splits and pads",
         EffectMade::Model,
         effectVersion7 + "Sampling: {MaxSizeSubdivision: [4, 4, -1], DimensionDivisor: [2, 2, 1], PixelsOverlap: 2, "
                          "RecombineWeighted: true, PaddingMode: zero, SkipUnpadding: false}\n",
         {}},
        {"a file of version 6 whose upgrade writes a key of the Sampling block",
         EffectMade::Model,
         "Version: 6\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: {Name: identity, ModelFile: "
         "none.bin}\nSampling: {MaxSizeSubdivision: [4, 4, -1]}\n",
         {}},
        // A file of version 4 gives its padding mode as a flag, under an older key, which is named.
        {"the padding flag of version 4 without a divisor",
         EffectMade::Model,
         "Version: 4\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: identity\nModelFile: none.bin\n"
         "Sampling: {MirrorPadding: false, SkipUnpadding: false}\n",
         {effectModel("Parameter 'MirrorPadding' of the Sampling block") + "a model file read as version 7 pads"}},
        {"the older padding flag of version 4 without a divisor",
         EffectMade::Model,
         "Version: 4\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: identity\nModelFile: none.bin\n"
         "Sampling: {mirrorPadding: true}\n",
         {effectModel("Parameter 'mirrorPadding' of the Sampling block") + "a model file read as version 7 pads"}},
        {"the padding flag of version 4 with a divisor",
         EffectMade::Model,
         "Version: 4\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: identity\nModelFile: none.bin\n"
         "Sampling: {MirrorPadding: false, DimensionDivisor: [2, 2, 1]}\n",
         {}},
        {"the Sampling block of version 6 without a divisor",
         EffectMade::Model,
         "Version: 6\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine: {Name: identity, ModelFile: "
         "none.bin}\nSampling: {PaddingMode: clamp, SkipUnpadding: false}\n",
         {effectModel("Parameter 'PaddingMode' of the Sampling block") + "a model file read as version 7 pads"}},
        {"the Sampling block of a split upgraded to version 8",
         EffectMade::Model,
         effectUpgraded +
             "Sampling: {MaxSizeSubdivision: [4, 4, 2], PixelsOverlap: 2, DimensionDivisor: [2, 2, 1], "
             "SkipUnpadding: false, ExtendImage: true, EnsureInputImageMultipleOfDivisor: true, RecombineWeighted: "
             "true}\n",
         {effectModel("Parameter 'PixelsOverlap' of the Sampling block") +
              "a model file read as version 8 ('UpgradeToMLModelV2: true') turns the Sampling block into steps",
          effectModel("Parameter 'DimensionDivisor' of the Sampling block") +
              "a model file read as version 8 ('UpgradeToMLModelV2: true') splits images into parts",
          effectModel("Parameter 'ExtendImage' of the Sampling block"),
          effectModel("Parameter 'SkipUnpadding' of the Sampling block"),
          effectModel("Parameter 'EnsureInputImageMultipleOfDivisor' of the Sampling block")}},
        // The recombination that the upgrade makes recombines on the CPU whatever its device.
        {"the recombination device of a split upgraded to version 8",
         EffectMade::Model,
         effectUpgraded + "Sampling: {MaxSizeSubdivision: [4, 4, 2], RecombineDevice: GPU}\n",
         {effectModel("Parameter 'RecombineDevice' of the Sampling block") +
          "a model file read as version 8 ('UpgradeToMLModelV2: true') recombines the parts in a RecombinePatches "
          "step, which recombines on the CPU whatever this setting)."}},
        {"the Sampling block of a padding upgraded to version 8",
         EffectMade::Model,
         effectUpgraded + "Sampling: {DimensionDivisor: [2, 2, 1], SkipUnpadding: false, RecombineWeighted: true, "
                          "PaddingMode: zero}\n",
         {effectModel("Parameter 'RecombineWeighted' of the Sampling block") +
          "a model file read as version 8 ('UpgradeToMLModelV2: true') recombines images only where"}},
        {"the upgrade flag of a file of version 8",
         EffectMade::Model,
         effectVersion8 + "UpgradeToMLModelV2: true\n",
         {effectModel("Parameter 'UpgradeToMLModelV2'") + "the file is of version 8"}},
        {"a batch size of the Engine block",
         EffectMade::Model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nMaxBatchSize: 2\n"
         "Engine: {Name: identity, ModelFile: none.bin, MaxBatchSize: 8}\n",
         {effectModel("Parameter 'MaxBatchSize' of the Engine block") +
          "the batch size is the top-level 'MaxBatchSize': 2)"}},
        {"the batch size in the Engine block too",
         EffectMade::Model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nMaxBatchSize: 2\n"
         "Engine: {Name: identity, ModelFile: none.bin, MaxBatchSize: 2}\n",
         {}},

        {"a preprocess step's phases",
         EffectMade::Pipeline,
         "- preprocess:\n    exec_phase: validation\n    operation_sequence: [{MakeFloat: {}}]\n",
         {"Parameter 'exec_phase' of step 1 (preprocess)" + effectUnused +
          "pipeline (a pipeline runs the operations of its preprocess steps in the phases that it is built for: "
          "Training)"}},
        {"a preprocess step's phase of the pipeline",
         EffectMade::Pipeline,
         "- preprocess:\n    exec_phase: training\n    operation_sequence: [{MakeFloat: {}}]\n",
         {}},
        {"a phase of a preprocess step's operation",
         EffectMade::Pipeline,
         "- preprocess:\n    operation_sequence: [{MakeFloat: {phase: validation}}]\n",
         {}},
        {"a phase of a sampler",
         EffectMade::Pipeline,
         "- sample:\n    sampler_set: [{RandomROISampler: {roi_size: [4, 4, 4], phase: validation}}]\n",
         {"Parameter 'phase' of step 1 (RandomROISampler)" + effectUnused + "operation ("}},
        {"a sampler",
         EffectMade::Pipeline,
         "- sample:\n    sampler_set: [{RandomROISampler: {roi_size: [4, 4, 4]}}]\n",
         {}},
        {"a legacy key of a cache",
         EffectMade::Pipeline,
         "- cache:\n    compression: true\n",
         {"Parameter 'compression' of step 1 (cache)" + effectUnused +
          "pipeline (the cache takes its mode from 'compression_mode'"}},
        {"an epoch size of an interleaving that ends with its smallest input",
         EffectMade::Pipeline,
         "- interleave:\n    mode: Alternate\n    reset: Smallest\n    epoch_size: 4\n",
         {"Parameter 'epoch_size' of step 1 (interleave)" + effectUnused +
          "pipeline (it is used only with 'mode: Alternate, reset: Fixed')"}},
        {"a seed of a loader that draws nothing",
         EffectMade::Pipeline,
         "- batch:\n    batch_size: 2\n    seed: 3\n",
         {"Parameter 'seed' of step 1 (batch)" + effectUnused +
          "pipeline (it seeds the random numbers that a loader draws, and this one draws none)"}},
        {"a seed of a shuffle", EffectMade::Pipeline, "- shuffle:\n    shuffle_buffer: 2\n    seed: 3\n", {}},
        // Its operations draw, from their own generators: the reason says that the step's seed seeds none of them.
        {"a seed of a preprocess step",
         EffectMade::Pipeline,
         "- preprocess:\n    seed: 3\n    operation_sequence: [{RandomAxisFlip: {axes: [x]}}]\n",
         {"Parameter 'seed' of step 1 (preprocess)" + effectUnused +
          "pipeline (it seeds the random numbers that a loader draws, and this one draws none: its operations draw "
          "their own, which the 'seed' of each operation seeds)"}},
    };
    return table;
}

/// The warnings of settings that have no effect (and of keys that nothing reads), in their order.
std::vector<std::string> effectWarnings(const LogCapture& log)
{
    std::vector<std::string> named;
    // Two wordings are accepted: "specified but not used", which leaves out the verb and so fits
    // both "was" and "were", and PaddingValue for warnings in other words. Pad with mirror
    // padding, a value of 7 and zero-padded labels gives two of the second kind, both kept in the
    // order logged. Other levels and other warnings are passed over and do not count towards a
    // row. A warning worded anew must keep one of the two to be counted.
    for (const Log::Entry& entry : log.sink.entries())
        if (entry.level == Log::Warning && (entry.text.find("specified but not used") != std::string::npos ||
                                            entry.text.find("PaddingValue") != std::string::npos))
            named.push_back(entry.text);
    return named;
}

} // namespace

// Both directions count, a warning too few and one too many, so a setting that starts to take
// effect makes its row fail until the row is changed.
TEST(SettingsWithoutEffect, EachIsNamedInOneWarningAndThoseThatTakeEffectAreNot)
{
    // The rows refer to operations and loaders by name, such as Clip or shuffle, so both families
    // are registered before the first text is read.
    registerOperationFamily();
    registerLoaderFamily();
    // Shared by the rows through the lambda's reference. The model rows use the same name,
    // model.yaml, which works because each configuration is constructed in the statement that
    // writes its file, before the next row writes its own.
    Files files;
    // Each row on its own: one that fails leaves the others to be checked.
    const auto check = [&files](const EffectRow& row) {
        // A fresh capture for each row, set up before anything is configured: it has to be in
        // place when the warnings are logged, and must not hold those of the row before.
        LogCapture log;
        if (row.made == EffectMade::Steps)
        {
            // The parsed properties are held by a temporary of this statement alone, while the
            // sequence is still read in the next one.
            const auto sequence = OperationsSequence::fromProperties(*test::yaml(row.text));
            // Text that is refused could also give no warnings and so pass as a control, hence the
            // status is required first. ASSERT leaves the function it stands in, here the lambda:
            // this row ends, and the loop goes on with the next.
            ASSERT_TRUE(sequence->status().ok()) << sequence->status().message.value_or("");
        }
        else if (row.made == EffectMade::Model)
        {
            const ModelConfiguration configuration(files.write("model.yaml", row.text));
            ASSERT_TRUE(configuration.status().ok()) << configuration.status().message.value_or("");
        }
        else
        {
            // The dataset takes over the input through the unique_ptr. The input is empty, but the
            // steps are still built, which is where settings such as epoch_size or compression are
            // reported.
            Dataset dataset(std::make_unique<NoEffectItems>(), false);
            // A failure to build is expected as an exception and not in a status, unlike in the
            // other two branches. The phase given here is the one that the exec_phase warning
            // quotes as Training.
            ASSERT_NO_THROW(dataset.buildPipeline(propertyToDataLoaderSpecs(*test::yaml(row.text)), Phase::Training));
        }
        const std::vector<std::string> named = effectWarnings(log);
        // Compared before the loop, and with ASSERT: named and row.named are indexed together
        // below, which needs equal lengths. The warnings found are printed, since a count alone
        // would not tell which one is missing or additional.
        ASSERT_EQ(named.size(), row.named.size()) << ::testing::PrintToString(named);
        // rfind with position 0 can match only at the very start, so it gives 0 for a text that
        // begins with the expected words and npos for others. "PaddingValue is used only" is thus
        // not found in "Label PaddingValue is used only", where it stands at 6. What follows the
        // expected start is not compared.
        for (size_t i = 0; i < named.size(); ++i)
            EXPECT_EQ(named[i].rfind(row.named[i], 0), 0u) << named[i];
    };
    for (const EffectRow& row : effectRows())
    {
        // Lasts to the end of this iteration and covers the failures raised inside check, which
        // would otherwise show only lines of the lambda, the same for each row.
        SCOPED_TRACE(row.what);
        check(row);
    }
}

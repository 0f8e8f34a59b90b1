// Every key of the registries, swept: each key of every operation and sampler, model file and pipeline step given a
// valid value other than the one it has, in each mode of the keys that select one, changes what the object gives or
// is named in a warning. The rows below are the keys that legitimately change nothing on the sweep's inputs, each
// with the reason; every row must still be met.
#include "KeySweep.h"

#include "ml/WithThreads.h"

#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Timer.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::KeySweep;

namespace {

/// Where a key that changes nothing on the sweep's inputs acts: another input of its family (by name, as the
/// family's runOn takes it; empty for its own inputs), settings over those of the mode in which it changed nothing,
/// the value to give (empty for the one that changed nothing) and the object to show it on (empty for every object
/// that the row matches).
struct Acting
{
    std::string input;
    Settings settings = {};
    std::string value = {};
    std::string object = {};
    /// The modes, by settings that they hold, in which the key is shown on another input of its family (`elsewhere`,
    /// with the settings of the mode alone): where it acts on what that input shows rather than on this one.
    Settings elsewhereIn = {};
    std::string elsewhere = {};
};

/// A key that changes nothing on the sweep's inputs for a reason that the user needs no word about, and where it
/// acts. "*" matches every object, value or mode; a row of a value or a mode matches that value, or the key swept in
/// that mode, alone.
struct Unchanged
{
    const char* family;
    const char* object;
    const char* key;
    const char* value;
    const char* mode;
    const char* why;
    Acting acts;
};

/// The input of the rows of keys stored for people (storedForPeople()), which is no input of a family: the key acts on
/// nothing that the system does, and is shown in what the object writes again.
constexpr const char* writtenForPeople = "written for people";

/// The keys of model files that are stored for people and written back, and that nothing in the system interprets: the
/// only keys that a row may excuse by what the file writes again (storedForPeople()), since what an object writes of
/// itself shows every key whatever it does.
const std::vector<std::string>& keysStoredForPeople()
{
    static const std::vector<std::string> keys = {"CommercialUseAllowed", "Acknowledgments"};
    return keys;
}

constexpr const char* op = "operation";
constexpr const char* model = "model file";
constexpr const char* step = "pipeline step";
constexpr const char* algorithm = "algorithm";

/// The policy of these operations adds or leaves out, on the sweep's inputs, only elements that they leave as they
/// are (an 8-bit label map that the operation does not change, or keypoints).
constexpr const char* policyLeavesAlike = "the elements that this policy adds or leaves out on the sweep's inputs are "
                                          "ones that the operation leaves as they are";
constexpr const char* lazyCache = "it chooses whether the cache reads its input as the pipeline is built or during "
                                  "the first pass";
constexpr const char* cacheThreads = "it prepares that many items served from the cache at once, each on a thread of "
                                     "its own when make_exclusive_cpu is set";
constexpr const char* exclusiveCpu = "it lets the items served from the cache be prepared on threads of their own, and "
                                     "makes the images of the cached items leave the GPU, where the sweep's are not";
constexpr const char* heldAs = "it chooses how the cache holds the items in memory: as items, or as bytes, which the "
                               "items served are loaded from";
constexpr const char* namesOnly = "it names the step in the pipeline's chart and in messages";
constexpr const char* sameMode = "the mode of padding_mode, which the label maps take where none is given";
constexpr const char* farBorders = "the padding of one voxel goes after the label maps' far borders, where they hold 0 "
                                   "whatever the mode";
constexpr const char* noDimensionChange = "it allows a padding that changes the number of dimensions (a 2-D image "
                                          "padded along z), which none here does";
constexpr const char* erodedAlready = "an erosion of one voxel removes the small label regions of the inputs already";
constexpr const char* boundariesStay = "the refinement of the sweep's small inputs moves no boundary voxel";
constexpr const char* checkPasses = "a check that passes changes nothing, and the sweep's inputs hold what its keys "
                                    "ask (failing checks are modes of their own, which fail)";
constexpr const char* outsideLabel = "with only_positive the blobs outside the label's positive voxels are left out, "
                                     "and both lie outside";

const std::vector<Unchanged>& unchangedRows()
{
    // Every row gives the input on which its key acts: another of its family, or its own with other settings. What
    // the run shows beyond its result is an input too: the files that an operation or a pipeline writes ("files"),
    // what a model logs ("log", its times masked), what it hands its engine ("engine") and what its configuration
    // answers a program that asks what the model is ("queried"), how the items of a pipeline come ("watched": the
    // threads that ask its reader, how far ahead of the consumer and when, how each item was made and where its images
    // are held). None is what an object writes of its configuration, which changes with every value of every key,
    // whatever the key does; only the keys of keysStoredForPeople(), which nothing interprets, stand on what the file
    // writes again (storedForPeople()).
    const auto on = [](std::string input, Settings settings = {}, std::string value = {}, std::string object = {}) {
        return Acting{std::move(input), std::move(settings), std::move(value), std::move(object)};
    };
    const auto with = [](Settings settings, std::string value = {}, std::string object = {}) {
        return Acting{{}, std::move(settings), std::move(value), std::move(object)};
    };
    // A key of keysStoredForPeople(), which the file keeps and writes again with the value given.
    const auto storedForPeople = [] { return Acting{writtenForPeople}; };
    const Settings unusedKey = {{"sweep_unused_key", "1"}};
    const Settings split = {{"Sampling.MaxSizeSubdivision", "[4, 4, -1]"}};
    const Settings upgraded = {{"UpgradeToMLModelV2", "true"}};
    static const std::vector<Unchanged> rows = {
        // The keys of every operation.
        {op, "*", "device", "*", "*",
         "a device choice: this build computes on the CPU, and every device gives the same result",
         with({}, "ForceGPU", "Softmax")},
        {op, "*", "error_on_unexpected_behaviour", "*", "*",
         "it raises the warnings of unexpected behaviour as errors: where a run gives none, nothing changes",
         with(unusedKey)},
        {op, "AddRandomNoise", "processing_policy", "1", "*", policyLeavesAlike, on("float label")},
        {op, "BakePhotometricInterpretation", "processing_policy", "1", "*", policyLeavesAlike, on("inverted")},
        {op, "ConcatenateNeighboringFramesToChannels", "processing_policy", "1", "*", policyLeavesAlike,
         on("framed label")},
        {op, "ConvertToGray", "processing_policy", "1", "*", policyLeavesAlike, on("channel label")},
        {op, "CutOut", "processing_policy", "1", "*", policyLeavesAlike, on("border label")},
        {op, "EnsureExplicitMask", "processing_policy", "0", "*", policyLeavesAlike, on("masked label")},
        {op, "ExtractRandomSubset", "processing_policy", "0", "*", policyLeavesAlike, on("framed label")},
        {op, "PolyCrop", "processing_policy", "0", "*", policyLeavesAlike, on("border label")},
        {op, "RandomKeypointJitter", "processing_policy", "0", "*", policyLeavesAlike, on("target points")},
        {op, "RemoveMask", "processing_policy", "0", "*", policyLeavesAlike, on("masked label")},
        {op, "SelectChannels", "processing_policy", "1", "*", policyLeavesAlike, on("channel label")},
        {op, "SetModality", "processing_policy", "2", "*", policyLeavesAlike, with({{"modality", "2"}})},

        // Operations whose work the sweep's inputs cannot show.
        {op, "EnsureOneToOneMatrixMapping", "*", "*", "*",
         "it gives a tracked image set a one-to-one mapping of its matrices, and the sweep's sets are not tracked",
         on("tracked")},
        {op, "BakeDeformation", "*", "*", "*",
         "it bakes the deformations that images carry, and the operations of the library bake their own",
         on("deformed")},
        {op, "ConvolutionalCRF", "*", "*", "*",
         "it hands its keys to the segmentation plug-in's algorithm, which the tests' stand-in records without "
         "computing",
         on("recorded")},
        {op, "CheckData", "num_channels", "*", "*", checkPasses, on("small")},
        {op, "CheckData", "label_match_input", "*", "*", checkPasses, on("two grids")},
        {op, "CheckData", "check_label_values_are_subset", "*", "*", checkPasses,
         with({{"label_values", "[0, 1, 2, 3]"}})},
        {op, "CheckData", "check_deformation", "*", "*", checkPasses, on("deformed")},
        {op, "CheckData", "check_shift_scale", "*", "*", checkPasses, on("shifted")},
        {op, "CheckData", "fail_on_error", "*", "*", checkPasses, with({{"data_type", "uint8"}})},
        {op, "CheckData", "save_path_on_error", "*", "*", checkPasses, on("files", {{"data_type", "uint8"}})},
        {op, "CheckData", "apply_to", "*", "*", checkPasses, with({{"data_type", "uint8"}})},
        // A policy without the label maps passes where they fail a check; one of the label maps alone passes where
        // the images fail one.
        {op, "CheckData", "processing_policy", "0", "*", checkPasses, with({{"label_type", "float"}})},
        {op, "CheckData", "processing_policy", "2", "*", checkPasses, with({{"data_type", "uint8"}})},
        {op, "CheckData", "phase", "*", "*", checkPasses, with({{"data_type", "uint8"}})},
        {op, "FillLabelMapHoles", "*", "*", "*", "the label maps of the sweep's inputs have no holes to fill",
         on("holes")},
        {op, "SetLabelModality", "phase", "*", "*",
         "the label maps of the sweep's inputs have the label modality already", on("plain label")},
        {op, "SetSpacing", "apply_to", "*", "*",
         "it chooses the reference image and the elements checked; every image takes the spacing, and the sweep's "
         "images share their grid",
         on("two grids")},
        {op, "ImageMath", "meta_data_from", "*", "*", "the fields of the sweep's inputs share their grid and placement",
         on("two grids")},

        // Values that the inputs show alike.
        {op, "AddDegradedLabelAsChannel", "blob_coordinates", "*", "only_positive: true", outsideLabel,
         on("border label", {}, "[[2, 2, 1]]")},
        {op, "AddDegradedLabelAsChannel", "blob_radius", "*", "only_positive: true", outsideLabel, on("border label")},
        {op, "BlobsFromKeypoints", "image_field_name", "*", "*",
         "an item of one image and one keypoint set is taken as it is, whatever the image's name",
         on("two images", {}, "another")},
        {op, "CutOut", "offset_units", "*", "size_units: Fraction",
         "in fractions of the extent the cut-out covers the image, wherever it starts",
         with({{"size", "[0.5, 0.5, 0.5]"}})},
        {op, "ForegroundGuidedLabelUpsampling", "boundary_refinement_max_iter", "*", "*",
         "the refinement of the sweep's small inputs settles in fewer steps", on("refined regions")},
        {op, "ForegroundGuidedLabelUpsampling", "boundary_refinement_smooth", "*", "*", boundariesStay,
         on("refined regions")},
        {op, "ForegroundGuidedLabelUpsampling", "boundary_refinement_add_only", "*", "*", boundariesStay,
         on("refined regions")},
        {op, "GenerateRandomKeypoints", "apply_to", "*", "*",
         "without sample_from_label the points are drawn on the item's first image's grid, which every field shares",
         on("two grids")},
        {op, "KeepLargestComponent", "max_number_components", "*", "*",
         "each label of the sweep's label maps is one component", on("regions")},
        {op, "KeepLargestComponent", "threshold", "*", "*",
         "the label maps that it takes from the sweep's inputs (and the masks of their labels) hold whole numbers, "
         "which thresholds of 0.5 and 0.25 part alike",
         with({}, "1.5")},
        {op, "MorphologicalFilter", "op_size", "*", "*", erodedAlready, on("regions")},
        {op, "MorphologicalFilter", "use_l1_distance", "*", "*", erodedAlready, on("regions")},
        {op, "Pad", "label_padding_mode", "*", "*", sameMode, on("border label", {{"padding_mode", "clamp"}}, "zero")},
        {op, "PadDims", "label_padding_mode", "*", "*", sameMode,
         on("border label", {{"padding_mode", "clamp"}}, "zero")},
        {op, "PadDimsToNextMultiple", "label_padding_mode", "*", "*", sameMode,
         on("border label", {{"padding_mode", "clamp"}}, "zero")},
        {op, "Pad", "allow_dimension_change", "*", "*", noDimensionChange, on("flat", {{"pad_size_z", "[1, 1]"}})},
        {op, "SplitROISampler", "allow_dimension_change", "*", "*", noDimensionChange,
         on("flat", {{"roi_size", "[3, 3, 2]"}})},
        {op, "RandomCutOut", "cutout_size_lower", "*", "cutout_size_units: Fraction",
         "sizes of more than the whole extent cut out all of it, whichever is drawn",
         with({{"cutout_size_lower", "[0.2, 0.2, 0.2]"}, {"cutout_size_upper", "[0.5, 0.5, 0.5]"}}, "[0.4, 0.4, 0.4]")},
        {op, "RandomCutOut", "cutout_size_upper", "*", "cutout_size_units: Fraction",
         "sizes of more than the whole extent cut out all of it, whichever is drawn",
         with({{"cutout_size_lower", "[0.2, 0.2, 0.2]"}, {"cutout_size_upper", "[0.5, 0.5, 0.5]"}}, "[0.8, 0.8, 0.8]")},
        {op, "RandomCropAroundLabelMap", "seed", "*", "*",
         "the seeds draw the same of the two labels of the sweep's label map to crop around", on("four labels")},
        // Each item alone draws the first numbers of the seed, which the values give alike; another seed's differ.
        {op, "RandomAxisFlip", "axes", "[z]", "on alone",
         "the first draws of the seed, which each item alone draws, flip none of the axes of either value",
         with({{"seed", "2"}})},
        {op, "RandomChoice", "operation_weights", "[0.9, 0.1]", "on alone",
         "the first draw of the seed, which each item alone draws, chooses the first step by either weights",
         with({{"seed", "3"}})},
        {op, "RandomMRIBiasFieldGeneration", "distance_scaling_random_range", "*", "*",
         "distance scalings are taken relative to their mean, and a range that is a multiple of another gives the same "
         "scalings relative to it",
         with({}, "[0.5, 2]")},
        {op, "RandomPolyCrop", "min_radius", "*", "*", "the radii drawn for the sweep's inputs lie above both minima",
         with({}, "0.9")},
        {op, "RandomTemplateInpainting", "seed", "*", "*",
         "one template and ranges of 0: every draw gives the same inpainting",
         with({{"rotation_range", "[0, 0, 30]"}})},
        {op, "Rename", "throw_error_on_missing_source", "*", "*",
         "it decides what a missing source does, and the sweep's items hold the source", on("without image")},
        {op, "Rename", "throw_error_on_existing_target", "*", "*",
         "it decides what an existing target does, and the sweep's items hold none", on("renamed there")},
        {op, "ReplaceLabelsValues", "update_labelsdatacomponent", "*", "*",
         "the sweep's label maps carry no label names to update", on("named labels")},
        {op, "Smooth", "kernel_size_in_mm", "*", "*",
         "in millimetres the half size is taken over the smallest spacing, 1 mm on the sweep's inputs", on("coarse")},
        {op, "RandomSmooth", "kernel_size_in_mm", "*", "*",
         "in millimetres the half size is taken over the smallest spacing, 1 mm on the sweep's inputs, and the half "
         "sizes drawn in voxels below the bound raised by one round alike",
         on("coarse")},
        {op, "RandomDiffeomorphism", "padding_mode", "mirror", "*",
         "the warps of the sweep's settings reach less than a voxel beyond the images' borders, where mirrored and "
         "clamped values are alike",
         with({{"max_abs_displacement", "30"}})},
        {op, "SplitIntoPatches", "padding_mode", "*", "*", "the patches lie within the images, so none is padded",
         on("small", {{"patch_size", "[6, 6, 1]"}})},
        {op, "SplitROISampler", "patch_step_size", "*", "*",
         "patches larger than the image are one patch at every step size", with({{"roi_size", "[3, 3, 1]"}})},
        {op, "RandomROISampler", "label_padding_mode", "*", "*", farBorders, on("border label")},
        {op, "CenterROISampler", "label_padding_mode", "*", "*", farBorders, on("border label")},
        {op, "SplitROISampler", "label_padding_mode", "*", "*", farBorders, on("border label")},
        {op, "LabelROISampler", "label_padding_mode", "*", "*", farBorders, on("border label")},
        {op, "LabelROISampler", "sample_boundaries_only", "*", "labels_values: [2]",
         "every voxel of label 2 in the sweep's label maps lies on the boundary of its region",
         on("regions", {{"roi_size", "[3, 3, 1]"}})},
        {op, "LabelROISampler", "fallback_to_random", "*", "*",
         "the label values asked for are present, so no region falls back", with({{"labels_values", "[5]"}})},

        // Model files.
        {model, "of version 8", "Version", "*", "*",
         "the version decides how the other keys are read, and the file holds none that two versions read "
         "differently there",
         with(split)},
        {model, "*", "Version", "*", "*",
         "the version decides how the other keys are read: versions 6 and 7 read every key of this library alike, and "
         "version 8 reads a Sampling block otherwise",
         with(split, "8")},
        {model, "*", "UpgradeToMLModelV2", "*", "*",
         "a file without a Sampling block and without patch steps reads alike as version 7 and as version 8",
         with(split)},
        // What a model is, which its configuration answers a program that asks (a viewer names the model, shows its
        // description and a classification's highest value as the class).
        {model, "*", "Name", "*", "*", "it names the model, for a program that asks", on("queried")},
        {model, "*", "Description", "*", "*", "it describes the model, for a program that asks", on("queried")},
        {model, "*", "Type", "*", "*", "it tells the kind of model, which the engine runs either way", on("queried")},
        {model, "*", "PredictionType", "*", "*",
         "it tells a program what each output is (a classification's highest value is shown as the class)",
         on("queried")},
        {model, "*", "Verbose", "*", "*",
         "it makes the model log the time spent in its steps, and makes its engine verbose where the Engine block "
         "does not say",
         on("log")},
        {model, "*", "Engine.Verbose", "*", "*", "it is handed to the engine, which logs more where it reads it",
         on("log")},
        {model, "*", "CommercialUseAllowed", "*", "*",
         "it tells people the model's licence; the file keeps it and writes it again, and nothing interprets it",
         storedForPeople()},
        {model, "*", "Acknowledgments", "*", "*",
         "it tells people whom the model owes; the file keeps it and writes it again, and nothing interprets it",
         storedForPeople()},
        // Read as version 7 it decides whether frames are split; read as version 8, how many parts the engine takes
        // at once.
        {model, "*", "MaxBatchSize", "*", "*",
         "it changes how many parts the engine is given at once, not what it predicts",
         [&] {
             Acting acting = with({{"Sampling.MaxSizeSubdivision", "[4, -1, -1]"}, {"MaxBatchSize", "1"}}, "2",
                                  "of version 7");
             acting.elsewhereIn = upgraded;
             acting.elsewhere = "engine";
             return acting;
         }()},
        {model, "*", "RingBufferSize", "*", "*",
         "it sizes the buffer of a live stream, which stacks that many frames into each input of the model",
         on("stream")},
        {model, "*", "CloneInputContainer", "*", "*",
         "the prediction is held in a container of the input's kind, and the sweep's input is a plain set",
         on("tracked")},
        {model, "*", "PreprocessingInputFields", "*", "*",
         "it names the fields of a caller's item that a program running the model hands it (RunModel, the model "
         "algorithm), which route a field of another name to the one input; the sweep predicts the item it makes",
         on("routed")},
        {model, "*", "Engine.ModelFile", "*", "*",
         "it names the file that the engine reads, which the sweep's engine does not predict by", on("engine")},
        {model, "*", "Engine.ForceCPU", "*", "*",
         "a device choice that the model hands its engine: this build computes on the CPU, and every device gives the "
         "same result",
         on("engine")},
        {model, "*", "Engine.Version", "*", "*",
         "the version of the engine that the model was made for, which the model hands its engine; the sweep's "
         "engine checks none",
         on("engine")},
        {model, "*", "Sampling.RecombineWeighted", "*",
         "Sampling.MaxSizeSubdivision: [4, 4, -1], Sampling.DimensionDivisor: [3, 4, 1]",
         "the parts of the padded image do not overlap (12 × 12 voxels in parts of 4), so nothing is weighted",
         with({{"Sampling.PixelsOverlap", "2"}})},
        {model, "*", "Sampling.SkipUnpadding", "*", "the base settings",
         "an image that no divisor pads and no split cuts is one part, which the sweep's engine predicts at its own "
         "size; a prediction of another size is put back on the image's grid only without this setting",
         with({{"Engine.Name", "half_resolution"}})},
        {model, "*", "Sampling.PaddingMode", "*", "UpgradeToMLModelV2: true, Sampling.MaxSizeSubdivision: [4, 4, -1]",
         "the patches lie within the image, so none is padded", on("small")},

        // Pipeline steps.
        {step, "*", "verbose", "*", "*", "it makes the step log more", on("log")},
        {step, "*", "name", "*", "*", namesOnly, on("chart")},
        {step, "*", "output", "*", "*", "it names the step's output for the steps after it, which read it by that name",
         on("named output")},
        {step, "*", "inputs", "*", "*", "it names the one input that the step takes without it", on("two inputs")},
        // The settings of how the items come, which a watched run shows.
        {step, "map", "num_parallel_calls", "*", "*",
         "it maps several items at once, each on a thread of its own, which it reads ahead of the consumer",
         on("watched")},
        {step, "cache", "lazy", "*", "*", lazyCache, on("watched")},
        {step, "memory_cache", "lazy", "*", "*", lazyCache, on("watched")},
        {step, "cache", "num_threads", "*", "*", cacheThreads, on("watched")},
        {step, "memory_cache", "num_threads", "*", "*", cacheThreads, on("watched")},
        {step, "cache", "make_exclusive_cpu", "*", "*", exclusiveCpu, on("watched", {{"num_threads", "2"}})},
        {step, "memory_cache", "make_exclusive_cpu", "*", "*", exclusiveCpu, on("watched", {{"num_threads", "2"}})},
        {step, "prefetch", "sync_gl", "*", "*", "it uploads the images of the items fetched to the GPU", on("watched")},
        {step, "prefetch", "prefetch_size", "*", "*", "it sets how many items the worker fetches ahead of the consumer",
         on("watched")},
        {step, "disk_cache", "location", "*", "*", "it chooses where the cache lies, not what it gives", on("files")},
        {step, "disk_cache", "compression_mode", "None", "*",
         "the items of the sweep hold no label map, which LabelsOnly alone compresses: None stores them alike",
         on("files", {}, "All")},
        {step, "disk_cache", "compression_mode", "*", "*",
         "it chooses how the cache stores the items, not what it gives", on("files")},
        {step, "cache", "compression_mode", "*", "*", heldAs, on("watched")},
        {step, "memory_cache", "compression_mode", "*", "*", heldAs, on("watched")},
        {step, "disk_cache", "lazy", "*", "*",
         "it chooses whether the cache is filled as the pipeline is built or during the first pass, which the files "
         "written at build show",
         on("files")},
        {step, "cache", "phase", "*", "*", "a cache gives the items that it caches as they came",
         with({{"shuffle", "true"}})},
        {step, "disk_cache", "phase", "*", "*", "a cache gives the items that it caches as they came",
         with({{"shuffle", "true"}})},
        {step, "memory_cache", "phase", "*", "*", "a cache gives the items that it caches as they came",
         with({{"shuffle", "true"}})},
        {step, "prefetch", "phase", "*", "*",
         "a prefetch gives the items that it fetches as they came, fetched on a thread of its own", on("watched")},

        // Algorithms.
        {algorithm, "Base.ImageResampling", "reductionMode", "*", "targetMode: 1",
         "the spacing of 1 mm that the mode takes without a targetSpacing enlarges the sweep's image, where no output "
         "pixel covers several input pixels; a larger spacing shrinks it",
         with({{"targetSpacing", "[2, 2, 2]"}})},
        {algorithm, "ML.MRIBiasFieldCorrection", "forceCPU", "*", "*",
         "a device choice that it hands the model's engine and its steps: every run of this build is on the CPU, and "
         "every device gives the same result",
         on("engine")},
        {algorithm, "Base.ImageResampling", "extendEdges", "*", "*",
         "the grids that the settings give keep the extent of the sweep's image and read no point outside it, which "
         "the grid of a reference set of another extent reaches",
         on("reference")},
    };
    return rows;
}

/// A key that a run names as without effect where, on what it is given, it has none, and that acts on another input
/// in the same mode, where the run does not name it: a run names it as it sees the input. The row shows it named and
/// unchanged on one input (the sweep's own, or another of its family: `namedOn`) and acting, unnamed, on the other.
struct NamedAsItRuns
{
    const char* family;
    std::vector<std::string> objects;
    const char* key;
    const char* value;
    Settings mode;
    const char* why;
    Acting acts;
    std::string namedOn = {};
};

const std::vector<NamedAsItRuns>& namedAsItRunsRows()
{
    const Settings split = {{"Sampling.MaxSizeSubdivision", "[4, 4, -1]"}};
    const Settings divisor = {{"Sampling.DimensionDivisor", "[3, 4, 1]"}};
    static const std::vector<NamedAsItRuns> rows = {
        // A file of version 6 or 7 read as such puts a frame that it cuts into several parts back together on the
        // frame's grid whatever SkipUnpadding says; a frame of one part, padded to the divisor or predicted at
        // another size, is put back on its grid only without it.
        {model, {"of version 6", "of version 7"}, "Sampling.SkipUnpadding", "false", split.with(divisor),
         "the sweep's input is cut into several parts, a small one into one part, which the divisor pads",
         Acting{"small"}},
        {model, {"of version 6", "of version 7"}, "Sampling.SkipUnpadding", "false", split,
         "the sweep's input is cut into several parts, a small volume into one part, which an engine predicts at "
         "another size",
         Acting{"small volume", {{"Engine.Name", "half_resolution"}}}},
        // A file of version 6 or 7 gives the engine the frames of a 2-D image in a batch, whatever its MaxBatchSize,
        // each padded to the divisor and cut into no parts; a volume it cuts frame by frame.
        {model, {"of version 6", "of version 7"}, "Sampling.MaxSizeSubdivision", "[4, 4, -1]", {},
         "a 2-D image goes to the engine in a batch of whole frames, a volume is cut into parts", Acting{""}, "flat"},
        // The target settings of a resampling give the grid only where no reference set gives it.
        {algorithm, {"Base.ImageResampling"}, "targetSpacing", "[2, 2, 2]", {{"targetMode", "1"}},
         "a second image given is the reference set, whose grid the images take", Acting{""}, "reference"},
        {algorithm, {"Base.ImageResampling"}, "targetDimensions", "[4, 3, 2]", {{"targetMode", "2"}},
         "a second image given is the reference set, whose grid the images take", Acting{""}, "reference"},
        {algorithm, {"Base.ImageResampling"}, "targetMode", "1", {{"targetSpacing", "[2, 2, 2]"}},
         "a second image given is the reference set, whose grid the images take", Acting{""}, "reference"},
        {model, {"of version 6", "of version 7"}, "Sampling.MaxSizeSubdivision", "[4, 4, -1]", divisor,
         "a 2-D image goes to the engine in a batch of whole frames padded to the divisor, a volume is cut into parts",
         Acting{""}, "flat"},
    };
    return rows;
}

bool matches(const char* pattern, const std::string& text)
{
    return std::string(pattern) == "*" || text == pattern;
}

/// Whether the value acts in the run after that of the one before: it changes what the run gives, or the run tells
/// of something other than a setting without effect that the one before did not.
bool acts(const Outcome& before, const Outcome& after)
{
    if (before.made != after.made || before.fingerprint != after.fingerprint)
        return true;
    const auto toldOf = [](const std::vector<std::string>& messages) {
        std::set<std::string> told;
        for (const std::string& message : messages)
            if (message.find("was specified but not used") == std::string::npos)
                told.insert(message);
        return told;
    };
    return toldOf(before.messages) != toldOf(after.messages);
}

const Subject* subjectOf(const Report& report, const std::string& family, const std::string& name)
{
    const auto subject = std::find_if(report.subjects.begin(), report.subjects.end(),
                                      [&](const Subject& s) { return s.family == family && s.name == name; });
    return subject == report.subjects.end() ? nullptr : &*subject;
}

/// What the rows make of the silent keys of the report: those that no row explains, and the faults of the rows (a row
/// that does not show its key acting on the input that it gives, for every value and mode in which it excuses it, and
/// a row that no silent key meets).
struct RowsJudged
{
    std::vector<std::string> unexplained;
    std::vector<std::string> faults;
};

RowsJudged judgeRows(Report& report, const std::vector<Unchanged>& rows)
{
    RowsJudged judged;
    std::vector<bool> met(rows.size(), false);
    // The silent keys that each row explains first, which it shows acting.
    std::vector<std::vector<const Silent*>> explainedBy(rows.size());
    for (const Silent& silent : report.silent)
    {
        bool explained = false;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const Unchanged& row = rows[i];
            if (silent.family == row.family && matches(row.object, silent.object) && matches(row.key, silent.key) &&
                matches(row.value, silent.value) && matches(row.mode, silent.mode))
            {
                if (!explained)
                    explainedBy[i].push_back(&silent);
                met[i] = true;
                explained = true;
            }
        }
        // A step left out (its "phase" outside the run's) that changes nothing tells that the step does nothing
        // on the inputs: its other keys are not judged there.
        if (!explained)
            judged.unexplained.push_back(fmt::format("{} {}: '{}: {}'{}{}", silent.family, silent.object, silent.key,
                                                     silent.value, silent.mode.empty() ? "" : " in " + silent.mode,
                                                     silent.key == "phase" ? " (it does nothing on its inputs)" : ""));
    }

    // Each row stands where its key acts on another input: shown there for every value and every mode in which it
    // excuses the key. The runs without the value are shared between the values of a mode, and on the object's own
    // inputs they are those of the sweep.
    std::map<std::string, Outcome> runsBefore;
    const auto before = [&](const Subject& subject, const Settings& settings, const std::string& input) {
        const std::string id = subject.family + "|" + subject.name + "|" + settings.text();
        if (input.empty())
            if (const auto swept = report.references.find(id); swept != report.references.end())
                return swept->second;
        auto found = runsBefore.find(id + "|" + input);
        if (found == runsBefore.end())
            found = runsBefore.emplace(id + "|" + input, subject.runOn(settings, input)).first;
        return found->second;
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Unchanged& row = rows[i];
        for (const Silent* silent : explainedBy[i])
        {
            if (!row.acts.object.empty() && silent->object.find(row.acts.object) == std::string::npos)
                continue;
            const Subject* subject = subjectOf(report, silent->family, silent->object);
            const auto key = subject ? std::find_if(subject->keys.begin(), subject->keys.end(),
                                                    [&](const SweptKey& k) { return k.name == silent->key; })
                                     : std::vector<SweptKey>::const_iterator();
            if (!subject || key == subject->keys.end() || silent->modes.empty())
            {
                judged.faults.push_back(fmt::format("the sweep cannot show where {} {} '{}' acts", silent->family,
                                                    silent->object, silent->key));
                continue;
            }
            // Alternatives act where one of them does.
            const std::vector<std::string> values = !row.acts.value.empty() ? std::vector<std::string>{row.acts.value}
                                                    : key->alternatives     ? key->values
                                                                            : std::vector<std::string>{silent->value};
            // A key stored for people stands on what the file writes again, with each value in each mode; no other
            // key does.
            if (row.acts.input == writtenForPeople)
            {
                const std::vector<std::string>& stored = keysStoredForPeople();
                if (silent->family != model ||
                    std::find(stored.begin(), stored.end(), silent->key) == stored.end())
                {
                    judged.faults.push_back(fmt::format(
                        "{} {} '{}' stands on what is written again, where only the keys that nothing interprets, "
                        "stored for people, may ({}): it changes nothing and is named instead ({})",
                        silent->family, silent->object, silent->key, fmt::join(stored, ", "), row.why));
                    continue;
                }
                for (const Settings& mode : silent->modes)
                    for (const std::string& value : values)
                    {
                        ++report.pairs;
                        if (const std::string otherwise = writtenBackOtherwise(mode.with({{silent->key, value}}),
                                                                               silent->key);
                            !otherwise.empty())
                            judged.faults.push_back(fmt::format("{} {} '{}: {}' with {} is not kept for people as "
                                                                "given: {} ({})",
                                                                silent->family, silent->object, silent->key, value,
                                                                mode.text(), otherwise, row.why));
                    }
                continue;
            }
            for (size_t m = 0; m < silent->modes.size(); ++m)
            {
                const Settings& mode = silent->modes[m];
                // In the modes that it names, the row shows its key on another input, in the mode's settings; a row
                // of no input shows it on the input of the mode.
                const auto& in = row.acts.elsewhereIn.entries();
                const bool elsewhere = !in.empty() && std::all_of(in.begin(), in.end(), [&](const auto& entry) {
                    const std::string* given = mode.find(entry.first);
                    return given && *given == entry.second;
                });
                const std::string input = elsewhere                 ? row.acts.elsewhere
                                          : !row.acts.input.empty() ? row.acts.input
                                          : m < silent->inputs.size() ? silent->inputs[m]
                                                                      : std::string();
                const Settings settings = elsewhere ? mode : mode.with(row.acts.settings);
                const Outcome& without = before(*subject, settings, input);
                // What `keys` prints for the object there, given back, gives the same (but for the log, which names
                // the defaults printed that have no effect there).
                if (const std::optional<Outcome> printed =
                        subject->runPrinted && input != "log" ? subject->runPrinted(settings, input) : std::nullopt;
                    printed && (printed->made != without.made || printed->fingerprint != without.fingerprint))
                    judged.faults.push_back(fmt::format("{} {} with {} on {}: what keys prints for it, given back, "
                                                        "gives another result",
                                                        silent->family, silent->object, settings.text(),
                                                        input.empty() ? "its own input" : input));
                const bool shown = std::any_of(values.begin(), values.end(), [&](const std::string& value) {
                    ++report.pairs;
                    return acts(without, subject->runOn(settings.with({{silent->key, value}}), input));
                });
                if (shown)
                    continue;
                if (without.made && !without.ran)
                    judged.faults.push_back(fmt::format("{} {} '{}: {}' with {}: the input that its row gives fails "
                                                        "either way: {}",
                                                        silent->family, silent->object, silent->key,
                                                        fmt::join(values, ", "), settings.text(), without.failures));
                else
                    judged.faults.push_back(fmt::format(
                        "{} {} '{}: {}' changes nothing on the input that its row gives either ({}{}{}): a key that no "
                        "input makes act is named instead ({})",
                        silent->family, silent->object, silent->key, fmt::join(values, ", "),
                        input.empty() ? "its own" : input, settings.empty() ? "" : ", with " + settings.text(),
                        without.made ? "" : ", not made: " + without.refusal, row.why));
            }
        }
    }
    for (size_t i = 0; i < met.size(); ++i)
        if (!met[i])
            judged.faults.push_back(fmt::format("no longer met: {} {} '{}' ({})", rows[i].family, rows[i].object,
                                                rows[i].key, rows[i].why));
    return judged;
}

} // namespace

TEST(KeysWithoutEffect, EveryKeyChangesTheResultOrIsNamed)
{
    registerAllFamilies();
    const SweepEnvironment environment;
    Report report;
    Timer timer;
    // The inputs are tiny: one thread runs them faster than a team would.
    test::withThreads(1, [&] {
        sweepOperations(report);
        sweepModelFiles(report);
        sweepPipelines(report);
        sweepAlgorithms(report);
    });

    const RowsJudged judged = judgeRows(report, unchangedRows());
    for (const std::string& object : report.notRun)
        std::cout << "not run by name: " << object << "\n";
    for (const std::string& fault : report.faults)
        ADD_FAILURE() << "the sweep cannot judge: " << fault;
    for (const std::string& key : judged.unexplained)
        ADD_FAILURE() << "changes nothing and nothing names it: " << key;
    for (const std::string& key : report.namedButChanged)
        ADD_FAILURE() << key;
    for (const std::string& line : report.printedButUntrue)
        ADD_FAILURE() << line;
    for (const std::string& fault : judged.faults)
        ADD_FAILURE() << fault;

    // The keys that a run names as it sees the input: named on the sweep's input, acting unnamed on the row's.
    for (const NamedAsItRuns& row : namedAsItRunsRows())
        for (const std::string& object : row.objects)
        {
            const Subject* subject = subjectOf(report, row.family, object);
            if (!subject)
            {
                if (swept(object))
                    ADD_FAILURE() << "no " << row.family << " " << object << " to show '" << row.key << "' on";
                continue;
            }
            const std::string who = fmt::format("{} {} '{}: {}' with {}", row.family, object, row.key, row.value,
                                                row.mode.text());
            const Settings mode = subject->base.with(row.mode);
            const Outcome namedThere = subject->runOn(mode.with({{row.key, row.value}}), row.namedOn);
            if (!namedWithoutEffect(namedThere, row.key) ||
                namedThere.fingerprint != subject->runOn(mode, row.namedOn).fingerprint)
                ADD_FAILURE() << who << " is no longer named as without effect on "
                              << (row.namedOn.empty() ? "the sweep's input" : row.namedOn) << ", where it has none ("
                              << row.why << ")";
            const std::string actsOn = row.acts.input.empty() ? "the sweep's input" : row.acts.input;
            const Settings other = mode.with(row.acts.settings);
            const Outcome without = subject->runOn(other, row.acts.input);
            const Outcome with = subject->runOn(other.with({{row.key, row.value}}), row.acts.input);
            report.pairs += 4;
            if (!acts(without, with))
                ADD_FAILURE() << who << " changes nothing on " << actsOn << " either (" << row.why << ")";
            if (namedWithoutEffect(with, row.key))
                ADD_FAILURE() << who << " is named as without effect on " << actsOn << ", where it acts ("
                              << row.why << ")";
        }
    std::cout << report.pairs << " pairs of runs, " << report.silent.size() << " keys unchanged, in "
              << timer.formatPassed() << "\n";
}

TEST(KeysWithoutEffect, NoRowExcusesAKeyThatNoCodeReads)
{
    // A key of the engine's own that no code reads ("Unread" of the engine "sweep_unread"): nothing names it, and it
    // acts on no input of model files, so that the sweep finds it silent and fails it whatever row stands beside it,
    // on any input or on what the file writes again. No input is what the model writes of its configuration, where
    // every key's value shows, whatever the key does. The model's name, which a program reads, stands on what the
    // configuration answers it, and not on what the file writes again, though it is written again: only the keys that
    // nothing interprets, stored for people, stand there.
    registerAllFamilies();
    const SweepEnvironment environment;
    Subject subject;
    subject.family = model;
    subject.name = "of version 8";
    // Verbose, the model logs the times of its steps, which differ from run to run: masked, the log is the same.
    subject.base = {{"Version", "8"},
                    {"Type", "NeuralNetwork"},
                    {"Verbose", "true"},
                    {"PredictionOutput", "[Image]"},
                    {"Engine.Name", "sweep_unread"},
                    {"Engine.ModelFile", "none.bin"}};
    subject.keys = {{"Engine.Unread", {"1"}}, {"Name", {"swept"}}};
    subject.run = [](const Settings& settings) { return runModelFile(settings, {}); };
    subject.runOn = runModelFile;
    Report report;
    sweep(subject, report);
    ASSERT_EQ(report.silent.size(), 2u);
    const auto faultsOf = [](const RowsJudged& judged, const std::string& key) {
        EXPECT_TRUE(judged.unexplained.empty()) << fmt::format("{}", fmt::join(judged.unexplained, " / "));
        return std::count_if(judged.faults.begin(), judged.faults.end(),
                             [&](const std::string& fault) { return fault.find("'" + key) != std::string::npos; });
    };
    std::vector<std::string> inputs = modelFileInputs();
    inputs.push_back(writtenForPeople);
    for (const std::string& input : inputs)
    {
        SCOPED_TRACE(input.empty() ? "the sweep's input" : input);
        const RowsJudged judged = judgeRows(
            report, {{model, "*", "Engine.Unread", "*", "*", "a reason given beside it", Acting{input}},
                     {model, "*", "Name", "*", "*", "it names the model, for a program that asks", Acting{"queried"}}});
        EXPECT_EQ(faultsOf(judged, "Engine.Unread"), 1) << fmt::format("{}", fmt::join(judged.faults, " / "));
        EXPECT_EQ(faultsOf(judged, "Name"), 0) << fmt::format("{}", fmt::join(judged.faults, " / "));
    }
    EXPECT_EQ(writtenBackOtherwise(subject.base.with({{"Name", "swept"}}), "Name"), "");
    // What is written again is checked: a party's key that the file does not write again, a key not given.
    EXPECT_EQ(writtenBackOtherwise(subject.base.with({{"Acknowledgments", "{Lab: {Authors: A. B.}}"}}), "Acknowledgments"),
              "");
    EXPECT_NE(writtenBackOtherwise(subject.base.with({{"Acknowledgments", "{Lab: {Text: thanks}}"}}), "Acknowledgments"),
              "");
    EXPECT_NE(writtenBackOtherwise(subject.base, "CommercialUseAllowed"), "");
    const RowsJudged judged =
        judgeRows(report, {{model, "*", "Name", "*", "*", "it names the model", Acting{writtenForPeople}},
                           {model, "*", "Engine.Unread", "*", "*", "a reason given beside it", Acting{"queried"}}});
    EXPECT_EQ(faultsOf(judged, "Name"), 1) << fmt::format("{}", fmt::join(judged.faults, " / "));
    EXPECT_THROW(runModelFile(subject.base, "described"), std::runtime_error);
}

TEST(KeysWithoutEffect, TheTimesOfALogAreMasked)
{
    const std::pair<const char*, const char*> rows[] = {
        {"Time spent in executeBatchV2: 12 ms", "Time spent in executeBatchV2: <time>"},
        {"Time spent in applyPreProcessing:0 ms", "Time spent in applyPreProcessing:<time>"},
        {"OperationsSequence executed in 1.5 s", "OperationsSequence executed in <time>"},
        {"next() executed in 2 min 3 s, then 4 ms", "next() executed in <time>, then <time>"},
        {"Processing batch with frames 0 to 3", "Processing batch with frames 0 to 3"},
        {"a version 8 file of 12 msecs, 3 sx", "a version 8 file of 12 msecs, 3 sx"},
    };
    for (const auto& [message, masked] : rows)
        EXPECT_EQ(withTimesMasked(message), masked) << message;
}

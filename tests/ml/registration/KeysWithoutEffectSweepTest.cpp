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

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::KeySweep;

namespace {

/// A key that changes nothing on the sweep's inputs for a reason that the user needs no word about. "*" matches
/// every object, value or mode; a row of a value or a mode matches that value, or the key swept in that mode, alone.
struct Unchanged
{
    const char* family;
    const char* object;
    const char* key;
    const char* value;
    const char* mode;
    const char* why;
};

constexpr const char* op = "operation";
constexpr const char* model = "model file";
constexpr const char* step = "pipeline step";

/// The policy of these operations adds or leaves out, on the sweep's inputs, only elements that they leave as they
/// are (an 8-bit label map that the operation does not change, or keypoints).
constexpr const char* policyLeavesAlike = "the elements that this policy adds or leaves out on the sweep's inputs are "
                                          "ones that the operation leaves as they are";
constexpr const char* speedOnly = "it changes how fast or on how many threads the items come, not what they are";
constexpr const char* namesOnly = "it names the object in messages and for the steps after it, which read it by that "
                                  "name";
constexpr const char* sameMode = "the mode of padding_mode, which the label maps take where none is given";
constexpr const char* farBorders = "the padding of one voxel goes after the label maps' far borders, where they hold 0 "
                                   "whatever the mode";
constexpr const char* noDimensionChange = "it allows a padding that changes the number of dimensions (a 2-D image "
                                          "padded along z), which none here does";
constexpr const char* erodedAlready = "an erosion of one voxel removes the small label regions of the inputs already";
constexpr const char* boundariesStay = "the refinement of the sweep's small inputs moves no boundary voxel";
constexpr const char* outsideLabel = "with only_positive the blobs outside the label's positive voxels are left out, "
                                     "and both lie outside";

const std::vector<Unchanged>& unchangedRows()
{
    static const std::vector<Unchanged> rows = {
        // The keys of every operation.
        {op, "*", "device", "*", "*",
         "a device choice: this build computes on the CPU, and every device gives the same result"},
        {op, "*", "error_on_unexpected_behaviour", "*", "*",
         "it raises the warnings of unexpected behaviour as errors: where a run gives none, nothing changes"},
        {op, "AddRandomNoise", "processing_policy", "1", "*", policyLeavesAlike},
        {op, "BakePhotometricInterpretation", "processing_policy", "1", "*", policyLeavesAlike},
        {op, "ConcatenateNeighboringFramesToChannels", "processing_policy", "1", "*", policyLeavesAlike},
        {op, "ConvertToGray", "processing_policy", "1", "*", policyLeavesAlike},
        {op, "CutOut", "processing_policy", "1", "*", policyLeavesAlike},
        {op, "EnsureExplicitMask", "processing_policy", "0", "*", policyLeavesAlike},
        {op, "ExtractRandomSubset", "processing_policy", "0", "*", policyLeavesAlike},
        {op, "PolyCrop", "processing_policy", "0", "*", policyLeavesAlike},
        {op, "RandomKeypointJitter", "processing_policy", "0", "*", policyLeavesAlike},
        {op, "RemoveMask", "processing_policy", "0", "*", policyLeavesAlike},
        {op, "SelectChannels", "processing_policy", "1", "*", policyLeavesAlike},
        {op, "SetModality", "processing_policy", "2", "*", policyLeavesAlike},
        {op, "Inverse", "processing_policy", "*", "*",
         "it selects the elements whose records the inverse is looked up in, and every element of the sweep's inputs "
         "holds the same record"},

        // Operations whose work the sweep's inputs cannot show.
        {op, "Sync", "*", "*", "*",
         "it brings the GPU copies of images up to date with their memory, and a build without a GPU holds none"},
        {op, "EnsureOneToOneMatrixMapping", "*", "*", "*",
         "it gives a tracked image set a one-to-one mapping of its matrices, and the sweep's sets are not tracked"},
        {op, "BakeDeformation", "*", "*", "*",
         "it bakes the deformations that images carry, and the operations of the library bake their own"},
        {op, "ConvolutionalCRF", "*", "*", "*",
         "it hands its keys to the segmentation plug-in's algorithm, which the tests' stand-in records without "
         "computing"},
        {op, "CheckData", "*", "*", "*",
         "a check that passes changes nothing, and the sweep's inputs hold what its keys ask (failing checks are "
         "modes of their own, which fail)"},
        {op, "FillLabelMapHoles", "*", "*", "*", "the label maps of the sweep's inputs have no holes to fill"},
        {op, "SetLabelModality", "phase", "*", "*",
         "the label maps of the sweep's inputs have the label modality already"},
        {op, "ImageMatting", "img_size", "*", "*",
         "a required key of the platform's matting algorithm, which works on the images at their own size"},
        {op, "SetSpacing", "apply_to", "*", "*",
         "it chooses the reference image and the elements checked; every image takes the spacing, and the sweep's "
         "images share their grid"},
        {op, "ImageMath", "meta_data_from", "*", "*",
         "the fields of the sweep's inputs share their grid and placement"},

        // Values that the inputs show alike.
        {op, "AddDegradedLabelAsChannel", "blob_coordinates", "*", "only_positive: true", outsideLabel},
        {op, "AddDegradedLabelAsChannel", "blob_radius", "*", "only_positive: true", outsideLabel},
        {op, "BlobsFromKeypoints", "image_field_name", "*", "*",
         "an item of one image and one keypoint set is taken as it is, whatever the image's name"},
        {op, "BlobsFromKeypoints", "sharp_blobs", "*", "label_map_mode: true",
         "a label map of blobs holds their labels, whatever their edge"},
        {op, "CutOut", "offset_units", "*", "size_units: Fraction",
         "in fractions of the extent the cut-out covers the image, wherever it starts"},
        {op, "ForegroundGuidedLabelUpsampling", "boundary_refinement_max_iter", "*", "*",
         "the refinement of the sweep's small inputs settles in fewer steps"},
        {op, "ForegroundGuidedLabelUpsampling", "boundary_refinement_smooth", "*", "*", boundariesStay},
        {op, "ForegroundGuidedLabelUpsampling", "boundary_refinement_add_only", "*", "*", boundariesStay},
        {op, "GenerateRandomKeypoints", "apply_to", "*", "*",
         "without sample_from_label the points are drawn on the item's first image's grid, which every field shares"},
        {op, "KeepLargestComponent", "max_number_components", "*", "*",
         "each label of the sweep's label maps is one component"},
        {op, "KeepLargestComponent", "threshold", "*", "*",
         "it binarises images that are no label maps, and the component found is the same at both thresholds"},
        {op, "MorphologicalFilter", "op_size", "*", "*", erodedAlready},
        {op, "MorphologicalFilter", "use_l1_distance", "*", "*", erodedAlready},
        {op, "Pad", "label_padding_mode", "*", "*", sameMode},
        {op, "PadDims", "label_padding_mode", "*", "*", sameMode},
        {op, "PadDimsToNextMultiple", "label_padding_mode", "*", "*", sameMode},
        {op, "Pad", "allow_dimension_change", "*", "*", noDimensionChange},
        {op, "SplitROISampler", "allow_dimension_change", "*", "*", noDimensionChange},
        {op, "RandomCutOut", "cutout_size_lower", "*", "cutout_size_units: Fraction",
         "sizes of more than the whole extent cut out all of it, whichever is drawn"},
        {op, "RandomCutOut", "cutout_size_upper", "*", "cutout_size_units: Fraction",
         "sizes of more than the whole extent cut out all of it, whichever is drawn"},
        {op, "RandomCropAroundLabelMap", "seed", "*", "*",
         "the label maps hold one region of the label to crop around"},
        {op, "RandomMRIBiasFieldGeneration", "distance_scaling_random_range", "*", "*",
         "distance scalings are taken relative to their mean, and a range that scales all axes alike gives the same"},
        {op, "RandomPolyCrop", "min_radius", "*", "*", "the radii drawn for the sweep's inputs lie above both minima"},
        {op, "RandomTemplateInpainting", "seed", "*", "*",
         "one template and ranges of 0: every draw gives the same inpainting"},
        {op, "Rename", "throw_error_on_missing_source", "*", "*",
         "it decides what a missing source does, and the sweep's items hold the source"},
        {op, "Rename", "throw_error_on_existing_target", "*", "*",
         "it decides what an existing target does, and the sweep's items hold none"},
        {op, "ReplaceLabelsValues", "update_labelsdatacomponent", "*", "*",
         "the sweep's label maps carry no label names to update"},
        {op, "Smooth", "kernel_size_in_mm", "*", "*",
         "in millimetres the half size is taken over the smallest spacing, 1 mm on the sweep's inputs"},
        {op, "SplitIntoPatches", "padding_mode", "*", "*", "the patches lie within the images, so none is padded"},
        {op, "SplitROISampler", "patch_step_size", "*", "*",
         "patches larger than the image are one patch at every step size"},
        {op, "RandomROISampler", "label_padding_mode", "*", "*", farBorders},
        {op, "CenterROISampler", "label_padding_mode", "*", "*", farBorders},
        {op, "SplitROISampler", "label_padding_mode", "*", "*", farBorders},
        {op, "LabelROISampler", "label_padding_mode", "*", "*", farBorders},
        {op, "LabelROISampler", "sample_boundaries_only", "*", "*",
         "every voxel of the small label regions of the inputs lies on their boundary"},
        {op, "LabelROISampler", "fallback_to_random", "*", "*",
         "the label values asked for are present, so no region falls back"},
        {op, "OrientedROISampler", "random_flipping_probability", "*", "*",
         "the flips drawn for the sweep's inputs come out alike in this mode"},
        {op, "OrientedROISampler", "random_scaling_range", "*", "random_scaling_logarithmic: true",
         "in logarithmic scaling ranges up to 1 scale nothing"},
        {op, "RandomChoice", "phase of the first nested step", "*", "the base settings",
         "a phase of every phase inside a step of every phase says what holds"},
        {op, "Sequence", "phase of the first nested step", "*", "the base settings",
         "a phase of every phase inside a step of every phase says what holds"},

        // Model files.
        {model, "*", "Version", "*", "*",
         "the version decides how the other keys are read, and the file holds none that two versions read "
         "differently there"},
        {model, "*", "UpgradeToMLModelV2", "*", "*",
         "a file without a Sampling block and without patch steps reads alike as version 7 and as version 8"},
        {model, "*", "Name", "*", "*", "it describes the model, for people"},
        {model, "*", "Description", "*", "*", "it describes the model, for people"},
        {model, "*", "Type", "*", "*", "it describes the kind of model, which the engine runs either way"},
        {model, "*", "Verbose", "*", "*", "it makes the model log more"},
        {model, "*", "Engine.Verbose", "*", "*", "it makes the engine log more"},
        {model, "*", "CommercialUseAllowed", "*", "*", "it tells the model's licence"},
        {model, "*", "Acknowledgments", "*", "*", "it tells whom the model owes"},
        {model, "*", "PredictionType", "*", "*", "it tells programs what the prediction is"},
        {model, "*", "MaxBatchSize", "*", "*", speedOnly},
        {model, "*", "RingBufferSize", "*", "*", "it sizes the buffer of a live stream of frames"},
        {model, "*", "CloneInputContainer", "*", "*",
         "the prediction is held in a container of the input's kind, and the sweep's input is a plain set"},
        {model, "*", "PreprocessingInputFields", "*", "*",
         "it names the fields of a caller's item that a program running the model hands it (RunModel, the model "
         "algorithm); the sweep predicts the item it makes"},
        {model, "*", "Engine.ModelFile", "*", "*", "the sweep's engine reads no model file"},
        {model, "*", "Engine.ForceCPU", "*", "*",
         "a device choice: this build computes on the CPU, and every device gives the same result"},
        {model, "*", "Engine.Version", "*", "*", "the engine's own version text, which the sweep's engine reads not"},
        {model, "*", "Sampling.RecombineWeighted", "*",
         "Sampling.MaxSizeSubdivision: [4, 4, -1], Sampling.DimensionDivisor: [3, 4, 1]",
         "the parts of the padded image do not overlap (12 × 12 voxels in parts of 4), so nothing is weighted"},
        {model, "*", "Sampling.SkipUnpadding", "*",
         "Sampling.MaxSizeSubdivision: [4, 4, -1], Sampling.DimensionDivisor: [3, 4, 1]",
         "a frame cut into parts is recombined on its own grid, which undoes the padding whatever this setting"},
        {model, "*", "Sampling.RecombineDevice", "*",
         "UpgradeToMLModelV2: true, Sampling.MaxSizeSubdivision: [4, 4, -1]",
         "a device choice: this build recombines on the CPU, and every device gives the same result"},
        {model, "*", "Sampling.PaddingMode", "*", "UpgradeToMLModelV2: true, Sampling.MaxSizeSubdivision: [4, 4, -1]",
         "the patches lie within the image, so none is padded"},

        // Pipeline steps.
        {step, "*", "verbose", "*", "*", "it makes the step log more"},
        {step, "*", "name", "*", "*", namesOnly},
        {step, "*", "output", "*", "*", namesOnly},
        {step, "*", "inputs", "*", "*", "it names the one input that the step takes without it"},
        {step, "map", "num_parallel_calls", "*", "*", speedOnly},
        {step, "cache", "lazy", "*", "*", speedOnly},
        {step, "cache", "make_exclusive_cpu", "*", "*", speedOnly},
        {step, "cache", "num_threads", "*", "*", speedOnly},
        {step, "memory_cache", "lazy", "*", "*", speedOnly},
        {step, "memory_cache", "make_exclusive_cpu", "*", "*", speedOnly},
        {step, "memory_cache", "num_threads", "*", "*", speedOnly},
        {step, "prefetch", "sync_gl", "*", "*", speedOnly},
        {step, "prefetch", "prefetch_size", "*", "*", speedOnly},
        {step, "disk_cache", "location", "*", "*", "it chooses where the cache lies, not what it gives"},
        {step, "*", "compression_mode", "*", "*", "it chooses how the cache stores the items, not what it gives"},
        {step, "disk_cache", "lazy", "*", "*", speedOnly},
        {step, "cache", "phase", "*", "*", "a cache gives the items that it caches as they came"},
        {step, "disk_cache", "phase", "*", "*", "a cache gives the items that it caches as they came"},
        {step, "memory_cache", "phase", "*", "*", "a cache gives the items that it caches as they came"},
        {step, "prefetch", "phase", "*", "*", "a prefetch gives the items that it fetches as they came"},
    };
    return rows;
}

bool matches(const char* pattern, const std::string& text)
{
    return std::string(pattern) == "*" || text == pattern;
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
    });

    std::vector<bool> met(unchangedRows().size(), false);
    std::vector<std::string> unexplained;
    for (const Silent& silent : report.silent)
    {
        bool explained = false;
        for (size_t i = 0; i < unchangedRows().size(); ++i)
        {
            const Unchanged& row = unchangedRows()[i];
            if (silent.family == row.family && matches(row.object, silent.object) && matches(row.key, silent.key) &&
                matches(row.value, silent.value) &&
                (matches(row.mode, silent.mode) || silent.mode.find(row.mode) != std::string::npos))
            {
                met[i] = true;
                explained = true;
            }
        }
        // A step left out (its "phase" outside the run's) that changes nothing tells that the step does nothing
        // on the inputs: its other keys are not judged there.
        if (!explained)
            unexplained.push_back(fmt::format("{} {}: '{}: {}'{}{}", silent.family, silent.object, silent.key,
                                              silent.value, silent.mode.empty() ? "" : " in " + silent.mode,
                                              silent.key == "phase" ? " (it does nothing on its inputs)" : ""));
    }
    for (const std::string& object : report.notRun)
        std::cout << "not run by name: " << object << "\n";
    for (const std::string& fault : report.faults)
        ADD_FAILURE() << "the sweep cannot judge: " << fault;
    for (const std::string& key : unexplained)
        ADD_FAILURE() << "changes nothing and nothing names it: " << key;
    for (size_t i = 0; i < met.size(); ++i)
        if (!met[i])
            ADD_FAILURE() << "no longer met: " << unchangedRows()[i].family << " " << unchangedRows()[i].object << " '"
                          << unchangedRows()[i].key << "' (" << unchangedRows()[i].why << ")";
    std::cout << report.pairs << " pairs of runs, " << report.silent.size() << " keys unchanged, in "
              << timer.formatPassed() << "\n";
}

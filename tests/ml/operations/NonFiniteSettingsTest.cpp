// Settings that cannot use NaN or an infinity refuse them when the operation is made, naming the key and the
// value, in each of their spellings (YAML's ".inf" and ".nan" too); bounds, thresholds and fill values keep their
// infinities, bounds and thresholds refuse NaN, and fill values keep it.
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/registration/Families.h>

#include "ml/LogLevelGuard.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

using NonFiniteKeys = std::vector<std::pair<std::string, std::string>>;

/// An operation made by name with the settings that it needs, and its keys of finite numbers: each with the text
/// of a value in which X stands for the number that is not finite.
struct NonFiniteRow
{
    // The name under which the C++ operation factory creates the operation.
    std::string operation;
    // These must be enough to make the operation without a refusal, and may be empty, as for
    // NormalizeUniform. The first test checks this before it tries a bad value.
    NonFiniteKeys settings;
    // A list of pairs and not a map, because one key can stand here twice with different shapes:
    // "resolution" of Resample is tried as a single number, "X", and inside a list, "1 X 1". A key
    // need not be among the settings above.
    NonFiniteKeys finiteKeys;
};

// Hands the values over as text, so that the reading of spellings such as ".inf" is part of what
// is tested.
Properties nonFiniteSettings(const NonFiniteKeys& settings)
{
    Properties properties;
    for (const auto& [key, value] : settings)
        properties.setParam(key, value);
    return properties;
}

std::string withNumber(std::string text, const std::string& number)
{
    text.replace(text.find('X'), 1, number);
    return text;
}

const std::vector<NonFiniteRow>& nonFiniteRows()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. To add an operation, give it settings that work by themselves and one X in the text
    // of each key to be tried; the other numbers in that text must be acceptable, or the refusal
    // could be about them.
    static const std::vector<NonFiniteRow> rows = {
        {"AddRandomNoise", {{"type", "uniform"}, {"intensity", "1"}}, {{"intensity", "X"}, {"probability", "X"}}},
        {"RandomAddRandomNoise",
         {{"type", "uniform"}, {"intensity_range", "0 1"}},
         {{"intensity_range", "0 X"}, {"probability", "X"}}},
        {"AdjustShiftScale", {{"shift", "0"}, {"scale", "1"}}, {{"shift", "X"}, {"scale", "1 X"}}},
        {"LinearIntensityMapping", {{"factor", "2"}, {"bias", "0"}}, {{"factor", "X"}, {"bias", "X"}}},
        {"RandomLinearIntensityMapping",
         {{"random_range", "0.5 1.5"}},
         {{"random_range", "0.5 X"}, {"random_bias_range", "X 1"}}},
        {"GammaCorrection", {{"gamma", "2"}}, {{"gamma", "X"}}},
        {"RandomGammaCorrection", {{"random_range", "0.2"}}, {{"random_range", "X"}}},
        {"NormalizePercentile",
         {{"min_percentile", "0.01"}, {"max_percentile", "0.99"}},
         {{"min_percentile", "X"}, {"max_percentile", "X"}}},
        {"NormalizeUniform", {}, {{"min", "X"}, {"max", "X"}}},
        {"Resample", {{"resolution", "2"}}, {{"resolution", "X"}, {"resolution", "1 X 1"}}},
        {"SetSpacing", {{"spacing", "1"}}, {{"spacing", "X"}}},
        {"Scaling", {{"scales", "1"}}, {{"scales", "1 1 X"}}},
        {"Rotation", {{"angles", "0"}}, {{"angles", "X"}, {"angles", "0 X 0"}}},
        {"RandomRotation", {{"angles_range", "10"}}, {{"angles_range", "X"}, {"angles_range", "X 0 0"}}},
        {"RandomScaling", {}, {{"scales_range", "X"}, {"log_scales_range", "X"}}},
        {"ResolutionReduction", {{"target_spacing", "2"}}, {{"target_spacing", "X"}}},
        {"RandomResolutionReduction", {{"max_spacing", "2"}}, {{"max_spacing", "X"}}},
        {"Smooth", {{"half_kernel_size", "1"}}, {{"half_kernel_size", "X"}, {"half_kernel_size", "1 X 1"}}},
        {"RandomSmooth", {}, {{"half_kernel_bounds", "1 X"}}},
        {"ApproximateToHigherResolution", {}, {{"epsilon", "X"}}},
        {"RandomCrop", {{"crop_range", "0.5"}}, {{"crop_range", "X"}}},
        {"RandomCutOut",
         {{"cutout_size_lower", "1"},
          {"cutout_size_upper", "2"},
          {"cutout_value_range", "0 1"},
          {"cutout_number_range", "1 2"}},
         {{"cutout_size_lower", "X"}, {"cutout_size_upper", "X"}}},
        {"CutOut",
         {{"size", "1 1 1"}, {"offset", "0 0 0"}, {"fill_value", "0"}},
         {{"size", "1 1 X"}, {"offset", "X 0 0"}}},
        {"PolyCrop", {{"points", "0 0 0 4 0 0 0 4 0"}}, {{"points", "0 0 0 4 0 0 0 X 0"}}},
        {"RandomPolyCrop", {{"number_range", "3 5"}, {"min_radius", "0.2"}}, {{"min_radius", "X"}}},
        {"Deformation",
         {{"num_subdivisions", "1 1 0"}, {"displacements", "0 0 0 0 0 0 0 0 0 0 0 0"}},
         {{"displacements", "0 0 0 0 0 0 0 X 0 0 0 0"}}},
        {"RandomDeformation",
         {{"num_subdivisions", "2"}, {"max_abs_displacement", "1"}},
         {{"max_abs_displacement", "X"}}},
        {"RandomDiffeomorphism",
         {{"max_abs_displacement", "1"}, {"velocity_field_resolution", "4"}},
         {{"max_abs_displacement", "X"}, {"velocity_field_resolution", "X"}, {"smoothing_kernel_half_size", "X"}}},
        {"CheckData", {}, {{"spacing", "1 1 X"}}},
        {"RandomChannelDropout", {}, {{"channel_drop_probability", "X"}}},
        {"BlobsFromKeypoints", {{"blob_radius", "2"}}, {{"blob_radius", "X"}}},
        {"AddDegradedLabelAsChannel",
         {{"blob_coordinates", "0 0 0"}, {"blob_radius", "2"}},
         {{"blob_coordinates", "0 0 X"}, {"blob_radius", "X"}, {"label_dilation", "X"}}},
        {"RandomAddDegradedLabelAsChannel",
         {{"blob_radius", "2"}},
         {{"probability_no_blobs", "X"},
          {"probability_invert", "X"},
          {"mean_num_blobs", "X"},
          {"dilation_range", "0 X"}}},
        {"RandomKeypointJitter", {{"offset_std_dev", "1"}}, {{"offset_std_dev", "X"}}},
        {"ImageMatting", {{"img_size", "4"}, {"kernel_size", "1"}, {"epsilon", "0.1"}}, {{"epsilon", "X"}}},
        {"ConvolutionalCRF",
         {},
         {{"adaptiveness", "X"},
          {"smooth_weight", "X"},
          {"appearance_sigma", "X"},
          {"smoothness_sigma", "X"},
          {"convergence_threshold", "X"}}},
        {"ForegroundGuidedLabelUpsampling",
         {{"apply_to", "a b"}},
         {{"guidance_weight", "X"}, {"boundary_refinement_smooth", "X"}}},
        {"MRIBiasFieldGeneration",
         {{"length_scale_mm", "10"},
          {"field_amplitude", "0.1"},
          {"center", "0.5"},
          {"distance_scaling", "1"},
          {"invert_field", "false"},
          {"output_is_field", "false"}},
         {{"length_scale_mm", "X"}, {"field_amplitude", "X"}, {"center", "0.5 X 0.5"}, {"distance_scaling", "X"}}},
        {"RandomMRIBiasFieldGeneration",
         {{"output_is_field", "false"},
          {"center_beta_dist_params", "1 1"},
          {"field_amplitude_random_range", "0 1"},
          {"length_scale_mm_random_range", "10 100"},
          {"distance_scaling_random_range", "0 1"},
          {"invert_probability", "0.5"}},
         {{"center_beta_dist_params", "1 X"},
          {"field_amplitude_random_range", "0 X"},
          {"length_scale_mm_random_range", "X 100"},
          {"distance_scaling_random_range", "0 X"},
          {"invert_probability", "X"}}},
        {"RandomImageFromLabel",
         {{"mean_range", "0 1"}, {"standard_dev_range", "0 1"}, {"output_field", "image"}},
         {{"mean_range", "0 X"}, {"standard_dev_range", "X 1"}}},
        {"TemplateInpainting",
         {{"template_path", "template.nii"}, {"template_rotation", "0"}, {"template_translation", "0"}},
         {{"template_rotation", "X"}, {"template_translation", "0 X 0"}, {"template_mult_factor", "X"}}},
        {"RandomTemplateInpainting",
         {{"template_paths", "template.nii"},
          {"rotation_range", "0"},
          {"translation_range", "0"},
          {"template_mult_factor_range", "1 1"}},
         {{"rotation_range", "X"}, {"translation_range", "X"}, {"template_mult_factor_range", "1 X"}}},
        {"RandomChoice", {}, {{"operation_weights", "X"}}},
        {"SplitIntoPatches", {{"patch_size", "2"}, {"roi_size", "2"}}, {{"patch_step_size", "X"}}},
        {"SplitROISampler", {{"roi_size", "2"}}, {{"patch_step_size", "X"}}},
        {"OrientedROISampler",
         {{"roi_size", "2"}, {"roi_spacing", "1"}},
         {{"roi_spacing", "X"},
          {"random_rotation_probability", "X"},
          {"random_rotation_range", "X"},
          {"random_flipping_probability", "X"},
          {"random_shearing_probability", "X"},
          {"random_shearing_range", "X"},
          {"random_scaling_probability", "X"},
          {"random_scaling_range", "X"},
          {"random_jitter_range", "X"},
          {"sample_from_labels_proportion", "X"}}},
    };
    return rows;
}

// Holds no state between tests beyond the registered operations. The tests go through make, which
// returns the outcome as plain values, so no operation outlives the call.
class NonFiniteSettings : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The factory is shared by the process, so the
    // family is registered just when another test has not done so already.
    static void SetUpTestSuite()
    {
        if (!getCppOperationFactory()->hasType("AddRandomNoise"))
            registerOperationFamily();
    }

    /// The operation made from the properties, and the reason of its refusal (empty when it was made).
    static std::pair<bool, std::string> make(const std::string& name, const Properties& properties)
    {
        // The refusals are logged as errors; the test reads them from the reason.
        const Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
        // Must exist before create is called: it is not passed on, but picks up the reason of a
        // failure that happens during its lifetime.
        CreationFailure failure;
        // The optional holds its own copy of the properties. The operation made is dropped at the
        // end of this statement, as the tests need to know just whether there was one.
        const bool made = getCppOperationFactory()->create(name, std::optional<const Properties>(properties)) !=
                          nullptr;
        return {made, failure.reasonOr("")};
    }
};

} // namespace

// Takes the row's working settings, swaps one key at a time for a text with a non-finite number,
// and expects a refusal with exactly one wording. Thirteen spellings are tried for each entry of
// finiteKeys.
TEST_F(NonFiniteSettings, AreRefusedNamingTheKeyAndTheValue)
{
    for (const NonFiniteRow& row : nonFiniteRows())
    {
        SCOPED_TRACE(row.operation);
        // The settings the row starts from make the operation: a refusal below is the value's.
        const auto [made, reason] = make(row.operation, nonFiniteSettings(row.settings));
        EXPECT_TRUE(made) << reason;
        // A row whose own settings fail is reported once and skipped: its refusals would prove
        // nothing about the numbers, and the other rows still get their turn.
        if (!made)
            continue;
        for (const auto& [key, text] : row.finiteKeys)
            for (const char* number : {"nan", "inf", "-inf", ".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf",
                                       "-.inf", "-.Inf", "-.INF"})
            {
                // Copied afresh for each spelling, so that one replaced value does not carry over
                // into the next try.
                NonFiniteKeys settings = row.settings;
                // The working value has to go first, or the key would be in the list twice. For
                // Resample, ("resolution", "2") is removed and ("resolution", "1 .inf 1") is added
                // below.
                std::erase_if(settings, [&](const auto& setting) { return setting.first == key; });
                // Added at the end on purpose: the checks below read the tested text back with
                // settings.back().
                settings.emplace_back(key, withNumber(text, number));
                const auto [refusedMade, refusal] = make(row.operation, nonFiniteSettings(settings));
                EXPECT_FALSE(refusedMade) << key << " = " << settings.back().second;
                // The message quotes the whole text given and not just the bad number, in the
                // spelling used: for the example above it ends in "not '1 .inf 1'". Comparing for
                // equality also catches a reason that comes from some other check.
                EXPECT_EQ(refusal,
                          "Parameter '" + key + "' takes only finite numbers, not '" + settings.back().second + "'");
            }
    }
}

TEST_F(NonFiniteSettings, BoundsThresholdsAndFillValuesKeepTheirInfinities)
{
    // Pairs in a vector, since several operations appear more than once. The rows mix the plain
    // and the YAML spellings, and one gives a bracketed list with both a NaN and an infinity as
    // fill values.
    const std::vector<std::pair<std::string, NonFiniteKeys>> taken = {
        {"Clip", {{"min", "-inf"}, {"max", "inf"}}},
        {"Clip", {{"min", "-.INF"}, {"max", ".Inf"}}},
        {"Threshold", {{"value", "inf"}}},
        {"Threshold", {{"value", "-.inf"}}},
        {"KeepLargestComponent", {{"threshold", "-inf"}}},
        {"ArgMax", {{"background_threshold", "inf"}}},
        {"CutOut", {{"size", "1 1 1"}, {"offset", "0 0 0"}, {"fill_value", "nan"}}},
        {"CutOut", {{"size", "1 1 1"}, {"offset", "0 0 0"}, {"fill_value", "[.nan, -.inf]"}}},
        {"Pad", {{"padding_value", "nan"}}},
        {"Pad", {{"padding_value", "-.inf"}}},
        {"Pad", {{"padding_value", ".NaN"}}},
    };
    for (const auto& [operation, settings] : taken)
    {
        // Being made is the whole test here: the operations are not run, so it says nothing about
        // how they treat such values in an image.
        const auto [made, reason] = make(operation, nonFiniteSettings(settings));
        EXPECT_TRUE(made) << operation << ": " << reason;
    }
}

// The counterpart of the test above: keys that take an infinity still refuse NaN, and do so with
// their own wording, "takes numbers and infinities", where the finite keys say "takes only finite
// numbers".
TEST_F(NonFiniteSettings, BoundsAndThresholdsRefuseNaNByKey)
{
    // Here X is the entire value, and one key in each row has it. Threshold is listed under both
    // "value" and "threshold", two names of one setting, because the message must name the key
    // that was given.
    const std::vector<std::pair<std::string, NonFiniteKeys>> rows = {
        {"Clip", {{"min", "X"}, {"max", "1"}}},
        {"Clip", {{"min", "0"}, {"max", "X"}}},
        {"Threshold", {{"value", "X"}}},
        {"Threshold", {{"threshold", "X"}}},
        {"KeepLargestComponent", {{"threshold", "X"}}},
        {"ArgMax", {{"background_threshold", "X"}}},
    };
    for (const auto& [operation, settings] : rows)
        for (const char* number : {"nan", ".nan", ".NaN", ".NAN"})
        {
            // A copy, because the loop below writes the number into it and the next spelling needs
            // the X again.
            NonFiniteKeys given = settings;
            std::string key;
            for (auto& [name, text] : given)
                if (text == "X")
                {
                    text = number;
                    // Remembers which key got the number, for the trace and the expected message.
                    // With the first row and ".nan", "min" becomes ".nan", "max" stays "1", and
                    // key is "min".
                    key = name;
                }
            SCOPED_TRACE(operation + ": " + key + " = " + number);
            const auto [made, reason] = make(operation, nonFiniteSettings(given));
            EXPECT_FALSE(made);
            EXPECT_EQ(reason, "Parameter '" + key + "' takes numbers and infinities, not '" + number + "'");
        }
}

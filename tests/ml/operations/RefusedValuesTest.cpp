// A value that an operation refuses is named by its key, its value and what the key takes: a number out of range
// with the numbers it takes, a word outside a choice with the words it takes.
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/registration/Families.h>

#include "ml/LogLevelGuard.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

struct RefusedValueRow
{
    std::string operation;
    /// The keys as a step of a sequence file gives them, in YAML's flow form.
    std::string settings;
    std::string reason;
};

/// The reason why the operation was not made from the settings (empty when it was made).
std::string refusalOf(const RefusedValueRow& row)
{
    if (!getCppOperationFactory()->hasType("Clip"))
        registerOperationFamily();
    // As a step of a sequence file gives them: a block under a single key stays the block of that key.
    const auto read = PropertiesYAML::createFromString(row.operation + ": " + row.settings);
    if (!read)
        return "the settings do not parse";
    const Properties properties = *read;
    const Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
    CreationFailure failure;
    const bool made = getCppOperationFactory()->create(row.operation, std::optional<const Properties>(properties)) !=
                      nullptr;
    return made ? std::string() : failure.reasonOr("no reason");
}

} // namespace

TEST(RefusedValues, NameTheKeyTheValueAndWhatTheKeyTakes)
{
    // A number that the setting's type cannot hold does not parse, and the line says why.
    const auto unreadable = [](const std::string& key) {
        return "Parameter '" + key + "' could not be parsed, please check the syntax: it is out of range, it takes ";
    };
    const std::string floats = "numbers from -3.40282e+38 to 3.40282e+38";
    const std::string seeds = "whole numbers from -2147483648 to 4294967295";
    const std::vector<RefusedValueRow> rows = {
        // Numbers that the setting's type cannot hold, by the name or a deprecated name.
        {"NormalizePercentile", "{min_percentile: 0, max_percentile: 1e308}",
         unreadable("max_percentile") + floats + " (max_percentile=1e308)"},
        {"NormalizePercentile", "{min: -1e39, max_percentile: 1}", unreadable("min") + floats + " (min=-1e39)"},
        {"Clip", "{min: 0, max: 1e-50}",
         unreadable("max") + "0 and numbers no closer to 0 than 1.4013e-45 (max=1e-50)"},
        {"KeepLargestComponent", "{max_number_components: 99999999999}",
         unreadable("max_number_components") +
             "whole numbers from -2147483648 to 2147483647 (max_number_components=99999999999)"},
        {"Clip", "{min: 0, max: 1, seed: 4294967296}", unreadable("seed") + seeds + " (seed=4294967296)"},
        {"Clip", "{min: 0, max: 1, seed: -99999999999999999999}",
         unreadable("seed") + seeds + " (seed=-99999999999999999999)"},
        // A text that is no number stays a syntax error.
        {"Clip", "{min: 0, max: 1e30x}", "Parameter 'max' could not be parsed, please check the syntax"},
        // Words outside a choice.
        {"AddRandomNoise", "{type: gausian, intensity: 2}",
         "Parameter 'type' takes one of uniform, gaussian, gamma, shot, not 'gausian'"},
        {"RandomAddRandomNoise", "{type: pink, intensity_range: [0, 1]}",
         "Parameter 'type' takes one of uniform, gaussian, gamma, shot, not 'pink'"},
        {"AxisFlip", "{axes: [x, q]}", "Parameter 'axes' takes one of x, y, z, not 'q'"},
        {"RandomAxisFlip", "{axes: [z, w]}", "Parameter 'axes' takes one of x, y, z, not 'w'"},
        {"RandomAxisFlip", "{flip_axes: 'x,y'}", "Parameter 'axes' takes one of x, y, z, not 'x,y'"},
        {"AxisRotation", "{axes: [t], angles: [90]}", "Parameter 'axes' takes one of x, y, z, not 't'"},
        {"RandomAxisRotation", "{axes: [y, X, xy]}", "Parameter 'axes' takes one of x, y, z, not 'xy'"},
        // Numbers that the setting cannot use, with the range it takes: a fraction of the extent to cut away
        // beyond the whole of it or below nothing, a negative half size of a kernel, a spacing of no length.
        {"RandomCrop", "{crop_range: [0, 1e10, 0]}",
         "Parameter 'crop_range' is out of range, it takes numbers from 0 to 1 (crop_range=0 1e10 0)"},
        {"RandomCrop", "{crop_range: 1.5}",
         "Parameter 'crop_range' is out of range, it takes numbers from 0 to 1 (crop_range=1.5)"},
        {"RandomCrop", "{crop_range: [0.2, -0.1, 0]}",
         "Parameter 'crop_range' is out of range, it takes numbers from 0 to 1 (crop_range=0.2 -0.1 0)"},
        {"Smooth", "{half_kernel_size: [-1e10, -1e10, -1e10]}",
         "Parameter 'half_kernel_size' is out of range, it takes numbers 0 and above "
         "(half_kernel_size=-1e10 -1e10 -1e10)"},
        {"Smooth", "{half_kernel_size: -1}",
         "Parameter 'half_kernel_size' is out of range, it takes numbers 0 and above (half_kernel_size=-1)"},
        {"RandomSmooth", "{half_kernel_bounds: [-1, 2]}",
         "Parameter 'half_kernel_bounds' is out of range, it takes numbers 0 and above (half_kernel_bounds=-1 2)"},
        {"KeypointsFromBlobs", "{run_smoothing: true, smoothing_half_kernel: -1}",
         "Parameter 'smoothing_half_kernel' is out of range, it takes whole numbers 0 and above "
         "(smoothing_half_kernel=-1)"},
        {"OrientedROISampler", "{roi_size: [2, 2, 2], roi_spacing: [1, 0, 1]}",
         "Parameter 'roi_spacing' is out of range, it takes numbers above 0 (roi_spacing=1 0 1)"},
        // Whole numbers that make a count no int holds.
        {"RandomDeformation", "{num_subdivisions: [70000, 70000, 1], max_abs_displacement: 1}",
         "[ML.DeformationOperation] Parameter 'num_subdivisions' asks for a grid of 70001×70001×2 control points, "
         "more than a deformation can hold"},
    };
    for (const RefusedValueRow& row : rows)
        EXPECT_EQ(refusalOf(row), row.reason) << row.operation;

    // The words of a choice in any letter case, and numbers that fit, are taken.
    for (const RefusedValueRow& row : std::vector<RefusedValueRow>{
             {"AddRandomNoise", "{type: Gaussian, intensity: 2}", ""},
             {"RandomAxisFlip", "{axes: [X, y]}", ""},
             {"Clip", "{min: -3e38, max: 1e-45, seed: -2147483648}", ""},
             {"RandomCrop", "{crop_range: [0, 1, 0.5]}", ""},
             {"Smooth", "{half_kernel_size: 0}", ""},
             {"RandomSmooth", "{half_kernel_bounds: [0, 3]}", ""},
             {"KeypointsFromBlobs", "{run_smoothing: true, smoothing_half_kernel: 0}", ""},
             {"OrientedROISampler", "{roi_size: [2, 2, 2], roi_spacing: 1e10}", ""},
         })
        EXPECT_EQ(refusalOf(row), "") << row.operation;
}

TEST(RefusedValues, AValueOfAShapeItsKeyDoesNotTakeIsRefusedByTheShapeItTakes)
{
    // A block where a value is read would otherwise count as no value at all, and a list inside a list as the
    // flat list of its words; a list where one value is read, as its words put together.
    const std::vector<RefusedValueRow> rows = {
        // A parameter of one value.
        {"Clip", "{min: 0, max: {a: 1}}", "Parameter 'max' takes one number, not a block"},
        {"Clip", "{min: 0, max: [1, 2]}", "Parameter 'max' takes one number, not a list (max=[1, 2])"},
        {"Clip", "{min: 0, max: [1, [2]]}", "Parameter 'max' takes one number, not a list"},
        {"ImageMath", "{formula: [image]}", "Parameter 'formula' takes one text, not a list (formula=[image])"},
        // A parameter of a flat list, required or not, and by a deprecated name.
        {"Resample", "{resolution: {a: 1}}", "Parameter 'resolution' takes 3 numbers, not a block"},
        {"Resample", "{resolution: [1, [2], 3]}",
         "Parameter 'resolution' takes 3 numbers, not a list that holds lists"},
        {"RandomAxisFlip", "{axes: [x, [y]]}", "Parameter 'axes' takes a list of words, not a list that holds lists"},
        {"RandomAxisFlip", "{flip_axes: {x: 1}}", "Parameter 'flip_axes' takes a list of words, not a block"},
        // A parameter that the operation reads by its own code.
        {"Rotation", "{angles: [0, [0], 90]}", "Parameter 'angles' takes 3 numbers, not a list that holds lists"},
        {"Smooth", "{half_kernel_size: {x: 1}}", "Parameter 'half_kernel_size' takes 3 numbers, not a block"},
        // The keys that every operation reads.
        {"MakeFloat", "{apply_to: {image: 1}}", "Parameter 'apply_to' takes a list of words, not a block"},
        {"MakeFloat", "{apply_to: [image, [label]]}",
         "Parameter 'apply_to' takes a list of words, not a list that holds lists"},
        {"MakeFloat", "{seed: [1]}", "Parameter 'seed' takes one whole number, not a list (seed=[1])"},
        {"MakeFloat", "{device: {cpu: 1}}", "Parameter 'device' takes one word, not a block"},
        // The keys that an operation reads by its own code: a retired one, read before the common keys, and the
        // operations of a sequence.
        {"MakeFloat", "{apply_to_label: {a: 1}}", "Parameter 'apply_to_label' takes true or false, not a block"},
        {"NormalizeMAD", "{channels: [[0]]}",
         "Parameter 'channels' takes a list of whole numbers, not a list that "
         "holds lists"},
        {"Sequence", "{operations: MakeFloat}", "Parameter 'operations' takes a list of operations, not one value"},
        {"Sequence", "{operations: [MakeFloat]}",
         "Parameter 'operations' takes a list of operations, not a list (operations=[MakeFloat])"},
    };
    for (const RefusedValueRow& row : rows)
        EXPECT_EQ(refusalOf(row), row.reason) << row.operation << " " << row.settings;

    // The shapes that the keys take.
    for (const RefusedValueRow& row : std::vector<RefusedValueRow>{
             {"Clip", "{min: 0, max: 1}", ""},
             {"Resample", "{resolution: [1, 2, 3]}", ""},
             {"Resample", "{resolution: 2}", ""},
             {"RandomAxisFlip", "{axes: [x, y]}", ""},
             {"MakeFloat", "{apply_to: [image]}", ""},
             {"Rotation", "{angles: [0, 0, 90]}", ""},
             {"Sequence", "{operations: [{MakeFloat: {}}]}", ""},
             {"NormalizeMAD", "{channels: [0]}", ""},
         })
        EXPECT_EQ(refusalOf(row), "") << row.operation << " " << row.settings;
}

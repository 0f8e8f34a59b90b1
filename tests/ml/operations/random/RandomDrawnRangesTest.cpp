// The ranges of the random operations bound values that are drawn into settings of the wrapped operation, or drawn in
// single precision: a bound that those numbers hold is taken and draws what the setting takes, one beyond them is
// refused when the operation is made, in the words of the setting's own key and naming the range, and a draw that
// they cannot hold (a range whose width overflows) fails the run before the wrapped operation works.
#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/registration/Families.h>

#include "ml/LogLevelGuard.h"
#include "ml/data/TestImages.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/MemImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

/// A random operation with the settings it needs, one of its ranges and the inner setting drawn within it: a value
/// that the draw's numbers hold, one with a bound beyond them (empty where the range's own key refuses it, or there
/// is none) and one whose width they cannot hold (empty where none overflows). A setting that takes infinities
/// cannot tell such a draw: the wrapper then refuses the range itself, in the words given (tooWideRefusal).
struct DrawnRangeRow
{
    std::string operation;
    Settings settings;
    std::string range;
    std::string drawn;
    std::string inside;
    std::string beyond;
    std::string tooWide;
    std::string beyondNumbers = "numbers from -3.40282e+38 to 3.40282e+38";
    std::string tooWideRefusal = "";
};

const std::vector<DrawnRangeRow>& drawnRangeRows()
{
    const Settings inpainting = {{"template_paths", "template.mha"},
                                 {"rotation_range", "0"},
                                 {"translation_range", "0"},
                                 {"template_mult_factor_range", "1 1"}};
    static const std::vector<DrawnRangeRow> rows = {
        {"RandomTemplateInpainting", inpainting, "template_mult_factor_range", "template_mult_factor", "3e38 3.4e38",
         "1 1e39", ""},
        {"RandomTemplateInpainting", inpainting, "rotation_range", "template_rotation", "8e307", "", "1e308"},
        {"RandomTemplateInpainting", inpainting, "translation_range", "template_translation", "8e307", "", "1e308"},
        {"RandomRotation", {{"apply_now", "false"}}, "angles_range", "angles", "1e38 1e38 1e38", "1e39", "3.4e38"},
        {"RandomGammaCorrection", {}, "random_range", "gamma", "1e38", "1e39", "3.4e38"},
        {"RandomResolutionReduction", {}, "max_spacing", "target_spacing", "3.4e38", "1e39", ""},
        {"RandomScaling", {{"log_parametrization", "true"}}, "log_scales_range", "scales", "1e300", "", ""},
        {"RandomDeformation",
         {{"num_subdivisions", "1"}},
         "max_abs_displacement",
         "displacements",
         "1e38",
         "",
         "3.4e38"},
        {"RandomAddDegradedLabelAsChannel",
         {{"blob_radius", "1"}, {"mean_num_blobs", "1"}},
         "dilation_range",
         "label_dilation",
         "3e38 3.4e38",
         "0 1e39",
         ""},
        {"RandomCutOut",
         {{"cutout_size_lower", "1"}, {"cutout_size_upper", "2"}, {"cutout_number_range", "1 1"}},
         "cutout_value_range",
         "fill_value",
         "-1.5e38 1.5e38",
         "",
         "-3e38 3e38",
         "",
         "[ML.RandomCutOutOperation] cutout fill value range spans more than numbers drawn in single precision hold "
         "(cutout_value_range=-3e+38 3e+38)."},
        {"RandomAddRandomNoise",
         {{"type", "uniform"}},
         "intensity_range",
         "intensity",
         "-8e307 8e307",
         "",
         "-1e308 1e308"},
        {"RandomLinearIntensityMapping", {{"random_bias_range", "0"}}, "random_range", "factor", "8e307", "", "1e308"},
        {"RandomMRIBiasFieldGeneration",
         {{"output_is_field", "false"},
          {"center_beta_dist_params", "1 1"},
          {"field_amplitude_random_range", "0 1"},
          {"length_scale_mm_random_range", "10 100"},
          {"distance_scaling_random_range", "0 1"},
          {"invert_probability", "0"}},
         "field_amplitude_random_range",
         "field_amplitude",
         "0 1.7e308",
         "",
         ""},
        {"RandomSmooth", {}, "half_kernel_bounds", "half_kernel_size", "1e308 1.7e308", "", ""},
    };
    return rows;
}

/// The random operations that draw nothing a range bounds beyond what the setting drawn into holds: ranges of whole
/// numbers that count what is drawn, fractions, weights, probabilities, words, or draws made in the operation's own
/// code rather than into a setting of a wrapped operation.
const std::set<std::string>& drawingNoBoundedSetting()
{
    static const std::set<std::string> names = {
        "ExtractRandomSubset", "RandomAxisFlip",       "RandomAxisRotation",       "RandomChannelDropout",
        "RandomChoice",        "RandomCrop",           "RandomCropAroundLabelMap", "RandomDiffeomorphism",
        "RandomInvert",        "RandomKeypointJitter", "RandomPolyCrop",
    };
    return names;
}

/// An operation that draws in single precision in its own code, one of its ranges, and values of it: one that the
/// draw holds, one with a bound beyond it, one wider than it.
struct OwnDrawRow
{
    std::string operation;
    std::string range;
    std::string inside;
    std::string beyond;
    std::string tooWide;
};

const std::vector<OwnDrawRow>& ownDrawRows()
{
    static const std::vector<OwnDrawRow> rows = {
        {"RandomImageFromLabel", "mean_range", "-3.4e38 -3e38", "1 1e39", "-3e38 3e38"},
        {"RandomImageFromLabel", "standard_dev_range", "3e38 3.4e38", "0 1e39", ""},
    };
    return rows;
}

Properties settingsWith(const DrawnRangeRow& row, const std::string& value)
{
    Properties properties;
    for (const auto& [key, text] : row.settings)
        if (key != row.range)
            properties.setParam(key, text);
    properties.setParam(row.range, value);
    properties.setParam("device", "ForceCPU");
    return properties;
}

/// A float volume "img" and its target label map "label".
DataItem drawnItem()
{
    DataItem item;
    item.set("img", TestImages::set(1, 6, 5, 4));
    auto label = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 6, 5, 4, 1));
    static_cast<uint8_t*>(label->data())[7] = 1;
    auto labels = std::make_shared<SharedImageSet>();
    labels->add(std::shared_ptr<MemImage>(std::move(label)));
    item.set("label", labels);
    item.get("label")->tagAsTarget();
    return item;
}

/// The numbers that the inner setting holds after a draw.
std::vector<double> drawnNumbers(const Operation& op, const std::string& key)
{
    Properties written;
    for (const ParameterBase* parameter : op.wrappedOperation()->parameters())
        if (parameter->name() == key)
            parameter->configuration(&written);
    std::vector<double> numbers;
    EXPECT_TRUE(written.param(key, numbers)) << key;
    return numbers;
}

class DrawnRanges : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!getCppOperationFactory()->hasType("RandomRotation"))
            registerOperationFamily();
    }

    static std::pair<std::unique_ptr<Operation>, std::string> make(const std::string& name,
                                                                   const Properties& properties)
    {
        const Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
        CreationFailure failure;
        std::unique_ptr<Operation> op = getCppOperationFactory()->create(name,
                                                                         std::optional<const Properties>(properties));
        return {std::move(op), failure.reasonOr("")};
    }
};

} // namespace

TEST_F(DrawnRanges, CoverEveryRandomOperation)
{
    std::set<std::string> swept = drawingNoBoundedSetting();
    for (const DrawnRangeRow& row : drawnRangeRows())
        swept.insert(row.operation);
    for (const OwnDrawRow& row : ownDrawRows())
        swept.insert(row.operation);
    for (const std::string& name : getCppOperationFactory()->availableTypes())
    {
        if (name.rfind("Random", 0) != 0 && name != "ExtractRandomSubset")
            continue;
        if (name.find("Sampler") != std::string::npos || name.find("ROI") != std::string::npos)
            continue;
        EXPECT_TRUE(swept.count(name)) << name << " is in no row";
    }
}

TEST_F(DrawnRanges, BoundsThatTheDrawHoldsAreTakenAndDrawWhatTheSettingTakes)
{
    for (const DrawnRangeRow& row : drawnRangeRows())
    {
        SCOPED_TRACE(row.operation + ": " + row.range + " = " + row.inside);
        auto [op, reason] = make(row.operation, settingsWith(row, row.inside));
        ASSERT_TRUE(op) << reason;
        // The template file is never read: the drawn values are judged before the wrapped operation runs.
        DataItem item = drawnItem();
        try
        {
            const Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
            op->process(item);
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()).find("drawn from"), std::string::npos) << e.what();
        }
        for (double number : drawnNumbers(*op, row.drawn))
            EXPECT_TRUE(std::isfinite(number)) << row.drawn;
    }
}

TEST_F(DrawnRanges, BoundsBeyondTheDrawAreRefusedAsTheDrawnKeyRefusesThem)
{
    for (const DrawnRangeRow& row : drawnRangeRows())
    {
        if (row.beyond.empty())
            continue;
        SCOPED_TRACE(row.operation + ": " + row.range + " = " + row.beyond);
        const auto [op, reason] = make(row.operation, settingsWith(row, row.beyond));
        EXPECT_FALSE(op);
        EXPECT_EQ(reason, "Parameter '" + row.range +
                              "' could not be parsed, please check the syntax: it is out of range, it takes " +
                              row.beyondNumbers + " (" + row.range + "=" + row.beyond + ")");
    }
    // The drawn key itself, given the same number, refuses it in the same words.
    const auto [direct, reason] = make("TemplateInpainting", [] {
        Properties p;
        p.setParam("template_path", "template.mha");
        p.setParam("template_rotation", "0");
        p.setParam("template_translation", "0");
        p.setParam("template_mult_factor", "1e39");
        return p;
    }());
    EXPECT_FALSE(direct);
    EXPECT_EQ(reason, "Parameter 'template_mult_factor' could not be parsed, please check the syntax: it is out of "
                      "range, it takes numbers from -3.40282e+38 to 3.40282e+38 (template_mult_factor=1e39)");
}

TEST_F(DrawnRanges, ADrawThatTheSettingDoesNotTakeFailsTheRunBeforeTheWrappedOperation)
{
    for (const DrawnRangeRow& row : drawnRangeRows())
    {
        if (row.tooWide.empty())
            continue;
        SCOPED_TRACE(row.operation + ": " + row.range + " = " + row.tooWide);
        auto [op, reason] = make(row.operation, settingsWith(row, row.tooWide));
        ASSERT_TRUE(op) << reason;
        DataItem item = drawnItem();
        std::string error = "no error";
        try
        {
            const Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
            op->process(item);
        }
        catch (const OperationException& e)
        {
            error = e.what();
        }
        if (!row.tooWideRefusal.empty())
        {
            EXPECT_EQ(error, row.tooWideRefusal);
            continue;
        }
        const std::string named = "Parameter '" + row.drawn + "' takes only finite numbers, not '";
        EXPECT_NE(error.find(named), std::string::npos) << error;
        EXPECT_NE(error.find("drawn from '" + row.range + "' (" + row.range + "="), std::string::npos) << error;
    }
}

TEST_F(DrawnRanges, AnOperationThatDrawsInItsOwnCodeRefusesARangeThatItsDrawCannotHold)
{
    for (const OwnDrawRow& row : ownDrawRows())
    {
        SCOPED_TRACE(row.operation + ": " + row.range);
        const auto settings = [&](const std::string& value) {
            Properties properties;
            properties.setParam("mean_range", "-1 1");
            properties.setParam("standard_dev_range", "0 1");
            properties.setParam("output_field", "drawn");
            properties.setParam(row.range, value);
            return properties;
        };
        const auto [taken, why] = make(row.operation, settings(row.inside));
        EXPECT_TRUE(taken) << why;
        const auto [beyond, reason] = make(row.operation, settings(row.beyond));
        EXPECT_FALSE(beyond);
        EXPECT_EQ(reason, "Parameter '" + row.range +
                              "' could not be parsed, please check the syntax: it is out of range, it takes numbers "
                              "from -3.40282e+38 to 3.40282e+38 (" +
                              row.range + "=" + row.beyond + ")");
        if (row.tooWide.empty())
            continue;
        const auto [wide, wideReason] = make(row.operation, settings(row.tooWide));
        EXPECT_FALSE(wide);
        EXPECT_EQ(wideReason.rfind("Parameter '" + row.range +
                                       "' spans more than numbers drawn in single precision hold (",
                                   0),
                  0u)
            << wideReason;
    }
}

/*
 * Drives an operation that compares images and label maps with configured expectations and either
 * raises the first mismatch or logs the mismatches and goes on. The helper check() builds the
 * operation from text properties, runs it on an item and turns the outcome into a string, which
 * the table of cases compares with the expected message. With fail_on_error off, the mismatches
 * are instead read from a Log::CaptureSink, where they appear at level 4. The target tag on a set
 * decides whether the input checks or the label checks apply to it, so the helper for label maps
 * sets that tag.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/CheckDataOperation.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/Image/Deformation.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <filesystem>
#include <functional>

using namespace OperationTesting;

namespace {

/// Properties from (key, text) pairs; texts are read as the keys' types read them.
Properties props(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    Properties p;
    // Values go in as text even for numbers and flags, so each case also passes through the
    // conversion to the type of its key.
    for (const auto& [key, text] : entries)
        p.setParam(key, std::string(text));
    return p;
}

std::shared_ptr<SharedImageSet> input(int width = 8, int height = 8, int slices = 1, int channels = 1,
                                      PixelType type = PixelTypes::FLOAT, int frames = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
        set->add(LabelTesting::frame(type, width, height, slices, {}, channels));
    return set;
}

std::shared_ptr<SharedImageSet> label(const std::vector<double>& values, PixelType type = PixelTypes::UBYTE,
                                      int width = 2, int height = 2, int channels = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    set->add(LabelTesting::frame(type, width, height, 1, values, channels));
    set->setModality(Data::LABEL);
    // The tag, and not the field name, selects the label checks. The thread test at the end tags
    // its set without setting the modality and still gets them.
    ML::tagAsTarget(*set);
    return set;
}

/// Runs a CheckData operation configured from the properties on an item of the sets ("image", "label" when
/// given); the error text, or empty.
std::string check(const Properties& p, std::shared_ptr<SharedImageSet> image,
                  std::shared_ptr<SharedImageSet> labels = {})
{
    auto op = makeUniqueOperation<CheckDataOperation>(p);
    // A configuration that cannot be read gives no operation. It has its own return text, so it
    // cannot be mistaken for a passed check, which returns an empty string.
    if (!op)
        return "not configured";
    DataItem item;
    // Either set may be left out, so a case can run the input checks or the label checks alone.
    if (image)
        item.set("image", image);
    if (labels)
        item.set("label", labels);
    try
    {
        // Only OperationException is turned into text; an exception of another type would leave
        // the helper and fail the calling test.
        op->process(item);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return {};
}

// Overrides just isIdentity, which makes it count as a real deformation. Its counterpart in the
// cases is a fresh FreeFormDeformation, which passes as an identity.
class MovingDeformation : public Deformation
{
public:
    bool isIdentity() const override { return false; }
};

} // namespace

TEST(CheckData, FailedChecksRaiseTheirMessage)
{
    LogLevel level;
    // Changes the first frame in place and returns the same set, so the change can be written
    // inside a table entry.
    auto with = [](std::shared_ptr<SharedImageSet> set, const std::function<void(SharedImage&)>& change) {
        change(*set->get(0));
        return set;
    };
    Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
    // The values are filled row by row and give a quarter turn in the plane. The translation
    // matrix below has no rotation part and must pass the same check.
    rotation.block<2, 2>(0, 0) << 0, -1, 1, 0;
    Eigen::Matrix4d translation = Eigen::Matrix4d::Identity();
    translation.block<3, 1>(0, 3) << 5, -2, 7;

    struct Case
    {
        const char* what;
        Properties properties;
        std::shared_ptr<SharedImageSet> image, labels;
        std::string message; // empty: passes
    };
    // Some results need working out. A frame of 512 x 512 with one slice counts as 2D, and one of
    // 100 x 1 as 1D. A single number given for spacing or size stands for all three axes. Label
    // value 0 is accepted without being listed. Listed values are compared with real values:
    // stored 2 with scale 2 reads as 1. A listed value that is absent is an error unless
    // check_label_values_are_subset is set, while an unlisted value such as 3 against "1 2" is an
    // error in the default mode.
    const Case cases[] = {
        {"frame count",
         props({{"num_images", "3"}}),
         input(8, 8, 1, 1, PixelTypes::FLOAT, 2),
         {},
         "Input has 2 images."},
        {"2-D", props({{"num_dimensions", "3"}}), input(512, 512), {}, "Input is 2D."},
        {"1-D", props({{"num_dimensions", "2"}}), input(100, 1), {}, "Input is 1D."},
        {"3-D passes", props({{"num_dimensions", "3"}}), input(4, 4, 3), {}, ""},
        {"channels", props({{"num_channels", "1"}}), input(8, 8, 1, 2), {}, "Input has 2 channel."},
        {"spacing",
         props({{"spacing", "1 1 1"}}),
         with(input(),
              [](SharedImage& i) {
                  // A deviation of 1 % in one axis is enough to fail.
                  i.setSpacing({1.01, 1, 1});
              }),
         {},
         "Input has spacing (1.01, 1, 1)."},
        {"spacing within 0.1 %",
         props({{"spacing", "1 1 1"}}),
         with(input(),
              [](SharedImage& i) {
                  // The deviation here is 0.05 %, half of the tolerated 0.1 %, so the check
                  // passes.
                  i.setSpacing({1.0005, 1, 1});
              }),
         {},
         ""},
        {"spacing of one number",
         props({{"spacing", "0.5"}}),
         with(input(),
              [](SharedImage& i) {
                  // The spacing is 0.5 along each axis because the single configured number is
                  // applied to the three of them.
                  i.setSpacing({0.5, 0.5, 0.5});
              }),
         {},
         ""},
        {"pixel type",
         props({{"data_type", "float"}}),
         input(8, 8, 1, 1, PixelTypes::UBYTE),
         {},
         "Input image type is 'uint8'"},
        {"pixel type word is case-sensitive",
         props({{"data_type", "Float"}}),
         input(),
         {},
         "Input image type is 'float'"},
        {"pixel type matches", props({{"data_type", "double"}}), input(8, 8, 1, 1, PixelTypes::DOUBLE), {}, ""},
        {"size", props({{"dimensions", "4 4 1"}}), input(), {}, "Input has wrong dimension (8, 8, 1)."},
        {"size of one number", props({{"dimensions", "8"}}), input(8, 8, 8), {}, ""},
        {"rotation",
         props({{"check_rotation_matrix", "1"}}),
         with(input(), [&](SharedImage& i) { i.setMatrix(rotation); }),
         {},
         "Input has a rotation matrix."},
        {"translation passes",
         props({{"check_rotation_matrix", "1"}}),
         with(input(), [&](SharedImage& i) { i.setMatrix(translation); }),
         {},
         ""},
        {"deformation",
         props({{"check_deformation", "1"}}),
         with(input(), [](SharedImage& i) { i.setDeformation(std::make_shared<MovingDeformation>()); }),
         {},
         "Input has a deformation."},
        {"identity deformation passes",
         props({{"check_deformation", "1"}}),
         with(input(), [](SharedImage& i) { i.setDeformation(std::make_shared<FreeFormDeformation>(&i)); }),
         {},
         ""},
        {"scale",
         props({{"check_shift_scale", "1"}}),
         with(input(), [](SharedImage& i) { i.setShiftScale(0.0, 1.0 / 3.0); }),
         {},
         "Input has scale 0.333333, expected 1.0."},
        {"shift",
         props({{"check_shift_scale", "1"}}),
         with(input(), [](SharedImage& i) { i.setShiftScale(1e-7, 1); }),
         {},
         "Input has shift 1e-07, expected 0.0."},
        {"label channels",
         props({{"label_channels", "1"}}),
         {},
         label({}, PixelTypes::UBYTE, 2, 2, 2),
         "Label has 2 channels."},
        {"label pixel type",
         props({{"label_type", "uint8"}}),
         {},
         label({}, PixelTypes::FLOAT),
         "Input image type is 'float'"},
        {"label size",
         props({{"label_dimensions", "256 256 1"}}),
         {},
         label({}, PixelTypes::UBYTE, 512, 512),
         "Label has wrong dimensions: [512 512   1], expected: [256 256   1]."},
        {"label scale",
         props({{"check_shift_scale", "1"}}),
         with(label({}), [](SharedImage& i) { i.setShiftScale(0, 2); }),
         {},
         "Label has scale 2, expected 1.0."},
        {"label shift",
         props({{"check_shift_scale", "1"}}),
         with(label({}), [](SharedImage& i) { i.setShiftScale(-1, 1); }),
         {},
         "Label has shift -1, expected 0.0."},
        {"missing value",
         props({{"label_values", "1 2"}}),
         {},
         label({0, 1, 1, 0}),
         "Label does not contain value '2'. Use check_label_values_are_subset to only check for unexpected values.\t"},
        {"missing value as a subset",
         props({{"label_values", "1 2"}, {"check_label_values_are_subset", "1"}}),
         {},
         label({0, 1, 1, 0}),
         ""},
        {"unexpected value",
         props({{"label_values", "1 2"}}),
         {},
         label({0, 1, 2, 3}),
         "Label contains unexpected value."},
        {"background is always accepted",
         props({{"label_values", "5"}, {"check_label_values_are_subset", "1"}}),
         {},
         label({0, 0, 0, 0}),
         ""},
        {"negative values", props({{"label_values", "-3"}}), {}, label({0, -3, -3, 0}, PixelTypes::BYTE), ""},
        {"negative unexpected value",
         props({{"label_values", "-3"}}),
         {},
         label({0, -3, -2, 0}, PixelTypes::SHORT),
         "Label contains unexpected value."},
        {"NaN is unexpected",
         props({{"label_values", "1"}}),
         {},
         label({0, NAN, 1, 1}, PixelTypes::FLOAT),
         "Label contains unexpected value."},
        {"values are real values",
         props({{"label_values", "1"}}),
         {},
         with(label({0, 2, 2, 0}), [](SharedImage& i) { i.setShiftScale(0, 2); }),
         ""},
    };
    for (const auto& c : cases)
    {
        // The trace names the case in a failure, since the loop gives the same source position for
        // each entry.
        SCOPED_TRACE(c.what);
        // Label cases give their set as image when no input is named (the tag decides which checks run).
        const std::string expected = c.message.empty() ? "" : "[ML.CheckDataOperation] " + c.message;
        EXPECT_EQ(check(c.properties, c.image, c.labels), expected);
    }
    // Two numbers are no spacing of three: the operation is not configured.
    EXPECT_EQ(check(props({{"spacing", "1 1"}}), input()), "not configured");
}

// An operation built without properties has no expectation to compare with, so unusual input must
// pass. The constants checked first are its defaults: it handles inputs and labels, runs on the
// CPU and declares that it leaves its input unmodified.
TEST(CheckData, DefaultsCheckNothing)
{
    LogLevel level;
    Log::CaptureSink sink;
    auto op = makeUniqueOperation<CheckDataOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "CheckDataOperation");
    EXPECT_EQ(op->processingPolicy(), Operation::Everything);
    EXPECT_EQ(op->computingDevice(), ComputingDevice::ForceCPU);
    EXPECT_TRUE(op->doesNotModifyInput());
    // A null set is accepted and handed back as null.
    EXPECT_EQ(op->processImages(nullptr), nullptr);

    DataItem item;
    // This input would fail several checks if they were on: three channels, an integer type, a
    // rotation and a shift and scale other than 0 and 1.
    auto image = input(8, 8, 1, 3, PixelTypes::INT);
    Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
    rotation.block<2, 2>(0, 0) << 0, -1, 1, 0;
    image->get(0)->setMatrix(rotation);
    image->get(0)->setShiftScale(2, 3);
    item.set("image", image);
    item.set("label", label({0, 7, 9, 1}, PixelTypes::SHORT));
    op->process(item);
    // Level 3 is that of warnings, so this demands that nothing at warning level or above was
    // logged, from whatever category.
    for (const auto& e : sink.entries())
        EXPECT_LT(e.level, 3) << e.text;
}

TEST(CheckData, LoggedFailuresLetProcessingGoOn)
{
    LogLevel level;
    // The sink has to exist before the operation is built, because the warning about the unused
    // path is logged during the set-up.
    Log::CaptureSink sink;
    auto op = makeUniqueOperation<CheckDataOperation>(props({{"label_values", "4 1 5"},
                                                             {"fail_on_error", "0"},
                                                             {"label_channels", "2"},
                                                             {"num_channels", "3"},
                                                             {"save_path_on_error", "never-written.vkt"}}));
    ASSERT_TRUE(op);
    DataItem item;
    // Two frames with one channel each against three expected channels: the check runs per frame,
    // so the same message is logged twice.
    item.set("image", input(4, 4, 1, 1, PixelTypes::FLOAT, 2));
    // Of the listed values 4, 1 and 5 only 1 occurs, so 4 and 5 are reported one by one. The
    // unlisted 2 and 3 together give a single message.
    item.set("label", label({0, 1, 2, 3}));
    op->process(item);

    // The path is named at the set-up as one that no check saves to without fail_on_error.
    EXPECT_EQ(sink.count("Parameter 'save_path_on_error' was specified but not used during the configuration of the "
                         "operation (it is used only with 'fail_on_error: true').",
                         Log::Warning, "ML.CheckDataOperation"),
              1u);
    std::vector<std::string> logged;
    // Messages that begin with "Parameter '" belong to the set-up and are left out; rfind with
    // position 0 is a test for that beginning.
    for (const auto& e : sink.entries())
        if (e.category == "ML.CheckDataOperation" && e.level > 0 && e.text.rfind("Parameter '", 0) != 0)
        {
            EXPECT_EQ(e.level, 4);
            logged.push_back(e.text);
        }
    const std::string missing = "'. Use check_label_values_are_subset to only check for unexpected values.\t";
    EXPECT_EQ(logged, (std::vector<std::string>{"Input has 1 channel.", "Input has 1 channel.", "Label has 1 channels.",
                                                "Label does not contain value '4" + missing,
                                                "Label does not contain value '5" + missing,
                                                "Label contains unexpected value."}));
    // A path alone does not cause a save: with fail_on_error off nothing is written, even though
    // checks have failed.
    EXPECT_FALSE(std::filesystem::exists("never-written.vkt"));
}

TEST(CheckData, SavesTheOffendingSetBeforeTheError)
{
    LogLevel level;
    Log::CaptureSink sink;
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "checkdata-save";
    // Leftovers of an earlier run are removed first, so that the file loaded below can only come
    // from this run. The directory has to be created, since saving into a missing one fails, as
    // the second half shows.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "offending.vkt").string();

    // Two frames that both have the wrong channel count: the first failure raises the error, yet
    // the saved file must hold the whole set.
    auto image = input(4, 3, 1, 1, PixelTypes::FLOAT, 2);
    Properties p = props({{"num_channels", "2"}});
    p.setParam("save_path_on_error", path);
    EXPECT_EQ(check(p, image), "[ML.CheckDataOperation] Input has 1 channel.");
    EXPECT_TRUE(sink.contains("Saved offending image to " + path, 4, "ML.CheckDataOperation"));
    // Reading the file back shows that the save is complete by the time the error arrives: one
    // set, two frames, with the width of 4 kept.
    auto loaded = RavelithFile(Filesystem::Path(path)).load();
    ASSERT_TRUE(loaded);
    auto sets = loaded->extractAllImages();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->size(), 2);
    EXPECT_EQ(sets[0]->get(0)->descriptor().width(), 4);

    // A failed save is told as such; the check's error is raised all the same.
    const std::string nowhere = (dir / "missing" / "offending.vkt").string();
    p.setParam("save_path_on_error", nowhere);
    EXPECT_EQ(check(p, image), "[ML.CheckDataOperation] Input has 1 channel.");
    EXPECT_TRUE(sink.contains("Failed to save offending image to " + nowhere, 4, "ML.CheckDataOperation"));
    EXPECT_FALSE(sink.contains("Saved offending image to " + nowhere));
    std::filesystem::remove_all(dir);
}

TEST(CheckData, LabelGridAgainstTheInput)
{
    LogLevel level;
    Log::CaptureSink sink;
    // The image has the same 2 x 2 size as the label map, so their grids agree until the spacing
    // is changed below.
    auto image = input(2, 2);
    // The names matter because a mismatch is also logged with the names of both sets, which is
    // looked up in the sink further down.
    image->setName("scan");
    auto labels = label({0, 1, 1, 0});
    labels->setName("mask");
    const Properties p = props({{"label_match_input", "1"}});
    EXPECT_EQ(check(p, image, labels), "");

    // The size stays equal and only the spacing differs, which is enough for the descriptors not
    // to match. The change stays in labels for the rest of the test.
    labels->get(0)->setSpacing({2, 1, 1});
    EXPECT_EQ(check(p, image, labels), "[ML.CheckDataOperation] Label descriptor does not match the image descriptor");
    bool logged = false;
    // This entry is logged without a category, unlike the messages of the operation itself, so the
    // search compares the text, the level and the empty category.
    for (const auto& e : sink.entries())
        logged |= e.text == "Image scan / Label mask" && e.level == 4 && e.category.empty();
    EXPECT_TRUE(logged);

    // Frame counts that differ skip the grid check with one warning; the other label checks still run.
    sink.clear();
    // Errors are logged here and not raised, because the channel check is expected to fail in each
    // run and the loop has to go on.
    auto op = makeUniqueOperation<CheckDataOperation>(
        props({{"label_match_input", "1"}, {"label_channels", "2"}, {"fail_on_error", "0"}}));
    // The same operation runs twice: the warning about the skipped grid check appears once over
    // both runs, whereas the channel error appears once per run.
    for (int run = 0; run < 2; ++run)
    {
        DataItem item;
        // Two image frames against one label frame, so the image cannot serve as the reference for
        // the grid.
        item.set("image", input(2, 2, 1, 1, PixelTypes::FLOAT, 2));
        item.set("label", labels);
        op->process(item);
    }
    EXPECT_EQ(sink.count("No compatible reference image was found - option 'label_match_input' will be skipped", 3,
                         "ML.CheckDataOperation"),
              1u);
    EXPECT_EQ(sink.count("Label has 1 channels.", 4), 2u);

    // Outside an item there is no reference.
    sink.clear();
    // The label set is passed directly, so there is no item from which an image could be taken.
    // The channel check does not need one and still runs once.
    op->processImages(labels);
    EXPECT_EQ(sink.count("Label has 1 channels."), 1u);
}

// The image and the label map both have one channel where two are expected, so the logged messages
// show which of the two sets the policy let through.
TEST(CheckData, ProcessingPolicySelectsInputsOrLabels)
{
    LogLevel level;
    const auto run = [](const char* policy) {
        // The sink is local to the call, so each policy starts with an empty log.
        Log::CaptureSink sink;
        const auto p = props(
            {{"num_channels", "2"}, {"label_channels", "2"}, {"fail_on_error", "0"}, {"processing_policy", policy}});
        // With fail_on_error off the failures are only logged, hence the empty text even though
        // checks fail.
        EXPECT_EQ(check(p, input(), label({})), "");
        std::vector<std::string> logged;
        for (const auto& e : sink.entries())
            if (e.category == "ML.CheckDataOperation" && e.level == 4)
                logged.push_back(e.text);
        return logged;
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(run("1"), (Texts{"Input has 1 channel.", "Label has 1 channels."})); // everything
    EXPECT_EQ(run("0"), Texts{"Input has 1 channel."});                            // everything but labels
    EXPECT_EQ(run("2"), Texts{"Label has 1 channels."});                           // only labels
}

// The label values "1 3" are checked against data holding 0, 1 and 7, so two messages are due: 3
// is missing and 7 is unexpected. They must be the same, in the same order, for one thread and for
// four, and for each pixel type.
TEST(CheckData, ValueScanAgreesOnOneAndManyThreads)
{
    // 40 slices of 160 × 160 with two listed values: above the size from which the scan uses threads. Small
    // integer types are counted by value, the others scanned voxel by voxel.
    const int W = 160, H = 160, S = 40;
    std::vector<double> values(size_t(W) * H * S, 0.0);
    // The index is 25600 * 39 + 5 = 998405 and this is the sole voxel with value 1. If the results
    // of the threads were not merged, 1 would be reported as missing and a third message would
    // appear.
    values[size_t(W) * H * (S - 1) + 5] = 1; // the last slice holds the listed 1
    values[size_t(W) * H * 17 + 99] = 7;     // an unexpected value in the middle
    for (PixelType type : {PixelTypes::UBYTE, PixelTypes::SHORT, PixelTypes::FLOAT, PixelTypes::INT})
    {
        SCOPED_TRACE(static_cast<int>(type));
        // Stored as (v + 1) × 2: the values are read through the intensity mapping.
        std::vector<double> stored(values.size());
        // With shift 1 and scale 2 a stored value s reads as s / 2 - 1: 0 is stored as 2, 1 as 4
        // and 7 as 16. A scan of the stored values would find neither 1 nor 3.
        for (size_t i = 0; i < values.size(); ++i)
            stored[i] = (values[i] + 1.0) * 2.0;
        auto labels = std::make_shared<SharedImageSet>();
        labels->add(LabelTesting::frame(type, W, H, S, stored));
        labels->get(0)->setShiftScale(1.0, 2.0);
        // The set goes straight to processImages, so the tag is what marks it as a label map.
        ML::tagAsTarget(*labels);

        // Builds a new operation and a new sink per call, so nothing carries over between the two
        // thread counts.
        const auto outcome = [&](int threads) {
            LogLevel level;
            Log::CaptureSink sink;
            // The thread count is a global setting that would outlive this lambda, so the caller
            // saves it before and restores it after.
            omp_set_num_threads(threads);
            auto op = makeUniqueOperation<CheckDataOperation>(props({{"label_values", "1 3"}, {"fail_on_error", "0"}}));
            op->processImages(labels);
            std::vector<std::string> texts;
            for (const auto& e : sink.entries())
                if (e.level == 4)
                    texts.push_back(e.text);
            return texts;
        };
        const int saved = omp_get_max_threads();
        const auto one = outcome(1);
        const auto many = outcome(4);
        // The old count is restored before the comparisons, since a failing ASSERT returns from
        // the test at once and would otherwise leave four threads set for later tests.
        omp_set_num_threads(saved);
        EXPECT_EQ(one, many);
        ASSERT_EQ(one.size(), 2u);
        // Only the beginning is compared, because the message goes on with a hint about the subset
        // option. The missing value is reported before the unexpected one.
        EXPECT_EQ(one[0].rfind("Label does not contain value '3'", 0), 0u);
        EXPECT_EQ(one[1], "Label contains unexpected value.");
    }
}

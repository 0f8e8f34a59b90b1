/*
 * Checks PadOperation, which adds or, with negative amounts, removes voxels at both ends of x, y
 * and z. Amounts are pairs of (before, after), and the border follows the Zero, Mirror or Clamp
 * mode, with separate settings for label maps. The tests go from parameters and their warnings
 * through the inverse, pixel results on the CPU and GPU paths and world geometry to the records
 * left for undoing. GpuPath selects the path for its scope, so where both results are compared,
 * what stands before its declaration runs on the CPU.
 */
#include <RavelithML/data/PaddingDoneDataComponent.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/padding/PadOperation.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include "PaddingTestUtils.h"

using namespace PaddingTesting;

namespace {

Properties props(std::initializer_list<std::pair<std::string, std::string>> values)
{
    Properties p;
    for (const auto& [key, value] : values)
        p.setParam(key, value);
    return p;
}

} // namespace

TEST(PadOperation, BuilderDefaultsWarnNothingAndChangeNothing)
{
    Log::CaptureSink log;
    auto op = makeUniqueOperation<PadOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "PadOperation");
    EXPECT_EQ(op->p_padSizeX.value(), Eigen::Vector2i(0, 0));
    EXPECT_EQ(op->p_padSizeZ.value(), Eigen::Vector2i(0, 0));
    EXPECT_EQ(op->padding.mode.value(), PaddingMode::Mirror);
    EXPECT_FALSE(op->padding.value.value());
    EXPECT_FALSE(op->padding.labelMode.value());
    EXPECT_FALSE(op->padding.labelValue.value());
    EXPECT_TRUE(op->padding.allowDimensionChange.value());
    EXPECT_TRUE(op->doesNotModifyInput());
    auto set = TestImages::set(1, 4, 3);
    // All amounts are zero, so the input set itself comes back.
    EXPECT_EQ(op->processImages(set), set);
    EXPECT_EQ(log.count("", Log::Warning), 0u);
}

TEST(PadOperation, ConsistencyWarnings)
{
    const std::string ignored =
        "PaddingValue is used only when the specified PaddingMode is 'Zero' (i.e. Constant padding), otherwise ignored";
    const std::string labelIgnored = "Label PaddingValue is used only when the specified Label PaddingMode is 'Zero' "
                                     "(i.e. Constant padding), otherwise ignored";
    const std::string notUsed = "PaddingValue is not used with Label PaddingMode. In case you wanted to specify a "
                                "padding value for labelmaps, set `label_padding_value` instead.";
    const std::string labelWithout = "Label PaddingValue is used only if either PaddingMode is not 'Zero' or if Label "
                                     "PaddingMode is specified and its value is 'Zero'.";
    struct Case
    {
        Properties properties;
        std::vector<std::string> warnings;
    };
    // A value draws a warning when no mode in force uses it. In the second row images are padded
    // with Zero but no label mode is set, so the label value is unused. In the fourth, Mirror
    // ignores the value and the label mode does not take it either, hence two warnings. In the
    // last, the image mode Zero uses the 7, so nothing is logged.
    const Case cases[] = {
        {props({{"padding_mode", "Mirror"}, {"padding_value", "5"}}), {ignored}},
        {props({{"padding_mode", "zero"}, {"label_padding_value", "3"}}), {labelWithout}},
        {props({{"label_padding_mode", "Clamp"}, {"label_padding_value", "3"}}), {labelIgnored}},
        {props({{"padding_mode", "Mirror"}, {"padding_value", "7"}, {"label_padding_mode", "Zero"}}),
         {ignored, notUsed}},
        {props({{"padding_mode", "zero"}, {"padding_value", "7"}, {"label_padding_mode", "zero"}}), {}},
    };
    for (const Case& c : cases)
    {
        Log::CaptureSink log;
        // A new object per row, because each object warns once.
        PadOperation op;
        EXPECT_TRUE(op.configure(c.properties));
        EXPECT_EQ(log.count("", Log::Warning, "ML.PadOperation"), c.warnings.size());
        for (const std::string& w : c.warnings)
            EXPECT_EQ(log.count(w, Log::Warning, "ML.PadOperation"), 1u) << w;
        // Once per object: checking again logs nothing new.
        op.checkParams();
        EXPECT_EQ(log.count("", Log::Warning, "ML.PadOperation"), c.warnings.size());
    }

    // Raised as the operation's error when asked to, and the builder then yields nothing.
    Properties strict = props({{"padding_value", "5"}});
    strict.setParam("error_on_unexpected_behaviour", true);
    PadOperation op;
    try
    {
        op.configure(strict);
        FAIL() << "expected an error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.PadOperation] " + ignored);
    }
    EXPECT_FALSE(makeUniqueOperation<PadOperation>(strict));
}

TEST(PadOperation, ConfigurationFailures)
{
    Log::CaptureSink log;
    PadOperation op({1, 1});
    Properties p = props({{"pad_size_x", "two three"}, {"pad_size_y", "4 5"}});
    EXPECT_FALSE(op.configure(p));
    EXPECT_TRUE(log.contains("Parameter 'pad_size_x' could not be parsed, please check the syntax", Log::Error));
    // Configuration is not all or nothing: the unreadable key leaves its old value while the good
    // key beside it is applied, although configure returns false.
    EXPECT_EQ(op.p_padSizeX.value(), Eigen::Vector2i(1, 1));
    EXPECT_EQ(op.p_padSizeY.value(), Eigen::Vector2i(4, 5));
    EXPECT_FALSE(makeUniqueOperation<PadOperation>(p));

    // An unknown label padding mode leaves configure (and the builder) as the platform's error.
    EXPECT_THROW(op.configure(props({{"label_padding_mode", "wrap"}})), std::runtime_error);
    EXPECT_THROW(makeUniqueOperation<PadOperation>(props({{"label_padding_mode", "wrap"}})), std::runtime_error);
    // An unknown padding mode is a parameter error.
    EXPECT_FALSE(PadOperation().configure(props({{"padding_mode", "wrap"}})));
    // Properties without Pad keys keep every value.
    PadOperation kept({1, 2}, {3, 4}, {0, 0}, PaddingMode::Clamp);
    EXPECT_TRUE(kept.configure(Properties()));
    EXPECT_EQ(kept.p_padSizeY.value(), Eigen::Vector2i(3, 4));
    EXPECT_EQ(kept.padding.mode.value(), PaddingMode::Clamp);
}

TEST(PadOperation, InverseNegatesTheAmountsAndKeepsOnlyGivenValues)
{
    // The inverse swaps the sign of each amount, so 3 voxels cropped at the end come back as 3
    // padded ones. Their number returns, not their old values, which the amounts do not hold.
    PadOperation op({2, -3}, {0, 0}, {1, 1}, PaddingMode::Clamp);
    Operation::Specs inverse = op.inverseSpecs();
    EXPECT_EQ(inverse.name, "Pad");
    EXPECT_EQ(inverse.phase, Phase::Always);
    Eigen::Vector2i x, z;
    // Fatal, because x and z are uninitialised until param fills them.
    ASSERT_TRUE(inverse.properties.param("pad_size_x", x));
    ASSERT_TRUE(inverse.properties.param("pad_size_z", z));
    EXPECT_EQ(x, Eigen::Vector2i(-2, 3));
    EXPECT_EQ(z, Eigen::Vector2i(-1, -1));
    EXPECT_EQ(inverse.properties.paramText("padding_mode"), std::string("clamp"));
    // Options that were not given are left out rather than written with a default, so that a Pad
    // configured from the inverse sees them as unset.
    EXPECT_FALSE(inverse.properties.contains("padding_value"));
    EXPECT_FALSE(inverse.properties.contains("label_padding_mode"));
    EXPECT_FALSE(inverse.properties.contains("label_padding_value"));
    EXPECT_EQ(inverse.properties.paramText("allow_dimension_change"), std::string("true"));

    PadOperation valued({1, 1}, {0, 0}, {0, 0}, PaddingMode::Zero, 2.5, PaddingMode::Zero, 4);
    inverse = valued.inverseSpecs();
    EXPECT_EQ(inverse.properties.paramText("padding_value"), std::string("2.5"));
    EXPECT_EQ(inverse.properties.paramText("label_padding_mode"), std::string("zero"));
    // The label value is an unsigned char but must be written as the number 4, not as a character,
    // to be parsed back below.
    EXPECT_EQ(inverse.properties.paramText("label_padding_value"), std::string("4"));
    // The inverse configures a Pad that undoes the amounts.
    PadOperation undo;
    EXPECT_TRUE(undo.configure(inverse.properties));
    EXPECT_EQ(undo.p_padSizeX.value(), Eigen::Vector2i(-1, -1));
    EXPECT_EQ(undo.padding.labelValue.value(), std::optional<unsigned char>(4));
}

// --- rows on both paths and every pixel type --------------------------------------------------------------

namespace {

template <typename T>
class PadRows : public ::testing::Test
{
};
using ElementTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(PadRows, ElementTypes);

} // namespace

// Pads single rows in x and compares them voxel by voxel for each mode, on both paths and for
// every pixel type in the list.
TYPED_TEST(PadRows, ModesOnBothPaths)
{
    using T = TypeParam;
    const PixelType type = PixelType(Utils::pixelTypeId<T>());
    // a = 1, b = 2, c = 3, d = 4, v = 1.
    struct Case
    {
        PaddingMode mode;
        int width, before, after;
        std::vector<double> out;
    };
    // Mirror reflects about the edge voxel without repeating it. With width 3 the pattern 1 2 3 2
    // repeats every 4 voxels, so the 4 voxels after the end read 2 1 2 3. A width of 1 has no
    // neighbour to reflect and repeats its one voxel. Negative amounts crop: with (-1, 2) on 1 2 3
    // 4 the first voxel goes and the end is still reflected about 4.
    const Case cases[] = {
        {PaddingMode::Mirror, 3, 2, 4, {3, 2, 1, 2, 3, 2, 1, 2, 3}},
        {PaddingMode::Mirror, 2, 3, 3, {2, 1, 2, 1, 2, 1, 2, 1}},
        {PaddingMode::Mirror, 1, 2, 2, {1, 1, 1, 1, 1}},
        {PaddingMode::Clamp, 3, 2, 2, {1, 1, 1, 2, 3, 3, 3}},
        {PaddingMode::Clamp, 4, -1, 2, {2, 3, 4, 4, 4}},
        {PaddingMode::Mirror, 4, -1, 2, {2, 3, 4, 3, 2}},
        {PaddingMode::Mirror, 4, 2, -1, {3, 2, 1, 2, 3}},
        {PaddingMode::Zero, 3, 1, 2, {0, 1, 2, 3, 0, 0}},
    };
    for (bool gpu : {false, true})
    {
        GpuPath path(gpu);
        for (const Case& c : cases)
        {
            // Values start at 1, so a border of zeros can be told from the image.
            auto set = std::make_shared<SharedImageSet>(TestImages::image(ImageDescriptor(type, c.width), 1.0));
            PadOperation op({c.before, c.after}, {0, 0}, {0, 0}, c.mode);
            auto out = op.processImages(set);
            ASSERT_NE(out, set);
            EXPECT_EQ(elements(*out), c.out) << (gpu ? "GPU " : "CPU ") << paddingModeToString(c.mode) << " " << c.width
                                             << " (" << c.before << ", " << c.after << ")";
            EXPECT_EQ(out->get(0)->descriptor().pixelType(), type);
        }
    }
}

TEST(PadOperation, BothPathsAgreeOnAVolumeWithChannels)
{
    // Every mode with amounts on every axis, also crops, on a 4 x 3 x 3 frame of two channels.
    auto input = TestImages::set(1, 4, 3, 3, 2, PixelTypes::SHORT);
    for (PaddingMode mode : {PaddingMode::Zero, PaddingMode::Mirror, PaddingMode::Clamp})
    {
        // The sizes become 4 + 2 - 1, 3 + 1 + 3 and 3 - 1 + 2. Three rows after a height of 3 make
        // Mirror turn back twice: they read rows 1, 0 and 1.
        PadOperation op({2, -1}, {1, 3}, {-1, 2}, mode);
        auto cpu = op.processImages(input);
        // Declared after the first run, so that only the second is on the GPU path.
        GpuPath path;
        auto gpu = op.processImages(input);
        EXPECT_EQ(gpu->get(0)->descriptor().dimensions(), Eigen::Vector3i(5, 7, 4));
        EXPECT_EQ(elements(*gpu), elements(*cpu)) << paddingModeToString(mode);
        EXPECT_TRUE(gpu->get(0)->matrixToWorld().isApprox(cpu->get(0)->matrixToWorld()));
    }
}

// --- geometry, errors and special values ------------------------------------------------------------------

TEST(PadOperation, CropKeepsVoxelsAtTheirWorldPositions)
{
    for (bool gpu : {false, true})
    {
        GpuPath path(gpu);
        auto input = placedSet(1, {10, 4, 3});
        auto out = PadOperation({-2, -3}, {1, 0}, {0, 2}, PaddingMode::Clamp).processImages(input);
        SharedImage& frame = *out->get(0);
        EXPECT_EQ(frame.descriptor().dimensions(), Eigen::Vector3i(5, 5, 5));
        EXPECT_EQ(frame.descriptor().spacing(), Eigen::Vector3d(0.5, 2, 3));
        auto* typed = TypedImage<float>::cast(frame.mem());
        auto* old = TypedImage<float>::cast(input->get(0)->mem());
        // New voxel (0, 1, 0) is old voxel (2, 0, 0).
        EXPECT_EQ(typed->value(0, 1, 0), old->value(2, 0, 0));
        // An old index is the new one minus the amount before, so (2, -1, 0) is added. The two
        // points are the first and last voxels that came from the input: (4, 4, 2) was (6, 3, 2).
        for (const Eigen::Vector3d& v : {Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(4, 4, 2)})
            EXPECT_TRUE(frame.pixelToWorld(v).isApprox(input->get(0)->pixelToWorld(v + Eigen::Vector3d(2, -1, 0))))
                << v.transpose();
    }
}

TEST(PadOperation, CropLargerThanTheImageFails)
{
    auto input = TestImages::set(1, 10, 8);
    // Copied before the call, to show that a refused crop leaves the input's voxels as they were.
    const std::vector<double> before = elements(*input);
    // The two crops add up to all 10 columns, so a result of width 0 already counts as too large a
    // crop.
    PadOperation op({-5, -5});
    try
    {
        op.processImages(input);
        FAIL() << "expected an error";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.PadOperation] Negative padding is larger than image size. Got padding "
                                         "[(-5, -5), (0, 0), (0, 0)] for image size [10, 8, 1]");
    }
    EXPECT_EQ(elements(*input), before);
    EXPECT_EQ(input->get(0)->descriptor().width(), 10);
}

TEST(PadOperation, UnitAxesAndDimensionChange)
{
    DataItem item;
    item.set("img", placedSet(2, {3, 2, 1}));
    PadOperation grow({0, 0}, {0, 0}, {1, 1});
    grow.setRecordIdentifier("z");
    grow.process(item);
    EXPECT_EQ(imagesOf(item, "img")->get(1)->descriptor().slices(), 3);

    auto input = placedSet(2, {3, 2, 1});
    // The frames now differ in depth, 1 slice and 4, so the test can tell whether the decision is
    // made per frame or for the run.
    input->replace(1, placedSet(1, {3, 2, 4})->getShared(0));
    item.set("img", input);
    PadOperation keep({0, 0}, {0, 0}, {1, 1}, PaddingMode::Mirror, {}, {}, {}, false);
    keep.setRecordIdentifier("z");
    keep.process(item);
    auto out = imagesOf(item, "img");
    EXPECT_EQ(out->get(0)->descriptor().slices(), 1);
    // The first frame's unit axis switches z off for the later frames of the run too.
    EXPECT_EQ(out->get(1)->descriptor().slices(), 4);
    EXPECT_TRUE(out->get(0)->matrixToWorld().isApprox(input->get(0)->matrixToWorld()));
    const auto* entry = inversionEntry(item, "img", "z");
    ASSERT_TRUE(entry && entry->context);
    PaddingDoneDataComponent done;
    done.configure(&*entry->context);
    ASSERT_EQ(done.infos.size(), 1u);
    ASSERT_EQ(done.infos[0].padSizes.size(), 2u);
    // The record holds the amounts applied, zeros, not the (1, 1) asked for; undoing must not crop
    // slices that were never added.
    EXPECT_EQ(done.infos[0].padSizes[0].z, Eigen::Vector2i(0, 0));
    EXPECT_EQ(done.infos[0].padSizes[1].z, Eigen::Vector2i(0, 0));
}

TEST(PadOperation, ZeroValues)
{
    // A label map with its own Zero mode and value.
    auto labels = TestImages::set(1, 2, 2, 1, 1, PixelTypes::UBYTE);
    // Label settings apply by modality, not by pixel type; the images below have the same type
    // without it.
    labels->setModality(Data::LABEL);
    PadOperation labelOp({1, 0}, {0, 0}, {0, 0}, PaddingMode::Mirror, {}, PaddingMode::Zero, 3);
    auto images = TestImages::set(1, 2, 2, 1, 1, PixelTypes::UBYTE);
    for (bool gpu : {false, true})
    {
        GpuPath path(gpu);
        // The rows 0 1 and 2 3 each get a 3 in front; as images they get their mirrored neighbours
        // 1 and 3.
        EXPECT_EQ(elements(*labelOp.processImages(labels)), (std::vector<double>{3, 0, 1, 3, 2, 3}));
        // Images keep the image mode.
        EXPECT_EQ(elements(*labelOp.processImages(images)), (std::vector<double>{1, 0, 1, 3, 2, 3}));
    }

    // 2.5 on int16: rounded by the GPU path's store, truncated by the CPU path's fill; 0 without a value.
    auto shorts = TestImages::set(1, 2, 2, 1, 1, PixelTypes::SHORT);
    PadOperation valued({1, 0}, {0, 0}, {0, 0}, PaddingMode::Zero, 2.5);
    EXPECT_EQ(elements(*valued.processImages(shorts))[0], 2);
    EXPECT_EQ(elements(*PadOperation({1, 0}, {0, 0}, {0, 0}, PaddingMode::Zero).processImages(shorts))[0], 0);
    // From here to the end of the test the GPU path is in use, so the CPU checks have to come
    // before it.
    GpuPath path;
    EXPECT_EQ(elements(*valued.processImages(shorts))[0], 3);
    EXPECT_EQ(elements(*PadOperation({1, 0}, {0, 0}, {0, 0}, PaddingMode::Zero).processImages(shorts))[0], 0);
    // With shift and scale the border stores the value itself.
    shorts->get(0)->setShiftScale(10, 2);
    EXPECT_EQ(elements(*valued.processImages(shorts))[0], 3);
}

TEST(PadOperation, RecordsUnderTheRecordIdentifier)
{
    DataItem item;
    auto input = placedSet(2, {4, 3, 1});
    item.set("img", input);
    PadOperation op({1, 2}, {0, -1}, {0, 0}, PaddingMode::Clamp);
    op.setRecordIdentifier("pad");
    op.process(item);

    auto out = imagesOf(item, "img");
    ASSERT_EQ(out->size(), 2);
    const auto* entry = inversionEntry(item, "img", "pad");
    ASSERT_TRUE(entry);
    // Pad's inverse is another Pad, yet the entry also carries the per-frame record as its
    // context.
    EXPECT_EQ(entry->toSpecs().name, "Pad");
    ASSERT_TRUE(entry->context);
    const Properties* info = entry->context->subProperties("PaddingDoneInfo 1");
    ASSERT_TRUE(info);
    EXPECT_FALSE(entry->context->subProperties("PaddingDoneInfo 2"));
    for (const char* name : {"originalDescriptorWorld 1", "originalDescriptorWorld 2", "PadSize 1", "PadSize 2"})
        EXPECT_TRUE(info->subProperties(name)) << name;
    EXPECT_FALSE(info->subProperties("PadSize 3"));
    PaddingDoneDataComponent done;
    done.configure(&*entry->context);
    ASSERT_EQ(done.infos.size(), 1u);
    EXPECT_TRUE(done.infos[0].originalDescriptors[1].isApprox(input->get(1)->descriptorWorld()));
    EXPECT_EQ(done.infos[0].padSizes[1].x, Eigen::Vector2i(1, 2));
    EXPECT_EQ(done.infos[0].padSizes[1].y, Eigen::Vector2i(0, -1));

    // No record without identifier or entry; all-zero amounts return the same set.
    auto plain = TestImages::set(1, 3, 3);
    PadOperation noEntry({1, 1});
    noEntry.setRecordIdentifier("none");
    // Here processImages is called directly, not through process, and the result then has the
    // component but no entries in it.
    auto padded = noEntry.processImages(plain);
    ASSERT_TRUE(padded->components().get<InversionComponent>());
    EXPECT_TRUE(padded->components().get<InversionComponent>()->infos().empty());
    PadOperation zero;
    zero.setRecordIdentifier("pad");
    EXPECT_EQ(zero.processImages(plain), plain);
    // The input must not gain a component, neither from the padding above nor from the zero run
    // that returns it.
    EXPECT_FALSE(plain->components().get<InversionComponent>());
}

TEST(PadOperation, FramesWithOnlyAGpuCopyArePadded)
{
    auto memory = TestImages::set(1, 3, 3);
    auto gpuOnly = std::make_shared<SharedImageSet>(
        std::make_shared<SharedImage>(std::make_shared<GlImage>(*memory->get(0)->mem())));
    // Fatal, because a frame that also had a memory copy would not test what this case is about.
    ASSERT_FALSE(gpuOnly->get(0)->hasMem());
    PadOperation op({1, 1}, {1, 1}, {0, 0}, PaddingMode::Clamp);
    // Taken on the CPU path from the memory image, before the switch below.
    const std::vector<double> expected = elements(*op.processImages(memory));
    GpuPath path;
    EXPECT_EQ(elements(*op.processImages(gpuOnly)), expected);
}

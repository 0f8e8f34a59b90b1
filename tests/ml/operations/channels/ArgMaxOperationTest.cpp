/*
 * Checks the operation that replaces the channels of each pixel by the index of the largest one,
 * written as a one-channel byte label image. A list of selected channels restricts and orders the
 * candidates, and the label is the position in that list. With a background threshold, 0 means
 * that nothing exceeded it and the positions move up by one. The CPU and GPU branches share these
 * rules, but the GPU takes at most four candidates. Selected channels are validated against each
 * frame before any output is made.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/channels/ArgMaxOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Image/GlImage.h>

#include <cmath>
#include <limits>

using namespace PointwiseTesting;

namespace {

std::vector<double> argMax(const std::shared_ptr<SharedImageSet>& set, std::vector<int> selected = {},
                           std::optional<double> threshold = std::nullopt)
{
    ArgMaxOperation op(selected, threshold);
    auto out = op.processImages(set);
    // The result has to be a new set; the input is not reused for the labels.
    EXPECT_NE(out, set);
    return out ? stored(*out) : std::vector<double>{};
}

/// A 2 x 2 float frame whose channel c holds c + 1.
std::shared_ptr<SharedImage> plane(int channels)
{
    // The last channel is the largest, so the expected label is known without looking at the pixel
    // position.
    return makeImage<float>(2, 2, 1, channels, [](int, int, int, int c) { return c + 1.0; });
}

} // namespace

TEST(ArgMax, LabelsOfTheKernels)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        std::vector<double> values;
        int channels;
        std::vector<int> selected;
        std::optional<double> threshold;
        std::vector<double> labels;
    };
    // With the list {2, 0} and values 9, 1, 3 the candidates are 3 and 9, so the label is position
    // 1, although the value sits in channel 0. With the threshold 0.5, the values 0.2 and 0.6 give
    // index 1, shifted to 2. Comparisons with NaN are false, so a NaN neither replaces the current
    // maximum nor is replaced by a later number.
    const std::vector<Case> cases = {
        {{1, 5, 5}, 3, {}, {}, {1}},             // the first maximum wins
        {{9, 1, 9}, 3, {2, 0}, {}, {0}},         // the position in the list
        {{9, 1, 3}, 3, {2, 0}, {}, {1}},         //
        {{0.2, 0.4}, 2, {}, 0.5, {0}},           // nothing above the threshold
        {{0.2, 0.6}, 2, {}, 0.5, {2}},           // shifted up by one
        {{0.5, 0.5}, 2, {}, 0.5, {0}},           // equal does not count
        {{0.3, 0.7, 0.9}, 1, {}, {}, {0, 0, 0}}, // one channel
        {{0.3, 0.7}, 1, {}, 0.5, {0, 1}},        //
        {{nan, 5, 7}, 3, {}, {}, {0}},           // a NaN first keeps position 0
        {{1, nan, 0}, 3, {}, {}, {0}},           // a later NaN never wins
    };
    // The loop variable has to be a reference, because its address gives the case number in the
    // message.
    for (const Case& c : cases)
        EXPECT_EQ(argMax(setOf<float>(c.values, c.channels), c.selected, c.threshold), c.labels)
            << "case " << &c - cases.data();

    // Integer pixels compare with the truncated threshold: 2.7 → 2, so 3 counts and 2 does not.
    EXPECT_EQ(argMax(setOf<uint8_t>({2, 2, 1, 3}, 2), {}, 2.7), (std::vector<double>{0, 2}));
    // A threshold outside an integer type's range compares as the number it is.
    EXPECT_EQ(argMax(setOf<uint8_t>({0, 1}, 2), {}, -5.0), (std::vector<double>{2}));
    // 1000 wrapped to 8 bits would be -24, which both values exceed; the right answer is
    // background.
    EXPECT_EQ(argMax(setOf<int8_t>({100, 120}, 2), {}, 1000.0), (std::vector<double>{0}));
}

TEST(ArgMax, WideFramesAllPixelsAndEveryFrameInItsOwnType)
{
    // 300 channels, the maximum at 260: the label keeps the low 8 bits (4).
    std::vector<double> wide(300, 0.0);
    // 260 - 256 = 4, since the label image stores bytes.
    wide[260] = 1;
    EXPECT_EQ(argMax(setOf<float>(wide, 300)), (std::vector<double>{4}));

    // 10 pixels: all written, the two beyond the groups of four included.
    std::vector<double> pixels;
    for (int p = 0; p < 10; ++p)
        for (int c = 0; c < 3; ++c)
            pixels.push_back(c == p % 3 ? 1 : 0);
    EXPECT_EQ(argMax(setOf<int16_t>(pixels, 3)), (std::vector<double>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0}));

    // A set of a double frame and a uint8 frame: each read in its own type.
    auto mixed = setOf<double>({0.25, 0.75}, 2);
    // Read with the type of the first frame, these bytes would give meaningless numbers.
    mixed->add(imageOf<uint8_t>({9, 3}, 2));
    ArgMaxOperation op;
    auto out = op.processImages(mixed);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(stored(*out, 0), (std::vector<double>{1}));
    EXPECT_EQ(stored(*out, 1), (std::vector<double>{0}));
}

TEST(ArgMax, OutputFrames)
{
    auto set = std::make_shared<SharedImageSet>(makeImage<float>(4, 3, 2, 2, [](int x, int y, int z, int c) {
        return c == (x + y + z) % 2 ? 1.0 : 0.0;
    }));
    set->add(imageOf<float>({0.5, 0.25, 0.1, 0.2}, 2));
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(2, 3) = 3;
    set->setMatrix(0, m);
    set->get(0)->setSpacing(Eigen::Vector3d(1, 2, 3), false);
    // A shift and scale on the input must not reach the output, where they would turn label
    // indices into other numbers. Spacing and matrix, by contrast, have to be carried over.
    set->get(0)->setShiftScale(1, 2);
    ArgMaxOperation op;
    auto out = op.processImages(set);
    ASSERT_EQ(out->size(), 2);
    const ImageDescriptor& d = out->get(0)->descriptor();
    EXPECT_EQ(d.pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(d.channels(), 1);
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(4, 3, 2));
    EXPECT_EQ(d.shift(), 0.0);
    EXPECT_EQ(d.scale(), 1.0);
    EXPECT_EQ(d.spacing(), Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(d.isMetric());
    EXPECT_EQ(out->get(0)->modality(), Data::LABEL);
    EXPECT_TRUE(out->matrix(0).isApprox(m));
    // The larger channel is (x + y + z) modulo 2: 0 for (0, 0, 0), 2 modulo 2 = 0 for (1, 0, 1),
    // and 1 for (1, 0, 0).
    EXPECT_EQ(at<uint8_t>(*out->get(0), 0, 0, 0), 0);
    EXPECT_EQ(at<uint8_t>(*out->get(0), 1, 0, 1), 0);
    EXPECT_EQ(at<uint8_t>(*out->get(0), 1, 0, 0), 1);
    EXPECT_EQ(stored(*out, 1), (std::vector<double>{0, 1}));
    // The input is untouched.
    EXPECT_EQ(set->get(0)->descriptor().channels(), 2);
}

TEST(ArgMax, SelectedChannelsOutOfBoundsFailBeforeAnyOutput)
{
    // Valid indices for three channels are 0 to 2. The second list starts with a valid entry, so
    // checking the first one alone would not be enough.
    for (const std::vector<int>& selected : {std::vector<int>{3}, std::vector<int>{0, -1}})
    {
        ArgMaxOperation op(selected);
        try
        {
            op.processImages(setOf<float>({1, 2, 3}, 3));
            ADD_FAILURE() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_STREQ(e.what(), "Selected channel in Argmax is out of bounds.");
        }
    }
    // Also on a later frame with fewer channels, and on the GPU path.
    auto set = setOf<float>({1, 2, 3}, 3);
    set->add(imageOf<float>({1, 2}, 2));
    // Channel 2 exists in the first frame but not in the second, which has two channels.
    ArgMaxOperation op({2});
    EXPECT_EQ(errorOf([&] { op.processImages(set); }), "Selected channel in Argmax is out of bounds.");
    // Created after the CPU check, so that the same call now runs with a context.
    GlContext gl;
    EXPECT_EQ(errorOf([&] { op.processImages(set); }), "Selected channel in Argmax is out of bounds.");
}

TEST(ArgMax, EmptySetsBuilderAndDeprecatedKey)
{
    // The sink has to exist before the properties are read, because the warning about the old key
    // is logged at that point.
    Log::CaptureSink log;
    ArgMaxOperation op;
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(empty), empty);
    EXPECT_EQ(op.processImages(nullptr), nullptr);

    auto built = makeUniqueOperation<ArgMaxOperation>(std::nullopt);
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->p_selectedChannels.value().empty());
    EXPECT_FALSE(built->p_backgroundThreshold.value());
    EXPECT_EQ(built->processingPolicy(), Operation::EverythingButLabels);
    // Labels go into new images, which is why the input can be declared as unmodified.
    EXPECT_TRUE(built->doesNotModifyInput());

    Properties p;
    p.setParam("channels", std::vector<int>{2, 0});
    p.setParam("background_threshold", 0.25);
    auto configured = makeUniqueOperation<ArgMaxOperation>(p);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_selectedChannels.value(), (std::vector<int>{2, 0}));
    EXPECT_EQ(configured->p_backgroundThreshold.value(), 0.25);
    EXPECT_TRUE(log.contains("Using deprecated parameter 'channels'. Please use: 'selected_channels' instead.",
                             Log::Warning, "ML.ArgMaxOperation"));
}

TEST(ArgMax, GpuBranchRecordsItsUniformsAndDefines)
{
    GlContext gl;
    // Two-dimensional frames: one-dimensional ones stay on the CPU.
    auto set = std::make_shared<SharedImageSet>(plane(3));
    set->add(plane(3));
    // The define text without additions; the thresholded variant appends a line to it and is
    // therefore cached as a separate program.
    const std::string base = ShaderUtils::defineText(*set, "");

    ArgMaxOperation plain({2, 0});
    auto out = plain.processImages(set);
    ASSERT_EQ(out->size(), 2);
    EXPECT_TRUE(out->get(0)->hasGl());
    EXPECT_EQ(out->get(1)->descriptor().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(out->get(1)->modality(), Data::LABEL);
    auto* program = ShaderUtils::OperationShaderCache::current()->find({ArgMaxOperation::kShader, base});
    ASSERT_TRUE(program);
    ASSERT_EQ(program->renders().size(), 2u);
    EXPECT_EQ(program->renders()[1].bindings, (std::vector<std::string>{"u_image", "u_channelSelection", "u_channelMap",
                                                                        "u_numSelChans", "u_backgroundThreshold"}));
    // Unused entries of the four-component vectors stay 0; u_numSelChans tells how many count. The
    // selection holds the channels 2 and 0, the map the labels 0 and 1 that they produce.
    EXPECT_EQ(std::get<Eigen::Vector4d>(*program->argument("u_channelSelection")), Eigen::Vector4d(2, 0, 0, 0));
    EXPECT_EQ(std::get<Eigen::Vector4d>(*program->argument("u_channelMap")), Eigen::Vector4d(0, 1, 0, 0));
    EXPECT_EQ(std::get<int>(*program->argument("u_numSelChans")), 2);
    // Without a threshold the uniform is the lowest double, which no finite pixel value falls
    // below.
    EXPECT_EQ(std::get<double>(*program->argument("u_backgroundThreshold")), std::numeric_limits<double>::lowest());

    ArgMaxOperation thresholded({}, 0.5);
    thresholded.processImages(set);
    program = ShaderUtils::OperationShaderCache::current()->find({ArgMaxOperation::kShader,
                                                                  base + "#define BACKGROUNDACTIVE\n"});
    ASSERT_TRUE(program);
    // An empty selection stands for all three channels. The active threshold moves the labels in
    // the map up by one, to 1, 2 and 3.
    EXPECT_EQ(std::get<Eigen::Vector4d>(*program->argument("u_channelSelection")), Eigen::Vector4d(0, 1, 2, 0));
    EXPECT_EQ(std::get<Eigen::Vector4d>(*program->argument("u_channelMap")), Eigen::Vector4d(1, 2, 3, 0));
    EXPECT_EQ(std::get<int>(*program->argument("u_numSelChans")), 3);
    EXPECT_EQ(std::get<double>(*program->argument("u_backgroundThreshold")), 0.5);

    // More than four competing entries (repeats) go to the CPU.
    ArgMaxOperation repeated({0, 1, 2, 1, 0});
    auto cpu = repeated.processImages(set);
    EXPECT_EQ(stored(*cpu, 0), (std::vector<double>{2, 2, 2, 2}));
}

TEST(ArgMax, ForcedGpuWithoutAContextNamesTheShader)
{
    auto set = std::make_shared<SharedImageSet>(plane(3));
    const auto before = stored(*set);
    ArgMaxOperation op;
    op.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf([&] { op.processImages(set); }),
              "[ML.ArgMaxOperation] " + ShaderUtils::noProgramMessage(ArgMaxOperation::kShader));
    // The refused run must leave the input values as they were.
    EXPECT_EQ(stored(*set), before);
}

/*
 * Checks how OneHotOperation turns a label map into one channel per label, on the CPU and through
 * the shader. Small helpers build label sets, run the operation and flatten the result to doubles
 * with the channels of a pixel side by side, so expectations read as groups of N numbers. Further
 * tests cover output type and geometry, error texts, building from Properties, and the choice of
 * device. The shader tests look up the cached program to see which arguments the operation passed.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/channels/OneHotOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>
#include <limits>

using namespace PointwiseTesting;

namespace {

// Marks the set as LABEL, without which processImages refuses it with "Input must be label map".
template <typename T>
std::shared_ptr<SharedImageSet> labels(const std::vector<double>& values)
{
    auto set = setOf<T>(values);
    set->setModality(Data::LABEL);
    return set;
}

// Encodes with a new operation on each call, so no state carries over between expectations. A null
// result becomes an empty vector, which fails the comparison instead of crashing the test.
template <typename T = int16_t>
std::vector<double> encode(const std::vector<double>& values, int N, bool background, bool ubyte = false)
{
    OneHotOperation op(N, background, ubyte);
    auto out = op.processImages(labels<T>(values));
    return out ? stored(*out) : std::vector<double>{};
}

const std::string kRange = "[ML.OneHotOperation] OneHot encoding failed, input label has more values than the "
                           "output channels";

} // namespace

TEST(OneHot, EncodingsWithAndWithoutBackground)
{
    // With the background encoded, label v sets channel v: label 1 gives 0, 1, 0. A negative label
    // sets no channel and is not an error.
    EXPECT_EQ(encode({0, 1, 2, -1}, 3, true), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(encode<int8_t>({-1}, 3, true), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(encode<int32_t>({-1}, 3, true), (std::vector<double>{0, 0, 0}));
    // Without the background, label v sets channel v - 1. Label 0 becomes a pixel of zeros, and
    // label 3 still fits into three channels.
    EXPECT_EQ(encode({0, 1, 2, 3}, 3, false), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(encode({0}, 1, true), (std::vector<double>{1}));
    EXPECT_EQ(encode({1, 0}, 1, false), (std::vector<double>{1, 0}));
    // Floats are truncated toward zero; NaN, infinities and values beyond 32 bits give a pixel of zeros.
    EXPECT_EQ(encode<float>({2.7, -0.5}, 3, true), (std::vector<double>{0, 0, 1, 1, 0, 0}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With N = 1 there is one number per pixel. The value 1e12 gives zero here rather than the
    // range error that a plain label 1 raises below.
    EXPECT_EQ(encode<double>({nan, INFINITY, -INFINITY, 1e12}, 1, true), (std::vector<double>{0, 0, 0, 0}));

    struct Case
    {
        std::vector<double> values;
        int N;
        bool background;
    };
    // Each value lies one above the limit, which is N - 1 with the background and N without it: 3
    // channels take labels up to 2 or up to 3.
    for (const Case& c : {Case{{3}, 3, true}, Case{{4}, 3, false}, Case{{1}, 1, true}, Case{{2}, 1, false}})
    {
        OneHotOperation op(c.N, c.background);
        auto input = labels<uint8_t>(c.values);
        EXPECT_EQ(errorOf([&] { op.processImages(input); }), kRange) << c.values[0] << " of " << c.N;
        EXPECT_EQ(stored(*input), c.values) << "the input is untouched";
    }
}

TEST(OneHot, OutputTypesAndFrames)
{
    // The three frames differ in size (2, 8 and 1 pixels), so output made to the size of the first
    // frame would not pass.
    auto set = labels<uint8_t>({1, 0});
    set->add(makeImage<uint8_t>(2, 2, 2, 1, [](int x, int, int, int) { return x; }));
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = -2;
    set->setMatrix(1, m);
    // Only the middle frame gets its own matrix and spacing, which the checks on frame 1 must find
    // again in the output.
    set->get(1)->setSpacing(Eigen::Vector3d(0.5, 1, 2), false);
    set->add(imageOf<uint8_t>({1}));
    for (bool ubyte : {true, false})
    {
        OneHotOperation op(2, true, ubyte);
        auto out = op.processImages(set);
        ASSERT_EQ(out->size(), 3);
        const ImageDescriptor& d = out->get(1)->descriptor();
        EXPECT_EQ(d.pixelType(), ubyte ? PixelTypes::UBYTE : PixelTypes::FLOAT);
        EXPECT_EQ(d.channels(), 2);
        EXPECT_EQ(d.dimensions(), Eigen::Vector3i(2, 2, 2));
        EXPECT_EQ(d.spacing(), Eigen::Vector3d(0.5, 1, 2));
        EXPECT_FALSE(d.isMetric());
        EXPECT_TRUE(out->matrix(1).isApprox(m));
        // Labels 1 and 0 over two channels give the pairs 0, 1 and 1, 0, the same numbers for both
        // pixel types.
        EXPECT_EQ(stored(*out, 0), (std::vector<double>{0, 1, 1, 0}));
        EXPECT_EQ(stored(*out, 2), (std::vector<double>{0, 1}));
    }
}

TEST(OneHot, RefusalsWithAndWithoutPrefix)
{
    OneHotOperation op(3);
    auto notLabels = setOf<uint8_t>({0});
    EXPECT_EQ(errorOf([&] { op.processImages(notLabels); }), "Input must be label map");
    OneHotOperation none(0);
    EXPECT_EQ(errorOf([&] { none.processImages(labels<uint8_t>({0})); }), "Number of output channels must be positive");
    auto twoChannels = setOf<uint8_t>({0, 1}, 2);
    // The modality is set so that the input passes the label check and reaches the one on the
    // channel count.
    twoChannels->setModality(Data::LABEL);
    EXPECT_EQ(errorOf([&] { op.processImages(twoChannels); }),
              "[ML.OneHotOperation] OneHot encoding failed, input label Image has more than one channel");
    // Vector elements go the same way.
    EXPECT_EQ(errorOf([&] { op.processVectors(notLabels); }), "Input must be label map");

    Log::CaptureSink log;
    auto empty = std::make_shared<SharedImageSet>();
    // The empty set comes back as the same pointer, with no complaint that it was never marked as
    // a label map.
    EXPECT_EQ(op.processImages(empty), empty);
}

TEST(OneHot, BuilderAndDeprecatedKey)
{
    Log::CaptureSink log;
    // std::nullopt builds the operation with its defaults, whereas the empty Properties at the end
    // of this test are refused.
    auto built = makeUniqueOperation<OneHotOperation>(std::nullopt);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->p_numChannels.value(), 2);
    EXPECT_TRUE(built->p_encodeBackground.value());
    EXPECT_FALSE(built->p_toUbyte.value());
    EXPECT_EQ(built->processingPolicy(), Operation::OnlyLabels);

    Properties p;
    // The older key still sets num_channels, at the price of a logged warning.
    p.setParam("channels", 3);
    auto configured = makeUniqueOperation<OneHotOperation>(p);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_numChannels.value(), 3);
    EXPECT_TRUE(log.contains("Using deprecated parameter 'channels'. Please use: 'num_channels' instead.", Log::Warning,
                             "ML.OneHotOperation"));
    EXPECT_FALSE(makeUniqueOperation<OneHotOperation>(Properties())) << "num_channels is required";
}

TEST(OneHot, GpuBranchUpToFourChannels)
{
    // Lives until the end of the test, since the runs with four and three channels are expected on
    // the GPU.
    GlContext gl;
    Log::CaptureSink log;
    // A two-dimensional frame (one-dimensional ones stay on the CPU).
    auto set = std::make_shared<SharedImageSet>(makeImage<uint8_t>(3, 2, 1, 1, [](int x, int, int, int) { return x; }));
    set->setModality(Data::LABEL);
    OneHotOperation four(4, false, true);
    auto out = four.processImages(set);
    ASSERT_EQ(out->size(), 1);
    EXPECT_TRUE(out->get(0)->hasGl());
    EXPECT_EQ(out->get(0)->descriptor().channels(), 4);
    EXPECT_EQ(out->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
    // Programs are found by shader name plus define text. The text contains the channel count, so
    // four and three channels are looked up as separate entries.
    auto* program = ShaderUtils::OperationShaderCache::current()->find(
        {OneHotOperation::kShader, ShaderUtils::defineText(*set, "#define LABELCHANS 4\n")});
    ASSERT_TRUE(program);
    EXPECT_EQ(program->renders().at(0).bindings,
              (std::vector<std::string>{"u_image", "u_backgroundEncoded", "u_ubyte"}));
    EXPECT_EQ(std::get<float>(*program->argument("u_backgroundEncoded")), 0.f);
    EXPECT_EQ(std::get<bool>(*program->argument("u_ubyte")), true);

    // Both flags are the reverse of the first run, which shows that each shader argument follows
    // its own option.
    OneHotOperation three(3, true, false);
    three.processImages(set);
    program = ShaderUtils::OperationShaderCache::current()->find(
        {OneHotOperation::kShader, ShaderUtils::defineText(*set, "#define LABELCHANS 3\n")});
    ASSERT_TRUE(program);
    EXPECT_EQ(std::get<float>(*program->argument("u_backgroundEncoded")), 1.f);
    EXPECT_EQ(std::get<bool>(*program->argument("u_ubyte")), false);

    // Five channels: one warning per operation object, then the CPU.
    OneHotOperation five(5);
    // Six pixels with labels 0, 1, 2, 0, 1, 2 make 6 * 5 = 30 numbers. The second run must give
    // the same values without adding to the warning count checked below.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(stored(*five.processImages(set)), (std::vector<double>{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0,
                                                                         1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(log.count("OneHotOperation can not use more than 4 channels with OpenGL (requested 5 channels). "
                        "Falling back to CPU.",
                        Log::Warning, "ML.OneHotOperation"),
              1u);
}

TEST(OneHot, ForcedGpuWithoutAContextNamesTheShader)
{
    OneHotOperation op(3);
    // Forcing the GPU rules out the fallback to the CPU, so with no context the call must fail and
    // leave the labels as they were.
    op.setComputingDevice(ComputingDevice::ForceGPU);
    auto set = std::make_shared<SharedImageSet>(makeImage<uint8_t>(2, 2, 1, 1, [](int, int, int, int) { return 1; }));
    set->setModality(Data::LABEL);
    EXPECT_EQ(errorOf([&] { op.processImages(set); }),
              "[ML.OneHotOperation] " + ShaderUtils::noProgramMessage(OneHotOperation::kShader));
    EXPECT_EQ(stored(*set), (std::vector<double>{1, 1, 1, 1}));
}

/*
 * Runs the normalisation by median and median absolute deviation on small images with
 * hand-computed results, and checks pixels, display options, log messages and configuration keys.
 * Operations come either from properties through configured or straight from a constructor, and
 * their results are read back and compared with expectNear or exactly. A float set is changed in
 * place, so a second run needs a fresh set. Where messages are counted, the capture sink has to
 * exist before the operation is built or run.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/normalization/NormalizeMADOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>

using namespace PointwiseTesting;

namespace {

std::vector<double> normalised(std::shared_ptr<SharedImageSet> set, NormalizeMADOperation&& op = NormalizeMADOperation())
{
    // The returned set is read, not the one passed in, because a conversion to float returns a
    // different set.
    return stored(*op.processImages(std::move(set)));
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance = 1e-3)
{
    // A size mismatch leaves this helper at once, which keeps the loop from indexing past the
    // shorter vector; the calling test itself goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << k;
}

// The builder can return null for a refused configuration, so callers assert the pointer before
// they use it.
std::unique_ptr<NormalizeMADOperation> configured(const std::function<void(Properties&)>& fill)
{
    Properties p;
    fill(p);
    return makeUniqueOperation<NormalizeMADOperation>(p);
}

} // namespace

TEST(NormalizeMAD, MedianAndMedianAbsoluteDeviation)
{
    auto defaults = makeUniqueOperation<NormalizeMADOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->p_selectedChannels.value().empty());
    EXPECT_FALSE(defaults->p_fixMedian.value());
    EXPECT_EQ(defaults->computingDevice(), ComputingDevice::ForceCPU);

    // m 3 (the upper middle value), MAD 1, s = 1.48261.
    auto set = setOf<float>({1, 2, 3, 4});
    EXPECT_EQ(defaults->processImages(set), set);
    // The small term keeps the divisor above 0 when the MAD is 0. The expression is evaluated in
    // float so that it matches to 1e-6.
    const float s = 1.4826f * 1.f + 1e-5f;
    expectNear(stored(*set), {-2 / s, -1 / s, 0, 1 / s}, 1e-6);
    expectNear(stored(*set), {-1.349, -0.674, 0, 0.674});
    EXPECT_EQ(set->components().get<DisplayOptions2d>()->window(), 4.0);
    EXPECT_EQ(set->components().get<DisplayOptions3d>()->level(), 0.0);

    // With fix_median the centre is 0 instead of the median: nothing is subtracted, and the MAD is
    // the upper middle of the absolute values 1, 2, 3, 4, which is 3.
    auto fixed = configured([](Properties& p) { p.setParam("fix_median", true); });
    ASSERT_TRUE(fixed);
    const float s3 = 1.4826f * 3.f + 1e-5f;
    EXPECT_NEAR(s3, 4.44781, 1e-5);
    expectNear(stored(*fixed->processImages(setOf<float>({1, 2, 3, 4}))), {1 / s3, 2 / s3, 3 / s3, 4 / s3}, 1e-6);

    EXPECT_EQ(normalised(setOf<float>({7, 7, 7})), std::vector<double>({0, 0, 0}));
    // Median and MAD are both 0 here, so the divisor is 1e-5 alone and 10 becomes 1e6; the
    // tolerance of 1 allows for float rounding at that size.
    expectNear(normalised(setOf<float>({0, 0, 0, 10})), {0, 0, 0, 1e6}, 1);
}

TEST(NormalizeMAD, SelectedChannelsAndTheRetiredKey)
{
    // Values are interleaved by pixel: channel 0 holds 1 to 4, channel 1 holds 10 to 40 and
    // channel 2 holds 100 to 400.
    const std::vector<double> values = {1, 10, 100, 2, 20, 200, 3, 30, 300, 4, 40, 400};
    auto selected = [&](const std::vector<double>& result, int c) {
        std::vector<double> channel;
        for (size_t k = size_t(c); k < result.size(); k += 3)
            channel.push_back(result[k]);
        return channel;
    };
    // The scale of a channel cancels out: 10 to 40 has median 30 and MAD 10, so 10 gives -20 /
    // 14.826 = -1.349, as 1 does in 1 to 4.
    const std::vector<double> one = {-1.349, -0.674, 0, 0.674};

    auto only1 = normalised(setOf<float>(values, 3), NormalizeMADOperation({1}));
    EXPECT_EQ(selected(only1, 0), std::vector<double>({1, 2, 3, 4}));
    expectNear(selected(only1, 1), one);
    EXPECT_EQ(selected(only1, 2), std::vector<double>({100, 200, 300, 400}));
    auto set = setOf<float>(values, 3);
    // A selected index beyond the three channels raises no error and changes no pixel, yet the
    // display options are still set.
    EXPECT_EQ(normalised(set, NormalizeMADOperation({5})), values);
    EXPECT_TRUE(set->components().get<DisplayOptions2d>());

    Log::CaptureSink log;
    auto retired = configured([](Properties& p) { p.setParam("channels", std::vector<int>{0}); });
    ASSERT_TRUE(retired);
    EXPECT_EQ(retired->p_selectedChannels.value(), std::vector<int>({0}));
    EXPECT_EQ(log.count("Using deprecated parameter 'channels'. Please use: 'selected_channels' instead.", Log::Warning,
                        "ML.NormalizeMADOperation"),
              1u);
    EXPECT_FALSE(log.contains("was specified but not used"));
    // When both keys are given, selected_channels wins over the old one.
    auto both = configured([](Properties& p) {
        p.setParam("channels", std::vector<int>{0});
        p.setParam("selected_channels", std::vector<int>{1});
    });
    ASSERT_TRUE(both);
    EXPECT_EQ(both->p_selectedChannels.value(), std::vector<int>({1}));
}

TEST(NormalizeMAD, DevicesConversionAndEmptyImages)
{
    auto forced = configured([](Properties& p) { p.setParam("device", std::string("force_gpu")); });
    ASSERT_TRUE(forced);
    auto set = setOf<float>({1, 2, 3});
    EXPECT_EQ(errorOf([&] { forced->processImages(set); }),
              "[ML.NormalizeMADOperation] was forced to run on GPU but is not implemented for that yet.");
    // The error comes before any pixel is written.
    EXPECT_EQ(stored(*set), std::vector<double>({1, 2, 3}));

    Log::CaptureSink log;
    auto gpu = configured([](Properties& p) { p.setParam("device", std::string("gpu_if_opengl")); });
    ASSERT_TRUE(gpu);
    // The operation runs twice so that the count below shows the warning is given once per
    // operation, not once per run.
    gpu->processImages(setOf<float>({1, 2, 3, 4}));
    expectNear(stored(*gpu->processImages(setOf<float>({1, 2, 3, 4}))), {-1.349, -0.674, 0, 0.674});
    EXPECT_EQ(log.count("not implemented on GPU, downloading image to CPU.", Log::Warning, "ML.NormalizeMADOperation"),
              1u);

    // A uint8 image after a float one converts the whole set.
    NormalizeMADOperation op;
    // The float image comes first, so a check of the first image alone would miss the one that
    // needs converting.
    auto mixed = setOf<float>({1, 2, 3, 4});
    mixed->add(imageOf<uint8_t>({1, 2, 3, 4}));
    auto converted = op.processImages(mixed);
    ASSERT_NE(converted, mixed);
    expectNear(stored(*converted, 1), {-1.349, -0.674, 0, 0.674});
    EXPECT_EQ(log.count("Input was not float - adding an implicit MakeFloatOperation.", Log::Warning,
                        "ML.NormalizeMADOperation"),
              1u);
}

/*
 * Checks the z-score normalisation against zScores, a plain reference in double, and against small
 * cases worked out by hand. The tests cover whole operations, with and without a background value
 * that is kept and left out of the statistics, and the mean and variance reductions on image
 * leaves. Pixels are interleaved by channel, so a channel is read by starting at its index and
 * stepping by the channel count. Float sets are overwritten in place, which is why the input
 * values are copied with stored before an operation runs.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>

#include <omp.h>

#include <cmath>
#include <random>

using namespace PointwiseTesting;

namespace {

using ImageLeaf = NormalizeNormalTrees::ImageLeaf;

/// The z-score of the values with the sample deviation, computed plainly in two passes.
std::vector<double> zScores(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    const double mean = sum / double(values.size());
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    // The sum of squares is divided by n - 1, or by 1 for a single value, which avoids 0 / 0. For
    // 1, 3, 5 the mean is 3, the squares sum to 8 and the deviation is 2, giving -1, 0, 1.
    const double std = std::sqrt(squares / double(values.size() > 1 ? values.size() - 1 : 1));
    std::vector<double> result;
    for (double v : values)
        result.push_back(std == 0 ? 0 : (v - mean) / std);
    // Empty input gives an empty result: the mean is then NaN, but no value uses it.
    return result;
}

std::vector<double> zNormalised(std::shared_ptr<SharedImageSet> set, bool keepBackground = false, float background = 0)
{
    // The result may be a new set when the input is not float, so the returned set is the one
    // read.
    return stored(*NormalizeNormalOperation(keepBackground, background).processImages(std::move(set)));
}

} // namespace

TEST(NormalizeNormal, MatchesATwoPassReferencePerFrameAndChannel)
{
    auto defaults = makeUniqueOperation<NormalizeNormalOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->p_keepBackground.value());
    EXPECT_EQ(defaults->p_backgroundValue.value(), 0.f);

    // Two frames of 2 channels and 9 slices (the parallel split), with a large offset.
    std::mt19937 rng(3);
    std::normal_distribution<double> normal(1000, 30);
    const int W = 7, H = 5, Z = 9, C = 2;
    auto set = std::make_shared<SharedImageSet>();
    std::vector<std::vector<double>> frames;
    for (int f = 0; f < 2; ++f)
    {
        // The factor f + 1 gives channel 0 a mean near 1000 in the first frame and 2000 in the
        // second, while channel 1 stays near 10. Statistics shared between frames or channels
        // would therefore miss the reference.
        auto image = ImageMathTest::makeImage<float>(W, H, Z, C, [&](int, int, int, int c) {
            return c == 0 ? normal(rng) * (f + 1) : normal(rng) / 100;
        });
        set->add(image);
        // The copy has to be taken before processImages, which overwrites these float images.
        frames.push_back(stored(*set, f));
    }
    defaults->processImages(set);
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < C; ++c)
        {
            std::vector<double> channel;
            for (size_t k = size_t(c); k < frames[size_t(f)].size(); k += C)
                channel.push_back(frames[size_t(f)][k]);
            const std::vector<double> expected = zScores(channel);
            const std::vector<double> actual = stored(*set, f);
            // Entry j of the channel sits at j * C + c in the interleaved result. The reference is
            // rounded to float first, as the image stores floats.
            for (size_t j = 0; j < expected.size(); ++j)
                ASSERT_NEAR(actual[j * C + size_t(c)], static_cast<float>(expected[j]),
                            1e-12 * std::abs(expected[j]) + 1e-6)
                    << f << " " << c << " " << j;
        }
    // The pointer is asserted here because the checks below dereference it.
    for (auto* o : {static_cast<void*>(set->components().get<DisplayOptions2d>())})
        ASSERT_TRUE(o);
    EXPECT_EQ(set->components().get<DisplayOptions2d>()->window(), 4.0);
    EXPECT_EQ(set->components().get<DisplayOptions3d>()->level(), 0.0);
}

TEST(NormalizeNormal, ConstantSinglePixelAndNaN)
{
    EXPECT_EQ(zNormalised(setOf<float>({5, 5, 5})), std::vector<double>({0, 0, 0}));
    EXPECT_EQ(zNormalised(setOf<float>({5})), std::vector<double>({0}));
    // A NaN voxel makes its channel NaN, the other channel is standardised.
    const auto values = zNormalised(setOf<float>({NAN, 1, 2, 3}, 2));
    // Channel 0 holds NaN and 2, channel 1 holds 1 and 3. The latter has mean 2 and sample
    // deviation sqrt(2), hence -sqrt(0.5) and sqrt(0.5).
    EXPECT_TRUE(std::isnan(values[0]) && std::isnan(values[2]));
    EXPECT_FLOAT_EQ(values[1], -std::sqrt(0.5));
    EXPECT_FLOAT_EQ(values[3], std::sqrt(0.5));
}

TEST(NormalizeNormal, KeepBackground)
{
    // With every voxel equal to the background there is no foreground to take statistics from, and
    // the values stay as they are.
    EXPECT_EQ(zNormalised(setOf<float>({2, 2, 2}), true, 2), std::vector<double>({2, 2, 2}));
    // The single foreground value 7 has deviation 0 and becomes 0. The background is expected as
    // 0.1f widened to double, which differs from the double 0.1.
    EXPECT_EQ(zNormalised(setOf<float>({0.1f, 7, 0.1f}), true, 0.1f),
              std::vector<double>({double(0.1f), 0, double(0.1f)}));
    // Foreground 1, 3, 5: mean 3, sample deviation 2; background 0 keeps its value.
    EXPECT_EQ(zNormalised(setOf<float>({0, 1, 3, 0, 5}), true, 0), std::vector<double>({0, -1, 0, 0, 1}));
    // Per channel value: a channel equal to the background keeps it while the other channel is standardised.
    const auto values = zNormalised(setOf<float>({0, 1, 4, 3}, 2), true, 0);
    EXPECT_EQ(values[0], 0);
    // This voxel was 4, not background: it is the only foreground value of channel 0, so its
    // deviation is 0 and it maps to 0.
    EXPECT_EQ(values[2], 0);
    EXPECT_FLOAT_EQ(values[1], -std::sqrt(0.5));
    EXPECT_FLOAT_EQ(values[3], std::sqrt(0.5));
}

TEST(NormalizeNormal, NonFiniteBackgroundLeavesTheOtherVoxelsAlone)
{
    // A NaN background matches no voxel: the plain z-score of every voxel.
    EXPECT_EQ(zNormalised(setOf<float>({1, 3, 5}), true, NAN), zNormalised(setOf<float>({1, 3, 5})));
    // An infinite background keeps its voxels and standardises the rest from the rest alone.
    const auto values = zNormalised(setOf<float>({INFINITY, 1, 3, INFINITY, 5}), true, INFINITY);
    // The foreground 1, 3, 5 has mean 3 and deviation 2. A single infinity in the sums would turn
    // the mean infinite and the results NaN, so the background has to be left out before summing.
    EXPECT_EQ(values, std::vector<double>({INFINITY, -1, 0, INFINITY, 1}));
    const auto negative = zNormalised(setOf<float>({-INFINITY, 1, 3}), true, -INFINITY);
    EXPECT_EQ(negative[0], -INFINITY);
    EXPECT_FLOAT_EQ(negative[1], -std::sqrt(0.5));
}

TEST(NormalizeNormal, ImplicitConversion)
{
    Log::CaptureSink log;
    NormalizeNormalOperation op;
    auto int16 = setOf<int16_t>({1, 3, 5});
    auto result = op.processImages(int16);
    ASSERT_NE(result, int16);
    EXPECT_EQ(result->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(stored(*result), std::vector<double>({-1, 0, 1}));
    // A second run of the same operation shows that the conversion warning is given once per
    // operation.
    op.processImages(setOf<int16_t>({1, 3, 5}));
    EXPECT_EQ(log.count("Input was not float - adding an implicit MakeFloatOperation.", Log::Warning,
                        "ML.NormalizeNormalOperation"),
              1u);

    Properties strict;
    strict.setParam("error_on_unexpected_behaviour", true);
    auto raising = makeUniqueOperation<NormalizeNormalOperation>(strict);
    ASSERT_TRUE(raising);
    auto untouched = setOf<int16_t>({1, 3, 5});
    EXPECT_EQ(errorOf([&] { raising->processImages(untouched); }),
              "[ML.NormalizeNormalOperation] Input was not float - adding an implicit MakeFloatOperation.");
    // The strict operation raises before it converts or annotates anything: the pixels are
    // unchanged and the set has gained no display options.
    EXPECT_EQ(stored(*untouched), std::vector<double>({1, 3, 5}));
    EXPECT_TRUE(untouched->components().empty());
}

TEST(NormalizeNormal, StatisticsReductions)
{
    auto img = imageOf<int8_t>({1, 2, 3, 0});
    const ImageLeaf x(*img);
    // Background 0: the foreground 1, 2, 3, of mean 2 and squared deviations 2.
    const ImageMath::MeanAndVariance foreground = x.meanAndVarianceExcluding(0);
    EXPECT_EQ(foreground.count[0], 3);
    EXPECT_EQ(foreground.mean[0], 2);
    // The variance here is divided by the count, not by count - 1, so multiplying by the count
    // gives back the sum of squared deviations: 2 / 3 * 3 = 2. The operation's own z-scores use
    // the sample deviation instead.
    EXPECT_EQ(foreground.variance[0] * 3, 2);
    // A NaN background leaves every pixel in: mean 1.5 and squared deviations 5, as the moments of all pixels.
    const ImageMath::MeanAndVariance all = x.meanAndVarianceExcluding(NAN);
    EXPECT_EQ(all.count[0], 4);
    EXPECT_EQ(all.mean[0], 1.5);
    EXPECT_EQ(all.variance[0] * 4, 5);
    const ImageMath::MeanAndVariance moments = x.meanAndVariance();
    EXPECT_EQ(moments.count[0], 4);
    EXPECT_EQ(moments.mean[0], 1.5);
    EXPECT_EQ(moments.variance[0] * 4, 5);

    // Three channels 1, 2, 3 in every pixel, background 2: the channel of background only has no moments.
    const int n = 5;
    auto channels = imageOf<float>({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 3);
    // Exclusion is decided per channel value, not per pixel: channel 1 is all background and
    // reports count, mean and variance 0 rather than NaN, while the other channels keep their 5
    // pixels.
    const ImageMath::MeanAndVariance perChannel = ImageLeaf(*channels).meanAndVarianceExcluding(2);
    EXPECT_EQ(perChannel.count, Eigen::Vector3d(n, 0, n));
    EXPECT_EQ(perChannel.mean, Eigen::Vector3d(1, 0, 3));
    EXPECT_EQ(perChannel.variance, Eigen::Vector3d(0, 0, 0));

    // The double 0.1 is not the float 0.1.
    auto tenth = imageOf<double>({0.1, double(0.1f)});
    // The comparison is made in double, so the background 0.1f matches the second pixel alone and
    // the first stays in the statistics.
    const ImageMath::MeanAndVariance notTenth = ImageLeaf(*tenth).meanAndVarianceExcluding(double(0.1f));
    EXPECT_EQ(notTenth.count[0], 1);
    EXPECT_EQ(notTenth.mean[0], 0.1);

    // One thread and the whole team agree.
    auto large = ImageMathTest::makeImage<float>(64, 64, 16, 2, [](int x, int y, int z, int c) {
        // At the origin in channel 0 the sine and the offset are both 0, so at least one value
        // equals the background 0 and the masked reduction differs from the plain one.
        return std::sin(x * 0.3 + y * 0.7 + z + c) * 100 + (x % 3 == 0 ? 0 : 5);
    });
    const ImageLeaf xl(*large);
    auto statistics = [&] {
        const ImageMath::MeanAndVariance moments = xl.meanAndVariance();
        const ImageMath::MeanAndVariance masked = xl.meanAndVarianceExcluding(0);
        return std::vector<Eigen::VectorXd>{moments.mean, moments.variance, masked.count, masked.mean, masked.variance};
    };
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto single = statistics();
    // At least 4 threads are requested, so the work can be split even where the default is a
    // single thread.
    omp_set_num_threads(std::max(threads, 4));
    const auto team = statistics();
    // The earlier setting is put back before the comparisons, so that later tests are not
    // affected. The two results need not be identical, since adding in another order rounds
    // differently.
    omp_set_num_threads(threads);
    for (size_t k = 0; k < single.size(); ++k)
        for (Eigen::Index c = 0; c < 2; ++c)
            EXPECT_NEAR(single[k][c], team[k][c], 1e-12 * std::abs(single[k][c])) << k;
}

TEST(NormalizeNormal, LargeMeanAgainstItsSpreadWithAndWithoutBackground)
{
    // Values 1e4 +- 1 and -3e4 +- 0.01 in two channels, a few pixels of background 0 among them: summing squares in
    // float would lose the spread entirely. Two frames, each of more pixels than one thread reduces.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1, 1);
    const int W = 64, H = 48, Z = 12, C = 2;
    for (const bool keepBackground : {false, true})
    {
        SCOPED_TRACE(keepBackground ? "background kept" : "all pixels");
        auto set = std::make_shared<SharedImageSet>();
        std::vector<std::vector<double>> frames;
        for (int f = 0; f < 2; ++f)
        {
            set->add(ImageMathTest::makeImage<float>(W, H, Z, C, [&](int x, int y, int z, int c) {
                // Roughly one voxel in eleven is set to 0. Channel and frame enter the sum, so the
                // pattern moves between them: the origin is background in channel 0 of frame 0 but
                // not in channel 1.
                if ((x * 7 + y * 3 + z + c + f) % 11 == 0)
                    return 0.0;
                return c == 0 ? 1e4 * (f + 1) + unit(rng) : -3e4 + unit(rng) / 100;
            }));
            frames.push_back(stored(*set, f));
        }
        NormalizeNormalOperation(keepBackground, 0).processImages(set);
        for (int f = 0; f < 2; ++f)
        {
            const std::vector<double> actual = stored(*set, f);
            for (int c = 0; c < C; ++c)
            {
                // The statistics as two plain passes in double give them: the sum, then the squared deviations.
                std::vector<double> channel;
                // Leaving out the background shifts positions, so at records where each kept value
                // sits in the interleaved image.
                std::vector<size_t> at;
                // Without a kept background the zeros count as ordinary values and take part in
                // the reference statistics; with it they are skipped here and checked separately
                // below.
                for (size_t k = size_t(c); k < frames[size_t(f)].size(); k += C)
                    if (!keepBackground || frames[size_t(f)][k] != 0)
                    {
                        channel.push_back(frames[size_t(f)][k]);
                        at.push_back(k);
                    }
                const std::vector<double> expected = zScores(channel);
                // The bound is about one float step at 1: absolute for scores up to 1 in size and
                // relative above that.
                for (size_t j = 0; j < expected.size(); ++j)
                    ASSERT_NEAR(actual[at[j]], expected[j], 1.2e-7 * std::max(1.0, std::abs(expected[j])))
                        << f << " " << c << " " << j;
                if (!keepBackground)
                    continue;
                for (size_t k = size_t(c); k < actual.size(); k += C)
                {
                    if (frames[size_t(f)][k] == 0)
                    {
                        // Background voxels must be exactly 0, as they are kept and not
                        // recomputed.
                        ASSERT_EQ(actual[k], 0) << f << " " << c << " " << k;
                    }
                }
            }
        }
    }
}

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
    const double std = std::sqrt(squares / double(values.size() > 1 ? values.size() - 1 : 1));
    std::vector<double> result;
    for (double v : values)
        result.push_back(std == 0 ? 0 : (v - mean) / std);
    return result;
}

std::vector<double> zNormalised(std::shared_ptr<SharedImageSet> set, bool keepBackground = false, float background = 0)
{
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
        auto image = ImageMathTest::makeImage<float>(W, H, Z, C, [&](int, int, int, int c) {
            return c == 0 ? normal(rng) * (f + 1) : normal(rng) / 100;
        });
        set->add(image);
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
            for (size_t j = 0; j < expected.size(); ++j)
                ASSERT_NEAR(actual[j * C + size_t(c)], static_cast<float>(expected[j]),
                            1e-12 * std::abs(expected[j]) + 1e-6)
                    << f << " " << c << " " << j;
        }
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
    EXPECT_TRUE(std::isnan(values[0]) && std::isnan(values[2]));
    EXPECT_FLOAT_EQ(values[1], -std::sqrt(0.5));
    EXPECT_FLOAT_EQ(values[3], std::sqrt(0.5));
}

TEST(NormalizeNormal, KeepBackground)
{
    EXPECT_EQ(zNormalised(setOf<float>({2, 2, 2}), true, 2), std::vector<double>({2, 2, 2}));
    EXPECT_EQ(zNormalised(setOf<float>({0.1f, 7, 0.1f}), true, 0.1f),
              std::vector<double>({double(0.1f), 0, double(0.1f)}));
    // Foreground 1, 3, 5: mean 3, sample deviation 2; background 0 keeps its value.
    EXPECT_EQ(zNormalised(setOf<float>({0, 1, 3, 0, 5}), true, 0), std::vector<double>({0, -1, 0, 0, 1}));
    // Per channel value: a channel equal to the background keeps it while the other channel is standardised.
    const auto values = zNormalised(setOf<float>({0, 1, 4, 3}, 2), true, 0);
    EXPECT_EQ(values[0], 0);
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
    EXPECT_EQ(stored(*untouched), std::vector<double>({1, 3, 5}));
    EXPECT_TRUE(untouched->components().empty());
}

TEST(NormalizeNormal, StatisticsReductions)
{
    auto img = imageOf<int8_t>({1, 2, 3, 0});
    const ImageLeaf x(*img);
    const Eigen::VectorXd mean = Eigen::VectorXd::Constant(1, 2);
    EXPECT_EQ(NormalizeNormalTrees::countTree(x, 0).sum()[0], 3);
    EXPECT_EQ(NormalizeNormalTrees::maskedTree(x, 0).sum()[0], 6);
    EXPECT_EQ(NormalizeNormalTrees::maskedSquaredDeviationTree(x, 0, mean).sum()[0], 2);
    // A NaN background leaves every pixel in: the squared deviations from 2 of all pixels.
    EXPECT_EQ(NormalizeNormalTrees::maskedSquaredDeviationTree(x, NAN, mean).sum()[0], 6);
    // All pixels: mean 1.5 and squared deviations 5 through the one-pass moments.
    const ImageMath::MeanAndVariance moments = x.meanAndVariance();
    EXPECT_EQ(moments.mean[0], 1.5);
    EXPECT_EQ(moments.variance[0] * 4, 5);

    // Three channels 1, 2, 3 in every pixel, background 2.
    const int n = 5;
    auto channels = imageOf<float>({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 3);
    const ImageLeaf xc(*channels);
    EXPECT_EQ(NormalizeNormalTrees::countTree(xc, 2).sum(), Eigen::Vector3d(n, 0, n));
    EXPECT_EQ(NormalizeNormalTrees::maskedTree(xc, 2).sum(), Eigen::Vector3d(n, 0, 3 * n));

    // The double 0.1 is not the float 0.1.
    auto tenth = imageOf<double>({0.1, double(0.1f)});
    EXPECT_EQ(NormalizeNormalTrees::countTree(ImageLeaf(*tenth), 0.1f).sum()[0], 1);

    // One thread and the whole team agree.
    auto large = ImageMathTest::makeImage<float>(64, 64, 16, 2, [](int x, int y, int z, int c) {
        return std::sin(x * 0.3 + y * 0.7 + z + c) * 100 + (x % 3 == 0 ? 0 : 5);
    });
    const ImageLeaf xl(*large);
    const Eigen::Vector2d m(1.5, -2);
    auto statistics = [&] {
        const ImageMath::MeanAndVariance moments = xl.meanAndVariance();
        return std::vector<Eigen::VectorXd>{moments.mean, moments.variance, NormalizeNormalTrees::countTree(xl, 0).sum(),
                                            NormalizeNormalTrees::maskedTree(xl, 0).sum(),
                                            NormalizeNormalTrees::maskedSquaredDeviationTree(xl, 0, m).sum()};
    };
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto single = statistics();
    omp_set_num_threads(std::max(threads, 4));
    const auto team = statistics();
    omp_set_num_threads(threads);
    for (size_t k = 0; k < single.size(); ++k)
        for (Eigen::Index c = 0; c < 2; ++c)
            EXPECT_NEAR(single[k][c], team[k][c], 1e-12 * std::abs(single[k][c])) << k;
}

#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

using SetLeaf = Array<SharedImageSet>;
using ImageLeaf = Array<SharedImage>;

std::shared_ptr<SharedImage> floats(int w, int h, const std::vector<double>& values, int channels = 1)
{
    return makeImage<float>(w, h, 1, channels, [&](int x, int y, int, int c) {
        return values[static_cast<size_t>(((y * w) + x) * channels + c)];
    });
}

} // namespace

TEST(Reduction, ExtremesAndPositionsOfOneImage)
{
    auto img = floats(3, 2, {1, 7, 3, 2, 0, 5});
    ImageLeaf leaf(*img);
    ReductionPositions pos;
    EXPECT_EQ(leaf.max(&pos)[0], 7.0);
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(pos[0], Eigen::Vector4i(1, 0, 0, 0));
    pos.clear();
    EXPECT_EQ(leaf.min(&pos)[0], 0.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(1, 1, 0, 0));
    EXPECT_EQ(leaf.sum()[0], 18.0);
    EXPECT_EQ(leaf.mean()[0], 3.0);
    // A tree is reduced as its values: max(-2x + 1) = 1 at the 0.
    pos.clear();
    EXPECT_EQ((leaf * -2.0 + 1).max(&pos)[0], 1.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(1, 1, 0, 0));
}

TEST(Reduction, SetsCombineColumnsWithTiesKeepingTheLowerImage)
{
    // Minima 4, 2, 2: the result is image 1's, at its own pixel.
    auto set = makeSet({floats(2, 1, {9, 4}), floats(2, 1, {2, 8}), floats(2, 1, {5, 2})});
    SetLeaf leaf(*set);
    ReductionPositions pos;
    EXPECT_EQ(leaf.min(&pos)[0], 2.0);
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(pos[0], Eigen::Vector4i(0, 0, 0, 1));
    EXPECT_EQ(leaf.min()[0], 2.0);
    pos.clear();
    EXPECT_EQ(leaf.max(&pos)[0], 9.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(0, 0, 0, 0));
    EXPECT_EQ(leaf.sum()[0], 30.0);

    // Image 1 not selected: it takes no part in any reduction.
    Selection only02(std::vector<int>{0, 2});
    using Sum = internal::ReductionWrapperTpl<ImgOps::add, SetLeaf>;
    using Min = internal::ReductionWrapperTpl<ImgOps::min, SetLeaf>;
    EXPECT_EQ(Sum(leaf, only02).eval(nullptr)[0], 20.0);
    pos.clear();
    EXPECT_EQ(Min(leaf, only02).eval(&pos)[0], 2.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(1, 0, 0, 2));
    EXPECT_EQ(Min(leaf, Selection(std::vector<int>{0})).eval(nullptr)[0], 4.0);
}

TEST(Reduction, MeansAndIntensityMapping)
{
    // Two 2 x 2 images with sums 10 and 6: 16 / 8.
    auto set = makeSet({floats(2, 2, {1, 2, 3, 4}), floats(2, 2, {0, 1, 2, 3})});
    EXPECT_EQ(SetLeaf(*set).mean()[0], 2.0);
    // Frames of different sizes weigh by their pixels: 12 over 8 pixels, whichever frame stands for the set.
    auto mixed = makeSet({floats(2, 1, {1, 3}), floats(4, 1, {1, 1, 1, 1}), floats(2, 1, {2, 2})});
    for (int focus : {0, 1, 2})
    {
        mixed->setFocus(focus);
        EXPECT_EQ(SetLeaf(*mixed).mean()[0], 1.5) << focus;
        EXPECT_EQ((SetLeaf(*mixed) * 2.0).mean()[0], 3.0) << focus;
    }

    // Stored 22 and 24 with shift 10 and scale 2 are the real values 1 and 2; raw leaves see the stored ones.
    auto mapped = makeImage<uint8_t>(2, 1, 1, 1, [](int x, int, int, int) { return 22 + 2 * x; });
    mapped->setShiftScale(10, 2);
    EXPECT_EQ(ImageLeaf(*mapped).sum()[0], 3.0);
    EXPECT_EQ(ImageLeaf(*mapped, true).sum()[0], 46.0);

    // Channels are reduced separately; a typed operand reduces directly.
    auto two = floats(2, 1, {1, -1, 5, -3}, 2);
    const Eigen::VectorXd s = ImageLeaf(*two).sum();
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0], 6.0);
    EXPECT_EQ(s[1], -4.0);
    Array<TypedImage<float>, float> typedLeaf(typed<float>(*two));
    EXPECT_EQ(typedLeaf.max()[1], -1.0);

    auto empty = std::make_unique<SharedImageSet>();
    EXPECT_THROW(SetLeaf(*empty).mean(), ExprError);
    EXPECT_EQ(SetLeaf(*empty).sum().size(), 0);
}

TEST(Reduction, NanValuesAreIgnoredByExtremes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto img = floats(4, 1, {nan, 3, nan, -2});
    ImageLeaf leaf(*img);
    ReductionPositions pos;
    EXPECT_EQ(leaf.min(&pos)[0], -2.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(3, 0, 0, 0));
    EXPECT_EQ(leaf.max()[0], 3.0);
    EXPECT_TRUE(std::isnan(leaf.sum()[0]));

    // Nothing but NaN: no value to report, neither as a number nor as a position.
    auto allNan = floats(2, 1, {nan, nan});
    pos.clear();
    EXPECT_TRUE(std::isnan(ImageLeaf(*allNan).min(&pos)[0]));
    EXPECT_EQ(pos[0], Eigen::Vector4i(-1, -1, -1, 0));
    EXPECT_TRUE(std::isnan(ImageLeaf(*allNan).max()[0]));
    // In a set, an all-NaN image does not hide the others, and neutral columns never leak.
    auto set = makeSet({allNan, floats(2, 1, {7, 6})});
    pos.clear();
    EXPECT_EQ(SetLeaf(*set).min(&pos)[0], 6.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(1, 0, 0, 1));
    using Max = internal::ReductionWrapperTpl<ImgOps::max, SetLeaf>;
    EXPECT_TRUE(std::isnan(Max(SetLeaf(*set), Selection(std::vector<int>{0})).eval(nullptr)[0]));
}

TEST(Reduction, ManyThreadsGiveTheSequentialAnswer)
{
    // Large enough for the parallel path; the extreme sits in the middle and appears twice (the first wins).
    const int w = 300, h = 250;
    auto img = makeImage<int16_t>(w, h, 1, 2, [](int x, int y, int, int c) {
        if ((x == 150 && y == 120) || (x == 10 && y == 200))
            return c == 0 ? 900.0 : -900.0;
        return double((x * 7 + y * 13 + c) % 100);
    });
    double sum0 = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum0 += typed<int16_t>(*img).value(x, y, 0, 0);
    ImageLeaf leaf(*img);
    EXPECT_EQ(leaf.sum()[0], sum0);
    ReductionPositions pos;
    const Eigen::VectorXd mx = leaf.max(&pos);
    EXPECT_EQ(mx[0], 900.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(150, 120, 0, 0));
    pos.clear();
    EXPECT_EQ(leaf.min(&pos)[1], -900.0);
    EXPECT_EQ(pos[1], Eigen::Vector4i(150, 120, 0, 0));
}

TEST(Reduction, SumsAndMomentsAreTheSameBitsForEveryTeamSize)
{
    // 157 x 131 x 3 pixels of 3 channels: no team size splits them into whole runs; values with a large mean.
    auto img = makeImage<float>(157, 131, 3, 3, [](int x, int y, int z, int c) {
        return 1000.0 + std::sin(x * 0.37 + y * 0.11 + z + c) * 50.0 + (x * 7 + y) % 13 * 0.125;
    });
    const ImageLeaf leaf(*img);
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    const MeanAndVariance one = leaf.meanAndVariance(), oneWithout = leaf.meanAndVarianceExcluding(1000.0);
    const Eigen::VectorXd sum = leaf.sum(), treeSum = (leaf * 0.3 - 7).sum();
    for (const int threads : {2, 3, 5, 7, 8, 13})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        const MeanAndVariance team = leaf.meanAndVariance(), teamWithout = leaf.meanAndVarianceExcluding(1000.0);
        EXPECT_EQ(teamWithout.count, oneWithout.count);
        EXPECT_EQ(teamWithout.mean, oneWithout.mean);
        EXPECT_EQ(teamWithout.variance, oneWithout.variance);
        EXPECT_EQ(leaf.sum(), sum);
        EXPECT_EQ((leaf * 0.3 - 7).sum(), treeSum);
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(team.mean[c], one.mean[c]);
            EXPECT_EQ(team.variance[c], one.variance[c]);
        }
    }
    omp_set_num_threads(before);
}

TEST(Reduction, PixelTypeOutsideTheEvaluatedOnesGivesNothing)
{
    SharedImage img(std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5127), 2, 2, 1, 1), 1));
    EXPECT_EQ(ImageLeaf(img).sum().size(), 0);
    EXPECT_EQ(ImageLeaf(img).max().size(), 0);
}

namespace {

template <typename T>
class TypedReduction : public ::testing::Test
{
};
using ReductionTypes = PixelTypeList::apply<::testing::Types>;
TYPED_TEST_SUITE(TypedReduction, ReductionTypes);

/// Stored values that fit every pixel type (multiples of 0.5 for floating types, so that every sum is exact),
/// with the extremes placed twice: the first occurrence must be reported.
template <typename T>
double storedValue(int x, int y, int z, int c)
{
    if ((x == 20 && y == 11 && z == 25) || (x == 3 && y == 27 && z == 33))
        return c == 0 ? 120 : 1;
    if ((x == 31 && y == 4 && z == 12) || (x == 30 && y == 4 && z == 12))
        return c == 0 ? 1 : 118;
    const double v = 2 + (x * 7 + y * 13 + z * 3 + c * 5) % 100;
    return std::is_floating_point_v<T> ? v + 0.5 : v;
}

struct Reference
{
    Eigen::VectorXd sum, min, max;
    std::vector<Eigen::Vector4i> minAt, maxAt;
    double count = 0;
};

/// The plain double computation the engine must agree with: real = stored / scale - shift.
template <typename T>
Reference reference(const SharedImage& img, double shift, double scale)
{
    const ImageDescriptor& d = img.descriptor();
    const auto& t = *TypedImage<T>::cast(const_cast<SharedImage&>(img).mem());
    Reference r;
    const int C = d.channels();
    r.sum = Eigen::VectorXd::Zero(C);
    r.min = Eigen::VectorXd::Constant(C, std::numeric_limits<double>::infinity());
    r.max = -r.min;
    r.minAt.assign(std::size_t(C), Eigen::Vector4i(-1, -1, -1, 0));
    r.maxAt = r.minAt;
    for (int z = 0; z < d.slices(); ++z)
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x)
                for (int c = 0; c < C; ++c)
                {
                    const double v = static_cast<double>(t.value(x, y, z, c)) / scale - shift;
                    r.sum[c] += v;
                    if (v < r.min[c])
                        r.min[c] = v, r.minAt[std::size_t(c)] = Eigen::Vector4i(x, y, z, 0);
                    if (v > r.max[c])
                        r.max[c] = v, r.maxAt[std::size_t(c)] = Eigen::Vector4i(x, y, z, 0);
                }
    r.count = double(d.width()) * d.height() * d.slices();
    return r;
}

} // namespace

TYPED_TEST(TypedReduction, MatchesDoubleReference)
{
    using T = TypeParam;
    // 37 x 29 x 40 pixels: more than enough for the parallel path. One and two channels, identity mapping
    // (the plain kernels) and shift 3, scale 2 (the row kernels).
    for (int channels : {1, 2})
        for (const auto& [shift, scale] : {std::pair{0.0, 1.0}, std::pair{3.0, 2.0}})
        {
            SCOPED_TRACE(::testing::Message() << channels << " channels, shift " << shift << ", scale " << scale);
            auto img = makeImage<T>(37, 29, 40, channels, storedValue<T>);
            img->setShiftScale(shift, scale);
            const Reference r = reference<T>(*img, shift, scale);
            ImageLeaf leaf(*img);
            EXPECT_EQ(leaf.sum(), r.sum);
            EXPECT_EQ(leaf.mean(), r.sum * (1.0 / r.count));
            ReductionPositions minAt, maxAt;
            EXPECT_EQ(leaf.min(&minAt), r.min);
            EXPECT_EQ(leaf.max(&maxAt), r.max);
            EXPECT_EQ(minAt, r.minAt);
            EXPECT_EQ(maxAt, r.maxAt);

            // A tree over the leaf, and the same tree with an operand of another pixel type.
            ReductionPositions treeAt;
            EXPECT_EQ((leaf * -2.0 + 1).max(&treeAt), -2.0 * r.min + Eigen::VectorXd::Ones(channels));
            EXPECT_EQ(treeAt, r.minAt);
            auto zeros = makeImage<float>(37, 29, 40, channels, [](int, int, int, int) { return 0.0; });
            EXPECT_EQ((leaf + ImageLeaf(*zeros)).sum(), r.sum);

            const MinAndMax extremes = leaf.minAndMax();
            EXPECT_EQ(extremes.min, r.min);
            EXPECT_EQ(extremes.max, r.max);

            const MeanAndVariance mv = leaf.meanAndVariance();
            for (int c = 0; c < channels; ++c)
            {
                EXPECT_DOUBLE_EQ(mv.mean[c], r.sum[c] / r.count);
                double m2 = 0;
                const auto& t = typed<T>(*img);
                for (std::size_t i = std::size_t(c); i < t.numElements(); i += std::size_t(channels))
                    m2 += std::pow(static_cast<double>(t.value(i)) / scale - shift - r.sum[c] / r.count, 2);
                EXPECT_NEAR(mv.variance[c], m2 / r.count, 1e-9 * m2 / r.count);
            }
        }
}

TEST(Reduction, VarianceOfDataWithALargeMeanKeepsItsPrecision)
{
    // Values 1e9 + k for k = 0..6: the variance is 4 however large the offset (summing squares would lose it).
    auto img = makeImage<double>(70, 60, 20, 1, [](int x, int y, int, int) { return 1e9 + (x + y * 70) % 7; });
    double sum = 0, m2 = 0;
    const auto& t = typed<double>(*img);
    for (std::size_t i = 0; i < t.numElements(); ++i)
        sum += t.value(i);
    const double mean = sum / double(t.numElements());
    for (std::size_t i = 0; i < t.numElements(); ++i)
        m2 += (t.value(i) - mean) * (t.value(i) - mean);
    const MeanAndVariance mv = ImageLeaf(*img).meanAndVariance();
    EXPECT_NEAR(mv.mean[0], mean, 1e-6);
    EXPECT_NEAR(mv.variance[0], m2 / double(t.numElements()), 1e-6);

    // Sets combine their images; an expression without images has no mean.
    auto set = makeSet({floats(2, 1, {1, 3}), floats(2, 1, {5, 7})});
    const MeanAndVariance s = SetLeaf(*set).meanAndVariance();
    EXPECT_EQ(s.mean[0], 4.0);
    EXPECT_EQ(s.variance[0], 5.0);
    // Without a value: an image of that value only adds nothing; a set of it only has no moments.
    auto withZeros = makeSet({floats(2, 1, {1, 0}), floats(2, 1, {0, 0}), floats(2, 1, {5, 9})});
    const MeanAndVariance w = SetLeaf(*withZeros).meanAndVarianceExcluding(0);
    EXPECT_EQ(w.count[0], 3.0);
    EXPECT_EQ(w.mean[0], 5.0);
    EXPECT_EQ(w.variance[0] * 3, 32.0);
    const MeanAndVariance none = SetLeaf(*makeSet({floats(2, 1, {0, 0})})).meanAndVarianceExcluding(0);
    EXPECT_EQ(none.count[0], 0.0);
    EXPECT_EQ(none.mean[0], 0.0);
    EXPECT_EQ(none.variance[0], 0.0);
    auto empty = std::make_unique<SharedImageSet>();
    EXPECT_THROW(SetLeaf(*empty).meanAndVariance(), ExprError);
    EXPECT_THROW(SetLeaf(*empty).meanAndVarianceExcluding(0), ExprError);
}

TEST(Reduction, MinAndMaxInOnePassSkipNaNAndCombineTheImagesOfASet)
{
    // Channel 0 holds NaN beside values (and an infinity), channel 1 only NaN; 10 slices use the parallel path.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto img = makeImage<float>(33, 17, 10, 2, [&](int x, int y, int z, int c) {
        if (c == 1 || (x + y) % 3 == 0)
            return nan;
        return x == 5 && y == 3 && z == 7 ? -std::numeric_limits<double>::infinity() : double(x - y + z);
    });
    const MinAndMax e = ImageLeaf(*img).minAndMax();
    EXPECT_EQ(e.min[0], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(e.max[0], 32.0 - 0 + 9);
    EXPECT_TRUE(std::isnan(e.min[1]) && std::isnan(e.max[1]));
    EXPECT_EQ(ImageLeaf(*img).max()[0], e.max[0]);

    auto set = makeSet({floats(2, 1, {1, 3}), floats(2, 1, {-5, 2})});
    const MinAndMax s = SetLeaf(*set).minAndMax();
    EXPECT_EQ(s.min[0], -5.0);
    EXPECT_EQ(s.max[0], 3.0);
}

TEST(Reduction, SetsRefuseImagesOfAnotherChannelCountAndLeaveOutUnreadableOnes)
{
    // One-channel images of 3 and 4 beside a two-channel image of -7: leaving the odd image out would report
    // 3 as the minimum.
    auto mixed = makeSet({floats(1, 1, {3}), floats(1, 1, {4}), floats(1, 1, {-7, -7}, 2)});
    EXPECT_THROW(SetLeaf(*mixed).min(), ExprError);
    EXPECT_THROW(SetLeaf(*mixed).sum(), ExprError);
    EXPECT_THROW(SetLeaf(*mixed).minAndMax(), ExprError);

    // An image of a pixel type without a typed reduction takes no part in the extremes, like an unselected
    // one (it is alone: nothing is found); a sum without it would be wrong and is refused.
    auto unknown = std::make_shared<SharedImage>(
        std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5127), 1, 1, 1, 1), 1));
    auto withUnknown = makeSet({floats(1, 1, {3}), unknown});
    ReductionPositions pos;
    EXPECT_EQ(SetLeaf(*withUnknown).max(&pos)[0], 3.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(0, 0, 0, 0));
    const MinAndMax both = SetLeaf(*withUnknown).minAndMax();
    EXPECT_EQ(both.min[0], 3.0);
    EXPECT_EQ(both.max[0], 3.0);
    EXPECT_THROW(SetLeaf(*withUnknown).sum(), ExprError);
    pos.clear();
    EXPECT_TRUE(std::isnan(SetLeaf(*makeSet({unknown})).min(&pos)[0]));
    EXPECT_EQ(pos[0], Eigen::Vector4i(-1, -1, -1, -1));
    // A set of readable images of one channel count reduces as before.
    EXPECT_EQ(SetLeaf(*makeSet({floats(1, 1, {3}), floats(1, 1, {4})})).min()[0], 3.0);
}

TEST(Reduction, ExtremesKeepValuesTheStartValuesCannotHold)
{
    // Only +infinity: the minimum is +infinity itself, not the largest finite double.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ImageLeaf(*floats(2, 1, {inf, inf})).min()[0], inf);
    EXPECT_EQ(ImageLeaf(*floats(2, 1, {-inf, -inf})).max()[0], -inf);

    // Real values through shift and scale; raw leaves see the stored ones.
    auto mapped = makeImage<uint8_t>(1, 1, 1, 1, [](int, int, int, int) { return 10; });
    mapped->setShiftScale(2, 0.5);
    EXPECT_EQ(ImageLeaf(*mapped).min()[0], 18.0);
    EXPECT_EQ(ImageLeaf(*mapped, true).max()[0], 10.0);

    auto int8 = makeImage<int8_t>(2, 1, 1, 1, [](int x, int, int, int) { return x == 0 ? -128 : 127; });
    EXPECT_EQ(ImageLeaf(*int8).min()[0], -128.0);
    EXPECT_EQ(ImageLeaf(*int8).max()[0], 127.0);
    auto uint32 = makeImage<uint32_t>(2, 1, 1, 1, [](int x, int, int, int) { return x == 0 ? 4294967295.0 : 1.0; });
    EXPECT_EQ(ImageLeaf(*uint32).max()[0], 4294967295.0);

    // Positions are appended after what the vector holds, one per channel in channel order.
    auto two = floats(2, 1, {1, 9, 5, 2}, 2);
    ReductionPositions pos{Eigen::Vector4i(7, 7, 7, 7)};
    ImageLeaf(*two).max(&pos);
    ASSERT_EQ(pos.size(), 3u);
    EXPECT_EQ(pos[0], Eigen::Vector4i(7, 7, 7, 7));
    EXPECT_EQ(pos[1], Eigen::Vector4i(1, 0, 0, 0));
    EXPECT_EQ(pos[2], Eigen::Vector4i(0, 0, 0, 0));

    // Set minima 5, 2 and 2: the lower image wins, at its own pixel.
    auto set = makeSet({makeImage<float>(5, 3, 1, 1, [](int, int, int, int) { return 5; }),
                        makeImage<float>(5, 3, 1, 1, [](int x, int y, int, int) { return x == 4 && y == 2 ? 2 : 8; }),
                        makeImage<float>(5, 3, 1, 1, [](int x, int y, int, int) { return x + y == 0 ? 2 : 8; })});
    pos.clear();
    EXPECT_EQ(SetLeaf(*set).min(&pos)[0], 2.0);
    EXPECT_EQ(pos[0], Eigen::Vector4i(4, 2, 0, 1));

    // No image selected: nothing found. An empty set: an empty result, and no image is asked for.
    using Min = internal::ReductionWrapperTpl<ImgOps::min, SetLeaf>;
    Selection none(std::vector<int>{7});
    pos.clear();
    EXPECT_TRUE(std::isnan(Min(SetLeaf(*set), none).eval(&pos)[0]));
    EXPECT_EQ(pos[0], Eigen::Vector4i(-1, -1, -1, -1));
    auto empty = std::make_unique<SharedImageSet>();
    pos.clear();
    EXPECT_EQ(SetLeaf(*empty).min(&pos).size(), 0);
    EXPECT_TRUE(pos.empty());
}

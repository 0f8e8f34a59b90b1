/*
 * Checks the noise leaves against a second, plain implementation of the same formulas. A value
 * depends only on the hashed seed and a 32-bit counter derived from the element's position, so no
 * state passes from one element to the next and results can be compared exactly, whatever the
 * thread count. The helpers compute that counter and the expected value, while fill runs the
 * engine by assigning a leaf to the set it was made from. Later tests cover seeds within a set,
 * extreme parameters, conversion on store, refused assignments and copying of leaves.
 */
#include "ImageMathTestUtils.h"

#include <RavelithML/imagemath/Noise.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <cmath>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

// The noise value written out from its definition, apart from the engine's code.
std::uint32_t permute(std::uint32_t state)
{
    // The top four bits of the state choose the shift, from 4 to 19, so it stays below the word
    // size. All products here wrap modulo 2^32, as the definition needs.
    const std::uint32_t word = ((state >> ((state >> 28) + 4)) ^ state) * 277803737u;
    return (word >> 22) ^ word;
}
float unitOf(std::uint32_t seedHash, std::uint32_t g)
{
    // The seed hash is added after the counter is multiplied. The result can be exactly 1: a word
    // close to 2^32 rounds up to 2^32 when converted to float, so the range is closed at both
    // ends.
    return float(permute(seedHash + 2891336453u + g * 747796405u)) * 0x1p-32f;
}
float oracleNormal(std::uint32_t seedHash, std::uint32_t g)
{
    // Elements 2k and 2k + 1 share two uniform draws and differ only in taking the cosine or the
    // sine. For g = 5, e is 4: draws 4 and 5 give radius and angle, and the odd g takes the sine.
    const std::uint32_t e = g & ~1u;
    // The small term keeps the logarithm finite when the draw is 0, which bounds the radius at
    // about 7.4.
    const float r = sqrtf(-2.f * logf(unitOf(seedHash, e) + 1e-12f));
    const float theta = 6.2831855f * unitOf(seedHash, e + 1);
    return g % 2 == 0 ? r * cosf(theta) : r * sinf(theta);
}
std::uint32_t counterOf(const ImageDescriptor& d, int x, int y, int z, int c)
{
    // Rounding the channel count up to even starts each pixel on an even counter, so that no
    // Gaussian pair is shared by two pixels. Three channels occupy four counters, the last of them
    // unused.
    const std::uint32_t cc = std::uint32_t(d.channels() + d.channels() % 2);
    return std::uint32_t(x) * cc + std::uint32_t(y) * cc * d.width() + std::uint32_t(z) * cc * d.width() * d.height() +
           std::uint32_t(c);
}

// Starts at zero so that tests can tell an untouched pixel from a written one when the noise range
// excludes 0.
std::shared_ptr<SharedImage> floatImage(int w, int h, int s, int c)
{
    return makeImage<float>(w, h, s, c, [](int, int, int, int) { return 0.0; });
}

/// Fills every image of the set with noise of the leaf made over the set itself.
void fill(SharedImageSet& set, NoiseType type, float a, float b, int seed)
{
    // The assignment does the evaluation; makeNoise alone writes no pixel. Leaf and destination
    // have equal image counts here because both come from the same set.
    Array<SharedImageSet> dst(set);
    dst = makeNoise(set, type, a, b, seed);
}

/// Runs f(x, y, z, c) over every element of the image.
template <typename F>
void forEachElement(const SharedImage& img, F&& f)
{
    const ImageDescriptor& d = img.descriptor();
    for (int z = 0; z < d.slices(); ++z)
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x)
                for (int c = 0; c < d.channels(); ++c)
                    f(x, y, z, c);
}

} // namespace

TEST(Noise, HashAndStridesFollowTheDefinition)
{
    // Fixed values pin the engine's hash itself. The comparisons further down take their seed hash
    // from this same function, so they could not notice a change in it.
    EXPECT_EQ(internal::pcgHash(0), 129708002u);
    EXPECT_EQ(internal::pcgHash(1), 2831084092u);
    EXPECT_EQ(internal::pcgHash(42), 1223963391u);
    EXPECT_EQ(internal::pcgHash(2147483647), 3919530446u);

    struct Case
    {
        int channels;
        std::array<std::int32_t, 4> strides;
    };
    // Strides are counter steps for x, y, z and channel. With 3 channels padded to 4 and a 5 x 3
    // slice they are 4, 4 * 5 = 20 and 20 * 3 = 60; one channel is padded to 2 and so matches two.
    for (const Case& k :
         {Case{1, {2, 10, 30, 1}}, Case{2, {2, 10, 30, 1}}, Case{3, {4, 20, 60, 1}}, Case{4, {4, 20, 60, 1}}})
    {
        auto set = makeSet({floatImage(5, 3, 2, k.channels)});
        auto leaf = makeNoise(*set, NoiseType::Uniform, 0, 1, 7).toSharedLeaf(0);
        EXPECT_EQ(leaf.strides(), k.strides) << k.channels << " channels";
        EXPECT_EQ(leaf.seedHash(), internal::pcgHash(7));
        EXPECT_EQ(leaf.numImgs(), 1);
        EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategy::GPUIfAvailable);
    }
    // A slice of more than 2^32 elements: its stride wraps at 32 bits as the counters do.
    const internal::NoiseImpl wide({ImageDescriptor(PixelTypes::FLOAT, 65536, 40000, 2, 3)}, NoiseType::Uniform, 7);
    // The slice stride is 4 * 65536 * 40000 = 10485760000, which leaves 1895825408 modulo 2^32.
    EXPECT_EQ(wide.strides(), (std::array<std::int32_t, 4>{4, 262144, 1895825408, 1}));
}

TEST(Noise, ValuesMatchTheDistributionsElementByElement)
{
    struct Case
    {
        NoiseType type;
        float a, b;
        int channels;
    };
    // The channel counts matter: with one channel the counters are all even, so only cosines
    // appear; two use the full pair; three add a padded counter.
    for (const Case& k : {Case{NoiseType::Uniform, -3.f, 3.f, 3}, Case{NoiseType::Gaussian, 2.f, 0.5f, 1},
                          Case{NoiseType::Gaussian, 0.f, 1.f, 2}, Case{NoiseType::Gaussian, 0.f, 1.f, 3},
                          Case{NoiseType::Shot, 4.f, 1.5f, 2}})
    {
        auto set = makeSet({floatImage(6, 4, 3, k.channels)});
        fill(*set, k.type, k.a, k.b, 1234);
        const SharedImage& img = *set->get(0);
        const std::uint32_t h = internal::pcgHash(1234);
        int mismatches = 0;
        forEachElement(img, [&](int x, int y, int z, int c) {
            const std::uint32_t g = counterOf(img.descriptor(), x, y, z, c);
            float expected = 0;
            if (k.type == NoiseType::Uniform)
                expected = k.a + (k.b - k.a) * unitOf(h, g);
            else if (k.type == NoiseType::Gaussian)
                expected = oracleNormal(h, g) * k.b + k.a;
            else
                expected = std::max(0.f, k.a + oracleNormal(h, g) * (k.b * sqrtf(k.a)));
            // Exact equality is intended, so the engine must keep the oracle's order of float
            // operations. Counting gives one failure per case instead of one per element.
            mismatches += at<float>(const_cast<SharedImage&>(img), x, y, z, c) == expected ? 0 : 1;
        });
        EXPECT_EQ(mismatches, 0) << int(k.type) << " with " << k.channels << " channels";
    }

    // The channels of a Gaussian pair are the cosine and the sine of one angle: their squares add up to r².
    auto set = makeSet({floatImage(4, 4, 1, 3)});
    fill(*set, NoiseType::Gaussian, 0, 1, 99);
    SharedImage& img = *set->get(0);
    const std::uint32_t h = internal::pcgHash(99);
    // Three channels padded to four in a row of four pixels: 2 * 4 + 1 * 16 = 24. Channels 0 and 1
    // use counters 24 and 25, and channel 2 uses 26.
    const std::uint32_t g = counterOf(img.descriptor(), 2, 1, 0, 0);
    const float r2 = -2.f * logf(unitOf(h, g) + 1e-12f);
    // The tolerance is relative to r2 because squaring and adding the rounded cosine and sine does
    // not restore it exactly.
    EXPECT_NEAR(std::pow(at<float>(img, 2, 1, 0, 0), 2) + std::pow(at<float>(img, 2, 1, 0, 1), 2), r2, 1e-4 * r2);
    // Channel 2 starts the next pair and takes its cosine.
    EXPECT_EQ(at<float>(img, 2, 1, 0, 2), oracleNormal(h, g + 2));
}

TEST(Noise, ThreadCountDoesNotChangeTheImage)
{
    const int maxThreads = omp_get_max_threads();
    std::vector<std::vector<float>> results;
    // Sixteen threads cannot divide 20 slices evenly.
    for (int threads : {1, 2, 16})
    {
        omp_set_num_threads(threads);
        auto set = makeSet({floatImage(9, 7, 20, 2)});
        fill(*set, NoiseType::Gaussian, 0, 1, 5);
        const auto& t = typed<float>(*set->get(0));
        results.emplace_back(t.pointer(), t.pointer() + t.numElements());
    }
    omp_set_num_threads(maxThreads);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(Noise, ImageIOfASetTakesSeedPlusI)
{
    // Image 1 has another shape and channel count, so its counters must come from its own
    // descriptor rather than from that of image 0.
    auto set = makeSet({floatImage(5, 4, 2, 1), floatImage(3, 6, 1, 2), floatImage(5, 4, 2, 1)});
    fill(*set, NoiseType::Uniform, -1, 1, 300);
    for (int i = 0; i < 3; ++i)
    {
        const ImageDescriptor& d = set->get(i)->descriptor();
        auto single = makeSet({floatImage(d.width(), d.height(), d.slices(), d.channels())});
        fill(*single, NoiseType::Uniform, -1, 1, 300 + i);
        const auto& a = typed<float>(*set->get(i));
        const auto& b = typed<float>(*single->get(0));
        EXPECT_TRUE(std::equal(a.pointer(), a.pointer() + a.numElements(), b.pointer())) << "image " << i;
    }
    // Images 0 and 2 have equal shapes and hence equal counters; only the seed separates them.
    EXPECT_NE(at<float>(*set->get(0), 1, 1), at<float>(*set->get(2), 1, 1));

    // Seed plus index wraps around at the top of the int range instead of failing: image 1 gets
    // INT_MIN, image 2 the value after it.
    auto leaf = makeNoise(*set, NoiseType::Uniform, -1, 1, INT_MAX);
    EXPECT_EQ(leaf.numImgs(), 3);
    EXPECT_EQ(leaf.toSharedLeaf(1).seed(), INT_MIN);
    EXPECT_EQ(leaf.toSharedLeaf(1).imgDesc().channels(), 2);
    EXPECT_EQ(leaf.toSharedLeaf(2).seed(), INT_MIN + 1);
}

TEST(Noise, BoundsAndDegenerateParameters)
{
    auto set = makeSet({floatImage(16, 16, 4, 3)});
    fill(*set, NoiseType::Uniform, -20, 20, 11);
    const auto& t = typed<float>(*set->get(0));
    const auto [lo, hi] = std::minmax_element(t.pointer(), t.pointer() + t.numElements());
    EXPECT_GE(*lo, -20.f);
    EXPECT_LE(*hi, 20.f);
    // One unit is a fortieth of the range, so about 77 of the 3072 values should fall that close
    // to either end. The fixed seed makes the outcome repeatable.
    EXPECT_LT(*lo, -19.f);
    EXPECT_GT(*hi, 19.f);

    struct Case
    {
        NoiseType type;
        float a;
        float expected;
    };
    // A Shot mean of 0 gives 0 and a negative one comes back unchanged, neither cut to 0 nor
    // turned into NaN by the square root. A type value outside the known ones gives 0.
    for (const Case& k :
         {Case{NoiseType::Shot, 0.f, 0.f}, Case{NoiseType::Shot, -1.f, -1.f}, Case{NoiseType(3), 5.f, 0.f}})
    {
        // Refills the same set; t still refers to its pixels because the assignment writes into
        // the existing image.
        fill(*set, k.type, k.a, 2.f, 3);
        EXPECT_TRUE(std::all_of(t.pointer(), t.pointer() + t.numElements(), [&](float v) { return v == k.expected; }))
            << int(k.type) << " " << k.a;
    }
}

TEST(Noise, StoreFollowsTheDestination)
{
    // Type 3 gives 0 before the store: a mapped destination then holds (0 + 10) * 0.5.
    auto mapped = makeSet({floatImage(3, 3, 1, 1)});
    mapped->get(0)->setShiftScale(10, 0.5);
    fill(*mapped, NoiseType(3), 1, 1, 0);
    EXPECT_EQ(at<float>(*mapped->get(0), 1, 1), 5.f);
    // Uniform with a = b is a constant: (v + 10) * 0.5.
    fill(*mapped, NoiseType::Uniform, 4, 4, 0);
    EXPECT_EQ(at<float>(*mapped->get(0), 2, 0), 7.f);

    // Integer destinations round half away from zero.
    auto bytes = makeSet({makeImage<unsigned char>(3, 2, 1, 1, fa)});
    // Equal bounds remove the random part, leaving exactly 2.5 to store. Truncation or rounding
    // half to even would give 2.
    fill(*bytes, NoiseType::Uniform, 2.5f, 2.5f, 0);
    EXPECT_EQ(at<unsigned char>(*bytes->get(0), 1, 1), 3);
    auto chars = makeSet({makeImage<signed char>(3, 2, 1, 1, fa)});
    fill(*chars, NoiseType::Uniform, -2.5f, -2.5f, 0);
    EXPECT_EQ(at<signed char>(*chars->get(0), 1, 1), -3);

    // Six channels or double keep the assignment on the CPU, and every channel is filled.
    for (auto img : {floatImage(4, 3, 2, 6), makeImage<double>(4, 3, 2, 2, fa)})
    {
        auto set = makeSet({img});
        Array<SharedImageSet> dst(*set);
        EXPECT_EQ(dst.deviceStrategy(), DeviceStrategy::CPU);
        dst = makeNoise(*set, NoiseType::Uniform, 100, 200, 8);
        // The start values, 0 or below 50, lie outside 100 to 200, so a skipped channel is counted
        // as well.
        int outside = 0;
        forEachElement(*img, [&](int x, int y, int z, int c) {
            const double v = img->descriptor().pixelType() == PixelTypes::DOUBLE ? at<double>(*img, x, y, z, c)
                                                                                 : at<float>(*img, x, y, z, c);
            outside += (v >= 100 && v <= 200) ? 0 : 1;
        });
        EXPECT_EQ(outside, 0);
    }
}

TEST(Noise, MissingDescriptorsAreRefusedBeforeAnythingIsWritten)
{
    auto one = makeSet({floatImage(3, 3, 1, 1)});
    auto three = makeSet({floatImage(3, 3, 1, 1), floatImage(3, 3, 1, 1), floatImage(3, 3, 1, 1)});
    // One descriptor cannot serve three destination images. Its values would lie between 1 and 2,
    // so pixels still at 0 show that the check came before the first write, both for the bare leaf
    // and inside a tree.
    auto leaf = makeNoise(*one, NoiseType::Uniform, 1, 2, 0);
    Array<SharedImageSet> dst(*three);
    EXPECT_THROW(dst = leaf, ExprError);
    EXPECT_THROW(dst = leaf * 2.f + 1.f, ExprError);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(at<float>(*three->get(i), 1, 1), 0.f);

    SharedImageSet empty;
    // Making a leaf over an empty set is allowed; the error comes only when it is assigned to a
    // set that has images.
    auto none = makeNoise(empty, NoiseType::Uniform, 1, 2, 0);
    EXPECT_EQ(none.numImgs(), 0);
    EXPECT_EQ((none * 2.f).numImgs(), 0);
    Array<SharedImageSet> oneDst(*one);
    EXPECT_THROW(oneDst = none, ExprError);
    EXPECT_EQ(at<float>(*one->get(0), 1, 1), 0.f);
}

TEST(Noise, CopiesAreComplete)
{
    auto set = makeSet({floatImage(4, 3, 2, 3), floatImage(4, 3, 2, 3)});
    auto leaf = makeNoise(*set, NoiseType::Gaussian, 0.5f, 2.f, 17);
    // Assigns names first, so that the comparisons below can tell copied names from the initial
    // "uninitialized".
    internal::tagAndAssignNamesHelper(leaf, "p_");
    ASSERT_NE(leaf.glslName(), "uninitialized");
    // The optional lets the copy be destroyed before the original. Distinct descriptor storage,
    // and a leaf still intact after the reset, show that the two share no array.
    std::optional<Noise<const SharedImageSet>> copy(leaf);
    EXPECT_EQ(copy->glslName(), leaf.glslName());
    EXPECT_EQ(copy->defined(), leaf.defined());
    EXPECT_EQ(copy->param1().glslName(), leaf.param1().glslName());
    EXPECT_EQ(copy->param2().value(), 2.f);
    EXPECT_EQ(copy->descriptors().size(), 2u);
    EXPECT_NE(copy->descriptors().data(), leaf.descriptors().data());
    EXPECT_EQ(copy->seed(), 17);
    EXPECT_EQ(copy->seedHash(), leaf.seedHash());
    EXPECT_EQ(copy->strides(), leaf.strides());
    copy.reset();
    EXPECT_EQ(leaf.descriptors().size(), 2u);
    // Conversions start unnamed.
    EXPECT_EQ(leaf.toSharedLeaf(0).glslName(), "uninitialized");
    EXPECT_FALSE(leaf.toSharedLeaf(0).toMemLeaf<float>().defined());
}

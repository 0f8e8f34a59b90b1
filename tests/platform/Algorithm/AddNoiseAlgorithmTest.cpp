/*
 * Runs the noise algorithm on small images of constant or extreme values and checks repeatability,
 * statistics, rounding, clamping and refusals. The helpers build an input set, run the algorithm
 * and read the result back as doubles. Two kinds of value have to be kept apart: the stored one,
 * which the helpers fill in and read, and the real one, to which the noise is added; stored =
 * (real + shift) * scale. The algorithm object is reused within a test, so a parameter set for one
 * run stays in force for the next.
 */
#include <Ravelith/Algorithm/AddNoiseAlgorithm.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace Ravelith;

namespace {

/// A set of one image of T, w x h x s, every element `value`, under shift and scale.
template <typename T>
std::unique_ptr<SharedImageSet> constantSet(int w, int h, int s, T value, double shift = 0, double scale = 1)
{
    auto image = TypedImage<T>::create(ImageDescriptor(PixelTypeList::codeOf<T>(), w, h, s, 1));
    image->fill(value);
    image->setShiftScale(shift, scale);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image))));
    return set;
}

// Gives the stored values of the set's first image, with shift and scale not applied: an input
// filled with 10 reads back as 10 whatever its shift and scale are.
std::vector<double> values(SharedImageSet& set)
{
    const MemImage* mem = set.mem(0);
    std::vector<double> out(mem->numElements());
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = mem->valueAsDouble(k);
    return out;
}

// Takes the output out of the algorithm, so a later run cannot alter a result the caller already
// holds. The status is checked with EXPECT because the ASSERT macros can only be used in functions
// that return void.
std::unique_ptr<SharedImageSet> run(AddNoiseAlgorithm& algorithm)
{
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    return algorithm.takeOutput().extractFirstImage();
}

} // namespace

TEST(AddNoiseAlgorithm, NewSetOfTheInputsGeometryAndSameSeedSameNoise)
{
    // 12 slices: the parallel split; the result must not depend on it.
    auto input = constantSet<float>(5, 4, 12, 10.f, 2.0, 0.5);
    AddNoiseAlgorithm algorithm(input.get());
    algorithm.p_randomSeed = 7;
    algorithm.p_intensity = 0.5f;
    algorithm.p_noiseType = AddNoiseAlgorithm::Uniform;
    // Nothing is set between the two runs, so equal results show that each compute starts again
    // from the seed instead of continuing a random sequence.
    auto a = run(algorithm);
    auto b = run(algorithm);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(values(*a), values(*b));
    const ImageDescriptor& d = a->get(0)->descriptor();
    EXPECT_EQ(d.pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(5, 4, 12));
    EXPECT_EQ(d.shift(), 2.0);
    EXPECT_EQ(d.scale(), 0.5);
    // 5 * 4 * 12 = 240 elements, still at 10: the noise goes into a new set and the input is left
    // as it was.
    EXPECT_EQ(values(*input), std::vector<double>(240, 10.0));

    // Uniform noise within [-0.5, 0.5) in real units: stored 10 is real 18.
    bool changed = false;
    for (double v : values(*a))
    {
        // Turns the stored value into a real one and takes off the real input, 10 / 0.5 - 2 = 18.
        // Noise of -0.5 is stored as 9.75, which a float holds exactly, so the lower bound needs
        // no tolerance. A value just under 10.25 may round up to it, which would give exactly 0.5;
        // hence the margin at the top.
        const double noise = v / 0.5 - 2.0 - 18.0;
        EXPECT_GE(noise, -0.5);
        EXPECT_LT(noise, 0.5 + 1e-5);
        changed = changed || noise != 0;
    }
    EXPECT_TRUE(changed);

    algorithm.p_randomSeed = 8;
    EXPECT_NE(values(*run(algorithm)), values(*a));
}

TEST(AddNoiseAlgorithm, GaussianAndShotNoiseStatistics)
{
    // Double pixels keep rounding and clamping out of the statistics. With 10000 samples and a
    // deviation of 2 the mean has a standard error of 0.02, so the tolerance of 0.1 is five times
    // that; for shot noise both numbers double.
    auto input = constantSet<double>(100, 100, 1, 4.0);
    AddNoiseAlgorithm algorithm(input.get());
    algorithm.p_randomSeed = 3;
    algorithm.p_intensity = 2.f;
    // Sets the noise type, runs once and returns mean and standard deviation of the noise, in two
    // passes because the second needs the mean. The type remains set on the algorithm after the
    // call.
    auto moments = [&](int type) {
        algorithm.p_noiseType = type;
        const auto v = values(*run(algorithm));
        double sum = 0, sq = 0;
        for (double x : v)
            sum += x - 4.0;
        const double mean = sum / double(v.size());
        for (double x : v)
            sq += (x - 4.0 - mean) * (x - 4.0 - mean);
        return std::pair(mean, std::sqrt(sq / double(v.size())));
    };
    const auto [gMean, gStd] = moments(AddNoiseAlgorithm::Gaussian);
    EXPECT_NEAR(gMean, 0.0, 0.1);
    EXPECT_NEAR(gStd, 2.0, 0.1);
    // Shot noise grows with the signal: intensity * sqrt(4) = 4.
    const auto [sMean, sStd] = moments(AddNoiseAlgorithm::Shot);
    EXPECT_NEAR(sMean, 0.0, 0.2);
    EXPECT_NEAR(sStd, 4.0, 0.2);

    // The noise type is still Shot from the last call. Its strength is intensity * sqrt(0) = 0
    // here, so the image must come back unchanged.
    auto zeros = constantSet<double>(10, 10, 1, 0.0);
    algorithm.setInputImage(zeros.get());
    EXPECT_EQ(values(*run(algorithm)), std::vector<double>(100, 0.0));
}

TEST(AddNoiseAlgorithm, IntegerImagesAreStoredByTheStoreRule)
{
    auto input = constantSet<uint8_t>(50, 50, 1, 100);
    AddNoiseAlgorithm algorithm(input.get());
    algorithm.p_intensity = 3.f;
    algorithm.p_noiseType = AddNoiseAlgorithm::Uniform;
    for (double v : values(*run(algorithm)))
    {
        // Results are whole numbers, and the upper bound is inclusive because of rounding: noise
        // of 2.8 gives 102.8, which is stored as 103.
        EXPECT_EQ(v, std::round(v));
        EXPECT_GE(v, 97);
        EXPECT_LE(v, 103);
    }
}

namespace {

/// Noise on an image of T whose values lie at both ends of T's range (and one in the middle), under shift and
/// scale, against the same noise on a double image of the same real values: every result is that real value
/// rounded and clamped to T's range, never wrapped around to the other end.
template <typename T>
void expectSaturatedLike(double shift, double scale, int noiseType)
{
    SCOPED_TRACE(pixelTypeString(Utils::imageTypeId<T>()) + " shift " + std::to_string(shift) + " scale " +
                 std::to_string(scale));
    constexpr T lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
    // 12 slices: the parallel split.
    auto input = constantSet<T>(6, 5, 12, lo, shift, scale);
    auto* typed = TypedImage<T>::cast(input->mem(0));
    // Puts the maximum at elements 0, 3, 6 and so on; the others keep the lowest value, except
    // element 1.
    for (size_t k = 0; k < typed->numElements(); k += 3)
        typed->pointer()[k] = hi;
    // Halves both ends before adding, since a sum or difference of the full ends could overflow:
    // for int32 this gives -1073741824 + 1073741823 = -1.
    typed->pointer()[1] = static_cast<T>(lo / 2 + hi / 2);
    auto reals = constantSet<double>(6, 5, 12, 0.0);
    // The reference image has shift 0 and scale 1, so it stores real values directly. For uint8
    // with shift 10 and scale 0.5, stored 255 becomes 255 / 0.5 - 10 = 500 and stored 0 becomes
    // -10.
    for (size_t k = 0; k < typed->numElements(); ++k)
        TypedImage<double>::cast(reals->mem(0))->pointer()[k] = double(typed->pointer()[k]) / scale - shift;

    AddNoiseAlgorithm algorithm(input.get());
    algorithm.p_randomSeed = 7;
    algorithm.p_intensity = 2.f;
    algorithm.p_noiseType = noiseType;
    const auto noisy = values(*run(algorithm));
    // Only the input changes; seed, intensity and type stay, so both runs draw the same noise for
    // the same element and can be compared one by one.
    algorithm.setInputImage(reals.get());
    const auto exact = values(*run(algorithm));
    // Counts how often a result left the range, as the equality check alone would also pass if
    // clamping was never needed.
    size_t clampedLow = 0, clampedHigh = 0;
    for (size_t k = 0; k < noisy.size(); ++k)
    {
        // Brings the unclamped real result back to the stored scale. In the uint8 example, 500
        // plus noise of 1.4 gives (501.4 + 10) * 0.5 = 255.7, rounded to 256 and expected as 255.
        // The ends of all tested types are exact in a double, so the comparisons lose nothing.
        const double stored = std::round((exact[k] + shift) * scale);
        clampedLow += stored < lo;
        clampedHigh += stored > hi;
        ASSERT_EQ(noisy[k], std::clamp(stored, double(lo), double(hi))) << k;
    }
    // Both ends were pushed beyond the range somewhere.
    EXPECT_GT(clampedLow, 0u);
    EXPECT_GT(clampedHigh, 0u);
}

} // namespace

TEST(AddNoiseAlgorithm, IntegerResultsSaturateAtTheEndsOfTheirType)
{
    // Without a shift the low end of an unsigned type is real 0, where shot noise vanishes and
    // nothing would fall below the range. The unsigned cases therefore use Gaussian or uniform
    // noise.
    expectSaturatedLike<uint8_t>(0, 1, AddNoiseAlgorithm::Gaussian);
    expectSaturatedLike<uint8_t>(10, 0.5, AddNoiseAlgorithm::Uniform);
    expectSaturatedLike<int8_t>(0, 1, AddNoiseAlgorithm::Uniform);
    // Shot noise grows with the magnitude: both ends of int16 get some.
    expectSaturatedLike<int16_t>(0, 1, AddNoiseAlgorithm::Shot);
    expectSaturatedLike<uint16_t>(0, 1, AddNoiseAlgorithm::Gaussian);
    expectSaturatedLike<int32_t>(0, 1, AddNoiseAlgorithm::Gaussian);
    expectSaturatedLike<uint32_t>(0, 1, AddNoiseAlgorithm::Gaussian);
}

TEST(AddNoiseAlgorithm, RefusesMissingInputAndBadParameters)
{
    AddNoiseAlgorithm algorithm;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
    EXPECT_FALSE(algorithm.takeOutput().extractFirstImage());

    auto input = constantSet<float>(2, 2, 1, 1.f);
    // A valid input is set first, so that the refusals below come from the parameters and not from
    // missing input.
    algorithm.setInputImage(input.get());
    // Each pair has one bad member: a type outside the known ones, or an intensity that is not a
    // number, negative or infinite. The intensities must all be floats, or the list would mix pair
    // types and not compile.
    for (auto [type, intensity] :
         {std::pair(3, 1.f), std::pair(-1, 1.f), std::pair(0, NAN), std::pair(0, -1.f), std::pair(1, INFINITY)})
    {
        algorithm.p_noiseType = type;
        algorithm.p_intensity = intensity;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), Algorithm::Unsupported) << type << " " << intensity;
        EXPECT_FALSE(algorithm.takeOutput().extractFirstImage());
    }
}

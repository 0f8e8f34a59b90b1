#include <Ravelith/Algorithm/AddNoiseAlgorithm.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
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

std::vector<double> values(SharedImageSet& set)
{
    const MemImage* mem = set.mem(0);
    std::vector<double> out(mem->numElements());
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = mem->valueAsDouble(k);
    return out;
}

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
    auto a = run(algorithm);
    auto b = run(algorithm);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(values(*a), values(*b));
    const ImageDescriptor& d = a->get(0)->descriptor();
    EXPECT_EQ(d.pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(5, 4, 12));
    EXPECT_EQ(d.shift(), 2.0);
    EXPECT_EQ(d.scale(), 0.5);
    EXPECT_EQ(values(*input), std::vector<double>(240, 10.0));

    // Uniform noise within [-0.5, 0.5) in real units: stored 10 is real 18.
    bool changed = false;
    for (double v : values(*a))
    {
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
    auto input = constantSet<double>(100, 100, 1, 4.0);
    AddNoiseAlgorithm algorithm(input.get());
    algorithm.p_randomSeed = 3;
    algorithm.p_intensity = 2.f;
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
        EXPECT_EQ(v, std::round(v));
        EXPECT_GE(v, 97);
        EXPECT_LE(v, 103);
    }
}

TEST(AddNoiseAlgorithm, RefusesMissingInputAndBadParameters)
{
    AddNoiseAlgorithm algorithm;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
    EXPECT_FALSE(algorithm.takeOutput().extractFirstImage());

    auto input = constantSet<float>(2, 2, 1, 1.f);
    algorithm.setInputImage(input.get());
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

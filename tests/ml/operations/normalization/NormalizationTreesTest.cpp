// The trees of the normalisation operations over every pixel type against a double reference, and the stores
// of the uniform mapping for every (source, destination) pair of pixel types.
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace PointwiseTesting;

namespace {

using ImageLeaf = ImageMath::Array<SharedImage>;

/// The leaves of a set-level check over image 0 of the set, with the same raw flag.
ImageLeaf imageLeaf(const SetLeaf& x)
{
    return ImageLeaf(*x.image().get(0), x.raw());
}

template <typename T>
class NormalizationTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(NormalizationTrees, ElementTypes);

template <typename T>
void checkAll(PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    const Eigen::Vector2d mean(4.5, -2), deviation(2.5, 0);
    {
        SCOPED_TRACE("uniform mapping");
        checkTree<T>(
            [](const SetLeaf& x, SetLeaf& out) {
                ImageLeaf o = imageLeaf(out);
                o = NormalizeUniformOperation::tree(imageLeaf(x), Eigen::Vector2d(-7, 3), Eigen::Vector2d(0.25, -2),
                                                    1.5f);
            },
            [](double v, int c) { return c == 0 ? (v + 7) * 0.25 + 1.5 : (v - 3) * -2 + 1.5; }, 2, type);
    }
    {
        SCOPED_TRACE("percentile mapping");
        checkTree<T>(
            [](const SetLeaf& x, SetLeaf& out) {
                imageLeaf(out) = NormalizePercentileOperation::tree(imageLeaf(x), -3.5f, 4.f);
            },
            [](double v, int) { return (v + 3.5) / 4.0; }, 1, type);
        checkTree<T>(
            [](const SetLeaf& x, SetLeaf& out) {
                imageLeaf(out) = NormalizePercentileOperation::clampedTree(imageLeaf(x), -3.5f, 40.f);
            },
            [](double v, int) { return std::clamp((v + 3.5) / 40.0, 0.0, 1.0); }, 1, type);
    }
    {
        SCOPED_TRACE("z-score output");
        checkTree<T>(
            [&](const SetLeaf& x, SetLeaf& out) {
                imageLeaf(out) = NormalizeNormalOperation::outputTree(imageLeaf(x), mean, deviation);
            },
            [&](double v, int c) { return deviation[c] == 0 ? 0.0 : (v - mean[c]) / deviation[c]; }, 2, type);
    }
    {
        SCOPED_TRACE("masked z-score output");
        // 8 is a stored value of every type; mapped, stored 8 is real 8 / 2 - 3 = 1.
        for (float b : {8.f, 1.f})
            checkTree<T>(
                [&](const SetLeaf& x, SetLeaf& out) {
                    imageLeaf(out) = NormalizeNormalOperation::maskedOutputTree(imageLeaf(x), b, mean, deviation);
                },
                [&](double v, int c) {
                    if (v == static_cast<double>(b))
                        return static_cast<double>(b);
                    return deviation[c] == 0 ? 0.0 : (v - mean[c]) / deviation[c];
                },
                2, type);
    }
}

/// The uniform mapping from an image of S into an image of D (values, raw flags, shifts and scales given).
template <typename S, typename D>
std::vector<double> uniformStore(const std::vector<double>& source, double m, double f, float t, bool rawSource = false,
                                 bool rawDestination = false, double sourceShift = 0, double sourceScale = 1,
                                 double destinationShift = 0, double destinationScale = 1)
{
    auto src = imageOf<S>(source, 1, sourceShift, sourceScale);
    auto dst = imageOf<D>(std::vector<double>(source.size(), 0), 1, destinationShift, destinationScale);
    ImageLeaf out(*dst, rawDestination);
    out = NormalizeUniformOperation::tree(ImageLeaf(*src, rawSource), Eigen::VectorXd::Constant(1, m),
                                          Eigen::VectorXd::Constant(1, f), t);
    return stored(SharedImageSet(dst));
}

/// Every destination type for one source type: a pattern against the plain reference and the store rule.
template <typename S>
struct EveryDestination
{
    template <typename D>
    void operator()(std::type_identity<D>) const
    {
        SCOPED_TRACE(::testing::Message() << "destination " << Utils::pixelTypeId<D>());
        std::vector<double> values;
        for (int k = 0; k < 40; ++k)
            values.push_back(static_cast<S>(pattern<S>(k, 0, 0, 0)));
        const std::vector<double> result = uniformStore<S, D>(values, -3, 1.75, 0.5f);
        for (size_t k = 0; k < values.size(); ++k)
            ASSERT_EQ(result[k], static_cast<double>(expectedStore<D>((values[k] + 3) * 1.75 + 0.5))) << k;
        // uint8 11 with m 10, f 0.5, t 0 is 0.5: float 0.5, integers round away from zero.
        if constexpr (std::is_same_v<S, uint8_t>)
            EXPECT_EQ((uniformStore<S, D>({11}, 10, 0.5, 0.f)[0]), std::is_floating_point_v<D> ? 0.5 : 1.0);
    }
};

} // namespace

TYPED_TEST(NormalizationTrees, MatchDoubleReference)
{
    checkAll<TypeParam>();
}

TEST(NormalizationTrees, HalfFloatImagesEvaluateAsFloat)
{
    checkAll<float>(PixelTypes::HFLOAT);
}

TYPED_TEST(NormalizationTrees, UniformMappingIntoEveryDestinationType)
{
    PixelTypeList::forEach(EveryDestination<TypeParam>{});
}

TEST(NormalizationTrees, StoresWrapAndRoundHalvesAwayFromZero)
{
    // Values reached through t alone (f = 0).
    auto store = [](auto tag, double t) {
        using D = typename decltype(tag)::type;
        return uniformStore<float, D>({1}, 0, 0, static_cast<float>(t))[0];
    };
    EXPECT_EQ(store(std::type_identity<int8_t>{}, -2.5), -3);
    EXPECT_EQ(store(std::type_identity<uint8_t>{}, -2.5), 253);
    EXPECT_EQ(store(std::type_identity<uint8_t>{}, 300.4), 44);
    EXPECT_EQ(store(std::type_identity<int8_t>{}, 128), -128);
    EXPECT_EQ(store(std::type_identity<int32_t>{}, 2147483648.0), -2147483648.0);
    EXPECT_EQ(store(std::type_identity<uint32_t>{}, 5e9), 5e9 - 4294967296.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ((uniformStore<float, int32_t>({nan}, 0, 1, 0.f)[0]), -2147483648.0);
    EXPECT_EQ((uniformStore<float, uint8_t>({nan}, 0, 1, 0.f)[0]), 0);
    EXPECT_EQ((uniformStore<float, uint32_t>({nan}, 0, 1, 0.f)[0]), 0);
    EXPECT_TRUE(std::isnan(uniformStore<double, float>({nan}, 0, 1, 0.f)[0]));

    // Source shift 10 and scale 2: stored 40 is real 10, raw 40.
    EXPECT_EQ((uniformStore<uint8_t, float>({40}, 0, 1, 0.f, false, false, 10, 2)[0]), 10);
    EXPECT_EQ((uniformStore<uint8_t, float>({40}, 0, 1, 0.f, true, false, 10, 2)[0]), 40);
    // Destination shift 1 and scale 4: 0.5 is stored as 6.
    EXPECT_EQ((uniformStore<uint8_t, float>({11}, 10, 0.5, 0.f, false, false, 0, 1, 1, 4)[0]), 6);

    // The percentile and z-score outputs store by the same rule.
    auto percentile = [](auto tag, double v) {
        using D = typename decltype(tag)::type;
        auto img = imageOf<D>({v});
        ImageLeaf x(*img, true);
        x = NormalizePercentileOperation::tree(x, 0.f, 2.f);
        return stored(SharedImageSet(img))[0];
    };
    EXPECT_EQ(percentile(std::type_identity<int16_t>{}, 1), 1);   // 0.5
    EXPECT_EQ(percentile(std::type_identity<int16_t>{}, -1), -1); // -0.5
    auto img = imageOf<uint16_t>({3});
    ImageLeaf x(*img);
    x = NormalizeNormalOperation::outputTree(x, Eigen::VectorXd::Constant(1, 4), Eigen::VectorXd::Constant(1, 1));
    EXPECT_EQ(stored(SharedImageSet(img))[0], 65535);
}

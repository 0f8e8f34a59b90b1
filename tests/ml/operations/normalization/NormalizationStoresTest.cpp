// The stores of the normalisation mappings: the uniform mapping for every (source, destination) pair of pixel
// types, and the rounding and wrap-around of integer destinations.
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperationTrees.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>
#include <limits>

using namespace PointwiseTesting;

namespace {

using ImageLeaf = ImageMath::Array<SharedImage>;

template <typename T>
class NormalizationStores : public ::testing::Test
{
};
TYPED_TEST_SUITE(NormalizationStores, ElementTypes);

/// The uniform mapping from an image of S into an image of D (values, raw flags, shifts and scales given).
template <typename S, typename D>
std::vector<double> uniformStore(const std::vector<double>& source, double m, double f, float t, bool rawSource = false,
                                 bool rawDestination = false, double sourceShift = 0, double sourceScale = 1,
                                 double destinationShift = 0, double destinationScale = 1)
{
    auto src = imageOf<S>(source, 1, sourceShift, sourceScale);
    auto dst = imageOf<D>(std::vector<double>(source.size(), 0), 1, destinationShift, destinationScale);
    ImageLeaf out(*dst, rawDestination);
    out = NormalizeUniformTrees::tree(ImageLeaf(*src, rawSource), Eigen::VectorXd::Constant(1, m),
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
        {
            EXPECT_EQ((uniformStore<S, D>({11}, 10, 0.5, 0.f)[0]), std::is_floating_point_v<D> ? 0.5 : 1.0);
        }
    }
};

} // namespace

TYPED_TEST(NormalizationStores, UniformMappingIntoEveryDestinationType)
{
    PixelTypeList::forEach(EveryDestination<TypeParam>{});
}

TEST(NormalizationStores, WrapAndRoundHalvesAwayFromZero)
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
        x = NormalizePercentileTrees::tree(x, 0.f, 2.f);
        return stored(SharedImageSet(img))[0];
    };
    EXPECT_EQ(percentile(std::type_identity<int16_t>{}, 1), 1);   // 0.5
    EXPECT_EQ(percentile(std::type_identity<int16_t>{}, -1), -1); // -0.5
    auto img = imageOf<uint16_t>({3});
    ImageLeaf x(*img);
    x = NormalizeNormalTrees::outputTree(x, Eigen::VectorXd::Constant(1, 4), Eigen::VectorXd::Constant(1, 1));
    EXPECT_EQ(stored(SharedImageSet(img))[0], 65535);
}

// The comparison source > t evaluated into every destination pixel type, for every source pixel type.
#include <RavelithML/operations/activations/ThresholdOperation.h>
#include <RavelithML/operations/activations/ThresholdOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>

using namespace PointwiseTesting;

namespace {

template <typename T>
class ThresholdKernels : public ::testing::Test
{
};
TYPED_TEST_SUITE(ThresholdKernels, ElementTypes);

/// Compares source image `in` (element type TIn) with t into a new image of every element type under the
/// destination mapping, checking the stored 0 / 1 against `expected`.
template <typename TIn>
void checkAllDestinations(SharedImage& in, double t, const std::vector<double>& expected, double shift = 0,
                          double scale = 1)
{
    PixelTypeList::forEach([&](auto tag) {
        using TOut = typename decltype(tag)::type;
        SCOPED_TRACE(::testing::Message() << "destination " << PixelTypeList::codeOf<TOut>() << ", t " << t);
        ImageDescriptor d = in.descriptor();
        d.setPixelType(PixelTypeList::codeOf<TOut>());
        d.setShiftScale(shift, scale);
        auto out = std::make_shared<SharedImage>(d);
        ThresholdTrees::DestinationLeaf destination(*out);
        destination = ThresholdTrees::SourceLeaf<TIn>(in) > t;
        const auto result = stored(SharedImageSet(out));
        ASSERT_EQ(result.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(result[k], double(expectedStore<TOut>((expected[k] + shift) * scale))) << k;
    });
}

} // namespace

TYPED_TEST(ThresholdKernels, StrictComparisonOfRealValuesIntoEveryType)
{
    using T = TypeParam;
    // Two channels, compared one by one; equal gives 0.
    auto small = imageOf<T>({0, 5, 6, 100}, 2);
    checkAllDestinations<T>(*small, 5, {0, 0, 1, 1});
    checkAllDestinations<T>(*small, -1, {1, 1, 1, 1});
    checkAllDestinations<T>(*small, NAN, {0, 0, 0, 0});
    // Destination mapping shift 1, scale 2: 1 is stored as 4 and 0 as 2.
    checkAllDestinations<T>(*small, 5, {0, 0, 1, 1}, 1, 2);
    // Source mapping shift 10, scale 2: stored 30 is real 5.
    auto mapped = imageOf<T>({30}, 1, 10, 2);
    checkAllDestinations<T>(*mapped, 4, {1});
    checkAllDestinations<T>(*mapped, 5, {0});
    if constexpr (std::is_floating_point_v<T>)
    {
        auto fractions = imageOf<T>({0.5, T(0.5000001), NAN, 1.0, 0.2, 0.7, 0.9, 0.5}, 1);
        checkAllDestinations<T>(*fractions, 0.5, {0, 1, 0, 1, 0, 1, 1, 0});
        auto rgb = imageOf<T>({0.2, 0.7, 0.9}, 3);
        checkAllDestinations<T>(*rgb, 0.5, {0, 1, 1});
    }
    if constexpr (std::is_same_v<T, uint32_t>)
    {
        // Widened without loss: 2^32 - 1 is greater than 2^32 - 1.5, and 2^31 counts as large.
        auto large = imageOf<T>({4294967295.0, 2147483648.0}, 1);
        checkAllDestinations<T>(*large, 4294967294.5, {1, 0});
        checkAllDestinations<T>(*large, 2147483647, {1, 1});
    }
}

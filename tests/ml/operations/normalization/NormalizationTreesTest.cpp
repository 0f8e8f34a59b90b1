// The trees of the normalisation operations over every pixel type against a double reference.
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperationTrees.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperationTrees.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <algorithm>
#include <cmath>

using namespace PointwiseTesting;

namespace {

using ImageLeaf = ImageMath::Array<SharedImage>;

/// The leaves of a set-level check over image 0 of the set, with the same raw flag.
ImageLeaf imageLeaf(const SetLeaf& x)
{
    // The leaf refers to the image held by the set, so assigning a tree to a leaf made from out
    // writes the pixels that checkTree then compares.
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
    // Channel 1 has deviation 0 on purpose: it exercises the branch that must give 0 where a plain
    // division would give infinity or NaN.
    const Eigen::Vector2d mean(4.5, -2), deviation(2.5, 0);
    {
        SCOPED_TRACE("uniform mapping");
        checkTree<T>(
            [](const SetLeaf& x, SetLeaf& out) {
                ImageLeaf o = imageLeaf(out);
                // The mapping is (v - m) * f + t with m and f per channel and one t for both. The
                // value 1 gives 8 * 0.25 + 1.5 = 3.5 in channel 0 and -2 * -2 + 1.5 = 5.5 in
                // channel 1.
                o = NormalizeUniformTrees::tree(imageLeaf(x), Eigen::Vector2d(-7, 3), Eigen::Vector2d(0.25, -2), 1.5f);
            },
            [](double v, int c) { return c == 0 ? (v + 7) * 0.25 + 1.5 : (v - 3) * -2 + 1.5; }, 2, type);
    }
    {
        SCOPED_TRACE("percentile mapping");
        // The second number is the range, not the upper percentile value: with lower -3.5 and
        // range 4, the value 0.5 maps to 1.
        checkTree<T>([](const SetLeaf& x,
                        SetLeaf& out) { imageLeaf(out) = NormalizePercentileTrees::tree(imageLeaf(x), -3.5f, 4.f); },
                     [](double v, int) { return (v + 3.5) / 4.0; }, 1, type);
        checkTree<T>(
            [](const SetLeaf& x, SetLeaf& out) {
                // With range 40 the values from -3.5 to 36.5 fill [0, 1], and anything outside is
                // clamped to the nearer end.
                imageLeaf(out) = NormalizePercentileTrees::clampedTree(imageLeaf(x), -3.5f, 40.f);
            },
            [](double v, int) { return std::clamp((v + 3.5) / 40.0, 0.0, 1.0); }, 1, type);
    }
    {
        SCOPED_TRACE("z-score output");
        checkTree<T>(
            [&](const SetLeaf& x, SetLeaf& out) {
                imageLeaf(out) = NormalizeNormalTrees::outputTree(imageLeaf(x), mean, deviation);
            },
            [&](double v, int c) { return deviation[c] == 0 ? 0.0 : (v - mean[c]) / deviation[c]; }, 2, type);
    }
    {
        SCOPED_TRACE("masked z-score output");
        // 8 is a stored value of every type; mapped, stored 8 is real 8 / 2 - 3 = 1.
        for (float b : {8.f, 1.f})
            checkTree<T>(
                [&](const SetLeaf& x, SetLeaf& out) {
                    imageLeaf(out) = NormalizeNormalTrees::maskedOutputTree(imageLeaf(x), b, mean, deviation);
                },
                [&](double v, int c) {
                    // The background test comes before the deviation test, so a background value
                    // in channel 1 stays b although the deviation there is 0. The statistics are
                    // given, not computed, so this checks the output step alone.
                    if (v == static_cast<double>(b))
                        return static_cast<double>(b);
                    return deviation[c] == 0 ? 0.0 : (v - mean[c]) / deviation[c];
                },
                2, type);
    }
}

} // namespace

TYPED_TEST(NormalizationTrees, MatchDoubleReference)
{
    checkAll<TypeParam>();
}

TEST(NormalizationTrees, HalfFloatImagesEvaluateAsFloat)
{
    // The reference works on float elements here, while the images themselves are created as half
    // float.
    checkAll<float>(PixelTypes::HFLOAT);
}

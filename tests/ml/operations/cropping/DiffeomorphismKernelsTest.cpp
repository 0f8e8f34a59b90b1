/*
 * Checks the voxel arithmetic behind the diffeomorphism: negating a field, dividing it by a scalar
 * and adding another field to it. Each expression is assigned to a SetLeaf, which writes the
 * result in place into the images of its set, and the stored elements are then read back. Expected
 * values come from plain double arithmetic passed through StoreRule, the same conversion that
 * filled the images.
 */
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using DiffeomorphismTrees::SetLeaf;

namespace {

/// A set of one image per entry of `values`, each w x 1 x slices with one channel, element i holding
/// values[f](i).
template <typename T>
std::shared_ptr<SharedImageSet> makeSet(int w, int slices, const std::vector<std::function<double(size_t)>>& values)
{
    auto set = std::make_shared<SharedImageSet>();
    for (const auto& value : values)
    {
        auto mem = TypedImage<T>::create(ImageDescriptor(PixelTypeList::codeOf<T>(), w, 1, slices, 1));
        // The store rule converts the double to T, so an element may differ from what the function
        // returned.
        for (size_t i = 0; i < mem->numElements(); ++i)
            mem->setValue(i, StoreRule::store<T>(value(i)));
        set->add(std::shared_ptr<MemImage>(std::move(mem)));
    }
    return set;
}

template <typename T>
T at(const SharedImageSet& set, int frame, size_t i)
{
    return TypedImage<T>::cast(set.get(frame)->mem())->value(i);
}

template <typename T>
class DiffeomorphismKernels : public ::testing::Test
{
};
using Types = PixelTypeList::apply<::testing::Types>;
// The suite runs once for each type in PixelTypeList, so a type added there is covered without a
// change here.
TYPED_TEST_SUITE(DiffeomorphismKernels, Types);

/// The three field expressions against a plain double computation with the store rule, on images of 8 slices
/// (one thread) and 9 slices (the parallel split), with a one-image operand serving every frame.
TYPED_TEST(DiffeomorphismKernels, MatchTheDoubleReference)
{
    using T = TypeParam;
    // The two patterns range within -20 to 99 and 3 to 92. At i = 16 they give 92 and 89, whose
    // sum 181 no longer fits a type ending at 127.
    const auto a = [](size_t i) { return static_cast<double>((i * 37) % 120) - 20.0; };
    const auto b = [](size_t i) { return static_cast<double>((i * 11) % 90) + 3.0; };
    // Gives the value the image really holds: a(0) is -20, which an unsigned type has already
    // converted before any kernel reads it.
    const auto ref = [](const auto& f, size_t i) { return static_cast<double>(StoreRule::store<T>(f(i))); };
    for (int slices : {8, 9})
    {
        SCOPED_TRACE(slices);
        const size_t n = static_cast<size_t>(7 * slices);

        auto negated = makeSet<T>(7, slices, {a, b});
        SetLeaf x(*negated);
        x = -x;
        auto scaled = makeSet<T>(7, slices, {a});
        SetLeaf u(*scaled);
        u = u / ImageMath::Scalar<double>(4.0);
        auto summed = makeSet<T>(7, slices, {a, b, a});
        auto addend = makeSet<T>(7, slices, {b});
        SetLeaf w(*summed), c(*addend);
        w = w + c;

        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_EQ(at<T>(*negated, 0, i), StoreRule::store<T>(-ref(a, i))) << i;
            ASSERT_EQ(at<T>(*negated, 1, i), StoreRule::store<T>(-ref(b, i))) << i;
            ASSERT_EQ(at<T>(*scaled, 0, i), StoreRule::store<T>(ref(a, i) / 4.0)) << i;
            ASSERT_EQ(at<T>(*summed, 0, i), StoreRule::store<T>(ref(a, i) + ref(b, i))) << i;
            // Frame 1 starts as b and the addend's only frame is b as well, hence b twice.
            ASSERT_EQ(at<T>(*summed, 1, i), StoreRule::store<T>(ref(b, i) + ref(b, i))) << i;
            ASSERT_EQ(at<T>(*summed, 2, i), StoreRule::store<T>(ref(a, i) + ref(b, i))) << i;
        }
    }
}

/// Stored results that wrap, round halves away from zero, read through shift and scale, and round floats once.
TEST(DiffeomorphismKernels, StoredValues)
{
    auto constant = [](double v) { return std::vector<std::function<double(size_t)>>{[v](size_t) { return v; }}; };

    auto u8 = makeSet<uint8_t>(1, 1, constant(5));
    SetLeaf x(*u8);
    x = -x;
    // -5 does not fit and wraps modulo 256 to 251.
    EXPECT_EQ(at<uint8_t>(*u8, 0, 0), 251);

    auto s16 = makeSet<int16_t>(1, 1, constant(-32768));
    SetLeaf y(*s16);
    y = -y;
    // The negation, 32768, is one past the largest int16_t and wraps back to -32768.
    EXPECT_EQ(at<int16_t>(*s16, 0, 0), -32768);

    auto sum = makeSet<uint8_t>(1, 1, constant(200)), other = makeSet<uint8_t>(1, 1, constant(100));
    SetLeaf w(*sum), c(*other);
    w = w + c;
    // 200 + 100 = 300, and 300 - 256 = 44: the sum wraps and does not saturate.
    EXPECT_EQ(at<uint8_t>(*sum, 0, 0), 44);

    // The quotients are 2.5, -2.5 and 1.5. Rounding halves to even would give 2 and -2 for the
    // first two, so these inputs tell the rules apart.
    for (const auto& [in, out] : std::vector<std::pair<int16_t, int16_t>>{{5, 3}, {-5, -3}, {3, 2}})
    {
        auto half = makeSet<int16_t>(1, 1, constant(in));
        SetLeaf h(*half);
        h = h / ImageMath::Scalar<double>(2.0);
        EXPECT_EQ(at<int16_t>(*half, 0, 0), out) << in;
    }

    auto shifted = makeSet<uint8_t>(1, 1, constant(30));
    shifted->get(0)->setShiftScale(10.0, 2.0); // real 30 / 2 - 10 = 5
    SetLeaf s(*shifted);
    s = -s;
    EXPECT_EQ(at<uint8_t>(*shifted, 0, 0), 10); // (10 - 5) * 2

    auto f = makeSet<float>(1, 1, constant(0.1)), g = makeSet<float>(1, 1, constant(0.2));
    SetLeaf fl(*f), gl(*g);
    fl = fl + gl;
    EXPECT_EQ(at<float>(*f, 0, 0), static_cast<float>(double(0.1f) + double(0.2f)));
}

} // namespace

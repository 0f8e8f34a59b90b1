// Writes into channel views of shared images: what is written, and when the GPU is tried.
#include <RavelithML/operations/photometric/ConcatenateNeighboringFramesToChannelsOperationTrees.h>

#include "ImageMathTestUtils.h"

#include <Ravelith/GL/Functions.h>
#include <Ravelith/Image/ExprKernels.h>
#include <Ravelith/Image/GlImage.h>

#include <gtest/gtest.h>

#include <limits>

#include <omp.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

using Leaf = ML::ConcatenateNeighboringFramesTrees::ImageLeaf;
using ColorMask = GL::Functions::ColorMask;

/// Channel c at pixel x of a 2 x 1 x 1 image holds 10 c + x + 1.
template <typename T = float>
std::shared_ptr<SharedImage> channelsImage(int channels)
{
    return makeImage<T>(2, 1, 1, channels, [](int x, int, int, int c) { return 10 * c + x + 1; });
}

/// The image with a GPU copy beside its memory copy.
std::shared_ptr<SharedImage> withGl(std::shared_ptr<SharedImage> image)
{
    image->syncGl();
    return image;
}

std::vector<double> values(SharedImage& image)
{
    MemImage* mem = image.mem();
    std::vector<double> v(mem->numElements());
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = mem->valueAsDouble(k);
    return v;
}

} // namespace

TEST(ChannelViewAssignment, ConstantsFollowTheStoreRuleAndTheDestinationsMapping)
{
    auto u8 = channelsImage<uint8_t>(2);
    Leaf(*u8).channels({0}) = 300;
    Leaf(*u8).channels({1}) = -1;
    EXPECT_EQ(values(*u8), std::vector<double>({44, 255, 44, 255}));

    // Zero through shift 10 and scale 2 is stored as 20.
    auto mapped = channelsImage<int16_t>(1);
    mapped->setShiftScale(10, 2);
    Leaf(*mapped).channels({0}) = 0;
    EXPECT_EQ(values(*mapped), std::vector<double>({20, 20}));
}

TEST(ChannelViewAssignment, ViewsWriteTheirListedChannelsOnly)
{
    // L = {1, 1}, M = {0, 2}: channel 1 takes source channel 2 (its last listing); 0 and 2 keep their values.
    auto src = channelsImage(3);
    auto dst = makeImage<float>(2, 1, 1, 3, [](int, int, int, int) { return -1; });
    Leaf(*dst).channels({1, 1}) = Leaf(*src).channels({0, 2});
    EXPECT_EQ(values(*dst), std::vector<double>({-1, 21, -1, -1, 22, -1}));

    // A view of a view: outer {1, 0} over inner {2, 0, 1} reads source channels 0 and 2.
    auto two = makeImage<float>(2, 1, 1, 2, [](int, int, int, int) { return -1; });
    Leaf(*two).channels({0, 1}) = Leaf(*src).channels({2, 0, 1}).channels({1, 0});
    EXPECT_EQ(values(*two), std::vector<double>({1, 21, 2, 22}));

    // One view assigned to another of the same kind writes values; the destination view is not rebound.
    ML::ConcatenateNeighboringFramesTrees::View target = Leaf(*two).channels({1});
    const ML::ConcatenateNeighboringFramesTrees::View source = Leaf(*src).channels({1});
    target = source;
    EXPECT_EQ(values(*two), std::vector<double>({1, 11, 2, 12}));
    EXPECT_EQ(&target.operandExpr().image(), two.get());

    // An image leaf as source, and the whole image from a view.
    auto one = makeImage<float>(2, 1, 1, 1, [](int x, int, int, int) { return 100 + x; });
    Leaf(*dst).channels({2}) = Leaf(*one);
    EXPECT_EQ(values(*dst), std::vector<double>({-1, 21, 100, -1, 22, 101}));
    auto extracted = makeImage<float>(2, 1, 1, 1, [](int, int, int, int) { return 0; });
    Leaf whole(*extracted);
    whole = Leaf(*src).channels({2});
    EXPECT_EQ(values(*extracted), std::vector<double>({21, 22}));
}

TEST(ChannelViewAssignment, SelectTakesItsSecondBranchOnEqualityAndNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Channels a, b, then the branches 1 and 2, at three pixels: a > b, a == b, a NaN.
    auto src = makeImage<float>(3, 1, 1, 4, [&](int x, int, int, int c) {
        if (c >= 2)
            return double(c - 1);
        if (x == 2 && c == 0)
            return nan;
        return x == 0 && c == 0 ? 5.0 : 3.0;
    });
    auto dst = makeImage<float>(3, 1, 1, 1, [](int, int, int, int) { return 0; });
    const auto v = [&](unsigned long c) { return Leaf(*src).channels({c}); };
    Leaf(*dst).channels({0}) = (v(0) > v(1)).select(v(2), v(3));
    EXPECT_EQ(values(*dst), std::vector<double>({1, 2, 2}));
}

TEST(ChannelViewAssignment, GpuIsTriedOnlyWhereTheViewsAllowItAndDeclinesToTheCpu)
{
    GL::functions().clearColorMasks();
    // No GPU copy, and a source that only allows the GPU: the CPU writes, no mask is set.
    auto plain = channelsImage(3);
    Leaf(*plain).channels({2, 0}) = Leaf(*channelsImage(3)).channels({0, 1});
    EXPECT_TRUE(GL::functions().colorMasks().empty());
    EXPECT_EQ(values(*plain), std::vector<double>({11, 11, 1, 12, 12, 2}));

    // With a GPU copy: mask (T, F, T, F) for the list (2, 0); the GPU declines here, the CPU writes the same
    // channels and channel 1 keeps its value; the mask is all true afterwards.
    auto gpu = withGl(channelsImage(3));
    Leaf(*gpu).channels({2, 0}) = Leaf(*channelsImage(3)).channels({0, 1});
    EXPECT_EQ(GL::functions().colorMasks(),
              std::vector<ColorMask>({{true, false, true, false}, {true, true, true, true}}));
    EXPECT_EQ(GL::functions().currentColorMask(), ColorMask({true, true, true, true}));
    EXPECT_EQ(values(*gpu), values(*plain));

    // An empty list writes nothing: all channels masked off, then all on again.
    GL::functions().clearColorMasks();
    const auto before = values(*gpu);
    Leaf(*gpu).channels({}) = 7;
    EXPECT_EQ(GL::functions().colorMasks(),
              std::vector<ColorMask>({{false, false, false, false}, {true, true, true, true}}));
    EXPECT_EQ(values(*gpu), before);

    // Five entries never go to the GPU.
    GL::functions().clearColorMasks();
    auto four = withGl(channelsImage(4));
    Leaf(*four).channels({0, 1, 2, 3, 0}) = Leaf(*channelsImage(5)).channels({4, 3, 2, 1, 0});
    EXPECT_TRUE(GL::functions().colorMasks().empty());
    EXPECT_EQ(values(*four), std::vector<double>({1, 31, 21, 11, 2, 32, 22, 12}));
}

namespace {

/// A source of zeros over 2 x 1 x `slices` pixels that notes which thread evaluates each slice.
class SliceRecorder final : public internal::ChunkSource
{
public:
    SliceRecorder(int slices, std::vector<int>& owners) : ChunkSource(2, 1, slices, 1), m_owners(owners) {}
    std::unique_ptr<internal::ChunkEvaluator> evaluator() const override
    {
        return std::make_unique<Evaluator>(m_owners);
    }

private:
    struct Evaluator final : internal::ChunkEvaluator
    {
        explicit Evaluator(std::vector<int>& owners) : owners(owners) {}
        void evaluate(std::int64_t first, std::int64_t count, double* out) override
        {
            for (std::int64_t j = 0; j < count; ++j)
            {
                out[j] = 0;
                owners[std::size_t((first + j) / 2)] = omp_get_thread_num();
            }
        }
        std::vector<int>& owners;
    };
    std::vector<int>& m_owners;
};

} // namespace

TEST(ChannelViewAssignment, SlicesAreSplitStaticallyBeyondEight)
{
    const int maxThreads = omp_get_max_threads();
    omp_set_num_threads(4);
    const unsigned long list[] = {0};
    for (auto [slices, want] : {std::pair{9, std::vector<int>{0, 0, 0, 1, 1, 2, 2, 3, 3}}, {8, std::vector<int>(8, 0)}})
    {
        std::vector<double> data(std::size_t(2 * slices), 1.0);
        std::vector<int> owners(std::size_t(slices), -1);
        internal::assignKernel(internal::AssignTarget{data.data(), PixelTypes::DOUBLE, 1, list, {}},
                               SliceRecorder(slices, owners));
        EXPECT_EQ(owners, want) << slices << " slices";
        EXPECT_EQ(data, std::vector<double>(data.size(), 0.0));
    }
    omp_set_num_threads(maxThreads);
}

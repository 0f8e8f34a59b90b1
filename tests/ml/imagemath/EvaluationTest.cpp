#include "ImageMathTestUtils.h"

#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/GlImage.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstring>
#include <limits>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

namespace {

template <typename T>
class TypedEvaluation : public ::testing::Test
{
};
using PixelTypeList = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, float, double>;
TYPED_TEST_SUITE(TypedEvaluation, PixelTypeList);

double fa(int x, int y, int z, int c) { return (x * 7 + y * 3 + z * 11 + c) % 50; }
double fb(int x, int y, int z, int c) { return (x + 2 * y + 5 * z + 3 * c) % 20; }

/// Evaluates a fixed formula over images of pixel type code `type` (memory type T) and compares every
/// element with a plain double computation followed by the store rule.
template <typename T>
void checkAgainstReference(PixelType type)
{
    const int W = 5, H = 4, S = 10, C = 2; // more than 8 slices: the parallel split is used
    auto a = makeImage<T>(W, H, S, C, fa, type);
    auto b = makeImage<T>(W, H, S, C, fb, type);
    b->setShiftScale(1.0, 2.0); // b reads stored / 2 - 1
    auto out = std::make_shared<SharedImage>(ImageDescriptor(type, W, H, S, C));
    out->setShiftScale(0.25, 2.0); // stored = (v + 0.25) * 2: halves to round
    auto sa = makeSet({a}), sb = makeSet({b}), so = makeSet({out});
    Array<SharedImageSet> la(*sa), lb(*sb), lo(*so);
    lo = max((la * 3.0 - lb) / 2.0 + 30, lb).clamp(0, 100.5);

    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < C; ++c)
                {
                    const double ra = static_cast<T>(fa(x, y, z, c));
                    const double rb = static_cast<T>(fb(x, y, z, c)) / 2.0 - 1.0;
                    double v = (ra * 3.0 - rb) / 2.0 + 30;
                    v = rb > v ? rb : v;
                    v = std::min(std::max(v, 0.0), 100.5);
                    const T expected = expectedStore<T>((v + 0.25) * 2.0);
                    ASSERT_EQ(at<T>(*out, x, y, z, c), expected) << x << " " << y << " " << z << " " << c;
                }
}

/// A memory image with a pixel type the CPU does not evaluate.
class UnknownTypeImage : public MemImage
{
public:
    explicit UnknownTypeImage(const ImageDescriptor& d) : MemImage(d), m_bytes(d.numElements(), 7) {}
    std::unique_ptr<MemImage> clone() const override { return std::make_unique<UnknownTypeImage>(*this); }
    void* data() override { return m_bytes.data(); }
    const void* data() const override { return m_bytes.data(); }
    double valueAsDouble(size_t i) const override { return m_bytes[i]; }
    std::vector<uint8_t> m_bytes;
};

} // namespace

TYPED_TEST(TypedEvaluation, MatchesDoubleReference)
{
    checkAgainstReference<TypeParam>(PixelType(Utils::pixelTypeId<TypeParam>()));
}

TEST(Evaluation, HalfFloatImagesEvaluateAsFloat)
{
    checkAgainstReference<float>(PixelTypes::HFLOAT);
}

TEST(Evaluation, StoreTableThroughAssignment)
{
    auto store = [](PixelType type, double v, bool raw, double shift = 0, double scale = 1) {
        auto img = std::make_shared<SharedImage>(ImageDescriptor(type, 1, 1, 1, 1));
        img->setShiftScale(shift, scale);
        Array<SharedImage> dst(*img, raw);
        dst = Scalar<double>(v);
        double result = 0;
        dispatchPixelType(type, [&](auto tag) { result = at<typename decltype(tag)::type>(*img, 0); });
        return result;
    };
    EXPECT_EQ(store(PixelTypes::UBYTE, 2.5, true), 3);
    EXPECT_EQ(store(PixelTypes::UBYTE, -2.5, true), 253);
    EXPECT_EQ(store(PixelTypes::UBYTE, 255.5, true), 0);
    EXPECT_EQ(store(PixelTypes::UBYTE, 300, true), 44);
    EXPECT_EQ(store(PixelTypes::SHORT, 40000, true), -25536);
    EXPECT_EQ(store(PixelTypes::UINT, -1, true), 4294967295.0);
    EXPECT_EQ(store(PixelTypes::INT, std::nan(""), true), std::numeric_limits<int>::min());
    EXPECT_EQ(store(PixelTypes::UBYTE, 1, false, 10, 2), 22);
    EXPECT_EQ(store(PixelTypes::UBYTE, 1, true, 10, 2), 1);
    EXPECT_EQ(store(PixelTypes::FLOAT, 1, false, 10, 2), 22);

    // A non-raw source of stored value 22 under shift 10 and scale 2 reads 1.
    auto src = makeImage<uint8_t>(1, 1, 1, 1, [](int, int, int, int) { return 22; });
    src->setShiftScale(10, 2);
    auto dst = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::DOUBLE, 1, 1, 1, 1));
    Array<SharedImage> ld(*dst, true);
    ld = Array<SharedImage>(*src);
    EXPECT_EQ(at<double>(*dst, 0), 1.0);
    ld = Array<SharedImage>(*src, true);
    EXPECT_EQ(at<double>(*dst, 0), 22.0);

    // clamp(x, 0, 1.5): -3 -> 0, 0.7 -> 0.7, 9 -> 1.5; into 8 bits 0.7 -> 1 and 1.5 -> 2.
    const double in[3] = {-3, 0.7, 9};
    auto x = makeImage<double>(3, 1, 1, 1, [&](int i, int, int, int) { return in[i]; });
    auto f = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 3, 1, 1, 1));
    auto u = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 3, 1, 1, 1));
    Array<SharedImage> lf(*f), lu(*u), lx(*x);
    lf = lx.clamp(0, 1.5);
    lu = lx.clamp(0, 1.5);
    EXPECT_EQ(at<float>(*f, 0), 0.f);
    EXPECT_EQ(at<float>(*f, 1), 0.7f);
    EXPECT_EQ(at<float>(*f, 2), 1.5f);
    EXPECT_EQ(at<uint8_t>(*u, 0), 0);
    EXPECT_EQ(at<uint8_t>(*u, 1), 1);
    EXPECT_EQ(at<uint8_t>(*u, 2), 2);
}

TEST(Evaluation, UnknownPixelTypeKeepsValuesButMarksMemory)
{
    auto mem = std::make_shared<UnknownTypeImage>(ImageDescriptor(PixelType(5127), 2, 2, 1, 1));
    SharedImage img(mem);
    img.syncGl(); // a GPU copy, up to date
    mem->m_bytes[0] = 42; // changed behind the image's back
    Array<SharedImage> dst(img);
    dst = Scalar<double>(1.0);
    EXPECT_EQ(mem->m_bytes[0], 42); // nothing evaluated
    EXPECT_EQ(mem->m_bytes[1], 7);
    // The memory copy was marked modified: bringing the GPU copy up to date uploads it.
    const auto& texture = img.gl()->texture();
    EXPECT_EQ(static_cast<const uint8_t*>(texture.data())[0], 42);
}

TEST(Evaluation, DestinationWithoutMemoryIsLeftAlone)
{
    auto gl = std::make_shared<GlImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1));
    SharedImage img(gl);
    Array<SharedImage> dst(img);
    dst = Scalar<double>(3.0);
    EXPECT_FALSE(img.hasMem());
}

TEST(Evaluation, LeavesAreReadInTheirOwnPixelTypes)
{
    auto a = makeImage<uint8_t>(3, 2, 1, 1, [](int x, int y, int, int) { return 200 + x + y; });
    auto b = makeImage<int16_t>(3, 2, 1, 1, [](int x, int, int, int) { return -1000 * x; });
    auto c = makeImage<double>(3, 2, 1, 1, [](int x, int, int, int) { return 0.25 * x; });
    auto out = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 3, 2, 1, 1));
    Array<SharedImage> la(*a), lb(*b), lc(*c), lo(*out);
    lo = la + lb + lc;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(at<float>(*out, x, y), 200 + x + y - 1000 * x + 0.25 * x);

    // The same with a destination of the operands' type: still each leaf in its own type.
    auto out8 = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 3, 2, 1, 1));
    Array<SharedImage> l8(*out8);
    l8 = la - lb / 10.0;
    EXPECT_EQ(at<uint8_t>(*out8, 2, 1), expectedStore<uint8_t>(203 + 200.0));
}

TEST(Evaluation, OperandsThatDoNotFitRaiseAnError)
{
    auto a = makeImage<float>(4, 3, 1, 1, fa);
    auto wide = makeImage<float>(5, 3, 1, 1, fa);
    auto rgb = makeImage<float>(4, 3, 1, 3, fa);
    auto out = makeImage<float>(4, 3, 1, 1, [](int, int, int, int) { return -1; });
    Array<SharedImage> la(*a), lw(*wide), lr(*rgb), lo(*out);
    EXPECT_THROW(lo = la + lw, ExprError);
    EXPECT_THROW(lo = lr * 2.0, ExprError);
    EXPECT_THROW(lo = la - std::vector<double>({1, 2}), ExprError);
    EXPECT_THROW(lo = combineChannels(la, la), ExprError);
    EXPECT_THROW(lo = lr.channels({3}), ExprError);
    EXPECT_EQ(at<float>(*out, 0), -1.f); // nothing written
    lo = lr.channels({2});               // picking channels of a wider image fits
    EXPECT_EQ(at<float>(*out, 1, 0, 0), static_cast<float>(fa(1, 0, 0, 2)));
    lo = channelLength(lr);
    EXPECT_FLOAT_EQ(at<float>(*out, 0), std::sqrt(fa(0, 0, 0, 0) * fa(0, 0, 0, 0) + 1 + 4));

    // Set level: sets of one image or of at least as many as the destination.
    auto s3 = makeSet({makeImage<float>(4, 3, 1, 1, fa), makeImage<float>(4, 3, 1, 1, fa), out});
    auto s2 = makeSet({makeImage<float>(4, 3, 1, 1, fb), makeImage<float>(4, 3, 1, 1, fb)});
    Array<SharedImageSet> d3(*s3), l2(*s2);
    const float before = at<float>(*out, 0);
    EXPECT_THROW(d3 = l2 + 1.0, ExprError);
    EXPECT_EQ(at<float>(*out, 0), before); // nothing written either
    EXPECT_EQ(at<float>(*s3->get(0), 0), static_cast<float>(fa(0, 0, 0, 0)));
}

TEST(Evaluation, BlockViewsWithWrapModes)
{
    // 3 x 2 x 1 image of 3 channels, stored 20 + 10x + y + c under shift 10, scale 2.
    auto img = makeImage<uint8_t>(3, 2, 1, 3, [](int x, int y, int, int c) { return 20 + 10 * x + y + c; });
    img->setShiftScale(10, 2);
    auto real = [](int x, int y, int c) { return (20 + 10 * x + y + c) / 2.0 - 10; };
    auto out = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 5, 2, 1, 3));
    Array<SharedImage> lo(*out);

    Array<SharedImage> border(*img, false, MagFilter::Nearest, Wrap::ClampToBorder, {1, 2, 3, 4});
    lo = border.block({-1, 0, 0}, {5, 2, 1});
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(at<float>(*out, 0, 1, 0, c), c + 1.f); // outside: border colour, unmapped
        EXPECT_EQ(at<float>(*out, 4, 0, 0, c), c + 1.f);
        EXPECT_EQ(at<float>(*out, 1, 1, 0, c), real(0, 1, c));
        EXPECT_EQ(at<float>(*out, 3, 0, 0, c), real(2, 0, c));
    }
    Array<SharedImage> edge(*img, false, MagFilter::Nearest, Wrap::ClampToEdge, {1, 2, 3, 4});
    lo = edge.block({-1, 0, 0}, {5, 2, 1});
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(at<float>(*out, 0, 1, 0, c), real(0, 1, c)); // nearest edge pixel
        EXPECT_EQ(at<float>(*out, 4, 0, 0, c), real(2, 0, c));
    }

    // A slab in x and z: block x runs along image x, block y along image z.
    auto vol = makeImage<float>(20, 8, 30, 1, [](int x, int y, int z, int) { return x + 100 * y + 1000 * z; });
    auto slab = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 10, 20, 1, 1));
    Array<SharedImage> ls(*slab);
    ls = Array<SharedImage>(*vol).block({4, 5, 6}, {10, 1, 20});
    EXPECT_EQ(at<float>(*slab, 0, 0), 4 + 500 + 6000);
    EXPECT_EQ(at<float>(*slab, 3, 7), 7 + 500 + 13000);
    // A line along z becomes a row.
    auto line = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 7, 1, 1, 1));
    Array<SharedImage> ll(*line);
    ll = Array<SharedImage>(*vol).block({2, 3, 4}, {1, 1, 7});
    EXPECT_EQ(at<float>(*line, 6), 2 + 300 + 10000);
}

TEST(Evaluation, SwizzleDestinationWritesListedChannels)
{
    auto rgb = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 3));
    rgb->fill(5.f);
    Array<TypedImage<float>, float> dst(*rgb);
    dst.channels({2, 0}) = combineChannels(7.0, 9.0);
    for (int x = 0; x < 2; ++x)
    {
        EXPECT_EQ(rgb->value(x, 1, 0, 2), 7.f);
        EXPECT_EQ(rgb->value(x, 1, 0, 0), 9.f);
        EXPECT_EQ(rgb->value(x, 1, 0, 1), 5.f);
    }
    EXPECT_THROW(dst.channels({3}) = Scalar<double>(1), ExprError);

    // Typed destinations also take plain typed trees, in place.
    dst *= Scalar<double>(2);
    EXPECT_EQ(rgb->value(0, 0, 0, 1), 10.f);
}

TEST(Evaluation, SetLevelBroadcastAndSelection)
{
    auto src = makeSet({makeImage<int16_t>(3, 2, 1, 1, [](int x, int, int, int) { return x; })});
    std::vector<std::shared_ptr<SharedImage>> outs;
    for (int i = 0; i < 3; ++i)
        outs.push_back(makeImage<float>(3, 2, 1, 1, [](int, int, int, int) { return -1; }));
    auto dst = makeSet(outs);
    dst->setSelection(Selection({0, 2}));
    Array<SharedImageSet> ls(*src), ld(*dst);
    ld = ls * 2.0 + 1;
    EXPECT_EQ(at<float>(*outs[0], 2), 5.f);
    EXPECT_EQ(at<float>(*outs[1], 2), -1.f); // not selected: untouched
    EXPECT_EQ(at<float>(*outs[2], 2), 5.f);

    // A one-image destination takes image 0 of a larger source set.
    auto many = makeSet({makeImage<float>(3, 2, 1, 1, fa), makeImage<float>(3, 2, 1, 1, fb)});
    auto one = makeSet({makeImage<float>(3, 2, 1, 1, fb)});
    Array<SharedImageSet> lm(*many), l1(*one);
    l1 = lm;
    EXPECT_EQ(at<float>(*one->get(0), 2, 1), static_cast<float>(fa(2, 1, 0, 0)));

    // An empty destination set assigns nothing.
    SharedImageSet empty;
    Array<SharedImageSet> le(empty);
    le = lm + 1.0;
    EXPECT_EQ(empty.size(), 0);
}

TEST(Evaluation, EvaluateIntoNewImages)
{
    auto img = makeImage<uint8_t>(2, 2, 1, 1, [](int x, int y, int, int) { return 22 + 2 * x + 4 * y; });
    img->setShiftScale(10, 2);
    Array<SharedImage> leaf(*img);
    auto reals = leaf.evaluateIntoImage<float>(true);
    EXPECT_EQ(reals->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(reals->descriptor().shift(), 0);
    EXPECT_EQ(reals->descriptor().scale(), 1);
    EXPECT_EQ(at<float>(*reals, 0, 0), 1.f);
    EXPECT_EQ(at<float>(*reals, 1, 1), 4.f);
    auto kept = leaf.evaluateIntoImage<float>(false);
    EXPECT_EQ(kept->descriptor().shift(), 10);
    EXPECT_EQ(at<float>(*kept, 1, 1), 28.f);

    // Set level: as many images as the tree spans, filled, in memory, also when a GPU context is current.
    GL::ContextManager::setCurrentForTesting(true);
    auto one = makeSet({makeImage<float>(2, 2, 1, 1, fa)});
    auto three = makeSet({makeImage<float>(2, 2, 1, 1, fb), makeImage<float>(2, 2, 1, 1, fa),
                          makeImage<float>(2, 2, 1, 1, fb)});
    Array<SharedImageSet> l1(*one), l3(*three);
    auto sum = (l1 + l3).evaluateIntoImage<double>(true);
    GL::ContextManager::setCurrentForTesting(false);
    ASSERT_EQ(sum->size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(sum->get(i)->hasMem());
        EXPECT_EQ(at<double>(*sum->get(i), 1, 1), fa(1, 1, 0, 0) + (i == 1 ? fa(1, 1, 0, 0) : fb(1, 1, 0, 0)));
    }
    EXPECT_EQ((Scalar<double>(1) + 2).evaluateIntoImage<float>(false)->size(), 0);
}

TEST(Evaluation, SliceSplitAndThreadCountDoNotChangeResults)
{
    const int maxThreads = omp_get_max_threads();
    for (int slices : {8, 9})
    {
        auto src = makeImage<float>(7, 5, slices, 2, [](int x, int y, int z, int c) { return 0.1 * x - y + z * c; });
        std::vector<std::vector<float>> results;
        for (int threads : {1, 4})
        {
            omp_set_num_threads(threads);
            auto out = (exp(Array<SharedImage>(*src) * 0.3) / 7.0 - 2).evaluateIntoImage<float>(false);
            const auto& t = typed<float>(*out);
            results.emplace_back(t.pointer(), t.pointer() + t.numElements());
        }
        EXPECT_EQ(results[0], results[1]) << slices << " slices";
    }
    omp_set_num_threads(maxThreads);
}

TEST(Evaluation, ExceptionsOfPixelFunctionsAndJobsReachTheCaller)
{
    std::vector<std::shared_ptr<SharedImage>> images;
    for (int i = 0; i < 3; ++i)
        images.push_back(makeImage<float>(4, 4, 12, 1, fa));
    auto set = makeSet(images);
    Array<SharedImageSet> leaf(*set);
    auto failing = unaryFunction(
        leaf,
        [](double v) {
            if (v > 40)
                throw std::runtime_error("too large");
            return v;
        },
        [](const std::string& s) { return s; });
    EXPECT_THROW(leaf = failing, std::runtime_error);

    // The pool rethrows a job's exception once every job has finished.
    std::unique_ptr<Threading::ThreadPool> pool;
    std::atomic<int> done = 0;
    internal::dispatchThread([] { throw std::logic_error("job"); }, pool);
    for (int i = 0; i < 4; ++i)
        internal::dispatchThread([&] { ++done; }, pool);
    EXPECT_THROW(pool->waitUntilFinished(0), std::logic_error);
    EXPECT_EQ(done, 4);
}

TEST(Evaluation, CoordinatesAndSelects)
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 4, 2, 1, 1));
    img->setSpacing(Eigen::Vector3d(2, 1, 1));
    auto coords = makeCoordinates(*img, CoordinateType::Image).evaluateIntoImage<double>(false);
    EXPECT_EQ(coords->descriptor().channels(), 3);
    EXPECT_EQ(at<double>(*coords, 0, 0, 0, 0), (0 - 2 + 0.5) * 2);
    EXPECT_EQ(at<double>(*coords, 3, 1, 0, 1), (1 - 1 + 0.5) * 1);
    auto pix = makeCoordinates(*img, CoordinateType::Pixel).channels({0, 3}).evaluateIntoImage<float>(false);
    EXPECT_EQ(at<float>(*pix, 3, 1, 0, 0), 3.f);
    EXPECT_EQ(at<float>(*pix, 3, 1, 0, 1), 1.f); // channels above 2 read 1

    // A select takes its condition at channel 0 of the pixel.
    auto rgb = makeImage<float>(2, 1, 1, 3, [](int x, int, int, int c) { return x == 0 ? c : 5 - c; });
    Array<SharedImage> l(*rgb);
    auto out = select(l > 2, l, 100.0).evaluateIntoImage<float>(false);
    EXPECT_EQ(at<float>(*out, 0, 0, 0, 2), 100.f); // channel 0 of pixel 0 is 0
    EXPECT_EQ(at<float>(*out, 1, 0, 0, 2), 3.f);   // channel 0 of pixel 1 is 5
}

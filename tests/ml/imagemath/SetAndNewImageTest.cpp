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
    // A select calls a custom function only where its branch is taken.
    auto out = select(leaf > 40, Scalar<double>(0), failing).evaluateIntoImage<float>(false);
    EXPECT_EQ(at<float>(*out->get(0), 3, 3, 1), 0.f);   // 41: the constant
    EXPECT_EQ(at<float>(*out->get(0), 0, 0, 11), 21.f); // the function's value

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

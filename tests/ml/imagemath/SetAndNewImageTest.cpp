/*
 * Assigns expressions to images and sets and checks which channels, images and pixels change, then
 * follows exceptions out of pixel functions and pool jobs. Destinations are Array wrappers that
 * write through to the image or set they were made from, so the results are read from the
 * originals. Marker values such as 5 and -1 show what an assignment left alone.
 */
#include "ImageMathTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

TEST(Evaluation, SwizzleDestinationWritesListedChannels)
{
    auto rgb = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 3));
    rgb->fill(5.f);
    Array<TypedImage<float>, float> dst(*rgb);
    // The list gives the order of the targets: 7 goes to channel 2 and 9 to channel 0, while
    // channel 1 keeps its 5.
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
    // The assignment covers the selected images 0 and 2 only, and the single source image serves
    // both. At x = 2 they get 2 * 2 + 1 = 5.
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
            // The images hold values above 40 as well as below, so the plain assignment must
            // throw, while the select below replaces exactly those pixels with 0 and never reaches
            // the throw.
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
    // The pool pointer is still null here; the first dispatch has to create the pool, which is
    // dereferenced below.
    internal::dispatchThread([] { throw std::logic_error("job"); }, pool);
    for (int i = 0; i < 4; ++i)
        internal::dispatchThread([&] { ++done; }, pool);
    EXPECT_THROW(pool->waitUntilFinished(0), std::logic_error);
    // The failing job was queued first, yet the other four must all have run by the time the wait
    // throws.
    EXPECT_EQ(done, 4);
}

/*
 * Evaluates expression trees into freshly created images and compares single pixels with values
 * worked out by hand. Each test builds small source images, wraps them in Array leaves, combines
 * these into a tree and calls evaluateIntoImage, whose template argument picks the pixel type and
 * whose flag decides between real values and the source's stored ones. Thread count and GPU
 * context flag are process state, so tests that change them put them back.
 */
#include "ImageMathTestUtils.h"

#include <Ravelith/GL/ContextManager.h>

#include <gtest/gtest.h>
#include <omp.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace ImageMathTest;

TEST(Evaluation, EvaluateIntoNewImages)
{
    auto img = makeImage<uint8_t>(2, 2, 1, 1, [](int x, int y, int, int) { return 22 + 2 * x + 4 * y; });
    img->setShiftScale(10, 2);
    Array<SharedImage> leaf(*img);
    // With true the result holds real values, stored / scale - shift, under an identity mapping:
    // 22 / 2 - 10 = 1 and 28 / 2 - 10 = 4. With false it keeps the stored 28 along with the
    // source's shift.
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
    // Reset ahead of the ASSERT, which leaves the test on failure and would otherwise keep the
    // flag set for later tests.
    GL::ContextManager::setCurrentForTesting(false);
    ASSERT_EQ(sum->size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(sum->get(i)->hasMem());
        // The single image of l1 pairs with every image of l3, so pixel (1, 1) gives 13, 20 and
        // 13.
        EXPECT_EQ(at<double>(*sum->get(i), 1, 1), fa(1, 1, 0, 0) + (i == 1 ? fa(1, 1, 0, 0) : fb(1, 1, 0, 0)));
    }
    EXPECT_EQ((Scalar<double>(1) + 2).evaluateIntoImage<float>(false)->size(), 0);
}

TEST(Evaluation, SliceSplitAndThreadCountDoNotChangeResults)
{
    const int maxThreads = omp_get_max_threads();
    // Four threads share 8 slices evenly, while 9 leave a remainder.
    for (int slices : {8, 9})
    {
        auto src = makeImage<float>(7, 5, slices, 2, [](int x, int y, int z, int c) { return 0.1 * x - y + z * c; });
        std::vector<std::vector<float>> results;
        for (int threads : {1, 4})
        {
            omp_set_num_threads(threads);
            auto out = (exp(Array<SharedImage>(*src) * 0.3) / 7.0 - 2).evaluateIntoImage<float>(false);
            const auto& t = typed<float>(*out);
            // Copies the pixels, since out ends with this iteration.
            results.emplace_back(t.pointer(), t.pointer() + t.numElements());
        }
        EXPECT_EQ(results[0], results[1]) << slices << " slices";
    }
    omp_set_num_threads(maxThreads);
}

TEST(Evaluation, CoordinatesAndSelects)
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 4, 2, 1, 1));
    img->setSpacing(Eigen::Vector3d(2, 1, 1));
    auto coords = makeCoordinates(*img, CoordinateType::Image).evaluateIntoImage<double>(false);
    EXPECT_EQ(coords->descriptor().channels(), 3);
    // Pixel centres are measured from the image centre and scaled by the spacing: x gives (0 - 4 /
    // 2 + 0.5) * 2 = -3, y gives 0.5.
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

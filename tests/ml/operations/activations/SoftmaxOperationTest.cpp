/*
 * Checks the softmax across the channels of each pixel: values on the CPU, the errors it raises,
 * the choice between CPU and GPU, and its use through the builder and on whole items. Values are
 * read from the input set, as the operation works in place. The GPU branch is judged by the
 * program found in the shader cache and the renders recorded on it, not by pixel values. Expected
 * numbers refer to the first image of a set.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/activations/SoftmaxOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include "ml/operations/PointwiseTesting.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>

#include <omp.h>

#include <numeric>

using namespace PointwiseTesting;

namespace {

std::vector<double> softmax(const std::shared_ptr<SharedImageSet>& set)
{
    SoftmaxOperation op;
    EXPECT_EQ(op.processImages(set), set);
    return stored(*set);
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected)
{
    // Guards the indexing below. The assertion only leaves this helper, so the calling test goes
    // on after a size mismatch.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-6) << k;
}

/// A 2 x 2 float frame whose channel c holds c + 1 (two-dimensional: one-dimensional frames stay on the CPU).
std::shared_ptr<SharedImage> plane(int channels)
{
    return makeImage<float>(2, 2, 1, channels, [](int, int, int, int c) { return c + 1.0; });
}

} // namespace

TEST(Softmax, ValuesOnTheCpu)
{
    // One pixel with three channels: e^1, e^2 and e^3 are 2.718, 7.389 and 20.086 with sum 30.193,
    // and 2.718 / 30.193 = 0.0900.
    expectNear(softmax(setOf<float>({1, 2, 3}, 3)), {0.0900306, 0.2447285, 0.6652409});
    // Without subtracting the maximum, e^1000 would overflow. With it the terms are e^0 = 1 and
    // e^-1000, which vanishes, so the result is exactly 1 and 0.
    EXPECT_EQ(softmax(setOf<float>({1000, 0}, 2)), (std::vector<double>{1, 0})) << "the maximum goes first";
    expectNear(softmax(setOf<float>({4, 4, 4, 4, -2, -2, -2, -2}, 4)),
               {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25});
    // With a single channel each pixel is divided by itself, so the result is 1 whatever the
    // value.
    EXPECT_EQ(softmax(setOf<float>({-7, 0, 3e10})), (std::vector<double>{1, 1, 1}));

    // A shift of 0.5 stays: the stored values receive the softmax.
    auto shifted = setOf<float>({1, 1}, 2, 0.5, 1);
    // Taken as real values under the shift, the two results of 0.5 would be stored as 1.0 each;
    // 0.5 shows that the mapping is not applied when writing.
    expectNear(softmax(shifted), {0.5, 0.5});
    EXPECT_EQ(shifted->get(0)->descriptor().shift(), 0.5);

    // Large images are split over the threads with the same result; every pixel sums to 1.
    const int pixels = 8 * omp_get_max_threads() + 5;
    // The first term is the same for all channels of a pixel and cancels, leaving the softmax of
    // 0, 1, 2. The last channel is therefore 0.6652 at each pixel, and one swapped or skipped by
    // the splitting would stand out.
    auto large = std::make_shared<SharedImageSet>(makeImage<float>(pixels, 1, 1, 3, [](int x, int, int, int c) {
        return (x % 7) * 0.5 + c;
    }));
    auto values = softmax(large);
    for (int p = 0; p < pixels; ++p)
    {
        EXPECT_NEAR(values[size_t(p) * 3] + values[size_t(p) * 3 + 1] + values[size_t(p) * 3 + 2], 1.0, 1e-6);
        EXPECT_NEAR(values[size_t(p) * 3 + 2], 0.6652409, 1e-6);
    }
}

TEST(Softmax, RefusalsLeaveTheImagesAlone)
{
    // The float image comes first and the uint8 image second, so the error is only due to the
    // second one.
    auto set = setOf<float>({1, 2}, 2);
    set->add(imageOf<uint8_t>({1, 2}, 2));
    SoftmaxOperation op;
    EXPECT_EQ(errorOf([&] { op.processImages(set); }), "[ML.SoftmaxOperation] Input image is not float");
    // The first image still holds its input: the types of all images are checked before any pixel
    // is written. Otherwise it would hold about 0.27 and 0.73.
    EXPECT_EQ(stored(*set), (std::vector<double>{1, 2}));
    EXPECT_EQ(op.processImages(nullptr), nullptr);

    SoftmaxOperation forced;
    forced.setComputingDevice(ComputingDevice::ForceGPU);
    Log::CaptureSink log;
    auto five = setOf<float>({1, 2, 3, 4, 5}, 5);
    EXPECT_EQ(errorOf([&] { forced.processImages(five); }),
              "[ML.SoftmaxOperation] Cannot force run on GPU with image channels > 4");
    EXPECT_EQ(stored(*five), (std::vector<double>{1, 2, 3, 4, 5}));
    // The fallback warning is logged even though the forced device then turns the fallback into an
    // error.
    EXPECT_TRUE(log.contains("has to use fallback to CPU, encountered with more than 4 channels.", Log::Warning));
    EXPECT_EQ(errorOf([&] { forced.processImages(std::make_shared<SharedImageSet>()); }),
              "[ML.SoftmaxOperation] Cannot force run on GPU with image channels > 4");

    // Forced onto the GPU without a context: no program can be made.
    auto three = std::make_shared<SharedImageSet>(plane(3));
    EXPECT_EQ(errorOf([&] { forced.processImages(three); }),
              "[ML.SoftmaxOperation] " + ShaderUtils::noProgramMessage(SoftmaxOperation::kShader));
    // Four pixels of three channels, unchanged after the failed run.
    EXPECT_EQ(stored(*three), (std::vector<double>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

TEST(Softmax, DevicesAndTheGpuBranch)
{
    {
        // No context: the CPU without a word, also for wide images.
        Log::CaptureSink log;
        expectNear(softmax(setOf<float>({0, 0, 0, 0, 0}, 5)), {0.2, 0.2, 0.2, 0.2, 0.2});
        EXPECT_TRUE(log.entries().empty());
    }
    // Has to come after the block above, which needs the absence of a context. It stays in force
    // for the rest of the test.
    GlContext gl;
    // Two channels in the first image and three in the second, to tell which of them sets the
    // define.
    auto set = std::make_shared<SharedImageSet>(plane(2));
    set->add(plane(3));
    SoftmaxOperation op;
    EXPECT_EQ(op.processImages(set), set);
    // The first image's channel count serves every image.
    auto* program = ShaderUtils::OperationShaderCache::current()->find(
        {SoftmaxOperation::kShader, GL::ImageProgram::genericSamplerDefine(false) + "#define NUMCHANS 2\n"});
    ASSERT_TRUE(program);
    // Both images are rendered with the one program, a render for each.
    ASSERT_EQ(program->renders().size(), 2u);
    // Target and source are the same GL image, so the GPU branch works in place as the CPU does.
    EXPECT_EQ(program->renders()[1].target, set->get(1)->gl());
    EXPECT_EQ(program->renders()[1].images.at(0).second, set->get(1)->gl());
    EXPECT_EQ(program->renders()[1].bindings, (std::vector<std::string>{"u_image"}));

    // Five channels with a context: one warning, then the CPU.
    Log::CaptureSink log;
    auto wide = std::make_shared<SharedImageSet>(plane(5));
    const auto values = softmax(wide);
    // The first five stored values are the channels of the first pixel.
    EXPECT_NEAR(std::accumulate(values.begin(), values.begin() + 5, 0.0), 1.0, 1e-6);
    EXPECT_EQ(log.count("has to use fallback to CPU, encountered with more than 4 channels.", Log::Warning,
                        "ML.SoftmaxOperation"),
              1u);
}

TEST(Softmax, BuilderVectorsAndLabels)
{
    auto built = makeUniqueOperation<SoftmaxOperation>(std::nullopt);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->processingPolicy(), Operation::Everything);
    EXPECT_FALSE(built->doesNotModifyInput());

    // A vector is one pixel whose ten entries are channels; equal entries share the sum evenly, 1
    // / 10 each.
    auto vectors = setOf<float>(std::vector<double>(10, 3.0), 10);
    EXPECT_EQ(built->processVectors(vectors), vectors);
    expectNear(stored(*vectors), std::vector<double>(10, 0.1));

    // Labels are converted by default.
    DataItem item;
    auto labels = std::make_shared<SharedImageSet>(makeImage<float>(2, 2, 1, 2,
                                                                    [](int, int, int, int c) { return double(c); }));
    item.set("labels", labels);
    item.get("labels")->tagAsTarget();
    // The item shares the set with the local pointer and the operation works in place, so the
    // result can be read from `labels`.
    built->process(item);
    // Index 1 is channel 1 of the first pixel: e^1 / (e^0 + e^1) = 0.731. A label left alone would
    // still hold 1.
    EXPECT_NEAR(stored(*labels)[1], 1 / (1 + std::exp(-1.0)), 1e-6);
}

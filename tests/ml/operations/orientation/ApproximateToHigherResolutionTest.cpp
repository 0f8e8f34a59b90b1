/*
 * Checks an operation that divides a coarse input by its reference on the input's grid, then
 * multiplies that ratio by the reference at full resolution. The input finds its reference through
 * a ReferenceImageDataComponent, which has to be attached before the run and does not keep the
 * reference alive. Constant images make each expected pixel a small hand calculation. The
 * remaining tests cover the epsilon mask, a missing or expired reference, and inputs whose frames
 * or channels do not pair with it.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperation.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "ml/operations/ProcessingError.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ravelith;
using namespace Ravelith::ML;
using OperationTesting::processingError;

namespace {

// Full messages are compared, so this text must match the prefix of the raised error exactly; it
// is not the name of the class under test.
const std::string kPrefix = "[ML.ImageFilterUpsamplingOperation] ";

/// A set of frames of n x n pixels of the given spacing (centred alike, so grids of the same extent
/// coincide), every element holding the value.
std::shared_ptr<SharedImageSet> constant(PixelType type, int n, double spacing, double value, int frames = 1,
                                         int channels = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        ImageDescriptor d(type, n, n, 1, channels);
        // Size times spacing must agree between input and reference: 4 pixels of 2.0 and 8 pixels
        // of 1.0 both span 8.
        d.setSpacing(Eigen::Vector3d(spacing, spacing, 1.0));
        std::shared_ptr<MemImage> mem = MemImage::create(d);
        Utils::dispatchPixelType(
            type,
            [&](auto tag) {
                using T = typename decltype(tag)::type;
                // numElements counts channels too, so every channel is filled. The value has to
                // fit the pixel type, since the cast cuts off fractions and is undefined out of
                // range.
                for (size_t i = 0; i < d.numElements(); ++i)
                    static_cast<T*>(mem->data())[i] = static_cast<T>(value);
            },
            [] {});
        set->add(mem);
    }
    return set;
}

/// The input carrying a reference component on the reference.
void link(SharedImageSet& input, const SharedImageSet& reference)
{
    // The component gets a bare address, so the caller must hold the reference until the operation
    // has run.
    input.components().add(std::make_unique<ReferenceImageDataComponent>(&reference));
}

double centre(const SharedImageSet& set, int frame = 0)
{
    const MemImage& mem = *set.mem(frame);
    const ImageDescriptor& d = mem.descriptor();
    // Channels are interleaved, so the pixel index is multiplied by their number and the first
    // channel is read. For 8 x 8 with one channel this is element 4 * 8 + 4 = 36, well away from
    // the border.
    return mem.valueAsDouble(size_t(((d.height() / 2) * d.width() + d.width() / 2) * d.channels()));
}

} // namespace

TEST(ApproximateToHigherResolutionOperation, RatioOnTheCoarseGridTimesTheReference)
{
    struct Case
    {
        PixelType type;
        double input, reference, epsilon, expected;
    };
    // D is the reference on the input's grid, and the ratio counts where D >= epsilon. In the
    // UBYTE row an unrounded ratio would give back 100; rounding it to 1 gives 1 * 150.
    const Case cases[] = {
        {PixelTypes::FLOAT, 15, 10, 1, 15},    // ratio 1.5 times 10
        {PixelTypes::FLOAT, 3, 2, 1, 3},       // ratio 1.5 times 2
        {PixelTypes::UBYTE, 100, 150, 1, 150}, // the ratio 0.667 is stored as 1
        {PixelTypes::FLOAT, 3, 1, 1, 3},       // D equal to epsilon keeps X / epsilon
        {PixelTypes::FLOAT, 3, 0.999, 1, 0},   // just below: ratio 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "input " << c.input << ", reference " << c.reference);
        auto reference = constant(c.type, 8, 1.0, c.reference);
        auto input = constant(c.type, 4, 2.0, c.input);
        link(*input, *reference);
        ApproximateToHigherResolutionOperation op(c.epsilon);
        auto out = op.processImages(input);
        ASSERT_TRUE(out);
        // The size comes from the reference, not from the 4 x 4 input.
        EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 1));
        EXPECT_EQ(out->get(0)->descriptor().pixelType(), c.type);
        EXPECT_NEAR(centre(*out), c.expected, 1e-5);
        EXPECT_NEAR(centre(*reference), c.reference, 1e-6); // the reference is untouched
    }
}

// A positive epsilon would mask a zero reference and give 0. With epsilon 0 the mask lets it
// through, so the division by zero reaches the result.
TEST(ApproximateToHigherResolutionOperation, ZeroEpsilonLeavesNonFiniteRatios)
{
    for (double x : {3.0, 0.0})
    {
        auto reference = constant(PixelTypes::FLOAT, 4, 1.0, 0.0);
        auto input = constant(PixelTypes::FLOAT, 4, 1.0, x);
        link(*input, *reference);
        auto out = ApproximateToHigherResolutionOperation(0.0).processImages(input);
        // 3 / 0 is infinite and 0 / 0 NaN; the mask (0 >= 0) keeps either, and 0 times either is NaN.
        EXPECT_TRUE(std::isnan(centre(*out))) << x;
    }
}

TEST(ApproximateToHigherResolutionOperation, ReferenceComponentAndItsChecks)
{
    ApproximateToHigherResolutionOperation op;
    auto empty = std::make_shared<SharedImageSet>();
    // This set has no reference component either, so the check for emptiness has to come before
    // the lookup, and the same pointer is returned.
    EXPECT_EQ(op.processImages(empty), empty);

    auto input = constant(PixelTypes::FLOAT, 4, 2.0, 6);
    EXPECT_EQ(processingError(op, input), kPrefix + "no ReferenceImageDataComponent found");
    {
        // The reference dies at the end of this block while its component stays on the input. That
        // is why the second error differs from the first.
        auto gone = constant(PixelTypes::FLOAT, 8, 1.0, 2);
        link(*input, *gone);
    }
    EXPECT_EQ(processingError(op, input), kPrefix + "no valid reference in ReferenceImageDataComponent");

    // The first of two components is used.
    auto first = constant(PixelTypes::FLOAT, 8, 1.0, 2), second = constant(PixelTypes::FLOAT, 8, 1.0, 3);
    auto twice = constant(PixelTypes::FLOAT, 4, 2.0, 6);
    link(*twice, *first);
    link(*twice, *second);
    auto out = op.processImages(twice);
    EXPECT_NEAR(centre(*out), 6.0, 1e-5); // 2 * (6 / 2)
    EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 1));
}

TEST(ApproximateToHigherResolutionOperation, InputAndReferenceMustPair)
{
    struct Case
    {
        int inputFrames, inputChannels, referenceFrames, referenceChannels;
        std::string error;
    };
    // Each row breaks one rule: the frame count in the first, the channel count in the other two,
    // once with more channels in the input and once with fewer.
    const Case cases[] = {
        {2, 1, 3, 1, "the input has 2 frames but its reference 3"},
        {1, 2, 1, 1, "frame 0 of the input has 2 channels but that of its reference 1"},
        {2, 1, 2, 3, "frame 0 of the input has 1 channels but that of its reference 3"},
    };
    for (const Case& c : cases)
    {
        auto reference = constant(PixelTypes::FLOAT, 8, 1.0, 2, c.referenceFrames, c.referenceChannels);
        auto input = constant(PixelTypes::FLOAT, 4, 2.0, 6, c.inputFrames, c.inputChannels);
        link(*input, *reference);
        EXPECT_EQ(processingError(ApproximateToHigherResolutionOperation(), input), kPrefix + c.error);
    }

    // Pixel types may differ: each leaf is read in its own type.
    auto reference = constant(PixelTypes::UBYTE, 8, 1.0, 10, 2);
    // The ratio 15 / 10 = 1.5 must stay fractional to give 1.5 * 10 = 15; held in the reference's
    // integer type it could not.
    auto input = constant(PixelTypes::FLOAT, 4, 2.0, 15, 2);
    link(*input, *reference);
    auto out = ApproximateToHigherResolutionOperation().processImages(input);
    ASSERT_EQ(out->size(), 2);
    // Reading frame 1 shows that later frames are processed as well as the first.
    EXPECT_EQ(centre(*out, 1), 15);
}

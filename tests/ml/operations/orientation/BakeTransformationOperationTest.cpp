/*
 * Checks that baking resamples a rotated image into an axis-aligned grid, and its mask along with
 * it in a second run of the algorithm. Most tests set a rotation as the image matrix, bake, and
 * compare the new set with the input, which has to keep its own mask. Small images whose pixel
 * values equal their linear index let a baked pixel be traced back to where it came from. Failures
 * are provoked through a replaced algorithm and an invalid padding mode.
 */
#include "OrientationTesting.h"

#include <RavelithML/operations/orientation/BakeTransformationOperation.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/Mask.h>
#include <Ravelith/Image/TypedImage.h>

#include <set>

using namespace OrientationTesting;

namespace {

Eigen::Matrix4d rotationZ(double degrees)
{
    return Pose::eulerToMat(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, degrees));
}

/// A mask that counts the left half of any image.
class LeftHalfMask : public Mask
{
public:
    // The mask is built in the size of whatever image is passed in, so it has no grid of its own.
    // For a width of 4 the columns 0 and 1 count; an odd width rounds down.
    std::unique_ptr<TypedImage<uint8_t>> createMaskImage(const Image& image) const override
    {
        auto result = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, image.width(), image.height(),
                                                                 image.slices()));
        for (int z = 0; z < image.slices(); ++z)
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width() / 2; ++x)
                    result->setValue(x, y, z, 0, 255);
        return result;
    }
    std::unique_ptr<Mask> clone() const override { return std::make_unique<LeftHalfMask>(); }
};

// Gives a mask in which a single pixel counts, so one misplaced pixel after baking is enough to
// fail a comparison.
std::shared_ptr<ExplicitMask> cornerMask(int w, int h)
{
    auto image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, w, h));
    image->setValue(0, 0, 0, 0, 255);
    return std::make_shared<ExplicitMask>(std::shared_ptr<TypedImage<uint8_t>>(std::move(image)));
}

/// Fails the run with the given number (1: the image, 2: the mask).
class FailingBake : public BakeTransformationAlgorithm
{
public:
    explicit FailingBake(int failingRun) : m_failingRun(failingRun) {}
    void compute() override
    {
        // Runs are counted from 1, and the flag is set anew on each compute, so a failure in run 1
        // does not carry over to run 2.
        m_failed = ++m_runs == m_failingRun;
        if (!m_failed)
            BakeTransformationAlgorithm::compute();
    }
    OwningDataList takeOutput() override
    {
        // A failed run skipped the base computation and hands out an empty list, which is how the
        // operation gets to see the failure. This relies on takeOutput following its own compute.
        return m_failed ? OwningDataList() : BakeTransformationAlgorithm::takeOutput();
    }

private:
    int m_failingRun;
    int m_runs = 0;
    bool m_failed = false;
};

// Collects the distinct values across all elements, so a test can tell interpolated results from
// picked ones without knowing where each value lies.
std::set<double> valuesOf(const MemImage& image)
{
    std::set<double> values;
    for (size_t i = 0; i < image.numElements(); ++i)
        values.insert(image.valueAsDouble(i));
    return values;
}

// The cast holds just for an explicit mask, so using this on a baked set also checks that its mask
// has become one, whatever kind the input carried.
const TypedImage<uint8_t>& maskPixels(const SharedImageSet& set)
{
    auto* mask = dynamic_cast<ExplicitMask*>(set.get(-1)->mask().get());
    EXPECT_TRUE(mask);
    return *mask->maskImage();
}

} // namespace

TEST(BakeTransformationOperation, RefusedSetsComeBackAsTheyAre)
{
    LogLevel level;
    BakeTransformationOperation op;
    auto set = TestImages::set(1, 4, 3);
    // The matrix is a pure translation, with no rotation in it. The same pointer has to come back,
    // with the mask object untouched, so a caller must be ready to receive its own input.
    set->setMatrix(0, translation(Eigen::Vector3d(1, 2, 3)));
    auto mask = cornerMask(4, 3);
    set->get(0)->setMask(mask);
    EXPECT_EQ(op.processImages(set), set);
    EXPECT_EQ(set->get(0)->mask(), mask);
    EXPECT_EQ(op.processImages(nullptr), nullptr);
}

TEST(BakeTransformationOperation, PaddingModes)
{
    LogLevel level;
    BakeTransformationOperation op;
    std::string written;
    EXPECT_TRUE(op.configuration().param("padding_mode", written));
    EXPECT_EQ(written, "zero");
    struct Case
    {
        const char* word;
        float corner;
    };
    // One operation is configured again in each pass, so a later word has to replace the earlier
    // mode. "Clamp" with a capital shows that case is ignored.
    for (const Case& c : {Case{"zero", 0.f}, Case{"Clamp", 5.f}, Case{"mirror", 5.f}})
    {
        Properties p;
        p.setParam("padding_mode", std::string(c.word));
        ASSERT_TRUE(op.configure(p)) << c.word;
        // A four-channel image of fives turned by 45 degrees: the corners of the enclosing grid lie outside.
        auto set = std::make_shared<SharedImageSet>(
            std::shared_ptr<MemImage>(MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 6, 6, 1, 4))));
        // 6 * 6 pixels times 4 channels give 144 floats. With a constant image, a corner can be 5
        // just by extending the content and 0 just by zero padding.
        std::fill_n(static_cast<float*>(set->mem(0)->data()), 6 * 6 * 4, 5.f);
        set->setMatrix(0, rotationZ(45));
        auto baked = op.processImages(set);
        ASSERT_TRUE(baked);
        ASSERT_NE(baked, set);
        const auto* values = static_cast<const float*>(baked->mem(0)->data());
        // The first four floats are read as the channels of the first pixel, so padding is checked
        // in each channel. The turned square needs a grid about 6 * 1.41 = 8.5 pixels wide, whose
        // corner the content does not reach.
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_EQ(values[channel], c.corner) << c.word;
        // The turn now sits in the pixels, so the rotation part of the new matrix has to be the
        // identity; otherwise it would be applied twice. The translation is left out of the check.
        const Eigen::Matrix3d orientation = baked->matrix(0).block<3, 3>(0, 0);
        EXPECT_TRUE(orientation.isIdentity(1e-12));
    }
    Properties bogus, number;
    bogus.setParam("padding_mode", std::string("wrap"));
    EXPECT_FALSE(op.configure(bogus));
    number.setParam("padding_mode", 1);
    // An unknown word makes configure fail, whereas a number is accepted. The mode is Mirror
    // afterwards, as it was after the last pass of the loop.
    EXPECT_TRUE(op.configure(number));
    EXPECT_EQ(op.p_paddingMode.value(), PaddingMode::Mirror);
    op.p_paddingMode = static_cast<PaddingMode>(7);
    auto set = TestImages::set(1, 4, 3);
    // The set needs a real rotation here, since a set that is returned unbaked would not have to
    // look at the padding mode.
    set->setMatrix(0, rotationZ(90));
    try
    {
        op.processImages(set);
        // Reached just when nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.BakeTransformationOperation] Invalid padding mode");
    }
}

TEST(BakeTransformationOperation, InterpolationOfImagesLabelsAndMasks)
{
    LogLevel level;
    for (bool label : {false, true})
    {
        auto set = TestImages::set(1, 8, 8);
        if (label)
            set->setModality(Data::LABEL);
        auto mask = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, 8, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x)
                mask->setValue(x, y, 0, 0, 255);
        set->get(0)->setMask(std::make_shared<ExplicitMask>(std::shared_ptr<TypedImage<uint8_t>>(std::move(mask))));
        // At 30 degrees the new pixel centres fall between the old ones, so linear sampling has to
        // produce blends. A quarter turn could map pixels onto pixels and hide the difference.
        set->setMatrix(0, rotationZ(30));
        BakeTransformationOperation op;
        auto baked = op.processImages(set);
        ASSERT_TRUE(baked);
        const std::set<double> imageValues = valuesOf(*baked->mem(0));
        // The input mask holds just 0 and 255. More than two distinct values can therefore come
        // only from linear blending along the mask's edge.
        const std::set<double> maskValues = valuesOf(maskPixels(*baked));
        bool fractional = false;
        for (double v : imageValues)
            fractional = fractional || v != std::round(v);
        EXPECT_EQ(fractional, !label) << "labels are sampled nearest, images linearly";
        EXPECT_EQ(maskValues.size() > 2, !label) << "the mask is sampled as its image is";
    }
}

TEST(BakeTransformationOperation, MasksAreBakedInRegisterWithTheImage)
{
    LogLevel level;
    for (bool explicitMask : {true, false})
    {
        // A quarter turn of a 4 x 2 image: the baked image is 2 x 4 and so must its mask be.
        auto set = TestImages::set(1, 4, 2);
        const std::shared_ptr<Mask> mask = explicitMask ? std::shared_ptr<Mask>(cornerMask(4, 2))
                                                        : std::make_shared<LeftHalfMask>();
        set->get(0)->setMask(mask);
        set->setMatrix(0, rotationZ(90));
        BakeTransformationOperation op;
        auto baked = op.processImages(set);
        ASSERT_TRUE(baked);
        EXPECT_EQ(set->get(0)->mask(), mask) << "the input keeps its mask";
        const TypedImage<uint8_t>& pixels = maskPixels(*baked);
        ASSERT_EQ(pixels.descriptor().dimensions(), baked->get(0)->descriptor().dimensions());
        // Every counted mask pixel covers an image pixel that the input mask counted.
        const auto input = mask->createMaskImage(*set->mem(0));
        // Pixel values are the linear indices 0 to 7 of the input, so the value found in a baked
        // pixel addresses the input mask directly.
        const auto& image = *TypedImage<float>::cast(baked->mem(0));
        int counted = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
            {
                const int v = static_cast<int>(image.value(x, y));
                EXPECT_EQ(pixels.value(x, y), input->value(static_cast<size_t>(v))) << explicitMask << x << y;
                counted += pixels.value(x, y) != 0;
            }
        // The corner mask counts one pixel and the left half of 4 x 2 counts 2 * 2 = 4. The count
        // alone is not enough: a left-half mask evaluated on the 2 x 4 result would also give 4,
        // just in other places, which the per-pixel comparison catches.
        EXPECT_EQ(counted, explicitMask ? 1 : 4);
    }
    // Without a mask none is added.
    auto plain = TestImages::set(1, 4, 2);
    plain->setMatrix(0, rotationZ(90));
    BakeTransformationOperation op;
    EXPECT_FALSE(op.processImages(plain)->get(0)->mask());
}

TEST(BakeTransformationOperation, FailedBakesGiveNoResult)
{
    LogLevel level;
    struct Case
    {
        int failingRun;
        const char* message;
    };
    for (const Case& c :
         {Case{1, "Failed to bake transformation."}, Case{2, "Failed to bake transformation in the mask."}})
    {
        // A new operation and algorithm per case start the run counter at zero again.
        BakeTransformationOperation op;
        op.setBakeAlgorithm(std::make_unique<FailingBake>(c.failingRun));
        auto set = TestImages::set(1, 4, 2);
        set->get(0)->setMask(cornerMask(4, 2));
        set->setMatrix(0, rotationZ(90));
        // The sink has to exist before the bake, as it is what the messages are looked up in
        // afterwards.
        Log::CaptureSink sink;
        // In the second case the image itself was baked, yet no set is returned, so an image never
        // comes back without its mask.
        EXPECT_EQ(op.processImages(set), nullptr);
        EXPECT_TRUE(sink.contains(c.message, 4, "ML.BakeTransformationOperation"));
        // Both messages begin with this text, so a count of one shows that the matching message
        // was logged and the other was not.
        EXPECT_EQ(sink.count("Failed to bake transformation", 4), 1u);
    }
}

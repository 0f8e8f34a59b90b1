/*
 * Covers cropping a set of images to a box given by size and offset: the errors for boxes that do
 * not fit, the voxels and world placement of the result, the configuration, and images held only
 * as GL images. Negative offsets and a size of -1 are resolved against the image extent before the
 * box is checked. The same boxes are cropped with the GPU path switched off and on and have to
 * give equal voxels. The source set is left as it was, and the result is a new set.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/cropping/CropOperation.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include "ml/operations/padding/PaddingTestUtils.h"

using namespace PaddingTesting;

namespace {

// Returns the message of the exception, or "no error", so that an unexpected success shows up as a
// plain text mismatch.
std::string cropError(const std::shared_ptr<SharedImageSet>& set, const Eigen::Vector3i& size,
                      const Eigen::Vector3i& offset)
{
    try
    {
        CropOperation(size, offset).processImages(set);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(CropOperation, ChecksTheBoxOfEveryImageFirst)
{
    auto set = TestImages::set(1, 100, 4);
    const std::string prefix = "[ML.CropOperation] ";
    // A negative offset counts back from the far end: 100 - 101 = -1, and the message quotes the
    // resolved value.
    EXPECT_EQ(cropError(set, {-1, -1, -1}, {-101, 0, 0}),
              prefix + "Resolved offset is negative. Crop offset: [-1, 0, 0]");
    EXPECT_EQ(cropError(set, {-1, -1, -1}, {101, 0, 0}),
              prefix + "Offset exceeds image dimensions. Image size: [100, 4, 1], Crop offset: [101, 0, 0]");
    EXPECT_EQ(cropError(set, {0, 0, 0}, {0, 0, 0}), prefix + "Resolved size is equal to zero. Crop size: [0, 0, 0]");
    // An offset equal to the width passes the offset check, but size -1 takes what is left, which
    // is 100 - 100 = 0.
    EXPECT_EQ(cropError(set, {-1, 1, 1}, {100, 0, 0}), prefix + "Resolved size is equal to zero. Crop size: [0, 1, 1]");
    // Only -1 means the rest of the axis; -2 is not resolved and is reported as it stands.
    EXPECT_EQ(cropError(set, {-2, 1, 1}, {0, 0, 0}), prefix + "Resolved size is equal to zero. Crop size: [-2, 1, 1]");
    // Here the size is valid by itself, but the box ends at 100 + 1 = 101, past the width of 100.
    EXPECT_EQ(cropError(set, {1, 1, 1}, {100, 0, 0}),
              prefix + "Offset + size exceeds image dimensions. Image size: [100, 4, 1], Offset + size: [101, 1, 1]");

    // One image too small: none is cropped.
    auto mixed = TestImages::set(1, 100, 4);
    // The first image could hold a box 10 wide and this one, 5 wide, cannot. That the first keeps
    // its width shows that the checks are done for all images before any cropping.
    mixed->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 5, 4, 1)));
    DataItem item;
    item.set("img", mixed);
    CropOperation op({10, 2, 1}, {0, 0, 0});
    EXPECT_THROW(op.process(item), OperationException);
    EXPECT_EQ(imagesOf(item, "img"), mixed);
    EXPECT_EQ(mixed->get(0)->descriptor().width(), 100);
}

TEST(CropOperation, BoxesOnBothPaths)
{
    auto set = placedSet(1, {100, 6, 40}, PixelTypes::SHORT);
    // The requested size and offset, followed by the box they must resolve to.
    struct Case
    {
        Eigen::Vector3i size, offset, start, dimensions;
    };
    // In the first case offset -10 becomes 100 - 10 = 90 and size -1 takes the remaining 10, 6 and
    // 40. In the last, z offset -30 becomes 40 - 30 = 10.
    const Case cases[] = {
        {{-1, -1, -1}, {-10, 0, 0}, {90, 0, 0}, {10, 6, 40}},
        {{-1, -1, -1}, {0, 0, 0}, {0, 0, 0}, {100, 6, 40}},
        {{1, 5, 32}, {3, 1, 2}, {3, 1, 2}, {1, 5, 32}},    // thin in x: may use the GPU path
        {{1, 1, 30}, {7, 2, -30}, {7, 2, 10}, {1, 1, 30}}, // thin in x and y: always the CPU path
    };
    // Points into the source set, which stays valid for all cases because cropping writes to a new
    // set.
    TypedImage<int16_t>* source = TypedImage<int16_t>::cast(set->get(0)->mem());
    for (bool gpu : {false, true})
    {
        // Lives for one pass of the loop, so the setting does not carry over to the next.
        GpuPath path(gpu);
        for (const Case& c : cases)
        {
            auto out = CropOperation(c.size, c.offset).processImages(set);
            ASSERT_EQ(out->size(), 1);
            SharedImage& frame = *out->get(0);
            ASSERT_EQ(frame.descriptor().dimensions(), c.dimensions);
            EXPECT_EQ(frame.descriptor().pixelType(), PixelTypes::SHORT);
            TypedImage<int16_t>* typed = TypedImage<int16_t>::cast(frame.mem());
            // The two opposite corners are enough to notice a shifted start as well as a wrong
            // extent.
            for (const Eigen::Vector3i& v :
                 {Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(c.dimensions - Eigen::Vector3i::Ones())})
            {
                const Eigen::Vector3i at = v + c.start;
                EXPECT_EQ(typed->value(v.x(), v.y(), v.z()), source->value(at.x(), at.y(), at.z()))
                    << (gpu ? "GPU " : "CPU ") << c.size.transpose();
                // The voxels keep their world positions.
                EXPECT_TRUE(
                    frame.pixelToWorld(v.cast<double>()).isApprox(set->get(0)->pixelToWorld(at.cast<double>())));
            }
            // Only the translation column moves, by the box centre's offset along the image axes.
            const Eigen::Matrix4d before = set->get(0)->matrix();
            const Eigen::Matrix4d after = frame.matrix();
            // The extra parentheses keep the commas of the template arguments from splitting the
            // macro's argument.
            EXPECT_TRUE((after.topLeftCorner<3, 3>().isApprox(before.topLeftCorner<3, 3>())));
            const Eigen::Vector3d spacing(0.5, 2, 3);
            // Box centre minus image centre, in voxels and then scaled by the spacing. For the
            // first case x gives (5 + 90) - 50 = 45 voxels, times 0.5 is 22.5.
            const Eigen::Vector3d centre = ((c.dimensions.cast<double>() * 0.5 + c.start.cast<double>()) -
                                            0.5 * Eigen::Vector3d(100, 6, 40))
                                               .cwiseProduct(spacing);
            // For the uncropped second case the centre is zero; isApprox compares relatively, so
            // the translation must then be exactly unchanged.
            EXPECT_TRUE((before.block<3, 1>(0, 3) - after.block<3, 1>(0, 3)).isApprox(centre));
            EXPECT_EQ(frame.descriptor().spacing(), spacing);
        }
    }
}

TEST(CropOperation, ConfigurationAndDefaults)
{
    auto defaults = makeUniqueOperation<CropOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    // A size of zero is refused for a real image, so the default operation can run just on a null
    // or an empty set, as below.
    EXPECT_EQ(defaults->p_size.value(), Eigen::Vector3i(0, 0, 0));
    EXPECT_EQ(defaults->p_offset.value(), Eigen::Vector3i(0, 0, 0));
    EXPECT_TRUE(defaults->doesNotModifyInput());
    EXPECT_EQ(defaults->processImages(nullptr), nullptr);
    auto empty = std::make_shared<SharedImageSet>();
    // An empty set is answered with a new empty set rather than with the input itself.
    auto copy = defaults->processImages(empty);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, empty);
    EXPECT_EQ(copy->size(), 0);

    Log::CaptureSink log;
    Properties p;
    // Both the old and the new key are given: the deprecated one wins, so the size is 4 3 1 and
    // not 9 9 1.
    p.setParam("crop_size", std::string("4 3 1"));
    p.setParam("size", std::string("9 9 1"));
    p.setParam("offset", std::string("1 2 0"));
    auto op = makeUniqueOperation<CropOperation>(p);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_size.value(), Eigen::Vector3i(4, 3, 1));
    EXPECT_EQ(op->p_offset.value(), Eigen::Vector3i(1, 2, 0));
    EXPECT_TRUE(log.contains("Using deprecated parameter 'crop_size'. Please use: 'size' instead.", Log::Warning,
                             "ML.CropOperation"));
    Properties missing;
    missing.setParam("size", std::string("4 3 1"));
    EXPECT_FALSE(makeUniqueOperation<CropOperation>(missing)) << "offset is required";
}

TEST(CropOperation, ImagesWithOnlyAGpuCopyAreCropped)
{
    auto memory = TestImages::set(1, 6, 5);
    // Copies the pixels into a GL image, so this set has the same content as the other but starts
    // without an image in memory.
    auto gpuOnly = std::make_shared<SharedImageSet>(
        std::make_shared<SharedImage>(std::make_shared<GlImage>(*memory->get(0)->mem())));
    CropOperation op({3, 2, 1}, {1, 2, 0});
    // Computed before the GPU path is switched on, as the reference for the second run.
    const std::vector<double> expected = elements(*op.processImages(memory));
    GpuPath path;
    EXPECT_EQ(elements(*op.processImages(gpuOnly)), expected);
}

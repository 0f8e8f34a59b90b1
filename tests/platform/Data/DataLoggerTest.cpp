/*
 * Checks that the data logger keeps independent copies of image sets, in the order in which they
 * were added.
 */
#include <Ravelith/Data/DataLogger.h>
#include <Ravelith/Image/ImageDescriptor.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

using namespace Ravelith;

TEST(DataLogger, RecordsCopiesInOrder)
{
    DataLogger& logger = DataLogger::instance();
    // The logger is a shared instance, so entries from elsewhere are dropped first; the test
    // clears it again at its end.
    logger.clear();
    SharedImageSet images;
    std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelTypes::FLOAT, 2, 2));
    static_cast<float*>(image->data())[0] = 1.0f;
    images.add(image);
    logger.addImage("first", images);
    // Overwrites the pixel that the first snapshot has recorded. A snapshot that shared the memory
    // would now show 5 instead of 1.
    static_cast<float*>(image->data())[0] = 5.0f;
    images.add(MemImage::create(ImageDescriptor(PixelTypes::FLOAT, 2, 2)));
    logger.addImage("second", images);

    const auto snapshots = logger.snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].name, "first");
    // Still one image, although the source set has grown to two since.
    EXPECT_EQ(snapshots[0].images->size(), 1);
    EXPECT_FLOAT_EQ(static_cast<const float*>(snapshots[0].images->get(0)->mem()->data())[0], 1.0f)
        << "a snapshot does not follow the source";
    EXPECT_EQ(snapshots[1].name, "second");
    EXPECT_EQ(snapshots[1].images->size(), 2);
    logger.clear();
    EXPECT_TRUE(logger.snapshots().empty());
}

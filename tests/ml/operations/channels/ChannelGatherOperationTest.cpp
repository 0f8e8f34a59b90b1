/*
 * The tests cover an operation that builds a new image by picking, at each voxel, the value
 * channel named by an index image. Each one puts a value set under "v" and an index set under "i",
 * runs the operation on the whole item and reads the output field back. Pixel values encode their
 * channel and position, so a wrong pick shows in the number itself. Refused inputs must leave the
 * item with its two original elements.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/channels/ChannelGatherOperation.h>

#include "ml/operations/PointwiseTesting.h"

using namespace PointwiseTesting;

namespace {

// The checked cast gives null for an element that is not an image, so callers can assert on the
// result before using it.
std::shared_ptr<SharedImageSet> imagesAt(DataItem& item, const std::string& field)
{
    auto* element = dynamic_cast<ImageElement*>(item.get(field));
    return element ? element->sis() : nullptr;
}

/// Three channels over 3 x 2 pixels: channel c at pixel k holds 10 c + k.
template <typename T>
std::shared_ptr<SharedImage> values(int width = 3)
{
    // The width is a parameter so that a 4 x 2 image can be set against 3 x 2 indices. The row
    // stride follows it, which keeps k running without gaps.
    return makeImage<T>(width, 2, 1, 3, [width](int x, int y, int, int c) { return 10 * c + x + width * y; });
}

/// Index channel j at pixel k holds (k + j) % 3.
template <typename T>
std::shared_ptr<SharedImage> indices(int channels, int width = 3, PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    // At pixel 4, index channel 1 holds (4 + 1) % 3 = 2. The modulo keeps every index valid for
    // three value channels.
    return makeImage<T>(
        width, 2, 1, channels, [width](int x, int y, int, int j) { return (x + width * y + j) % 3; }, type);
}

DataItem itemOf(std::shared_ptr<SharedImageSet> v, std::shared_ptr<SharedImageSet> i)
{
    DataItem item;
    item.set("v", std::move(v));
    item.set("i", std::move(i));
    return item;
}

} // namespace

TEST(ChannelGather, PicksTheIndexedChannelAtEveryVoxel)
{
    auto v = values<float>();
    // Shift, scale and matrix are given unusual values so that the checks below show them being
    // carried over to the output.
    v->setShiftScale(1.5, 2);
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix(1, 3) = -4;
    v->setMatrix(matrix);
    auto valueSet = std::make_shared<SharedImageSet>(v);
    DataItem item = itemOf(valueSet, std::make_shared<SharedImageSet>(indices<uint8_t>(2)));
    ChannelGatherOperation op("v", "i", "out");
    op.process(item);
    auto out = imagesAt(item, "out");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1);
    // Pixel type, shift and scale follow the value image, while the channel count follows the
    // index image: two index channels give two output channels.
    const ImageDescriptor& d = out->get(0)->descriptor();
    EXPECT_EQ(d.pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(d.channels(), 2);
    EXPECT_EQ(d.shift(), 1.5);
    EXPECT_EQ(d.scale(), 2);
    EXPECT_EQ(out->get(0)->matrix(), matrix);
    // Pixel k, channel j: value channel (k + j) % 3 = 10 ((k + j) % 3) + k.
    std::vector<double> want;
    // Pixel 4 with j = 1 picks channel 2 and so holds 24. These are stored values: gathering
    // copies them without applying shift and scale.
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 2; ++j)
            want.push_back(10 * ((k + j) % 3) + k);
    EXPECT_EQ(stored(*out), want);
    // The source element must still hold the very same set, not a copy.
    EXPECT_EQ(imagesAt(item, "v"), valueSet);
    EXPECT_TRUE(item.get("i"));

    // uint16 indices, uint8 values, and the value element replaced in place.
    DataItem same = itemOf(std::make_shared<SharedImageSet>(values<uint8_t>()),
                           std::make_shared<SharedImageSet>(indices<uint16_t>(1)));
    // Output and value field share a name, so the result takes the place of the source and the
    // item stays at two elements.
    ChannelGatherOperation inPlace("v", "i", "v");
    inPlace.process(same);
    EXPECT_EQ(same.elements().size(), 2u);
    auto replaced = imagesAt(same, "v");
    EXPECT_EQ(replaced->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
    // With one index channel, pixel k picks channel k % 3: pixel 4 picks channel 1 and gives 14.
    EXPECT_EQ(stored(*replaced), std::vector<double>({0, 11, 22, 3, 14, 25}));
}

TEST(ChannelGather, RefusalsLeaveTheItemUnchanged)
{
    auto twoFrames = std::make_shared<SharedImageSet>(values<float>());
    twoFrames->add(values<float>());
    // The first frame has an accepted type and only the second does not, so checking frame 0 alone
    // would miss it.
    auto mixedIndex = std::make_shared<SharedImageSet>(indices<uint8_t>(1));
    mixedIndex->add(indices<int16_t>(1));
    auto wideValues = std::make_shared<SharedImageSet>(values<float>(4));
    // Only the last voxel, x = 2 and y = 1, holds 3, one past the highest channel. The error
    // therefore has to name voxel 5.
    auto outOfRange = std::make_shared<SharedImageSet>(makeImage<uint8_t>(3, 2, 1, 1, [](int x, int y, int, int) {
        return x + 3 * y == 5 ? 3 : 0;
    }));

    // The two sets are stored under "v" and "i"; the strings are the field names given to the
    // operation, which may be empty or point to nothing. The message is kept without its prefix.
    struct Case
    {
        std::shared_ptr<SharedImageSet> v, i;
        std::string value, index, output;
        std::string message;
    };
    auto one = [] { return std::make_shared<SharedImageSet>(values<float>()); };
    auto idx = [](int c) { return std::make_shared<SharedImageSet>(indices<uint8_t>(c)); };
    const std::vector<Case> cases = {
        {one(), idx(1), "", "i", "o", "value_field must not be empty."},
        {one(), idx(1), "v", "", "o", "index_field must not be empty."},
        {one(), idx(1), "v", "i", "", "output_field must not be empty."},
        {one(), idx(1), "w", "i", "o", "DataItem does not contain an ImageElement at field 'w'."},
        {one(), idx(1), "v", "x", "o", "DataItem does not contain an ImageElement at field 'x'."},
        {twoFrames, idx(1), "v", "i", "o", "Frame count mismatch ('v': 2 vs 'i': 1)."},
        {one(), std::make_shared<SharedImageSet>(indices<int16_t>(1)), "v", "i", "o",
         "Index image must be UBYTE or USHORT, got pixel type 5122."},
        {one(), std::make_shared<SharedImageSet>(indices<float>(1)), "v", "i", "o",
         "Index image must be UBYTE or USHORT, got pixel type 5126."},
        // Every index frame is read in its own type: a later frame of another type is refused as well.
        {twoFrames, mixedIndex, "v", "i", "o", "Index image must be UBYTE or USHORT, got pixel type 5122."},
        {wideValues, idx(1), "v", "i", "o", "Spatial dimensions mismatch at frame 0 ('v' vs 'i')."},
        {one(), outOfRange, "v", "i", "o",
         "Index out of range at voxel 5, index channel 0: value 3 not in [0, 3) (frame 0)."},
    };
    for (const Case& c : cases)
    {
        DataItem item = itemOf(c.v, c.i);
        ChannelGatherOperation op(c.value, c.index, c.output);
        EXPECT_EQ(errorOf([&] { op.process(item); }), "[ML.ChannelGatherOperation] " + c.message);
        EXPECT_EQ(item.elements().size(), 2u);
        // Comparing pointers shows that the value element was neither replaced nor copied, and the
        // size check above it rules out a partial output.
        EXPECT_EQ(imagesAt(item, "v"), c.v);
    }
}

TEST(ChannelGather, DeviceEmptySetsAndEntryPoints)
{
    DataItem item = itemOf(std::make_shared<SharedImageSet>(values<float>()),
                           std::make_shared<SharedImageSet>(indices<uint8_t>(1)));
    ChannelGatherOperation op("v", "i", "o");
    // The CPU is the default device. Asking for the GPU outright is an error, whereas GPUIfOpenGl
    // is accepted and still produces the output.
    EXPECT_EQ(op.computingDevice(), ComputingDevice::ForceCPU);
    op.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf([&] { op.process(item); }),
              "[ML.ChannelGatherOperation] GPU execution is not supported; use ForceCPU or GPUIfOpenGl (will fall "
              "back to CPU).");
    op.setComputingDevice(ComputingDevice::GPUIfOpenGl);
    op.process(item);
    EXPECT_TRUE(imagesAt(item, "o"));

    const std::string topLevel = "[ML.ChannelGatherOperation] Only top level `void process(DataItem&)` is supported";
    // The operation needs two fields at once, so a single set gives it nothing to gather from.
    EXPECT_EQ(errorOf([&] { op.process(std::make_shared<SharedImageSet>(values<float>())); }), topLevel);
    EXPECT_EQ(errorOf([&] { op.process(std::make_shared<KeypointSet>()); }), topLevel);

    // Configured like any operation.
    Properties p;
    p.setParam("output_field", std::string("gathered2"));
    // Only the output field is passed. The value and index fields from the constructor must
    // survive, or the run below would find no input.
    EXPECT_TRUE(op.configure(p));
    op.process(item);
    EXPECT_TRUE(imagesAt(item, "gathered2"));
    EXPECT_EQ(op.configuration().paramOr<std::string>("value_field", ""), "v");
}

/*
 * Checks an operation that appends one channel to the images of a DataItem, filled from the item's
 * label map and limited by blobs around given points. Small frames are built with known values,
 * the operation runs on the item, and the set is then fetched from the item again to read its
 * channels back. One rule gives the expected numbers: inside the chosen region a label of 1
 * becomes 1 and another label value becomes -1, or 0 in the positive-only mode, while the channel
 * is 0 outside the region. Error cases compare the full message and also look at the channel
 * count, which shows whether the image was changed.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/imagemath/ExprTraits.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>

#include <Ravelith/Image/SharedImage.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace OperationTesting;

namespace {

using V = Eigen::Vector3d;
using Values = std::vector<double>;

/// A set of one-slice frames of the given values (memory order).
std::shared_ptr<SharedImageSet> frames(PixelType type, int width, int height, const std::vector<Values>& values,
                                       int channels = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    for (const Values& v : values)
        set->add(LabelTesting::frame(type, width, height, 1, v, channels));
    return set;
}

std::shared_ptr<SharedImageSet> sis(const DataItem& item, const std::string& name)
{
    // The cast is to a reference, so a field that holds another kind of element raises
    // std::bad_cast here instead of giving a null set.
    return dynamic_cast<const ImageElement&>(*item.get(name)).sis();
}

/// Channel c of frame f, as stored.
Values channel(const SharedImageSet& set, int f, int c)
{
    const MemImage& mem = *set.mem(f);
    const int n = mem.descriptor().channels();
    Values result;
    // Channels are interleaved, so the walk starts at c and steps by the channel count: with two
    // channels and c = 1 it reads elements 1, 3, 5 and so on.
    for (size_t i = size_t(c); i < mem.descriptor().numElements(); i += size_t(n))
        result.push_back(mem.valueAsDouble(i));
    return result;
}

/// The image coordinate of pixel x of an image `width` voxels wide (unit spacing, one row).
V atPixel(int width, double x)
{
    // The conversion goes through a descriptor of this width, so the width has to be that of the
    // frame on which the point is used. A fractional x is allowed and gives a point between two
    // voxel centres.
    return ImageDescriptor(PixelTypes::FLOAT, width, 1, 1, 1).pixelToImage(V(x, 0, 0));
}

void expectError(AddDegradedLabelAsChannelOperation& op, DataItem& item, const std::string& text)
{
    // Only OperationException is caught, so an exception of another type leaves this helper and
    // fails the test that called it. ADD_FAILURE records the missing error without throwing.
    try
    {
        op.process(item);
        ADD_FAILURE() << "no error, expected " << text;
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.AddDegradedLabelAsChannelOperation] " + text);
    }
}

/// An item with a float image 10 … 17 and a label map 1 0 2 1 1 0 2 1 (8 x 1 voxels, one frame).
DataItem truthItem(int labelChannels = 1)
{
    DataItem item;
    item.set("image", frames(PixelTypes::FLOAT, 8, 1, {{10, 11, 12, 13, 14, 15, 16, 17}}));
    Values label = {1, 0, 2, 1, 1, 0, 2, 1};
    // The second channel is 1 in all voxels while the first repeats the one-channel label. Results
    // equal to the one-channel case therefore show that the first channel is the one read.
    if (labelChannels == 2)
        label = {1, 1, 0, 1, 2, 1, 1, 1, 1, 1, 0, 1, 2, 1, 1, 1};
    item.set("label", frames(PixelTypes::UBYTE, 8, 1, {label}, labelChannels));
    // The target tag is what makes the operation take this field as the label map; without it the
    // run ends with "No label map was present".
    item.get("label")->tagAsTarget();
    return item;
}

} // namespace

// The blob centre lies at 1.5 and the radius is 1.8, so voxels 0 and 3 at distance 1.5 are inside
// and voxel 4 at distance 2.5 is outside. The labels 1 0 2 1 under the blob give 1 -1 -1 1, and
// with invert the same pattern appears over voxels 4 to 7 instead.
TEST(AddDegradedLabelAsChannel, TruthTable)
{
    // One blob over voxels 0 … 3.
    const std::vector<V> blob = {atPixel(8, 1.5)};
    struct Case
    {
        bool invert, onlyPositive;
        Values expected;
    };
    const std::vector<Case> cases = {
        {false, false, {1, -1, -1, 1, 0, 0, 0, 0}},
        {false, true, {1, 0, 0, 1, 0, 0, 0, 0}},
        {true, false, {0, 0, 0, 0, 1, -1, -1, 1}},
        {true, true, {0, 0, 0, 0, 1, 0, 0, 1}},
    };
    for (int labelChannels : {1, 2})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.invert) + std::to_string(c.onlyPositive) + std::to_string(labelChannels));
            // The item is built anew for each case, since process adds a channel to the image and
            // a second run on the same item would start from two channels.
            DataItem item = truthItem(labelChannels);
            const auto label = sis(item, "label");
            const Values labelBefore = LabelTesting::values(*label);
            AddDegradedLabelAsChannelOperation op(1.8f, c.invert, blob, c.onlyPositive);
            op.process(item);
            const auto out = sis(item, "image");
            ASSERT_EQ(out->size(), 1);
            EXPECT_EQ(out->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
            ASSERT_EQ(out->get(0)->descriptor().channels(), 2);
            EXPECT_EQ(channel(*out, 0, 0), (Values{10, 11, 12, 13, 14, 15, 16, 17}));
            EXPECT_EQ(channel(*out, 0, 1), c.expected);
            // This compares pointers: the item must still hold the very same label set, and the
            // next line compares its content with the values taken before the run.
            EXPECT_EQ(sis(item, "label"), label);
            EXPECT_EQ(LabelTesting::values(*label), labelBefore);
        }

    // Without blobs the channel is 0, or with invert the label everywhere.
    DataItem item = truthItem();
    AddDegradedLabelAsChannelOperation none(1.8f, false, {}, false);
    none.process(item);
    // No blobs means an empty region, and the complement of an empty region is the whole frame,
    // which is why the inverted run below yields the label pattern over all eight voxels.
    EXPECT_EQ(channel(*sis(item, "image"), 0, 1), Values(8, 0.0));
    item = truthItem();
    AddDegradedLabelAsChannelOperation everywhere(1.8f, true, {}, false);
    everywhere.process(item);
    EXPECT_EQ(channel(*sis(item, "image"), 0, 1), (Values{1, -1, -1, 1, 1, -1, -1, 1}));
}

TEST(AddDegradedLabelAsChannel, TwoChannelInt16ImagesBecomeThreeChannelFloat)
{
    DataItem item;
    // Values are interleaved per pixel: the first frame has the pixels (30, -4), (2, 8), (0, 6)
    // and (12, 14).
    auto image = frames(PixelTypes::SHORT, 4, 1, {{30, -4, 2, 8, 0, 6, 12, 14}, {1, 2, 3, 4, 5, 6, 7, 8}}, 2);
    // Only frame 0 gets a mapping, so its stored values differ from its real ones. The output must
    // hold real values with a neutral mapping: 30 becomes 30 / 2 - 10 = 5 and -4 becomes -12.
    image->get(0)->setShiftScale(10, 2);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld(0, 3) = 7;
    image->setMatrixToWorld(1, toWorld);
    item.set("image", image);
    item.set("other", frames(PixelTypes::UBYTE, 4, 1, {{1, 1, 1, 1}, {1, 1, 1, 1}}));
    item.set("label", frames(PixelTypes::UBYTE, 4, 1, {{1, 1, 0, 0}, {0, 0, 1, 1}}));
    item.get("label")->tagAsTarget();
    // Without blobs and with invert the region is the whole frame, so the new channel is simply 1
    // where the label is 1.
    AddDegradedLabelAsChannelOperation op(0.6f, true, {}, true);
    op.process(item);
    const auto out = sis(item, "image");
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(out->get(0)->descriptor().channels(), 3);
    EXPECT_EQ(out->get(0)->descriptor().shift(), 0.0);
    EXPECT_EQ(out->get(0)->descriptor().scale(), 1.0);
    // Real values: stored / 2 - 10.
    EXPECT_EQ(channel(*out, 0, 0), (Values{5, -9, -10, -4}));
    EXPECT_EQ(channel(*out, 0, 1), (Values{-12, -6, -7, -3}));
    EXPECT_EQ(channel(*out, 0, 2), (Values{1, 1, 0, 0}));
    EXPECT_EQ(channel(*out, 1, 2), (Values{0, 0, 1, 1}));
    EXPECT_TRUE(out->matrixToWorld(1).isApprox(toWorld));
    // Every image gets the channel of the same label.
    EXPECT_EQ(channel(*sis(item, "other"), 1, 1), (Values{0, 0, 1, 1}));
}

// Five points over two frames do not divide evenly: the first two go to frame 0 and the other
// three to frame 1, in the order given. A radius of 0.4 is below half a voxel, so each blob marks
// just the voxel at its centre.
TEST(AddDegradedLabelAsChannel, PointsAreSpreadOverTheFrames)
{
    DataItem item;
    item.set("image", frames(PixelTypes::FLOAT, 16, 1, {Values(16, 0.0), Values(16, 0.0)}));
    item.set("label", frames(PixelTypes::UBYTE, 16, 1, {Values(16, 1.0), Values(16, 1.0)}));
    item.get("label")->tagAsTarget();
    std::vector<V> points;
    for (int x : {1, 4, 7, 10, 13})
        points.push_back(atPixel(16, x));
    AddDegradedLabelAsChannelOperation op(0.4f, false, points, false);
    op.process(item);
    const auto out = sis(item, "image");
    auto ones = [&](int f) {
        std::vector<int> at;
        const Values c = channel(*out, f, 1);
        for (size_t x = 0; x < c.size(); ++x)
            if (c[x] == 1.0)
                at.push_back(int(x));
        return at;
    };
    EXPECT_EQ(ones(0), (std::vector<int>{1, 4}));
    EXPECT_EQ(ones(1), (std::vector<int>{7, 10, 13}));
}

TEST(AddDegradedLabelAsChannel, DilationAndErosionWorkOnACopy)
{
    Values block(81, 0.0);
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x)
            block[size_t(y * 9 + x)] = 1;
    // A label value other than 1 sits in the corner, apart from the 5 x 5 block of 25 ones, so
    // that the counts below can tell the two apart.
    block[0] = 2;
    auto count = [](const Values& v) { return std::count(v.begin(), v.end(), 1.0); };
    auto run = [&](float dilation) {
        DataItem item;
        item.set("image", frames(PixelTypes::FLOAT, 9, 9, {Values(81, 0.0)}));
        item.set("label", frames(PixelTypes::UBYTE, 9, 9, {block}));
        item.get("label")->tagAsTarget();
        // Inverted and without blobs, the channel shows the whole label after the size change,
        // where a negative size erodes and a positive one dilates.
        AddDegradedLabelAsChannelOperation op(1.f, true, {}, true, dilation);
        op.setComputingDevice(ComputingDevice::ForceCPU);
        op.process(item);
        // The size change must not reach the label map stored in the item, whatever the size is.
        EXPECT_EQ(LabelTesting::values(*sis(item, "label")), block);
        return channel(*sis(item, "image"), 0, 1);
    };
    const Values eroded = run(-2.f);
    EXPECT_GT(count(eroded), 0);
    EXPECT_LT(count(eroded), 25);
    // Erosion may only take voxels away, so each remaining 1 has to lie inside the block. For the
    // dilation below the inclusion is the other way round.
    for (size_t i = 0; i < 81; ++i)
    {
        if (eroded[i] == 1.0)
        {
            EXPECT_EQ(block[i], 1.0) << i;
        }
    }
    const Values dilated = run(1.f);
    EXPECT_GT(count(dilated), 25);
    for (size_t i = 0; i < 81; ++i)
    {
        if (block[i] == 1.0)
        {
            EXPECT_EQ(dilated[i], 1.0) << i;
        }
    }
    // A dilation that rounds to no voxel leaves the label as it is.
    EXPECT_EQ(count(run(0.4f)), 25);
    // Sizes beyond the frame's reach, up to what no int holds, fill it or empty it (3e9 comes first: as an int it
    // would be negative, and the filter would leave the label as it is).
    ASSERT_EQ(count(run(3e9f)), 81);
    EXPECT_EQ(count(run(1e10f)), 81);
    EXPECT_EQ(count(run(-1e10f)), 0);
}

TEST(AddDegradedLabelAsChannel, Errors)
{
    DataItem item = truthItem();
    item.get("label")->untagAsTarget();
    AddDegradedLabelAsChannelOperation op(1.f);
    expectError(op, item, "No label map was present");

    item = truthItem();
    item.set("label2", frames(PixelTypes::UBYTE, 8, 1, {Values(8, 1.0)}));
    item.get("label2")->tagAsTarget();
    expectError(op, item, "Too many label maps were present");
    // Restricting the fields to one image and one of the two label maps removes the ambiguity, so
    // the same operation now runs. It has no blobs, hence the channel of zeros.
    op.setApplyTo(std::unordered_set<std::string>{"image", "label2"});
    op.process(item);
    EXPECT_EQ(channel(*sis(item, "image"), 0, 1), Values(8, 0.0));
    op.setApplyTo(std::unordered_set<std::string>{"image"});
    expectError(op, item, "No label map was present");

    item = truthItem();
    // Two image frames against one label frame: the counts are compared before the image is
    // touched, so it still has one channel afterwards.
    item.set("image", frames(PixelTypes::FLOAT, 8, 1, {Values(8, 0.0), Values(8, 0.0)}));
    AddDegradedLabelAsChannelOperation plain(1.f);
    expectError(plain, item, "Image size must match label size");
    EXPECT_EQ(sis(item, "image")->get(0)->descriptor().channels(), 1);

    item = truthItem();
    // A radius of zero yields no blobs image, and the failure is raised while the item still holds
    // its one-channel image.
    AddDegradedLabelAsChannelOperation noRadius(0.f);
    expectError(noRadius, item, "Failed to create blobs with LandmarksToImageAlgorithm");
    EXPECT_EQ(sis(item, "image")->get(0)->descriptor().channels(), 1);

    // A label on another grid than the image is refused where the fill meets channel C; the image keeps its
    // content.
    for (int width : {6, 10})
    {
        item = truthItem();
        item.set("label", frames(PixelTypes::UBYTE, width, 1, {Values(size_t(width), 1.0)}));
        item.get("label")->tagAsTarget();
        // This error comes from the expression evaluation and not from the operation's own checks,
        // so its type is ImageMath::ExprError and expectError would not catch it.
        EXPECT_THROW(plain.process(item), ImageMath::ExprError) << width;
        EXPECT_EQ(sis(item, "image")->get(0)->descriptor().channels(), 1);
    }

    // A field of apply_to that the item does not hold is named, and refused by a strict operation before anything
    // changes.
    item = truthItem();
    plain.setApplyTo(std::unordered_set<std::string>{"image", "label", "nothere"});
    plain.setErrorOnUnexpectedBehaviour(true);
    expectError(plain, item,
                "Cannot execute operation on fields 'nothere' because they do not exist in input data item. Input "
                "fields are [image,label].");
    EXPECT_EQ(sis(item, "image")->get(0)->descriptor().channels(), 1);
    plain.setErrorOnUnexpectedBehaviour(false);
    // The operation is used once more below, so the field restriction and the strict mode are
    // taken back first.
    plain.setApplyTo(std::nullopt);

    // Only the label: nothing to do.
    DataItem onlyLabel = truthItem();
    onlyLabel.pop("image");
    const auto label = sis(onlyLabel, "label");
    plain.process(onlyLabel);
    EXPECT_EQ(sis(onlyLabel, "label"), label);
    EXPECT_EQ(label->get(0)->descriptor().channels(), 1);
}

/*
 * Replays the operation's random draws on a second generator, the twin, which is seeded alike and
 * must make the same draws in the same order. An item is built from three frames and a target
 * label map, the operation processes it in place, and the blob coordinates, inversion and dilation
 * it hands to its inner operation are compared with what the twin yields. One draw too many or too
 * few on either side shifts every later value, so the order of the twin's calls is part of what is
 * checked. The other tests cover blob counts, configuration, error texts and defaults.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomAddDegradedLabelAsChannelOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Random.h>
#include <Ravelith/Image/Image.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

#include <random>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// An image of three frames of growing width and its target label map of value 1.
DataItem degradableItem()
{
    DataItem item;
    auto images = std::make_shared<SharedImageSet>();
    auto labels = std::make_shared<SharedImageSet>();
    // The widths are 4, 6 and 8 at height 4, so the frames differ in size and a coordinate range
    // taken from the wrong frame shows up.
    for (int f = 0; f < 3; ++f)
    {
        images->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 4 + 2 * f, 4, 1, 1)));
        auto label = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 4 + 2 * f, 4, 1, 1));
        // Offset 5 lies inside even the smallest frame, which has 16 one-byte voxels, so the same
        // write is valid for each f.
        static_cast<uint8_t*>(label->data())[5] = 1;
        labels->add(std::shared_ptr<MemImage>(std::move(label)));
    }
    item.set("a", images);
    item.set("label", labels);
    // The tag keeps the label out of the input images that the operation counts; the error texts
    // below list the untagged elements alone.
    item.get("label")->tagAsTarget();
    return item;
}

// Turns an OperationException into its text so that messages can be compared. Another kind of
// exception passes through and fails the test.
std::string errorOf(Operation& op, DataItem& item)
{
    try
    {
        op.process(item);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

Properties withRadius()
{
    Properties p;
    p.setParam("blob_radius", 2.0f);
    return p;
}

} // namespace

TEST(RandomAddDegradedLabelAsChannel, DrawsInTheirOrder)
{
    RandomAddDegradedLabelAsChannelOperation op(2.f, 0.f, 0.5f, 4.f, false, Eigen::Vector2d(-1, 2));
    op.seedRandomEngine(31);
    Random::Generator twin(31);
    for (int call = 0; call < 4; ++call)
    {
        DataItem item = degradableItem();
        // The extents are read before process, which replaces the content of the item with
        // two-channel images.
        std::vector<double> extents;
        for (int f = 0; f < 3; ++f)
            extents.push_back(dynamic_cast<ImageElement*>(item.get("a"))->sis()->img(f)->descriptor().extent()[0]);
        op.process(item);

        // The value is discarded, but the draw has to be made: the operation spends one on its
        // probability gate even though that probability is 1.
        twin.getUniformReal<float>(0.f, 1.f);
        const bool invert = std::binomial_distribution<int>(1, 0.5)(twin.engine()) > 0;
        // The outcome at probability 0 is known, yet the call stays so that the twin's engine
        // advances by whatever the distribution takes from it.
        EXPECT_EQ(std::binomial_distribution<int>(1, 0.0)(twin.engine()), 0);
        const int n = std::poisson_distribution<int>(4.0)(twin.engine());
        const auto& points = op.operation().p_blobCoordinates.value();
        // One count n serves the three frames, whose points lie one frame after another. With n =
        // 2, blob 1 of frame 2 is at 2 * 2 + 1 = 5; with n = 0 the list is empty and the loops
        // below do nothing.
        ASSERT_EQ(points.size(), size_t(3 * n));
        for (int f = 0; f < 3; ++f)
            for (int b = 0; b < n; ++b)
            {
                Eigen::Vector3d expected;
                for (int axis = 0; axis < 3; ++axis)
                {
                    // Coordinates are centred on the frame: the y extent of 4 gives -2 to 2 and
                    // the z extent of 1 gives -0.5 to 0.5. Just the x range changes from frame to
                    // frame.
                    const double half = (axis == 0 ? extents[size_t(f)] : axis == 1 ? 4.0 : 1.0) / 2;
                    expected[axis] = twin.getUniformReal<double>(-half, half);
                }
                ASSERT_EQ(points[size_t(f * n + b)], expected) << call << " " << f << " " << b;
            }
        EXPECT_EQ(op.operation().p_invert.value(), invert);
        // The dilation is drawn last, after every coordinate, as a double that is then narrowed to
        // float; drawing a float here would not give the same value.
        EXPECT_EQ(op.operation().p_labelDilation.value(), static_cast<float>(twin.getUniformReal<double>(-1, 2)));
        const auto* image = dynamic_cast<ImageElement*>(item.get("a"));
        EXPECT_EQ(image->sis()->img(0)->descriptor().channels(), 2);
    }
    // Equal next raw values show that both generators stand at the same place after four calls.
    EXPECT_EQ(op.randomGenerator().getRaw(), twin.getRaw());
}

TEST(RandomAddDegradedLabelAsChannel, AMeanOfMoreBlobsThanVoxelsPlacesOnePerVoxelOfTheLargestFrame)
{
    // The frames have 16, 24 and 32 voxels. A mean beyond what an int holds is drawn too, and one beyond any count
    // stands for the most there can be.
    for (const float mean : {1e10f, 3e38f})
    {
        RandomAddDegradedLabelAsChannelOperation op(2.f, 0.f, 0.f, mean, false, Eigen::Vector2d(0, 0));
        DataItem item = degradableItem();
        op.process(item);
        // The limit comes from the largest frame and applies to each frame, so 3 * 32 = 96 points
        // are expected, even though the first frame has 16 voxels.
        EXPECT_EQ(op.operation().p_blobCoordinates.value().size(), 3u * 32u) << mean;
    }
}

TEST(RandomAddDegradedLabelAsChannel, ProbabilityStaysOneAndErrors)
{
    Properties p = withRadius();
    p.setParam("probability", 0.3);
    RandomAddDegradedLabelAsChannelOperation op;
    ASSERT_TRUE(op.configure(p));
    EXPECT_EQ(op.p_probability.value(), 1.0);
    // Starting from 0 makes the check fail if the key is absent and nothing is read.
    double written = 0;
    op.configuration().param("probability", written);
    EXPECT_EQ(written, 1.0);
    // These values are drawn anew in each call, so they do not belong in a written configuration.
    for (const char* key : {"invert", "blob_coordinates", "label_dilation"})
    {
        EXPECT_FALSE(op.configuration().contains(key)) << key;
    }

    DataItem two = degradableItem();
    two.set("b", TestImages::set(3, 4, 4));
    EXPECT_EQ(errorOf(op, two),
              "[ML.RandomAddDegradedLabelAsChannelOperation] Invalid number of input image elements, they are:a,b,");
    // Naming the elements to apply to leaves "a" as the one input image, which resolves the
    // ambiguity with "b".
    op.setApplyTo(std::unordered_set<std::string>{"a", "label"});
    EXPECT_EQ(errorOf(op, two), "no error");

    DataItem onlyTarget;
    onlyTarget.set("label", TestImages::set(1, 4, 4));
    onlyTarget.get("label")->tagAsTarget();
    RandomAddDegradedLabelAsChannelOperation fresh;
    EXPECT_EQ(errorOf(fresh, onlyTarget),
              "[ML.RandomAddDegradedLabelAsChannelOperation] Invalid number of input image elements, they are:");

    Properties reversed = withRadius();
    // A reversed range passes configure and is reported once an item is processed.
    reversed.setParam("dilation_range", Eigen::Vector2d(3, 1));
    RandomAddDegradedLabelAsChannelOperation inverted;
    ASSERT_TRUE(inverted.configure(reversed));
    DataItem item = degradableItem();
    EXPECT_EQ(errorOf(inverted, item), "[ML.RandomAddDegradedLabelAsChannelOperation] Invalid range for dilation");

    Properties noRadius;
    noRadius.setParam("probability", 0.3);
    RandomAddDegradedLabelAsChannelOperation missing;
    EXPECT_FALSE(missing.configure(noRadius));
    EXPECT_EQ(missing.p_probability.value(), 1.0);
}

TEST(RandomAddDegradedLabelAsChannel, BuiltByName)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("RandomAddDegradedLabelAsChannel", std::nullopt);
    auto* op = dynamic_cast<RandomAddDegradedLabelAsChannelOperation*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->operation().p_blobRadius.value(), 5.f);
    EXPECT_EQ(op->p_probabilityNoBlobs.value(), 0.1f);
    // The value held after construction without properties is 0, while the default declared for
    // the parameter is 0.2; the two are checked apart.
    EXPECT_EQ(op->p_probabilityInvert.value(), 0.f);
    EXPECT_EQ(op->p_probabilityInvert.defaultValue(), std::optional<float>(0.2f));
    EXPECT_EQ(op->p_meanNumBlobs.value(), 100.f);
    EXPECT_EQ(op->p_dilationRange.value(), Eigen::Vector2d(0, 0));
    EXPECT_FALSE(op->operation().p_onlyPositive.value());
    EXPECT_TRUE(op->doesNotModifyInput());
}

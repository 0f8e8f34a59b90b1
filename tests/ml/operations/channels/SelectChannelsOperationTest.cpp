/*
 * Checks SelectChannelsOperation, which builds new images or keypoint sets from a chosen list of
 * channels. Test images encode channel and pixel in each value, so the expected numbers show both
 * which channel was taken and in what order. The tests go from single sets to a DataItem, where
 * comparing set pointers tells whether an element was replaced or left alone. Keypoints and
 * building by name, including an older parameter key, come last.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/channels/SelectChannelsOperation.h>
#include <RavelithML/registration/Families.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/DataComponentList.h>

using namespace PointwiseTesting;

namespace {

// Returns null if the field does not hold an ImageElement, so a comparison of pointers fails
// instead of the test crashing.
std::shared_ptr<SharedImageSet> imagesIn(DataItem& item, const std::string& field)
{
    auto* element = dynamic_cast<ImageElement*>(item.get(field));
    return element ? element->sis() : nullptr;
}

/// Three channels over 2 x 2 x 1 pixels: channel c at pixel k holds 10 c + k.
template <typename T>
std::shared_ptr<SharedImage> threeChannels()
{
    // For example, pixel (1, 1) has k = 1 + 2 * 1 = 3 and holds 20 + 3 = 23 in channel 2.
    return makeImage<T>(2, 2, 1, 3, [](int x, int y, int, int c) { return 10 * c + x + 2 * y; });
}

// Each frame has three channels, A, B and C, with different points; B holds two points while the
// others hold one.
KeypointSet::Table pointsABC(int frames)
{
    const Eigen::Vector3d a(1, 0, 0), b(0, 1, 0), c(0, 0, 1);
    return KeypointSet::Table(static_cast<size_t>(frames), {{a}, {b, b}, {c}});
}

} // namespace

// Runs the test below once for each pixel type in ElementTypes.
template <typename T>
class SelectChannelsTyped : public ::testing::Test
{
};
TYPED_TEST_SUITE(SelectChannelsTyped, ElementTypes);

TYPED_TEST(SelectChannelsTyped, StoredValuesAndImageAttributesCarryOver)
{
    auto img = threeChannels<TypeParam>();
    // Shift, scale, spacing, matrix and modality all get distinctive values, so an output left at
    // its defaults would be noticed.
    img->setShiftScale(2, 3);
    img->setSpacing(Eigen::Vector3d(0.5, 2, 3));
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix(0, 3) = 7;
    img->setMatrix(matrix);
    img->setModality(Data::CT);
    auto set = std::make_shared<SharedImageSet>(img);

    // The order of the list is the order of the output: channel 2 comes first, so pixel 0 gives
    // 20, 0 and pixel 3 gives 23, 3.
    SelectChannelsOperation op({2, 0});
    auto out = op.processImages(set);
    ASSERT_NE(out, set);
    ASSERT_EQ(out->size(), 1);
    const ImageDescriptor& d = out->get(0)->descriptor();
    EXPECT_EQ(d.channels(), 2);
    EXPECT_EQ(d.pixelType(), img->descriptor().pixelType());
    EXPECT_EQ(d.dimensions(), img->descriptor().dimensions());
    EXPECT_EQ(d.spacing(), img->descriptor().spacing());
    EXPECT_EQ(d.shift(), 2);
    EXPECT_EQ(d.scale(), 3);
    EXPECT_EQ(out->get(0)->matrix(), matrix);
    EXPECT_EQ(out->get(0)->modality(), Data::CT);
    // Values pass through shift and scale, which doubles keep only up to rounding.
    const std::vector<double> want = {20, 0, 21, 1, 22, 2, 23, 3};
    const std::vector<double> got = stored(*out);
    // Stops here on a wrong count, because the loop below indexes both vectors by the expected
    // size.
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-12) << k;
    // The input keeps its channels.
    EXPECT_EQ(set->get(0)->descriptor().channels(), 3);

    // An index may be repeated; both output channels then hold 10 + k.
    SelectChannelsOperation twice({1, 1});
    EXPECT_EQ(stored(*twice.processImages(set)), std::vector<double>({10, 10, 11, 11, 12, 12, 13, 13}));
}

TEST(SelectChannels, ImagesOfOneSetAreMeasuredEachAgainstItsOwnChannels)
{
    auto set = std::make_shared<SharedImageSet>(threeChannels<float>());
    // This second image has only channels 0 and 1. Index 1 therefore fits both images, index 2
    // fails on this one alone, and index 3 is already too large for the first.
    set->add(makeImage<float>(2, 2, 1, 2, [](int, int, int, int c) { return c; }));
    SelectChannelsOperation fits({1});
    auto out = fits.processImages(set);
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(stored(*out, 1), std::vector<double>({1, 1, 1, 1}));

    SelectChannelsOperation beyond({2});
    EXPECT_EQ(errorOf([&] { beyond.processImages(set); }), "[ML.SelectChannelsOperation] Invalid channel selected (2)");
    SelectChannelsOperation outside({3});
    EXPECT_EQ(errorOf([&] { outside.processImages(set); }),
              "[ML.SelectChannelsOperation] Invalid channel selected (3)");
}

TEST(SelectChannels, DataItemChecksAndPolicy)
{
    auto image = std::make_shared<SharedImageSet>(threeChannels<float>());
    auto label = std::make_shared<SharedImageSet>(threeChannels<uint8_t>());
    // The tag makes the label a target, which process() leaves alone. It has three channels as
    // well, so index 2 would fit, and only the skipping explains why its pointer stays the same.
    label->components().add(std::make_unique<TargetTag>());
    DataItem item;
    item.set("image", image);
    item.set("label", label);

    // One negative index spoils the whole list, even though 0 is valid, and the item keeps its
    // image.
    SelectChannelsOperation negative({0, -1});
    EXPECT_EQ(errorOf([&] { negative.process(item); }), "[ML.SelectChannelsOperation] Selected channels must be >= 0");
    EXPECT_EQ(imagesIn(item, "image"), image);

    {
        Log::CaptureSink log;
        SelectChannelsOperation none;
        // With no channels chosen the item passes through unchanged and a message is logged; once
        // setErrorOnUnexpectedBehaviour(true) is set, the same case throws.
        none.process(item);
        EXPECT_EQ(imagesIn(item, "image"), image);
        EXPECT_TRUE(log.contains("No channel selection was specified."));
        none.setErrorOnUnexpectedBehaviour(true);
        EXPECT_NE(errorOf([&] { none.process(item); }).find("No channel selection was specified."), std::string::npos);
    }

    SelectChannelsOperation op({2});
    op.process(item);
    ASSERT_NE(imagesIn(item, "image"), image);
    EXPECT_EQ(imagesIn(item, "image")->get(0)->descriptor().channels(), 1);
    EXPECT_EQ(imagesIn(item, "label"), label);

    // A failing image leaves the item as it was.
    SelectChannelsOperation outside({1});
    // Relies on the run before it: the image now has a single channel, so index 1, valid for the
    // original, is out of range.
    auto before = imagesIn(item, "image");
    EXPECT_NE(errorOf([&] { outside.process(item); }), "");
    EXPECT_EQ(imagesIn(item, "image"), before);
}

TEST(SelectChannels, KeypointChannelsPerFrame)
{
    SelectChannelsOperation op({2, 0});
    auto points = std::make_shared<KeypointSet>(pointsABC(2));
    auto out = op.processPoints(points);
    ASSERT_TRUE(out);
    const auto& frames = out->frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames)
    {
        ASSERT_EQ(frame.size(), 2u);
        // The order of the list applies within each frame: C comes first, then A.
        EXPECT_EQ(frame[0], pointsABC(1)[0][2]);
        EXPECT_EQ(frame[1], pointsABC(1)[0][0]);
    }
    EXPECT_TRUE(op.processPoints(std::make_shared<KeypointSet>())->frames().empty());
    EXPECT_EQ(op.processPoints(nullptr), nullptr);

    KeypointSet::Table table = pointsABC(2);
    // Only the second frame loses C, so index 2 fits the first frame but not this one. A check of
    // the first frame alone would miss it.
    table[1].pop_back();
    SelectChannelsOperation two({2});
    EXPECT_EQ(errorOf([&] { two.processPoints(std::make_shared<KeypointSet>(table)); }),
              "[ML.SelectChannelsOperation] Invalid channel selected ({2})");
}

TEST(SelectChannels, BuiltByName)
{
    auto op = makeUniqueOperation<SelectChannelsOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->p_selectedChannels.value().empty());
    // Required, also under its older name.
    EXPECT_FALSE(makeUniqueOperation<SelectChannelsOperation>(Properties()));
    // The older key "channels" fills p_selectedChannels, with the order 1, 0 kept.
    Properties p;
    p.setParam("channels", std::vector<int>({1, 0}));
    // Has to run before the lookup by name, which searches the registered factories.
    registerOperationFamily();
    auto named = Operation::createFromFactories(Operation::Specs("SelectChannels", p));
    ASSERT_TRUE(named);
    // The cast to a reference throws std::bad_cast if another type was created, which fails the
    // test.
    EXPECT_EQ(dynamic_cast<SelectChannelsOperation&>(*named).p_selectedChannels.value(), std::vector<int>({1, 0}));
}

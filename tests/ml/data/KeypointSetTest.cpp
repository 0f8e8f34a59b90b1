/*
 * Pins down how sets of keypoints compare, move, report bounds and planarity, and convert to and
 * from labelled point clouds, and how the element that wraps such a set shares, splits, stacks and
 * clones it. The points sit in a table nested as frame, channel, point. Converting to a cloud
 * turns the channel index into a label one higher, and converting back reverses this after
 * checking all labels. Elements hold the set by shared pointer, so many checks ask whether an
 * operation shares the set, copies it or gives it up.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TargetTag.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Ravelith;
using namespace Ravelith::ML;
using V = Eigen::Vector3d;

namespace {

// One frame with one channel holding the single point (1, 2, z), so that z alone decides the
// outcome of a test.
KeypointSet onePoint(double z)
{
    return KeypointSet(KeypointSet::Table{{{V(1, 2, z)}}});
}

/// frame f holds one channel with one point (f, 0, z)
KeypointSet pointFrames(int n, double z = 0.0)
{
    KeypointSet::Table table;
    for (int f = 0; f < n; ++f)
        table.push_back({{V(f, 0, z)}});
    return KeypointSet(std::move(table));
}

} // namespace

TEST(KeypointSet, EmptySet)
{
    KeypointSet empty;
    EXPECT_EQ(empty.size(), 0);
    EXPECT_TRUE(empty.bounds().isEmpty());
    // First is 2D, second is 3D. Without points nothing rules out either view, so both are
    // allowed.
    EXPECT_EQ(empty.canBeShownIn2D3D(), std::make_pair(true, true));
    EXPECT_TRUE(KeypointSet::keypointsToPointClouds(empty).empty());
    EXPECT_TRUE(empty.isEqual(KeypointSet()));
    EXPECT_TRUE(empty == KeypointSet());
    EXPECT_EQ(empty.describe(), "KeypointSet");
    EXPECT_EQ(empty.kind(), 0);
    EXPECT_EQ(empty.matrixConvention(), 1);
    // frames without points are shown everywhere too
    EXPECT_EQ(KeypointSet(KeypointSet::Table{{{}, {}}, {}}).canBeShownIn2D3D(), std::make_pair(true, true));
}

TEST(KeypointSet, PlanarTest)
{
    // The limit is inclusive and applies to the absolute value: 1e-9 and -1e-9 still count as
    // planar, 2e-9 does not. A set with points is shown in one of the two views, not in both.
    EXPECT_EQ(onePoint(1e-9).canBeShownIn2D3D(), std::make_pair(true, false));
    EXPECT_EQ(onePoint(-1e-9).canBeShownIn2D3D(), std::make_pair(true, false));
    EXPECT_EQ(onePoint(2e-9).canBeShownIn2D3D(), std::make_pair(false, true));
    // NaN counts as planar, which fits a test for |z| > 1e-9, since comparisons with NaN are
    // false. Rewriting the test as "not <= 1e-9" would flip this case.
    EXPECT_EQ(onePoint(std::nan("")).canBeShownIn2D3D(), std::make_pair(true, false));
}

TEST(KeypointSet, Comparisons)
{
    const KeypointSet a = onePoint(3);
    // The difference is large enough to be a different double, but within the tolerance of ==.
    // isEqual compares exactly and tells the two apart.
    const KeypointSet b = KeypointSet(KeypointSet::Table{{{V(1, 2, 3 + 1e-13)}}});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.isEqual(b));
    EXPECT_TRUE(a.isEqual(onePoint(3)));

    // Zero is the delicate case for a tolerance that scales with the length of the vectors: 0.001
    // must not pass as zero, while two zero points must still be equal.
    const KeypointSet zero(KeypointSet::Table{{{V(0, 0, 0)}}});
    const KeypointSet small(KeypointSet::Table{{{V(0.001, 0, 0)}}});
    EXPECT_FALSE(zero == small);
    EXPECT_FALSE(zero.isEqual(small));
    EXPECT_TRUE(zero == KeypointSet(KeypointSet::Table{{{V(0, 0, 0)}}}));

    // same points but one more (empty) channel
    const KeypointSet extra(KeypointSet::Table{{{V(1, 2, 3)}, {}}});
    EXPECT_FALSE(a == extra);
    EXPECT_FALSE(a.isEqual(extra));

    const KeypointSet nan(KeypointSet::Table{{{V(1, 2, std::nan(""))}}});
    // The same object stands on both sides, so a shortcut that compares addresses first would
    // break this rule.
    EXPECT_FALSE(nan.isEqual(nan));
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(a != nan);
}

TEST(KeypointSet, Bounds)
{
    // The corners combine different points: the lower one takes x = -1 from the second frame, y =
    // 0 from the second channel and z = -2 from the first. Skipping a frame or channel would
    // change the box.
    const KeypointSet set(KeypointSet::Table{{{V(1, 5, -2)}, {V(3, 0, 4)}}, {{V(-1, 2, 0)}}});
    const auto box = set.bounds();
    EXPECT_EQ(box.lower(), V(-1, 0, -2));
    EXPECT_EQ(box.upper(), V(3, 5, 4));
}

TEST(KeypointSet, MoveAndCopy)
{
    KeypointSet a = pointFrames(2);
    a.setName("a");
    KeypointSet b(std::move(a));
    EXPECT_EQ(b.size(), 2);
    EXPECT_EQ(b.name(), "a");
    // The source of a move remains usable and is empty.
    EXPECT_EQ(a.size(), 0);

    KeypointSet c = pointFrames(3);
    c = std::move(b);
    EXPECT_EQ(c.size(), 2);
    // Move assignment swaps: b receives the three frames that c held before, so they are not freed
    // until b goes.
    EXPECT_EQ(b.size(), 3);

    KeypointSet copy(c);
    // Changes the copy only; the first point of c stays at the origin, so copies do not share
    // their table.
    copy.keypoints[0][0][0] = V(9, 9, 9);
    EXPECT_EQ(c.keypoints[0][0][0], V(0, 0, 0));
}

TEST(KeypointSet, PointCloudRoundTrip)
{
    const KeypointSet set(KeypointSet::Table{
        {{V(1, 0, 0), V(2, 0, 0)}, {}, {V(3, 0, 0)}},
        {{V(4, 0, 0)}, {}},
    });
    const auto clouds = KeypointSet::keypointsToPointClouds(set);
    ASSERT_EQ(clouds.size(), 2u);
    // Labels are channel index plus one: two points from channel 0 get 1, the point from channel 2
    // gets 3. The empty channel 1 leaves a gap at 2, which is how it is recovered on the way back.
    EXPECT_EQ(clouds[0].labels(), (std::vector<int>{1, 1, 3}));
    EXPECT_EQ(clouds[0].normals().size(), 3u);
    EXPECT_EQ(clouds[0].colors()[2], V(1, 1, 1));
    EXPECT_EQ(clouds[1].labels(), (std::vector<int>{1}));

    const KeypointSet back = KeypointSet::pointCloudsToKeypoints(clouds);
    // every frame gets the largest label's channel count; trailing empty channels of a frame do not come back
    const KeypointSet expected(KeypointSet::Table{
        {{V(1, 0, 0), V(2, 0, 0)}, {}, {V(3, 0, 0)}},
        {{V(4, 0, 0)}, {}, {}},
    });
    EXPECT_TRUE(back.isEqual(expected));
}

TEST(KeypointSet, PointCloudsToKeypoints)
{
    Log::CaptureSink sink;
    PointCloud labelled({V(1, 0, 0), V(2, 0, 0)}, 0, 0, "");
    // Labels 2 and 5 map to channels 1 and 4. The largest label in the list gives every frame 5
    // channels, including the frame of the unlabelled cloud, whose point goes to channel 0.
    labelled.setLabels({2, 5});
    PointCloud unlabelled({V(7, 0, 0)}, 0, 0, "");
    const KeypointSet set = KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{labelled, unlabelled});
    ASSERT_EQ(set.size(), 2);
    EXPECT_EQ(set.keypoints[0].size(), 5u);
    EXPECT_EQ(set.keypoints[0][1], (std::vector<V>{V(1, 0, 0)}));
    EXPECT_EQ(set.keypoints[0][4], (std::vector<V>{V(2, 0, 0)}));
    EXPECT_EQ(set.keypoints[1].size(), 5u);
    EXPECT_EQ(set.keypoints[1][0], (std::vector<V>{V(7, 0, 0)}));
    // One labelled cloud in the list is enough to suppress the warning about missing labels.
    EXPECT_TRUE(sink.entries().empty());

    // no labels anywhere: one channel and a warning; no cloud at all: no frame and a warning
    const std::string noLabel = "PointCloud does not have any label - all points will be mapped to the zero label.";
    const KeypointSet plain = KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{unlabelled});
    EXPECT_EQ(plain.keypoints, (KeypointSet::Table{{{V(7, 0, 0)}}}));
    EXPECT_EQ(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{}).size(), 0);
    // The sink keeps collecting, so this counts one warning for the unlabelled cloud and one for
    // the empty list.
    EXPECT_EQ(sink.count(noLabel, Log::Warning, "ML.KeypointSet"), 2u);

    // a label below 1 refuses the whole list
    PointCloud bad({V(1, 1, 1), V(2, 2, 2)}, 0, 0, "");
    // Label 3 would be fine, but 0 would give channel index -1. The valid cloud passed along with
    // this one is dropped too.
    bad.setLabels({0, 3});
    EXPECT_EQ(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{labelled, bad}).size(), 0);
    EXPECT_TRUE(
        sink.contains("PointCloud labels are expected to be > 0 to be correctly mapped to KeypointSet channels.",
                      Log::Error, "ML.KeypointSet"));

    // labels beyond the channels a keypoint file may have refuse the list before its table is made: one point
    // labelled with the largest int, or many frames of many channels
    PointCloud far({V(1, 1, 1)}, 0, 0, "");
    far.setLabels({2147483647});
    EXPECT_EQ(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{labelled, far}).size(), 0);
    EXPECT_TRUE(sink.contains(
        "PointCloud labels are expected to be at most 100001 to be correctly mapped to KeypointSet channels.",
        Log::Error, "ML.KeypointSet"));
    PointCloud widest({V(1, 1, 1)}, 0, 0, "");
    // The largest label that is accepted; it fills the last channel, index 100000.
    widest.setLabels({100001});
    const KeypointSet wide = KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{widest});
    ASSERT_EQ(wide.size(), 1);
    EXPECT_EQ(wide.keypoints[0].size(), 100001u);
    EXPECT_EQ(wide.keypoints[0][100000], (std::vector<V>{V(1, 1, 1)}));
    // Each cloud passes on its own, but 101 * 100001 = 10100101 channels exceed the total of
    // 10000000. The limit therefore has to be checked on the product of frames and channels,
    // before allocating.
    EXPECT_EQ(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>(101, widest)).size(), 0);
    EXPECT_TRUE(sink.contains("101 PointClouds with labels up to 100001 would make more than 10000000 KeypointSet "
                              "channels.",
                              Log::Error, "ML.KeypointSet"));

    // the pointer overload works on copies
    const std::vector<const PointCloud*> pointers = {&labelled};
    EXPECT_EQ(KeypointSet::pointCloudsToKeypoints(pointers).size(), 1);
    EXPECT_EQ(labelled.size(), 2);
}

TEST(KeypointSet, PointCloudTransformGivesWorldPoints)
{
    PointCloud shifted({V(1, 2, 3)}, 0, 0, "");
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 10;
    shifted.setMatrixToWorld(m);
    // Keypoints carry no matrix of their own here, so the shift is worked into the point: 1 + 10 =
    // 11.
    EXPECT_EQ(KeypointSet(shifted).keypoints[0][0][0], V(11, 2, 3));

    PointCloud nearlyIdentity({V(1, 2, 3)}, 0, 0, "");
    Eigen::Matrix4d n = Eigen::Matrix4d::Identity();
    // Applying this matrix would move x by 2 * 1e-13. The exact comparison below shows that a
    // matrix this close to identity is skipped and the coordinates remain untouched.
    n(0, 1) = 1e-13;
    nearlyIdentity.setMatrixToWorld(n);
    EXPECT_EQ(KeypointSet(nearlyIdentity).keypoints[0][0][0], V(1, 2, 3));
}

TEST(KeypointsElement, KindsDimensionAndContent)
{
    KeypointsElement planar(pointFrames(3, 0.0));
    EXPECT_EQ(planar.type(), ElementType::Keypoint);
    EXPECT_EQ(planar.batchSize(), 3u);
    EXPECT_EQ(planar.dimension(), 2);
    EXPECT_EQ(KeypointsElement(pointFrames(1, 0.5)).dimension(), 3);
    // A set without points could be shown both ways; the dimension then falls to 3.
    EXPECT_EQ(KeypointsElement(KeypointSet(KeypointSet::Table{{{}}, {}})).dimension(), 3);

    auto shared = std::make_shared<KeypointSet>(pointFrames(1));
    KeypointsElement sharing(shared);
    // The element keeps the very pointer it was given, so changes made through shared are visible
    // in it.
    EXPECT_EQ(sharing.keypoints(), shared);
    EXPECT_EQ(sharing.content(), shared);

    // The calls are stored as functions so that constructor and setters can run through the same
    // check of exception type and text.
    struct Case
    {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] { KeypointsElement(std::shared_ptr<KeypointSet>()); }, "Input KeypointSet must be valid."},
        {[&] { sharing.setKeypoints(nullptr); }, "Input KeypointSet must be valid."},
        {[&] { sharing.setContent(std::make_shared<Data>()); }, "Can only set content of type KeypointSet"},
        {[&] { sharing.setContent(nullptr); }, "Can only set content of type KeypointSet"},
    };
    for (const auto& c : cases)
    {
        try
        {
            c.call();
            // Non-fatal, so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.message;
        }
        catch (const DataElementException& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The refused setters must leave the earlier content in place.
    EXPECT_EQ(sharing.keypoints(), shared);

    PointCloud cloud({V(1, 0, 0), V(2, 0, 0)}, 0, 0, "");
    // A cloud becomes a single frame; label 3 gives it three channels, of which the middle one
    // stays empty.
    cloud.setLabels({1, 3});
    const KeypointsElement fromCloud(cloud);
    EXPECT_EQ(fromCloud.batchSize(), 1u);
    EXPECT_EQ(fromCloud.keypoints()->keypoints[0].size(), 3u);
    EXPECT_TRUE(fromCloud.keypoints()->keypoints[0][1].empty());
}

TEST(KeypointsElement, SplitCopiesFramesAndSpendsTheElement)
{
    auto shared = std::make_shared<KeypointSet>(pointFrames(3));
    shared->setName("source");
    KeypointsElement element(shared);
    // Set so that the checks below can show that the tag does not pass to the pieces and is
    // cleared from the element itself.
    element.tagAsTarget();
    const auto pieces = element.split();
    ASSERT_EQ(pieces.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        auto* piece = dynamic_cast<KeypointsElement*>(pieces[i].get());
        ASSERT_NE(piece, nullptr);
        // Piece i must hold frame i, recognisable by its x coordinate.
        EXPECT_EQ(piece->keypoints()->keypoints, (KeypointSet::Table{{{V(double(i), 0, 0)}}}));
        EXPECT_FALSE(piece->isTarget());
        EXPECT_EQ(piece->keypoints()->name(), "");
    }
    // spent element; the shared set keeps its points
    EXPECT_EQ(element.batchSize(), 0u);
    EXPECT_EQ(element.dimension(), 0);
    EXPECT_EQ(element.content(), nullptr);
    EXPECT_FALSE(element.isTarget());
    // The frames are copied rather than moved out, because other owners may still hold the set.
    EXPECT_TRUE(shared->isEqual(pointFrames(3)));

    // Braces are needed, as parentheses would declare a function. Splitting an element with no
    // frames yields nothing and, unlike above, leaves its content in place.
    KeypointsElement none{KeypointSet()};
    EXPECT_TRUE(none.split().empty());
    EXPECT_NE(none.content(), nullptr);
}

TEST(KeypointsElement, StackAndClone)
{
    auto a = std::make_shared<KeypointsElement>(pointFrames(1));
    auto b = std::make_shared<KeypointsElement>(pointFrames(2, 1.0));
    auto c = std::make_shared<KeypointsElement>(pointFrames(1, 2.0));
    a->tagAsTarget();
    // The frames are joined in input order: a gives frame 0, b frames 1 and 2, c frame 3. The z
    // values 0, 1 and 2 reveal which input a frame came from.
    const auto stacked = KeypointsElement::stack({a, b, c});
    ASSERT_NE(stacked, nullptr);
    EXPECT_EQ(stacked->batchSize(), 4u);
    EXPECT_EQ(stacked->keypoints()->keypoints[1][0][0], V(0, 0, 1));
    EXPECT_EQ(stacked->keypoints()->keypoints[3][0][0], V(0, 0, 2));
    // The tag of the first input is not inherited, and the inputs keep their own frames.
    EXPECT_FALSE(stacked->isTarget());
    EXPECT_EQ(b->batchSize(), 2u);
    EXPECT_EQ(KeypointsElement::stack({}), nullptr);

    // an input without content is refused with an error, not dereferenced
    Log::CaptureSink sink;
    auto spent = std::make_shared<KeypointsElement>(pointFrames(2));
    // The pieces are thrown away; the call only serves to leave the element without content.
    spent->split();
    EXPECT_EQ(KeypointsElement::stack({a, spent}), nullptr);
    EXPECT_EQ(sink.count("Cannot stack elements without content", Log::Error, "ML.DataElement"), 1u);

    // 7 is included to show that an unusual mode still gives a full copy; EmptyCopy is the only
    // mode here that does not.
    for (int mode : {0, 1, 2, 3, 7})
    {
        const auto clone = a->clone(static_cast<DataElement::CloneOptions>(mode));
        auto* kp = dynamic_cast<KeypointsElement*>(clone.get());
        ASSERT_NE(kp, nullptr);
        EXPECT_TRUE(kp->isTarget()) << mode;
        // Every mode makes a set of its own, even when the points are the same. Unlike split and
        // stack, cloning keeps the target tag.
        EXPECT_NE(kp->keypoints(), a->keypoints());
        if (mode == DataElement::EmptyCopy)
        {
            EXPECT_EQ(kp->batchSize(), 0u);
        }
        else
        {
            EXPECT_TRUE(kp->keypoints()->isEqual(*a->keypoints())) << mode;
        }
    }
}

/*
 * Tests a table of boxes indexed by frame, then by an inner list, then by box, and the data
 * element that wraps it for batches. The first tests take the set by itself: bounds, exact and
 * tolerant comparison, copy and move. The later ones wrap a set in an element and follow its
 * content through replacing, cloning, splitting and stacking. Splitting uses an element up, and
 * the last test relies on that when it stacks the spent element again.
 */
#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>

#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Ravelith;
using namespace Ravelith::ML;
using V = Eigen::Vector3d;

namespace {

Box box(V center, V extent)
{
    return Box{center, extent};
}

// Gives n frames holding one box each, with the frame number as x of the center, so a frame can be
// recognised after a split or stack. z serves as both center height and depth: 0 gives flat boxes,
// 1.0 gives boxes of depth 1 at height 1.
BoundingBoxSet frames(int n, double z = 0.0)
{
    BoundingBoxSet::Table table;
    for (int f = 0; f < n; ++f)
        table.push_back({{box(V(f, 0, z), V(1, 1, z))}});
    return BoundingBoxSet(std::move(table));
}

} // namespace

TEST(BoundingBoxSet, EmptySetAndBounds)
{
    BoundingBoxSet empty;
    EXPECT_EQ(empty.size(), 0);
    EXPECT_TRUE(empty.bounds().isEmpty());
    EXPECT_TRUE(empty.isEqual(BoundingBoxSet()));
    EXPECT_TRUE(empty == BoundingBoxSet());
    EXPECT_EQ(empty.describe(), "BoundingBoxSet");
    EXPECT_EQ(empty.matrixConvention(), 1);

    // The extent is the full size, not the half size: 10 - 4/2 = 8 and 10 + 4/2 = 12 in x.
    const BoundingBoxSet one(BoundingBoxSet::Table{{{box(V(10, 10, 0), V(4, 2, 0))}}});
    EXPECT_EQ(one.bounds().lower(), V(8, 9, 0));
    EXPECT_EQ(one.bounds().upper(), V(12, 11, 0));

    // The second frame starts with an empty list, which must not disturb the bounds. Its box spans
    // -1 to 1 in x and y and 4 to 6 in z, so joined with the first frame the corners are (-1, -1,
    // 0) and (12, 11, 6).
    const BoundingBoxSet two(BoundingBoxSet::Table{{{box(V(10, 10, 0), V(4, 2, 0))}},
                                                   {{}, {box(V(0, 0, 5), V(2, 2, 2))}}});
    EXPECT_EQ(two.bounds().lower(), V(-1, -1, 0));
    EXPECT_EQ(two.bounds().upper(), V(12, 11, 6));
}

TEST(BoundingBoxSet, Comparisons)
{
    const BoundingBoxSet a(BoundingBoxSet::Table{{{box(V(5, 5, 5), V(2, 2, 2))}}});
    // A difference of 1e-13 separates the two comparisons: operator== tolerates it, isEqual does
    // not.
    const BoundingBoxSet b(BoundingBoxSet::Table{{{box(V(5, 5, 5), V(2, 2, 2 + 1e-13))}}});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.isEqual(b));

    // The tolerance must not hide a small extent beside one of exactly zero.
    const BoundingBoxSet zero(BoundingBoxSet::Table{{{box(V(5, 5, 5), V(0, 0, 0))}}});
    const BoundingBoxSet small(BoundingBoxSet::Table{{{box(V(5, 5, 5), V(0.001, 0, 0))}}});
    EXPECT_FALSE(zero == small);
    EXPECT_FALSE(zero.isEqual(small));

    // The one frame has a second, empty list. It adds no box, yet the shape of the table counts in
    // both comparisons.
    const BoundingBoxSet extra(BoundingBoxSet::Table{{{box(V(5, 5, 5), V(2, 2, 2))}, {}}});
    EXPECT_FALSE(a == extra);
    EXPECT_FALSE(a.isEqual(extra));

    // NaN differs from itself, so even a set compared with itself is unequal.
    const BoundingBoxSet nan(BoundingBoxSet::Table{{{box(V(5, 5, std::nan("")), V(2, 2, 2))}}});
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan.isEqual(nan));
}

TEST(BoundingBoxSet, MoveAndCopy)
{
    BoundingBoxSet a = frames(2);
    BoundingBoxSet b(std::move(a));
    EXPECT_EQ(b.size(), 2);
    // Reading the moved-from set is intended: a move has to leave it with no frames.
    EXPECT_EQ(a.size(), 0);
    BoundingBoxSet copy(b);
    copy.boxes[0][0][0].center = V(7, 7, 7);
    EXPECT_EQ(b.boxes[0][0][0].center, V(0, 0, 0));
}

TEST(BoundingBoxElement, Dimension)
{
    struct Case
    {
        BoundingBoxSet::Table table;
        int dimension;
    };
    // The leading empty frame in the first three tables shows that frames without boxes are passed
    // over. A depth of 1 in one box is enough for 3, no box at all gives 0, and a NaN height
    // counts as 3.
    const std::vector<Case> cases = {
        {{{}, {{box(V(1, 1, 0), V(1, 1, 0))}}}, 2},
        {{{}, {{box(V(1, 1, 0), V(1, 1, 0)), box(V(1, 1, 0), V(1, 1, 1))}}}, 3},
        {{{}, {{}, {}}}, 0},
        {{}, 0},
        // the first frame with a box decides
        {{{{box(V(1, 1, 0), V(1, 1, 0))}}, {{box(V(1, 1, 5), V(1, 1, 0))}}}, 2},
        {{{{box(V(1, 1, std::nan("")), V(1, 1, 0))}}}, 3},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(BoundingBoxElement(BoundingBoxSet(cases[i].table)).dimension(), cases[i].dimension) << i;
}

TEST(BoundingBoxElement, ContentRules)
{
    auto shared = std::make_shared<BoundingBoxSet>(frames(2));
    BoundingBoxElement element(shared);
    EXPECT_EQ(element.type(), ElementType::BoundingBox);
    EXPECT_EQ(element.batchSize(), 2u);
    EXPECT_EQ(element.boxes(), shared);
    // ADD_FAILURE is reached when nothing is thrown. It does not end the test, so the check that
    // the old content is still in place runs either way.
    try
    {
        element.setContent(std::make_shared<KeypointSet>());
        ADD_FAILURE();
    }
    catch (const DataElementException& e)
    {
        EXPECT_EQ(std::string(e.what()), "Can only set content of type BoundingBoxSet");
    }
    EXPECT_EQ(element.boxes(), shared);
    try
    {
        BoundingBoxElement none{std::shared_ptr<BoundingBoxSet>()};
        ADD_FAILURE();
    }
    catch (const DataElementException& e)
    {
        EXPECT_EQ(std::string(e.what()), "Input BoundingBoxSet must be valid.");
    }
}

TEST(BoundingBoxElement, SplitStackClone)
{
    auto shared = std::make_shared<BoundingBoxSet>(frames(3));
    auto element = std::make_shared<BoundingBoxElement>(shared);
    element->tagAsTarget();
    // An empty copy drops the frames but keeps the target tag, unlike the pieces of a split
    // further down.
    const auto clone = element->clone(DataElement::EmptyCopy);
    EXPECT_EQ(clone->batchSize(), 0u);
    EXPECT_EQ(clone->dimension(), 0);
    EXPECT_TRUE(clone->isTarget());
    const auto deep = element->clone(DataElement::DeepCopy);
    EXPECT_TRUE(dynamic_cast<BoundingBoxElement&>(*deep).boxes()->isEqual(*shared));
    EXPECT_NE(dynamic_cast<BoundingBoxElement&>(*deep).boxes(), shared);

    const auto pieces = element->split();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2]->batchSize(), 1u);
    EXPECT_FALSE(pieces[0]->isTarget());
    EXPECT_EQ(element->batchSize(), 0u);
    EXPECT_TRUE(shared->isEqual(frames(3))); // the set held elsewhere keeps its frames

    auto two = std::make_shared<BoundingBoxElement>(frames(2));
    auto three = std::make_shared<BoundingBoxElement>(frames(3, 1.0));
    // Frames follow the order of the list, so index 2 is the first frame of the second element, at
    // z = 1. The sources keep their frames.
    const auto stacked = BoundingBoxElement::stack({two, three});
    ASSERT_NE(stacked, nullptr);
    EXPECT_EQ(stacked->batchSize(), 5u);
    EXPECT_EQ(stacked->boxes()->boxes[2][0][0].center, V(0, 0, 1));
    EXPECT_EQ(two->batchSize(), 2u);
    EXPECT_EQ(BoundingBoxElement::stack({}), nullptr);

    // The element was spent by the split above, which is why this stack is refused. The sink has
    // to exist before the call to catch the message.
    Log::CaptureSink sink;
    EXPECT_EQ(BoundingBoxElement::stack({two, element}), nullptr);
    EXPECT_TRUE(sink.contains("Cannot stack elements without content", Log::Error, "ML.DataElement"));
}

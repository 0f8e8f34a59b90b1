/*
 * Checks which views the display handlers accept for keypoint sets, box sets and data items, and
 * what they put there. The handlers for the two sets keep one record per data address, made by
 * show(), whose GL objects are shared between views. A focus change reaches them through the
 * selection signal, adds the objects of the new frame and switches visibility; deleting a keypoint
 * set drops its record and empties the views. The item handler instead hands element contents on
 * to the view. Results are read from the record, the GL view's object list and the host view's
 * shown and hidden data.
 */
#include "../LogLevelGuard.h"
#include "../data/TestImages.h"

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/io/BoundingBoxSetDisplayHandler.h>
#include <RavelithML/io/DataItemDisplayHandler.h>
#include <RavelithML/io/KeypointSetDisplayHandler.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Math.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/View.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

using V = Eigen::Vector3d;

// The order here is the order of the entries that showable() returns, and so of the expected
// vectors below.
enum class Kind
{
    Bare,
    Plain,
    Slice2D,
    Slice3D,
    Volume,
};

std::unique_ptr<GUI::View> makeView(Kind kind)
{
    switch (kind)
    {
        // Has no GL view behind it, so count(), which goes through glView(), is not meant for this
        // kind.
        case Kind::Bare: return std::make_unique<GUI::View>();
        case Kind::Plain: return std::make_unique<GUI::View>(std::make_unique<GlView>());
        case Kind::Slice2D: return std::make_unique<GUI::View>(std::make_unique<GlSliceView>());
        case Kind::Slice3D:
        {
            auto slice = std::make_unique<GlSliceView>();
            // Has to happen before the move, after which slice is empty.
            slice->set3D(true);
            return std::make_unique<GUI::View>(std::move(slice));
        }
        default: return std::make_unique<GUI::View>(std::make_unique<GlVolumeView>());
    }
}

/// Showable in (bare, plain GL view, 2-D slice, 3-D slice, volume).
template <typename Handler>
std::vector<bool> showable(const Handler& handler, const Data& data)
{
    std::vector<bool> result;
    for (Kind kind : {Kind::Bare, Kind::Plain, Kind::Slice2D, Kind::Slice3D, Kind::Volume})
        result.push_back(handler.canBeShownInView(&data, *makeView(kind)));
    return result;
}

// Entries follow Kind: bare, plain, 2-D slice, 3-D slice, volume. The first two are false in all
// four vectors, as no handler tested here accepts such a view.
const std::vector<bool> only2D = {false, false, true, false, false};
const std::vector<bool> only3D = {false, false, false, true, true};
const std::vector<bool> both = {false, false, true, true, true};
const std::vector<bool> nowhere(5, false);

/// Two frames of two channels, all in the plane z = 0; frame f, channel c, point i at (10 f + c, i, 0).
KeypointSet twoFrameKeypoints()
{
    KeypointSet::Table table(2);
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 2; ++c)
            table[f].push_back({V(10 * f + c, 0, 0), V(10 * f + c, 1, 0)});
    return KeypointSet(table);
}

// The first vector is the centre and the second the full size, so box(0) reaches from (-1, -1, -3)
// to (1, 3, 3). The z argument is thus the depth of the centre.
Box box(double x, double z = 0.0)
{
    return Box{V(x, 1, z), V(2, 4, 6)};
}

int count(const GUI::View& view, const GlObject* object)
{
    return view.glView()->count(object);
}

} // namespace

TEST(KeypointSetDisplayHandler, ShowableByViewClassAndDepth)
{
    KeypointSetDisplayHandler handler;
    EXPECT_EQ(showable(handler, KeypointSet(KeypointSet::Table{{{V(1, 2, 0)}, {V(3, 4, 0)}}})), only2D);
    // One point 2e-9 below zero in the second frame is enough: the check goes beyond the first
    // frame, and its tolerance is smaller than that distance.
    EXPECT_EQ(showable(handler, KeypointSet(KeypointSet::Table{{{V(1, 2, 0)}}, {{V(3, 4, -2e-9)}}})), only3D);
    // Without points nothing speaks against either kind of view. A box set without boxes is
    // treated the other way and can be shown nowhere.
    EXPECT_EQ(showable(handler, KeypointSet(KeypointSet::Table{{{}, {}}})), both);
    EXPECT_EQ(showable(handler, KeypointSet()), both);
    EXPECT_EQ(showable(handler, BoundingBoxSet(BoundingBoxSet::Table{{{box(0)}}})), nowhere);
    EXPECT_FALSE(handler.canBeShownInView(nullptr, *makeView(Kind::Slice2D)));
    EXPECT_TRUE(handler.handlesType(std::make_unique<KeypointSet>().get()));
    EXPECT_FALSE(handler.handlesType(std::make_unique<BoundingBoxSet>().get()));
    EXPECT_FALSE(handler.handlesType(nullptr));
}

TEST(BoundingBoxSetDisplayHandler, ShowableWhenPlanarAroundTheReferenceDepth)
{
    BoundingBoxSetDisplayHandler handler;
    using T = BoundingBoxSet::Table;
    // Differs from 5.0 by far more than the spacing of doubles there, about 9e-16, so the
    // difference survives and shows how strict the comparison is.
    const double raised = 5.0 + 1e-12;
    EXPECT_EQ(showable(handler, BoundingBoxSet(T{{{box(0, 5.0), box(1, 5.0)}}, {{box(2, 5.0)}}})), only2D);
    EXPECT_EQ(showable(handler, BoundingBoxSet(T{{{box(0, 5.0), box(1, raised)}}, {{box(2, 5.0)}}})), only3D);
    // The reference is the first box of the last non-empty channel: everything else is compared with it.
    EXPECT_EQ(showable(handler, BoundingBoxSet(T{{{box(0, 5.0)}}, {{box(1, raised)}, {}}})), only3D);
    EXPECT_EQ(showable(handler, BoundingBoxSet(T{{{box(0, raised)}, {box(1, raised)}}})), only2D);
    EXPECT_EQ(showable(handler, BoundingBoxSet(T{{{}, {}}, {}})), nowhere);
    EXPECT_EQ(showable(handler, KeypointSet(KeypointSet::Table{{{V(1, 2, 0)}}})), nowhere);
    EXPECT_TRUE(handler.handlesType(std::make_unique<BoundingBoxSet>().get()));
    EXPECT_FALSE(handler.handlesType(std::make_unique<KeypointSet>().get()));
}

TEST(KeypointSetDisplayHandler, SharesObjectsBetweenViewsAndFollowsTheFocus)
{
    KeypointSetDisplayHandler handler;
    auto set = std::make_unique<KeypointSet>(twoFrameKeypoints());
    auto a = makeView(Kind::Slice2D);
    auto b = makeView(Kind::Slice2D);

    // The first show() creates the record; the later ones, in another view or the same, must find
    // it again, hence the comparison of the pointers.
    handler.show(set.get(), *a);
    const KeypointSetDisplayInfo* info = handler.displayInfo(set.get());
    ASSERT_NE(info, nullptr);
    handler.show(set.get(), *b);
    handler.show(set.get(), *a);
    EXPECT_EQ(handler.displayInfo(set.get()), info);
    // One selection subscription per view however often the set is shown there.
    EXPECT_EQ(set->signalSelectionChanged.numConnections(), 2u);

    ASSERT_EQ(info->m_glPointClouds.size(), 2u);
    GlPointCloud* frame0 = info->m_glPointClouds[0].get();
    GlPointCloud* frame1 = info->m_glPointClouds[1].get();
    // Just the focused frame enters a view at first; the other frame's cloud is added when the
    // focus reaches it.
    for (const auto* view : {a.get(), b.get()})
    {
        EXPECT_EQ(view->glView()->objects(), (std::vector<GlObject*>{frame0}));
    }
    EXPECT_TRUE(frame0->isVisible());

    // The old frame stays in the views and is hidden. Visibility belongs to the shared object, so
    // one switch is seen in both views.
    set->setFocus(1);
    for (const auto* view : {a.get(), b.get()})
    {
        EXPECT_EQ(count(*view, frame0), 1);
        EXPECT_EQ(count(*view, frame1), 1);
    }
    EXPECT_FALSE(frame0->isVisible());
    EXPECT_TRUE(frame1->isVisible());

    // Hidden in a: a stops following, b goes on.
    handler.hide(set.get(), *a);
    EXPECT_TRUE(a->glView()->objects().empty());
    set->setFocus(0);
    EXPECT_TRUE(a->glView()->objects().empty());
    EXPECT_TRUE(frame0->isVisible());
    EXPECT_FALSE(frame1->isVisible());

    // Shown again in a, it follows again.
    handler.show(set.get(), *a);
    EXPECT_EQ(a->glView()->objects(), (std::vector<GlObject*>{frame0}));

    // A deleted view is forgotten and never touched again.
    handler.onViewDeleted(*b);
    b.reset();
    set->setFocus(1);
    EXPECT_EQ(count(*a, frame1), 1);
    EXPECT_TRUE(frame1->isVisible());

    // Deleting the set drops the record with its objects, which leave the views.
    const Data* address = set.get();
    // The address saved above serves as a lookup key once the set is gone; the test does not
    // dereference it.
    set.reset();
    EXPECT_EQ(handler.displayInfo(address), nullptr);
    EXPECT_TRUE(a->glView()->objects().empty());
}

TEST(KeypointSetDisplayHandler, HideWhereNeverShownAndNotShowableViews)
{
    KeypointSetDisplayHandler handler;
    KeypointSet set = twoFrameKeypoints();
    auto volume = makeView(Kind::Volume);
    auto bare = makeView(Kind::Bare);
    auto slice = makeView(Kind::Slice2D);
    // Hiding must not create a record, whereas show() does so even for a view that cannot take the
    // set.
    handler.hide(&set, *slice);
    EXPECT_EQ(handler.displayInfo(&set), nullptr);

    handler.show(&set, *volume);
    handler.show(&set, *bare);
    ASSERT_NE(handler.displayInfo(&set), nullptr);
    EXPECT_TRUE(volume->glView()->objects().empty());
    // The record exists, but neither view has joined its list, as nothing was drawn in them.
    EXPECT_TRUE(handler.displayInfo(&set)->m_views.empty());

    handler.show(&set, *slice);
    handler.hide(&set, *volume);
    EXPECT_EQ(slice->glView()->objects().size(), 1u);

    // A slice view switched to 3-D rendering no longer takes a planar set.
    auto turned = makeView(Kind::Slice2D);
    // The cast holds because makeView() put a GlSliceView there. What counts is the view's state
    // at the time of show(), not the one it was created with.
    static_cast<GlSliceView*>(turned->glView())->set3D(true);
    handler.show(&set, *turned);
    EXPECT_TRUE(turned->glView()->objects().empty());

    // Null and other data are ignored.
    BoundingBoxSet boxes(BoundingBoxSet::Table{{{box(0)}}});
    handler.show(&boxes, *slice);
    handler.show(nullptr, *slice);
    handler.hide(nullptr, *slice);
    EXPECT_EQ(handler.displayInfo(&boxes), nullptr);
}

TEST(KeypointSetDisplayHandler, RecordIsASnapshotAndANewSetAtTheAddressGetsAFreshOne)
{
    KeypointSetDisplayHandler handler;
    auto view = makeView(Kind::Slice2D);
    // An optional keeps its storage across reset() and emplace(), which puts the second set at the
    // address of the first. A record that outlived its set would then be found again under the
    // same key.
    std::optional<KeypointSet> slot;
    slot.emplace(twoFrameKeypoints());
    KeypointSet* set = &*slot;
    handler.show(set, *view);
    const auto* info = handler.displayInfo(set);
    ASSERT_NE(info, nullptr);

    // Point clouds: one per frame, labels channel + 1, colours and normals cleared.
    ASSERT_EQ(info->m_pointClouds.size(), 2u);
    EXPECT_TRUE(info->m_isPlanar);
    const PointCloud& cloud = info->m_pointClouds[1];
    EXPECT_EQ(cloud.points(), (std::vector<V>{V(10, 0, 0), V(10, 1, 0), V(11, 0, 0), V(11, 1, 0)}));
    EXPECT_EQ(cloud.labels(), (std::vector<int>{1, 1, 2, 2}));
    EXPECT_TRUE(cloud.colors().empty());
    EXPECT_TRUE(cloud.normals().empty());
    for (size_t f = 0; f < 2; ++f)
    {
        const GlPointCloud& gl = *info->m_glPointClouds[f];
        // The GL object points at the record's own cloud, so the vector of clouds must not move
        // its elements while the GL objects exist.
        EXPECT_EQ(gl.pointCloud(), &info->m_pointClouds[f]);
        EXPECT_TRUE(gl.isPlanar());
        EXPECT_EQ(gl.materialMode(), 3);
        EXPECT_EQ(gl.pointSize(), 20.0f);
    }

    // Edits after show are not drawn, also not by a second show.
    set->keypoints[0][0][0] = V(-7, -7, 3);
    // The edited point lies at z = 3 and would make the set 3-D if the record were rebuilt; the
    // old point and the planar flag must both remain.
    handler.show(set, *view);
    EXPECT_EQ(info->m_pointClouds[0].points()[0], V(0, 0, 0));
    EXPECT_TRUE(info->m_isPlanar);

    slot.reset();
    EXPECT_EQ(handler.displayInfo(set), nullptr);
    slot.emplace(KeypointSet(KeypointSet::Table{{{V(1, 1, 4), V(2, 2, 5)}}}));
    // Guards the premise, as a different address would let the checks below pass without testing
    // reuse.
    ASSERT_EQ(&*slot, set);
    handler.show(set, *view);
    ASSERT_NE(handler.displayInfo(set), nullptr);
    EXPECT_EQ(handler.displayInfo(set)->m_pointClouds.size(), 1u);
    EXPECT_FALSE(handler.displayInfo(set)->m_isPlanar);
    EXPECT_TRUE(view->glView()->objects().empty()); // a 3-D set in a 2-D view
}

TEST(KeypointSetDisplayHandler, EmptySetAndMissingRecord)
{
    Ravelith::ML::testing::LogLevelGuard guard(0);
    Log::CaptureSink log;
    KeypointSetDisplayHandler handler;
    KeypointSet empty(KeypointSet::Table{{{}}});
    auto view = makeView(Kind::Volume);
    handler.show(&empty, *view);
    ASSERT_NE(handler.displayInfo(&empty), nullptr);
    EXPECT_TRUE(handler.displayInfo(&empty)->m_glPointClouds.empty());
    // The planar flag is false for a set without points, although such a set may be shown in a 2-D
    // slice as well.
    EXPECT_FALSE(handler.displayInfo(&empty)->m_isPlanar);
    EXPECT_TRUE(view->glView()->objects().empty());

    // A selection change for a set whose record is gone is reported and changes nothing.
    handler.onKeypointsDeleted(&empty);
    // The call above removed the record while the set lives on with its selection subscription, so
    // the focus change still reaches the handler.
    EXPECT_EQ(handler.displayInfo(&empty), nullptr);
    empty.setFocus(3);
    int reports = 0;
    for (const auto& entry : log.entries())
        if (entry.text == "Update, no display info")
        {
            ++reports;
            EXPECT_EQ(entry.level, Log::Error);
            EXPECT_EQ(entry.category, "");
        }
    EXPECT_EQ(reports, 1);
    // A second removal finds no record and must simply return.
    handler.onKeypointsDeleted(&empty);
}

TEST(KeypointSetDisplayHandler, DestroyedHandlerLeavesViewsAndSetsClean)
{
    auto set = std::make_unique<KeypointSet>(twoFrameKeypoints());
    auto view = makeView(Kind::Slice2D);
    {
        // The handler dies at the end of this block, before the set and the view. Its destructor
        // has to take the objects out of the view and end both subscriptions, or the focus change
        // at the end would call into a dead object.
        KeypointSetDisplayHandler handler;
        handler.show(set.get(), *view);
        EXPECT_EQ(view->glView()->objects().size(), 1u);
    }
    EXPECT_TRUE(view->glView()->objects().empty());
    EXPECT_EQ(set->signalSelectionChanged.numConnections(), 0u);
    EXPECT_EQ(set->signalDeleted.numConnections(), 0u);
    set->setFocus(1);
}

TEST(BoundingBoxSetDisplayHandler, BoxesPerFrameInChannelColours)
{
    BoundingBoxSetDisplayHandler handler;
    BoundingBoxSet::Table table(2);
    table[0] = {{box(0), box(1)}, {box(2)}, {box(3)}};
    // Channels 0 and 1 are empty in this frame, which shows that a colour follows the channel
    // number and not the position in the list.
    table[1] = {{}, {}, {box(4), box(5)}};
    BoundingBoxSet set(table);
    auto a = makeView(Kind::Slice2D);
    auto b = makeView(Kind::Slice2D);
    handler.show(&set, *a);
    handler.show(&set, *b);
    handler.show(&set, *b);
    const auto* info = handler.displayInfo(&set);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->m_glBoxes.size(), 2u);
    ASSERT_EQ(info->m_glBoxes[0].size(), 4u);
    ASSERT_EQ(info->m_glBoxes[1].size(), 2u);

    const auto colors = Math::generateUniqueColors(255, true);
    // The channel of each box in the flattened list of a frame. The -1 entries fill the row and
    // are not read, because frame 1 has just two boxes.
    const int channelOf[2][4] = {{0, 0, 1, 2}, {2, 2, -1, -1}};
    for (size_t f = 0; f < 2; ++f)
        for (size_t i = 0; i < info->m_glBoxes[f].size(); ++i)
        {
            const GlBox& gl = *info->m_glBoxes[f][i];
            const double x = f == 0 ? static_cast<double>(i) : 4.0 + static_cast<double>(i);
            EXPECT_TRUE(gl.hasMesh());
            // Centre minus half the size: x - 2/2, 1 - 4/2 and 0 - 6/2.
            EXPECT_EQ(gl.lower(), V(x - 1, -1, -3));
            EXPECT_EQ(gl.upper(), V(x + 1, 3, 3));
            EXPECT_EQ(gl.orientation(), Eigen::Matrix3d::Identity());
            const V& rgb = colors[static_cast<size_t>(channelOf[f][i])];
            const Eigen::Vector4f rgba(static_cast<float>(rgb.x()), static_cast<float>(rgb.y()),
                                       static_cast<float>(rgb.z()), 1.0f);
            EXPECT_EQ(gl.color(), rgb);
            EXPECT_EQ(gl.lineColor(), rgba);
            EXPECT_EQ(gl.crossSectionColor(), rgba);
            EXPECT_EQ(gl.highlightColor(), rgba);
            EXPECT_EQ(gl.lineWidth(), 2.0f);
            EXPECT_EQ(gl.crossSectionWidth(), 2.0f);
            EXPECT_TRUE(gl.showCrossSection());
            EXPECT_EQ(gl.renderMode(), 2);
        }

    // The whole frame's list goes into each view once; a focus change swaps the visible frame in both.
    for (const auto* view : {a.get(), b.get()})
    {
        EXPECT_EQ(view->glView()->objects().size(), 4u);
    }
    set.setFocus(1);
    for (const auto* view : {a.get(), b.get()})
    {
        // Four boxes from frame 0, now hidden, plus two from frame 1.
        EXPECT_EQ(view->glView()->objects().size(), 6u);
        for (const auto& gl : info->m_glBoxes[1])
        {
            EXPECT_EQ(count(*view, gl.get()), 1);
        }
    }
    EXPECT_FALSE(info->m_glBoxes[0][0]->isVisible());
    EXPECT_TRUE(info->m_glBoxes[1][1]->isVisible());

    // A focus outside the frames adds nothing and hides everything.
    set.setFocus(5);
    EXPECT_EQ(a->glView()->objects().size(), 6u);
    EXPECT_FALSE(info->m_glBoxes[1][1]->isVisible());

    handler.hide(&set, *a);
    EXPECT_TRUE(a->glView()->objects().empty());
    EXPECT_EQ(b->glView()->objects().size(), 6u);
}

TEST(BoundingBoxSetDisplayHandler, ChannelsBeyondThePaletteReuseItsColours)
{
    BoundingBoxSetDisplayHandler handler;
    BoundingBoxSet::Table table(1);
    // 257 channels against a palette of 255: channel 254 takes the last colour, 255 wraps to index
    // 0 and 256 to index 1. The empty channels in between add no boxes, hence four in the list.
    table[0].resize(257);
    table[0][0] = {box(0)};
    table[0][254] = {box(1)};
    table[0][255] = {box(2)};
    table[0][256] = {box(3)};
    BoundingBoxSet set(table);
    auto view = makeView(Kind::Slice2D);
    handler.show(&set, *view);
    const auto colors = Math::generateUniqueColors(255, true);
    const auto& boxes = handler.displayInfo(&set)->m_glBoxes[0];
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0]->color(), colors[0]);
    EXPECT_EQ(boxes[1]->color(), colors[254]);
    EXPECT_EQ(boxes[2]->color(), colors[0]);
    EXPECT_EQ(boxes[3]->color(), colors[1]);
}

TEST(BoundingBoxSetDisplayHandler, SetWithoutBoxesHasNoObjects)
{
    BoundingBoxSetDisplayHandler handler;
    BoundingBoxSet set(BoundingBoxSet::Table{{{}, {}}, {{}}});
    auto view = makeView(Kind::Slice2D);
    handler.show(&set, *view);
    ASSERT_NE(handler.displayInfo(&set), nullptr);
    // Two frames without boxes give an empty list, not a list of two empty frames. The record
    // exists although no view accepts the set.
    EXPECT_TRUE(handler.displayInfo(&set)->m_glBoxes.empty());
    EXPECT_TRUE(view->glView()->objects().empty());
}

namespace {

/// An item of a 2-D image "image", a vector "vector", a 3-D label map "labels" and planar keypoints "points".
DataItem mixedItem()
{
    DataItem item;
    item.elements()["image"] = std::make_shared<ImageElement>(TestImages::set(1, 4, 3));
    item.elements()["vector"] = std::make_shared<VectorElement>(TestImages::set(1, 1, 1, 1, 4));
    // Depth 2 makes the label map 3-D, which sends it to the volume view and keeps it out of the
    // 2-D slice.
    auto labels = TestImages::set(1, 4, 3, 2, 1, PixelTypes::UBYTE);
    labels->setModality(Data::LABEL);
    item.elements()["labels"] = std::make_shared<ImageElement>(labels);
    item.elements()["points"] =
        std::make_shared<KeypointsElement>(std::make_shared<KeypointSet>(KeypointSet::Table{{{V(1, 2, 0)}}}));
    return item;
}

// Returns raw addresses, so comparing them with the shown data tests identity and order, not equal
// values. at() throws for a name that is not there.
std::vector<const Data*> contents(const DataItem& item, const std::vector<std::string>& names)
{
    std::vector<const Data*> result;
    for (const auto& name : names)
        result.push_back(item.elements().at(name)->content().get());
    return result;
}

std::vector<const Data*> shown(const GUI::View& view)
{
    return {view.shownData().begin(), view.shownData().end()};
}

} // namespace

TEST(DataItemDisplayHandler, HandsOnTheElementsThatMatchTheView)
{
    DataItemDisplayHandler handler;
    DataItem item = mixedItem();
    EXPECT_TRUE(handler.handlesType(&item));
    EXPECT_FALSE(handler.handlesType(item.elements().at("image")->content().get()));
    EXPECT_FALSE(handler.handlesType(nullptr));
    EXPECT_EQ(showable(handler, item), both);

    auto slice = makeView(Kind::Slice2D);
    handler.show(&item, *slice);
    EXPECT_EQ(shown(*slice), contents(item, {"image", "points"}));
    auto volume = makeView(Kind::Volume);
    handler.show(&item, *volume);
    EXPECT_EQ(shown(*volume), contents(item, {"labels"}));
    auto bare = makeView(Kind::Bare);
    handler.show(&item, *bare);
    // A bare view is handed all four contents, the vector included, even though canBeShownInView()
    // answers false for that kind.
    EXPECT_EQ(shown(*bare), contents(item, {"image", "vector", "labels", "points"}));

    handler.hide(&item, *volume);
    // hide() passes on all contents and not just the label map that was shown here, so a view is
    // also told to hide data it does not show.
    EXPECT_EQ(volume->hiddenData(), contents(item, {"image", "vector", "labels", "points"}));
}

TEST(DataItemDisplayHandler, VectorsOnlyOrEmptyShowNowhere)
{
    DataItemDisplayHandler handler;
    DataItem vectors;
    vectors.elements()["v"] = std::make_shared<VectorElement>(TestImages::set(2, 1, 1, 1, 5));
    DataItem empty;
    EXPECT_EQ(showable(handler, vectors), nowhere);
    EXPECT_EQ(showable(handler, empty), nowhere);

    auto view = makeView(Kind::Slice2D);
    // None of these calls may reach the view: there is no element to hand on, no item at all, or
    // data of another type.
    handler.show(&empty, *view);
    handler.hide(&empty, *view);
    handler.show(nullptr, *view);
    handler.hide(nullptr, *view);
    KeypointSet other;
    handler.show(&other, *view);
    EXPECT_FALSE(handler.canBeShownInView(&other, *view));
    EXPECT_TRUE(view->shownData().empty());
    EXPECT_TRUE(view->hiddenData().empty());
}

TEST(DisplayHandlers, RegisteredTheHostFindsEachForItsKind)
{
    DataDisplayHandlerFactory factory;
    ASSERT_TRUE(factory.registerHandler("ML::KeypointSetDisplayHandler",
                                        std::make_unique<KeypointSetDisplayHandler>()));
    // The registered name leaves out 'Set', unlike the class, so lookups have to use this
    // spelling.
    ASSERT_TRUE(factory.registerHandler("ML::BoundingBoxDisplayHandler",
                                        std::make_unique<BoundingBoxSetDisplayHandler>()));
    ASSERT_TRUE(factory.registerHandler("ML::DataItemDisplayHandler", std::make_unique<DataItemDisplayHandler>()));
    KeypointSet points;
    BoundingBoxSet boxes;
    DataItem item;
    EXPECT_EQ(factory.handlerFor(&points), factory.handler("ML::KeypointSetDisplayHandler"));
    EXPECT_EQ(factory.handlerFor(&boxes), factory.handler("ML::BoundingBoxDisplayHandler"));
    EXPECT_EQ(factory.handlerFor(&item), factory.handler("ML::DataItemDisplayHandler"));
    // The item is empty, so the condition yields null: this asks for the handler of a null pointer
    // and expects none.
    EXPECT_EQ(factory.handlerFor(item.elements().empty() ? nullptr : &item), nullptr);
}

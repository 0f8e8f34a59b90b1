/*
 * Checks the data objects and their containers: matrix conventions, copying and swapping,
 * selections, plain and owning lists, bounding boxes, point clouds and meshes. Most tests build
 * small objects whose results can be worked out by hand, change them, and compare. Pure
 * translations serve as matrices, so an inverse is just a change of sign. The selection tests go
 * furthest into edge cases, such as open ranges, steps near the largest int and edits that must be
 * refused.
 */
#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Data/Selection.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace Ravelith;

namespace {

Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // The translation takes the first three rows of the last column.
    m.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
    return m;
}

class ToWorldData : public Data
{
public:
    using Data::Data;
    // Turns the convention round: the matrix that is set maps to the world, where plain Data takes
    // it as mapping from the world.
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
};

// Combines data with a selection over a fixed size of 4.
class Frames : public Data, public Selectable
{
public:
    int size() const override { return 4; }
};

} // namespace

TEST(Data, MatricesFollowTheConvention)
{
    Data fromWorld("a");
    EXPECT_TRUE(fromWorld.matrix().isIdentity());
    fromWorld.setMatrix(translation(1, 2, 3));
    EXPECT_TRUE(fromWorld.matrixFromWorld().isApprox(translation(1, 2, 3)));
    // The opposite direction is the inverse, so the signs change.
    EXPECT_TRUE(fromWorld.matrixToWorld().isApprox(translation(-1, -2, -3)));

    ToWorldData toWorld("b");
    toWorld.setMatrix(translation(1, 2, 3));
    EXPECT_TRUE(toWorld.matrixToWorld().isApprox(translation(1, 2, 3)));
    EXPECT_TRUE(toWorld.matrix().isApprox(toWorld.matrixToWorld()));
    // Given against the object's convention, so the matrix is inverted on the way in and reads as
    // -5.
    toWorld.setMatrixFromWorld(translation(5, 0, 0));
    EXPECT_TRUE(toWorld.matrix().isApprox(translation(-5, 0, 0)));
}

TEST(Data, CopySwapAndDeletionSignal)
{
    Data a("a");
    a.setModality(Data::CT);
    a.setMatrixToWorld(translation(1, 0, 0));
    a.components().add(std::make_unique<LabelDataComponent>());
    Data b("b");
    b.components().add(std::make_unique<DisplayOptions2d>());
    b.components().add(std::make_unique<DisplayOptions3d>());

    Data copy(a);
    EXPECT_EQ(copy.name(), "a");
    EXPECT_EQ(copy.modality(), Data::CT);
    ASSERT_NE(copy.components().get<LabelDataComponent>(), nullptr);
    // The copy has its own component, whose parent is the copy and not the source.
    EXPECT_NE(copy.components().get<LabelDataComponent>(), a.components().get<LabelDataComponent>());
    EXPECT_EQ(copy.components().get<LabelDataComponent>()->parent(), &copy);

    int aSignals = 0;
    a.components().signalChanged.connect([&] { ++aSignals; });
    // Kept from before the swap, to show afterwards that the same object has changed its owner.
    auto* bDisplay = b.components().get<DisplayOptions2d>();
    a.swapWith(b);
    EXPECT_EQ(a.name(), "b");
    EXPECT_EQ(b.name(), "a");
    EXPECT_EQ(b.modality(), Data::CT);
    EXPECT_EQ(a.modality(), Data::NA);
    EXPECT_TRUE(b.matrixToWorld().isApprox(translation(1, 0, 0)));
    EXPECT_TRUE(a.matrixToWorld().isIdentity());
    EXPECT_EQ(a.components().size(), 2u);
    EXPECT_EQ(a.components().get<DisplayOptions2d>(), bDisplay) << "components move, they are not copied";
    EXPECT_EQ(bDisplay->parent(), &a);
    EXPECT_EQ(b.components().get<LabelDataComponent>()->parent(), &b);
    a.components().add(std::make_unique<LabelDataComponent>());
    // After the swap the list has no label component, so this add emits once. The swap itself has
    // therefore emitted nothing.
    EXPECT_EQ(aSignals, 1) << "signal connections stay with the object";

    const Data* deleted = nullptr;
    const Data* expected = nullptr;
    {
        Data temporary("t");
        // Only the address is kept; after the block it is compared but not dereferenced.
        expected = &temporary;
        temporary.signalDeleted.connect([&](const Data* d) { deleted = d; });
    }
    EXPECT_EQ(deleted, expected);
}

TEST(Data, ModalityAndKindTexts)
{
    EXPECT_EQ(Data::modalityString(Data::LABEL), "Label Map");
    EXPECT_EQ(Data::modalityString(Data::CT), "CT");
    EXPECT_EQ(Data::modalityString(static_cast<Data::Modality>(77)), "Unknown Modality");
    // Fixes the numeric values, so that reordering the enumeration fails here.
    EXPECT_EQ(Data::LABEL, 8);
    EXPECT_EQ(Data::VOLUME, 2);
}

TEST(Selection, KindsAndNonePolicies)
{
    const Selection none;
    EXPECT_TRUE(none.isNone());
    EXPECT_FALSE(none.isSelected(0));
    EXPECT_TRUE(none.isSelected(0, Selection::NoneSelectsFocus));
    // With nothing selected the focus is index 0, so this policy selects 0 but not 1.
    EXPECT_FALSE(none.isSelected(1, Selection::NoneSelectsFocus));
    EXPECT_TRUE(none.isSelected(5, Selection::NoneSelectsAll));
    EXPECT_TRUE(none.isSelected(5, static_cast<Selection::NonePolicy>(2)));
    // A negative index is not selected even by the policy that selects everything.
    EXPECT_FALSE(none.isSelected(-1, Selection::NoneSelectsAll));

    const Selection irregular({5, 1, 1, -3});
    EXPECT_EQ(irregular.kind(), Selection::Irregular);
    // Indices are sorted, the repeated 1 is kept once and the negative one is dropped.
    EXPECT_EQ(irregular.indices(), (std::vector<int>{1, 5}));
    // The policy matters only when nothing is selected, so it adds no indices here.
    EXPECT_EQ(irregular.selectedIndices(10, Selection::NoneSelectsAll), (std::vector<int>{1, 5}));
    EXPECT_TRUE(Selection(std::vector<int>{}).isNone());

    const Selection regular = Selection::regular(2, -1, 3);
    // A last index of -1 leaves the range open, so the set of 12 ends it: 2, 5, 8, 11.
    EXPECT_EQ(regular.selectedIndices(12), (std::vector<int>{2, 5, 8, 11}));
    EXPECT_EQ(Selection::regular(1, 4).selectedIndices(12), (std::vector<int>{1, 2, 3, 4}));

    Selection edited = Selection::regular(0, 2);
    // Editing turns the range 0 to 2 into a list: without 1 it is {0, 2}, and with 7 added {0, 2,
    // 7}.
    edited.setSelected(1, false, 10);
    edited.setSelected(7, true, 10);
    EXPECT_EQ(edited.indices(), (std::vector<int>{0, 2, 7}));

    for (const Selection& s : {none, irregular, regular, edited})
    {
        Properties p;
        s.configuration(&p);
        // Starts from a different selection, so that configuring has to replace the kind as well
        // as the values.
        Selection back = Selection::regular(9, 9);
        back.configure(&p);
        EXPECT_EQ(back, s);
    }
}

TEST(Selection, EditingARegularSelectionListsItWithinTheSet)
{
    const int most = std::numeric_limits<int>::max();
    struct Case
    {
        const char* name;
        Selection::Range range;
        int size;
        std::vector<int> listed; ///< before index 4 is selected; empty when refused
    };
    // A range is listed only if it has no more indices than the set has elements, even where some
    // lie beyond it: 1, 11, 21 are three indices and fit a size of 5, but 0 to 1000 are 1001 and
    // do not fit 10. In the third case the next step would be 3000000000, beyond the largest int,
    // so listing must stop before it overflows.
    const std::vector<Case> cases = {
        {"open range ends with the set", {2, -1, 3}, 12, {2, 5, 8, 11}},
        {"closed range beyond the set", {1, 30, 10}, 5, {1, 11, 21}},
        {"steps past the largest index", {0, most, 1000000000}, 3, {0, 1000000000, 2000000000}},
        {"last index", {most, most, 1}, 1, {most}},
        {"more indices than the set", {0, 1000, 1}, 10, {}},
        {"every index there is", {0, most, 1}, 100, {}},
        {"an empty set", {0, 0, 1}, 0, {}},
    };
    for (const auto& c : cases)
    {
        const Selection original = Selection::regular(c.range.first, c.range.last, c.range.step);
        Selection s = original;
        s.setSelected(4, true, c.size);
        if (c.listed.empty())
        {
            // A refused edit leaves the selection as it was, still a range.
            EXPECT_EQ(s, original) << c.name;
            continue;
        }
        std::vector<int> expected = c.listed;
        // None of the listed cases contains 4, so it can be added without a check for duplicates.
        expected.push_back(4);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(s.kind(), Selection::Irregular) << c.name;
        EXPECT_EQ(s.indices(), expected) << c.name;
    }

    // Deselecting the only index of a range leaves nothing; an open range past the set lists nothing.
    Selection single = Selection::regular(3, 3);
    single.setSelected(3, false, 5);
    EXPECT_TRUE(single.isNone());
    // The range begins at 8, past a set of 5, so only the index selected next remains.
    Selection late = Selection::regular(8, -1);
    late.setSelected(1, true, 5);
    EXPECT_EQ(late.indices(), std::vector<int>{1});
}

TEST(Selectable, SignalsOnlyOnChange)
{
    Frames frames;
    int signals = 0;
    frames.signalSelectionChanged.connect([&] { ++signals; });
    frames.setFocus(2);
    frames.setFocus(2);
    EXPECT_EQ(frames.focus(), 2);
    EXPECT_EQ(frames.selection().focus(), 2);
    frames.setSelection(Selection({1, 3}));
    // The same indices in another order make an equal selection, so no signal follows. One focus
    // change and one selection change give 2.
    frames.setSelection(Selection({3, 1}));
    EXPECT_EQ(signals, 2);
    Frames copy(frames);
    EXPECT_EQ(copy.selection().indices(), (std::vector<int>{1, 3}));
}

TEST(DataList, TypedQueriesSkipNulls)
{
    PointCloud cloud;
    Mesh mesh;
    Data plain;
    DataList list{&plain, nullptr, &cloud, &mesh};
    EXPECT_EQ(list.size(), 4u);
    // The list stores the null entry and counts it in its size, while the queries leave it out.
    EXPECT_EQ(list.getAll().size(), 3u);
    EXPECT_EQ(list.getAll(Data::MESH), (std::vector<Data*>{&mesh}));
    EXPECT_EQ(list.getPointClouds(), (std::vector<PointCloud*>{&cloud}));
    // An index past the end gives null.
    EXPECT_EQ(list[7], nullptr);
    DataList other;
    other.add(list);
    other.add(&plain);
    // All four entries, including the null, are taken over, and the object added again is stored a
    // second time: 4 + 1 = 5.
    EXPECT_EQ(other.size(), 5u);
}

TEST(OwningDataList, Extractions)
{
    OwningDataList list;
    list.add(std::make_unique<PointCloud>(0, 0, "p0"));
    list.add(std::make_unique<Mesh>("m0"));
    list.add(std::unique_ptr<Data>());
    list.add(std::make_unique<PointCloud>(0, 0, "p1"));
    list.add(std::make_unique<Data>("d"));
    list.add(std::make_unique<Mesh>("m1"));
    ASSERT_EQ(list.size(), 5u) << "null is not stored";

    // Takes out "m0" and closes the gap, which leaves "p0", "p1", "d" and "m1".
    auto item = list.extractItem(1);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), "m0");
    EXPECT_EQ(list.extractItem(99), nullptr);

    auto mesh = list.extractFirst<Mesh>(Data::MESH);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->name(), "m1");
    EXPECT_EQ(list.extractFirst<Mesh>(), nullptr);
    // Point clouds are still in the list, but none is of the mesh kind; type and kind must both
    // match.
    EXPECT_EQ(list.extractFirst<PointCloud>(Data::MESH), nullptr) << "the kind filters";

    auto clouds = list.extractAll<PointCloud>();
    ASSERT_EQ(clouds.size(), 2u);
    EXPECT_EQ(clouds[0]->name(), "p0");
    EXPECT_EQ(clouds[1]->name(), "p1");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.dataListView()[0]->name(), "d");

    OwningDataList more;
    more.add(std::make_unique<Data>("e"));
    // Moves the items over and leaves the source list empty, so the list now holds "d" and "e".
    list.add(std::move(more));
    EXPECT_TRUE(more.empty());
    OwningDataList moved(std::move(list));
    EXPECT_EQ(moved.size(), 2u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

TEST(AlignedBox, EmptyByDefaultAndGrows)
{
    Geometry::AlignedBox box;
    EXPECT_TRUE(box.isEmpty());
    // An empty box has a zero extent too, so only isEmpty() tells it from a box around a single
    // point.
    EXPECT_TRUE(box.extent().isZero());
    box.addBox(Geometry::AlignedBox());
    EXPECT_TRUE(box.isEmpty());
    box.addPoint(Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(box.isEmpty());
    EXPECT_TRUE(box.extent().isZero());
    // A point with a NaN coordinate is ignored, as the bounds below show.
    box.addPoint(Eigen::Vector3d(std::nan(""), 0, 0));
    box.addBox(Geometry::AlignedBox(Eigen::Vector3d(-1, 0, 0), Eigen::Vector3d(0, 5, 0)));
    // The point (1, 2, 3) and the box from (-1, 0, 0) to (0, 5, 0) combine to (-1, 0, 0) and (1,
    // 5, 3).
    EXPECT_EQ(box.lower(), Eigen::Vector3d(-1, 0, 0));
    EXPECT_EQ(box.upper(), Eigen::Vector3d(1, 5, 3));
    EXPECT_TRUE(box.contains(Eigen::Vector3d(0, 1, 1)));
    const auto moved = box.transformed(translation(10, 0, 0));
    EXPECT_EQ(moved.lower(), Eigen::Vector3d(9, 0, 0));
    EXPECT_EQ(Geometry::AlignedBox(), Geometry::AlignedBox());
}

TEST(PointCloud, AttributesTakeDataAndBounds)
{
    PointCloud cloud({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 2, 3)}, 0, 0, "c");
    cloud.components().add(std::make_unique<LabelDataComponent>());
    EXPECT_EQ(cloud.size(), 2);
    EXPECT_TRUE(cloud.setLabels({1, 2}));
    // One normal for two points is refused as a whole, so the normals stay empty.
    EXPECT_FALSE(cloud.setNormals({Eigen::Vector3d::Ones()})) << "one normal per point";
    EXPECT_TRUE(cloud.normals().empty());
    EXPECT_TRUE(cloud.setColors({Eigen::Vector3d::Ones(), Eigen::Vector3d::Ones()}));
    cloud.setMatrixToWorld(translation(1, 0, 0));
    // Bounds are in world coordinates: the lowest point, the origin, moves by 1 in x.
    EXPECT_EQ(cloud.bounds().lower(), Eigen::Vector3d(1, 0, 0));
    EXPECT_EQ(cloud.worldPoint(1), Eigen::Vector3d(2, 2, 3));

    PointCloud copy(cloud);
    EXPECT_EQ(copy.labels(), cloud.labels());
    EXPECT_NE(copy.components().get<LabelDataComponent>(), nullptr);

    PointCloud moved(std::move(copy));
    EXPECT_EQ(moved.name(), "c");
    EXPECT_EQ(moved.size(), 2);
    // A moved-from cloud is left without points.
    EXPECT_EQ(copy.size(), 0);
    EXPECT_TRUE(moved.matrixToWorld().isApprox(translation(1, 0, 0)));

    // Hands out points and labels together and leaves the cloud empty; the colours go as well, as
    // they would have no points to belong to.
    auto [points, labels] = moved.takeData();
    EXPECT_EQ(points.size(), 2u);
    EXPECT_EQ(labels, (std::vector<int>{1, 2}));
    EXPECT_EQ(moved.size(), 0);
    EXPECT_TRUE(moved.colors().empty());
}

TEST(Mesh, TopologyNormalsAndLabels)
{
    // Two triangles of the unit square in the plane z = 0.
    Mesh mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, "square");
    EXPECT_EQ(mesh.numberOfVertices(), 4);
    EXPECT_EQ(mesh.numberOfFaces(), 2);
    // Vertex 0 lies on the shared diagonal and belongs to both triangles, vertex 1 only to the
    // first.
    EXPECT_EQ(mesh.vertexFaces(0, true), (std::vector<int>{0, 1}));
    EXPECT_EQ(mesh.vertexFaces(1, true), (std::vector<int>{0}));
    EXPECT_TRUE(mesh.vertexNormal(2).isApprox(Eigen::Vector3d(0, 0, 1)));
    // Vertex 9 does not exist, so the face is refused with -1.
    EXPECT_EQ(mesh.addFace({0, 1, 9}), -1) << "faces must refer to existing vertices";
    EXPECT_EQ(mesh.bounds().upper(), Eigen::Vector3d(1, 1, 0));

    EXPECT_FALSE(mesh.hasFaceLabels());
    // Label storage is optional and has to be requested before labels are set.
    mesh.requestFaceLabels();
    mesh.requestVertexLabels();
    // With true the label also goes to the vertices of the face, here 0, 2 and 3. Vertex 1 is not
    // part of it and stays 0.
    mesh.setFaceLabel(1, 4, true);
    EXPECT_EQ(mesh.faceLabel(1), 4);
    EXPECT_EQ(mesh.vertexLabel(3), 4u);
    EXPECT_EQ(mesh.vertexLabel(1), 0u);

    Mesh copy(mesh);
    // Vertices are set both inside and outside an update block, to the positions they already
    // have. Faces and labels must come through either way.
    copy.beginUpdate();
    copy.setVertex(2, Eigen::Vector3d(1, 1, 0));
    copy.setVertex(3, Eigen::Vector3d(0, 1, 0));
    copy.endUpdate();
    copy.setVertex(0, Eigen::Vector3d(0, 0, 0));
    EXPECT_EQ(copy.faceVertices(1), (Mesh::Face{0, 2, 3}));
    EXPECT_TRUE(copy.hasFaceLabels());
    EXPECT_EQ(copy.faceLabel(1), 4);
}

/*
 * Checks an operation that draws blobs around keypoints on the grid of the matching image frames
 * and stores the result as a new field of the DataItem. Items are built with a rotated,
 * non-unit-spaced image set and keypoints computed from that same set, so a mistake in the
 * geometry would move or lose the blobs. The cases cover the choice of the two input fields,
 * radius units, display options, processing records and failure, where the item's field names must
 * stay as they were. Names are compared in the order in which the fields were added, so a replaced
 * field keeps its place.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>
#include <RavelithML/operations/labelmaps/BlobsFromKeypointsOperation.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Image/SharedImage.h>

#include "ml/operations/TestOperations.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

using Names = std::vector<std::string>;
using V = Eigen::Vector3d;

// The result follows the item's own order, which is that of insertion: "img", "pts", "label" in
// the field test below is not alphabetical.
Names names(const DataItem& item)
{
    Names result;
    for (const auto& [name, element] : item.elements())
        result.push_back(name);
    return result;
}

std::shared_ptr<SharedImageSet> sisAt(const DataItem& item, const std::string& name)
{
    return dynamic_cast<const ImageElement&>(*item.get(name)).sis();
}

/// Frames of 9 x 9 voxels with spacing (2, 2, 1) and a rotated placement.
std::shared_ptr<SharedImageSet> placed(int frames)
{
    // The in-plane spacing of 2 makes a radius in millimetres differ from one in voxels, and the
    // rotation and shift make world positions differ from voxel positions.
    auto images = TestImages::set(frames, 9, 9);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.5, V(0, 0, 1)).toRotationMatrix();
    toWorld.block<3, 1>(0, 3) = V(3, -2, 0);
    for (int f = 0; f < frames; ++f)
    {
        images->get(f)->setSpacing(V(2, 2, 1));
        images->setMatrixToWorld(f, toWorld);
    }
    return images;
}

/// One keypoint per frame at the world position of voxel (4, 4).
KeypointSet centres(const SharedImageSet& images)
{
    KeypointSet::Table table;
    // The table is nested as frames, then channels, then points, so each frame gets one channel
    // with one point. The position depends on the frame's spacing and matrix, so both must be set
    // before this is called.
    for (int f = 0; f < images.size(); ++f)
        table.push_back({{images.get(f)->pixelToWorld(V(4, 4, 0))}});
    return KeypointSet(table);
}

// The field names "data" and "keypoints" are the ones a default-constructed operation looks for,
// so no further set-up is needed.
DataItem defaultItem(int frames = 2)
{
    DataItem item;
    auto images = placed(frames);
    item.set("data", images);
    item.set("keypoints", centres(*images));
    return item;
}

void expectError(BlobsFromKeypointsOperation& op, DataItem& item, const std::string& text)
{
    // The names are taken before the run so that a failing run can be shown to add or remove no
    // field.
    const Names before = names(item);
    try
    {
        op.process(item);
        ADD_FAILURE() << "no error, expected " << text;
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.BlobsFromKeypointsOperation] " + text);
    }
    EXPECT_EQ(names(item), before);
}

size_t nonZero(const SharedImageSet& set, int f)
{
    const MemImage& mem = *set.mem(f);
    size_t count = 0;
    // Elements are counted over all slices and channels, which equals the number of voxels for a
    // one-channel blob image.
    for (size_t i = 0; i < mem.descriptor().numElements(); ++i)
        count += mem.valueAsDouble(i) != 0.0;
    return count;
}

} // namespace

// Without label map mode the result is an ordinary image on the grid of the input, and its display
// range is set for values from 0 to 1: level 0.5 plus or minus half the window of 1.
TEST(BlobsFromKeypoints, DrawsBlobsOnTheFramesGrids)
{
    Log::CaptureSink sink;
    LogLevel level;
    DataItem item = defaultItem();
    BlobsFromKeypointsOperation op;
    op.process(item);
    EXPECT_EQ(names(item), (Names{"data", "keypoints", "label"}));
    const auto data = sisAt(item, "data");
    const auto blobs = sisAt(item, "label");
    ASSERT_EQ(blobs->size(), 2);
    for (int f = 0; f < 2; ++f)
    {
        EXPECT_EQ(blobs->get(f)->descriptor().width(), 9);
        EXPECT_TRUE(blobs->get(f)->descriptor().spacing().isApprox(V(2, 2, 1)));
        EXPECT_TRUE(blobs->matrix(f).isApprox(data->matrix(f)));
        EXPECT_GT(nonZero(*blobs, f), 0u);
    }
    const auto* display2d = blobs->components().get<DisplayOptions2d>();
    const auto* display3d = blobs->components().get<DisplayOptions3d>();
    ASSERT_TRUE(display2d && display3d);
    EXPECT_EQ(display2d->window(), 1.0);
    EXPECT_EQ(display2d->level(), 0.5);
    EXPECT_EQ(display3d->window(), 1.0);
    EXPECT_EQ(display3d->level(), 0.5);
    const auto* record = blobs->components().get<ProcessingRecordComponent>();
    ASSERT_TRUE(record);
    // There is one list of records although the set has two frames. It holds a single entry
    // because these keypoints bring no earlier record.
    ASSERT_EQ(record->records().size(), 1u);
    ASSERT_EQ(record->records()[0].size(), 1u);
    EXPECT_EQ(record->records()[0][0].name, "BlobsFromKeypointsOperation");
    EXPECT_NE(blobs->get(0)->modality(), Data::LABEL);

    // A second run replaces the field in place, with the warning.
    op.process(item);
    EXPECT_EQ(names(item), (Names{"data", "keypoints", "label"}));
    // The variable blobs still holds the first result, so its address cannot be reused and unequal
    // pointers prove that a new set was stored.
    EXPECT_NE(sisAt(item, "label"), blobs);
    EXPECT_EQ(sink.count("Field 'label' already present, replacing content."), 1u);
}

// In label map mode the output has the label modality and no 2D display options. The two runs
// differ in the unit of the same radius, 2.5. In millimetres a direct neighbour is 2 away and
// inside, while a diagonal one is about 2.83 away and outside, which leaves 1 + 4 = 5 voxels.
TEST(BlobsFromKeypoints, LabelMapModeRecordsAndUnits)
{
    DataItem item = defaultItem(1);
    ProcessingRecordComponent::Records previous = {{{"Earlier", Properties()}}};
    // An earlier record on the keypoints has to be carried over to the output, with the new
    // operation appended after it.
    item.get("keypoints")->components().add(std::make_unique<ProcessingRecordComponent>(previous));
    // 2.5 mm around the centre at 2 mm spacing: the centre and its four neighbours, one label value.
    BlobsFromKeypointsOperation mm(2.5, "data", "blobs", true);
    mm.process(item);
    auto blobs = sisAt(item, "blobs");
    EXPECT_EQ(blobs->get(0)->modality(), Data::LABEL);
    EXPECT_FALSE(blobs->components().get<DisplayOptions2d>());
    EXPECT_EQ(nonZero(*blobs, 0), 5u);
    const auto& records = blobs->components().get<ProcessingRecordComponent>()->records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 2u);
    EXPECT_EQ(records[0][0].name, "Earlier");
    EXPECT_EQ(records[0][1].name, "BlobsFromKeypointsOperation");
    // The keypoints keep their own record.
    EXPECT_EQ(item.get("keypoints")->components().get<ProcessingRecordComponent>()->records(), previous);

    // 2.5 voxels: every voxel within 2.5 voxels of the centre; the output keeps the frame's geometry.
    BlobsFromKeypointsOperation voxels(2.5, "data", "blobs", true, false, ParamUnit::Voxel);
    voxels.process(item);
    blobs = sisAt(item, "blobs");
    // Offsets whose squares sum to at most 6.25 count: 1 at sum 0, 4 at sum 1, 4 at sum 2, 4 at
    // sum 4 and 8 at sum 5, together 21. The centre voxel (4, 4) is far enough from the border
    // that none is cut off.
    EXPECT_EQ(nonZero(*blobs, 0), 21u);
    EXPECT_TRUE(blobs->get(0)->descriptor().spacing().isApprox(V(2, 2, 1)));
    EXPECT_TRUE(blobs->matrix(0).isApprox(sisAt(item, "data")->matrix(0)));
}

TEST(BlobsFromKeypoints, ChoosingTheFields)
{
    // Gives the asked number of frames, each with one channel and one point at the world origin.
    auto keypointsOf = [](int frames) { return KeypointSet(KeypointSet::Table(size_t(frames), {{V(0, 0, 0)}})); };
    BlobsFromKeypointsOperation op;

    DataItem other;
    other.set("img", placed(1));
    other.set("pts", keypointsOf(1));
    // Neither field has a default name, yet with exactly two fields the operation can tell them
    // apart by their element type.
    op.process(other);
    EXPECT_EQ(names(other), (Names{"img", "pts", "label"}));

    DataItem three;
    three.set("a", placed(1));
    three.set("b", placed(1));
    three.set("c", keypointsOf(1));
    // With three fields and no default names the choice is ambiguous and refused. The next item
    // shows that having just one of the two default names is not enough either.
    expectError(op, three, "Data item should have only two items: one image and one keypoints");
    DataItem dataAndTwo;
    dataAndTwo.set("data", placed(1));
    dataAndTwo.set("x", placed(1));
    dataAndTwo.set("pts", keypointsOf(1));
    expectError(op, dataAndTwo, "Data item should have only two items: one image and one keypoints");
    DataItem twoImages;
    twoImages.set("a", placed(1));
    twoImages.set("b", placed(1));
    // Two fields pass the count but are both images, so no keypoints can be assigned and a
    // different message follows.
    expectError(op, twoImages, "Could not assign images and keypoints fields.");

    // Naming the two fields settles the choice for the item refused above, whatever else it holds.
    op.setApplyTo(std::unordered_set<std::string>{"a", "c"});
    op.process(three);
    EXPECT_TRUE(three.contains("label"));
    op.setApplyTo(std::unordered_set<std::string>{"a"});
    expectError(op, three, "Active fields should have only two items: one image and one keypoints");
    op.setApplyTo(std::unordered_set<std::string>{"a", "missing"});
    expectError(op, three, "Field 'missing' not found in DataItem.");
    // A named field must exist and must be an image or a keypoints element; a tensor field is
    // refused by name.
    three.set("t", TensorSet());
    op.setApplyTo(std::unordered_set<std::string>{"a", "t"});
    expectError(op, three, "Field 't' should be an ImageElement or KeypointsElement");

    DataItem mismatch;
    mismatch.set("data", placed(3));
    mismatch.set("keypoints", keypointsOf(2));
    BlobsFromKeypointsOperation plain;
    expectError(plain, mismatch,
                "ImageElement and KeypointsElement batch index must be the same. Found 3 images and 2 keypoint sets");

    // No frames at all: nothing is stored.
    LogLevel quiet;
    DataItem empty;
    empty.set("data", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
    empty.set("keypoints", KeypointSet());
    plain.process(empty);
    EXPECT_EQ(names(empty), (Names{"data", "keypoints"}));

    // Frames without channels or points still get an image.
    DataItem noPoints = defaultItem(2);
    // The first frame has no channel at all and the second has one channel without points. Both
    // still count as keypoint sets, so the number matches the two images.
    noPoints.set("keypoints", KeypointSet(KeypointSet::Table{{}, {{}}}));
    plain.process(noPoints);
    EXPECT_EQ(sisAt(noPoints, "label")->size(), 2);
}

TEST(BlobsFromKeypoints, FailedRasterisationKeepsThePreviousField)
{
    LogLevel quiet;
    DataItem item = defaultItem(2);
    BlobsFromKeypointsOperation good;
    good.process(item);
    const auto previous = sisAt(item, "label");
    // A radius of 0 makes the drawing fail. The earlier field must survive that, so the result may
    // be stored only after the drawing has succeeded.
    BlobsFromKeypointsOperation bad(0.0);
    expectError(bad, item, "Blob image generation failed");
    EXPECT_EQ(sisAt(item, "label"), previous);
}

TEST(BlobsFromKeypoints, UnitParameter)
{
    auto configured = [](const Properties& p) {
        auto op = std::make_unique<BlobsFromKeypointsOperation>();
        EXPECT_TRUE(op->configure(p));
        return op;
    };
    for (const auto& word : {std::string("voxel"), std::string("Voxel"), std::string("VOXEL")})
    {
        // The unit word is read without regard to case, so the three spellings give the same unit.
        Properties p;
        p.setParam("blob_radius", 2.0);
        p.setParam("blob_radius_units", word);
        EXPECT_EQ(configured(p)->p_blobRadiusUnits.value(), ParamUnit::Voxel) << word;
    }
    Properties number;
    number.setParam("blob_radius", 2.0);
    // A number selects the unit by its position in the list MM, Fraction, Voxel counted from 0, so
    // 2 means Voxel.
    number.setParam("blob_radius_units", 2);
    EXPECT_EQ(configured(number)->p_blobRadiusUnits.value(), ParamUnit::Voxel);

    Properties fraction;
    fraction.setParam("blob_radius", 2.0);
    fraction.setParam("blob_radius_units", std::string("Fraction"));
    auto op = configured(fraction);
    // Fraction is a valid unit word, so configuring succeeds; it is process that refuses it for
    // this operation.
    EXPECT_EQ(op->p_blobRadiusUnits.value(), ParamUnit::Fraction);
    DataItem item = defaultItem(1);
    expectError(*op, item, "BlobsFromKeypointsOperation only supports blob radius units of Voxel or MM");

    Properties cm;
    // The radius is given so that the unit alone can be the cause of the failure. An unknown unit
    // makes configure return false, whereas stringToParamUnit itself throws.
    cm.setParam("blob_radius", 2.0);
    cm.setParam("blob_radius_units", std::string("cm"));
    {
        LogLevel level;
        EXPECT_FALSE(BlobsFromKeypointsOperation().configure(cm));
    }
    try
    {
        stringToParamUnit("cm");
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unknown param unit 'cm', supported are ['MM', 'Fraction', 'Voxel']");
    }

    // The default unit is written as its word, together with the list of accepted words in the
    // "values" attribute.
    const Properties written = BlobsFromKeypointsOperation().configuration();
    std::string unit;
    ASSERT_TRUE(written.param("blob_radius_units", unit));
    EXPECT_EQ(unit, "MM");
    EXPECT_EQ(written.paramType("blob_radius_units"), 9);
    EXPECT_EQ(written.paramAttribute("blob_radius_units", "values"), "MM,Fraction,Voxel");

    Properties noRadius;
    LogLevel quiet;
    // The radius has no fallback when configuring from properties: leaving it out makes configure
    // fail.
    EXPECT_FALSE(BlobsFromKeypointsOperation().configure(noRadius));
}

TEST(BlobsFromKeypoints, RefusesThePerKindEntryPoints)
{
    BlobsFromKeypointsOperation op;
    // The argument types pick four different overloads: a shared image set, keypoints, bounding
    // boxes and an image set owned by a unique_ptr. Each must throw, since drawing needs the
    // images and the keypoints of one item together.
    for (auto call :
         std::vector<std::function<void()>>{[&] { op.process(std::shared_ptr<SharedImageSet>(placed(1))); },
                                            [&] { op.process(std::make_shared<KeypointSet>()); },
                                            [&] { op.process(std::make_shared<BoundingBoxSet>()); },
                                            [&] { op.process(std::unique_ptr<SharedImageSet>(placed(1)->clone())); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_STREQ(e.what(),
                         "[ML.BlobsFromKeypointsOperation] Only top level `void process(DataItem&)` is supported");
        }
    }
}

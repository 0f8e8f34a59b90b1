/*
 * Checks sets of image frames: lookup by index and focus, the three kinds of clone, per-frame
 * matrices and timestamps, world bounds, tracking sequences and image queries on data lists. Most
 * cases build frames filled with one known value, so reading the first pixel tells which frame an
 * index led to. Placement is checked with pure translations, whose inverse is the negated offset
 * and whose products are plain sums. Set matrices run from world to image and tracking matrices
 * from image to world, so expected signs depend on which side is asked.
 */
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

using namespace Ravelith;

namespace {

/// A parameterless marker, as a target tag is.
class Marker : public DataComponent<Marker>
{
public:
    std::string id() const override { return "Marker"; }
};

// A one-channel float image with every pixel at the given value, handed over to a SharedImage that
// becomes its owner.
std::shared_ptr<SharedImage> frame(float value, int w = 4, int h = 3, int d = 1)
{
    auto image = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, w, h, d, 1));
    image->fill(value);
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
}

Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
    return m;
}

// The image must not be null and must hold floats, as neither the pointer nor the cast is checked.
// Going through mem() gives the memory copy, brought up to date first if the GPU copy is newer.
float firstValue(SharedImage* image)
{
    return TypedImage<float>::cast(image->mem())->value(0);
}

// Each test gets a new set, so changes do not carry over. Frame i holds the value i+1.
struct SetFixture : ::testing::Test
{
    SharedImageSet set{"ct"};
    void SetUp() override
    {
        for (float v : {1.0f, 2.0f, 3.0f})
            set.add(frame(v));
        set.setModality(Data::CT);
        // Only frame 1 gets a matrix and only frame 2 a timestamp, so an attribute that ends up at
        // the wrong index is noticed.
        set.setMatrix(1, translation(0, 1, 0));
        set.setTimestamp(2, 0.5);
        set.properties().setParam("topDown", true);
        set.components().add(std::make_unique<Marker>());
        set.components().add(std::make_unique<DataSourceComponent>(std::vector<DataSourceComponent::DataSourceInfo>{
            {"ct.nii", "", Properties(), -1, ""}}));
    }
};

} // namespace

TEST_F(SetFixture, IndexMinusOneIsTheSameFrameEverywhere)
{
    // A focus outside 0 to 2 falls back to frame 0, so -1 and 7 both lead there while 2 leads to
    // the frame holding 3.0.
    for (int focus : {-1, 0, 2, 7})
    {
        set.setFocus(focus);
        const int current = focus >= 0 && focus < 3 ? focus : 0;
        EXPECT_EQ(set.currentIndex(), current);
        EXPECT_EQ(set.get(-1), set.get(current));
        EXPECT_EQ(set.getShared(-1).get(), set.get(current));
        EXPECT_EQ(set.img(-1), set.img(current));
        EXPECT_EQ(set.mem(-1), set.mem(current));
        EXPECT_EQ(firstValue(set.get(-1)), static_cast<float>(current + 1));
        set.get(current)->gl();
        EXPECT_TRUE(set.hasGl(-1));
        // Dropping the GPU copy again also resets the frame for the next round, since three of the
        // four focus values land on frame 0.
        set.get(current)->makeExclusive(SharedImage::CPU);
        EXPECT_FALSE(set.hasGl(-1));
        EXPECT_EQ(set.timestamp(-1), set.timestamp(current));
        EXPECT_TRUE(set.matrix(-1).isApprox(set.matrix(current)));
    }
    // Of the indices outside the set, -1 alone stands for the current frame; others give null or
    // false, and in an empty set -1 gives null as well.
    EXPECT_EQ(set.get(3), nullptr);
    EXPECT_EQ(set.getShared(-2), nullptr);
    EXPECT_EQ(set.mem(5), nullptr);
    EXPECT_FALSE(set.hasGl(3));
    SharedImageSet empty;
    EXPECT_EQ(empty.get(-1), nullptr);
    EXPECT_EQ(empty.img(-1), nullptr);
}

TEST_F(SetFixture, CloneDeepCopiesPixels)
{
    auto copy = set.clone(0);
    ASSERT_EQ(copy->size(), 3);
    EXPECT_NE(copy->get(0), set.get(0));
    TypedImage<float>::cast(set.mem(0))->fill(-1.0f);
    EXPECT_EQ(firstValue(copy->get(0)), 1.0f) << "independent pixels";
    EXPECT_EQ(copy->name(), "ct");
    EXPECT_EQ(copy->modality(), Data::CT);
    EXPECT_TRUE(copy->matrix(1).isApprox(translation(0, 1, 0)));
    EXPECT_EQ(copy->timestamp(2), 0.5);
    // The fixture set a timestamp on frame 2 alone, and that is enough for the set to report
    // having them; frame 0 reads as 0.0.
    EXPECT_TRUE(copy->hasTimestamps());
    EXPECT_NE(copy->components().get<Marker>(), nullptr);
    // Components are cloned too, so the copy owns a marker of its own.
    EXPECT_NE(copy->components().get<Marker>(), set.components().get<Marker>());
    copy->setMatrix(1, Eigen::Matrix4d::Identity());
    EXPECT_TRUE(set.matrix(1).isApprox(translation(0, 1, 0))) << "frame placement is copied too";
}

TEST_F(SetFixture, CloneShallowSharesImageObjects)
{
    auto copy = set.clone(SharedImageSet::ShallowCopy);
    ASSERT_EQ(copy->size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(copy->getShared(i), set.getShared(i));
    // Both sets hold the same image objects, so a write through one is seen through the other.
    // Adding a frame changes only the set it is added to.
    TypedImage<float>::cast(set.mem(2))->fill(9.0f);
    EXPECT_EQ(firstValue(copy->get(2)), 9.0f);
    copy->add(frame(4));
    EXPECT_EQ(set.size(), 3) << "the sets are separate";
    EXPECT_EQ(copy->timestamp(2), 0.5);
}

TEST_F(SetFixture, CloneWithoutImagesKeepsSetLevelAttributes)
{
    // The focus decides which matrix the clone without images takes over. Frame 1 is the one with
    // a translation, so the matrix check below depends on this line.
    set.setFocus(1);
    auto copy = set.clone(1);
    EXPECT_EQ(copy->size(), 0);
    EXPECT_EQ(copy->name(), "ct");
    EXPECT_EQ(copy->modality(), Data::CT);
    EXPECT_TRUE(copy->matrix().isApprox(translation(0, 1, 0))) << "the matrix of the current frame";
    bool topDown = false;
    EXPECT_TRUE(copy->properties().param("topDown", topDown));
    EXPECT_TRUE(topDown);
    EXPECT_EQ(copy->components().size(), 2u);
    EXPECT_NE(copy->components().get<Marker>(), nullptr);
    ASSERT_NE(copy->components().get<DataSourceComponent>(), nullptr);
    EXPECT_EQ(copy->components().get<DataSourceComponent>()->sources().size(), 1u);
    // The clone without images is still usable, and a frame added to it is shared with the first
    // set, not copied.
    copy->add(set.getShared(0));
    EXPECT_EQ(copy->size(), 1);
    EXPECT_EQ(copy->get(0), set.get(0));
}

TEST_F(SetFixture, FramesTimestampsAndMatrices)
{
    EXPECT_EQ(set.kind(), Data::IMAGE);
    EXPECT_EQ(set.get(0)->modality(), Data::CT) << "the set's modality reaches its frames";
    EXPECT_EQ(set.timestamp(0), 0.0);
    EXPECT_EQ(set.timestamp(2), 0.5);
    set.add(std::shared_ptr<SharedImage>());
    EXPECT_EQ(set.size(), 3) << "null frames are not added";
    EXPECT_TRUE(set.replace(0, frame(7)));
    EXPECT_EQ(firstValue(set.get(0)), 7.0f);
    // Replacing past the end returns false and adds nothing.
    EXPECT_FALSE(set.replace(3, frame(1)));
    // Frame 2 moves down to index 1 and brings its 0.5 along.
    EXPECT_TRUE(set.remove(1));
    EXPECT_EQ(set.size(), 2);
    EXPECT_EQ(set.timestamp(1), 0.5) << "timestamps move with their frames";
    // Without an index the matrix applies to the frames as well as to the set, which is why it is
    // still there after removeAll().
    set.setMatrix(translation(1, 2, 3));
    EXPECT_TRUE(set.matrix(0).isApprox(translation(1, 2, 3)));
    EXPECT_TRUE(set.matrixToWorld(1).isApprox(translation(-1, -2, -3)));
    EXPECT_EQ(set.matrixConvention(), Data::MatrixFromWorld);
    set.removeAll();
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.matrix().isApprox(translation(1, 2, 3))) << "the set keeps its own matrix";

    // A depth of 4 makes the set a VOLUME, where the fixture's frames of depth 1 make it an IMAGE.
    SharedImageSet volume(frame(0, 4, 4, 4));
    EXPECT_EQ(volume.kind(), Data::VOLUME);
    EXPECT_EQ(volume.size(), 1);
}

TEST(SharedImageSet, BoundsInWorldSpace)
{
    SharedImageSet set;
    auto image = frame(0, 4, 2, 1);
    image->setSpacing(Eigen::Vector3d(1, 2, 1));
    set.add(image);
    set.setMatrixToWorld(0, translation(10, 0, 0));
    const auto box = set.bounds();
    // The image is centred on its own origin: 4 pixels of 1 reach ±2 in x, 2 pixels of 2 reach ±2
    // in y and one slice reaches ±0.5 in z. The shift by 10 turns x into 8 to 12.
    EXPECT_TRUE(box.lower().isApprox(Eigen::Vector3d(8, -2, -0.5)));
    EXPECT_TRUE(box.upper().isApprox(Eigen::Vector3d(12, 2, 0.5)));
    EXPECT_TRUE(SharedImageSet().bounds().isEmpty());
}

TEST(TrackedSharedImageSet, TrackingMatricesAndClones)
{
    TrackedSharedImageSet set("us");
    for (int i = 0; i < 3; ++i)
    {
        set.add(frame(static_cast<float>(i)));
        set.setTimestamp(i, i * 1.0);
    }
    EXPECT_TRUE(set.hasOneToOneMatrixMapping()) << "no tracking in use: every frame has its own matrix";

    // Two entries for three frames cannot map one to one, so frames have to find their matrix by
    // time.
    auto coarse = std::make_unique<TrackingSequence>("coarse");
    coarse->add(translation(1, 0, 0), 0.1);
    coarse->add(translation(2, 0, 0), 1.9);
    set.addTracking(std::move(coarse));
    // Adding a sequence does not select it; -1 means that none is in use.
    EXPECT_EQ(set.useTracking(), -1);
    set.setUseTracking(0);
    EXPECT_FALSE(set.hasOneToOneMatrixMapping());
    // Tracking gives image → world; the set's matrices are world → image. Nearest in time wins.
    EXPECT_TRUE(set.matrixToWorld(0).isApprox(translation(1, 0, 0)));
    // Frame 2 at time 2.0 is nearest to the entry at 1.9, and frame 0 at 0.0 to the one at 0.1.
    // Frame 1 at 1.0 is equally far from both, so it is left out.
    EXPECT_TRUE(set.matrixToWorld(2).isApprox(translation(2, 0, 0)));
    set.setMatrix(0, Eigen::Matrix4d::Identity());
    EXPECT_TRUE(set.matrixToWorld(0).isApprox(translation(1, 0, 0))) << "no individual matrices without one-to-one";

    auto perFrame = std::make_unique<TrackingSequence>();
    // One entry for each frame at that frame's own time. The matrices are read through the coarse
    // sequence, so this must run before the new one is selected.
    for (int i = 0; i < 3; ++i)
        perFrame->add(set.matrixToWorld(i), set.timestamp(i));
    perFrame->setCalibration(translation(0, 0, 1));
    set.addTracking(std::move(perFrame));
    set.setUseTracking(set.numTracking() - 1);
    EXPECT_TRUE(set.hasOneToOneMatrixMapping());
    // The matrix read back includes the calibration of 1 in z, so the setter has to allow for it;
    // storing (5, 5, 5) as the raw matrix would read back as (5, 5, 6).
    set.setMatrixToWorld(1, translation(5, 5, 5));
    EXPECT_TRUE(set.matrixToWorld(1).isApprox(translation(5, 5, 5)));
    EXPECT_TRUE(set.tracking(1)->matrix(1).isApprox(translation(5, 5, 5)));

    auto deep = set.clone(0);
    // clone() returns a pointer to the base class, and the cast shows that the tracked type
    // survived.
    auto* trackedDeep = dynamic_cast<TrackedSharedImageSet*>(deep.get());
    ASSERT_NE(trackedDeep, nullptr);
    EXPECT_EQ(trackedDeep->numTracking(), 2);
    EXPECT_EQ(trackedDeep->useTracking(), 1);
    // A deep clone has sequences of its own and keeps the selected index.
    EXPECT_NE(trackedDeep->tracking(0), set.tracking(0));
    EXPECT_TRUE(trackedDeep->matrixToWorld(1).isApprox(translation(5, 5, 5)));

    auto empty = set.clone(SharedImageSet::NoImages);
    auto* trackedEmpty = dynamic_cast<TrackedSharedImageSet*>(empty.get());
    ASSERT_NE(trackedEmpty, nullptr) << "a tracked set stays tracked";
    EXPECT_EQ(trackedEmpty->size(), 0);
    // Leaving out the images leaves out the tracking sequences as well.
    EXPECT_EQ(trackedEmpty->numTracking(), 0);
    EXPECT_EQ(trackedEmpty->name(), "us");

    EXPECT_TRUE(set.removeTracking(0));
    // The selected sequence moved from index 1 to 0 when the first was removed, and the selection
    // moved with it.
    EXPECT_EQ(set.useTracking(), 0) << "the sequence in use keeps being used";
    set.setUseTracking(-1);
    EXPECT_TRUE(set.matrix(0).isIdentity()) << "without tracking the frames' own matrices apply";
}

TEST(TrackingSequence, MatricesAndTimestamps)
{
    TrackingSequence sequence("s");
    EXPECT_FALSE(sequence.hasTimestamps());
    sequence.add(translation(1, 0, 0), 0.0);
    sequence.add(translation(2, 0, 0));
    EXPECT_FALSE(sequence.hasTimestamps()) << "every entry needs one";
    sequence.setRegistration(translation(0, 10, 0));
    sequence.setCalibration(translation(0, 0, 100));
    // Registration, entry and calibration are combined: (0, 10, 0), (2, 0, 0) and (0, 0, 100) give
    // (2, 10, 100). Translations can be multiplied in any order, so this does not pin the order of
    // the factors.
    EXPECT_TRUE(sequence.matrix(1).isApprox(translation(2, 10, 100)));
    EXPECT_TRUE(sequence.rawMatrix(1).isApprox(translation(2, 0, 0)));
    // An index past the end gives the identity, not an error.
    EXPECT_TRUE(sequence.rawMatrix(9).isIdentity());
    // One entry lacks a timestamp, so a search by time finds nothing and returns -1.
    EXPECT_EQ(sequence.nearestIndex(1.0), -1);
    TrackingSequence copy = sequence;
    EXPECT_EQ(copy, sequence);
}

TEST(DataList, ImageQueriesAndExtraction)
{
    OwningDataList list;
    auto labels = std::make_unique<SharedImageSet>("labels");
    labels->add(frame(0));
    labels->setModality(Data::LABEL);
    auto volume = std::make_unique<SharedImageSet>("volume");
    volume->add(frame(0, 4, 4, 4));
    list.add(std::make_unique<PointCloud>(0, 0, "points"));
    list.add(std::move(labels));
    list.add(std::move(volume));
    list.add(std::make_unique<SharedImageSet>("plain"));

    const DataList view = list.dataListView();
    // The point cloud is not counted, while the set without frames is.
    EXPECT_EQ(view.getImages().size(), 3u);
    EXPECT_EQ(view.getImages(Data::VOLUME).size(), 1u);
    // UNKNOWN as the kind matches any kind, leaving the modality to decide.
    EXPECT_EQ(view.getImages(Data::UNKNOWN, Data::LABEL).size(), 1u);
    EXPECT_EQ(view.getImage()->name(), "labels");
    // Both conditions must hold for the same set: the volume is not a LABEL and the labels are not
    // a VOLUME.
    EXPECT_EQ(view.getImage(Data::VOLUME, Data::LABEL), nullptr);

    // Extraction takes the set out of the list and hands its ownership to the caller. The view was
    // taken earlier and is not used after this point.
    auto first = list.extractFirstImage(Data::VOLUME);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "volume");
    auto rest = list.extractAllImages();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0]->name(), "labels");
    EXPECT_EQ(rest[1]->name(), "plain");
    // Only the point cloud remains, so a further extraction returns null.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.extractFirstImage(), nullptr);
}

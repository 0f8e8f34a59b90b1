/*
 * Checks the random placement of keypoints, which are drawn uniformly in the image box or from the
 * non-zero voxels of a label map and stored in the item in world coordinates. The results are
 * tested by geometry: points are mapped back into the voxel box, or compared with the world
 * positions of known labelled voxels. Helpers build images and label maps on one shared rotated
 * and shifted placement, so confusing voxel and world coordinates would show. Other tests cover
 * refused inputs, repeatability by seed, replacement of an existing output element and a large
 * label map.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/operations/labelmaps/GenerateRandomKeypointsOperation.h>

#include <Ravelith/Image/SharedImage.h>

#include <Eigen/Geometry>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

using Values = std::vector<double>;

// Keeps the item's own order, so comparing two results also reveals an element that changed its
// position.
std::vector<std::string> fieldNames(const DataItem& item)
{
    std::vector<std::string> result;
    for (const auto& [name, element] : item.elements())
        result.push_back(name);
    return result;
}

/// A float image set of frames of 4 x 5 x 6 voxels with spacing (1, 2, 3) and a rotated, shifted placement.
std::shared_ptr<SharedImageSet> placedImage(int frames, int slices = 6)
{
    auto images = TestImages::set(frames, 4, 5, slices);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    // With a turn of 0.3 radians about a slanted axis, no voxel axis lines up with a world axis.
    toWorld.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(5, -3, 8);
    for (int f = 0; f < frames; ++f)
    {
        images->get(f)->setSpacing(Eigen::Vector3d(1, 2, 3));
        images->setMatrixToWorld(f, toWorld);
    }
    return images;
}

/// A uint8 label map of frames of 4 x 5 x 6 voxels on the same placement.
std::shared_ptr<SharedImageSet> labelMap(const std::vector<std::vector<int>>& nonZeroVoxels)
{
    // Serves merely as the source of the frame matrices; its pixels are not used.
    auto labels = placedImage(static_cast<int>(nonZeroVoxels.size()));
    auto result = std::make_shared<SharedImageSet>();
    for (size_t f = 0; f < nonZeroVoxels.size(); ++f)
    {
        // A voxel (x, y, z) has the index x + 4 y + 20 z, so index 31 is voxel (3, 2, 1).
        std::vector<double> values(4 * 5 * 6, 0.0);
        for (int v : nonZeroVoxels[f])
            values[size_t(v)] = 3;
        result->add(LabelTesting::frame(PixelTypes::UBYTE, 4, 5, 6, values));
        result->get(int(f))->setSpacing(Eigen::Vector3d(1, 2, 3));
        // Taking over the matrix puts the label voxels at the same world positions as those of
        // placedImage.
        result->setMatrix(int(f), labels->matrix(int(f)));
    }
    result->setModality(Data::LABEL);
    return result;
}

// The element must exist; one of another type raises std::bad_cast. The reference points into the
// item's element, so copy the set before a later run replaces it.
const KeypointSet& keypoints(const DataItem& item, const std::string& name = "keypoints")
{
    return *dynamic_cast<const KeypointsElement&>(*item.get(name)).keypoints();
}

bool insideBox(const SharedImage& image, const Eigen::Vector3d& world)
{
    // Voxel centres have whole coordinates, so the box reaches half a voxel beyond them: a width
    // of 4 spans -0.5 to 3.5. The small tolerance absorbs rounding from the way to world
    // coordinates and back.
    const Eigen::Vector3d p = image.worldToPixel(world);
    const ImageDescriptor& d = image.descriptor();
    const double size[3] = {double(d.width()), double(d.height()), double(d.slices())};
    for (int a = 0; a < 3; ++a)
        if (p[a] < -0.5 - 1e-9 || p[a] > size[a] - 0.5 + 1e-9)
            return false;
    return true;
}

} // namespace

TEST(GenerateRandomKeypoints, ErrorsInScanOrderLeaveTheItemAlone)
{
    auto image = [] { return TestImages::set(2, 3, 3); };
    auto label = [](PixelType type = PixelTypes::UBYTE, int frames = 2) {
        auto set = TestImages::set(frames, 3, 3, 1, 1, type);
        set->setModality(Data::LABEL);
        return set;
    };
    struct Case
    {
        const char* what;
        std::function<void(DataItem&, GenerateRandomKeypointsOperation&)> setUp;
        std::string error;
    };
    // Starting from an item that would be accepted, a case alters the item or the operation just
    // enough to cause its error. The lambdas that capture by reference use the image and label
    // makers above.
    const std::vector<Case> cases = {
        {"no channels", [](DataItem&, auto& op) { op.p_numChannels.setValue(0); },
         "Number of channels must be positive"},
        {"negative points", [](DataItem&, auto& op) { op.p_numPoints.setValue(-1); },
         "Number of points must not be negative"},
        {"two images", [&](DataItem& item, auto&) { item.set("b", image()); },
         "Invalid number of input image elements, expected only one."},
        {"two labels", [&](DataItem& item, auto&) { item.set("l2", label()); },
         "Invalid number of input label elements, expected only one."},
        {"only keypoints selected",
         [](DataItem&, auto& op) { op.setApplyTo(std::unordered_set<std::string>{"points"}); },
         "No input image element found"},
        {"empty selection", [](DataItem&, auto& op) { op.setApplyTo(std::unordered_set<std::string>{}); },
         "No input image element found"},
        {"no frames",
         [](DataItem& item, auto&) {
             // Replaces the valid image "a" by one without frames, so there is still exactly one
             // image element.
             item.set("a", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
         },
         "No frames in input image element"},
        {"no label",
         [](DataItem& item, auto& op) {
             item.pop("label");
             op.p_sampleFromLabel.setValue(true);
         },
         "No label element found but sample_from_label is true."},
        {"uint16 label",
         [&](DataItem& item, auto& op) {
             // The type matters because sampling from the label is switched on; the check after
             // the loop shows that it is accepted otherwise.
             item.set("label", label(PixelTypes::USHORT));
             op.p_sampleFromLabel.setValue(true);
         },
         "Label element must have pixel type UByte"},
        {"label frames",
         [&](DataItem& item, auto& op) {
             // Three label frames face the two frames of the image.
             item.set("label", label(PixelTypes::UBYTE, 3));
             op.p_sampleFromLabel.setValue(true);
         },
         "Label element must have the same number of frames as the image element."},
        {"shifted second label frame",
         [&](DataItem& item, auto& op) {
             auto shifted = label();
             // The first frame stays plain, so looking at frame 0 alone would miss this.
             shifted->get(1)->setShiftScale(0.5, 1.0);
             item.set("label", shifted);
             op.p_sampleFromLabel.setValue(true);
         },
         "Label element must have no shift or scale."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DataItem item;
        item.set("a", image());
        item.set("label", label());
        // Gives the selection {"points"} something to match that is not an image.
        item.set("points", KeypointSet(KeypointSet::Table{{}, {}}));
        GenerateRandomKeypointsOperation op(2, 1);
        c.setUp(item, op);
        // Taken after the set-up, which may itself add or remove elements, so a difference can
        // come only from process().
        const auto before = fieldNames(item);
        try
        {
            op.process(item);
            ADD_FAILURE() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_EQ(std::string(e.what()), "[ML.GenerateRandomKeypointsOperation] " + c.error);
        }
        EXPECT_EQ(fieldNames(item), before);
        EXPECT_FALSE(item.contains("keypoints"));
    }
    // A uint16 label is fine without label sampling.
    DataItem item;
    item.set("a", image());
    item.set("label", label(PixelTypes::USHORT));
    // Label sampling is off by default, which is why the pixel type is not an obstacle here.
    GenerateRandomKeypointsOperation(2, 3).process(item);
    EXPECT_EQ(keypoints(item).frames().size(), 2u);
}

TEST(GenerateRandomKeypoints, UniformPointsLieInTheImageBox)
{
    DataItem item;
    item.set("image", placedImage(2));
    item.set("label", labelMap({{5}, {7}}));
    GenerateRandomKeypointsOperation op(20, 3, false, "out");
    op.seedRandomEngine(7);
    op.process(item);
    const auto& table = keypoints(item, "out").frames();
    // The table is nested as frame, channel, point: 2 frames of 3 channels with 20 points are
    // expected.
    ASSERT_EQ(table.size(), 2u);
    auto images = dynamic_cast<const ImageElement&>(*item.get("image")).sis();
    for (int f = 0; f < 2; ++f)
    {
        ASSERT_EQ(table[size_t(f)].size(), 3u);
        for (const auto& channel : table[size_t(f)])
        {
            ASSERT_EQ(channel.size(), 20u);
            for (const auto& p : channel)
                EXPECT_TRUE(insideBox(*images->get(f), p)) << p.transpose();
        }
    }
    // The new element is neither a target nor does it take over data components, although the item
    // also holds a label.
    EXPECT_FALSE(item.get("out")->isTarget());
    EXPECT_TRUE(item.get("out")->components().empty());

    // No points: every frame gets the channels, empty.
    GenerateRandomKeypointsOperation none(0, 2);
    none.process(item);
    EXPECT_EQ(keypoints(item).frames(), (KeypointSet::Table{{{}, {}}, {{}, {}}}));
}

TEST(GenerateRandomKeypoints, LabelSamplingHitsNonZeroVoxelsOrFallsBackToTheBox)
{
    // Frame 0 has two labelled voxels, frame 1 none.
    auto labels = labelMap({{3 + 4 * 2 + 20 * 1, 1 + 4 * 4 + 20 * 5}, {}});
    DataItem item;
    item.set("image", placedImage(2));
    item.set("label", labels);
    GenerateRandomKeypointsOperation op(30, 2, true);
    op.seedRandomEngine(3);
    op.process(item);
    const auto& table = keypoints(item).frames();
    // The two labelled indices are 3 + 8 + 20 = 31 and 1 + 16 + 100 = 117, which are the voxels
    // (3, 2, 1) and (1, 4, 5). Their centres in world coordinates are the two positions allowed in
    // frame 0.
    const Eigen::Vector3d a = labels->get(0)->pixelToWorld(Eigen::Vector3d(3, 2, 1));
    const Eigen::Vector3d b = labels->get(0)->pixelToWorld(Eigen::Vector3d(1, 4, 5));
    int hitsA = 0;
    for (const auto& channel : table[0])
        for (const auto& p : channel)
        {
            // Points must sit on a voxel centre, up to rounding; one placed elsewhere inside a
            // labelled voxel would match neither position.
            const bool isA = p.isApprox(a, 1e-12), isB = p.isApprox(b, 1e-12);
            EXPECT_TRUE(isA || isB) << p.transpose();
            hitsA += isA;
        }
    // Frame 0 holds 2 channels of 30 points, so 60 in all. A count strictly between 0 and 60 means
    // that both voxels were drawn; the fixed seed makes this repeatable.
    EXPECT_GT(hitsA, 0);
    EXPECT_LT(hitsA, 60);
    auto images = dynamic_cast<const ImageElement&>(*item.get("image")).sis();
    // Frame 1 has no labelled voxel to draw from, so its points need only lie in the image box and
    // no error is raised.
    for (const auto& channel : table[1])
        for (const auto& p : channel)
            EXPECT_TRUE(insideBox(*images->get(1), p));

    // The label map alone serves as image and label.
    DataItem only;
    only.set("label", labels);
    // The generator continues from the first run, so the test accepts either voxel and not a
    // particular one.
    op.process(only);
    EXPECT_TRUE(keypoints(only).frames()[0][0][0].isApprox(a, 1e-12) ||
                keypoints(only).frames()[0][0][0].isApprox(b, 1e-12));
}

TEST(GenerateRandomKeypoints, FlatImagesSeedsAndReplacement)
{
    DataItem item;
    // An image set already occupies the default output name, so the run has to replace an element
    // of another type.
    item.set("keypoints", TestImages::set(1, 3, 3));
    item.set("image", placedImage(1, 1));
    GenerateRandomKeypointsOperation a(5, 2), b(5, 2), c(5, 2);
    // Two operations share seed 11 and the third has 12, to compare equal and different random
    // sequences.
    a.seedRandomEngine(11);
    b.seedRandomEngine(11);
    c.seedRandomEngine(12);
    // The output name is taken by another image: only the placed one is selected, the other is replaced.
    a.setApplyTo(std::unordered_set<std::string>{"image"});
    // Before the first run the item holds two images, which without a selection would raise the
    // error about the number of image elements.
    b.setApplyTo(std::unordered_set<std::string>{"image"});
    c.setApplyTo(std::unordered_set<std::string>{"image"});
    a.process(item);
    // The replaced element keeps its place in front of "image" and is not appended at the end.
    EXPECT_EQ(fieldNames(item), (std::vector<std::string>{"keypoints", "image"}));
    // A copy is needed because the next run replaces the element this set belongs to.
    const KeypointSet first = keypoints(item);
    // The comparison is exact: points of the one-slice frame are expected at z = 0, although the
    // placement matrix contains a shift of 8 along z.
    for (const auto& channel : first.frames()[0])
        for (const auto& p : channel)
            EXPECT_EQ(p.z(), 0.0);
    // The same seed must give the same points even though the item now contains the output of the
    // earlier run.
    b.process(item);
    EXPECT_TRUE(keypoints(item).isEqual(first));
    c.process(item);
    EXPECT_FALSE(keypoints(item).isEqual(first));
}

TEST(GenerateRandomKeypoints, LargeLabelMapsSampleOnlyTheirLabelledVoxels)
{
    // More voxels than the parallel threshold.
    Values values(64 * 64 * 20, 0.0);
    // With 64 * 64 voxels to a slice, this index is voxel (7, 5, 3) and the next one (2, 60, 17);
    // the same coordinates are turned into world positions below.
    values[size_t(3 * 64 * 64 + 5 * 64 + 7)] = 1;
    values[size_t(17 * 64 * 64 + 60 * 64 + 2)] = 1;
    auto labels = std::make_shared<SharedImageSet>();
    labels->add(LabelTesting::frame(PixelTypes::UBYTE, 64, 64, 20, values));
    labels->setModality(Data::LABEL);
    DataItem item;
    item.set("label", labels);
    GenerateRandomKeypointsOperation op(40, 1, true);
    // No seed is set, so the check must hold for whichever of the two voxels is drawn. It does not
    // ask for both to occur.
    op.process(item);
    const Eigen::Vector3d a = labels->get(0)->pixelToWorld(Eigen::Vector3d(7, 5, 3));
    const Eigen::Vector3d b = labels->get(0)->pixelToWorld(Eigen::Vector3d(2, 60, 17));
    for (const auto& p : keypoints(item).frames()[0][0])
        EXPECT_TRUE(p.isApprox(a, 1e-12) || p.isApprox(b, 1e-12)) << p.transpose();
}

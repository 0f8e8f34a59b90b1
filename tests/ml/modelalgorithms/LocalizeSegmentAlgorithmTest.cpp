/*
 * Checks an algorithm that works in two stages: a coarse model predicts where something lies,
 * findBoundingBox turns that prediction into a voxel box on the input's grid, and a fine model
 * runs on the part cut out by the box. The box tests call findBoundingBox directly on synthetic
 * cubes whose corners can be worked out by hand. The fixture tests run compute end to end, with
 * small model files that name test engines. Expected boxes are given as first and last voxel, both
 * inclusive, and a refused box is an empty optional.
 */
#include <RavelithML/modelalgorithms/LocalizeSegmentAlgorithm.h>

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "RegionTestEngines.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/TestEngines.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;

namespace {

using LocalizeBox = LocalizeSegmentAlgorithm::CropBox;

/// A float image of n^3 voxels (spacing s, centred at the origin) and the given channels, valued by the function.
std::shared_ptr<SharedImage> localizeVolume(int n, double s, int channels,
                                            const std::function<float(int, int, int, int)>& value)
{
    // The grid is centred at the origin, so volumes of different n or s share their centre but not
    // their voxel indices. Voxel i lies at (i - (n - 1) / 2) * s: for n = 32 and s = 1, voxel 0 is
    // at -15.5. The mapping tests rely on this to predict where a corner lands.
    ImageDescriptor d(PixelTypes::FLOAT, n, n, n, channels);
    d.setSpacing(Eigen::Vector3d::Constant(s), true);
    auto image = TypedImage<float>::create(d);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (int c = 0; c < channels; ++c)
                    image->setValue(x, y, z, c, value(x, y, z, c));
    // The typed image is handed over to a MemImage pointer, so the pixels have to be written
    // before this line.
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
}

/// 1 on the cube of indices lo to hi along every axis.
std::shared_ptr<SharedImage> localizeCube(int n, int lo, int hi, double s = 1.0)
{
    // A range with lo above hi holds no index, so calls such as localizeCube(32, 0, -1) give an
    // image of zeros. The tests use that where only the grid of the full-resolution image matters,
    // not its values.
    return localizeVolume(n, s, 1, [=](int x, int y, int z, int) {
        return x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi ? 1.0f : 0.0f;
    });
}

// Turns offset and size into first and last voxel: offset 9 and size 6 give (9, 14). A missing box
// becomes (-1, -1), which no expected box here equals, so a refusal shows up as a plain mismatch
// instead of reading an empty optional.
std::tuple<int, int> axisBox(const std::optional<LocalizeBox>& box, int axis = 0)
{
    return box ? std::make_tuple(box->offset[axis], box->offset[axis] + box->size[axis] - 1) : std::make_tuple(-1, -1);
}

/// Records the descriptions its tasks show.
class DescriptionProgress : public Progress
{
public:
    std::vector<std::string> seen;

protected:
    void taskStarted(const Task& task) override { note(task); }
    void taskUpdated(const Task& task) override { note(task); }

private:
    void note(const Task& task)
    {
        // Only repeats in direct succession are dropped. A description that returns after another
        // one is recorded again, so the list keeps the order in which the texts changed.
        if (seen.empty() || seen.back() != task.description())
            seen.push_back(task.description());
    }
};

// Fixture for the runs through compute. It keeps the test engines and the written model files
// alive for the whole test, as the algorithm gets nothing but paths and opens the models later.
class LocalizeSegment : public ::testing::Test
{
protected:
    std::string model(const std::string& name, const std::string& engine, const std::string& keys = "")
    {
        // The extra keys are appended directly below ModelFile and belong to the Engine block.
        // They therefore need the same indent of four spaces, as in "    Lo: 10\n", or YAML would
        // read them as keys of the model itself.
        return files.write(name, "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: " +
                                     engine + "\n    ModelFile: net.bin\n" + keys);
    }

    ML::test::RegisteredTestEngines engines;
    RegionTesting::RegisteredRegionEngines regionEngines;
    ML::test::Files files;
};

} // namespace

TEST(LocalizeSegmentParameters, KeysLabelsTypesAndHints)
{
    LocalizeSegmentAlgorithm algorithm(nullptr);
    using Row = std::tuple<std::string, std::string, int>;
    // Comparing the whole list fixes the order and the number of the parameters as well as their
    // names, labels and types.
    std::vector<Row> rows;
    for (const ParameterBase* p : algorithm.parameters())
        rows.emplace_back(p->name(), p->label(), p->type());
    EXPECT_EQ(rows, (std::vector<Row>{{"lowResNetPath", "Low Res Path", 10},
                                      {"highResNetPath", "High Res Path", 10},
                                      {"percentile", "Percentile", 0},
                                      {"marginFactor", "Margin Factor", 0}}));
    EXPECT_EQ(algorithm.p_percentile.value(), 0.05);
    EXPECT_EQ(algorithm.p_marginFactor.value(), 0.3);
    using Attributes = std::map<std::string, std::string>;
    // The attributes are compared as text and as a complete map: "0.000000" would not match "0",
    // and an additional attribute would fail the test too.
    EXPECT_EQ(algorithm.p_percentile.attributes(), (Attributes{{"min", "0.000000"},
                                                               {"max", "1.000000"},
                                                               {"step", "0.001"},
                                                               {"tooltip", "Percentile for selecting bounding box"}}));
    EXPECT_EQ(algorithm.p_marginFactor.attributes(),
              (Attributes{{"min", "0.000000"},
                          {"max", "2.000000"},
                          {"step", "0.01"},
                          {"tooltip", "Margin factor around selected bounding box"}}));

    Properties p;
    p.setParam("percentile", 0.2);
    p.setParam("lowResNetPath", std::string("coarse.yaml"));
    // configure takes the values by parameter name, so the strings in the Properties have to equal
    // the names listed above.
    algorithm.configure(&p);
    EXPECT_EQ(algorithm.p_percentile.value(), 0.2);
    EXPECT_EQ(algorithm.p_lowResNetPath.value(), "coarse.yaml");
}

TEST(LocalizeSegmentBox, PercentileMarginAndClampingOnOneGrid)
{
    struct Case
    {
        // lo and hi bound the cube, p is the percentile and m the margin factor, which is
        // multiplied by the distance between the two corners. For corners 50 and 60 and m = 0.3
        // each side grows by 3 voxels, giving 47 to 63.
        int n, lo, hi;
        double p, m;
        std::tuple<int, int> expected;
    };
    // Margins are applied before clamping. In the row for 28 to 30 the corners are 27 and 31, so a
    // factor of 1 widens by 4 to 23 and 35, and 35 is cut to 31. For 6 to 9 the widened corners
    // are 3.5 and 11.5, which truncate to 3 and 11.
    const std::vector<Case> cases = {
        {32, 10, 13, 0.05, 0.0, {9, 14}},  // the cube and one voxel on each side
        {32, 10, 13, 0.0, 0.0, {0, 31}},   // the high corner n is clamped to the last voxel
        {32, 10, 13, 0.5, 0.0, {11, 13}},  // three voxels around the median
        {32, 1, 0, 0.05, 0.0, {31, 31}},   // all zero: corners n - 1 and n
        {64, 51, 59, 0.05, 0.3, {47, 63}}, // L 50, U 60
        {64, 6, 9, 0.05, 0.3, {3, 11}},    // L 5, U 10: 1.5 voxels, truncated
        {32, 1, 3, 0.05, 1.0, {0, 8}},     // widened below voxel 0
        {32, 28, 30, 0.05, 1.0, {23, 31}}, // widened past the last voxel
    };
    for (const Case& c : cases)
    {
        LocalizeSegmentAlgorithm algorithm(nullptr);
        algorithm.p_percentile.setValue(c.p);
        algorithm.p_marginFactor.setValue(c.m);
        auto prediction = localizeCube(c.n, c.lo, c.hi);
        // The same image serves as prediction and as full-resolution image, so the mapping between
        // the grids changes nothing and only percentile, margin and clamping are tested.
        const auto box = algorithm.findBoundingBox(prediction.get(), prediction.get());
        // The cube is the same along every axis, so each axis must give the same pair.
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(axisBox(box, axis), c.expected)
                << c.n << " " << c.lo << "-" << c.hi << " p " << c.p << " m " << c.m << " axis " << axis;
    }
}

TEST(LocalizeSegmentBox, MapsIntoTheFullResolutionGrid)
{
    LocalizeSegmentAlgorithm algorithm(nullptr);
    algorithm.p_marginFactor.setValue(0.0);
    LogCapture log;
    // Prediction voxel i lies at full-resolution voxel 2i + 0.5.
    auto prediction = localizeCube(16, 5, 8, 2.0);
    auto full = localizeCube(32, 0, -1);
    // The prediction's corners are voxels 4 and 9, one outside the cube on each side. They map to
    // 8.5 and 18.5 and truncate to 8 and 18, hence offset 8 and size 18 - 8 + 1 = 11.
    const auto box = algorithm.findBoundingBox(prediction.get(), full.get());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->offset, Eigen::Vector3i(8, 8, 8));
    EXPECT_EQ(box->size, Eigen::Vector3i(11, 11, 11));
    // The logged text holds the two corners, the upper one inclusive, and not offset and size.
    EXPECT_TRUE(log.has("Bounds from low-res detection:8 8 8 / 18 18 18", Log::Debug, "ML.LocalizeSegmentAlgorithm"));

    // A prediction grid that runs the other way along x: the corners are swapped back.
    auto flipped = localizeCube(32, 10, 13);
    // Mirrors x about the origin, so prediction voxel i falls on full-resolution voxel 31 - i.
    // Corners 9 and 14 become 22 and 17; without the swap the size along x would be negative. The
    // y axis keeps 9 and 14.
    flipped->setMatrix(Eigen::Vector4d(-1.0, 1.0, 1.0, 1.0).asDiagonal());
    auto same = localizeCube(32, 0, -1);
    const auto swapped = algorithm.findBoundingBox(flipped.get(), same.get());
    EXPECT_EQ(axisBox(swapped, 0), std::make_tuple(17, 22));
    EXPECT_EQ(axisBox(swapped, 1), std::make_tuple(9, 14));

    EXPECT_FALSE(algorithm.findBoundingBox(nullptr, full.get()));
}

TEST(LocalizeSegmentBox, FirstChannelAndIntegerPredictions)
{
    LocalizeSegmentAlgorithm algorithm(nullptr);
    algorithm.p_marginFactor.setValue(0.0);
    // Channels 1 and 2 hold their mass elsewhere; only channel 0 counts.
    auto threeChannels = localizeVolume(32, 1.0, 3, [](int x, int y, int z, int c) {
        // Channels 1 and 2 have their cube at 20 to 23, so reading one of them would give 19 to 24
        // in place of the expected 9 to 14.
        const int lo = c == 0 ? 10 : 20, hi = lo + 3;
        return x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi ? 1.0f : 0.0f;
    });
    LogCapture log;
    EXPECT_EQ(axisBox(algorithm.findBoundingBox(threeChannels.get(), threeChannels.get())), std::make_tuple(9, 14));
    EXPECT_EQ(log.count("Low-res prediction has multiple channels - only the first one will be considered",
                        Log::Warning, "ML.LocalizeSegmentAlgorithm"),
              1u);

    // An 8-bit prediction is read through a float copy.
    ImageDescriptor d(PixelTypes::UBYTE, 32, 32, 32, 1);
    // The value 200 instead of 1 leads to the same box: the percentile is a share of the total
    // mass, so the scale of the prediction does not matter.
    auto bytes = TypedImage<unsigned char>::zeros(d);
    for (int z = 10; z <= 13; ++z)
        for (int y = 10; y <= 13; ++y)
            for (int x = 10; x <= 13; ++x)
                bytes->setValue(x, y, z, 0, 200);
    SharedImage byteImage(std::shared_ptr<MemImage>(std::move(bytes)));
    EXPECT_EQ(axisBox(algorithm.findBoundingBox(&byteImage, &byteImage)), std::make_tuple(9, 14));
}

TEST(LocalizeSegmentBox, NoBoxWhereTheCropWouldRefuseIt)
{
    LocalizeSegmentAlgorithm algorithm(nullptr);
    // The full-resolution image of 8 voxels covers prediction voxels 12 to 19 only.
    auto prediction = localizeCube(32, 28, 30);
    auto small = localizeCube(8, 0, -1);
    // Full-resolution voxel = prediction voxel - 12 here. Corners 27 and 31 land on 15 and 19, and
    // the default margin of 0.3 moves the lower one only to 13.8, still past the last voxel 7.
    EXPECT_FALSE(algorithm.findBoundingBox(prediction.get(), small.get()));
    auto below = localizeCube(32, 1, 3);
    algorithm.p_marginFactor.setValue(0.0);
    // The other side: corners 0 and 4 land on -12 and -8, so the whole box lies before voxel 0.
    // Clamping alone would turn such a box into one at the border, so it has to be refused.
    EXPECT_FALSE(algorithm.findBoundingBox(below.get(), small.get()));
}

TEST(LocalizeSegmentBox, NoBoxFromValuesThatAreNoFiniteNumbers)
{
    // One voxel of the cube that is NaN or infinite leaves the running masses unordered (a NaN box at voxel 0).
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
    {
        LocalizeSegmentAlgorithm algorithm(nullptr);
        // The bad voxel lies inside the cube at index 11 on all three axes, so no axis is free of
        // it.
        auto prediction = localizeVolume(32, 1.0, 1, [=](int x, int y, int z, int) {
            if (x == 11 && y == 11 && z == 11)
                return bad;
            return x >= 10 && x <= 13 && y >= 10 && y <= 13 && z >= 10 && z <= 13 ? 1.0f : 0.0f;
        });
        LogCapture log;
        EXPECT_FALSE(algorithm.findBoundingBox(prediction.get(), prediction.get())) << bad;
        EXPECT_TRUE(log.has("Low-res prediction holds values that are no finite numbers (NaN or infinite): it "
                            "locates nothing",
                            Log::Warning, "ML.LocalizeSegmentAlgorithm"))
            << bad;
    }
}

TEST(LocalizeSegmentBox, NoBoxBeyondTheRangeOfInt)
{
    LocalizeSegmentAlgorithm algorithm(nullptr);
    auto full = localizeCube(32, 0, -1);
    // Prediction voxels 2e9 apart: the low corner lies 3e9 voxels below the image, the high one 1e9 above it.
    auto coarse = localizeCube(4, 1, 1, 2e9);
    // A corner at -3e9 is below the smallest 32-bit int, -2147483648, so it must be refused before
    // it is converted to a voxel index.
    EXPECT_FALSE(algorithm.findBoundingBox(coarse.get(), full.get()));

    auto cube = localizeCube(32, 10, 13);
    const double inf = std::numeric_limits<double>::infinity();
    // Factors far outside the parameter's range of 0 to 2 are set directly, to show that
    // findBoundingBox itself copes with them.
    for (double m : {1e300, -1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()})
    {
        algorithm.p_marginFactor.setValue(m);
        EXPECT_FALSE(algorithm.findBoundingBox(cube.get(), full.get())) << m;
    }

    // Corners 1020 voxels below the image on every axis (-1011 and -1006): widened by 2147483000 voxels, the high
    // ends still lie in range, the low ends do not.
    Eigen::Matrix4d below = cube->matrixToWorld();
    below.block<3, 1>(0, 3) -= Eigen::Vector3d::Constant(1020.0);
    cube->setMatrixToWorld(below);
    algorithm.p_marginFactor.setValue(0.0);
    EXPECT_FALSE(algorithm.findBoundingBox(cube.get(), full.get()));
    // The corners are 5 voxels apart, so this factor widens by 2147483000. The low end becomes
    // -1011 - 2147483000 = -2147484011, just below the int range, while the high end is 2147481994
    // and still fits. Both ends need checking, not one.
    algorithm.p_marginFactor.setValue(2147483000.0 / 5.0);
    EXPECT_FALSE(algorithm.findBoundingBox(cube.get(), full.get()));
}

TEST_F(LocalizeSegment, CutsTheCoarseBoxOutAndSegmentsIt)
{
    // Each voxel value encodes its own position, so a single value tells where the crop began. The
    // largest, 313131, is still exact in a float.
    auto input = localizeVolume(32, 1.0, 1, [](int x, int y, int z, int) { return float(x + 100 * y + 10000 * z); });
    SharedImageSet set(input);
    LocalizeSegmentAlgorithm algorithm(&set);
    algorithm.p_lowResNetPath.setValue(model("coarse.yaml", "cube", "    Lo: 10\n    Hi: 13\n"));
    algorithm.p_highResNetPath.setValue(model("fine.yaml", "identity"));
    DescriptionProgress progress;
    // The progress has to be attached before compute to see its tasks.
    algorithm.setProgress(&progress);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1u);
    auto result = output.extractFirstImage();
    ASSERT_NE(result, nullptr);
    // Corners 9 and 14 widened by 1.5 voxels: voxels 7 to 15.
    const ImageDescriptor& d = result->get(0)->descriptor();
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(9, 9, 9));
    const auto* values = TypedImage<float>::cast(result->mem(0));
    ASSERT_NE(values, nullptr);
    // The identity engine hands the crop through, so the first value is that of input voxel (7, 7,
    // 7), which is 70707.
    EXPECT_EQ(values->value(0), 7 + 700 + 70000);
    // The crop is a new image; the caller's set keeps its full size.
    EXPECT_EQ(set.get(0)->descriptor().dimensions(), Eigen::Vector3i(32, 32, 32));
    // takeOutput hands the result over, so a second call finds nothing.
    EXPECT_TRUE(algorithm.takeOutput().empty());

    std::vector<std::string> ours;
    for (const std::string& text : progress.seen)
        if (text == "Running Localize & Segment..." || text == "Localization" || text == "Segmentation")
            ours.push_back(text);
    // The model's own tasks come in between.
    ours.erase(std::unique(ours.begin(), ours.end()), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"Running Localize & Segment...", "Localization", "Segmentation"}));
}

TEST_F(LocalizeSegment, FailuresLeaveNoOutput)
{
    auto input = localizeCube(32, 0, -1);
    SharedImageSet set(input);
    const std::string cube = model("coarse.yaml", "cube", "    Lo: 10\n    Hi: 13\n");
    const std::string identity = model("fine.yaml", "identity");
    const std::string failing = model("failing.yaml", "failing");
    // The coarse prediction lies 100 units beside the image: the crop would refuse its box.
    const std::string beside = model("beside.yaml", "cube", "    Lo: 10\n    Hi: 13\n    Shift: 100\n");
    // Far away, or widened by a factor beyond any image: no box either.
    const std::string farAway = model("far.yaml", "cube", "    Lo: 10\n    Hi: 13\n    Shift: 1e12\n");
    struct Case
    {
        std::string coarse, fine, message;
        double margin = 0.3;
    };
    // An empty message means that only status and output are checked. The second row uses a
    // working coarse model, so its message can only come from the fine stage. The last row differs
    // from a good run in nothing but its margin factor.
    const std::vector<Case> cases = {
        {failing, identity, "Coarse segmentation failed"},
        {cube, failing, "Fine segmentation failed"},
        {files.path("missing.yaml"), identity, ""},
        {cube, files.path("missing.yaml"), ""},
        {beside, identity, "Could not extract bounding box"},
        {farAway, identity, "Could not extract bounding box"},
        {cube, identity, "Could not extract bounding box", 1e300},
    };
    for (const Case& c : cases)
    {
        // A new algorithm per row, so neither a model nor an output of an earlier row can affect
        // the next.
        LocalizeSegmentAlgorithm algorithm(&set);
        algorithm.p_lowResNetPath.setValue(c.coarse);
        algorithm.p_highResNetPath.setValue(c.fine);
        algorithm.p_marginFactor.setValue(c.margin);
        LogCapture log;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1) << c.coarse << " " << c.fine;
        EXPECT_TRUE(algorithm.takeOutput().empty());
        if (!c.message.empty())
        {
            EXPECT_TRUE(log.has(c.message, Log::Error, "ML.LocalizeSegmentAlgorithm")) << c.message;
        }
    }
}

TEST_F(LocalizeSegment, WithoutInputTheEarlierOutputStays)
{
    LocalizeSegmentAlgorithm algorithm(nullptr);
    algorithm.compute();
    // A missing input gives status 3, whereas a failing model or a refused box gives 1.
    EXPECT_EQ(algorithm.status(), 3);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(LocalizeSegmentCompatibility, OneSetOfOneImageAlone)
{
    SharedImageSet one(localizeCube(4, 0, -1));
    SharedImageSet other(localizeCube(4, 0, -1));
    SharedImageSet two(localizeCube(4, 0, -1));
    two.add(localizeCube(4, 0, -1));
    PointCloud cloud;
    // With a null second argument the call only answers whether the data fits and creates nothing.
    EXPECT_FALSE(LocalizeSegmentAlgorithm::createCompatible(DataList{&one, &cloud}, nullptr));
    EXPECT_FALSE(LocalizeSegmentAlgorithm::createCompatible(DataList{&one, &other}, nullptr));
    EXPECT_FALSE(LocalizeSegmentAlgorithm::createCompatible(DataList{&two}, nullptr));
    EXPECT_TRUE(LocalizeSegmentAlgorithm::createCompatible(DataList{&one}, nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(LocalizeSegmentAlgorithm::createCompatible(DataList{&one}, &created));
    // The created algorithm belongs to the caller, so it is put into a unique_ptr straight away.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<LocalizeSegmentAlgorithm*>(owned.get()), nullptr);
}

/*
 * Exercises the cutting of a region out of an image and the run of a model on that region.
 * Settings for centre, extent, spacing, size and orientation go in, and cropImage() gives the
 * resampled region or null; compute() adds the model unless only cropping is asked for, and leaves
 * the region as output. Most inputs have voxels valued by their x index, which lets a test read
 * from the values where a sample was taken. Status 0 means success and 1 failure, and a failed run
 * leaves the output of an earlier one in place.
 */
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/modelalgorithms/LocalConvolutionalNetworkAlgorithm.h>

#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/MemoryHeadroom.h>
#include <support/TestEngines.h>

#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;

namespace {

using LocalNetwork = LocalConvolutionalNetworkAlgorithm;

/// A set of one float image of the size and spacing, centred at the origin, every voxel valued x.
std::unique_ptr<SharedImageSet> localNetworkInput(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing)
{
    ImageDescriptor d(PixelTypes::FLOAT, size.x(), size.y(), size.z(), 1);
    d.setSpacing(spacing, true);
    auto image = TypedImage<float>::create(d);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                image->setValue(x, y, z, 0, float(x));
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image))));
}

class LocalNetworkRegion : public ::testing::Test
{
protected:
    // Writes a minimal configuration with one image output and returns what the file helper gives
    // for it, to be used as the model path.
    std::string model(const std::string& name, const std::string& engine)
    {
        return files.write(name, "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: " +
                                     engine + "\n    ModelFile: net.bin\n");
    }

    ML::test::RegisteredTestEngines engines;
    ML::test::Files files;
    // Slices are 2 mm apart and the other axes 1 mm, so a cube of 4 mm becomes 4 x 4 x 2 voxels.
    // The uneven spacing reveals a mix-up of millimetres and voxels.
    std::unique_ptr<SharedImageSet> input = localNetworkInput({8, 8, 8}, {1.0, 1.0, 2.0});
};

} // namespace

TEST(LocalNetworkConfiguration, KeysDefaultsAndTheModelPath)
{
    // Reading and writing settings works without an input image.
    LocalNetwork algorithm(nullptr);
    Properties written;
    algorithm.configuration(&written);
    EXPECT_EQ(written.paramNames(),
              (std::vector<std::string>{"Center", "Enforce Size", "Forward Vector", "Model Config File", "ROI",
                                        "Target Spacing", "Up Vector"}));
    EXPECT_EQ(written.paramOr<Eigen::Vector3d>("Forward Vector", {}), Eigen::Vector3d(0, -1, 0));
    EXPECT_EQ(written.paramOr<Eigen::Vector3d>("Up Vector", {}), Eigen::Vector3d(0, 0, 1));
    EXPECT_EQ(written.paramType("Model Config File"), 10);
    // Center is written without a default while ROI has one.
    EXPECT_FALSE(written.paramDefault("Center").has_value());
    EXPECT_TRUE(written.paramDefault("ROI").has_value());

    Properties p;
    p.setParam("Center", Eigen::Vector3d(1, 2, 3));
    p.setParam("ROI", Eigen::Vector3d(4, 5, 6));
    p.setParam("Enforce Size", Eigen::Vector3i(7, 8, 9));
    p.setParam("Model Config File", std::string("model.yaml"));
    algorithm.configure(&p);
    EXPECT_EQ(algorithm.center(), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(algorithm.roi(), Eigen::Vector3d(4, 5, 6));
    EXPECT_EQ(algorithm.enforceSize(), Eigen::Vector3i(7, 8, 9));
    EXPECT_EQ(algorithm.modelConfigPath(), "model.yaml");

    // Missing keys keep their members, but a missing path empties it.
    Properties partial;
    partial.setParam("Target Spacing", Eigen::Vector3d(0.5, 0.5, 0.5));
    algorithm.configure(&partial);
    EXPECT_EQ(algorithm.center(), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(algorithm.targetSpacing(), Eigen::Vector3d(0.5, 0.5, 0.5));
    EXPECT_EQ(algorithm.modelConfigPath(), "");
}

TEST_F(LocalNetworkRegion, GridAroundTheCentreAtTheInputsSpacing)
{
    LocalNetwork algorithm(input.get());
    // The region reaches from 14 to 46 mm in z, whereas the input ends at 8 mm. Cropping succeeds
    // nevertheless, so no overlap is required.
    algorithm.setCenter({10, 20, 30});
    algorithm.setRoi({64, 64, 32});
    auto region = algorithm.cropImage();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(algorithm.status(), 0);
    const SharedImage& image = *region->get(0);
    // Extent divided by the input's spacing: 64 / 1, 64 / 1 and 32 / 2.
    EXPECT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(64, 64, 16));
    EXPECT_EQ(image.descriptor().spacing(), Eigen::Vector3d(1, 1, 2));
    EXPECT_TRUE(image.descriptor().isMetric());
    // The middle of 64 voxels is index 31.5 and that of 16 is 7.5, so with even sizes the
    // requested centre lies between voxels.
    EXPECT_TRUE(image.pixelToWorld({31.5, 31.5, 7.5}).isApprox(Eigen::Vector3d(10, 20, 30)));
    // The default forward and up vectors leave the region parallel to the world axes.
    EXPECT_TRUE((image.matrixToWorld().block<3, 3>(0, 0).isApprox(Eigen::Matrix3d::Identity())));
}

TEST_F(LocalNetworkRegion, SpacingAndSizeRules)
{
    struct Case
    {
        Eigen::Vector3d roi, targetSpacing;
        Eigen::Vector3i enforced;
        Eigen::Vector3i size;
        Eigen::Vector3d spacing;
    };
    const Eigen::Vector3d none = Eigen::Vector3d::Zero();
    // The size is extent over spacing, cut down to whole voxels: 10 / 0.5 = 20, and 10.9 / 0.5 =
    // 21.8 gives 21. An enforced size without a target spacing stretches the voxels over the
    // extent, 64 / 32 = 2. If both are given, both are taken as they stand and the extent has no
    // say, which is why the last case gets by with an ROI of zero.
    const std::vector<Case> cases = {
        {{10, 10, 10}, {0.5, 0.5, 0.5}, {0, 0, 0}, {20, 20, 20}, {0.5, 0.5, 0.5}},
        {{10.9, 10.9, 10.9}, {0.5, 0.5, 0.5}, {0, 0, 0}, {21, 21, 21}, {0.5, 0.5, 0.5}},
        {{64, 64, 64}, none, {32, 32, 32}, {32, 32, 32}, {2, 2, 2}},
        {{64, 64, 64}, {0.5, 0.5, 0.5}, {32, 32, 32}, {32, 32, 32}, {0.5, 0.5, 0.5}},
        {{0, 0, 0}, {1, 1, 1}, {4, 5, 6}, {4, 5, 6}, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        // A new object for each case, so no setting carries over from the one before.
        LocalNetwork algorithm(input.get());
        algorithm.setRoi(c.roi);
        algorithm.setTargetSpacing(c.targetSpacing);
        algorithm.setEnforceSize(c.enforced);
        auto region = algorithm.cropImage();
        ASSERT_NE(region, nullptr) << c.roi.transpose();
        EXPECT_EQ(region->get(0)->descriptor().dimensions(), c.size) << c.roi.transpose();
        EXPECT_TRUE(region->get(0)->descriptor().spacing().isApprox(c.spacing)) << c.roi.transpose();
    }
}

TEST_F(LocalNetworkRegion, OrientationFromForwardAndUp)
{
    LocalNetwork algorithm(input.get());
    algorithm.setRoi({4, 4, 4});
    algorithm.setForwardVector({1, 0, 0});
    auto region = algorithm.cropImage();
    ASSERT_NE(region, nullptr);
    // The y axis is the negated forward vector, (-1, 0, 0), and z is up, (0, 0, 1). Their cross
    // product y x z gives the x axis (0, 1, 0), which keeps the system right-handed.
    const Eigen::Matrix3d axes = region->get(0)->matrixToWorld().block<3, 3>(0, 0);
    EXPECT_TRUE(axes.col(0).isApprox(Eigen::Vector3d(0, 1, 0)));  // c
    EXPECT_TRUE(axes.col(1).isApprox(Eigen::Vector3d(-1, 0, 0))); // a
    EXPECT_TRUE(axes.col(2).isApprox(Eigen::Vector3d(0, 0, 1)));  // b
    // The region's x runs along world y, over which the input is constant; its y runs against world x.
    const auto* values = TypedImage<float>::cast(region->mem(0));
    ASSERT_NE(values, nullptr);
    // The region is 4 voxels wide, so index 1 is the next voxel along x and index 4 the next row.
    // One step along x keeps the world x and therefore the value; one step along y goes towards
    // smaller world x and lowers it.
    EXPECT_EQ(values->value(0), values->value(1));
    EXPECT_GT(values->value(0), values->value(4));

    LogCapture log;
    // A zero forward vector makes cropImage() reset both vectors. The up vector (1, 1, 1) is
    // replaced as well, although it is not zero, and the getters show the defaults afterwards.
    algorithm.setForwardVector({0, 0, 0});
    algorithm.setUpVector({1, 1, 1});
    EXPECT_NE(algorithm.cropImage(), nullptr);
    EXPECT_TRUE(log.has("Setting forward and up vector to defaults", Log::Debug,
                        "ML.LocalConvolutionalNetworkAlgorithm"));
    EXPECT_EQ(algorithm.forwardVector(), Eigen::Vector3d(0, -1, 0));
    EXPECT_EQ(algorithm.upVector(), Eigen::Vector3d(0, 0, 1));
}

TEST_F(LocalNetworkRegion, RefusedRegions)
{
    struct Case
    {
        const char* what;
        Eigen::Vector3d roi, forward, up, targetSpacing;
        Eigen::Vector3i enforced;
        std::string message;
        int level;
    };
    const Eigen::Vector3d f(0, -1, 0), u(0, 0, 1), none = Eigen::Vector3d::Zero();
    // An enforced size of all zeros means none is set, while a single zero beside other values is
    // a flat grid. The thin region fails by rounding down, as 0.5 / 2 gives 0 slices. Up (0, 3, 0)
    // is opposite to forward (0, -1, 0), and that counts as parallel too. In the last case the
    // spacing would be 0 / 4 = 0. A missing ROI is the only refusal logged at Debug instead of
    // Error.
    const std::vector<Case> cases = {
        {"no region", none, f, u, none, {0, 0, 0}, "ROI not set", Log::Debug},
        {"a flat size",
         {64, 64, 64},
         f,
         u,
         none,
         {64, 64, 0},
         "Failed to create target image of resolution 64 64  0",
         Log::Error},
        {"a region thinner than a voxel",
         {64, 64, 0.5},
         f,
         u,
         none,
         {0, 0, 0},
         "Failed to create target image of resolution 64 64  0",
         Log::Error},
        {"up along forward", {4, 4, 4}, f, {0, 3, 0}, none, {0, 0, 0}, "is parallel to the forward vector", Log::Error},
        {"a negative spacing",
         {4, 4, 4},
         f,
         u,
         {1, -1, 1},
         {0, 0, 0},
         "Invalid spacing of the region grid",
         Log::Error},
        {"a zero spacing", {4, 4, 4}, f, u, {1, 0, 1}, {0, 0, 0}, "Invalid spacing of the region grid", Log::Error},
        {"a size without extent", none, f, u, none, {4, 4, 4}, "Invalid spacing of the region grid", Log::Error},
    };
    for (const Case& c : cases)
    {
        LocalNetwork algorithm(input.get());
        algorithm.setRoi(c.roi);
        algorithm.setForwardVector(c.forward);
        algorithm.setUpVector(c.up);
        algorithm.setTargetSpacing(c.targetSpacing);
        algorithm.setEnforceSize(c.enforced);
        // Begins after the setters, so only messages of the crop itself are captured.
        LogCapture log;
        EXPECT_EQ(algorithm.cropImage(), nullptr) << c.what;
        EXPECT_EQ(algorithm.status(), 1) << c.what;
        EXPECT_TRUE(log.has(c.message, c.level, "ML.LocalConvolutionalNetworkAlgorithm")) << c.what;
    }

    LocalNetwork withoutInput(nullptr);
    withoutInput.setRoi({4, 4, 4});
    // No model takes part when only cropping, so the failure can come from the missing input
    // alone.
    withoutInput.cropOnly = true;
    LogCapture log;
    withoutInput.compute();
    EXPECT_EQ(withoutInput.status(), 1);
    EXPECT_TRUE(withoutInput.takeOutput().empty());
    EXPECT_TRUE(log.has("No input image", Log::Error, "ML.LocalConvolutionalNetworkAlgorithm"));
}

TEST_F(LocalNetworkRegion, ARegionWithoutMemoryForItsResamplingFails)
{
    LocalNetwork algorithm(input.get());
    algorithm.cropOnly = true;
    algorithm.setRoi({4, 4, 4});
    // Leaves one region as output, which the failing run below must not remove.
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);

    // The target image of 256^3 float voxels (64 MiB) fits into 96 MiB more than the process holds, its resampled
    // copy no longer does: the run ends with its message and status and keeps the earlier output.
    algorithm.setRoi({8, 8, 8});
    // The enforced size sets the memory needed, whatever the extent: 8 mm over 256 voxels is
    // merely a finer spacing.
    algorithm.setEnforceSize({256, 256, 256});
    TestSupport::expectWithMemoryHeadroom(std::size_t(96) << 20, [&] {
        LogCapture log;
        algorithm.compute();
        // The conditions are evaluated from left to right, so the output is taken only after
        // status and message have matched. The single entry is the region from the first run.
        return algorithm.status() == 1 &&
               log.has("Image resampling failed in LocalConvolutionalNetwork", Log::Error,
                       "ML.LocalConvolutionalNetworkAlgorithm") &&
               algorithm.takeOutput().size() == 1;
    });
}

TEST_F(LocalNetworkRegion, LabelMapsAreResampledByNearestNeighbour)
{
    // Returns the set of values found in the region; a failed crop gives an empty set and so fails
    // both comparisons.
    auto distinctValues = [&](bool label) {
        auto set = localNetworkInput({8, 8, 8}, {1, 1, 1});
        if (label)
            set->setModality(Data::LABEL);
        // The algorithm gets a plain pointer, so the image set must outlive it; both end with the
        // lambda.
        LocalNetwork algorithm(set.get());
        // Half-voxel steps along x fall between the input's voxels.
        algorithm.setRoi({4, 4, 4});
        algorithm.setTargetSpacing({0.5, 1, 1});
        auto region = algorithm.cropImage();
        std::set<float> values;
        const auto* typed = region ? TypedImage<float>::cast(region->mem(0)) : nullptr;
        for (size_t i = 0; typed && i < size_t(8 * 4 * 4); ++i)
            values.insert(typed->value(i));
        return values;
    };
    // The eight samples along x fall on input positions 1.75, 2.25, 2.75 and so on up to 5.25.
    // Nearest neighbour rounds them in pairs to 2, 3, 4 and 5, so no label arises that the input
    // lacks. Without the label modality the samples are interpolated and all eight differ.
    EXPECT_EQ(distinctValues(true), (std::set<float>{2, 3, 4, 5}));
    EXPECT_EQ(distinctValues(false).size(), 8u);
}

TEST_F(LocalNetworkRegion, ComputeRunsTheModelOnTheRegionAndKeepsIt)
{
    LocalNetwork algorithm(input.get());
    algorithm.setRoi({4, 4, 4});
    algorithm.setModelConfigPath(model("identity.yaml", "identity"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    // Kept to compare by address later: an equal pointer shows that the model was not created
    // anew.
    const MachineLearningModel* first = algorithm.model();
    ASSERT_NE(first, nullptr);
    {
        // The list owns the region, and the inner scope releases it before the next run.
        OwningDataList output = algorithm.takeOutput();
        ASSERT_EQ(output.size(), 1u);
        auto region = output.extractFirstImage();
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 4, 2));
    }

    // A later path does not replace the model held.
    algorithm.setModelConfigPath(files.path("missing.yaml"));
    algorithm.setRoi({2, 2, 2});
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(algorithm.model(), first);

    // Without a region the earlier output stays.
    algorithm.setRoi({0, 0, 0});
    LogCapture log;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(log.has("Roi was not set!", Log::Error, "ML.LocalConvolutionalNetworkAlgorithm"));
    // The first region was taken above, so the one left here belongs to the second run, with the 2
    // mm ROI.
    EXPECT_EQ(algorithm.takeOutput().size(), 1u);
}

TEST_F(LocalNetworkRegion, ModelFailuresAndCropOnly)
{
    LocalNetwork algorithm(input.get());
    algorithm.setRoi({4, 4, 4});
    Properties withoutPath;
    // Properties without a path empty the model path and leave the ROI as set, so the model is the
    // only thing that can fail.
    algorithm.configure(&withoutPath);
    LogCapture log;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(log.has("Failed to create model: ", Log::Error, "ML.LocalConvolutionalNetworkAlgorithm"));
    EXPECT_EQ(algorithm.model(), nullptr);
    EXPECT_TRUE(algorithm.takeOutput().empty());

    // The path is still empty. That the same object now succeeds shows that cropping alone does
    // not try to create a model.
    algorithm.cropOnly = true;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1u);
    auto region = output.extractFirstImage();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 4, 2));
}

TEST(LocalNetworkCompatibility, OneImageSetAmongOtherData)
{
    auto one = localNetworkInput({2, 2, 2}, {1, 1, 1});
    auto other = localNetworkInput({2, 2, 2}, {1, 1, 1});
    // The set now holds two images and is still accepted below: one image set is asked for, not
    // one image.
    one->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 2, 1)));
    PointCloud cloud;
    // With a null pointer for the result, compatibility is only asked about and nothing is handed
    // back.
    EXPECT_TRUE(LocalNetwork::createCompatible(DataList{one.get(), &cloud}, nullptr));
    EXPECT_FALSE(LocalNetwork::createCompatible(DataList{one.get(), other.get()}, nullptr));
    EXPECT_FALSE(LocalNetwork::createCompatible(DataList{&cloud}, nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(LocalNetwork::createCompatible(DataList{one.get()}, &created));
    // The created object belongs to the caller, so it is put under an owner before any check can
    // leave the test.
    std::unique_ptr<Algorithm> owned(created);
    auto* algorithm = dynamic_cast<LocalNetwork*>(owned.get());
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm->input(), one.get());
}

TEST(LocalNetworkConfiguration, RefusesAValueThatDoesNotReadByItsKeyAndReadsTheOthers)
{
    LocalNetwork algorithm(nullptr);
    LogCapture log;
    CreationFailure failure;
    Properties p;
    // Two of the three entries are unreadable. The reason reported is that of Center, both vectors
    // keep their zeros, and the valid Up Vector is stored although configure() returns false.
    p.setParam("Center", std::string("1 inf 3"));
    p.setParam("ROI", std::string("four"));
    p.setParam("Up Vector", Eigen::Vector3d(1, 0, 0));
    EXPECT_FALSE(algorithm.configure(&p));
    EXPECT_EQ(failure.reasonOr(""), "Parameter 'Center' takes only finite numbers, not '1 inf 3'");
    EXPECT_EQ(algorithm.center(), Eigen::Vector3d::Zero());
    EXPECT_EQ(algorithm.roi(), Eigen::Vector3d::Zero());
    EXPECT_EQ(algorithm.upVector(), Eigen::Vector3d(1, 0, 0));
    Properties fine;
    fine.setParam("Center", Eigen::Vector3d(1, 2, 3));
    // The refusal leaves nothing behind that would block a later valid configuration.
    EXPECT_TRUE(algorithm.configure(&fine));
}

/*
 * Runs the DISA feature algorithm end to end on small synthetic volumes and checks its blocks,
 * geometry, values, logs and error paths. A test writes a model configuration that names a stub
 * engine, hands its path to the algorithm as the custom model, calls compute() and then takes the
 * output list. Because the volumes encode the voxel position in the value, a misplaced block shows
 * up as a wrong number. The block shapes and batch sizes come from a static record of engine
 * calls, which has to be cleared before a run that inspects it. The preset tests resolve model
 * paths from the registered engines, and the last of them changes the process-wide preset table.
 */
#include <RavelithML/modelalgorithms/DISAFeaturesAlgorithm.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Resource.h>
#include <Ravelith/Data/PointCloud.h>

#include "LandmarkTestEngines.h"
#include "ml/algorithms/KeypointTestImages.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/TestEngines.h>

#include <regex>

using namespace KeypointTesting;
using Ravelith::ML::test::LogCapture;

namespace {

using Call = ShapeRecordingEngine::Call;
using V = Eigen::Vector3i;

/// A descriptor model configuration of the engine with the lines of its "Sampling" and "PreProcessing" blocks.
std::string descriptorModel(const ML::test::Files& files, const std::string& name, const std::string& engine,
                            const std::string& sampling = "", const std::string& preprocessing = "")
{
    // Gives back the path of the written file, ready for setCustomModel(). An empty argument
    // leaves its whole block out, so the algorithm runs on its defaults for those settings. The
    // lines passed in must carry their own four-space indentation and line ends.
    return files.write(name,
                       "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: " + engine +
                           "\n    ModelFile: net.bin\n" + (sampling.empty() ? "" : "Sampling:\n" + sampling) +
                           (preprocessing.empty() ? "" : "PreProcessing:\n" + preprocessing));
}

/// A float volume holding x + 1000 y + 100000 z at every voxel, with spacing (0.5, 1, 2) and a placement off the
/// origin.
std::shared_ptr<SharedImage> volume(int w, int h, int d)
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, w, h, d, 1));
    // The pointer walks the buffer with x fastest, then y, then z. Voxel (5, 6, 7) gets 5 + 6000 +
    // 700000 = 706005. Values are distinct while w is at most 1000 and h at most 100. Above 2^24 a
    // float no longer holds every integer, so tests compare with the value read back from the
    // volume and not with the formula.
    float* p = TypedImage<float>::cast(img->mem())->pointer();
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                *p++ = float(x + 1000 * y + 100000 * z);
    // Three different spacings and a translation make swapped axes or a dropped placement visible
    // in the geometry checks.
    img->setSpacing(Eigen::Vector3d(0.5, 1, 2));
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(3, -2, 5);
    img->setMatrixToWorld(toWorld);
    return img;
}

// Reads one voxel of a float image. The cast gives null for another pixel type, which the computed
// tomography test uses to tell types apart, so pass only float images here. The const_cast serves
// reading alone.
float value(const SharedImage& image, int x, int y, int z, int c = 0)
{
    return TypedImage<float>::cast(const_cast<SharedImage&>(image).mem())->value(x, y, z, c);
}

/// The descriptors of a run that must succeed.
std::unique_ptr<SharedImageSet> descriptors(DISAFeaturesAlgorithm& algorithm)
{
    // Uses EXPECT and not ASSERT because gtest's fatal assertions need a function returning void;
    // callers therefore check the returned pointer themselves. Of the two outputs only the first,
    // the descriptors, is handed on. The second, the prepared input, goes away with the list.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    OwningDataList output = algorithm.takeOutput();
    EXPECT_EQ(output.size(), 2u);
    return output.extractFirstImage();
}

// gtest builds a new fixture object for each test, so the members below live for exactly one test,
// while the operation family is registered once for the suite.
class DISAFeatures : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ML::registerOperationFamily(); }
    // The record is static and outlives the fixture, so calls of an earlier test would otherwise
    // be counted in the next one.
    void SetUp() override { ShapeRecordingEngine::record().clear(); }

    ML::test::RegisteredTestEngines engines;
    RegisteredLandmarkEngines landmarkEngines;
    ML::test::Files files;
};

/// A repository serving the DISA preset's configuration, for the engine "torch".
class DisaPresetRepository : public Resource::Repository
{
public:
    std::string name() const override { return "presetmodels"; }
    // A string_view compared with a C string compares the characters, not the addresses.
    bool contains(const std::string_view& path) const override { return path == kPath; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        if (path != kPath)
            return std::nullopt;
        const std::string text = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: "
                                 "torch\n    ModelFile: model.pt\n";
        return ByteBuffer(text.data(), text.size());
    }
    // Has to equal the path modelPath() gives for the first preset when "torch" is registered;
    // with any other text the preset run would not find its configuration here.
    static constexpr const char* kPath = "DISA/Generic3D/model-Torch.yaml";
};

} // namespace

// Needs no fixture: paths are resolved and parameters read, but compute() is never called.
TEST(DISAFeaturesParameters, PresetsAndTheCustomModel)
{
    LogCapture log;
    SharedImageSet input(volume(4, 4, 4));
    DISAFeaturesAlgorithm algorithm(input);
    EXPECT_EQ(algorithm.p_model.label(), "ML Model");
    EXPECT_EQ(algorithm.p_model.type(), PropertiesDetail::Enumeration);
    EXPECT_EQ(algorithm.p_model.attributes().at("values"), "DISA-LC2,Custom");
    EXPECT_EQ(algorithm.p_modelPath.label(), "Custom model path");
    EXPECT_EQ(algorithm.p_modelPath.type(), PropertiesDetail::FilePath);
    // The path field is hidden while a preset row is selected, and row 0 is selected at the start.
    EXPECT_EQ(algorithm.configuration().paramAttribute("modelPath", "hidden").value_or(""), "true");

    // The preset's configuration follows the registered engines.
    EXPECT_EQ(algorithm.modelPath(), "");
    EXPECT_EQ(log.count("Preset model 'DISA-LC2' cannot be used since neither ONNX or Torch engine is available",
                        Log::Error, "DISAFeaturesAlgorithm"),
              1u);
    // Must come before further lookups: it proves that the one error above is the only entry of
    // any level so far.
    EXPECT_EQ(log.sink.entries().size(), 1u); // the engine lookups log nothing
    {
        // The braces bound the lifetime of both aliases. With "onnx" alone the ONNX file is
        // chosen; once "torch" joins it, Torch takes precedence.
        IdentityAliases onnx({"onnx"});
        EXPECT_EQ(algorithm.modelPath(), "DISA/Generic3D/model-ONNX.yaml");
        IdentityAliases torch({"torch"});
        EXPECT_EQ(algorithm.modelPath(), "DISA/Generic3D/model-Torch.yaml");
    }

    // The custom row, also for indices beyond it or below 0.
    algorithm.setCustomModel("/models/custom.yaml");
    // Custom is the last row of "DISA-LC2,Custom", hence index 1. Choosing it also reveals the
    // path field.
    EXPECT_EQ(algorithm.p_model.value(), 1);
    EXPECT_EQ(algorithm.modelPath(), "/models/custom.yaml");
    EXPECT_EQ(algorithm.configuration().paramAttribute("modelPath", "hidden").value_or(""), "false");
    // Rows are not clamped to the nearest preset: -1 resolves to the custom path just as 5 does,
    // not to row 0.
    for (int index : {-1, 5})
    {
        algorithm.p_model.setValue(index);
        EXPECT_EQ(algorithm.modelPath(), "/models/custom.yaml");
    }

    SharedImageSet other(volume(2, 2, 2));
    PointCloud cloud;
    Algorithm* created = nullptr;
    // Two images, or data that is no image set, are refused, and the out pointer stays untouched.
    // On success the caller owns the new object, hence the delete at the end.
    EXPECT_FALSE(DISAFeaturesAlgorithm::createCompatible(DataList{&input, &other}, &created));
    EXPECT_FALSE(DISAFeaturesAlgorithm::createCompatible(DataList{&cloud}, &created));
    EXPECT_EQ(created, nullptr);
    ASSERT_TRUE(DISAFeaturesAlgorithm::createCompatible(DataList{&input}, &created));
    EXPECT_NE(dynamic_cast<DISAFeaturesAlgorithm*>(created), nullptr);
    delete created;
}

// Without a "Sampling" block nothing is padded or cut, so an identity engine must reproduce
// extent, spacing, placement and values exactly.
TEST_F(DISAFeatures, OneBlockOfTheWholeImageComesBackAsIt)
{
    LogCapture log;
    auto img = volume(20, 20, 20);
    SharedImageSet input(img);
    DISAFeaturesAlgorithm algorithm(input);
    algorithm.setCustomModel(descriptorModel(files, "identity.yaml", "identity"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 2u);
    // Both pointers are borrowed from the list, which must outlive them. Entry 0 holds the
    // descriptors, entry 1 the prepared input.
    const auto* result = dynamic_cast<const SharedImageSet*>(output[0]);
    const auto* prepared = dynamic_cast<const SharedImageSet*>(output[1]);
    ASSERT_TRUE(result && prepared);
    ASSERT_EQ(result->size(), 1);
    const SharedImage& out = *result->get(0);
    EXPECT_EQ(out.descriptor().dimensions(), V(20, 20, 20));
    EXPECT_EQ(out.descriptor().spacing(), img->descriptor().spacing());
    EXPECT_TRUE(out.matrixToWorld().isApprox(img->matrixToWorld()));
    for (const V& p : {V(0, 0, 0), V(19, 19, 19), V(7, 13, 2)})
        EXPECT_EQ(value(out, p.x(), p.y(), p.z()), value(*img, p.x(), p.y(), p.z()));
    EXPECT_EQ(value(*prepared->get(0), 5, 6, 7), value(*img, 5, 6, 7));
    // Taking the output moves it out, so a second call finds nothing.
    EXPECT_EQ(algorithm.takeOutput().size(), 0u);

    // The stages' times, at level 1.
    const std::regex timing(
        "Execution times: preprocessing = [ -][0-9]+\\.[0-9]{6}ms, splitting = [ -][0-9]+\\.[0-9]{6}ms, "
        "inference = [ -][0-9]+\\.[0-9]{6}ms, recombination = [ -][0-9]+\\.[0-9]{6}ms");
    // Counts only debug entries whose entire text fits the pattern, since regex_match does not
    // accept a partial match.
    size_t lines = 0;
    for (const auto& e : log.sink.entries())
        if (e.category == "DISAFeaturesAlgorithm" && e.level == Log::Debug)
            lines += std::regex_match(e.text, timing) ? 1 : 0;
    EXPECT_EQ(lines, 1u);
    // Pins the formatting the pattern relies on: the space flag puts a blank where a minus sign
    // would stand, and six decimals follow.
    EXPECT_EQ(fmt::format("{: f}", 12.0), " 12.000000");
}

TEST_F(DISAFeatures, BlocksOfALargeVolume)
{
    auto img = volume(300, 300, 200);
    SharedImageSet input(img);
    DISAFeaturesAlgorithm algorithm(input);
    algorithm.setCustomModel(descriptorModel(files, "large.yaml", "shapes",
                                             "    padding: 16\n    DimensionDivisor: 32\n    maxPatchSize: 128\n"));
    const auto result = descriptors(algorithm);
    ASSERT_TRUE(result);
    const auto& calls = ShapeRecordingEngine::record();
    // A block of 96 x 96 x 128 loses 16 voxels of padding on both sides and contributes 64 x 64 x
    // 96. Covering 300, 300 and 200 voxels takes 5, 5 and 3 blocks, so 5 * 5 * 3 = 75 calls, one
    // block each.
    ASSERT_EQ(calls.size(), 75u);
    EXPECT_EQ(calls[0].size, V(96, 96, 128));
    EXPECT_EQ(calls[0].batchSize, 1u);
    const SharedImage& out = *result->get(0);
    // The result keeps the full covered extent and is not cropped: 5 * 64 = 320 and 3 * 96 = 288.
    // The surplus is split evenly, (320 - 300) / 2 = 10 and (288 - 200) / 2 = 44, which gives the
    // offsets used below.
    EXPECT_EQ(out.descriptor().dimensions(), V(320, 320, 288));
    // Result voxel (10, 10, 44) lies on input voxel (0, 0, 0) and holds its value; so do the others.
    EXPECT_TRUE(out.pixelToWorld(Eigen::Vector3d(10, 10, 44)).isApprox(img->pixelToWorld(Eigen::Vector3d::Zero())));
    for (const V& p : {V(0, 0, 0), V(299, 299, 199), V(63, 64, 95), V(64, 63, 96), V(150, 170, 100)})
        EXPECT_EQ(value(out, p.x() + 10, p.y() + 10, p.z() + 44), value(*img, p.x(), p.y(), p.z())) << p.transpose();
    // Outside the image the edge voxels repeat.
    EXPECT_EQ(value(out, 0, 0, 0), value(*img, 0, 0, 0));
    // The last input voxel (299, 299, 199) lies at result voxel (309, 309, 243); the corner is 10,
    // 10 and 44 voxels further out and still shows its value.
    EXPECT_EQ(value(out, 319, 319, 287), value(*img, 299, 299, 199));
}

TEST_F(DISAFeatures, DownsamplingNetworksAndTheirPadding)
{
    LogCapture log;
    auto img = volume(100, 80, 60);
    SharedImageSet input(img);
    DISAFeaturesAlgorithm algorithm(input);
    algorithm.setCustomModel(descriptorModel(files, "half.yaml", "half_resolution",
                                             "    padding: 5\n    DimensionDivisor: 16\n    downsampling: 2\n"));
    const auto result = descriptors(algorithm);
    ASSERT_TRUE(result);
    // A padding of 8 takes 16 voxels per axis, a multiple of the divisor; 5 would take 10. The run
    // goes on with the changed value and only warns.
    EXPECT_EQ(log.count("Padding 5 not compatible with DimensionDivisor 16, changing padding to 8", Log::Warning,
                        "DISAFeaturesAlgorithm"),
              1u);
    const SharedImage& out = *result->get(0);
    // Blocks of 128 x 96 x 80 less 16 per axis cover 112 x 80 x 64 voxels, halved to 56 x 40 x 32.
    // The spacing doubles in turn. The margins are 6, 0 and 2 input voxels, so the input's origin
    // falls on result voxel (3, 0, 1).
    EXPECT_EQ(out.descriptor().dimensions(), V(56, 40, 32));
    EXPECT_EQ(out.descriptor().spacing(), Eigen::Vector3d(1, 2, 4));
    EXPECT_TRUE(out.pixelToWorld(Eigen::Vector3d(3, 0, 1)).isApprox(img->pixelToWorld(Eigen::Vector3d::Zero())));
    // The network's voxel r of a block is the block's voxel 2r: result voxel r holds input voxel 2 (r - v).
    EXPECT_EQ(value(out, 3, 0, 1), value(*img, 0, 0, 0));
    // Traced: (20, 13, 9) less the offset (3, 0, 1) is (17, 13, 8), and doubled it is (34, 26,
    // 16).
    EXPECT_EQ(value(out, 20, 13, 9), value(*img, 34, 26, 16));

    // The same blocks seen by the network: 128 x 96 x 80, one per axis.
    algorithm.setCustomModel(descriptorModel(files, "half-shapes.yaml", "shapes",
                                             "    padding: 5\n    DimensionDivisor: 16\n    downsampling: 2\n"));
    // Reruns the same algorithm object with another model; the returned set is dropped, as only
    // the recorded call matters. The record holds one call, so the half-resolution run before it
    // left none.
    descriptors(algorithm);
    ASSERT_EQ(ShapeRecordingEngine::record().size(), 1u);
    EXPECT_EQ(ShapeRecordingEngine::record()[0].size, V(128, 96, 80));
}

TEST_F(DISAFeatures, BlockSizesBatchesSlicesAndMasks)
{
    struct Case
    {
        const char* what;
        V size;
        std::string sampling;
        // The batch size of each engine call in order, so its length is the number of calls. The
        // block extent below includes the padding.
        std::vector<std::uint64_t> batches;
        V block;
        int channels;
    };
    // Case 1: 40 + 2 * 32 = 104 rounds up to 128, already over the limit of 100, and is still
    // used. Cases 2 and 3: 80 / 8 = 10 blocks, sent as 4, 4, 2 or all at once. Case 4: blocks of
    // 16 keep 12 voxels after padding, so 30 x 20 needs 3 * 2 = 6 blocks, and the single slice
    // gets no padding in z. Case 5: the mask doubles the channels.
    const std::vector<Case> cases = {
        {"the search is skipped above the largest size",
         V(40, 30, 20),
         "    padding: 32\n    DimensionDivisor: 64\n    maxPatchSize: 100\n",
         {1},
         V(128, 128, 128),
         1},
        {"ten blocks in batches of four",
         V(80, 8, 8),
         "    DimensionDivisor: 8\n    maxPatchSize: 8\n    batchSize: 4\n",
         {4, 4, 2},
         V(8, 8, 8),
         1},
        {"a batch of at least the block count",
         V(80, 8, 8),
         "    DimensionDivisor: 8\n    maxPatchSize: 8\n    batchSize: 12\n",
         {10},
         V(8, 8, 8),
         1},
        {"one slice",
         V(30, 20, 1),
         "    padding: 2\n    DimensionDivisor: 4\n    maxPatchSize: 16\n",
         {1, 1, 1, 1, 1, 1},
         V(16, 16, 1),
         1},
        {"the mask as a second channel", V(6, 6, 6), "    inputMask: true\n", {1}, V(6, 6, 6), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // SetUp() clears the record once per test, not once per case, so the loop has to do it.
        ShapeRecordingEngine::record().clear();
        auto img = volume(c.size.x(), c.size.y(), c.size.z());
        SharedImageSet input(img);
        DISAFeaturesAlgorithm algorithm(input);
        algorithm.setCustomModel(descriptorModel(files, "case.yaml", "shapes", c.sampling));
        const auto result = descriptors(algorithm);
        ASSERT_TRUE(result);
        std::vector<std::uint64_t> batches;
        for (const Call& call : ShapeRecordingEngine::record())
        {
            batches.push_back(call.batchSize);
            EXPECT_EQ(call.size, c.block);
            EXPECT_EQ(call.channels, c.channels);
        }
        EXPECT_EQ(batches, c.batches);
        const SharedImage& out = *result->get(0);
        EXPECT_EQ(out.descriptor().channels(), c.channels);
        if (c.size.z() == 1)
        {
            // A single slice must stay one slice at its own height; padding in z would shift the
            // origin.
            EXPECT_EQ(out.descriptor().slices(), 1);
            EXPECT_TRUE(out.pixelToWorld(Eigen::Vector3d(0, 0, 0)).z() ==
                        img->pixelToWorld(Eigen::Vector3d::Zero()).z());
        }
        if (c.channels == 2)
        {
            // The mask channel is 1 at both opposite corners, as the block equals the image and
            // has no voxels outside it.
            EXPECT_EQ(value(out, 0, 0, 0, 1), 1.f);
            EXPECT_EQ(value(out, 5, 5, 5, 1), 1.f);
        }
    }
}

TEST_F(DISAFeatures, ComputedTomographyIsFlooredOnACopy)
{
    // Float images and those of another pixel type, which the blocks read as they are stored.
    auto floats = volume(8, 8, 8);
    auto shorts = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::SHORT, 8, 8, 8, 1));
    TypedImage<int16_t>::cast(shorts->mem())->fill(7);
    // Voxel (x, y, z) of an 8^3 image as a double.
    auto at = [](const SharedImage& image, int x, int y, int z) {
        // The flat index assumes an x and y extent of 8. Unlike value() it reads any pixel type,
        // which the short image needs.
        return const_cast<SharedImage&>(image).mem()->valueAsDouble(size_t(x + 8 * (y + 8 * z)));
    };
    for (const auto& img : {floats, shorts})
    {
        SCOPED_TRACE(int(img->descriptor().pixelType()));
        // The cast doubles as the type test: null means the short image.
        if (auto* f = TypedImage<float>::cast(img->mem()))
        {
            // One value lies below the floor of -1024 and one just above it, so the test tells
            // flooring from a shift or a wider clamp: -2000 becomes -1024, while -1000 stays.
            f->setValue(2, 3, 4, 0, -2000.f);
            f->setValue(3, 3, 4, 0, -1000.f);
        }
        else
        {
            TypedImage<int16_t>::cast(img->mem())->setValue(2, 3, 4, 0, -2000);
            TypedImage<int16_t>::cast(img->mem())->setValue(3, 3, 4, 0, -1000);
        }
        SharedImageSet input(img);
        // The modality triggers the flooring, so it has to be set before the run.
        input.setModality(Data::CT);
        DISAFeaturesAlgorithm algorithm(input);
        algorithm.setCustomModel(descriptorModel(files, "identity.yaml", "identity"));
        algorithm.compute();
        OwningDataList output = algorithm.takeOutput();
        ASSERT_EQ(output.size(), 2u);
        const auto& result = dynamic_cast<const SharedImageSet&>(*output[0]);
        const auto& prepared = dynamic_cast<const SharedImageSet&>(*output[1]);
        // value() works for both inputs because the descriptors come back as float even when the
        // input is short.
        EXPECT_EQ(value(*result.get(0), 2, 3, 4), -1024.f);
        EXPECT_EQ(value(*result.get(0), 3, 3, 4), -1000.f);
        EXPECT_EQ(value(*result.get(0), 1, 6, 7), float(at(*img, 1, 6, 7)));
        EXPECT_EQ(at(*prepared.get(0), 2, 3, 4), -1024.0);
        // The caller's image keeps -2000: the floor is applied to the prepared copy alone.
        EXPECT_EQ(at(*img, 2, 3, 4), -2000.0);
    }
}

TEST_F(DISAFeatures, FailedRuns)
{
    LogCapture log;
    SharedImageSet input(volume(8, 8, 8));
    SharedImageSet empty;
    SharedImageSet twoChannels(heatMap<float>(8, 8, 8, 2));
    SharedImageSet twoImages(volume(8, 8, 8));
    twoImages.add(volume(8, 8, 8));
    struct Case
    {
        const char* what;
        const SharedImageSet* input;
        std::string path;
        std::vector<std::string> messages;
        // Tells whether the run got as far as a usable prepared input, which is then the sole
        // output.
        bool prepared;
    };
    // Most cases expect the specific cause followed by the stage that failed. Fewer predictions: 8
    // voxels in blocks of 4 give 2 * 2 * 2 = 8 blocks, sent as two batches of four, and one answer
    // per batch makes 2. Large padding: 2 * 2147483647 + 1 = 4294967295, so the block size has to
    // be computed in a type wider than int to be reported correctly.
    const std::vector<Case> cases = {
        {"not float",
         &input,
         descriptorModel(files, "labels.yaml", "labelmap"),
         {"Model output is not float", "Recombining blocks failed."},
         true},
        {"NaN",
         &input,
         descriptorModel(files, "nan.yaml", "nan"),
         {"Model output contains NaNs, if input does not contain NaN values this is likely a bug in your GPU drivers or "
          "CUDA implementation.",
          "Recombining blocks failed."},
         true},
        {"the engine throws",
         &input,
         descriptorModel(files, "failing.yaml", "failing"),
         {"Model inference failed."},
         true},
        {"no prediction", &input, descriptorModel(files, "nothing.yaml", "nothing"), {"Model inference failed."}, true},
        {"fewer predictions than blocks",
         &input,
         descriptorModel(files, "first.yaml", "first",
                         "    DimensionDivisor: 4\n    maxPatchSize: 4\n    batchSize: 4\n"),
         {"The model gave 2 predictions for 8 blocks.", "Model inference failed."},
         true},
        {"batch size 0",
         &input,
         descriptorModel(files, "batch.yaml", "identity", "    batchSize: 0\n"),
         {"Invalid batch size 0.", "Model inference failed."},
         true},
        {"downsampling 0",
         &input,
         descriptorModel(files, "down.yaml", "identity", "    downsampling: 0\n"),
         {"Invalid block settings: downsampling 0, divisor 0, padding 0.", "Splitting blocks failed."},
         true},
        {"a padding near the largest int",
         &input,
         descriptorModel(files, "padding.yaml", "identity", "    padding: 2147483647\n"),
         {"Blocks of 4294967295 voxels cannot be made for an image of 8 voxels.", "Splitting blocks failed."},
         true},
        {"two channels",
         &twoChannels,
         descriptorModel(files, "two.yaml", "identity"),
         {"Cannot split an image of 2 channels into blocks.", "Splitting blocks failed."},
         true},
        {"the pre-processing keeps fewer images",
         &twoImages,
         descriptorModel(files, "subset.yaml", "identity", "", "    - ExtractSubset:\n        subset: [0]\n"),
         {"The pre-processing gave 1 images for 2 input images."},
         true},
        {"the pre-processing removes the images",
         &input,
         descriptorModel(files, "remove.yaml", "identity", "", "    - Remove:\n        apply_to: [image]\n"),
         {"The pre-processing gave no images."},
         false},
        {"no images", &empty, descriptorModel(files, "empty.yaml", "identity"), {"The input holds no images."}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this the messages of earlier cases could satisfy the checks, and the count of
        // one below would not be per case.
        log.sink.clear();
        DISAFeaturesAlgorithm algorithm(*c.input);
        algorithm.setCustomModel(c.path);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), Algorithm::Error);
        for (const std::string& message : c.messages)
            EXPECT_TRUE(log.has(message, Log::Error, "DISAFeaturesAlgorithm")) << message;
        EXPECT_EQ(log.count("Error in running model '" + c.path + "'. ", Log::Error, "DISAFeaturesAlgorithm"), 1u);
        // The prepared input is handed out when the run got that far.
        const OwningDataList output = algorithm.takeOutput();
        // One entry and not two: a failed run has no descriptors to give.
        ASSERT_EQ(output.size(), c.prepared ? 1u : 0u);
    }

    // A configuration the model cannot use: the exception's text follows.
    log.sink.clear();
    DISAFeaturesAlgorithm algorithm(input);
    // Nothing writes this file, so loading the configuration itself fails, before any stage runs.
    const std::string missing = files.path("missing.yaml");
    algorithm.setCustomModel(missing);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    bool found = false;
    // rfind() with position 0 tests for a prefix. The fixed text has 24 characters before the path
    // and 3 after it, so a length over path + 27 means that a reason follows.
    for (const auto& e : log.sink.entries())
        found = found || (e.text.rfind("Error in running model '" + missing + "'. ", 0) == 0 &&
                          e.text.size() > missing.size() + 27);
    EXPECT_TRUE(found);
}

TEST_F(DISAFeatures, ThePresetRunsFromTheModelRepository)
{
    // No custom model is set, so the default row is used; the alias makes it resolve to the Torch
    // path which the repository serves.
    IdentityAliases torch({"torch"});
    DisaPresetRepository repository;
    Resource::addRepository(&repository);
    SharedImageSet input(volume(10, 10, 10));
    DISAFeaturesAlgorithm algorithm(input);
    const auto result = descriptors(algorithm);
    // Removed before the assertion, because a failing ASSERT returns at once and would leave a
    // pointer to the destroyed local repository registered.
    Resource::removeRepository(&repository);
    ASSERT_TRUE(result);
    EXPECT_EQ(value(*result->get(0), 4, 5, 6), value(*input.get(0), 4, 5, 6));
}

// Changes the process-wide preset table: the last test of the file.
TEST(DISAFeaturesPresets, AddedModelsStayBeforeCustom)
{
    SharedImageSet input(volume(2, 2, 2));
    // Built before the table changes, to show that an existing algorithm keeps the rows it was
    // made with.
    DISAFeaturesAlgorithm earlier(input);
    // With true the model goes to the front, with false behind the existing presets but before
    // Custom. The additions outlast this test, so a later check for "DISA-LC2,Custom" would fail.
    DISAFeaturesAlgorithm::addModel("Mine", "/models/mine", true);
    DISAFeaturesAlgorithm::addModel("Theirs", "/models/theirs", false);
    DISAFeaturesAlgorithm later(input);
    EXPECT_EQ(later.p_model.attributes().at("values"), "Mine,DISA-LC2,Theirs,Custom");
    EXPECT_EQ(earlier.p_model.attributes().at("values"), "DISA-LC2,Custom");
    IdentityAliases torch({"torch"});
    // Row 0 is now "Mine", so a newly made algorithm defaults to it. The path given to addModel()
    // is a stem to which the engine's suffix is added.
    EXPECT_EQ(later.modelPath(), "/models/mine-Torch.yaml");
    later.p_model.setValue(2);
    EXPECT_EQ(later.modelPath(), "/models/theirs-Torch.yaml");
    later.setCustomModel("/models/custom.yaml");
    // Custom has moved from row 1 to row 3, so the index must be derived from the table and not
    // fixed.
    EXPECT_EQ(later.p_model.value(), 3);
    EXPECT_EQ(later.modelPath(), "/models/custom.yaml");
}

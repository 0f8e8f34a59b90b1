#include <RavelithML/imagemath/ExprTraits.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/ModalitySynthesisAlgorithm.h>

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/ImageDescriptor.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "LandmarkTestEngines.h"
#include "ml/model/ModelTestUtils.h"

#include <gtest/gtest.h>

#include <support/TestEngines.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;

namespace {

constexpr const char* kCategory = "ML.ModalitySynthesisAlgorithm";

/// The value of voxel (x, y, z) of the test images: small whole numbers, exact in float.
double valueAt(int x, int y, int z)
{
    return double((x * 7 + y * 3 + z * 13) % 61);
}

/// A float image of the given size and spacing holding valueAt, shifted by `offset` along z.
std::shared_ptr<SharedImage> floatImage(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing, int channels = 1,
                                        int offset = 0)
{
    ImageDescriptor descriptor(PixelTypes::FLOAT, dims, channels);
    descriptor.setSpacing(spacing);
    auto image = std::make_shared<SharedImage>(descriptor);
    auto* typed = TypedImage<float>::cast(image->mem());
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                for (int c = 0; c < channels; ++c)
                    typed->setValue(x, y, z, c, float(valueAt(x, y, z + offset) + c));
    return image;
}

std::unique_ptr<SharedImageSet> volumeSet(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(floatImage(dims, spacing));
    return set;
}

/// A set of `count` 2-D images of width x height, image i holding slice i of valueAt.
std::unique_ptr<SharedImageSet> imageSet(int count, int width, int height, const Eigen::Vector3d& spacing)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int i = 0; i < count; ++i)
        set->add(floatImage(Eigen::Vector3i(width, height, 1), spacing, 1, i));
    return set;
}

/// The value the synthesis gives with identity models (the latent of a·x + b with the affine encoder) at voxel
/// (x, y) of output slice s, between the input slices s / (N + 1) and the next.
double expectedValue(int x, int y, int s, int N, double a = 1, double b = 0)
{
    const int i = s / (N + 1), k = s % (N + 1);
    const double earlier = a * valueAt(x, y, i) + b;
    if (k == 0)
        return earlier;
    const float t = float(k) / float(N + 1);
    const double later = a * valueAt(x, y, i + 1) + b;
    return double(float(earlier * double(1.0f - t) + later * double(t)));
}

/// Checks every voxel of the one image of the output against expectedValue.
void expectSynthesised(const SharedImage& image, int N, double a = 1, double b = 0)
{
    const ImageDescriptor& d = image.descriptor();
    ASSERT_EQ(d.pixelType(), PixelTypes::FLOAT);
    const auto* typed = TypedImage<float>::cast(const_cast<SharedImage&>(image).mem());
    for (int z = 0; z < d.slices(); ++z)
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x)
                ASSERT_EQ(double(typed->value(x, y, z, 0)), expectedValue(x, y, z, N, a, b))
                    << "voxel " << x << " " << y << " of slice " << z;
}

/// Records, besides the tasks, the algorithm's status when each task starts.
class StatusProgress : public ML::test::RecordingProgress
{
public:
    explicit StatusProgress(const Algorithm& algorithm) : m_algorithm(algorithm) {}
    std::vector<int> statusAtStart;

protected:
    void taskStarted(const Task& task) override
    {
        RecordingProgress::taskStarted(task);
        statusAtStart.push_back(m_algorithm.status());
    }

private:
    const Algorithm& m_algorithm;
};

class ModalitySynthesis : public ::testing::Test
{
protected:
    /// A model configuration of the engine with extra engine keys and top-level keys as YAML lines.
    std::string model(const std::string& name, const std::string& engine, const std::string& engineKeys = "",
                      const std::string& topLevel = "") const
    {
        return files.write(name + ".yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + topLevel +
                                               "Engine:\n    Name: " + engine + "\n    ModelFile: net.bin\n" +
                                               engineKeys);
    }

    /// Identity encoder and decoder and the interpolation count.
    void configure(ModalitySynthesisAlgorithm& algorithm, int N, const std::string& encoder = "",
                   const std::string& decoder = "") const
    {
        algorithm.p_numInterpolations.setValue(N);
        algorithm.p_encoderConfigPath.setValue(encoder.empty() ? model("encoder", "identity") : encoder);
        algorithm.p_decoderConfigPath.setValue(decoder.empty() ? model("decoder", "identity") : decoder);
    }

    /// The one image that identity models give with the interpolation count on the input (null, with a failure
    /// recorded, when there is none).
    std::shared_ptr<SharedImage> synthesised(SharedImageSet& input, int N) const
    {
        ModalitySynthesisAlgorithm algorithm(&input);
        configure(algorithm, N);
        const auto output = run(algorithm);
        EXPECT_EQ(algorithm.status(), 0);
        if (!output || output->size() != 1)
        {
            ADD_FAILURE() << "no single output image";
            return nullptr;
        }
        return output->getShared(0);
    }

    /// Runs the algorithm and takes its one image set out (null when there is none).
    static std::unique_ptr<SharedImageSet> run(ModalitySynthesisAlgorithm& algorithm)
    {
        algorithm.compute();
        OwningDataList output = algorithm.takeOutput();
        EXPECT_LE(output.size(), 1u);
        return output.extractFirstImage();
    }

    ML::test::RegisteredTestEngines engines;
    KeypointTesting::RegisteredLandmarkEngines landmarkEngines;
    ML::test::Files files;
};

} // namespace

TEST(ModalitySynthesisParameters, NamesLabelsTypesAndDefaults)
{
    SharedImageSet images;
    ModalitySynthesisAlgorithm algorithm(&images);
    using Row = std::tuple<std::string, std::string, int>;
    std::vector<Row> rows;
    for (const ParameterBase* p : algorithm.parameters())
        rows.emplace_back(p->name(), p->label(), p->type());
    EXPECT_EQ(rows, (std::vector<Row>{
                        {"numInterpolations", "Number of Interpolated Slices", 3},
                        {"encoderConfigPath", "Encoder Config File", 10},
                        {"decoderConfigPath", "Decoder Config File", 10},
                    }));
    EXPECT_EQ(algorithm.p_numInterpolations.value(), -1);
    EXPECT_EQ(algorithm.p_encoderConfigPath.value(), "");
    EXPECT_EQ(algorithm.p_decoderConfigPath.value(), "");
    EXPECT_EQ(algorithm.status(), -1);

    Properties p;
    p.setParam("numInterpolations", 2);
    p.setParam("encoderConfigPath", std::string("enc.yaml"));
    ASSERT_TRUE(algorithm.configure(&p));
    EXPECT_EQ(algorithm.p_numInterpolations.value(), 2);
    EXPECT_EQ(algorithm.p_encoderConfigPath.value(), "enc.yaml");
}

TEST(ModalitySynthesisInput, CreateCompatibleAndSetInput)
{
    auto volume = volumeSet({8, 8, 3}, {1, 1, 1});
    auto images = imageSet(2, 8, 8, {1, 1, 1});
    PointCloud cloud;
    for (SharedImageSet* set : {volume.get(), images.get()})
    {
        DataList data;
        data.add(set);
        EXPECT_TRUE(ModalitySynthesisAlgorithm::createCompatible(data, nullptr));
        Algorithm* created = nullptr;
        ASSERT_TRUE(ModalitySynthesisAlgorithm::createCompatible(data, &created));
        std::unique_ptr<Algorithm> owned(created);
        auto* synthesis = dynamic_cast<ModalitySynthesisAlgorithm*>(created);
        ASSERT_NE(synthesis, nullptr);
        EXPECT_EQ(synthesis->input(), set);
        EXPECT_EQ(synthesis->p_numInterpolations.value(), -1);
    }
    DataList two;
    two.add(volume.get());
    two.add(images.get());
    DataList points;
    points.add(&cloud);
    DataList empty;
    Algorithm* created = nullptr;
    for (DataList* data : {&two, &points, &empty})
    {
        EXPECT_FALSE(ModalitySynthesisAlgorithm::createCompatible(*data, &created));
        EXPECT_EQ(created, nullptr);
    }

    // A null set is refused, by the constructor as by setInput, and the earlier input stays.
    LogCapture log;
    ModalitySynthesisAlgorithm algorithm(nullptr);
    EXPECT_EQ(algorithm.input(), nullptr);
    EXPECT_TRUE(algorithm.setInput(volume.get()));
    EXPECT_FALSE(algorithm.setInput(nullptr));
    EXPECT_EQ(algorithm.input(), volume.get());
    EXPECT_EQ(log.count("Input must be a volume, single image or collection of images.", Log::Error, kCategory), 2u);
    EXPECT_TRUE(algorithm.setInput(images.get()));
    EXPECT_EQ(algorithm.input(), images.get());
}

TEST_F(ModalitySynthesis, WithoutInputOrModelsNothingIsMade)
{
    {
        LogCapture log;
        ModalitySynthesisAlgorithm algorithm(nullptr);
        configure(algorithm, 0);
        EXPECT_EQ(run(algorithm), nullptr);
        EXPECT_EQ(algorithm.status(), 2);
        EXPECT_TRUE(log.has("Invalid input.", Log::Error, kCategory));
        EXPECT_EQ(algorithm.encoder(), nullptr);
        // A set without images is no input either.
        SharedImageSet empty;
        algorithm.setInput(&empty);
        EXPECT_EQ(run(algorithm), nullptr);
        EXPECT_EQ(algorithm.status(), 2);
        EXPECT_EQ(algorithm.encoder(), nullptr);
    }
    auto volume = volumeSet({8, 8, 3}, {1, 1, 1});
    const std::string identity = model("identity", "identity");
    const std::string missing = files.path("missing.yaml");
    struct Case
    {
        std::string encoder, decoder, message;
        bool encoderLoaded;
    };
    for (const Case& c : std::vector<Case>{{missing, identity, "Failed to load encoder model.", false},
                                           {identity, missing, "Failed to load decoder model.", true}})
    {
        SCOPED_TRACE(c.message);
        LogCapture log;
        ModalitySynthesisAlgorithm algorithm(volume.get());
        configure(algorithm, 0, c.encoder, c.decoder);
        EXPECT_EQ(run(algorithm), nullptr);
        EXPECT_EQ(algorithm.status(), 1);
        EXPECT_TRUE(log.has(c.message, Log::Error, kCategory));
        EXPECT_EQ(algorithm.encoder() != nullptr, c.encoderLoaded);
        EXPECT_EQ(algorithm.decoder(), nullptr);
    }
}

TEST(ModalitySynthesisCount, InferredFromSpacing)
{
    struct Case
    {
        int slices;
        Eigen::Vector3d spacing;
        int expected;
    };
    for (const Case& c : std::vector<Case>{
             {11, {1, 1, 5}, 4},
             {11, {1, 1, 2.5}, 1},      // 25 + 1 - 11 = 15 over 10 gaps
             {11, {1, 1, 1}, 0},        // as fine along z as in-plane
             {3, {0.5, 1, 1}, 1},       // the finest in-plane spacing counts
             {3, {2, 2, 0.5}, 0},       // a z extent below the in-plane spacing: -1 by the formula
             {2, {1, 1, 0.25}, 0},      // likewise
             {1, {1, 1, 5}, 0},         // one slice: no gap to fill
         })
    {
        SCOPED_TRACE(::testing::Message() << c.slices << " slices, spacing " << c.spacing.transpose());
        const auto image = floatImage({4, 4, c.slices}, c.spacing);
        EXPECT_EQ(ModalitySynthesisAlgorithm::inferredInterpolations(*image), c.expected);
    }
}

// With identity models the output is the input's slices with exact linear blends between them.
TEST_F(ModalitySynthesis, VolumesGetBlendedSlicesAndFinerSpacing)
{
    struct Case
    {
        int slices;
        Eigen::Vector3d spacing;
        int parameter;
        int N;
        double zSpacing;
    };
    for (const Case& c : std::vector<Case>{
             {11, {1, 1, 5}, -1, 4, 1.0},
             {11, {1, 1, 2.5}, -1, 1, 1.25},
             {4, {1, 1, 5}, 0, 0, 5.0},
             {4, {1, 1, 5}, 1, 1, 2.5},
             {3, {1, 1, 2}, 3, 3, 0.5},
             {3, {2, 2, 0.5}, -1, 0, 0.5}, // inferred 0 where the formula gives -1
         })
    {
        SCOPED_TRACE(::testing::Message() << c.slices << " slices, spacing " << c.spacing.transpose() << ", N "
                                          << c.parameter);
        LogCapture log;
        auto volume = volumeSet({24, 16, c.slices}, c.spacing);
        const auto image = synthesised(*volume, c.parameter);
        ASSERT_TRUE(image);
        const ImageDescriptor& d = image->descriptor();
        EXPECT_EQ(d.dimensions(), Eigen::Vector3i(24, 16, 1 + (c.slices - 1) * (c.N + 1)));
        EXPECT_EQ(d.spacing(), Eigen::Vector3d(c.spacing.x(), c.spacing.y(), c.zSpacing));
        expectSynthesised(*image, c.N);
        EXPECT_EQ(log.has("Automatically inferred number of interpolations: " + std::to_string(c.N), Log::Info,
                          kCategory),
                  c.parameter < 0);
        // The input is left as it was.
        EXPECT_EQ(volume->get(0)->descriptor().spacing(), c.spacing);
    }
}

TEST_F(ModalitySynthesis, ImagesAndCollections)
{
    struct Case
    {
        int images;
        int parameter;
        int N;
        bool warned;
    };
    for (const Case& c : std::vector<Case>{
             {1, 2, 2, false},
             {1, -1, 0, true},
             {3, 1, 1, false},
             {3, -1, 0, true},
         })
    {
        SCOPED_TRACE(::testing::Message() << c.images << " images, N " << c.parameter);
        LogCapture log;
        auto images = imageSet(c.images, 16, 8, {0.5, 0.5, 3});
        const auto image = synthesised(*images, c.parameter);
        ASSERT_TRUE(image);
        const ImageDescriptor& d = image->descriptor();
        // A single image stays a 2-D image; a collection becomes a volume along z.
        EXPECT_EQ(d.dimensions(), Eigen::Vector3i(16, 8, 1 + (c.images - 1) * (c.N + 1)));
        EXPECT_EQ(d.dimension(), c.images == 1 ? 2 : 3);
        EXPECT_DOUBLE_EQ(d.spacing().z(), 3.0 / (c.N + 1));
        expectSynthesised(*image, c.N);
        EXPECT_EQ(log.has("Number of needed interpolations can only be calculated for volumes. Setting number of "
                          "interpolations to 0.",
                          Log::Warning, kCategory),
                  c.warned);
    }
}

TEST_F(ModalitySynthesis, SlicesAreEncodedInPatches)
{
    // Patches of at most 256 x 256 pixels that overlap by 32, of slices padded to multiples of 8.
    struct Case
    {
        int width, height;
        size_t patchesPerSlice;
        Eigen::Vector3i patch;
    };
    for (const Case& c : std::vector<Case>{
             {300, 280, 4, {256, 256, 1}}, // padded to 304 x 280: tiles at 0 and 48, and at 0 and 24
             {720, 8, 4, {256, 8, 1}},     // tiles at 0, 224, 448 and 464 (flush)
             {20, 12, 1, {24, 16, 1}},     // one padded patch
         })
    {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        KeypointTesting::ShapeRecordingEngine::record().clear();
        auto volume = volumeSet({c.width, c.height, 2}, {1, 1, 1});
        ModalitySynthesisAlgorithm algorithm(volume.get());
        configure(algorithm, 1, model("shapes", "shapes"));
        const auto output = run(algorithm);
        ASSERT_EQ(algorithm.status(), 0);
        const auto& calls = KeypointTesting::ShapeRecordingEngine::record();
        ASSERT_EQ(calls.size(), 2 * c.patchesPerSlice);
        for (const auto& call : calls)
            EXPECT_EQ(call.size, c.patch);
        // The patches recombine to the exact slices.
        ASSERT_TRUE(output);
        EXPECT_EQ(output->get(0)->descriptor().dimensions(), Eigen::Vector3i(c.width, c.height, 3));
        expectSynthesised(*output->get(0), 1);
    }
}

TEST_F(ModalitySynthesis, TheEncodersLatentsAreBlended)
{
    auto volume = volumeSet({16, 8, 3}, {1, 1, 2});
    ModalitySynthesisAlgorithm algorithm(volume.get());
    configure(algorithm, 3, model("affine", "affine", "    a: 2\n    b: 1\n"));
    const auto output = run(algorithm);
    ASSERT_EQ(algorithm.status(), 0);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->get(0)->descriptor().slices(), 9);
    expectSynthesised(*output->get(0), 3, 2, 1);
}

TEST_F(ModalitySynthesis, FailedPredictionsKeepTheEarlierOutput)
{
    auto volume = volumeSet({16, 8, 3}, {1, 1, 1});
    const std::string identity = model("identity", "identity");
    const std::string failing = model("failing", "failing");
    const std::string nothing = model("nothing", "nothing");
    // All patches in one call: the engine answers with one image for all of them.
    const std::string first = model("first", "first", "", "MaxBatchSize: -1\n");
    struct Case
    {
        std::string encoder, decoder, message;
    };
    const std::string encoderFailed = "Prediction with the encoder model failed";
    const std::string decoderFailed = "Prediction with the decoder model failed";
    for (const Case& c : std::vector<Case>{
             {failing, identity, encoderFailed},
             {nothing, identity, encoderFailed},
             {first, identity, encoderFailed},
             {identity, failing, decoderFailed},
             {identity, nothing, decoderFailed},
             {identity, first, decoderFailed},
         })
    {
        SCOPED_TRACE(c.encoder + " / " + c.decoder);
        ModalitySynthesisAlgorithm algorithm(volume.get());
        configure(algorithm, 1);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        LogCapture log;
        configure(algorithm, 1, c.encoder, c.decoder);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        EXPECT_TRUE(log.has(c.message, Log::Error, kCategory));
        EXPECT_NE(algorithm.encoder(), nullptr);
        EXPECT_NE(algorithm.decoder(), nullptr);
        // The output of the run before is still there, once.
        OwningDataList output = algorithm.takeOutput();
        auto kept = output.extractFirstImage();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->get(0)->descriptor().slices(), 5);
        EXPECT_TRUE(algorithm.takeOutput().empty());
    }
}

TEST_F(ModalitySynthesis, LatentsOfAnotherLayoutOrSlicesOfAnotherSizeAreRefused)
{
    // Slices of other channel counts give latents the blend cannot read in the destination's layout: the
    // engine's error leaves compute, with the status of a running algorithm and the earlier output kept.
    auto images = imageSet(2, 16, 8, {1, 1, 1});
    ModalitySynthesisAlgorithm algorithm(images.get());
    configure(algorithm, 1);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto mixed = std::make_unique<SharedImageSet>();
    mixed->add(floatImage({16, 8, 1}, {1, 1, 1}, 1));
    mixed->add(floatImage({16, 8, 1}, {1, 1, 1}, 2));
    algorithm.setInput(mixed.get());
    EXPECT_THROW(algorithm.compute(), ImageMath::ExprError);
    EXPECT_EQ(algorithm.status(), -1);

    // Slices of other sizes would be put together on the tiles of the last one.
    LogCapture log;
    auto sizes = std::make_unique<SharedImageSet>();
    sizes->add(floatImage({300, 16, 1}, {1, 1, 1}));
    sizes->add(floatImage({280, 16, 1}, {1, 1, 1}));
    algorithm.setInput(sizes.get());
    algorithm.p_numInterpolations.setValue(0);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(log.has("All slices must have the same width and height", Log::Error, kCategory));

    OwningDataList output = algorithm.takeOutput();
    auto kept = output.extractFirstImage();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get(0)->descriptor().dimensions(), Eigen::Vector3i(16, 8, 3));
}

TEST_F(ModalitySynthesis, ProgressTasksAndCancellation)
{
    auto volume = volumeSet({16, 8, 3}, {1, 1, 1});
    ModalitySynthesisAlgorithm algorithm(volume.get());
    configure(algorithm, 2);
    StatusProgress progress(algorithm);
    algorithm.setProgress(&progress);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // 3 latents, 2 blends per gap: (3 − 1) × 3 steps; 1 + 2 × 3 output slices.
    const Progress::TaskState* interpolating = progress.find("Interpolating...");
    const Progress::TaskState* recombining = progress.find("Recombining...");
    ASSERT_TRUE(interpolating && recombining);
    EXPECT_EQ(interpolating->numSteps, 6);
    EXPECT_EQ(recombining->numSteps, 7);
    // The status says "running" while the run goes on.
    ASSERT_FALSE(progress.statusAtStart.empty());
    for (int status : progress.statusAtStart)
        EXPECT_EQ(status, -1);

    for (const char* task : {"Interpolating...", "Recombining..."})
    {
        SCOPED_TRACE(task);
        progress.resetCancel();
        progress.cancelAt = task;
        algorithm.p_numInterpolations.setValue(1);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 8);
        EXPECT_EQ(progress.numTasks(), 0u);
    }
    // The output is the first run's, handed out once.
    OwningDataList output = algorithm.takeOutput();
    auto kept = output.extractFirstImage();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get(0)->descriptor().slices(), 7);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

#include "TorchTestUtils.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/model/MachineLearningModel.h>

#include <Ravelith/Data/DataLogger.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::test;

namespace {

constexpr const char* kAffine = "def forward(self, x):\n    return x * 2.0 + 1.0\n";

/// A float image set of frames W×H×D whose voxel values vary with the position and the frame.
std::shared_ptr<SharedImageSet> volumes(int width, int height, int slices, int frames)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        ImageDescriptor descriptor(PixelTypes::FLOAT, width, height, slices);
        descriptor.setSpacing(Eigen::Vector3d(0.7, 0.8, 1.5));
        std::shared_ptr<MemImage> image = MemImage::create(descriptor);
        auto* data = static_cast<float*>(image->data());
        for (size_t i = 0; i < image->numElements(); ++i)
            data[i] = static_cast<float>(static_cast<int>(i * 7 + f * 13) % 101) * 0.25f - 10.0f;
        set->add(image);
        Eigen::Affine3d placement = Eigen::Translation3d(5.0, -3.0, 12.0) *
                                    Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY());
        set->setMatrixToWorld(f, placement.matrix());
    }
    return set;
}

/// Expects every voxel of the output to be 2x + 1 of the input's, on the input's grid and placement.
void expectTwoXPlusOne(const SharedImageSet& input, const SharedImageSet& output)
{
    ASSERT_EQ(output.size(), input.size());
    for (int f = 0; f < input.size(); ++f)
    {
        const ImageDescriptor& in = input.get(f)->descriptor();
        const ImageDescriptor& out = output.get(f)->descriptor();
        EXPECT_EQ(out.dimensions(), in.dimensions());
        EXPECT_EQ(out.channels(), in.channels());
        EXPECT_TRUE(out.spacing().isApprox(in.spacing())) << out.spacing().transpose();
        EXPECT_TRUE(output.matrixToWorld(f).isApprox(input.matrixToWorld(f)));
        const MemImage* x = input.mem(f);
        const MemImage* y = output.mem(f);
        size_t wrong = 0;
        for (size_t i = 0; i < x->numElements(); ++i)
            if (std::abs(y->valueAsDouble(i) - (2.0 * x->valueAsDouble(i) + 1.0)) > 1e-4)
                ++wrong;
        EXPECT_EQ(wrong, 0u) << "frame " << f;
    }
}

const SharedImageSet& prediction(const DataItem& item)
{
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get("Prediction"));
    if (!element || !element->sis())
        throw std::runtime_error("no prediction");
    return *element->sis();
}

/// The configuration file of a model of the affine module (saved into `models`) that logs the engine's inputs, runs
/// up to `batchSize` frames or patches at once and has the steps `steps` after its engine block; a file of version 7
/// runs as one.
std::string affineModel(TorchModels& models, int batchSize, const std::string& steps = "", int version = 8)
{
    models.save("affine.pt", kAffine);
    return models.files.write("model.yaml", "Version: " + std::to_string(version) +
                                                "\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
                                                "MaxBatchSize: " +
                                                std::to_string(batchSize) +
                                                "\nEngine:\n  Name: torch\n  ModelFile: affine.pt\n"
                                                "  LogInputToDataLogger: true\n" +
                                                steps);
}

/// The prediction of the input's "Input" by the model of the configuration, and the engine calls' inputs as the
/// engine logged them.
std::pair<DataItem, std::vector<DataLogger::Snapshot>> predictLogged(const std::string& config,
                                                                     std::shared_ptr<SharedImageSet> input)
{
    auto model = MachineLearningModel::create(config, PredictionOutput::Unknown);
    if (!model)
        throw std::runtime_error("the model could not be set up");
    DataItem item;
    item.set("Input", std::move(input));
    DataLogger::instance().clear();
    DataItem result = model->predict(item);
    std::vector<DataLogger::Snapshot> calls = DataLogger::instance().snapshots();
    DataLogger::instance().clear();
    return {std::move(result), std::move(calls)};
}

} // namespace

TEST(TorchModel, PatchesOverALargeVolume)
{
    // One patch per engine call, or up to the configuration's batch size stacked into one tensor.
    for (const int batchSize : {1, 4})
    {
        SCOPED_TRACE(batchSize);
        TorchModels models;
        const std::string config = affineModel(models, batchSize,
                                               "PreProcessing:\n  - SplitIntoPatches:\n"
                                               "      patch_size: [32, 32, 32]\n      patch_step_size: 0.75\n"
                                               "PostProcessing:\n  - RecombinePatches: {}\n");
        const auto input = volumes(100, 90, 40, 1);
        const auto [result, calls] = predictLogged(config, input);
        // The engine ran on 32³ patches, at most a batch per call and full batches while patches were left.
        EXPECT_GT(calls.size(), 1u);
        int patches = 0, full = 0;
        for (const auto& call : calls)
        {
            EXPECT_EQ(call.images->get(0)->descriptor().dimensions(), Eigen::Vector3i(32, 32, 32));
            EXPECT_LE(call.images->size(), batchSize);
            patches += call.images->size();
            full += call.images->size() == batchSize;
        }
        EXPECT_GE(full * batchSize, patches / 2);
        expectTwoXPlusOne(*input, prediction(result));
    }
}

TEST(TorchModel, BatchesOfFourFramesCallTheEngineThreeTimes)
{
    TorchModels models;
    const std::string config = affineModel(models, 4);
    const auto input = volumes(24, 20, 1, 10);
    const auto [result, calls] = predictLogged(config, input);
    // Each engine call records its input.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].images->size(), 4);
    EXPECT_EQ(calls[1].images->size(), 4);
    EXPECT_EQ(calls[2].images->size(), 2);
    expectTwoXPlusOne(*input, prediction(result));
}

TEST(TorchModel, ATrackedInputIsPredictedWhereItsUntrackedTwinIs)
{
    // Frames placed by a tracking in use that their images' own matrices do not follow, and a twin whose images'
    // own matrices are the tracking's placements: every path puts each predicted frame where the twin's lies.
    const auto tracked = std::make_shared<TrackedSharedImageSet>();
    auto tracking = std::make_unique<TrackingSequence>("probe");
    const auto frames = volumes(20, 16, 6, 3);
    for (int f = 0; f < frames->size(); ++f)
    {
        tracked->add(frames->getShared(f));
        Eigen::Affine3d pose = Eigen::Translation3d(-40.0 + 9.0 * f, 7.0 * f, 3.0) *
                               Eigen::AngleAxisd(0.5 + 0.3 * f, Eigen::Vector3d(1.0, 2.0, -1.0).normalized());
        tracking->add(pose.matrix());
    }
    tracked->addTracking(std::move(tracking));
    tracked->setUseTracking(0);
    const auto twin = std::make_shared<SharedImageSet>();
    for (int f = 0; f < tracked->size(); ++f)
    {
        std::shared_ptr<SharedImage> image = tracked->get(f)->clone();
        image->setMatrix(tracked->matrix(f));
        twin->add(image);
    }
    ASSERT_FALSE(tracked->placesByItsImage(0));

    const std::string patches = "PreProcessing:\n  - SplitIntoPatches:\n      patch_size: [8, 8, 4]\n"
                                "      patch_step_size: 0.75\nPostProcessing:\n  - RecombinePatches: {}\n";
    const std::string divisor = "Sampling:\n  DimensionDivisor: [8, 8, 4]\n";
    // The version, the batch size and the steps of the model; whether the prediction lies on the input's grid (a
    // padded prediction kept padded does not).
    const struct
    {
        const char* path;
        int version;
        int batchSize;
        std::string steps;
        bool onInputGrid;
    } cases[] = {
        {"all frames at once", 8, 4, "", true},
        {"chunks of frames", 8, 2, "", true},
        {"frame by frame", 8, 1, "", true},
        {"patch-wise", 8, 4, patches, true},
        {"version 7, all frames at once", 7, 4, "", true},
        {"version 7, chunks of frames", 7, 2, "", true},
        {"version 7, frame by frame", 7, 1, "", true},
        {"version 7, sub-images", 7, 4, "Sampling:\n  MaxSizeSubdivision: [8, 8, 4]\n", true},
        {"version 7, padded and unpadded", 7, 4, divisor + "  SkipUnpadding: false\n", true},
        {"version 7, padded and kept padded", 7, 4, divisor, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        TorchModels models;
        const std::string config = affineModel(models, c.batchSize, c.steps, c.version);
        const auto expected = predictLogged(config, twin).first;
        const auto output = predictLogged(config, std::shared_ptr<SharedImageSet>(tracked->clone())).first;
        const SharedImageSet& want = prediction(expected);
        const SharedImageSet& got = prediction(output);
        if (c.onInputGrid)
            expectTwoXPlusOne(*twin, want);
        ASSERT_EQ(got.size(), want.size());
        for (int f = 0; f < got.size(); ++f)
        {
            SCOPED_TRACE("frame " + std::to_string(f));
            EXPECT_TRUE(got.matrixToWorld(f).isApprox(want.matrixToWorld(f), 1e-12))
                << got.matrixToWorld(f) << "\nwhere the twin's lies at\n"
                << want.matrixToWorld(f);
            ASSERT_EQ(got.get(f)->descriptor().dimensions(), want.get(f)->descriptor().dimensions());
            EXPECT_EQ(std::memcmp(got.mem(f)->data(), want.mem(f)->data(), want.mem(f)->byteSize()), 0);
        }
    }
}

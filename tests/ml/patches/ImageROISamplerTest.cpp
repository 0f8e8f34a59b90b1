#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>

#include <Ravelith/GL/ContextManager.h>

#include "SamplerTesting.h"

using namespace SamplerTesting;

namespace {

RegionOfInterest box(const Eigen::Vector3i& offset, const Eigen::Vector3i& extent)
{
    return {offset, extent};
}

/// Switches the OpenGL context on for its lifetime, so that the default device chooses the GPU.
struct GpuPath
{
    GpuPath() { GL::ContextManager::setCurrentForTesting(true); }
    ~GpuPath() { GL::ContextManager::setCurrentForTesting(false); }
};

} // namespace

TEST(ImageROISampler, CutsImageAndLabelMapToOneBoxAndLeavesOtherElements)
{
    LogCapture log;
    auto source = image({64, 64, 1});
    auto label = labelMap({64, 64, 1});
    DataItem item;
    item.set("img", source);
    item.set("label", label);
    item.set("points", keypoints());
    item.set("boxes", BoundingBoxSet(BoundingBoxSet::Table{{{Box{}}}}));
    const auto points = item.get("points")->content();
    const auto boxes = item.get("boxes")->content();

    FixedBoxSampler sampler(box({16, 8, 0}, {32, 32, 1}));
    sampler.process(item);

    EXPECT_EQ(sampler.calls, 1) << "one box for the whole item";
    for (const char* name : {"img", "label"})
    {
        auto out = imagesOf(item, name);
        EXPECT_EQ(dims(*out), Eigen::Vector3i(32, 32, 1)) << name;
        EXPECT_TRUE(showsRegion(*out, {64, 64, 1}, {16, 8, 0})) << name;
    }
    EXPECT_TRUE(isTarget(*imagesOf(item, "label")));
    EXPECT_EQ(item.get("points")->content(), points);
    EXPECT_EQ(item.get("boxes")->content(), boxes);
    EXPECT_EQ(log.count("not properly supported by samplers"), 0u);
    // The inputs stay as they were.
    EXPECT_EQ(dims(*source), Eigen::Vector3i(64, 64, 1));
    EXPECT_TRUE(showsRegion(*source, {64, 64, 1}, {0, 0, 0}));
    EXPECT_EQ(source->components().get<ProcessingRecordComponent>(), nullptr);

    // Handed over directly, keypoint and box sets come back unchanged with one report each.
    auto set = std::make_shared<KeypointSet>(keypoints());
    EXPECT_EQ(sampler.processPoints(set), set);
    EXPECT_EQ(sampler.processPoints(set), set);
    EXPECT_EQ(log.count("KeypointSet are not properly supported by samplers (they are not cropped)", Log::Warning,
                        "ML.CenterROISampler"),
              1u);
    auto boxSet = std::make_shared<BoundingBoxSet>();
    EXPECT_EQ(sampler.processBoxes(boxSet), boxSet);
    EXPECT_EQ(log.count("BoundingBoxSet are not properly supported by samplers (they are not cropped)"), 1u);
}

TEST(ImageROISampler, RefusesSeveralFrames)
{
    FixedBoxSampler sampler(box({0, 0, 0}, {4, 4, 1}));
    DataItem item;
    item.set("img", image({8, 8, 1}, 3));
    item.set("label", labelMap({8, 8, 1}, 3));
    EXPECT_EQ(errorOf<OperationException>([&] { sampler.process(item); }),
              "[ML.CenterROISampler] Samplers only work for single-frame image sets, please split the data item "
              "beforehand.");
    EXPECT_EQ(dims(*imagesOf(item, "img")), Eigen::Vector3i(8, 8, 1));
    EXPECT_EQ(errorOf<OperationException>([&] {
                  sampler.processImages(image({8, 8, 1}, 3));
              }),
              "[ML.CenterROISampler] Samplers only work for single-frame image sets, please split the image set "
              "beforehand.");

    // A null or empty set comes back as it is, reported once.
    LogCapture log;
    EXPECT_EQ(sampler.processImages(nullptr), nullptr);
    auto empty = std::make_shared<SharedImageSet>();
    EXPECT_EQ(sampler.processImages(empty), empty);
    EXPECT_EQ(log.count("Input SharedImageSet is nullptr."), 1u);
    EXPECT_EQ(log.count("Input SharedImageSet is empty."), 1u);
}

TEST(ImageROISampler, PadsCentredWithTheModeOfTheSet)
{
    // 21 → 32 adds 5 before and 6 after, 20 → 32 adds 6 and 6.
    FixedBoxSampler sampler(box({0, 0, 0}, {32, 32, 1}), PaddingMode::Zero, PaddingMode::Clamp);
    auto padded = sampler.extractROI(image({21, 20, 1}).get(), std::nullopt);
    ASSERT_EQ(dims(*padded), Eigen::Vector3i(32, 32, 1));
    EXPECT_EQ(value(*padded, {4, 6, 0}), 0.0);
    EXPECT_EQ(value(*padded, {5, 6, 0}), 0.0);
    EXPECT_EQ(value(*padded, {6, 6, 0}), 1.0);
    EXPECT_EQ(value(*padded, {25, 6, 0}), 20.0);
    EXPECT_EQ(value(*padded, {26, 6, 0}), 0.0) << "zero after the image";
    EXPECT_EQ(value(*padded, {5, 25, 0}), 19 * 21.0);
    EXPECT_EQ(value(*padded, {5, 26, 0}), 0.0);

    // A label map takes the label padding mode: the border voxel repeated.
    auto label = sampler.extractROI(labelMap({20, 20, 1}).get(), std::nullopt);
    EXPECT_EQ(value(*label, {31, 31, 0}), 399.0);
    EXPECT_EQ(value(*label, {0, 0, 0}), 0.0);
    EXPECT_EQ(value(*sampler.extractROI(image({20, 20, 1}).get(), std::nullopt), {31, 31, 0}), 0.0);

    // Within the padded image the box may lie anywhere; beyond it the crop refuses it.
    sampler.box = box({4, 0, 0}, {32, 32, 1});
    EXPECT_NE(errorOf<OperationException>([&] {
                  sampler.extractROI(image({20, 20, 1}).get(), std::nullopt);
              }).find("[ML.CropOperation] Offset + size exceeds image dimensions."),
              std::string::npos);
}

TEST(ImageROISampler, LabelMapsFollowThePaddingModeUntilConfigured)
{
    FixedBoxSampler sampler(box({0, 0, 0}, {32, 32, 1}), PaddingMode::Mirror);
    auto label = labelMap({20, 20, 1});
    EXPECT_EQ(sampler.labelPaddingMode(), PaddingMode::Mirror);
    const auto mirrored = ImageROISampler::padImageToDimensions(label.get(), {32, 32, 1}, PaddingMode::Mirror);
    const auto clamped = ImageROISampler::padImageToDimensions(label.get(), {32, 32, 1}, PaddingMode::Clamp);
    auto out = sampler.extractROI(label.get(), std::nullopt);
    EXPECT_EQ(value(*out, {0, 0, 0}), value(*mirrored, {0, 0, 0}));
    EXPECT_NE(value(*out, {0, 0, 0}), value(*clamped, {0, 0, 0}));

    Properties properties;
    properties.setParam("label_padding_mode", "zero");
    ASSERT_TRUE(sampler.configure(properties));
    EXPECT_EQ(sampler.paddingModeForImage(*label), PaddingMode::Zero);
    EXPECT_EQ(sampler.paddingModeForImage(*image({4, 4, 1})), PaddingMode::Mirror);
    EXPECT_EQ(value(*sampler.extractROI(label.get(), std::nullopt), {0, 0, 0}), 0.0);

    // Numbers are read as well; the configuration writes the words with the accepted ones.
    properties.setParam("label_padding_mode", 2);
    ASSERT_TRUE(sampler.configure(properties));
    EXPECT_EQ(sampler.labelPaddingMode(), PaddingMode::Clamp);
    const Properties written = sampler.configuration();
    EXPECT_EQ(written.paramText("padding_mode"), "mirror");
    EXPECT_EQ(written.paramText("label_padding_mode"), "clamp");
    const auto attributes = written.paramAttributes("padding_mode");
    EXPECT_NE(std::find(attributes.begin(), attributes.end(),
                        std::make_pair(std::string("values"), std::string("zero,mirror,clamp"))),
              attributes.end());

    // The cropped set's record ends with the sampler and its configuration.
    const auto entry = lastRecord(*sampler.extractROI(label.get(), std::nullopt));
    EXPECT_EQ(entry.name, "CenterROISampler");
    EXPECT_EQ(entry.properties, written);
}

TEST(ImageROISampler, ChecksTheBox)
{
    LogCapture log;
    FixedBoxSampler sampler;
    auto set = image({64, 64, 1});
    struct Case
    {
        Eigen::Vector3i extent;
        std::string error;
    };
    for (const Case& c : {Case{{32, 0, 1},
                               "ML.CenterROISampler.extractROI: Got empty ROI. Did you forget to call "
                               "computeROI?"},
                          Case{{32, -1, 1}, "ROI size 32x-1x1 must be positive."},
                          Case{{32, 32, 4}, "ROI size 32x32x4 is invalid for image of size 64x64x1"},
                          Case{{32, 32, 0},
                               "ML.CenterROISampler.extractROI: Got empty ROI. Did you forget to call "
                               "computeROI?"},
                          Case{{-3, 32, 2}, "ROI size -3x32x2 is invalid for image of size 64x64x1"}})
        EXPECT_EQ(errorOf<ImageSamplersException>([&] {
                      sampler.extractROI(set.get(), box({0, 0, 0}, c.extent));
                  }),
                  c.error)
            << c.extent.transpose();
    EXPECT_EQ(errorOf<ImageSamplersException>([&] {
                  sampler.extractROI(nullptr, box({0, 0, 0}, {1, 1, 1}));
              }),
              "ML.CenterROISampler.extractROI: Got empty image.");
    EXPECT_EQ(errorOf<ImageSamplersException>([&] {
                  ImageROISampler::checkRoiSize(image({8, 8, 4}).get(), {4, 4, -1});
              }),
              "ROI size 4x4x-1 must be positive.");

    // Without any box the result is a new, empty set.
    auto empty = sampler.extractROI(set.get(), std::nullopt);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(log.count("extractROI function received an empty ROI - will return an empty SharedImageSet", Log::Warning,
                        ""),
              1u);
}

TEST(ImageROISampler, CropsASliceOfAVolumeOnTheCpu)
{
    GpuPath gpu;
    FixedBoxSampler sampler;
    auto deviceOfCrop = [&](const std::shared_ptr<SharedImageSet>& set, const RegionOfInterest& roi) {
        auto out = sampler.extractROI(set.get(), roi);
        const auto& frame = out->components().get<ProcessingRecordComponent>()->records()[0];
        EXPECT_EQ(frame.size(), 2u);
        EXPECT_EQ(frame[0].name, "CropOperation");
        return frame[0].properties.paramText("device").value_or("");
    };
    auto volume = image({64, 64, 40});
    EXPECT_EQ(deviceOfCrop(volume, box({0, 0, 7}, {64, 64, 1})), "ForceCPU");
    EXPECT_EQ(deviceOfCrop(volume, box({0, 0, 7}, {64, 64, 2})), "GPUIfOpenGl");
    auto out = sampler.extractROI(volume.get(), box({0, 0, 7}, {64, 64, 1}));
    EXPECT_EQ(dims(*out), Eigen::Vector3i(64, 64, 1));
    EXPECT_TRUE(showsRegion(*out, {64, 64, 40}, {0, 0, 7}));

    sampler.setComputingDevice(ComputingDevice::ForceCPU);
    EXPECT_EQ(deviceOfCrop(volume, box({0, 0, 7}, {64, 64, 2})), "ForceCPU");
}

TEST(ImageROISampler, PreprocessRoiSizeReplacesOnlyMinusOne)
{
    EXPECT_EQ(ImageROISampler::preprocessRoiSize({-1, 32, -1}, {100, 80, 1}), Eigen::Vector3i(100, 32, 1));
    EXPECT_EQ(ImageROISampler::preprocessRoiSize({0, -2, 5}, {100, 80, 1}), Eigen::Vector3i(0, -2, 5));
    EXPECT_EQ(ImageROISampler::padImageToDimensions(image({8, 8, 1}).get(), {4, 8, 1}, PaddingMode::Zero), nullptr);
    EXPECT_EQ(ImageROISampler::padImageToDimensions(nullptr, {4, 8, 1}, PaddingMode::Zero), nullptr);
}

TEST(ImageROISampler, ReferenceAndSelection)
{
    // Without a label map a sampler that needs one asks for a box per element, and a missing box empties it.
    LogCapture log;
    FixedBoxSampler sampler;
    sampler.needsLabel = true;
    DataItem item;
    item.set("a", image({8, 8, 1}));
    item.set("b", image({8, 8, 1}));
    sampler.process(item);
    EXPECT_EQ(sampler.calls, 2);
    EXPECT_TRUE(imagesOf(item, "a")->empty());
    EXPECT_TRUE(imagesOf(item, "b")->empty());
    EXPECT_EQ(log.count("extractROI function received an empty ROI"), 2u);

    // With a label map the box comes from it, once.
    FixedBoxSampler labelled(box({2, 2, 0}, {4, 4, 1}));
    labelled.needsLabel = true;
    DataItem withLabel;
    withLabel.set("img", image({8, 8, 1}));
    withLabel.set("label", labelMap({8, 8, 1}));
    labelled.process(withLabel);
    EXPECT_EQ(labelled.calls, 1);
    EXPECT_EQ(dims(*imagesOf(withLabel, "img")), Eigen::Vector3i(4, 4, 1));

    // An explicit selection leaves the other image elements alone.
    FixedBoxSampler selective(box({0, 0, 0}, {4, 4, 1}));
    Properties properties;
    properties.setParam("apply_to", std::vector<std::string>{"img"});
    ASSERT_TRUE(selective.configure(properties));
    DataItem selected;
    selected.set("img", image({8, 8, 1}));
    selected.set("label", labelMap({8, 8, 1}));
    selective.process(selected);
    EXPECT_EQ(dims(*imagesOf(selected, "img")), Eigen::Vector3i(4, 4, 1));
    EXPECT_EQ(dims(*imagesOf(selected, "label")), Eigen::Vector3i(8, 8, 1));
}

/*
 * Checks that a split operation, built by name from properties or directly by its constructor,
 * hands its settings to the sampler it owns and cuts images with it. Most tests put keys into a
 * Properties, create the operation through the factory helper and then compare both the sampler's
 * parameters and the patches that come out. Operation and sampler hold separate parameters, so
 * several checks read the two sides apart. Refused settings show up in two ways: a missing size
 * leaves no operation, whereas a step outside its range throws.
 */
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>
#include <RavelithML/patches/SplitROISampler.h>

#include "SamplerTesting.h"

using namespace SamplerTesting;

namespace {

// Gives null when the properties do not configure the operation, so a test can check a refusal by
// the pointer alone.
std::unique_ptr<Operation> byName(const Properties& properties)
{
    return createByName("SplitIntoPatches", properties);
}

// The pointer must not be null. The reference is valid only as long as the operation, which for a
// temporary means until the end of the full expression. An operation of another class throws
// std::bad_cast.
SplitIntoPatchesOperation& asSplit(const std::unique_ptr<Operation>& op)
{
    return dynamic_cast<SplitIntoPatchesOperation&>(*op);
}

} // namespace

TEST(SplitIntoPatchesOperation, ConfigurationReachesTheSampler)
{
    Properties properties;
    properties.setParam("patch_size", Eigen::Vector3i(64, 64, 64));
    properties.setParam("patch_step_size", 0.5);
    auto op = byName(properties);
    ASSERT_TRUE(op);
    auto& split = asSplit(op);
    EXPECT_EQ(split.name(), "SplitIntoPatchesOperation");
    EXPECT_EQ(split.sampler().p_roiSize.value(), Eigen::Vector3i(64, 64, 64));
    EXPECT_EQ(split.sampler().p_patchStepSize.value(), 0.5);
    EXPECT_TRUE(split.sampler().p_extractAllPatches.value());
    // With dimension changes off, the 64x64x64 patch is cut down to one slice for the flat image
    // below instead of being refused.
    EXPECT_FALSE(split.sampler().p_allowDimensionChange.value());

    // 200×200×1: 2-D patches at 0, 27, 54, 82, 109, 136 on both axes, y running fastest.
    DataItem item;
    item.set("img", image({200, 200, 1}));
    // Replaces the content of "img" by the patch set, which is why the set is fetched from the
    // item only afterwards.
    split.process(item);
    auto patches = imagesOf(item, "img");
    ASSERT_EQ(patches->size(), 36);
    EXPECT_EQ(dims(*patches, 0), Eigen::Vector3i(64, 64, 1));
    const auto& infos = patches->components().get<PatchesFromImageDataComponent>()->patches();
    const std::vector<int> origins = {0, 27, 54, 82, 109, 136};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(infos[size_t(k)].offset, Eigen::Vector3i(0, origins[size_t(k)], 0));
    // Six origins per axis give 36 patches, and patch k starts at x origin k / 6 and y origin k %
    // 6, so 35 is the far corner.
    EXPECT_EQ(infos[35].offset, Eigen::Vector3i(136, 136, 0));
    EXPECT_EQ(split.computeROIs(image({200, 200, 1}).get()).size(), 36u);

    // The size is read as three numbers or one; two leave the operation unmade.
    properties.setParam("patch_size", std::vector<int>{64, 64});
    EXPECT_FALSE(byName(properties));
    properties.setParam("patch_size", 64);
    EXPECT_EQ(asSplit(byName(properties)).sampler().p_roiSize.value(), Eigen::Vector3i(64, 64, 64));
}

TEST(SplitIntoPatchesOperation, ShortImagesArePaddedWithTheSamplersMode)
{
    // Returns the last voxel of the first row, which lies in the padding: patch x 63 is image x
    // 56, beyond the last column 49. Clamp therefore reads 49 and zero padding reads 0.
    auto padValue = [](const Properties& properties) {
        auto op = byName(properties);
        // The ASSERT macros cannot be used here, since they need a function that returns void.
        EXPECT_TRUE(op);
        auto patches = asSplit(op).processImages(image({50, 64, 1}));
        EXPECT_EQ(patches->size(), 1);
        // 7 voxels added before the image's first column (whose first voxel is 0) and 7 after its last (49).
        return value(*patches, {63, 0, 0});
    };
    Properties properties;
    properties.setParam("patch_size", std::vector<int>{64, 64, 1});
    EXPECT_EQ(padValue(properties), 49.0) << "Clamp, the sampler's own mode";
    // Without a "padding_mode" key the operation's own parameter reads Mirror, although the
    // patches above were padded by clamping.
    EXPECT_EQ(asSplit(byName(properties)).p_paddingMode.value(), PaddingMode::Mirror);
    properties.setParam("padding_mode", "zero");
    EXPECT_EQ(padValue(properties), 0.0);
    EXPECT_EQ(asSplit(byName(properties)).p_paddingMode.value(), PaddingMode::Zero);
    // The key changes the mode for images only; label maps keep clamping.
    EXPECT_EQ(asSplit(byName(properties)).sampler().labelPaddingMode(), PaddingMode::Clamp);

    // The constructor's mode stays with the operation.
    SplitIntoPatchesOperation constructed({64, 64, 1}, 0.8, PaddingMode::Zero);
    EXPECT_EQ(value(*constructed.processImages(image({50, 64, 1})), {63, 0, 0}), 49.0);
}

TEST(SplitIntoPatchesOperation, KeysOnlyTheSamplerKnowsAreWarnedAboutAndApplied)
{
    // Must exist before the operation is created, because the warning is logged during
    // configuration.
    LogCapture log;
    Properties properties;
    properties.setParam("patch_size", Eigen::Vector3i(64, 64, 64));
    properties.setParam("allow_dimension_change", true);
    auto op = byName(properties);
    ASSERT_TRUE(op);
    EXPECT_EQ(log.count("Parameter 'allow_dimension_change' was specified but not used during the configuration of "
                        "the operation.",
                        Log::Warning, "ML.SplitIntoPatchesOperation"),
              1u);
    // The exception proves that the key reached the sampler despite the warning: with dimension
    // changes allowed, a patch 64 deep does not fit a single slice and is no longer reduced.
    EXPECT_EQ(errorOf<ImageSamplersException>([&] {
                  asSplit(op).computeROIs(image({128, 128, 1}).get());
              }),
              "ROI size 64x64x64 is invalid for image of size 128x128x1");
}

TEST(SplitIntoPatchesOperation, Failures)
{
    LogCapture log;
    SplitIntoPatchesOperation op;
    Properties properties;
    properties.setParam("patch_step_size", 0.5);
    // Both names are looked up before giving up, so each is reported missing once. The counts are
    // taken before the next creation, which would log them again.
    EXPECT_FALSE(op.configure(properties));
    EXPECT_EQ(log.count("Missing required configure parameter 'patch_size'"), 1u);
    EXPECT_EQ(log.count("Missing required configure parameter 'roi_size'"), 1u);
    EXPECT_EQ(byName(properties), nullptr);

    // A "roi_size" alone is the patch size: nothing is missing, and the operation records that size.
    const size_t missing = log.count("Missing required configure parameter");
    Properties roiOnly;
    roiOnly.setParam("roi_size", Eigen::Vector3i(4, 4, 2));
    auto fromRoi = byName(roiOnly);
    ASSERT_TRUE(fromRoi);
    EXPECT_EQ(log.count("Missing required configure parameter"), missing);
    EXPECT_EQ(asSplit(fromRoi).p_patchSize.value(), Eigen::Vector3i(4, 4, 2));
    EXPECT_EQ(asSplit(fromRoi).sampler().p_roiSize.value(), Eigen::Vector3i(4, 4, 2));

    const std::string stepError = "[ML.SplitROISampler] `patch_step_size` value must be in range (0, 1].";
    // The same properties are reused, so the bad step now meets a valid size and the step check is
    // reached.
    properties.setParam("patch_size", 8);
    properties.setParam("patch_step_size", 1.5);
    // errorOf catches only the class given, so these checks also fix the exception type; another
    // type would escape and fail the test.
    EXPECT_EQ(errorOf<OperationException>([&] { op.configure(properties); }), stepError);
    EXPECT_EQ(errorOf<OperationException>([&] {
                  SplitIntoPatchesOperation({8, 8, 1}, 0.0, PaddingMode::Zero);
              }),
              stepError);

    SplitIntoPatchesOperation split({8, 8, 1}, 0.8, PaddingMode::Zero);
    EXPECT_EQ(errorOf<OperationException>([&] {
                  split.processImages(image({16, 16, 1}, 2));
              }),
              "[ML.SplitROISampler] Samplers only work for single-frame image sets, please split the image set "
              "beforehand.");
    DataItem item;
    item.set("img", image({16, 16, 1}));
    item.set("points", keypoints(2));
    // The image has one frame and the keypoints have two, so the item has no common batch size.
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { split.process(item); }),
              "SplitROISampler needs an input item with consistent batch size.");
}

TEST(SplitIntoPatchesOperation, PatchByPatchAccess)
{
    SplitIntoPatchesOperation split({64, 64, 1}, 0.8, PaddingMode::Mirror);
    DataItem item;
    item.set("img", image({100, 50, 1}));
    item.set("points", keypoints());
    // Along x, 100 voxels need the origins 0 and 36. Along y, 50 voxels are padded to 64 and need
    // one, so the grid has two regions.
    const auto grid = split.computeROIs(imagesOf(item, "img").get());
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_EQ(grid.back().offset, Eigen::Vector3i(36, 0, 0));
    for (const RegionOfInterest& roi : grid)
    {
        // Each call cuts from the same untouched item, which lets a caller walk the grid without
        // holding all patches at once.
        DataItem patch = split.sampleFromROI(item, roi);
        EXPECT_EQ(dims(*imagesOf(patch, "img")), Eigen::Vector3i(64, 64, 1));
        EXPECT_TRUE(patch.contains("points"));
    }
    EXPECT_EQ(dims(*imagesOf(item, "img")), Eigen::Vector3i(100, 50, 1));
}

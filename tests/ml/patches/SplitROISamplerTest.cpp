/*
 * Checks how the sampler lays a grid of overlapping patches over an image and how it cuts images
 * and whole data items along that grid. Grid tests call computeROIs alone and compare offsets; the
 * others run process, processImages or sampleFromROI and read back voxels and the patch records
 * attached to the result. Test images hold their own voxel index, so a patch's values reveal where
 * it was cut. Offsets count from the first voxel of the padded image when the source is shorter
 * than the patch. In all-patches mode an item gets one frame per grid region, otherwise one
 * randomly chosen region.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/patches/SplitROISampler.h>

#include "SamplerTesting.h"

using namespace SamplerTesting;

namespace {

// Keeps one entry per region without removing repeats, so it equals the origins of the x axis only
// if y and z have a single origin each.
std::vector<int> originsAlongX(const std::vector<RegionOfInterest>& grid)
{
    std::vector<int> xs;
    for (const RegionOfInterest& roi : grid)
        xs.push_back(roi.offset.x());
    return xs;
}

std::vector<Eigen::Vector3i> offsets(const std::vector<RegionOfInterest>& grid)
{
    std::vector<Eigen::Vector3i> result;
    for (const RegionOfInterest& roi : grid)
        result.push_back(roi.offset);
    return result;
}

// A set without patch records gives the shared empty list, so a size check fails instead of a null
// pointer being read. Otherwise the reference points into the set, which must outlive it.
const std::vector<PatchInfo>& patchesOf(const SharedImageSet& set)
{
    static const std::vector<PatchInfo> none;
    const auto* component = set.components().get<PatchesFromImageDataComponent>();
    return component ? component->patches() : none;
}

} // namespace

TEST(SplitROISampler, GridOriginsAlongOneAxis)
{
    // One row per image length: the gaps number the free distance divided by the step, rounded up,
    // and the origins are spread evenly and rounded. For 200 voxels at 0.5 the distance is 136 and
    // the step 32, giving 4.25, so 5 gaps of 27.2 and origins 0, 27, 54, 82, 109, 136.
    struct Case
    {
        int size;
        // Fraction of the patch extent, not voxels: 0.8 of a 64 patch asks for at most 51.2 voxels
        // between origins.
        double step;
        std::vector<int> origins;
        // Stands last with a default so that rows for the usual 64 voxel patch can leave it out.
        int patch = 64;
    };
    // A step below one voxel (a patch of one voxel along the axis, as slices of a volume are, or a tiny step) gives
    // every voxel once: an origin given twice would be predicted twice and count twice in the recombination.
    for (const Case& c :
         {Case{100, 0.8, {0, 36}}, Case{64, 0.8, {0}}, Case{50, 0.8, {0}}, Case{200, 0.5, {0, 27, 54, 82, 109, 136}},
          Case{250, 1.0, {0, 62, 124, 186}}, Case{256, 1.0, {0, 64, 128, 192}}, Case{69, 0.05, {0, 3, 5}},
          Case{69, 0.01, {0, 1, 2, 3, 4, 5}}, Case{5, 0.8, {0, 1, 2, 3, 4}, 1}, Case{6, 0.4, {0, 1, 2, 3, 4}, 2},
          Case{7, 1e-5, {0, 1, 2, 3, 4}, 3}})
    {
        // The third argument selects all-patches mode and the fourth allows dimension changes. The
        // patch fills y and z exactly, so only x can have several origins.
        SplitROISampler sampler(Eigen::Vector3i(c.patch, 64, 1), c.step, true, true);
        const auto grid = sampler.computeROIs(image({c.size, 64, 1}).get());
        EXPECT_EQ(originsAlongX(grid), c.origins) << c.size << " at " << c.step;
        // The extent stays full even for the 50 voxel image, whose single region is larger than
        // the image and relies on padding.
        for (const RegionOfInterest& roi : grid)
            EXPECT_EQ(roi.extent, Eigen::Vector3i(c.patch, 64, 1));
    }
}

TEST(SplitROISampler, GridOrderAndDimensionChange)
{
    // x origins outermost, z fastest.
    SplitROISampler sampler(Eigen::Vector3i(64, 64, 64), 0.8, true, true);
    EXPECT_EQ(offsets(sampler.computeROIs(image({100, 64, 100}).get())),
              (std::vector<Eigen::Vector3i>{{0, 0, 0}, {0, 0, 36}, {36, 0, 0}, {36, 0, 36}}));
    // Parameters are read at each call, so the same sampler can be given a new size between grids.
    sampler.p_roiSize = Eigen::Vector3i(64, 64, 1);
    EXPECT_EQ(offsets(sampler.computeROIs(image({100, 100, 1}).get())),
              (std::vector<Eigen::Vector3i>{{0, 0, 0}, {0, 36, 0}, {36, 0, 0}, {36, 36, 0}}));
    EXPECT_EQ(sampler.computeROIs(image({64, 64, 1}).get()), (std::vector<RegionOfInterest>{{{0, 0, 0}, {64, 64, 1}}}));

    // A 3-D patch on a 2-D image: reduced to one slice when dimension changes are not allowed.
    sampler.p_roiSize = Eigen::Vector3i(64, 64, 64);
    auto slice = image({256, 256, 1});
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.computeROIs(slice.get()); }),
              "ROI size 64x64x64 is invalid for image of size 256x256x1");
    sampler.p_allowDimensionChange = false;
    const auto grid = sampler.computeROIs(slice.get());
    // Along 256 voxels the free distance is 192 and the step 51.2, giving 3.75, so 4 gaps of 48
    // and 5 origins per axis, 25 in all.
    ASSERT_EQ(grid.size(), 25u);
    for (const RegionOfInterest& roi : grid)
        EXPECT_EQ(roi.extent, Eigen::Vector3i(64, 64, 1));
    // With five y origins per x origin, index 6 is the second origin on both axes.
    EXPECT_EQ(grid[6].offset, Eigen::Vector3i(48, 48, 0));
    EXPECT_EQ(grid[24].offset, Eigen::Vector3i(192, 192, 0));
    EXPECT_EQ(sampler.computeROIs(slice.get()), grid) << "the same image gives the same grid";

    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.computeROIs(nullptr); }), "Got empty image.");
}

// Zero is excluded and one is included. The range is checked by the constructor as well as by
// configure, so neither way leads to a sampler with a bad step.
TEST(SplitROISampler, StepMustLieInZeroToOne)
{
    const std::string error = "[ML.SplitROISampler] `patch_step_size` value must be in range (0, 1].";
    for (const double step : {0.0, 1.5, -0.2})
        EXPECT_EQ(errorOf<OperationException>([&] { SplitROISampler(Eigen::Vector3i(8, 8, 1), step, true, true); }),
                  error)
            << step;
    // A step of exactly 1 is accepted, and a two-dimensional size gets a depth of one voxel.
    SplitROISampler sampler(Eigen::Vector2i(8, 8), 1.0, false, true);
    EXPECT_EQ(sampler.p_roiSize.value(), Eigen::Vector3i(8, 8, 1));
    Properties properties;
    properties.setParam("roi_size", Eigen::Vector3i(8, 8, 1));
    properties.setParam("patch_step_size", 0.0);
    EXPECT_EQ(errorOf<OperationException>([&] { sampler.configure(properties); }), error);

    // A step so far below a voxel that no int counts the origins of an axis is refused by its key.
    SplitROISampler tiny(Eigen::Vector3i(64, 64, 1), 1e-300, true, true);
    // The step is above zero, so the constructor accepts it and the refusal comes once the image
    // size is known: 36 free voxels divided by 64e-300 is 5.625e+299.
    EXPECT_EQ(errorOf<OperationException>([&] {
                  tiny.computeROIs(image({100, 64, 1}).get());
              }),
              "[ML.SplitROISampler] Parameter 'patch_step_size' asks for 5.625e+299 patch origins along an axis of "
              "100 voxels, more than a grid can hold");
}

TEST(SplitROISampler, AllPatchesModeSplitsImagesAndRepeatsOtherElements)
{
    SplitROISampler sampler(Eigen::Vector3i(64, 64, 1), 0.8, true, true);
    auto source = image({100, 100, 1});
    // Uneven spacing makes the geometry comparison below meaningful, since a default descriptor
    // would not match it.
    source->get(0)->setSpacing(Eigen::Vector3d(0.5, 2, 1));
    DataItem item;
    item.set("img", source);
    item.set("points", keypoints());
    sampler.process(item);

    auto patches = imagesOf(item, "img");
    ASSERT_EQ(patches->size(), 4);
    const std::vector<Eigen::Vector3i> expected = {{0, 0, 0}, {0, 36, 0}, {36, 0, 0}, {36, 36, 0}};
    const auto& infos = patchesOf(*patches);
    ASSERT_EQ(infos.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(dims(*patches, k), Eigen::Vector3i(64, 64, 1));
        // Patch 3 starts at (36, 36), so its first voxel must hold 36 + 100 * 36 = 3636.
        EXPECT_TRUE(showsRegion(*patches, {100, 100, 1}, expected[size_t(k)], k)) << k;
        EXPECT_EQ(infos[size_t(k)].offset, expected[size_t(k)]);
        EXPECT_EQ(infos[size_t(k)].size, Eigen::Vector3i(64, 64, 1));
        // No axis needed padding, so the recorded geometry is exactly that of the source.
        EXPECT_EQ(infos[size_t(k)].originalDescriptorWorld, source->get(0)->descriptorWorld());
    }
    const auto* points = dynamic_cast<const KeypointsElement*>(item.get("points"));
    ASSERT_TRUE(points);
    ASSERT_EQ(points->keypoints()->size(), 4);
    // Each patch gets the full keypoints, neither cropped nor shifted to the patch, which keeps
    // the batch size equal for all elements.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(points->keypoints()->keypoints[size_t(k)], keypoints().keypoints[0]);
    EXPECT_EQ(item.batchSize(), 4u);
    EXPECT_EQ(dims(*source), Eigen::Vector3i(100, 100, 1)) << "the input set stays as it was";

    // An image that fits into one patch gives one frame; the other elements are not touched.
    DataItem small;
    small.set("img", image({64, 64, 1}));
    small.set("points", keypoints());
    // Holds the content pointer, so the comparison after processing detects a replaced copy even
    // if its values were equal.
    const auto before = small.get("points")->content();
    sampler.process(small);
    EXPECT_EQ(imagesOf(small, "img")->size(), 1);
    EXPECT_EQ(small.get("points")->content(), before);
}

TEST(SplitROISampler, ShortImagesArePaddedAndRecordThePaddedGeometry)
{
    SplitROISampler sampler(Eigen::Vector3i(64, 64, 1), 0.8, true, true);
    // Only x is too short, so it is padded from 50 to 64 voxels, while y keeps its 100 voxels and
    // gets the origins 0 and 36.
    auto patches = sampler.processImages(image({50, 100, 1}));
    ASSERT_EQ(patches->size(), 2);
    EXPECT_EQ(dims(*patches, 0), Eigen::Vector3i(64, 64, 1));
    // Clamp: 7 voxels before the image repeat its first column.
    EXPECT_EQ(value(*patches, {0, 0, 0}, 0), 0.0);
    // Patch x 7 is image x 0, and row 1 starts at value 50.
    EXPECT_EQ(value(*patches, {7, 1, 0}, 0), 50.0);
    EXPECT_EQ(value(*patches, {8, 1, 0}, 0), 51.0);
    // Patch x 63 would be image x 56; clamping reads column 49 of row 1, which is 50 + 49 = 99.
    EXPECT_EQ(value(*patches, {63, 1, 0}, 0), 99.0);
    const auto& infos = patchesOf(*patches);
    ASSERT_EQ(infos.size(), 2u);
    // The record describes the padded image, 64 voxels wide, because the offsets refer to it.
    // Paired with the unpadded geometry they would place a patch 7 voxels off along x.
    EXPECT_EQ(infos[1].originalDescriptorWorld.dimensions(), Eigen::Vector3i(64, 100, 1));
    EXPECT_EQ(infos[1].offset, Eigen::Vector3i(0, 36, 0));

    // The padded copy is placed around the source: its first voxel lies 7 voxels before.
    auto source = image({50, 100, 1});
    EXPECT_TRUE(infos[0].originalDescriptorWorld.pixelToWorld({7, 0, 0}).isApprox(
        source->get(0)->descriptorWorld().pixelToWorld({0, 0, 0})));
}

// The checks run from the item as a whole to the geometry of its images, and each case breaks one
// condition only.
TEST(SplitROISampler, ItemChecks)
{
    SplitROISampler sampler(Eigen::Vector3i(8, 8, 1), 0.8, true, true);
    DataItem inconsistent;
    inconsistent.set("img", image({16, 16, 1}));
    inconsistent.set("points", keypoints(2));
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.process(inconsistent); }),
              "SplitROISampler needs an input item with consistent batch size.");

    // Here the batch size is consistent but 2, which is refused separately. The direct image call
    // refuses the same set with another exception class and wording.
    DataItem batch;
    batch.set("img", image({16, 16, 1}, 2));
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.process(batch); }),
              "Samplers only work for single-frame image sets, please split the data item beforehand.");
    EXPECT_EQ(errorOf<OperationException>([&] {
                  sampler.processImages(image({16, 16, 1}, 2));
              }),
              "[ML.SplitROISampler] Samplers only work for single-frame image sets, please split the image set "
              "beforehand.");

    DataItem mismatched;
    mismatched.set("img", image({16, 16, 1}));
    mismatched.set("other", image({16, 12, 1}));
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.process(mismatched); }),
              "Input item contains image elements with spatially incompatible images");
    // Equal dimensions are not enough: the spacing differs, so one offset would cover different
    // places in the two images.
    DataItem spaced;
    spaced.set("img", image({16, 16, 1}));
    spaced.set("other", image({16, 16, 1}));
    imagesOf(spaced, "other")->get(0)->setSpacing(Eigen::Vector3d(2, 1, 1));
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.process(spaced); }),
              "Input item contains image elements with spatially incompatible images");
    // A split would have left 9 frames here, so the item is still whole after the exception and
    // can be used again below.
    EXPECT_EQ(imagesOf(spaced, "img")->size(), 1) << "nothing split before the check";

    // Pixel type and channels do not count; without all-patches mode nothing is compared.
    DataItem compatible;
    compatible.set("img", image({16, 16, 1}));
    compatible.set("other", TestImages::set(1, 16, 16, 1, 2, PixelTypes::UBYTE));
    sampler.process(compatible);
    // Along 16 voxels the free distance is 8 and the step 6.4, giving 1.25, so 2 gaps, the origins
    // 0, 4, 8 and 3 x 3 patches.
    EXPECT_EQ(imagesOf(compatible, "other")->size(), 9);

    sampler.p_extractAllPatches = false;
    // The item refused above now passes, and each image is cut to a single patch.
    sampler.process(spaced);
    EXPECT_EQ(dims(*imagesOf(spaced, "other")), Eigen::Vector3i(8, 8, 1));
    EXPECT_EQ(patchesOf(*imagesOf(spaced, "other")).size(), 1u);
}

TEST(SplitROISampler, OnePatchModeCutsOneRandomRegionOfTheGrid)
{
    SplitROISampler sampler(Eigen::Vector3i(64, 64, 1), 0.8, false, true);
    // A fixed seed makes the draws repeatable, which the count of regions seen after 40 rounds
    // depends on.
    sampler.seedRandomEngine(5);
    auto source = image({100, 100, 1});
    // The full grid of four regions is returned even in one-patch mode; the random choice is made
    // only when cutting.
    const auto grid = sampler.computeROIs(source.get());
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < 40; ++i)
    {
        DataItem item;
        // The same source goes into every round, which works because processing replaces the
        // item's content and leaves the set alone.
        item.set("img", source);
        item.set("label", labelMap({100, 100, 1}));
        sampler.process(item);
        // The item still holds both sets, so these references stay valid after the temporary
        // pointers are gone.
        const auto& img = patchesOf(*imagesOf(item, "img"));
        const auto& label = patchesOf(*imagesOf(item, "label"));
        ASSERT_EQ(img.size(), 1u);
        ASSERT_EQ(label.size(), 1u);
        EXPECT_EQ(img[0].offset, label[0].offset) << "one region for the whole item";
        EXPECT_TRUE(showsRegion(*imagesOf(item, "img"), {100, 100, 1}, img[0].offset));
        seen.insert({img[0].offset.x(), img[0].offset.y()});
    }
    // Equality means that every region of the grid was drawn at least once and that none lies
    // outside the 2 x 2 origins.
    EXPECT_EQ(seen.size(), grid.size());

    auto one = sampler.processImages(source);
    EXPECT_EQ(one->size(), 1);
    EXPECT_EQ(patchesOf(*one).size(), 1u);
}

TEST(SplitROISampler, SampleFromROILeavesTheInputAndKeepsTheOrder)
{
    SplitROISampler sampler(Eigen::Vector3i(64, 64, 1), 0.8, true, true);
    auto source = image({100, 50, 1});
    auto label = labelMap({100, 50, 1});
    DataItem item;
    // The names are set in an order that is not alphabetical, so a result sorted by name would be
    // noticed.
    item.set("label", label);
    item.set("points", keypoints());
    item.set("img", source);
    const auto points = item.get("points")->content();

    // The region is 64 high although the source has 50 rows, so it is valid only in the padded
    // image of 100 x 64 voxels.
    const RegionOfInterest roi{{36, 0, 0}, {64, 64, 1}};
    DataItem patch = sampler.sampleFromROI(item, roi);

    std::vector<std::string> names;
    for (const auto& [name, element] : patch.elements())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"label", "points", "img"}));
    EXPECT_EQ(item.get("img")->content(), source);
    EXPECT_EQ(item.get("label")->content(), label);
    EXPECT_EQ(item.get("points")->content(), points);
    EXPECT_EQ(dims(*source), Eigen::Vector3i(100, 50, 1));
    // The patch record belongs to the cut set only; the source must not gain one.
    EXPECT_EQ(source->components().get<PatchesFromImageDataComponent>(), nullptr);

    for (const char* name : {"img", "label"})
    {
        auto cut = imagesOf(patch, name);
        EXPECT_EQ(dims(*cut), Eigen::Vector3i(64, 64, 1)) << name;
        ASSERT_EQ(patchesOf(*cut).size(), 1u);
        EXPECT_EQ(patchesOf(*cut)[0].offset, roi.offset);
        EXPECT_EQ(patchesOf(*cut)[0].size, roi.extent);
        EXPECT_EQ(patchesOf(*cut)[0].originalDescriptorWorld.dimensions(), Eigen::Vector3i(100, 64, 1));
    }
    // The label tag must survive cutting, since later steps could not tell the label map from an
    // image without it.
    EXPECT_TRUE(isTarget(*imagesOf(patch, "label")));
    // Elements that are not images are copied: the content is another object with equal values, so
    // changing the patch's keypoints leaves those of the input item alone.
    EXPECT_NE(patch.get("points")->content(), points);
    const auto* copied = dynamic_cast<const KeypointsElement*>(patch.get("points"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->keypoints()->keypoints, keypoints().keypoints);
}

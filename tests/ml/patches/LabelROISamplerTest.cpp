/*
 * Checks how a label-guided crop sampler turns voxels of a byte label map into boxes, against
 * hand-computed offsets and a reference random generator. The helpers build a zeroed map, write
 * single voxels into its memory and set the sampler's properties directly; the tests then call
 * computeROI for the bare box or process for the crops of an item. Sampler state lasts between
 * calls, so a property or seed holds until it is set again. The exact comparisons rest on the
 * sampler's draw order: list index first, then position in that list.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/patches/LabelROISampler.h>

#include "SamplerTesting.h"

#include <Ravelith/Data/Data.h>

#include <algorithm>
#include <set>

using namespace SamplerTesting;

namespace {

/// A uint8 label map (label modality, target tag) of the size, all zero.
std::shared_ptr<SharedImageSet> byteLabels(const Eigen::Vector3i& size, PixelType type = PixelTypes::UBYTE)
{
    auto set = std::make_shared<SharedImageSet>(MemImage::zeros(ImageDescriptor(type, size)));
    // Without this modality computeROI throws, even when the set carries the target tag.
    set->setModality(Data::LABEL);
    tagAsTarget(*set);
    return set;
}

// Gives a reference into the map's own memory, so an assignment changes the set. Voxel (5, 5) of a
// 10 x 10 map is byte 5 + 10 * 5 = 55. Coordinates are not checked, and the pixels must be bytes.
uint8_t& at(SharedImageSet& set, int x, int y, int z = 0)
{
    const Eigen::Vector3i d = dims(set);
    return static_cast<uint8_t*>(set.get(-1)->mem()->data())[x + d.x() * (y + d.y() * z)];
}

// Writes the properties directly instead of going through configure(), so the fallback sampler
// keeps the size and seed it had. Leaving out the last argument switches boundary sampling off
// again.
void configureWith(LabelROISampler& sampler, const Eigen::Vector3i& roi, std::vector<int> values,
                   bool boundaries = false)
{
    sampler.p_roiSize = roi;
    sampler.p_labelsValues = std::move(values);
    sampler.p_sampleBoundariesOnly = boundaries;
}

// Uses EXPECT because the ASSERT macros do not work in a function that returns a value. Without a
// box the failure is recorded and an offset that no test expects is returned.
Eigen::Vector3i offsetOf(const LabelROISampler& sampler, const SharedImageSet& labels)
{
    const auto roi = sampler.computeROI(&labels);
    EXPECT_TRUE(roi);
    return roi ? roi->offset : Eigen::Vector3i(-99, -99, -99);
}

} // namespace

// A box starts at voxel - size / 2 in integer division and is then shifted inside: voxel 5 with
// size 4 starts at 3, voxel 0 would start at -2 and moves to 0, voxel 9 would start at 7 and moves
// to 10 - 4 = 6. Size 5 also starts at 3, since 5 / 2 is 2.
TEST(LabelROISampler, CentresTheBoxOnTheVoxelAndKeepsItInside)
{
    LabelROISampler sampler;
    struct Case
    {
        Eigen::Vector2i voxel;
        Eigen::Vector3i roi, offset;
    };
    for (const Case& c : {Case{{5, 5}, {4, 4, 1}, {3, 3, 0}}, Case{{0, 0}, {4, 4, 1}, {0, 0, 0}},
                          Case{{9, 9}, {4, 4, 1}, {6, 6, 0}}, Case{{5, 5}, {5, 5, 1}, {3, 3, 0}}})
    {
        auto labels = byteLabels({10, 10, 1});
        // One labelled voxel means one candidate, so the result needs no seed.
        at(*labels, c.voxel.x(), c.voxel.y()) = 1;
        configureWith(sampler, c.roi, {1});
        EXPECT_EQ(offsetOf(sampler, *labels), c.offset) << c.voxel.transpose() << " / " << c.roi.transpose();
    }

    // A map smaller than the box is padded first: the box fits the padded map exactly.
    auto small = byteLabels({8, 8, 1});
    at(*small, 3, 3) = 1;
    configureWith(sampler, {16, 16, 1}, {1});
    const auto roi = sampler.computeROI(small.get());
    ASSERT_TRUE(roi);
    EXPECT_EQ(roi->offset, Eigen::Vector3i(0, 0, 0));
    EXPECT_EQ(roi->extent, Eigen::Vector3i(16, 16, 1));

    // Through process, the box is cut out of the image and the label map alike.
    auto labels = byteLabels({10, 10, 1});
    at(*labels, 5, 5) = 1;
    DataItem item;
    item.set("img", image({10, 10, 1}));
    item.set("label", labels);
    configureWith(sampler, {4, 4, 1}, {1});
    sampler.process(item);
    EXPECT_TRUE(showsRegion(*imagesOf(item, "img"), {10, 10, 1}, {3, 3, 0}));
    // The labelled voxel lies at 5 - 3 = 2 on both axes of the crop.
    EXPECT_EQ(value(*imagesOf(item, "label"), {2, 2, 0}), 1.0);
}

// Each listed value has its own list of voxels. A list is drawn first and a voxel from it second,
// so 10 voxels weigh as much as 1000; drawing from all voxels at once would hit a 2 only about
// 2000 * 10 / 1010 = 20 times.
TEST(LabelROISampler, EveryListedValueIsEquallyLikelyWithTwoDrawsPerBox)
{
    auto labels = byteLabels({40, 40, 1});
    for (int i = 0; i < 1000; ++i)
        at(*labels, i % 40, i / 40) = 1;
    for (int i = 0; i < 10; ++i)
        at(*labels, i, 39) = 2;

    LabelROISampler sampler;
    const auto countOfTwo = [&](std::vector<int> values) {
        // A one-voxel box starts at the drawn voxel itself, so its offset can be looked up in the
        // map.
        configureWith(sampler, {1, 1, 1}, std::move(values));
        // Reseeding gives each value list the same random stream, which lets the counts of {2,
        // 300, 1} and {2, 1} be compared exactly.
        sampler.seedRandomEngine(5);
        int twos = 0;
        for (int i = 0; i < 2000; ++i)
        {
            const Eigen::Vector3i o = offsetOf(sampler, *labels);
            twos += at(*labels, o.x(), o.y()) == 2;
        }
        return twos;
    };
    EXPECT_NEAR(countOfTwo({1, 2}), 1000, 100);
    EXPECT_NEAR(countOfTwo({1, 1, 2}), 667, 100) << "a value listed twice counts twice";
    EXPECT_EQ(countOfTwo({2, 300, 1}), countOfTwo({2, 1})) << "300 never matches, its list is dropped";

    // Two draws per box from the sampler's own generator: list index, then position.
    configureWith(sampler, {1, 1, 1}, {1, 2});
    sampler.seedRandomEngine(9);
    Random::Generator reference(9);
    for (int i = 0; i < 20; ++i)
    {
        const auto list = reference.getUniformInteger<unsigned long>(0, 1);
        const auto position = reference.getUniformInteger<unsigned long>(0, list == 0 ? 999 : 9);
        // Lists are in scan order with x fastest: position 85 of value 1 is voxel (5, 2). The ten
        // voxels of value 2 lie in row 39, so their position is x itself.
        const Eigen::Vector3i expected = list == 0 ? Eigen::Vector3i(int(position % 40), int(position / 40), 0)
                                                   : Eigen::Vector3i(int(position), 39, 0);
        EXPECT_EQ(offsetOf(sampler, *labels), expected);
    }
}

TEST(LabelROISampler, BoundaryVoxelsOnly)
{
    LabelROISampler sampler;
    // With the fallback on, a map without boundary voxels would still give a box, and the checks
    // for no box would fail.
    sampler.p_fallbackToRandom = false;

    // A filled map has no boundary: the image border is none.
    auto filled = byteLabels({6, 6, 1});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            at(*filled, x, y) = 1;
    configureWith(sampler, {1, 1, 1}, {1}, true);
    EXPECT_FALSE(sampler.computeROI(filled.get()));

    // A disc: exactly the voxels with a direct or diagonal neighbour outside it.
    auto disc = byteLabels({21, 21, 1});
    std::set<std::array<int, 3>> ring;
    // Radius 6 about (10, 10) covers voxels 4 to 16, so the disc stays clear of the map border and
    // no 3 x 3 box around its voxels gets shifted.
    const auto inside = [](int x, int y) { return (x - 10) * (x - 10) + (y - 10) * (y - 10) <= 36; };
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            if (inside(x, y))
            {
                at(*disc, x, y) = 1;
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        edge = edge || !inside(x + dx, y + dy);
                if (edge)
                    ring.insert({x, y, 0});
            }
    configureWith(sampler, {3, 3, 1}, {1}, true);
    std::set<std::array<int, 3>> centres;
    // A 3 x 3 box starts one voxel before its centre, so adding 1 to x and y gives back the drawn
    // voxel. The ring has fewer than 13 * 13 = 169 voxels, so 6000 draws leave practically none of
    // them out.
    for (const auto& o : [&] {
             std::set<std::array<int, 3>> offsets;
             sampler.seedRandomEngine(1);
             for (int i = 0; i < 6000; ++i)
                 if (const auto roi = sampler.computeROI(disc.get()))
                     offsets.insert({roi->offset.x(), roi->offset.y(), roi->offset.z()});
             return offsets;
         }())
        centres.insert({o[0] + 1, o[1] + 1, 0});
    EXPECT_EQ(centres, ring);

    // A 2-D box in a volume ignores the slices above and below.
    auto volume = byteLabels({5, 5, 3});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            at(*volume, x, y, 1) = 1;
    // The box is wider than the 5 x 5 slice as well, so padding around the filled slice must not
    // create a boundary either.
    configureWith(sampler, {32, 32, 1}, {1}, true);
    EXPECT_FALSE(sampler.computeROI(volume.get()));
    configureWith(sampler, {1, 1, 1}, {1}, true);
    // A depth above 1 brings the empty slices 0 and 2 into the neighbour test, which turns the
    // voxels of the filled middle slice into boundary voxels.
    sampler.p_roiSize = Eigen::Vector3i(1, 1, 2);
    EXPECT_TRUE(sampler.computeROI(volume.get())) << "with a box two slices deep, z neighbours count";
}

TEST(LabelROISampler, BoundaryScanOfLargeVolumesRepeatsUnderTheSameSeed)
{
    // More than 8 slices: the scan runs in parallel, the drawn voxels must not depend on thread timing.
    auto volume = byteLabels({12, 12, 40});
    // Each slice holds an 8 x 8 block whose boundary ring has 64 - 36 = 28 voxels. The first and
    // last slices add no more, because the border of the volume is no boundary.
    for (int z = 0; z < 40; ++z)
        for (int y = 2; y < 10; ++y)
            for (int x = 2; x < 10; ++x)
                at(*volume, x, y, z) = 1;
    LabelROISampler sampler;
    configureWith(sampler, {3, 3, 3}, {1}, true);
    std::vector<Eigen::Vector3i> first;
    for (int run = 0; run < 6; ++run)
    {
        sampler.seedRandomEngine(4);
        std::vector<Eigen::Vector3i> offsets;
        for (int i = 0; i < 30; ++i)
            offsets.push_back(offsetOf(sampler, *volume));
        if (run == 0)
            first = offsets;
        else
            EXPECT_EQ(offsets, first) << "run " << run;
    }
    // Positions are in scan order: the first draws of a fixed reference name voxels in slice order.
    Random::Generator reference(4);
    reference.getUniformInteger<unsigned long>(0, 0);
    const auto j = reference.getUniformInteger<unsigned long>(0, 28 * 40 - 1);
    // Position 600, for instance, is in slice 600 / 28 = 21, and a box 3 deep starts one slice
    // earlier, at 20. The clamp covers the ends: slice 0 gives 0 and slice 39 gives 40 - 3 = 37.
    EXPECT_EQ(first[0].z(), std::clamp(int(j / 28) - 1, 0, 37)) << "28 ring voxels per slice, slices in order";
}

TEST(LabelROISampler, FallbackAndErrors)
{
    LogCapture log;
    auto labels = byteLabels({10, 10, 1});
    at(*labels, 5, 5) = 1;

    // Never configured: the fallback exists and gives a random box of the same size.
    LabelROISampler fresh;
    // No voxel has the value 3, so there is no candidate and the fallback supplies the box.
    configureWith(fresh, {4, 4, 1}, {3});
    const auto box = fresh.computeROI(labels.get());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->extent, Eigen::Vector3i(1, 1, 1)) << "the fallback keeps its own size until configured";

    // Configured: the fallback takes the size and the seed; no value configured means no candidate either.
    Properties properties;
    properties.setParam("roi_size", Eigen::Vector3i(4, 4, 1));
    properties.setParam("labels_values", std::vector<int>{3});
    properties.setParam("seed", 12);
    LabelROISampler sampler;
    ASSERT_TRUE(sampler.configure(properties));
    EXPECT_EQ(sampler.fallbackSampler().p_roiSize.value(), Eigen::Vector3i(4, 4, 1));
    EXPECT_EQ(sampler.fallbackSampler().seed(), std::optional<uint32_t>(12));
    RandomROISampler reference;
    reference.p_roiSize = Eigen::Vector3i(4, 4, 1);
    reference.seedRandomEngine(12);
    // The fallback has to draw just as a plain random sampler with the same seed does; one extra
    // draw would shift the later offsets.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sampler.computeROI(labels.get())->offset, reference.computeROI(labels.get())->offset);
    // Reseeding the label sampler must reach its fallback too.
    sampler.seedRandomEngine(13);
    reference.seedRandomEngine(13);
    EXPECT_EQ(sampler.computeROI(labels.get())->offset, reference.computeROI(labels.get())->offset);
    sampler.p_labelsValues = std::vector<int>{};
    EXPECT_TRUE(sampler.computeROI(byteLabels({10, 10, 1}, PixelTypes::USHORT).get()))
        << "no value: no pixel type check";

    // Without the fallback: no box, and the label map comes out empty with the base's warning.
    properties.setParam("fallback_to_random", false);
    properties.setParam("labels_values", std::vector<int>{3});
    // Configuring again also restores the value list emptied above, which the pixel type check
    // further down needs in order to run.
    ASSERT_TRUE(sampler.configure(properties));
    EXPECT_FALSE(sampler.computeROI(labels.get()));
    DataItem item;
    item.set("label", labels);
    sampler.process(item);
    EXPECT_TRUE(imagesOf(item, "label")->empty());
    // The direct computeROI call returns no box without this warning; the single count belongs to
    // process.
    EXPECT_EQ(log.count("extractROI function received an empty ROI - will return an empty SharedImageSet"), 1u);

    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.computeROI(nullptr); }), "Got empty image in computeROI.");
    auto tagged = image({10, 10, 1});
    // The target tag alone does not make the set a label map.
    tagAsTarget(*tagged);
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.computeROI(tagged.get()); }),
              "Input image to be used as Label has no Modality::LABEL set. You can set itusing "
              "SetLabelModalityOperation in your processing pipeline.");
    EXPECT_EQ(errorOf<ImageSamplersException>([&] {
                  sampler.computeROI(byteLabels({10, 10, 1}, PixelTypes::USHORT).get());
              }),
              "Labels must be unsigned char in LabelROISampler.");

    // The written configuration holds the label keys with the common ones.
    const Properties written = sampler.configuration();
    // Properties left at their defaults, such as the padding modes, have to be written as well.
    for (const char* key : {"roi_size", "labels_values", "sample_boundaries_only", "fallback_to_random", "padding_mode",
                            "label_padding_mode"})
        EXPECT_TRUE(written.contains(key)) << key;
}

TEST(LabelROISampler, CreatedByName)
{
    auto made = createByName("LabelROISampler", {});
    // ASSERT ends the test if the name yields another type, which the static_cast below relies on.
    ASSERT_TRUE(dynamic_cast<LabelROISampler*>(made.get()));
    auto& sampler = static_cast<LabelROISampler&>(*made);
    EXPECT_EQ(sampler.p_roiSize.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_TRUE(sampler.p_labelsValues.value().empty());
    EXPECT_FALSE(sampler.p_sampleBoundariesOnly.value());
    EXPECT_TRUE(sampler.p_fallbackToRandom.value());
    EXPECT_EQ(sampler.paddingMode(), PaddingMode::Clamp);
    EXPECT_EQ(sampler.labelPaddingMode(), PaddingMode::Clamp);

    Properties onlyValues;
    onlyValues.setParam("labels_values", std::vector<int>{1, 2});
    EXPECT_TRUE(createByName("LabelROISampler", onlyValues)) << "roi_size and labels_values are optional";
}

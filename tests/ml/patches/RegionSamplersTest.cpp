/*
 * Tests the region samplers by running them on small synthetic images, whose voxel values let a
 * result reveal which source voxel it came from. For the centre and random samplers, the tests
 * compute a box from the box size and image size, then extract it and pad wherever the box
 * outgrows the image. The default sampler yields no box and instead pads the image to a multiple
 * of its divisor. The later tests cover what is refused, with the exact error or log text, and the
 * defaults that samplers get when created by name.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/patches/CenterROISampler.h>
#include <RavelithML/patches/DefaultROISampler.h>
#include <RavelithML/patches/RandomROISampler.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>
#include <RavelithML/patches/SplitROISampler.h>
#include <RavelithML/registration/Families.h>

#include "SamplerTesting.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

using namespace SamplerTesting;

namespace {

// Stores the size in the sampler, where it stays for later calls, and asks for the box alone, so
// nothing is extracted or padded. The temporary image lives until the full return expression ends,
// which keeps the raw pointer valid throughout computeROI.
template <typename Sampler>
std::optional<RegionOfInterest> boxOf(Sampler& sampler, const Eigen::Vector3i& roiSize,
                                      const Eigen::Vector3i& imageSize)
{
    sampler.p_roiSize = roiSize;
    return sampler.computeROI(image(imageSize).get());
}

} // namespace

// The offset is half the spare room, rounded down, and 0 when there is none. A size of 4 in 11
// voxels leaves 7 spare, so the box starts at 3 with 4 voxels after it, while 16 in 10 starts at
// 0. A size of -1 also starts at 0.
TEST(CenterROISampler, CentresTheBoxWithTheOddVoxelAfterIt)
{
    CenterROISampler sampler;
    struct Case
    {
        Eigen::Vector3i roi, image, offset;
    };
    for (const Case& c : {Case{{4, 4, 1}, {10, 10, 1}, {3, 3, 0}}, Case{{4, 4, 1}, {11, 10, 1}, {3, 3, 0}},
                          Case{{16, 4, 1}, {10, 10, 1}, {0, 3, 0}}, Case{{-1, -1, 1}, {10, 7, 1}, {0, 0, 0}},
                          Case{{1, 1, 1}, {10, 7, 1}, {4, 3, 0}}, Case{{4, 4, 4}, {9, 9, 9}, {2, 2, 2}}})
    {
        const auto roi = boxOf(sampler, c.roi, c.image);
        ASSERT_TRUE(roi);
        EXPECT_EQ(roi->offset, c.offset) << c.roi.transpose() << " in " << c.image.transpose();
        // The extent is compared with the shared size preprocessing rather than a literal, because
        // the requested size may hold -1, which can't be an extent.
        EXPECT_EQ(roi->extent, ImageROISampler::preprocessRoiSize(c.roi, c.image));
    }

    // A box wider than the image: the image is padded (Clamp) to the box.
    sampler.p_roiSize = Eigen::Vector3i(16, 4, 1);
    auto out = sampler.processImages(image({10, 10, 1}));
    EXPECT_EQ(dims(*out), Eigen::Vector3i(16, 4, 1));
    // Voxel values here are x + 10 * y. The box starts at y = 3, so its first voxel reads 0 + 30,
    // and x = 15 lies past the last column, 9, and repeats 9 + 30 = 39.
    EXPECT_EQ(value(*out, {0, 0, 0}), 30.0) << "clamped to the first column of row 3";
    EXPECT_EQ(value(*out, {15, 0, 0}), 39.0);
    EXPECT_EQ(lastRecord(*out).name, "CenterROISampler");

    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.computeROI(nullptr); }), "Got empty image.");
}

// Checks the range of the offsets first, then the exact draw order, then that equal seeds agree.
TEST(RandomROISampler, DrawsEveryPositionZThenYThenX)
{
    RandomROISampler sampler;
    sampler.seedRandomEngine(7);
    std::set<int> xs, ys, zs;
    // The fixed seed makes the outcome repeatable, so 400 draws either cover each offset on every
    // run or on none. The valid offsets run from 0 to image minus box inclusive: 10 - 4 = 6 in x
    // and 8 - 4 = 4 in y.
    for (int i = 0; i < 400; ++i)
    {
        const auto roi = boxOf(sampler, {4, 4, 1}, {10, 8, 1});
        ASSERT_TRUE(roi);
        EXPECT_EQ(roi->extent, Eigen::Vector3i(4, 4, 1));
        xs.insert(roi->offset.x());
        ys.insert(roi->offset.y());
        zs.insert(roi->offset.z());
    }
    EXPECT_EQ(xs, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ys, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(zs, (std::set<int>{0}));

    // Three draws per box, in the order z, y, x, from the operation's generator.
    sampler.seedRandomEngine(11);
    // The sampler has just been reseeded because the 400 boxes above advanced its generator. From
    // here both generators must make the same draws in step, so an extra, missing or reordered
    // draw in the sampler shows up as a different offset.
    Random::Generator reference(11);
    for (int i = 0; i < 5; ++i)
    {
        // z has a single possible offset, yet its draw is mirrored too, so that the reference
        // follows the same sequence of calls.
        const int z = reference.getUniformInteger<int>(0, 0);
        const int y = reference.getUniformInteger<int>(0, 4);
        const int x = reference.getUniformInteger<int>(0, 6);
        EXPECT_EQ(boxOf(sampler, {4, 4, 1}, {10, 8, 1})->offset, Eigen::Vector3i(x, y, z));
    }

    // Equal seeds, equal boxes; a box larger than the image starts at 0 and the image is padded.
    Properties seeded;
    seeded.setParam("seed", 3);
    seeded.setParam("roi_size", Eigen::Vector3i(12, 2, 1));
    RandomROISampler a, b;
    ASSERT_TRUE(a.configure(seeded));
    ASSERT_TRUE(b.configure(seeded));
    auto set = image({10, 8, 1});
    for (int i = 0; i < 5; ++i)
    {
        const auto boxA = a.computeROI(set.get());
        EXPECT_EQ(boxA, b.computeROI(set.get()));
        // The box is 12 wide in an image of 10, which leaves x no room to move; y can still vary
        // between 0 and 6, so comparing the two boxes remains meaningful.
        EXPECT_EQ(boxA->offset.x(), 0);
    }
    EXPECT_EQ(dims(*a.processImages(set)), Eigen::Vector3i(12, 2, 1));
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { a.computeROI(nullptr); }), "Got empty image.");
}

// Each axis longer than one voxel is rounded up to the next multiple of the divisor. With 16, 100
// becomes 112, 60 becomes 64 and 17 becomes 32, while 64 stays. An axis of length 1 stays 1, so a
// 2D image isn't turned into a volume.
TEST(DefaultROISampler, PadsEveryImageAxisToAMultiple)
{
    DefaultROISampler sampler;
    // An empty result means there is no box to cut; the padding happens in extractROI.
    EXPECT_FALSE(sampler.computeROI(image({4, 4, 1}).get()));
    sampler.p_dimensionDivisor = 16;
    struct Case
    {
        Eigen::Vector3i image, result;
    };
    for (const Case& c : {Case{{100, 60, 1}, {112, 64, 1}}, Case{{100, 60, 20}, {112, 64, 32}},
                          Case{{64, 32, 1}, {64, 32, 1}}, Case{{17, 1, 1}, {32, 1, 1}}})
    {
        auto source = image(c.image);
        // The 2x2x1 box passed in has no effect on the result, whose size follows from the image
        // and divisor alone.
        auto out = sampler.extractROI(source.get(), RegionOfInterest{{1, 1, 0}, {2, 2, 1}});
        EXPECT_EQ(dims(*out), c.result) << c.image.transpose();
        EXPECT_NE(out.get(), source.get());
        EXPECT_EQ(lastRecord(*out).name, "DefaultROISampler");
        EXPECT_EQ(dims(*source), c.image) << "the input stays as it was";
    }
    // An image that needs no padding comes back as an unpadded copy.
    auto source = image({64, 32, 1});
    auto copy = sampler.extractROI(source.get(), std::nullopt);
    // Compares the image pointers inside the sets, not just the sets, so a new set sharing the old
    // image would fail.
    EXPECT_NE(copy->get(0), source->get(0));
    EXPECT_TRUE(showsRegion(*copy, {64, 32, 1}, {0, 0, 0}));

    // Inside an item every image element is padded; a label map with the label padding mode.
    DataItem item;
    item.set("img", image({20, 20, 1}));
    item.set("label", labelMap({20, 20, 1}));
    sampler.setLabelPaddingMode(PaddingMode::Zero);
    sampler.process(item);
    EXPECT_EQ(dims(*imagesOf(item, "img")), Eigen::Vector3i(32, 32, 1));
    // The corner lies in the padding. The image repeats its last voxel, 19 + 20 * 19 = 399,
    // whereas the label map is filled with 0 because only the label mode was changed.
    EXPECT_EQ(value(*imagesOf(item, "img"), {31, 31, 0}), 399.0);
    EXPECT_EQ(value(*imagesOf(item, "label"), {31, 31, 0}), 0.0);
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.extractROI(nullptr, std::nullopt); }), "Got empty image.");
}

// A rejected configure must leave the sampler usable with its previous divisor, 16. That is why a
// valid configuration comes first and a 20x20 image must still pad to 32x32 after each failure.
TEST(DefaultROISampler, RefusesADivisorBelowOne)
{
    DefaultROISampler sampler;
    Properties properties;
    properties.setParam("dimension_divisor", 16);
    ASSERT_TRUE(sampler.configure(properties));
    for (int divisor : {0, -3})
    {
        // A new capture for each divisor keeps the expected count at one per attempt.
        LogCapture log;
        properties.setParam("dimension_divisor", divisor);
        EXPECT_FALSE(sampler.configure(properties)) << divisor;
        EXPECT_EQ(log.count("Dimension divisors must be strictly positive.", Log::Error, "ML.DefaultROISampler"), 1u);
        EXPECT_EQ(sampler.p_dimensionDivisor.value(), 16);
        EXPECT_EQ(dims(*sampler.processImages(image({20, 20, 1}))), Eigen::Vector3i(32, 32, 1));
    }
    Properties named;
    named.setParam("dimension_divisor", 0);
    LogCapture log;
    // When configuring fails, creation by name returns null rather than a sampler with default
    // values.
    EXPECT_EQ(createByName("DefaultROISampler", named), nullptr);
    EXPECT_EQ(log.count("Failed to configure operation with the given properties."), 1u);

    // Set directly, past configure, a divisor of 0 is refused at extraction.
    sampler.p_dimensionDivisor = 0;
    EXPECT_EQ(errorOf<ImageSamplersException>([&] {
                  sampler.processImages(image({20, 20, 1}));
              }),
              "Dimension divisors must be strictly positive.");
}

TEST(RegionSamplers, SizesBeyondAnImageAreRefusedBeforeAnythingIsPadded)
{
    // Boxes and padded grids that no image can hold are refused by name; box sizes near the ends of int neither
    // overflow the placement nor reach the padding.
    constexpr int largest = std::numeric_limits<int>::max();
    auto set = image({10, 8, 6});
    CenterROISampler center;
    RandomROISampler random;
    DefaultROISampler multiple;
    struct Case
    {
        std::function<void()> run;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[&] {
             // The voxel count would be 2^90, which wraps to 0 in 64-bit arithmetic, so a plain
             // product could not detect this size.
             center.p_roiSize = Eigen::Vector3i(1 << 30, 1 << 30, 1 << 30);
             center.processImages(set);
         },
         "ROI size 1073741824x1073741824x1073741824 is more than an image can hold"},
        {[&] {
             random.p_roiSize = Eigen::Vector3i(largest, largest, 4);
             random.processImages(set);
         },
         "ROI size 2147483647x2147483647x4 is more than an image can hold"},
        {[&] {
             // The smallest int is written as -largest - 1 because negating it, or adding 1 to
             // largest, would overflow. Unlike the -1 accepted by computeROI above, it is refused
             // as not positive.
             center.p_roiSize = Eigen::Vector3i(-largest - 1, 4, 4);
             center.processImages(set);
         },
         "ROI size -2147483648x4x4 must be positive."},
        {[&] {
             random.p_roiSize = Eigen::Vector3i(4, -largest, 4);
             random.processImages(set);
         },
         "ROI size 4x-2147483647x4 must be positive."},
        {[&] {
             // All three axes of the 10x8x6 image are longer than 1 and shorter than the divisor,
             // so each would grow to one full multiple, 2147483642.
             multiple.p_dimensionDivisor = largest - 5;
             multiple.processImages(set);
         },
         "Parameter 'dimension_divisor' asks for an image of 2147483642×2147483642×2147483642 voxels, more than an "
         "image can hold"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf<ImageSamplersException>(c.run), c.error);
    // Every case ran on this same set, so its unchanged size shows that the refusals left the
    // input alone.
    EXPECT_EQ(dims(*set), Eigen::Vector3i(10, 8, 6));
}

TEST(RegionSamplerBuilders, DefaultsByName)
{
    // Registration comes before the name lookup and the creations by name below.
    registerOperationFamily();
    const auto names = registrableNames(operationFamily());
    for (const char* name :
         {"DefaultROISampler", "RandomROISampler", "CenterROISampler", "SplitROISampler", "SplitIntoPatches"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    // The size and divisor are optional: without them the samplers keep their defaults.
    for (const char* name : {"DefaultROISampler", "RandomROISampler", "CenterROISampler"})
    {
        SCOPED_TRACE(name);
        // Covers both ways of giving nothing: empty properties, and no properties at all. Either
        // must produce the same defaults.
        for (const bool withProperties : {false, true})
        {
            auto op = withProperties ? createByName(name, Properties())
                                     : getCppOperationFactory()->create(name, std::nullopt);
            ASSERT_TRUE(op);
            // The cast gives access to the padding settings through the common base; op keeps
            // ownership.
            auto* sampler = dynamic_cast<ImageROISampler*>(op.get());
            ASSERT_TRUE(sampler);
            EXPECT_EQ(sampler->name(), name);
            EXPECT_EQ(sampler->processingPolicy(), Operation::Everything);
            EXPECT_EQ(sampler->paddingMode(), PaddingMode::Clamp);
            EXPECT_EQ(sampler->labelPaddingMode(), PaddingMode::Clamp);
            EXPECT_FALSE(sampler->requiresLabel());
            const Properties written = sampler->configuration();
            if (std::string(name) == "DefaultROISampler")
                EXPECT_EQ(written.paramText("dimension_divisor"), "1");
            else
                EXPECT_EQ(written.paramText("roi_size"), "1 1 1");
        }
    }

    // Built directly without properties, the split sampler takes a default size of 1x1x1. Creation
    // by name with empty properties fails instead, as the check after this shows.
    auto split = makeUniqueOperation<SplitROISampler>(std::nullopt);
    EXPECT_EQ(split->name(), "SplitROISampler");
    EXPECT_EQ(split->p_roiSize.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(split->p_patchStepSize.value(), 0.8);
    EXPECT_FALSE(split->p_extractAllPatches.value());
    EXPECT_TRUE(split->p_allowDimensionChange.value());
    EXPECT_EQ(split->paddingMode(), PaddingMode::Clamp);
    EXPECT_EQ(split->labelPaddingMode(), PaddingMode::Clamp);

    // The split sampler's size is required and its step checked.
    LogCapture log;
    EXPECT_EQ(createByName("SplitROISampler", Properties()), nullptr);
    EXPECT_EQ(log.count("Missing required configure parameter 'roi_size'", Log::Error, "ML.SplitROISampler"), 1u);
    // The upper bound is inclusive, so 1.0 creates a sampler while 0.0 and 1.5 each give null and
    // log one error, hence the total of 2 in the shared capture.
    for (const double step : {0.0, 1.5, 1.0})
    {
        Properties p;
        p.setParam("roi_size", Eigen::Vector3i(8, 8, 1));
        p.setParam("patch_step_size", step);
        auto op = createByName("SplitROISampler", p);
        EXPECT_EQ(op != nullptr, step == 1.0) << step;
    }
    // This message is logged under a mangled type name in the Itanium C++ ABI form, not the
    // readable channel used by the missing-parameter error, so the match depends on the compiler's
    // naming scheme.
    EXPECT_EQ(log.count("[ML.SplitROISampler] `patch_step_size` value must be in range (0, 1].", Log::Error,
                        "N8Ravelith2ML15SplitROISamplerE"),
              2u);
}

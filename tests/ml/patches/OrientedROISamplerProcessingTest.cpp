/*
 * Checks what an oriented crop sampler does with whole items: it places the crops, resamples the
 * images there, drops flat axes on request and repeats keypoints once per crop. Where voxels are
 * compared, the centres are given explicitly, so no random centre is involved. The error test
 * reuses one sampler and changes its properties step by step, so the order of its checks counts.
 * The GPU test has no shader program to run and covers the failure, the shader defines, the
 * coordinate matrix and the wrapping settings.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/patches/OrientedROISampler.h>

#include "SamplerTesting.h"

#include <Ravelith/Data/Data.h>
#include <Ravelith/GL/Sampler.h>

#include <cmath>

using namespace SamplerTesting;

namespace {

using Distribution = OrientedROISampler::Distribution;

} // namespace

TEST(OrientedROISampler, ProcessingCropsEveryImageAndRepeatsTheRest)
{
    // Crops centred on (5, 5) of a 10 x 10 image show the region from (3, 3) on; the label map is a label map
    // (nearest neighbour) cut at the same place.
    auto source = image({10, 10, 1});
    // Built like the image, so the same region check fits both outputs; only the modality and the
    // tag set it apart.
    auto labels = image({10, 10, 1});
    labels->setModality(Data::LABEL);
    tagAsTarget(*labels);
    const Eigen::Vector3d centre = source->get(0)->pixelToWorld(Eigen::Vector3d(5, 5, 0));
    // The last argument lists fixed centres. Three of them give three crops, although the sample
    // count passed before is 1.
    OrientedROISampler sampler({5, 5, 1}, Eigen::Vector3d::Ones(), 1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.0, false,
                               false, std::vector<Eigen::Vector3d>{centre, centre, centre});
    DataItem item;
    item.set("img", source);
    item.set("label", labels);
    item.set("points", keypoints());
    // Kept from before the run, to be compared with the repeated frames further down.
    const auto points = item.get("points")->content();
    sampler.process(item);

    ASSERT_EQ(sampler.sampleMatrices().size(), 3u);
    for (const char* name : {"img", "label"})
    {
        auto out = imagesOf(item, name);
        ASSERT_EQ(out->size(), 3) << name;
        for (int f = 0; f < 3; ++f)
        {
            EXPECT_EQ(dims(*out, f), Eigen::Vector3i(5, 5, 1));
            EXPECT_TRUE(showsRegion(*out, {10, 10, 1}, {3, 3, 0}, f)) << name << " frame " << f;
            // Each output frame carries the matrix of its own sample, which keeps the crop located
            // in the world.
            EXPECT_TRUE(out->get(f)->matrix().isApprox(sampler.sampleMatrices()[size_t(f)]));
        }
    }
    EXPECT_TRUE(isTarget(*imagesOf(item, "label")));
    EXPECT_EQ(item.get("points")->batchSize(), 3u);

    // Between voxels, images are interpolated linearly and label maps take the nearest voxel.
    DataItem between;
    between.set("img", image({10, 10, 1}));
    between.set("label", image({10, 10, 1}));
    imagesOf(between, "label")->setModality(Data::LABEL);
    // An even size puts the crop centre between two crop voxels: 4 voxels about 5 sample at 3.5,
    // 4.5, 5.5 and 6.5. Crop voxel (1, 1) therefore reads at (4.5, 4.5), the middle of four image
    // voxels.
    OrientedROISampler even({4, 4, 1}, Eigen::Vector3d::Ones(), 1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                            Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.0, false,
                            false, std::vector<Eigen::Vector3d>{centre});
    even.process(between);
    const double linear = value(*imagesOf(between, "img"), {1, 1, 0});
    const double nearest = value(*imagesOf(between, "label"), {1, 1, 0});
    // Both sources hold the same values, so a fractional result on one side and a whole number on
    // the other can only come from the interpolation mode.
    EXPECT_NE(linear, std::round(linear));
    EXPECT_EQ(nearest, std::round(nearest));
    EXPECT_LE(std::abs(nearest - linear), 5.5);
    EXPECT_EQ(std::dynamic_pointer_cast<KeypointSet>(item.get("points")->content())->frames()[2],
              std::dynamic_pointer_cast<KeypointSet>(points)->frames()[0]);
    EXPECT_TRUE(showsRegion(*source, {10, 10, 1}, {0, 0, 0})) << "the input stays as it was";

    // Single-voxel crops are stored as vectors; a two-frame item is refused.
    OrientedROISampler voxel;
    DataItem single;
    single.set("img", image({10, 10, 1}));
    voxel.process(single);
    EXPECT_EQ(single.get("img")->type(), ElementType::Vector);
    DataItem twoFrames;
    twoFrames.set("img", image({10, 10, 1}, 2));
    EXPECT_EQ(errorOf<OperationException>([&] { voxel.process(twoFrames); }),
              "[ML.OrientedROISampler] Samplers only work for single-frame image sets, please split the image set "
              "beforehand.");
}

// Squeezing moves axes of size 1 behind the others and keeps the order of the rest: (8, 1, 4)
// becomes (8, 4, 1) and (1, 8, 1) becomes (8, 1, 1). A crop that is already flat in z stays as it
// is.
TEST(OrientedROISampler, Squeeze)
{
    auto volume = image({8, 8, 8});
    OrientedROISampler sampler;
    sampler.p_squeeze = true;
    struct Case
    {
        Eigen::Vector3i roi, result;
    };
    for (const Case& c : {Case{{8, 1, 4}, {8, 4, 1}}, Case{{1, 8, 4}, {8, 4, 1}}, Case{{1, 8, 1}, {8, 1, 1}},
                          Case{{8, 8, 1}, {8, 8, 1}}})
    {
        sampler.p_roiSize = c.roi;
        const auto out = sampler.processImages(volume);
        EXPECT_EQ(dims(*out), c.result) << c.roi.transpose();
    }

    // A crop without a unit axis cannot be flattened; the item keeps every element.
    sampler.p_roiSize = Eigen::Vector3i(8, 8, 2);
    DataItem item;
    item.set("points", keypoints());
    item.set("img", volume);
    // Holding the elements themselves shows that a failed run leaves the item untouched, not just
    // equal in content. The local name hides the image() helper from here on.
    const auto image = item.get("img"), points = item.get("points");
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.process(item); }),
              "Can't flatten image, none of the dimensions is 1");
    EXPECT_EQ(item.elements().size(), 2u);
    EXPECT_EQ(item.get("img"), image);
    EXPECT_EQ(item.get("points"), points);
}

// A failure met early hides the later ones, so padding and sample count are put back after their
// checks. The label proportion of 0.5 set midway stays for the remaining cases.
TEST(OrientedROISampler, ProcessingErrors)
{
    LogCapture log;
    OrientedROISampler sampler;
    // Gives the message of the exception, or an empty string when process succeeds, which the last
    // case expects.
    const auto failure = [&](DataItem& item) { return errorOf<OperationException>([&] { sampler.process(item); }); };
    const auto labelled = [] {
        auto set = image({10, 10, 1});
        tagAsTarget(*set);
        return set;
    };

    DataItem plain;
    plain.set("img", image({10, 10, 1}));
    sampler.setPaddingMode(PaddingMode::Mirror);
    EXPECT_EQ(failure(plain), "[ML.OrientedROISampler] OrientedROISampler in CPU mode only supports zero padding");
    sampler.setPaddingMode(PaddingMode::Zero);

    // Zero samples leave no sample matrix, and that is reported as a failed placement.
    sampler.p_numSamples = 0;
    EXPECT_EQ(failure(plain), "[ML.OrientedROISampler] ROI computation failed, probably no label image or keypoint "
                              "element was present while sample_from_labels is set.");
    sampler.p_numSamples = 1;

    DataItem onlyPoints;
    onlyPoints.set("points", keypoints());
    onlyPoints.get("points")->tagAsTarget();
    EXPECT_EQ(failure(onlyPoints), "[ML.OrientedROISampler] No image element available for sampler");
    // A proportion above 0 makes process look for a label image or keypoints. The points meet that
    // need, so the missing image is what gets reported, in a text of its own; the two literals are
    // not interchangeable.
    sampler.p_sampleFromLabelsProportion = 0.5;
    EXPECT_EQ(failure(onlyPoints), "[ML.OrientedROISampler] No image element avaible for sampler");
    EXPECT_EQ(failure(plain), "[ML.OrientedROISampler] Label image or keypoint element was required for the sampler, "
                              "but was not found");

    DataItem twoLabels;
    twoLabels.set("a", labelled());
    twoLabels.set("b", labelled());
    // Two candidates are accepted: the run succeeds and only warns.
    EXPECT_EQ(failure(twoLabels), "");
    EXPECT_EQ(log.count("Multiple label images or label keypoints are defined; selection will be ambiguous.",
                        Log::Warning),
              1u);
}

TEST(OrientedROISampler, GpuPath)
{
    // No program can be built here: a forced GPU run reports it and fails the crop.
    LogCapture log;
    OrientedROISampler sampler;
    sampler.p_roiSize = Eigen::Vector3i(4, 4, 1);
    // Forcing the GPU rules out a quiet switch to the CPU, so the missing program becomes an
    // error.
    sampler.setComputingDevice(ComputingDevice::ForceGPU);
    EXPECT_EQ(errorOf<ImageSamplersException>([&] {
                  sampler.processImages(image({10, 10, 1}));
              }),
              "Failed to sample from source image");
    EXPECT_EQ(log.count("Failed to create sampling shader", Log::Error, "ML.OrientedROISampler"), 1u);
    EXPECT_FALSE(OrientedROISampler::prepareGLProgram(InterpolationMode::Linear, false));

    EXPECT_EQ(OrientedROISampler::programDefines(InterpolationMode::Nearest, true),
              "#define NEAREST_NEIGHBOR\n#define FILTER_3D\n");
    EXPECT_EQ(OrientedROISampler::programDefines(InterpolationMode::Linear, false), "#define FILTER_2D\n");

    // Output texture coordinates → input texture coordinates: the crop centre (0.5) lands on the input point
    // the sample matrix sends to the crop origin.
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    // The matrix goes from input to crop coordinates, so a translation of (-2, -1, 0) puts the
    // crop origin at input point (2, 1, 0).
    M.topRightCorner<3, 1>() = Eigen::Vector3d(-2, -1, 0);
    const Eigen::Matrix4d overall = OrientedROISampler::overallMatrix({10, 8, 1}, {4, 4, 1},
                                                                      Eigen::Matrix4d::Identity(), M);
    // Distances are divided by the input size: 0.5 + 2 / 10 = 0.7 and 0.5 + 1 / 8 = 0.625.
    EXPECT_TRUE((overall * Eigen::Vector4d(0.5, 0.5, 0.5, 1)).isApprox(Eigen::Vector4d(0.7, 0.625, 0.5, 1)));
    // x = 1 is 0.5 * 4 = 2 voxels past the crop centre, giving 0.5 + (2 + 2) / 10 = 0.9; y = 0 is
    // 2 voxels before it, giving 0.5 + (1 - 2) / 8 = 0.375.
    EXPECT_TRUE((overall * Eigen::Vector4d(1, 0, 0.5, 1)).isApprox(Eigen::Vector4d(0.9, 0.375, 0.5, 1)));

    // Padding on a GL sampler, with the notice once per process.
    GL::Sampler zero, mirror, clamp;
    OrientedROISampler::applyPaddingToGlSampler(zero, PaddingMode::Zero);
    EXPECT_EQ(zero.wrapping(), 33069);
    EXPECT_EQ(zero.borderColor(), Eigen::Vector4f::Zero().eval());
    OrientedROISampler::applyPaddingToGlSampler(mirror, PaddingMode::Mirror);
    EXPECT_EQ(mirror.wrapping(), 33648);
    OrientedROISampler::applyPaddingToGlSampler(clamp, PaddingMode::Clamp);
    EXPECT_EQ(clamp.wrapping(), 33071);
    // The count of 1 also requires that nothing run earlier in the same process has already
    // triggered the notice.
    EXPECT_EQ(log.count("The padding mode used to be ignored by the sampler and was always padding with zeros. If "
                        "you are specifying another padding mode, be aware that the behaviour might have changed.",
                        Log::Warning),
              1u);
}

TEST(OrientedROISampler, CreatedByName)
{
    // Without properties the sampler shows its built-in defaults. Creation from a set of
    // properties, at the end of the test, does insist on roi_size.
    auto made = makeUniqueOperation<OrientedROISampler>(std::nullopt);
    auto* sampler = dynamic_cast<OrientedROISampler*>(made.get());
    ASSERT_TRUE(sampler);
    EXPECT_EQ(sampler->p_roiSize.value(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(sampler->p_roiSpacing.value(), Eigen::Vector3d(1, 1, 1));
    EXPECT_EQ(sampler->p_numSamples.value(), 1);
    EXPECT_EQ(sampler->p_randomRotationProbability.value(), 1.0f);
    EXPECT_EQ(sampler->p_randomScalingProbability.value(), 1.0f);
    EXPECT_EQ(sampler->p_randomShearingProbability.value(), 1.0f);
    for (const auto* distribution : {&sampler->p_randomRotationDistribution, &sampler->p_randomShearingDistribution,
                                     &sampler->p_randomJitterDistribution})
        EXPECT_EQ(distribution->value(), Distribution::Normal);
    EXPECT_EQ(sampler->p_sampleFromLabelsProportion.value(), 0.0);
    EXPECT_FALSE(sampler->p_alignCrop.value() || sampler->p_avoidBorders.value() || sampler->p_squeeze.value() ||
                 sampler->p_yAxisDown.value() || sampler->p_equalizeLabelClasses.value() ||
                 sampler->p_randomScalingLogarithmic.value());
    EXPECT_EQ(sampler->paddingMode(), PaddingMode::Zero);
    EXPECT_EQ(sampler->labelPaddingMode(), PaddingMode::Zero);

    Properties withoutSize;
    withoutSize.setParam("roi_spacing", Eigen::Vector3d(1, 1, 1));
    EXPECT_FALSE(createByName("OrientedROISampler", withoutSize)) << "roi_size is required";
}

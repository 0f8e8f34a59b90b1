#include <RavelithML/data/VectorElement.h>
#include <RavelithML/factory/OperationBuilder.h>
#include <RavelithML/patches/OrientedROISampler.h>

#include "SamplerTesting.h"

#include <Ravelith/Data/Data.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/ImageProgram.h>
#include <Ravelith/GL/Sampler.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>

using namespace SamplerTesting;

namespace {

using Distribution = OrientedROISampler::Distribution;

Eigen::Matrix3d rotationZ(double degrees)
{
    return Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

/// A single-frame set whose frame has the world-to-image matrix.
std::shared_ptr<SharedImageSet> placed(const Eigen::Vector3i& size, const Eigen::Matrix3d& rotation)
{
    auto set = image(size);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = rotation;
    set->setMatrix(0, m);
    return set;
}

/// The generator after the draws of `samples` default placements (binomial, uniform centres, rotation).
Random::Generator afterDefaultPlacement(uint32_t seed, int samples, int extraFloatsPerSample = 0)
{
    Random::Generator reference(seed);
    std::binomial_distribution<int>(samples, 0.0)(reference.engine());
    for (int i = 0; i < samples; ++i)
        reference.getUniformInteger<unsigned long>(0, 99);
    for (int i = 0; i < samples; ++i)
    {
        reference.getUniformReal<double>(0, 1);
        for (int axis = 0; axis < 3; ++axis)
            std::normal_distribution<double>(0.0, 1.0)(reference.engine());
        for (int f = 0; f < extraFloatsPerSample; ++f)
            reference.getUniformReal<float>(0, 1);
    }
    return reference;
}

Eigen::Matrix4d translation(const Eigen::Vector3d& c)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() = -c;
    return m;
}

} // namespace

TEST(OrientedROISampler, DefaultPlacementIsATranslationWithOneUniformAndThreeNormalDrawsPerSample)
{
    auto set = image({10, 10, 1});
    OrientedROISampler sampler;
    sampler.p_numSamples = 4;
    sampler.seedRandomEngine(3);
    sampler.computeSampleMatrices(*set, nullptr);
    ASSERT_EQ(sampler.sampleMatrices().size(), 4u);

    Random::Generator centres(3);
    std::binomial_distribution<int>(4, 0.0)(centres.engine());
    for (const Eigen::Matrix4d& M : sampler.sampleMatrices())
    {
        const auto i = centres.getUniformInteger<unsigned long>(0, 99);
        const Eigen::Vector3d c = set->get(0)->pixelToWorld(Eigen::Vector3d(double(i % 10), double(i / 10), 0));
        EXPECT_TRUE(M.isApprox(translation(c))) << M;
    }
    Random::Generator reference = afterDefaultPlacement(3, 4);
    EXPECT_EQ(sampler.randomGenerator().getRaw(), reference.getRaw());
}

TEST(OrientedROISampler, RandomTransformsOfEachSample)
{
    auto set = image({10, 10, 1});
    const auto linearParts = [&](OrientedROISampler& sampler, uint32_t seed) {
        sampler.p_numSamples = 50;
        sampler.seedRandomEngine(seed);
        sampler.computeSampleMatrices(*set, nullptr);
        std::vector<Eigen::Matrix3d> parts;
        for (const auto& M : sampler.sampleMatrices())
            parts.push_back(M.topLeftCorner<3, 3>());
        return parts;
    };

    // Rotation about z only, up to 90 degrees either way.
    OrientedROISampler rotating;
    rotating.p_randomRotationRange = Eigen::Vector3d(0, 0, 90);
    rotating.p_randomRotationDistribution = Distribution::Uniform;
    double largest = 0;
    const auto rotations = linearParts(rotating, 5);
    for (const Eigen::Matrix3d& R : rotations)
    {
        EXPECT_NEAR(R(2, 2), 1.0, 1e-12);
        EXPECT_NEAR(R(0, 2), 0.0, 1e-12);
        const double angle = std::abs(std::atan2(R(1, 0), R(0, 0))) * 180 / M_PI;
        EXPECT_LE(angle, 90.0 + 1e-9);
        largest = std::max(largest, angle);
    }
    EXPECT_GT(largest, 45.0);

    // y reversed after the rotation, with the same draws.
    OrientedROISampler down;
    down.p_randomRotationRange = Eigen::Vector3d(0, 0, 90);
    down.p_randomRotationDistribution = Distribution::Uniform;
    down.p_yAxisDown = true;
    const auto reversed = linearParts(down, 5);
    for (size_t i = 0; i < reversed.size(); ++i)
        EXPECT_TRUE(reversed[i].isApprox(Eigen::Vector3d(1, -1, 1).asDiagonal() * rotations[i]));

    // Flipping x always: the x row is negated, three float draws per sample.
    OrientedROISampler flipping;
    flipping.p_randomFlippingProbability = Eigen::Vector3d(1, 0, 0);
    flipping.p_numSamples = 2;
    flipping.seedRandomEngine(8);
    flipping.computeSampleMatrices(*set, nullptr);
    for (const auto& M : flipping.sampleMatrices())
        EXPECT_EQ((M.topLeftCorner<3, 3>()), Eigen::Vector3d(-1, 1, 1).asDiagonal().toDenseMatrix());
    EXPECT_EQ(flipping.randomGenerator().getRaw(), afterDefaultPlacement(8, 2, 3).getRaw());

    // Logarithmic scaling (2, 1, 0.5): x in [0.5, 2], y and z exactly 1 without a draw.
    OrientedROISampler scaling;
    scaling.p_randomScalingRange = Eigen::Vector3d(2, 1, 0.5);
    scaling.p_randomScalingLogarithmic = true;
    double smallest = 2, biggest = 0;
    for (const Eigen::Matrix3d& S : linearParts(scaling, 2))
    {
        EXPECT_GE(S(0, 0), 0.5);
        EXPECT_LE(S(0, 0), 2.0);
        smallest = std::min(smallest, S(0, 0));
        biggest = std::max(biggest, S(0, 0));
        EXPECT_EQ(S(1, 1), 1.0);
        EXPECT_EQ(S(2, 2), 1.0);
    }
    EXPECT_LT(smallest, 0.8);
    EXPECT_GT(biggest, 1.5);
    scaling.p_numSamples = 1;
    scaling.seedRandomEngine(2);
    scaling.computeSampleMatrices(*set, nullptr);
    Random::Generator reference = afterDefaultPlacement(2, 1);
    reference.getUniformReal<double>(0, 1);
    reference.getUniformReal<double>(-std::log(2.0), std::log(2.0));
    EXPECT_EQ(scaling.randomGenerator().getRaw(), reference.getRaw()) << "one probability and one factor draw";

    // A shear drawn for x scales the x offset into y and z; the y and z offsets are unchanged.
    OrientedROISampler shearing;
    shearing.p_randomShearingRange = Eigen::Vector3d(0.1, 0, 0);
    shearing.p_randomShearingDistribution = Distribution::Uniform;
    for (const Eigen::Matrix3d& H : linearParts(shearing, 4))
    {
        const Eigen::Vector3d x = H * Eigen::Vector3d::UnitX();
        EXPECT_EQ(x.x(), 1.0);
        EXPECT_EQ(x.y(), x.z());
        EXPECT_LE(std::abs(x.y()), 0.1);
        EXPECT_EQ(H * Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitY());
        EXPECT_EQ(H * Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitZ());
    }
}

TEST(OrientedROISampler, AlignmentTurnsTheCropOntoTheNearestImageAxesAndKeepsItsCentre)
{
    EXPECT_TRUE(
        OrientedROISampler::alignmentRotation(Eigen::Matrix4d::Identity()).isApprox(Eigen::Matrix3d::Identity()));
    for (const auto& [angle, expected] : {std::pair{30.0, 30.0}, std::pair{60.0, -30.0}})
    {
        Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
        T.topLeftCorner<3, 3>() = rotationZ(angle);
        EXPECT_TRUE(OrientedROISampler::alignmentRotation(T).isApprox(rotationZ(expected), 1e-9)) << angle;
    }

    // With fixed centres the crop origin is each centre, whatever the alignment.
    const std::vector<Eigen::Vector3d> centres = {{1, 2, 0}, {-3, 0.5, 0}, {4, -4, 0}};
    OrientedROISampler sampler({5, 5, 1}, Eigen::Vector3d::Ones(), 7, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 5.0, false,
                               true, centres);
    sampler.p_randomRotationProbability = 0.0f;
    sampler.seedRandomEngine(1);
    sampler.computeSampleMatrices(*placed({10, 10, 1}, rotationZ(30)), nullptr);
    ASSERT_EQ(sampler.sampleMatrices().size(), 3u) << "the fixed list, not num_samples; the proportion is unchecked";
    for (size_t i = 0; i < 3; ++i)
    {
        const Eigen::Matrix4d& M = sampler.sampleMatrices()[i];
        EXPECT_TRUE((M.topLeftCorner<3, 3>().isApprox(rotationZ(30))));
        EXPECT_LT((M * centres[i].homogeneous()).head<3>().norm(), 1e-12) << i;
    }
    // No binomial draw, no centre draw: one probability draw per sample.
    Random::Generator reference(1);
    for (int i = 0; i < 3; ++i)
        reference.getUniformReal<double>(0, 1);
    EXPECT_EQ(sampler.randomGenerator().getRaw(), reference.getRaw());
}

TEST(OrientedROISampler, GuidedCentres)
{
    // Class equalisation: a class of 10 voxels is drawn as often as one of 1000.
    auto labels = std::make_shared<SharedImageSet>(MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 40, 40)));
    labels->setModality(Data::LABEL);
    auto* bytes = static_cast<uint8_t*>(labels->get(0)->mem()->data());
    for (int i = 0; i < 1000; ++i)
        bytes[i] = 2;
    for (int i = 1590; i < 1600; ++i)
        bytes[i] = 1;
    OrientedROISampler sampler;
    sampler.p_equalizeLabelClasses = true;
    sampler.seedRandomEngine(6);
    int ones = 0;
    for (size_t index : sampler.sampleIndices(*labels->get(0), 2000))
        ones += bytes[index] == 1;
    EXPECT_NEAR(ones, 1000, 100);

    // Without it, every positive voxel is equally likely.
    sampler.p_equalizeLabelClasses = false;
    ones = 0;
    for (size_t index : sampler.sampleIndices(*labels->get(0), 2000))
        ones += bytes[index] == 1;
    EXPECT_LT(ones, 60);

    // A float label map cannot be equalised: one warning per call, then per-voxel sampling.
    LogCapture log;
    auto floats = image({4, 4, 1});
    floats->setModality(Data::LABEL);
    sampler.p_equalizeLabelClasses = true;
    EXPECT_EQ(sampler.sampleIndices(*floats->get(0), 5).size(), 5u);
    EXPECT_EQ(log.count("equalize_label_classes is not supported for floating-point label maps; falling back to "
                        "per-voxel uniform sampling.",
                        Log::Warning),
              1u);

    // Keypoint-guided centres, jittered within the range; the guided ones come first.
    KeypointSet points(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}});
    OrientedROISampler guided;
    guided.p_sampleFromLabelsProportion = 1.0;
    guided.p_numSamples = 20;
    guided.p_randomJitterRange = Eigen::Vector3d(2, 2, 0);
    guided.p_randomJitterDistribution = Distribution::Uniform;
    guided.computeSampleMatrices(*image({10, 10, 1}), &points);
    for (const auto& M : guided.sampleMatrices())
    {
        const Eigen::Vector3d c = -M.topRightCorner<3, 1>();
        EXPECT_LE((c - Eigen::Vector3d(1, 2, 3)).cwiseAbs().maxCoeff(), 2.0);
        EXPECT_EQ(c.z(), 3.0);
    }
}

TEST(OrientedROISampler, PlacementErrorsAndConfiguration)
{
    auto set = image({10, 10, 1});
    OrientedROISampler emptyList({1, 1, 1}, Eigen::Vector3d::Ones(), 1, Eigen::Vector3d::Zero(),
                                 Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                 Eigen::Vector3d::Zero(), 0.0, false, false, std::vector<Eigen::Vector3d>{});
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { emptyList.computeSampleMatrices(*set, nullptr); }),
              "Empty list of centers was given.");

    OrientedROISampler sampler;
    sampler.seedRandomEngine(4);
    for (double p : {1.5, -0.1})
    {
        sampler.p_sampleFromLabelsProportion = p;
        EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.computeSampleMatrices(*set, nullptr); }),
                  "Invalid value, m_sampleFromLabelsProportion should be a probability in the range of [0,1]");
    }
    EXPECT_EQ(sampler.randomGenerator().getRaw(), Random::Generator(4).getRaw()) << "no draw before the check";

    LogCapture log;
    Properties properties;
    properties.setParam("roi_size", Eigen::Vector3i(4, 4, 1));
    properties.setParam("roi_spacing", Eigen::Vector3d(1, 1, 1));
    properties.setParam("random_shearing_distribution", "UNIFORM");
    properties.setParam("random_rotation_chance", 0.5);
    EXPECT_TRUE(sampler.configure(properties));
    EXPECT_EQ(sampler.p_randomShearingDistribution.value(), Distribution::Uniform);
    EXPECT_EQ(sampler.p_randomRotationProbability.value(), 0.5f);
    EXPECT_EQ(log.count("Using deprecated parameter 'random_rotation_chance'. Please use: "
                        "'random_rotation_probability' instead."),
              1u);
    properties.setParam("random_shearing_distribution", "x");
    EXPECT_FALSE(sampler.configure(properties));
    EXPECT_EQ(errorOf<std::runtime_error>([] { OrientedROISampler::stringToDistribution("x"); }),
              "Unknown distribution 'x', supported: ['normal', 'uniform']");
    EXPECT_EQ(sampler.p_randomShearingDistribution.value(), Distribution::Uniform);
    std::string written;
    EXPECT_TRUE(sampler.configuration().param("random_shearing_distribution", written));
    EXPECT_EQ(written, "uniform");
}

TEST(OrientedROISampler, ProcessingCropsEveryImageAndRepeatsTheRest)
{
    // Crops centred on (5, 5) of a 10 x 10 image show the region from (3, 3) on; the label map is a label map
    // (nearest neighbour) cut at the same place.
    auto source = image({10, 10, 1});
    auto labels = image({10, 10, 1});
    labels->setModality(Data::LABEL);
    tagAsTarget(*labels);
    const Eigen::Vector3d centre = source->get(0)->pixelToWorld(Eigen::Vector3d(5, 5, 0));
    OrientedROISampler sampler({5, 5, 1}, Eigen::Vector3d::Ones(), 1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.0, false,
                               false, std::vector<Eigen::Vector3d>{centre, centre, centre});
    DataItem item;
    item.set("img", source);
    item.set("label", labels);
    item.set("points", keypoints());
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
    OrientedROISampler even({4, 4, 1}, Eigen::Vector3d::Ones(), 1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                            Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.0, false,
                            false, std::vector<Eigen::Vector3d>{centre});
    even.process(between);
    const double linear = value(*imagesOf(between, "img"), {1, 1, 0});
    const double nearest = value(*imagesOf(between, "label"), {1, 1, 0});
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
    const auto image = item.get("img"), points = item.get("points");
    EXPECT_EQ(errorOf<ImageSamplersException>([&] { sampler.process(item); }),
              "Can't flatten image, none of the dimensions is 1");
    EXPECT_EQ(item.elements().size(), 2u);
    EXPECT_EQ(item.get("img"), image);
    EXPECT_EQ(item.get("points"), points);
}

TEST(OrientedROISampler, ProcessingErrors)
{
    LogCapture log;
    OrientedROISampler sampler;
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

    sampler.p_numSamples = 0;
    EXPECT_EQ(failure(plain), "[ML.OrientedROISampler] ROI computation failed, probably no label image or keypoint "
                              "element was present while sample_from_labels is set.");
    sampler.p_numSamples = 1;

    DataItem onlyPoints;
    onlyPoints.set("points", keypoints());
    onlyPoints.get("points")->tagAsTarget();
    EXPECT_EQ(failure(onlyPoints), "[ML.OrientedROISampler] No image element available for sampler");
    sampler.p_sampleFromLabelsProportion = 0.5;
    EXPECT_EQ(failure(onlyPoints), "[ML.OrientedROISampler] No image element avaible for sampler");
    EXPECT_EQ(failure(plain), "[ML.OrientedROISampler] Label image or keypoint element was required for the sampler, "
                              "but was not found");

    DataItem twoLabels;
    twoLabels.set("a", labelled());
    twoLabels.set("b", labelled());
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
    M.topRightCorner<3, 1>() = Eigen::Vector3d(-2, -1, 0);
    const Eigen::Matrix4d overall = OrientedROISampler::overallMatrix({10, 8, 1}, {4, 4, 1},
                                                                      Eigen::Matrix4d::Identity(), M);
    EXPECT_TRUE((overall * Eigen::Vector4d(0.5, 0.5, 0.5, 1)).isApprox(Eigen::Vector4d(0.7, 0.625, 0.5, 1)));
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
    EXPECT_EQ(log.count("The padding mode used to be ignored by the sampler and was always padding with zeros. If "
                        "you are specifying another padding mode, be aware that the behaviour might have changed.",
                        Log::Warning),
              1u);
}

TEST(OrientedROISampler, CreatedByName)
{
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

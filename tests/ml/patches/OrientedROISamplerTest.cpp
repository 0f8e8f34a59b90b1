/*
 * Checks where an oriented crop sampler puts its crops and how many random numbers that takes.
 * computeSampleMatrices turns each centre and its random transform into a matrix from world to
 * crop coordinates, and the tests read its linear part and its translation. A reference generator
 * with the same seed replays the expected draws; an equal next raw number shows that both sides
 * stand at the same point. Draw order is therefore part of what is tested: the guided share, then
 * the centres, then for each sample rotation, flips, scaling and shears.
 */
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/patches/OrientedROISampler.h>

#include "SamplerTesting.h"

#include <Ravelith/Data/Data.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>

using namespace SamplerTesting;

namespace {

using Distribution = OrientedROISampler::Distribution;

// Positive angles turn x towards y, so 90 degrees takes the x axis onto the y axis.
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
    // Only the rotation is set; the translation stays zero.
    set->setMatrix(0, m);
    return set;
}

/// The generator after the draws of `samples` default placements (binomial, uniform centres, rotation).
Random::Generator afterDefaultPlacement(uint32_t seed, int samples, int extraFloatsPerSample = 0)
{
    // Repeats the sampler's draws in its own order: one binomial for the number of guided samples,
    // a voxel index per centre in a 100-voxel image, and only then the draws of each sample.
    // Merging the two loops would interleave centres and rotations and leave the generator
    // elsewhere.
    Random::Generator reference(seed);
    // At probability 0 the result is 0 whatever is drawn, but the call stays, since the standard
    // library may still take numbers from the engine.
    std::binomial_distribution<int>(samples, 0.0)(reference.engine());
    for (int i = 0; i < samples; ++i)
        reference.getUniformInteger<unsigned long>(0, 99);
    for (int i = 0; i < samples; ++i)
    {
        // The chance of rotating, drawn even though the default probability is 1.
        reference.getUniformReal<double>(0, 1);
        // Each axis gets a new distribution object. std::normal_distribution may keep a second
        // value for its next call, so one shared object could take fewer numbers from the engine
        // than three fresh ones.
        for (int axis = 0; axis < 3; ++axis)
            std::normal_distribution<double>(0.0, 1.0)(reference.engine());
        // The type matters: a float draw may take fewer raw numbers than a double draw.
        for (int f = 0; f < extraFloatsPerSample; ++f)
            reference.getUniformReal<float>(0, 1);
    }
    return reference;
}

// Takes world point c to the crop origin without turning or scaling.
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

    // Only the centres are replayed here, which works because they are all drawn before the first
    // rotation draw.
    Random::Generator centres(3);
    std::binomial_distribution<int>(4, 0.0)(centres.engine());
    for (const Eigen::Matrix4d& M : sampler.sampleMatrices())
    {
        // Voxel index 37 of the 10 x 10 slice is voxel (7, 3).
        const auto i = centres.getUniformInteger<unsigned long>(0, 99);
        const Eigen::Vector3d c = set->get(0)->pixelToWorld(Eigen::Vector3d(double(i % 10), double(i / 10), 0));
        EXPECT_TRUE(M.isApprox(translation(c))) << M;
    }
    Random::Generator reference = afterDefaultPlacement(3, 4);
    // One draw more or fewer than the replay would leave the two generators at different points
    // and show up as different raw numbers.
    EXPECT_EQ(sampler.randomGenerator().getRaw(), reference.getRaw());
}

TEST(OrientedROISampler, RandomTransformsOfEachSample)
{
    auto set = image({10, 10, 1});
    // Places 50 crops and returns the 3 x 3 linear part of each matrix. The sampler keeps the
    // count of 50 and an advanced generator, so the checks that count draws set both again.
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
        // A turn about z leaves the z axis alone, so its diagonal entry stays 1.
        EXPECT_NEAR(R(2, 2), 1.0, 1e-12);
        EXPECT_NEAR(R(0, 2), 0.0, 1e-12);
        const double angle = std::abs(std::atan2(R(1, 0), R(0, 0))) * 180 / M_PI;
        EXPECT_LE(angle, 90.0 + 1e-9);
        largest = std::max(largest, angle);
    }
    // Fails if the range is hardly used: the chance that fifty uniform angles all stay below 45 of
    // 90 degrees is 1 in 2^50.
    EXPECT_GT(largest, 45.0);

    // y reversed after the rotation, with the same draws.
    OrientedROISampler down;
    down.p_randomRotationRange = Eigen::Vector3d(0, 0, 90);
    down.p_randomRotationDistribution = Distribution::Uniform;
    down.p_yAxisDown = true;
    const auto reversed = linearParts(down, 5);
    // Equal seeds give equal angles, so the matrices match pair by pair. The reversal multiplies
    // from the left and thus negates the y row of the rotation.
    for (size_t i = 0; i < reversed.size(); ++i)
        EXPECT_TRUE(reversed[i].isApprox(Eigen::Vector3d(1, -1, 1).asDiagonal() * rotations[i]));

    // Flipping x always: the x row is negated, three float draws per sample.
    OrientedROISampler flipping;
    flipping.p_randomFlippingProbability = Eigen::Vector3d(1, 0, 0);
    flipping.p_numSamples = 2;
    flipping.seedRandomEngine(8);
    flipping.computeSampleMatrices(*set, nullptr);
    // The default rotation range of 0 gives an exact identity, so the flip can be compared without
    // a tolerance.
    for (const auto& M : flipping.sampleMatrices())
        EXPECT_EQ((M.topLeftCorner<3, 3>()), Eigen::Vector3d(-1, 1, 1).asDiagonal().toDenseMatrix());
    // The two axes with probability 0 draw their float as well.
    EXPECT_EQ(flipping.randomGenerator().getRaw(), afterDefaultPlacement(8, 2, 3).getRaw());

    // Logarithmic scaling (2, 1, 0.5): x in [0.5, 2], y and z exactly 1 without a draw.
    OrientedROISampler scaling;
    // The factor is exp(u) with u uniform between -log(2) and log(2), which gives 0.5 to 2. Ranges
    // of 1 or below, as on y and z, do not scale in logarithmic mode.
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
    // Factors have to go clearly to both sides of 1, so that a sampler that only shrinks or only
    // enlarges fails.
    EXPECT_LT(smallest, 0.8);
    EXPECT_GT(biggest, 1.5);
    // linearParts left the count at 50; with one sample the draws can be listed by hand.
    scaling.p_numSamples = 1;
    scaling.seedRandomEngine(2);
    scaling.computeSampleMatrices(*set, nullptr);
    Random::Generator reference = afterDefaultPlacement(2, 1);
    // The chance of scaling comes first, then the exponent for x. Nothing follows for y and z.
    reference.getUniformReal<double>(0, 1);
    reference.getUniformReal<double>(-std::log(2.0), std::log(2.0));
    EXPECT_EQ(scaling.randomGenerator().getRaw(), reference.getRaw()) << "one probability and one factor draw";

    // A shear drawn for x scales the x offset into y and z; the y and z offsets are unchanged.
    OrientedROISampler shearing;
    shearing.p_randomShearingRange = Eigen::Vector3d(0.1, 0, 0);
    shearing.p_randomShearingDistribution = Distribution::Uniform;
    for (const Eigen::Matrix3d& H : linearParts(shearing, 4))
    {
        // The x column is (1, s, s): one drawn s serves both y and z, and it is at most 0.1 either
        // way.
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
    // The turn goes to the nearest axis, so beyond 45 degrees a quarter turn comes off: 60 - 90 =
    // -30.
    for (const auto& [angle, expected] : {std::pair{30.0, 30.0}, std::pair{60.0, -30.0}})
    {
        Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
        T.topLeftCorner<3, 3>() = rotationZ(angle);
        EXPECT_TRUE(OrientedROISampler::alignmentRotation(T).isApprox(rotationZ(expected), 1e-9)) << angle;
    }

    // With fixed centres the crop origin is each centre, whatever the alignment.
    const std::vector<Eigen::Vector3d> centres = {{1, 2, 0}, {-3, 0.5, 0}, {4, -4, 0}};
    // The sample count of 7 and the proportion of 5.0 would matter for drawn centres; the fixed
    // list overrides the first and skips the range check of the second. The flag just before the
    // list switches the alignment on.
    OrientedROISampler sampler({5, 5, 1}, Eigen::Vector3d::Ones(), 7, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 5.0, false,
                               true, centres);
    // Leaves the alignment as the only rotation and skips the three angle draws of each sample.
    sampler.p_randomRotationProbability = 0.0f;
    sampler.seedRandomEngine(1);
    sampler.computeSampleMatrices(*placed({10, 10, 1}, rotationZ(30)), nullptr);
    ASSERT_EQ(sampler.sampleMatrices().size(), 3u) << "the fixed list, not num_samples; the proportion is unchecked";
    for (size_t i = 0; i < 3; ++i)
    {
        const Eigen::Matrix4d& M = sampler.sampleMatrices()[i];
        EXPECT_TRUE((M.topLeftCorner<3, 3>().isApprox(rotationZ(30))));
        // For the centre to land on the origin after the turn, the translation has to be -R * c
        // and not just -c.
        EXPECT_LT((M * centres[i].homogeneous()).head<3>().norm(), 1e-12) << i;
    }
    // No binomial draw, no centre draw: one probability draw per sample.
    Random::Generator reference(1);
    // The chance of rotating is drawn even at probability 0.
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
    // Of the 1600 voxels, 1000 are class 2, 10 are class 1 and 590 stay at 0, which is not a class
    // to draw from.
    for (int i = 0; i < 1000; ++i)
        bytes[i] = 2;
    for (int i = 1590; i < 1600; ++i)
        bytes[i] = 1;
    OrientedROISampler sampler;
    sampler.p_equalizeLabelClasses = true;
    sampler.seedRandomEngine(6);
    int ones = 0;
    // The returned indices count pixels in memory order, so they address the byte buffer directly.
    for (size_t index : sampler.sampleIndices(*labels->get(0), 2000))
        ones += bytes[index] == 1;
    EXPECT_NEAR(ones, 1000, 100);

    // Without it, every positive voxel is equally likely.
    sampler.p_equalizeLabelClasses = false;
    ones = 0;
    for (size_t index : sampler.sampleIndices(*labels->get(0), 2000))
        ones += bytes[index] == 1;
    // Class 1 holds 10 of the 1010 positive voxels, so about 2000 * 10 / 1010 = 20 hits are
    // expected; 60 leaves ample room.
    EXPECT_LT(ones, 60);

    // A float label map cannot be equalised: one warning per call, then per-voxel sampling.
    LogCapture log;
    auto floats = image({4, 4, 1});
    floats->setModality(Data::LABEL);
    sampler.p_equalizeLabelClasses = true;
    // All five indices still come back: a float map loses the equalisation, not the sampling.
    EXPECT_EQ(sampler.sampleIndices(*floats->get(0), 5).size(), 5u);
    EXPECT_EQ(log.count("equalize_label_classes is not supported for floating-point label maps; falling back to "
                        "per-voxel uniform sampling.",
                        Log::Warning),
              1u);

    // Keypoint-guided centres, jittered within the range; the guided ones come first.
    KeypointSet points(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}});
    OrientedROISampler guided;
    // A proportion of 1 makes each of the 20 centres a guided one, and the single keypoint is the
    // only place to start from.
    guided.p_sampleFromLabelsProportion = 1.0;
    guided.p_numSamples = 20;
    guided.p_randomJitterRange = Eigen::Vector3d(2, 2, 0);
    guided.p_randomJitterDistribution = Distribution::Uniform;
    guided.computeSampleMatrices(*image({10, 10, 1}), &points);
    for (const auto& M : guided.sampleMatrices())
    {
        // Nothing turns or scales these crops, so the translation is just the negated centre.
        const Eigen::Vector3d c = -M.topRightCorner<3, 1>();
        EXPECT_LE((c - Eigen::Vector3d(1, 2, 3)).cwiseAbs().maxCoeff(), 2.0);
        // A jitter range of 0 has to leave z exactly as it was.
        EXPECT_EQ(c.z(), 3.0);
    }
}

TEST(OrientedROISampler, ACropOfVoxelsFarLargerThanTheImageIsPlacedAndCut)
{
    // Kept half a crop from the borders, a crop far larger than the image has its centre on the middle voxel: its
    // extent in the image's voxels is bounded by the image's own, which no int overflows.
    auto set = image({10, 8, 1});
    OrientedROISampler sampler;
    sampler.p_roiSize = Eigen::Vector3i(3, 3, 1);
    // Over an image with unit spacing, 3 voxels of 1e10 span 3e10 image voxels, far above the 2^31
    // - 1 that a 32-bit int holds.
    sampler.p_roiSpacing = Eigen::Vector3d::Constant(1e10);
    sampler.p_avoidBorders = true;
    sampler.seedRandomEngine(5);
    // The middle voxel is size / 2 on each axis: 10 / 2 = 5 and 8 / 2 = 4.
    for (const Eigen::Vector3d& centre : sampler.sampleRandom(*set->get(0), 4))
        EXPECT_TRUE(centre.isApprox(set->get(0)->pixelToWorld(Eigen::Vector3d(5, 4, 0)))) << centre.transpose();

    // The crop has the size and the spacing asked for.
    DataItem item;
    item.set("img", set);
    sampler.process(item);
    const auto crop = imagesOf(item, "img");
    ASSERT_EQ(crop->size(), 1);
    EXPECT_EQ(dims(*crop), Eigen::Vector3i(3, 3, 1));
    // The spacing must come out exactly as asked for, not reduced to fit the image.
    EXPECT_EQ(crop->get(0)->descriptor().spacing(), Eigen::Vector3d::Constant(1e10));
}

TEST(OrientedROISampler, CentresKeptFromTheBordersWhicheverWayTheImageAxesPoint)
{
    // A crop of 6 voxels on a 10-voxel axis: every centre at voxel 3 to 7, also along an image axis that runs
    // against the world's or that a quarter turn lays along another world axis.
    Eigen::Matrix3d flippedX = Eigen::Vector3d(-1, 1, 1).asDiagonal();
    const std::pair<const char*, Eigen::Matrix3d> orientations[] = {{"as the world", Eigen::Matrix3d::Identity()},
                                                                    {"x against the world", flippedX},
                                                                    {"a quarter turn", rotationZ(90)},
                                                                    {"a quarter turn back", rotationZ(-90)}};
    for (const auto& [name, rotation] : orientations)
    {
        // The image and the crop are cubes, so one pair of limits holds for each axis in all four
        // orientations.
        auto set = placed({10, 10, 10}, rotation);
        OrientedROISampler sampler;
        sampler.p_roiSize = Eigen::Vector3i(6, 6, 6);
        sampler.p_avoidBorders = true;
        sampler.seedRandomEngine(3);
        Eigen::Vector3d low = Eigen::Vector3d::Constant(99), high = Eigen::Vector3d::Constant(-99);
        // Each axis has only the five positions 3 to 7, so 300 draws practically always reach both
        // ends, which the equality checks below need.
        for (const Eigen::Vector3d& centre : sampler.sampleRandom(*set->get(0), 300))
        {
            // The limits are fixed in voxel coordinates, while their world positions change with
            // the orientation.
            const Eigen::Vector3d voxel = set->get(0)->worldToPixel(centre);
            low = low.cwiseMin(voxel);
            high = high.cwiseMax(voxel);
        }
        EXPECT_TRUE(low.isApprox(Eigen::Vector3d::Constant(3), 1e-9)) << name << ": " << low.transpose();
        EXPECT_TRUE(high.isApprox(Eigen::Vector3d::Constant(7), 1e-9)) << name << ": " << high.transpose();
    }
}

TEST(OrientedROISampler, PlacementErrorsAndConfiguration)
{
    auto set = image({10, 10, 1});
    // An empty list is not the same as no list: without one the centres are drawn, with an empty
    // one the placement fails.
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
    // Both refused calls must leave the generator as seeded; otherwise a failed call would change
    // later crops.
    EXPECT_EQ(sampler.randomGenerator().getRaw(), Random::Generator(4).getRaw()) << "no draw before the check";

    LogCapture log;
    Properties properties;
    properties.setParam("roi_size", Eigen::Vector3i(4, 4, 1));
    properties.setParam("roi_spacing", Eigen::Vector3d(1, 1, 1));
    // Upper case is accepted on input, and configuration() gives the name back in lower case at
    // the end of the test.
    properties.setParam("random_shearing_distribution", "UNIFORM");
    properties.setParam("random_rotation_chance", 0.5);
    EXPECT_TRUE(sampler.configure(properties));
    EXPECT_EQ(sampler.p_randomShearingDistribution.value(), Distribution::Uniform);
    EXPECT_EQ(sampler.p_randomRotationProbability.value(), 0.5f);
    // Counted before the second configure, whose properties still hold the old key.
    EXPECT_EQ(log.count("Using deprecated parameter 'random_rotation_chance'. Please use: "
                        "'random_rotation_probability' instead."),
              1u);
    properties.setParam("random_shearing_distribution", "x");
    // configure reports an unknown name by returning false, whereas stringToDistribution throws.
    EXPECT_FALSE(sampler.configure(properties));
    EXPECT_EQ(errorOf<std::runtime_error>([] { OrientedROISampler::stringToDistribution("x"); }),
              "Unknown distribution 'x', supported: ['normal', 'uniform']");
    // The refused name leaves the earlier value in place.
    EXPECT_EQ(sampler.p_randomShearingDistribution.value(), Distribution::Uniform);
    std::string written;
    EXPECT_TRUE(sampler.configuration().param("random_shearing_distribution", written));
    EXPECT_EQ(written, "uniform");
}

TEST(OrientedROISampler, AKeyThatTurnsOrScalesByNothingIsNamedSoWithTheDrawsThatItMoves)
{
    // The keys over one sample of a 4 × 4 × 1 crop, and the warning that names the first of them (none where it turns
    // or scales). Where only later items draw after it, the crop is the one without the keys, and the generator is
    // left elsewhere: its draws move those of later items.
    const std::string scales = "Parameter 'random_scaling_range' was specified but scales by 1 (";
    const std::string turns = "' was specified but turns by 0 (every angle is 0 without 'random_rotation_range' other "
                              "than 0 on an axis; the draws of the angles, which it ";
    // Serves as a marker as well: the loop compares crops only for rows whose text contains it,
    // since the other rows also move draws within the item.
    const std::string laterItems = "only the draws of later items).";
    struct Row
    {
        // YAML pairs that are added to the fixed block.
        std::string keys;
        // The full text of the first warning, or empty where no warning may appear.
        std::string named;
    };
    const Row rows[] = {
        {"random_scaling_logarithmic: true, random_scaling_range: [0.5, 0.5, 0.5]",
         scales + "with 'random_scaling_logarithmic: true' a range of 1 or below scales no axis; it still draws the "
                  "chance of scaling for every sample, which moves " + laterItems},
        {"random_scaling_range: [-1, 0, 0]",
         scales + "a range of 0 or below scales no axis; it still draws the chance of scaling for every sample, which "
                  "moves " + laterItems},
        {"random_rotation_probability: 0.5", "Parameter 'random_rotation_probability" + turns + "decides, still move " +
                                                 laterItems},
        {"random_rotation_distribution: uniform",
         "Parameter 'random_rotation_distribution" + turns + "shapes, still move " + laterItems},
        {"random_rotation_chance: 0.5", "Parameter 'random_rotation_chance" + turns + "decides, still move " +
                                            laterItems},
        // Where the item draws more after the key, the words name what.
        {"random_scaling_logarithmic: true, random_scaling_range: [0.5, 0.5, 0.5], num_samples: 3",
         scales + "with 'random_scaling_logarithmic: true' a range of 1 or below scales no axis; it still draws the "
                  "chance of scaling for every sample, which moves the draws after it: the later samples of an item, "
                  "and those of later items)."},
        {"random_scaling_range: [0, -1, 0], random_shearing_range: [0.1, 0, 0]",
         scales + "a range of 0 or below scales no axis; it still draws the chance of scaling for every sample, which "
                  "moves the draws after it: the shears of an item, and those of later items)."},
        {"random_rotation_probability: 0.5, random_flipping_probability: [0.5, 0, 0], random_scaling_range: [1, 0, 0], "
         "num_samples: 2",
         "Parameter 'random_rotation_probability" + turns +
             "decides, still move the draws after them: the flips, scalings and later samples of an item, and those "
             "of later items)."},
        // Where they turn or scale, nothing names them.
        {"random_scaling_range: [0.5, 0.5, 0.5]", ""},
        {"random_scaling_logarithmic: true, random_scaling_range: [1.5, 1, 1]", ""},
        {"random_rotation_probability: 0.5, random_rotation_range: [0, 0, 10]", ""},
        {"random_rotation_distribution: uniform, random_rotation_range: [10, 0, 0]", ""},
    };
    auto set = image({10, 10, 1});
    // The seed matters for the rows with a rotation chance of 0.5. The angles are drawn only if
    // the chance succeeds, and then the generator would end where the plain sampler's does.
    // Another seed could therefore break the last check of the loop for those rows.
    const std::string fixed = "roi_size: [4, 4, 1], roi_spacing: [1, 1, 1], seed: 5";
    const auto made = [&](const std::string& keys, std::vector<std::string>& warnings) {
        // Lives only as long as the call, so it collects the messages of this one creation.
        Log::CaptureSink log;
        const auto block = PropertiesYAML::createFromString("{" + fixed + (keys.empty() ? "" : ", " + keys) + "}");
        auto sampler = createByName("OrientedROISampler", *block);
        // Keeps the warnings that open with the parameter's name. The notice about the deprecated
        // 'random_rotation_chance' opens with other words and is dropped, so it cannot take the
        // first place that the rows are checked against.
        for (const Log::Entry& entry : log.entries())
            if (entry.level >= Log::Warning && entry.text.rfind("Parameter '", 0) == 0)
                warnings.push_back(entry.text);
        return sampler;
    };
    std::vector<std::string> none;
    const auto without = made("", none);
    ASSERT_TRUE(without);
    auto& plain = dynamic_cast<OrientedROISampler&>(*without);
    // Placed once with the fixed block alone; each row with a matching text is then compared with
    // this crop and generator.
    plain.computeSampleMatrices(*set, nullptr);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.keys);
        std::vector<std::string> warnings;
        const auto operation = made(row.keys, warnings);
        ASSERT_TRUE(operation);
        if (row.named.empty())
        {
            EXPECT_EQ(warnings, std::vector<std::string>{});
            continue;
        }
        // Must stop the test for an empty list, as front() needs an element.
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.front(), row.named);
        // The keys do move later draws, so no message may call them unused.
        for (const std::string& warning : warnings)
            EXPECT_EQ(warning.find("not used"), std::string::npos) << warning;
        if (row.named.find(laterItems) == std::string::npos)
            continue;
        auto& sampler = dynamic_cast<OrientedROISampler&>(*operation);
        sampler.computeSampleMatrices(*set, nullptr);
        ASSERT_EQ(sampler.sampleMatrices().size(), 1u);
        // With one sample and no shears, the extra or omitted draws come after everything that
        // shapes this crop.
        EXPECT_TRUE(sampler.sampleMatrices().front().isApprox(plain.sampleMatrices().front()));
        // A copy is read on the right, so the plain sampler's generator stays at the same point
        // for the next row.
        EXPECT_NE(sampler.randomGenerator().getRaw(), Random::Generator(plain.randomGenerator()).getRaw());
    }
}

// The box-segmentation training-data generator: its settings, its outputs on 2-D and 3-D inputs, the draws of its
// steps, and what a failed or concurrent run leaves.
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataAlgorithm.h>
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataSteps.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
namespace Steps = Ravelith::ML::BoxSegmentationSteps;

namespace {

/// A one-frame 16-bit set of the size with a smooth pattern, spacing 0.5 x 2 x 3 (the outputs have spacing 1).
std::unique_ptr<SharedImageSet> inputOf(const Eigen::Vector3i& size, int channels = 1)
{
    // The pattern stays between -400 and 484, well inside the 16-bit range, so the cast to int16_t
    // loses nothing but the fraction. The uneven spacing is deliberate input: a generator that
    // copied it to its outputs would fail the spacing check in expectGrid.
    ImageDescriptor d(PixelTypes::SHORT, size, channels);
    d.setSpacing(Eigen::Vector3d(0.5, 2, 3));
    auto image = TypedImage<int16_t>::create(d);
    // The loop runs over the flat element index of the descriptor, so a second channel is filled
    // as well when the caller asks for one.
    for (size_t i = 0; i < d.numElements(); ++i)
        image->setValue(i, int16_t(std::lround(400 * std::sin(0.05 * double(i)) + double(i % 13) * 7)));
    return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
}

/// The values of a set's only image, as doubles.
std::vector<double> valuesOf(const SharedImageSet& set)
{
    // Any pixel type other than FLOAT is read as unsigned bytes, which suits the two label forms
    // and the float image. A set of another type, such as the 16-bit one from inputOf, must not be
    // passed here.
    const MemImage& mem = *set.mem();
    std::vector<double> values(mem.descriptor().numElements());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = mem.descriptor().pixelType() == PixelTypes::FLOAT
                        ? double(static_cast<const float*>(mem.data())[i])
                        : double(static_cast<const uint8_t*>(mem.data())[i]);
    return values;
}

/// The number of connected components (26 neighbours) of the voxels above 0.
int componentsOf(const std::vector<double>& values, const Eigen::Vector3i& n)
{
    // A flood fill with its own stack instead of recursion: a 64 x 64 x 64 map has 262144 voxels,
    // and a recursive walk through a large blob could exhaust the call stack.
    std::vector<bool> seen(values.size(), false);
    int components = 0;
    for (size_t start = 0; start < values.size(); ++start)
    {
        if (values[start] <= 0 || seen[start])
            continue;
        ++components;
        std::vector<size_t> stack{start};
        // A voxel is marked when it is pushed, not when it is popped. Otherwise several neighbours
        // could push the same voxel before its turn came, and the stack would grow with
        // duplicates.
        seen[start] = true;
        while (!stack.empty())
        {
            const size_t v = stack.back();
            stack.pop_back();
            // Undoes the index (z * ny + y) * nx + x. With n = (24, 20, 1), index 50 gives x = 50
            // % 24 = 2, y = 50 / 24 % 20 = 2 and z = 50 / 480 = 0.
            const int x = int(v % size_t(n.x())), y = int(v / size_t(n.x()) % size_t(n.y())),
                      z = int(v / size_t(n.x() * n.y()));
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int xx = x + dx, yy = y + dy, zz = z + dz;
                        // The limits are checked per axis, before the flat index is formed.
                        // Without this, x = nx would turn into x = 0 of the next row, and blobs at
                        // opposite edges would count as connected. The offset (0, 0, 0) needs no
                        // case of its own, because the voxel itself is already marked.
                        if (xx < 0 || yy < 0 || zz < 0 || xx >= n.x() || yy >= n.y() || zz >= n.z())
                            continue;
                        const size_t w = size_t((zz * n.y() + yy) * n.x() + xx);
                        if (values[w] > 0 && !seen[w])
                            seen[w] = true, stack.push_back(w);
                    }
        }
    }
    return components;
}

// Owns both sets. A default Pair has two null pointers, so callers assert on both before they
// dereference either one.
struct Pair
{
    std::unique_ptr<SharedImageSet> image, label;
};

/// Runs the generator and takes its pair; both null when it failed.
Pair generate(GenerateBoxSegmentationTrainingDataAlgorithm& generator)
{
    // The status is checked with EXPECT and the list size with a plain if, because the ASSERT
    // macros of GoogleTest return without a value and cannot be used in a function that returns a
    // Pair.
    generator.compute();
    EXPECT_EQ(generator.status(), Algorithm::Success);
    OwningDataList out = generator.takeOutput();
    if (out.size() != 2)
    {
        ADD_FAILURE() << "a pair of two sets expected, got " << out.size();
        return {};
    }
    // Ownership passes from the list to the two pointers: the image comes first, the label second.
    // An item that is not an image set leaves its pointer null, which the check below reports.
    auto items = out.release();
    Pair pair;
    pair.image.reset(dynamic_cast<SharedImageSet*>(items[0].release()));
    pair.label.reset(dynamic_cast<SharedImageSet*>(items[1].release()));
    EXPECT_TRUE(pair.image && pair.label);
    return pair;
}

/// Output dimensions, spacing 1, one channel, one frame.
void expectGrid(const SharedImageSet& set, const Eigen::Vector3i& dimensions)
{
    // Fatal, since the next line reads the first image. It leaves just this helper, though, so the
    // calling test goes on after the failure.
    ASSERT_EQ(set.size(), 1);
    const ImageDescriptor& d = set.get()->descriptor();
    EXPECT_EQ(d.dimensions(), dimensions);
    EXPECT_EQ(d.channels(), 1);
    EXPECT_EQ(d.spacing(), Eigen::Vector3d::Ones());
}

} // namespace

TEST(GenerateBoxSegmentationTrainingData, ConfigurationWritesTheEightKeysAndThePlanarRuleHolds)
{
    auto volume = inputOf({20, 18, 12});
    GenerateBoxSegmentationTrainingDataAlgorithm generator(*volume);
    // The names are expected in alphabetical order. The fallbacks given to paramOr below differ
    // from the expected values, for example false where true is expected and 0 where 5 is, so a
    // key that is missing or has another type fails instead of passing through its fallback.
    const Properties p = generator.configuration();
    EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"addLaplacian", "deformationDivisions", "deformationStrength",
                                                        "fgContrastRange", "fgInversionProbability",
                                                        "outputDimensions", "pixelMarginRange", "regressionLabels"}));
    EXPECT_EQ(p.paramOr("regressionLabels", false), true);
    EXPECT_EQ(p.paramOr("outputDimensions", Eigen::Vector3i()), Eigen::Vector3i(64, 64, 64));
    EXPECT_EQ(p.paramOr("deformationDivisions", 0), 5);
    EXPECT_EQ(p.paramOr("deformationStrength", 0.0), 100.0);
    EXPECT_EQ(p.paramOr("pixelMarginRange", 0), 15);
    EXPECT_EQ(p.paramOr("fgInversionProbability", 0.0), 0.25);
    EXPECT_EQ(p.paramOr("fgContrastRange", 0.0), 0.25);
    EXPECT_EQ(p.paramOr("addLaplacian", false), true);
    using A = Properties::Attributes;
    const std::vector<std::pair<std::string, A>> attributes = {
        {"regressionLabels", A{{"label", "Regression Labels"}}},
        {"outputDimensions", A{{"label", "Output Dimensions"}}},
        {"deformationDivisions", A{{"label", "Shape Deformation Divisions"}}},
        {"deformationStrength", A{{"label", "Shape Deformation Strength"}}},
        {"pixelMarginRange", A{{"label", "Margin Range"}, {"suffix", " pixels"}}},
        {"fgInversionProbability", A{{"label", "Contrast Inversion Probability"}}},
        {"fgContrastRange", A{{"label", "Contrast Range"}}},
        {"addLaplacian", A{{"label", "Add Laplacian"}}},
    };
    // Attributes are compared as whole maps, so an extra attribute fails as much as a missing one.
    // Each key must also carry a default value.
    for (const auto& [key, expected] : attributes)
    {
        EXPECT_EQ(p.paramAttributes(key), expected) << key;
        EXPECT_TRUE(p.paramDefault(key).has_value()) << key;
    }

    // Keys read back; a missing key keeps its value, a null tree changes nothing. A volume keeps its z.
    Properties q;
    // Just two of the eight keys are set, which is why the divisions must still be 5 afterwards.
    // The same tree serves the planar generator below, where its z of 10 has to become 1.
    q.setParam("outputDimensions", Eigen::Vector3i(8, 9, 10));
    q.setParam("pixelMarginRange", 3);
    EXPECT_TRUE(generator.configure(q));
    EXPECT_EQ(generator.p_outputDimensions.value(), Eigen::Vector3i(8, 9, 10));
    EXPECT_EQ(generator.p_pixelMarginRange.value(), 3);
    EXPECT_EQ(generator.p_deformationDivisions.value(), 5);
    generator.configure(nullptr);
    EXPECT_EQ(generator.p_pixelMarginRange.value(), 3);

    // A 2-D input forces z = 1 at construction, on every configure and back at the defaults.
    auto plane = inputOf({30, 20, 1});
    GenerateBoxSegmentationTrainingDataAlgorithm planar(*plane);
    EXPECT_EQ(planar.p_outputDimensions.value(), Eigen::Vector3i(64, 64, 1));
    EXPECT_TRUE(planar.configure(q));
    EXPECT_EQ(planar.p_outputDimensions.value(), Eigen::Vector3i(8, 9, 1));
    // Assigning the parameter directly puts a z of 10 in place. The next configure must bring it
    // back to 1 even though its tree is empty, and must leave the 8 and 9 as they are.
    planar.p_outputDimensions = Eigen::Vector3i(8, 9, 10);
    planar.configure(Properties());
    EXPECT_EQ(planar.p_outputDimensions.value(), Eigen::Vector3i(8, 9, 1));
    planar.configureDefaults();
    EXPECT_EQ(planar.p_outputDimensions.value(), Eigen::Vector3i(64, 64, 1));
}

TEST(GenerateBoxSegmentationTrainingData, CreatedOnExactlyOneImageSet)
{
    auto a = inputOf({5, 5, 1});
    auto b = inputOf({5, 5, 1});
    PointCloud cloud;
    using G = GenerateBoxSegmentationTrainingDataAlgorithm;
    // Starts as null and is passed to all the refused calls, so the check after them shows that a
    // refusal does not write to it.
    Algorithm* created = nullptr;
    EXPECT_FALSE(G::createCompatible(DataList{a.get(), &cloud}, &created));
    EXPECT_FALSE(G::createCompatible(DataList{a.get(), b.get()}, &created));
    EXPECT_FALSE(G::createCompatible(DataList{}, &created));
    EXPECT_FALSE(G::createCompatible(DataList{&cloud}, &created));
    EXPECT_EQ(created, nullptr);
    // A null second argument asks whether the data would do, without creating anything.
    EXPECT_TRUE(G::createCompatible(DataList{a.get()}, nullptr));
    ASSERT_TRUE(G::createCompatible(DataList{a.get()}, &created));
    // The caller owns the created algorithm. It refers to the set it was given instead of holding
    // a copy, as the address comparison shows, so the set has to outlive it.
    std::unique_ptr<Algorithm> owned(created);
    auto* generator = dynamic_cast<G*>(owned.get());
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(&generator->input(), a.get());
}

TEST(GenerateBoxSegmentationTrainingData, PlanarInputGivesPlanarPairsOfTheOutputSize)
{
    auto plane = inputOf({40, 30, 1});
    GenerateBoxSegmentationTrainingDataAlgorithm generator(*plane);
    int outputChanged = 0;
    // The listener runs inside compute(). It gives the lock back at once when it gets it; keeping
    // it would block the second generate() below, whose run also calls this listener.
    generator.signalOutputChanged.connect([&] {
        // The lock of the draws is free again: a listener may start the next run.
        const bool free = Steps::drawLock().try_lock();
        EXPECT_TRUE(free);
        if (free)
            Steps::drawLock().unlock();
        ++outputChanged;
    });

    // Regression labels (the default): a float map in [0, 1] that is 0 outside the blob and 1 somewhere inside.
    const Pair pair = generate(generator);
    ASSERT_TRUE(pair.image && pair.label);
    EXPECT_EQ(outputChanged, 1);
    expectGrid(*pair.image, {64, 64, 1});
    expectGrid(*pair.label, {64, 64, 1});
    EXPECT_EQ(pair.image->get()->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(pair.label->get()->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(pair.label->modality(), Data::NA);
    // The maximum has to be exactly 1.0, so the map must reach its peak at a voxel and not merely
    // come close. The minimum of 0 shows that the blob does not fill the frame, and the component
    // count treats every value above 0 as part of the blob.
    const auto map = valuesOf(*pair.label);
    EXPECT_EQ(*std::min_element(map.begin(), map.end()), 0.0);
    EXPECT_EQ(*std::max_element(map.begin(), map.end()), 1.0);
    EXPECT_EQ(componentsOf(map, {64, 64, 1}), 1);
    for (double v : valuesOf(*pair.image))
        ASSERT_TRUE(std::isfinite(v));

    // A binary label: 8 bits, one blob, the label modality; without the Laplacian term.
    Properties binary;
    binary.setParam("regressionLabels", false);
    binary.setParam("addLaplacian", false);
    // The z of 7 is ignored: the input is planar, so the checks below expect 24 x 20 x 1. Keys not
    // set here keep the values of the first run.
    binary.setParam("outputDimensions", Eigen::Vector3i(24, 20, 7));
    binary.setParam("deformationStrength", 20.0); // the default could move the blob off so small a canvas
    generator.configure(binary);
    const Pair mask = generate(generator);
    ASSERT_TRUE(mask.image && mask.label);
    expectGrid(*mask.image, {24, 20, 1});
    expectGrid(*mask.label, {24, 20, 1});
    EXPECT_EQ(mask.label->get()->descriptor().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(mask.label->modality(), Data::LABEL);
    const auto labels = valuesOf(*mask.label);
    // Comparing sets demands that both values occur. A mask of zeros alone or ones alone fails, as
    // does one that uses 255 for the blob.
    EXPECT_EQ(std::set<double>(labels.begin(), labels.end()), (std::set<double>{0.0, 1.0}));
    EXPECT_EQ(componentsOf(labels, {24, 20, 1}), 1);
}

TEST(GenerateBoxSegmentationTrainingData, VolumeInputGivesVolumesOfTheOutputSize)
{
    // Smaller than the output on all axes and different on each, so the 64 x 64 x 64 result cannot
    // come from the input size.
    auto volume = inputOf({48, 40, 36});
    GenerateBoxSegmentationTrainingDataAlgorithm generator(*volume);
    const Pair pair = generate(generator);
    ASSERT_TRUE(pair.image && pair.label);
    expectGrid(*pair.image, {64, 64, 64});
    expectGrid(*pair.label, {64, 64, 64});
    const auto map = valuesOf(*pair.label);
    EXPECT_EQ(*std::max_element(map.begin(), map.end()), 1.0);
    EXPECT_EQ(componentsOf(map, {64, 64, 64}), 1);
    EXPECT_EQ(*std::min_element(map.begin(), map.end()), 0.0);
}

TEST(GenerateBoxSegmentationTrainingData, DrawsOfTheSteps)
{
    // The steps draw from the global generator that all generators share. The algorithm takes this
    // lock for its run; a test that calls the steps directly has to take it itself.
    std::lock_guard<std::mutex> lock(Steps::drawLock());
    // The draw gives 2 up to one less than the argument, but never below 2: an argument of 5 gives
    // 2, 3 or 4, and an argument of 2 still gives 2. If the three values are equally likely, 300
    // draws practically cannot miss one of them.
    std::set<int> two, five;
    for (int i = 0; i < 300; ++i)
    {
        two.insert(Steps::drawDivisions(2));
        five.insert(Steps::drawDivisions(5));
    }
    EXPECT_EQ(two, std::set<int>{2});
    EXPECT_EQ(five, (std::set<int>{2, 3, 4}));

    for (int i = 0; i < 50; ++i)
    {
        // A margin is at least one voxel, even for a range of 0. With two dimensions the z margin
        // is 0, so that a plane stays one voxel thick.
        const auto [lower, upper] = Steps::drawPadding(3, 0);
        ASSERT_EQ(lower, Eigen::Vector3i::Ones());
        ASSERT_EQ(upper, Eigen::Vector3i::Ones());
        const auto [lower2, upper2] = Steps::drawPadding(2, 0);
        ASSERT_EQ(lower2, Eigen::Vector3i(1, 1, 0));
        ASSERT_EQ(upper2, Eigen::Vector3i(1, 1, 0));
        // The upper end of the range is included: 15 may be drawn, 16 may not.
        const auto [wide, wideUpper] = Steps::drawPadding(3, 15);
        ASSERT_TRUE((wide.array() >= 1).all() && (wide.array() <= 15).all()) << wide.transpose();
        ASSERT_TRUE((wideUpper.array() >= 1).all() && (wideUpper.array() <= 15).all());
    }

    // At a probability of 0.25, 200 draws give 50 inversions on average with a standard deviation
    // of about 6.1. The limits of 20 and 80 lie almost five deviations away, so chance hardly ever
    // fails the test. The probabilities 0 and 1 must hold on every draw.
    int inverted = 0;
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_FALSE(Steps::drawInversion(0.0));
        EXPECT_TRUE(Steps::drawInversion(1.0));
        inverted += Steps::drawInversion(0.25);
    }
    EXPECT_GT(inverted, 20);
    EXPECT_LT(inverted, 80);

    // The blob canvas: the voxels within 0.3 of the width of the centre (distance truncated after the root).
    const auto canvas = Steps::blobCanvas({20, 20, 1});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(canvas->pointer()[y * 20 + x],
                      6.0 >= std::trunc(std::sqrt(double((x - 10) * (x - 10) + (y - 10) * (y - 10)))) ? 1.0f : 0.0f);
}

TEST(GenerateBoxSegmentationTrainingData, RecropFramesTheBlobOrRefusesAnEmptyLabel)
{
    std::lock_guard<std::mutex> lock(Steps::drawLock());
    std::shared_ptr<TypedImage<uint8_t>> label = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, 30, 20, 10, 1));
    // The image shares the pixels of `label`. That is why filling `label` further down changes
    // what the next recrop sees, without building a new image.
    SharedImage image{std::shared_ptr<MemImage>(label)};
    EXPECT_FALSE(Steps::recropImage(image, {16, 16, 16}, 0));
    EXPECT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(30, 20, 10));

    // A ball: the frame is filled by its box with a margin, whose corners stay outside the ball.
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                label->setValue(x, y, z, 0, (x - 12) * (x - 12) + (y - 9) * (y - 9) + (z - 5) * (z - 5) <= 16 ? 1 : 0);
    // The ball has radius 4 and spans 9 voxels per axis. A margin range of 0 gives one voxel on
    // either side, so 11 voxels per axis are stretched over 16.
    ASSERT_TRUE(Steps::recropImage(image, {16, 16, 16}, 0));
    EXPECT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(16, 16, 16));
    EXPECT_EQ(image.descriptor().spacing(), Eigen::Vector3d::Ones());
    // Read after the recrop, because the image now holds a grid of another size. The index (8 * 16
    // + 8) * 16 + 8 is voxel (8, 8, 8), near the middle of the ball; index 0 is a corner of the
    // frame.
    const auto* framed = static_cast<const uint8_t*>(image.mem()->data());
    EXPECT_EQ(framed[(8 * 16 + 8) * 16 + 8], 1);
    EXPECT_EQ(framed[0], 0);

    // Margins so wide that the blob shrinks below half a voxel leave no label: refused, the image unchanged.
    std::shared_ptr<TypedImage<uint8_t>> disc = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelTypes::UBYTE, 30, 20, 1,
                                                                                           1));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            disc->setValue(x, y, 0, 0, (x - 12) * (x - 12) + (y - 9) * (y - 9) <= 16 ? 1 : 0);
    SharedImage planar{std::shared_ptr<MemImage>(disc)};
    Random::Generator& global = Random::globalGenerator();
    // A copy of the global generator's state, put back at the end so that the reseeding here does
    // not decide the draws of later tests.
    const Random::Generator saved = global;
    global.reseed(7);
    // Draws the margins in advance. Reseeding with the same number before the recrop makes it draw
    // these same margins, so the assertion below tells whether the case is really as extreme as
    // intended.
    const auto [lower, upper] = Steps::drawPadding(2, 400);
    // The disc is 9 pixels wide. With at least 101 margin pixels beside it the frame spans 110 or
    // more, so each of the 4 output pixels covers at least 27.5 and the disc shrinks to about a
    // third of a pixel.
    ASSERT_GT(std::min(lower.x() + upper.x(), lower.y() + upper.y()), 100) << "the margins drawn are too narrow";
    global.reseed(7);
    EXPECT_FALSE(Steps::recropImage(planar, {4, 4, 1}, 400));
    EXPECT_EQ(planar.descriptor().dimensions(), Eigen::Vector3i(30, 20, 1));
    global = saved;
}

TEST(GenerateBoxSegmentationTrainingData, AFailedRunKeepsTheLastPair)
{
    auto plane = inputOf({40, 30, 1});
    GenerateBoxSegmentationTrainingDataAlgorithm generator(*plane);
    // Nothing held yet: an empty list.
    EXPECT_EQ(generator.takeOutput().size(), 0u);

    Properties small;
    small.setParam("outputDimensions", Eigen::Vector3i(20, 16, 1));
    small.setParam("deformationStrength", 10.0);
    generator.configure(small);
    generator.compute();
    ASSERT_EQ(generator.status(), Algorithm::Success);

    // A deformation this strong moves everything out of the canvas: no voxel of the blob is left.
    Log::CaptureSink log;
    Properties lost;
    lost.setParam("deformationStrength", 1e12);
    // Another size than the successful run, so that the kept pair can be told apart: it must still
    // be 20 x 16.
    lost.setParam("outputDimensions", Eigen::Vector3i(12, 12, 1));
    generator.configure(lost);
    generator.compute();
    EXPECT_EQ(generator.status(), Algorithm::Error);
    EXPECT_TRUE(log.contains("holds no voxel above 0.5", Log::Error, "ML.GenerateBoxSegmentationTrainingDataAlgorithm"));
    // Taking the output moves it out of the generator, so the second call below finds nothing,
    // although no run came between.
    OwningDataList kept = generator.takeOutput();
    ASSERT_EQ(kept.size(), 2u);
    for (Data* set : kept.dataListView())
        EXPECT_EQ(static_cast<SharedImageSet*>(set)->get()->descriptor().dimensions(), Eigen::Vector3i(20, 16, 1));
    EXPECT_EQ(generator.takeOutput().size(), 0u);

    // A first run that fails holds nothing.
    GenerateBoxSegmentationTrainingDataAlgorithm fresh(*plane);
    fresh.configure(lost);
    fresh.compute();
    EXPECT_EQ(fresh.status(), Algorithm::Error);
    EXPECT_EQ(fresh.takeOutput().size(), 0u);
}

TEST(GenerateBoxSegmentationTrainingData, SmallInputsAndInputsItCannotUse)
{
    // Inputs of 10 voxels per axis give patches of at least one voxel.
    for (const Eigen::Vector3i& size : {Eigen::Vector3i(10, 10, 1), Eigen::Vector3i(10, 10, 10)})
    {
        SCOPED_TRACE(::testing::Message() << size.transpose());
        auto small = inputOf(size);
        GenerateBoxSegmentationTrainingDataAlgorithm generator(*small);
        Properties p;
        p.setParam("outputDimensions", Eigen::Vector3i(12, 12, 12));
        p.setParam("deformationStrength", 10.0); // the default could move the blob off so small a canvas
        generator.configure(p);
        // The draws differ from run to run, so one run could miss the unlucky patch position or
        // margin; four runs on the same generator make that less likely.
        for (int run = 0; run < 4; ++run)
        {
            const Pair pair = generate(generator);
            ASSERT_TRUE(pair.image && pair.label);
            expectGrid(*pair.image, {12, 12, size.z() == 1 ? 1 : 12});
        }
    }

    // No image, two channels, a single row: refused with a message and status 1.
    SharedImageSet empty;
    auto twoChannels = inputOf({10, 10, 1}, 2);
    auto row = inputOf({10, 1, 1});
    // Construction accepts all three inputs; the refusal comes from compute(). The sink is created
    // anew in each round, so the count of exactly one error, with any text, belongs to that input
    // alone.
    for (SharedImageSet* input : {&empty, twoChannels.get(), row.get()})
    {
        Log::CaptureSink log;
        GenerateBoxSegmentationTrainingDataAlgorithm generator(*input);
        generator.compute();
        EXPECT_EQ(generator.status(), Algorithm::Error);
        EXPECT_EQ(log.count("", Log::Error, "ML.GenerateBoxSegmentationTrainingDataAlgorithm"), 1u);
        EXPECT_EQ(generator.takeOutput().size(), 0u);
    }
}

TEST(GenerateBoxSegmentationTrainingData, GeneratorsInSeveralThreadsTakeTurns)
{
    auto plane = inputOf({30, 24, 1});
    auto volume = inputOf({16, 14, 12});
    std::vector<int> successes(2, 0);
    // Each thread has its own generator and input and writes to its own slot, so the counters need
    // no lock. What the threads share is the random generator behind the draws.
    auto work = [&](SharedImageSet* input, int slot) {
        GenerateBoxSegmentationTrainingDataAlgorithm generator(*input);
        Properties p;
        p.setParam("outputDimensions", Eigen::Vector3i(16, 16, 16));
        p.setParam("deformationStrength", 10.0); // small canvases: keep the blob on them
        generator.configure(p);
        for (int run = 0; run < 5; ++run)
        {
            generator.compute();
            // The output is taken on success alone and must hold both sets. Taking it empties the
            // generator, so a later run cannot be credited with the pair of an earlier one.
            if (generator.status() == Algorithm::Success && generator.takeOutput().size() == 2)
                ++successes[size_t(slot)];
        }
    };
    std::thread first(work, plane.get(), 0);
    std::thread second(work, volume.get(), 1);
    first.join();
    second.join();
    // Read after both joins, which make the writes of the threads visible here.
    EXPECT_EQ(successes, (std::vector<int>{5, 5}));
}

// Label-to-image synthesis: parameters and builder, the refusals, every voxel against a noise oracle, the draws
// and where the fields end up; the node answers of its trees.
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/synthesis/RandomImageFromLabelOperation.h>
#include <RavelithML/operations/synthesis/RandomImageFromLabelOperationTrees.h>

#include <Ravelith/Core/Random.h>

#include "ml/operations/PointwiseTesting.h"

#include <climits>
#include <cmath>
#include <unordered_set>

using namespace PointwiseTesting;
using Op = RandomImageFromLabelOperation;

namespace {

// Put in front of the expected texts, since the refusals are compared as whole strings.
const std::string kTag = "[ML.RandomImageFromLabelOperation] ";

/// The standard normal value of counter g under a seed, from its definition.
float normalAt(std::int32_t seed, std::uint32_t g)
{
    const std::uint32_t h = ImageMath::internal::pcgHash(static_cast<std::uint32_t>(seed));
    // Maps a counter to a uniform float through a PCG step and output permutation. The unsigned
    // products wrap modulo 2^32 by design. Every k is computed directly, without running through
    // the earlier ones, so the value of a voxel does not depend on the order of the visits. Large
    // words round up to 2^32 as floats, so 1 itself can occur.
    auto unit = [h](std::uint32_t k) {
        const std::uint32_t state = h + 2891336453u + k * 747796405u;
        const std::uint32_t word = ((state >> ((state >> 28) + 4)) ^ state) * 277803737u;
        return float((word >> 22) ^ word) * 0x1p-32f;
    };
    // Box-Muller turns two uniforms into two normals, so an even counter and the odd one after it
    // share their inputs. For g = 7, e is 6: the uniforms of 6 and 7 are used, and the odd counter
    // takes the sine.
    const std::uint32_t e = g & ~1u;
    // The small addend keeps the logarithm finite when the uniform is 0; the radius then ends at
    // about 7.4. Everything stays in single precision because the results are compared for
    // equality.
    const float r = sqrtf(-2.f * logf(unit(e) + 1e-12f));
    const float theta = 6.2831855f * unit(e + 1);
    return g % 2 == 0 ? r * cosf(theta) : r * sinf(theta);
}

template <typename T>
std::shared_ptr<SharedImage> labelImage(int w, int h, int s, int c, const std::function<double(int, int, int, int)>& f)
{
    return makeImage<T>(w, h, s, c, f);
}

// Gives the labels 0, 1, 2 and 7, leaving a gap between them: (1, 1, 0, 0) sums to 3 and becomes
// 7, while (2, 1, 0, 0) sums to 4 and becomes 0.
double labelPattern(int x, int y, int z, int c)
{
    return (x + 2 * y + 3 * z + c) % 4 == 3 ? 7 : (x + 2 * y + 3 * z + c) % 4;
}

/// What the operation must produce for the label set from a generator in the operation's state: per frame one
/// seed, then per distinct stored value (in the order an unordered set of them gives) a mean and a deviation
/// from a copy, and the voxel holds float(float(n · sd) + mean) of its own value (through the store rule).
template <typename T>
void expectSynthesis(const SharedImageSet& labels, const SharedImageSet& out, Random::Generator generator,
                     Eigen::Vector2d meanRange, Eigen::Vector2d sdRange)
{
    // A fatal assertion leaves only this helper, but that is enough to keep the loop from indexing
    // a frame that the output does not have.
    ASSERT_EQ(out.size(), labels.size());
    for (int i = 0; i < labels.size(); ++i)
    {
        // Only this draw advances the generator from frame to frame. The copy is taken after it,
        // so the means and deviations of a frame start just behind its seed and do not move the
        // seed of the next frame.
        const int seed = generator.getUniformInteger<int>(0, INT_MAX);
        Random::Generator copy = generator;
        const auto& typed = *TypedImage<T>::cast(labels.mem(i));
        // The iteration order of this container decides which draws go to which label. Another
        // container, or another order of insertion, could hand the same numbers to different
        // labels and make correct output look wrong.
        std::unordered_set<T> values;
        for (std::size_t e = 0; e < typed.numElements(); ++e)
            values.insert(typed.pointer()[e]);
        std::map<T, std::pair<float, float>> drawn;
        for (T k : values)
        {
            // The mean comes before the deviation for each label; swapping the two calls would
            // shift the whole sequence. The bounds are narrowed to float first, as the draw is a
            // float one.
            const float mean = copy.getUniformReal<float>(float(meanRange[0]), float(meanRange[1]));
            const float sd = copy.getUniformReal<float>(float(sdRange[0]), float(sdRange[1]));
            drawn[k] = {mean, sd};
        }
        const ImageDescriptor& d = labels.get(i)->descriptor();
        const SharedImage& result = *out.get(i);
        EXPECT_EQ(result.descriptor().pixelType(), PixelTypes::FLOAT);
        EXPECT_EQ(result.descriptor().dimensions(), d.dimensions());
        EXPECT_EQ(result.descriptor().channels(), d.channels());
        EXPECT_TRUE(out.matrix(i).isApprox(labels.matrix(i)));
        // The channel count rounded up to an even number: 1 gives 2, 2 stays 2, 3 gives 4. Each
        // voxel thus starts at an even counter, and no sine and cosine pair is split between two
        // voxels.
        const std::uint32_t cc = std::uint32_t(d.channels() + d.channels() % 2);
        // Mismatches are counted, so a systematic error gives one message per frame and not one
        // per voxel.
        int mismatches = 0;
        for (int z = 0; z < d.slices(); ++z)
            for (int y = 0; y < d.height(); ++y)
                for (int x = 0; x < d.width(); ++x)
                    for (int c = 0; c < d.channels(); ++c)
                    {
                        // The label is looked up per channel, so the channels of one voxel can
                        // have different means and deviations.
                        const auto [mean, sd] = drawn.at(typed.value(x, y, z, c));
                        // Counts voxels with x running fastest, then y, then z. In a 5 × 4 × 3
                        // frame with one channel, voxel (1, 2, 1) has the index 1 + 5 · (2 + 4 ·
                        // 1) = 31 and so the counter 62.
                        const std::uint32_t g =
                            cc * (std::uint32_t(x) +
                                  std::uint32_t(d.width()) *
                                      (std::uint32_t(y) + std::uint32_t(d.height()) * std::uint32_t(z))) +
                            std::uint32_t(c);
                        const float n = normalAt(seed, g);
                        // Kept as a float of its own so that the product is rounded before the
                        // mean is added; a product in higher precision could differ in the last
                        // bit.
                        const float scaled = n * sd;
                        // The output keeps the label frame's intensity mapping: it starts at the real value
                        // 0 / scale - shift and stores (real + shift) * scale.
                        const double start = 0.0 / d.scale() - d.shift();
                        // With a shift of -7 and a scale of 0.5 the start is 7, and a synthesised
                        // 3 is stored as (7 + 3 - 7) · 0.5 = 1.5. Without shift and with a scale
                        // of 1 the value is stored as it is.
                        const float expected = float((start + double(scaled + mean) + d.shift()) * d.scale());
                        mismatches += TypedImage<float>::cast(out.mem(i))->value(x, y, z, c) == expected ? 0 : 1;
                    }
        EXPECT_EQ(mismatches, 0) << "frame " << i;
    }
}

DataItem itemWithLabels(std::shared_ptr<SharedImageSet> labels, const std::string& name = "label")
{
    DataItem item;
    item.set(name, std::move(labels));
    return item;
}

// Keeps the order of the item's elements, which the tests compare as well as the names.
std::vector<std::string> namesOf(const DataItem& item)
{
    std::vector<std::string> names;
    for (const auto& [name, element] : item.elements())
        names.push_back(name);
    return names;
}

std::shared_ptr<SharedImageSet> setOfImages(const std::vector<std::shared_ptr<SharedImage>>& images)
{
    auto set = std::make_shared<SharedImageSet>();
    for (const auto& img : images)
        set->add(img);
    return set;
}

// Starts from NaN, which equals nothing, so a missing key also fails the comparison made by the
// caller.
Eigen::Vector2d vectorOf(const Properties& p, const std::string& key)
{
    Eigen::Vector2d v(NAN, NAN);
    EXPECT_TRUE(p.param(key, v)) << key;
    return v;
}

} // namespace

TEST(RandomImageFromLabel, BuilderDefaultsAndConfiguration)
{
    auto op = makeUniqueOperation<Op>(std::nullopt);
    ASSERT_TRUE(op);
    const Properties config = op->configuration();
    EXPECT_EQ(vectorOf(config, "mean_range"), Eigen::Vector2d(-1, 1));
    EXPECT_EQ(vectorOf(config, "standard_dev_range"), Eigen::Vector2d(0, 1));
    std::string output;
    EXPECT_TRUE(config.param("output_field", output));
    EXPECT_EQ(output, "ImageFromLabel");
    EXPECT_TRUE(op->doesNotModifyInput());

    // An empty mean or deviation text leaves its key out, whereas the output field is set even
    // when empty, because an empty name is one of the cases to refuse.
    auto props = [](const std::string& mean, const std::string& sd, const std::string& out) {
        Properties p;
        if (!mean.empty())
            p.setParam("mean_range", mean);
        if (!sd.empty())
            p.setParam("standard_dev_range", sd);
        p.setParam("output_field", out);
        return p;
    };
    Log::CaptureSink log;
    // Bounds given in the wrong order are sorted, not refused: "1 -1" becomes -1 to 1 and "0.5
    // 0.25" becomes 0.25 to 0.5.
    auto reordered = makeUniqueOperation<Op>(props("1 -1", "0.5 0.25", "out"));
    ASSERT_TRUE(reordered);
    EXPECT_EQ(vectorOf(reordered->configuration(), "mean_range"), Eigen::Vector2d(-1, 1));
    EXPECT_EQ(vectorOf(reordered->configuration(), "standard_dev_range"), Eigen::Vector2d(0.25, 0.5));

    // Three refusals: a deviation range reaching below 0, an empty output field, and a missing
    // mean range. The mean range has a default only when no properties are given at all.
    EXPECT_FALSE(makeUniqueOperation<Op>(props("0 1", "1 -0.5", "out")));
    EXPECT_FALSE(makeUniqueOperation<Op>(props("0 1", "0 1", "")));
    EXPECT_FALSE(makeUniqueOperation<Op>(props("", "0 1", "out")));
    int ownErrors = 0;
    // Only the first two refusals produce one of these texts, so the expected count is 2; the
    // missing key is not reported by either of them.
    for (const auto& e : log.entries())
        if (e.category.empty() && e.level == Log::Error &&
            (e.text == "The standard deviation range should not include negative values." ||
             e.text == "Provide a non-empty output field."))
            ++ownErrors;
    EXPECT_EQ(ownErrors, 2);
}

TEST(RandomImageFromLabel, RefusalsLeaveTheItemAsItWas)
{
    // The preparation starts from a fresh operation and an item with one valid label set, and
    // spoils exactly what the case is about. The error is given without the tag.
    struct Case
    {
        std::string what;
        std::function<void(DataItem&, Op&)> prepare;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"two apply_to names",
         [](DataItem&, Op& op) {
             // Neither name exists in the item, yet the count is what gets reported: it has to be
             // checked before the fields are looked up.
             op.setApplyTo(std::unordered_set<std::string>{"a", "b"});
         },
         "Provide exactly one field to 'apply_to'."},
        {"no image",
         [](DataItem& item, Op&) {
             item.pop("label");
             item.set("points", KeypointSet());
         },
         "The data item does not contain image elements."},
        {"two images",
         [](DataItem& item, Op&) {
             // With two images and no field named, the operation must not pick one by itself, even
             // though only one of them has a label type.
             item.set("image", setOf<float>({1, 2, 3}));
         },
         "The data item contains multiple images, specify which field this operation is applied to. Provide exactly "
         "one field to 'apply_to'."},
        {"int16 labels",
         [](DataItem& item, Op&) {
             item.set("label", setOf<short>({1, 2, 3}));
         },
         "Input must be unsigned byte or unsigned short."},
        {"missing field", [](DataItem&, Op& op) { op.setApplyTo(std::unordered_set<std::string>{"nothing"}); },
         "Field 'nothing' is not an image element of the data item."},
        {"keypoints named",
         [](DataItem& item, Op& op) {
             // The field exists but holds keypoints; the message is the same as for a field that
             // is missing.
             item.set("points", KeypointSet());
             op.setApplyTo(std::unordered_set<std::string>{"points"});
         },
         "Field 'points' is not an image element of the data item."},
    };
    for (const Case& k : cases)
    {
        Op op;
        DataItem item = itemWithLabels(setOf<unsigned char>({1, 2, 3}));
        k.prepare(item, op);
        // Taken after the preparation, which may itself change the item, so that only changes made
        // by process() count.
        const std::vector<std::string> before = namesOf(item);
        const DataElement* label = item.get("label");
        EXPECT_EQ(errorOf([&] { op.process(item); }), kTag + k.error) << k.what;
        EXPECT_EQ(namesOf(item), before) << k.what;
        // Compares the element's address, so replacing the label with an equal copy would fail as
        // well.
        EXPECT_EQ(item.get("label"), label) << k.what;
    }

    // A label set without frames: nothing to synthesise, and the input stays where it is.
    Op op;
    DataItem item;
    item.set("label", std::shared_ptr<DataElement>(std::make_shared<ImageElement>(std::make_shared<SharedImageSet>())));
    // Stands behind the label to make a move visible: a normal run puts the label at the end,
    // which would turn the order round. As the item now holds two images, the field has to be
    // named.
    item.set("after", setOf<float>({1, 2}));
    op.setApplyTo(std::unordered_set<std::string>{"label"});
    op.process(item);
    EXPECT_EQ(namesOf(item), (std::vector<std::string>{"label", "after"}));
    EXPECT_EQ(op.processImages(nullptr), nullptr);
}

TEST(RandomImageFromLabel, EveryVoxelTakesTheNoiseOfItsOwnLabel)
{
    // Two frames of uint8 (the second with two channels and another pose) and one of uint16 with shift and
    // scale: values are compared as stored.
    auto frame0 = labelImage<unsigned char>(5, 4, 3, 1, labelPattern);
    // The second channel is what reaches the odd counters, and thus the sine branch of the oracle;
    // frames with one channel use even counters only.
    auto frame1 = labelImage<unsigned char>(3, 3, 2, 2, labelPattern);
    auto bytes = setOfImages({frame0, frame1});
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = 12;
    bytes->setMatrix(1, pose);
    // The label 1000 does not fit into a byte, so a path that narrowed the 16-bit labels would be
    // noticed.
    auto shorts = setOfImages({labelImage<unsigned short>(4, 3, 2, 1, [](int x, int y, int, int) {
        return x == 0 ? 1000 : (y == 1 ? 0 : 7);
    })});
    shorts->get(0)->setShiftScale(-7, 0.5);

    for (const auto& labels : {bytes, shorts})
    {
        Op op(Eigen::Vector2d(-10, 10), Eigen::Vector2d(0.5, 3), "synth");
        op.seedRandomEngine(21);
        // Copied after the seeding and before the run, so it holds the state from which the
        // operation starts.
        const Random::Generator twin = op.randomGenerator();
        auto out = op.processImages(labels);
        ASSERT_TRUE(out);
        if (labels == bytes)
            expectSynthesis<unsigned char>(*labels, *out, twin, {-10, 10}, {0.5, 3});
        else
            expectSynthesis<unsigned short>(*labels, *out, twin, {-10, 10}, {0.5, 3});
        // One draw per frame: the operation's generator moved on by exactly that.
        Random::Generator after = twin;
        for (int i = 0; i < labels->size(); ++i)
            after.getUniformInteger<int>(0, INT_MAX);
        // Comparing the next number drawn shows equal positions: two seeds were used up for the
        // byte frames, one for the 16-bit frame, and nothing for the draws per label.
        EXPECT_EQ(op.randomGenerator().getUniformInteger<int>(0, 1000), after.getUniformInteger<int>(0, 1000));
    }

    // Without spread, each label is one constant.
    Op flat(Eigen::Vector2d(-1, 1), Eigen::Vector2d(0, 0));
    auto out = flat.processImages(setOfImages({frame0}));
    std::map<unsigned char, float> valueOf;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
            {
                const float v = at<float>(*out->get(0), x, y, z);
                // The first voxel of a label stores its value; emplace leaves an existing entry
                // alone, so the later voxels are compared with that first one.
                const auto [it, added] = valueOf.emplace(at<unsigned char>(*frame0, x, y, z), v);
                EXPECT_EQ(it->second, v);
            }
    EXPECT_EQ(valueOf.size(), 4u);
}

TEST(RandomImageFromLabel, FieldsMoveToTheEndAndTheOutputFollows)
{
    Op op;
    DataItem item;
    std::shared_ptr<SharedImageSet> labelMap = setOf<unsigned char>({1, 2, 3, 1});
    labelMap->setModality(Data::LABEL);
    item.set("label", labelMap);
    item.set("points", KeypointSet());
    // Stored values copied out before the run, since the label element is moved within the item
    // during it.
    const std::vector<double> labelValues = stored(*dynamic_cast<ImageElement*>(item.get("label"))->sis());
    op.process(item);
    // The label was set first and ends up behind the points: it is taken out and put back at the
    // end, followed by the new output.
    EXPECT_EQ(namesOf(item), (std::vector<std::string>{"points", "label", "ImageFromLabel"}));
    EXPECT_EQ(stored(*dynamic_cast<ImageElement*>(item.get("label"))->sis()), labelValues);
    const std::shared_ptr<SharedImageSet> synthesised = dynamic_cast<ImageElement*>(item.get("ImageFromLabel"))->sis();
    EXPECT_EQ(synthesised->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    // The label map stays one; the image synthesised from it is none.
    EXPECT_EQ(dynamic_cast<ImageElement*>(item.get("label"))->sis()->modality(), Data::LABEL);
    EXPECT_NE(synthesised->modality(), Data::LABEL);

    // An output field that is there already stays in its place, with a warning under the empty category.
    DataItem again;
    // Placed first so that a removal and new insertion of the output field would show as a changed
    // order. Three images are present, hence the named field below.
    again.set("synth", setOf<float>({0, 0}));
    again.set("image", setOf<float>({0, 0}));
    again.set("label", setOf<unsigned short>({4, 4}));
    Op named(Eigen::Vector2d(-1, 1), Eigen::Vector2d(0, 1), "synth");
    named.setApplyTo(std::unordered_set<std::string>{"label"});
    Log::CaptureSink log;
    named.process(again);
    EXPECT_EQ(namesOf(again), (std::vector<std::string>{"synth", "image", "label"}));
    bool warned = false;
    for (const auto& e : log.entries())
        warned |= e.category.empty() && e.level == Log::Warning &&
                  e.text == "The data item already contains the output field, data will be overwritten.";
    EXPECT_TRUE(warned);
    EXPECT_EQ(stored(*dynamic_cast<ImageElement*>(again.get("label"))->sis()), (std::vector<double>{4, 4}));
}

// Builds the expression trees directly and asks their nodes for image count, pixel type and
// device, without going through the operation.
TEST(RandomImageFromLabel, NodesOfTheTree)
{
    auto outputs = setOfImages({makeImage<float>(3, 2, 1, 3, ImageMathTest::fa),
                                makeImage<float>(3, 2, 1, 3, ImageMathTest::fa),
                                makeImage<float>(3, 2, 1, 3, ImageMathTest::fa)});
    auto label = makeImage<unsigned char>(3, 2, 1, 1, ImageMathTest::fb);
    auto label5 = makeImage<unsigned char>(3, 2, 1, 5, ImageMathTest::fb);
    auto one = setOfImages({outputs->getShared(0)});
    // Made from a set of one image, so the noise describes a single image while the output set
    // holds three. The refusal at the end rests on this difference.
    const auto noise = ImageMath::makeNoise(*one, ImageMath::NoiseType::Gaussian, 0, 1, 3);

    const RandomImageFromLabelTrees::OutputLeaf out(*outputs);
    const auto tree = RandomImageFromLabelTrees::synthesisTree<unsigned char>(
        out, RandomImageFromLabelTrees::LabelLeaf<unsigned char>(*label, true), 2.0, noise, 1.f, 0.f);
    EXPECT_EQ(tree.deviceStrategy(), ImageMath::DeviceStrategy::GPUIfAvailable);
    // The whole tree answers with the 3 images of the output leaf, whereas its right-hand side,
    // which holds the label and the noise, answers with 1.
    EXPECT_EQ(tree.numImgs(), 3);
    EXPECT_EQ(tree.rhsExpr().lhsExpr().imgDesc().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(tree.rhsExpr().numImgs(), 1);
    const auto five = RandomImageFromLabelTrees::synthesisTree<unsigned char>(
        out, RandomImageFromLabelTrees::LabelLeaf<unsigned char>(*label5, true), 2.0, noise, 1.f, 0.f);
    // The number of label channels decides the device: one channel allows the GPU, five force the
    // CPU, with everything else in the tree unchanged.
    EXPECT_EQ(five.deviceStrategy(), ImageMath::DeviceStrategy::CPU);
    // The output set holds more images than the noise has descriptors: refused before anything is written.
    RandomImageFromLabelTrees::OutputLeaf dst(*outputs);
    EXPECT_THROW(dst = tree, ImageMath::ExprError);
    // The voxel still has the value the image was filled with, which shows that the check comes
    // before the first write.
    EXPECT_EQ(at<float>(*outputs->get(0), 1, 1, 0, 0), ImageMathTest::fa(1, 1, 0, 0));
}

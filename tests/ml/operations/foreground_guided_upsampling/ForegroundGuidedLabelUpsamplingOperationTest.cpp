// The upsampling operation on data items: parameters and builder, the checks in their order, the per-voxel
// decision and where the label map is stored.
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Image/Deformation.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>

using namespace PointwiseTesting;
using Op = ForegroundGuidedLabelUpsamplingOperation;

namespace {

// Runs the whole operation on small data items whose labels can be worked out by hand. Helpers
// turn lists of voxel values into image sets and place them under the default field names; the
// tests then call process, which replaces fields of the item, and read the label map back from the
// output field. Most decision tests set the refinement iterations to 0, so that the labels come
// from the per-voxel decision alone. Failing calls are compared with the full message, which
// starts with the prefix below.
const std::string kTag = "[ML.ForegroundGuidedLabelUpsamplingOperation] ";

/// A float guidance with one value per voxel (one row) and a class prediction on the same grid with one vector
/// of channel values per voxel.
struct Inputs
{
    std::vector<double> guidance;
    // Channel 0 is the background, and a channel's index is the label it stands for. The vectors
    // must be equally long, because the channel count is taken from the first one.
    std::vector<std::vector<double>> classes;
};

// Each frame is an image of its own with the same values, so a test can change the matrix of one
// frame without touching the others.
std::shared_ptr<SharedImageSet> guidanceSet(const std::vector<double>& values, int frames = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
        set->add(imageOf<float>(values));
    return set;
}

std::shared_ptr<SharedImageSet> classSet(const std::vector<std::vector<double>>& voxels, int frames = 1)
{
    // Channels lie next to each other per voxel: {{0.2, 0.8}, {0.7, 0.3}} becomes 0.2, 0.8, 0.7,
    // 0.3 with two channels. The list must not be empty, as voxels[0] is read below.
    std::vector<double> interleaved;
    for (const auto& v : voxels)
        interleaved.insert(interleaved.end(), v.begin(), v.end());
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
        set->add(imageOf<float>(interleaved, static_cast<int>(voxels[0].size())));
    return set;
}

DataItem itemOf(const Inputs& in)
{
    DataItem item;
    item.set("highResSigmoid", guidanceSet(in.guidance));
    item.set("lowResSoftmax", classSet(in.classes));
    return item;
}

/// The labels of frame 0 of the field.
std::vector<double> labelsIn(const DataItem& item, const std::string& field = "highResSigmoid")
{
    const auto* element = dynamic_cast<const ImageElement*>(item.get(field));
    // A field that holds no image gives an empty list, so the caller's comparison fails instead of
    // a null pointer being followed.
    return element ? stored(*element->sis()) : std::vector<double>{};
}

/// The labels of the inputs after a run of the operation (no refinement).
std::vector<double> run(const Inputs& in, bool applySigmoid, float weight)
{
    // Without an output field the labels replace the first field, which is where labelsIn looks by
    // default. The final 0 is the iteration count and switches the refinement off.
    Op op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, applySigmoid, weight, 0);
    DataItem item = itemOf(in);
    op.process(item);
    return labelsIn(item);
}

} // namespace

TEST(ForegroundGuidedLabelUpsampling, BuilderDefaultsAndRequiredApplyTo)
{
    // No configuration at all is accepted and gives the defaults, unlike a configuration that
    // leaves out "apply_to", which is refused further down.
    auto op = makeUniqueOperation<Op>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "ForegroundGuidedLabelUpsamplingOperation");
    EXPECT_EQ(op->processingPolicy(), Operation::Everything);
    EXPECT_EQ(op->p_applyTo.value(), (std::vector<std::string>{"highResSigmoid", "lowResSoftmax"}));
    EXPECT_FALSE(op->p_outputField.value().has_value());
    EXPECT_TRUE(op->p_removeFields.value());
    EXPECT_TRUE(op->p_applySigmoid.value());
    EXPECT_EQ(op->p_guidanceWeight.value(), 1.0f);
    EXPECT_EQ(op->p_maxIterations.value(), 3);
    EXPECT_EQ(op->p_smoothing.value(), 1.0);
    EXPECT_TRUE(op->p_addOnlyLabels.value().empty());
    EXPECT_TRUE(op->doesNotModifyInput());
    // Registration order is the keys' order.
    std::vector<std::string> keys;
    for (const ParameterBase* p : op->parameters())
        keys.push_back(p->name());
    EXPECT_EQ(keys, (std::vector<std::string>{"apply_to", "output_field", "remove_fields", "apply_sigmoid",
                                              "guidance_weight", "boundary_refinement_max_iter",
                                              "boundary_refinement_smooth", "boundary_refinement_add_only"}));

    // "apply_to" is required although the builder gives it a value.
    Log::CaptureSink log;
    Properties onlyWeight;
    onlyWeight.setParam("guidance_weight", 0.5);
    EXPECT_FALSE(makeUniqueOperation<Op>(onlyWeight));
    EXPECT_TRUE(log.contains("Missing required configure parameter 'apply_to'", Log::Error));

    Properties full;
    full.setParam("apply_to", std::vector<std::string>{"g", "p"});
    full.setParam("output_field", std::string("labels"));
    // 0.25 is exact in float, so the value can be compared for equality after the conversion from
    // double.
    full.setParam("guidance_weight", 0.25);
    full.setParam("boundary_refinement_add_only", std::vector<int>{1, 2});
    auto configured = makeUniqueOperation<Op>(full);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_applyTo.value(), (std::vector<std::string>{"g", "p"}));
    EXPECT_EQ(configured->p_outputField.value(), std::optional<std::string>("labels"));
    EXPECT_EQ(configured->p_guidanceWeight.value(), 0.25f);
    EXPECT_EQ(configured->p_addOnlyLabels.value(), (std::vector<int>{1, 2}));

    // An unset and an empty add-only list are the same.
    EXPECT_TRUE(
        Op({"a", "b"}, std::nullopt, true, true, 1.f, 3, 1.0, std::vector<int>{}).p_addOnlyLabels.value().empty());
}

TEST(ForegroundGuidedLabelUpsampling, BuiltByNameWithItsRow)
{
    // The family has to be registered before its names are listed or the factory is asked for one.
    registerOperationFamily();
    const auto names = registrableNames(operationFamily());
    EXPECT_NE(std::find(names.begin(), names.end(), "ForegroundGuidedLabelUpsampling"), names.end());
    auto byName = getCppOperationFactory()->create("ForegroundGuidedLabelUpsampling", std::nullopt);
    auto* op = dynamic_cast<Op*>(byName.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_applyTo.value(), (std::vector<std::string>{"highResSigmoid", "lowResSoftmax"}));
    Log::CaptureSink log;
    Properties onlyWeight;
    onlyWeight.setParam("guidance_weight", 0.5);
    // Creation by name follows the same rule as the direct builder: a configuration without
    // "apply_to" yields no operation.
    EXPECT_FALSE(getCppOperationFactory()->create("ForegroundGuidedLabelUpsampling", onlyWeight));
}

TEST(ForegroundGuidedLabelUpsampling, ChecksInOrderLeaveTheItemUnchanged)
{
    const Inputs in{{0.6, 0.6}, {{0.2, 0.8}, {0.2, 0.8}}};
    // Each check receives the item by value and compares the field names before and after the
    // failing call, so a check that came after a field had been removed or added would show up
    // here.
    auto check = [&](Op& op, DataItem item, const std::string& message) {
        const auto fields = item.fields(ElementType::Any);
        EXPECT_EQ(errorOf([&] { op.process(item); }), kTag + message);
        EXPECT_EQ(item.fields(ElementType::Any), fields);
    };

    // The weight comes first, even without any field.
    for (float w : {-0.1f, 1.5f, NAN})
    {
        // The fields x and y are missing as well, so getting the weight message proves the order.
        // NaN has to be refused explicitly in effect, since it is neither below 0 nor above 1.
        Op op({"x", "y"}, std::nullopt, true, true, w);
        check(op, DataItem(), "Guidance weight must be in [0, 1].");
    }

    DataItem item = itemOf(in);
    {
        // Three names are given and one is missing: the missing field is reported before the wrong
        // number of fields.
        Op op({"highResSigmoid", "c", "lowResSoftmax"});
        check(op, itemOf(in),
              "Fields do not exist in the item (c) or are not of type Image. Item has fields: " +
                  String::join(item.fields(ElementType::Any), ", "));
    }
    {
        DataItem three = itemOf(in);
        // With c present the existence check passes, and the count check is the next one to fail.
        three.set("c", guidanceSet({1, 1}));
        Op op({"highResSigmoid", "c", "lowResSoftmax"});
        // Named before the item is moved into the check: the arguments of a call are evaluated in any order.
        const std::string available = String::join(three.fields(ElementType::Any), ", ");
        check(op, std::move(three),
              "Require two active fields. Got: highResSigmoid, c, lowResSoftmax. Available fields: " + available);
    }
    {
        // An empty name is an error, whereas an unset one means that the first field is
        // overwritten.
        Op op({"highResSigmoid", "lowResSoftmax"}, std::string());
        check(op, itemOf(in), "No output field name specified.");
    }
    {
        DataItem withPoints = itemOf(in);
        // The field still exists, so this gets past the check for missing fields and is stopped by
        // the one that needs an image.
        withPoints.set("highResSigmoid", KeypointSet());
        Op op;
        check(op, std::move(withPoints), "Field highResSigmoid is not an image.");
    }
    {
        DataItem swapped;
        swapped.set("highResSigmoid", classSet(in.classes));
        swapped.set("lowResSoftmax", classSet(in.classes));
        Op op;
        check(op, std::move(swapped), "Expected single-channel sigmoid-like image for highResSigmoid");
    }
    {
        DataItem single;
        single.set("highResSigmoid", guidanceSet(in.guidance));
        // One channel would be background only and leave no class to choose.
        single.set("lowResSoftmax", guidanceSet(in.guidance));
        Op op;
        check(op, std::move(single), "Expected multi-channel softmax-like image for lowResSoftmax");
    }
    {
        // Sets without images fail with the channel messages.
        DataItem empty;
        empty.set("highResSigmoid", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
        empty.set("lowResSoftmax", classSet(in.classes));
        Op op;
        check(op, std::move(empty), "Expected single-channel sigmoid-like image for highResSigmoid");
        DataItem noClasses;
        noClasses.set("highResSigmoid", guidanceSet(in.guidance));
        noClasses.set("lowResSoftmax", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
        check(op, std::move(noClasses), "Expected multi-channel softmax-like image for lowResSoftmax");
    }
    {
        DataItem frames;
        // Two guidance frames against one class frame: a single frame is not repeated to match.
        frames.set("highResSigmoid", guidanceSet(in.guidance, 2));
        frames.set("lowResSoftmax", classSet(in.classes));
        Op op;
        check(op, std::move(frames), "Number of frames in the images do not match.");
    }
    {
        // Labels are 8 bits: more than 256 channels are refused instead of wrapping channel 256 to background.
        DataItem wide;
        wide.set("highResSigmoid", guidanceSet(in.guidance));
        wide.set("lowResSoftmax", classSet({std::vector<double>(257, 0.1), std::vector<double>(257, 0.1)}));
        Op op;
        check(op, std::move(wide), "Class prediction has 257 channels; at most 256 are supported.");
    }

    // The overloads for a bare image set, keypoints or boxes cannot work, because the operation
    // needs two fields of one item at once.
    Op op;
    const std::string refused = kTag + "Only top level `void process(DataItem&)` is supported";
    EXPECT_EQ(errorOf([&] { op.process(guidanceSet({1, 1})); }), refused);
    EXPECT_EQ(errorOf([&] { op.process(std::make_shared<KeypointSet>()); }), refused);
    EXPECT_EQ(errorOf([&] { op.process(std::make_shared<BoundingBoxSet>()); }), refused);
}

// In the first call, voxel 0 (0.49) and voxel 5 (NaN) fail the gate and become 0. Voxel 1 takes
// class 2 with 0.6, voxel 2 has a tie at 0.5 and takes class 1, voxel 3 passes the gate but has no
// class above 0, and voxel 4 takes class 1 with 0.15 although its background is 0.8, since at
// weight 1 the background does not count.
TEST(ForegroundGuidedLabelUpsampling, DecisionPerVoxel)
{
    // Weight 1: the guidance alone gates; the best class above 0 wins, the lower channel on ties.
    EXPECT_EQ(run({{0.49, 0.5, 0.5, 0.5, 0.5, NAN},
                   {{0, 0.3, 0.7}, {0.1, 0.3, 0.6}, {0, 0.5, 0.5}, {1, 0, 0}, {0.8, 0.15, 0.05}, {0, 0.2, 0.8}}},
                  true, 1.0f),
              (std::vector<double>{0, 2, 1, 0, 1, 0}));
    // Without the gate the best class wins even where the background is larger; all-zero classes stay 0.
    EXPECT_EQ(run({{0, 0, 0}, {{0.8, 0.15, 0.05}, {0.9, 0, 0}, {0.1, 0.2, 0.7}}}, false, 0.3f),
              (std::vector<double>{1, 0, 2}));
    // Weight 0: foreground exactly where the background is at most 0.5.
    EXPECT_EQ(run({{0, 1, 0}, {{0.5, 0.3, 0.2}, {0.51, 0.3, 0.19}, {0.2, 0.1, 0.7}}}, true, 0.0f),
              (std::vector<double>{1, 0, 2}));
    // Weight 0.5: G 0.5, P0 0.5 scores exactly 0.5; G 0.4, P0 0.7 does not pass.
    EXPECT_EQ(run({{0.5, 0.4}, {{0.5, 0.5}, {0.7, 0.3}}}, true, 0.5f), (std::vector<double>{1, 0}));
    // The guidance weight is 1 − (1 − w) in float: with w = 0.1 it is 0.100000024, which lets a guidance just
    // below 5 pass where 0.1 · G stays below 0.5 (background 1 takes no part).
    const double justBelowFive = std::nextafter(5.0f, 0.0f);
    // Background 1 makes the second term 0, so the guidance term decides alone: 0.100000024 ·
    // 4.9999995 is about 0.50000007 and passes, 0.100000024 · 4.9 is about 0.49 and does not.
    EXPECT_EQ(run({{justBelowFive, 4.9}, {{1, 0.5}, {1, 0.5}}}, true, 0.1f), (std::vector<double>{1, 0}));
    // Two channels give labels 0 and 1 only.
    EXPECT_EQ(run({{1, 1, 0}, {{0.1, 0.9}, {0.9, 0.1}, {0.1, 0.9}}}, true, 1.0f), (std::vector<double>{1, 1, 0}));
}

TEST(ForegroundGuidedLabelUpsampling, ClassesAreResampledOntoTheGuidanceGrid)
{
    // The class image moved by one voxel along x: guidance voxel x reads class voxel x + 1.
    const std::vector<int> best{1, 2, 1, 2, 2};
    DataItem item;
    item.set("highResSigmoid",
             std::make_shared<SharedImageSet>(makeImage<float>(5, 2, 1, 1, [](int, int, int, int) { return 0.9; })));
    // The best channel of a column has 0.7 and the other two 0.15, so the label shows which class
    // column was read.
    auto classes = makeImage<float>(5, 2, 1, 3,
                                    [&](int x, int, int, int c) { return c == best[size_t(x)] ? 0.7 : 0.15; });
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift(0, 3) = 1;
    classes->setMatrix(shift);
    item.set("lowResSoftmax", std::make_shared<SharedImageSet>(classes));
    Op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, true, 1.f, 0).process(item);
    // Guidance columns 0 to 3 read best[1] to best[4], which is 2, 1, 2, 2. Column 4 would read
    // class column 5, outside the image, and stays 0 although its guidance of 0.9 passes. Both
    // rows are alike, so the five labels appear twice.
    EXPECT_EQ(labelsIn(item), (std::vector<double>{2, 1, 2, 2, 0, 2, 1, 2, 2, 0}));
}

TEST(ForegroundGuidedLabelUpsampling, LabelImageTakesTheGuidanceFrame)
{
    DataItem item;
    // Only frame 1 gets a matrix and a deformation below, so labels that took their geometry from
    // the wrong frame would be noticed. The local pointer keeps the guidance available for
    // comparison after its field has been overwritten.
    auto guidance = guidanceSet({0.9, 0.9, 0.1}, 2);
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix(0, 3) = 4;
    guidance->get(1)->setMatrix(matrix);
    auto deformation = std::make_shared<Deformation>();
    guidance->get(1)->setDeformation(deformation);
    item.set("highResSigmoid", guidance);
    auto classes = classSet({{0.1, 0.9}, {0.1, 0.9}, {0.1, 0.9}}, 2);
    // The class frame has to move along with the guidance; otherwise a shift of 4 would put a row
    // of three voxels outside the class image and the labels would be 0.
    classes->get(1)->setMatrix(matrix);
    item.set("lowResSoftmax", classes);
    Op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, true, 1.f, 0).process(item);

    const auto* element = dynamic_cast<const ImageElement*>(item.get("highResSigmoid"));
    ASSERT_TRUE(element);
    const auto labels = element->sis();
    ASSERT_EQ(labels->size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        SharedImage& label = *labels->get(i);
        EXPECT_EQ(label.descriptor().pixelType(), PixelType(PixelTypes::UBYTE));
        EXPECT_EQ(label.descriptor().channels(), 1);
        EXPECT_EQ(label.modality(), Data::LABEL);
        EXPECT_TRUE(label.matrix().isApprox(guidance->get(i)->matrix()));
        EXPECT_EQ(stored(*labels, i), (std::vector<double>{1, 1, 0}));
    }
    // The label image holds the very same deformation object, not an equal copy.
    EXPECT_EQ(labels->get(1)->deformation(), deformation);
    EXPECT_FALSE(labels->get(0)->deformation());
}

TEST(ForegroundGuidedLabelUpsampling, OutputFieldsAndLogs)
{
    // The second voxel has the larger background, 0.7 against 0.3, but is still labelled 1,
    // because at weight 1 only the guidance gates.
    const Inputs in{{0.9, 0.9}, {{0.2, 0.8}, {0.7, 0.3}}};
    const std::vector<double> expected{1, 1};
    {
        DataItem item = itemOf(in);
        Op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, true, 1.f, 0).process(item);
        EXPECT_EQ(labelsIn(item), expected);
        EXPECT_FALSE(item.contains("lowResSoftmax"));
    }
    {
        DataItem item = itemOf(in);
        Op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, false, true, 1.f, 0).process(item);
        EXPECT_EQ(labelsIn(item), expected);
        EXPECT_TRUE(item.contains("lowResSoftmax"));
    }
    {
        DataItem item = itemOf(in);
        // When the output goes to the class field, the guidance is the input that is removed.
        Op({"highResSigmoid", "lowResSoftmax"}, std::string("lowResSoftmax"), true, true, 1.f, 0).process(item);
        EXPECT_EQ(labelsIn(item, "lowResSoftmax"), expected);
        EXPECT_FALSE(item.contains("highResSigmoid"));
    }
    {
        DataItem item = itemOf(in);
        // With a new output name both inputs are removed and the labels are the only field left.
        Op({"highResSigmoid", "lowResSoftmax"}, std::string("labels"), true, true, 1.f, 0).process(item);
        EXPECT_EQ(labelsIn(item, "labels"), expected);
        EXPECT_EQ(item.fields(ElementType::Any), std::unordered_set<std::string>{"labels"});
    }

    const int level = Log::g_globalLevel.load();
    // Lowered so that the trace and debug messages counted below reach the sink. The level is
    // global, so it is put back at the end; the checks in between are EXPECTs, which do not leave
    // the test early.
    Log::g_globalLevel = 0;
    Log::CaptureSink log;
    const std::string category = "ML.ForegroundGuidedLabelUpsamplingOperation";
    {
        DataItem item = itemOf(in);
        // The add-only labels are reported even though 0 iterations mean that no refinement
        // follows.
        Op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, true, 1.f, 0, 1.0, std::vector<int>{1, 2})
            .process(item);
        EXPECT_EQ(log.count("Using add-only labels: 1, 2", Log::Info, category), 1u);
        // Two channels mean one class channel, as channel 0 is the background and is not a
        // candidate.
        EXPECT_EQ(log.count("Channel: 1", Log::Trace, category), 1u);
        DataItem smooth0 = itemOf(in);
        // Smoothing 0 turns the refinement off just as 0 iterations do, so the three iterations
        // given here have no effect.
        Op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, true, 1.f, 3, 0.0).process(smooth0);
        EXPECT_FALSE(log.contains("Refinement for upsampling factors"));
        EXPECT_EQ(labelsIn(smooth0), expected);
    }
    {
        // A class grid of twice the guidance spacing on every axis: factor 2.
        DataItem item;
        auto guidance = std::make_shared<SharedImageSet>(makeImage<float>(4, 2, 2, 1,
                                                                          [](int, int, int, int) { return 0.9; }));
        // 2 x 1 x 1 voxels of size 2 cover the 4 x 2 x 2 guidance voxels of size 1, and each of
        // them prefers class 1 with 0.8 to 0.2.
        auto coarse = makeImage<float>(2, 1, 1, 2, [](int, int, int, int c) { return c == 0 ? 0.2 : 0.8; });
        coarse->setSpacing(Eigen::Vector3d(2, 2, 2));
        item.set("highResSigmoid", guidance);
        item.set("lowResSoftmax", std::make_shared<SharedImageSet>(coarse));
        log.clear();
        // One iteration with the default smoothing of 1 is enough for the refinement to run and
        // log its factor.
        Op op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, true, 1.f, 1);
        op.process(item);
        EXPECT_EQ(log.count("Refinement for upsampling factors: 2", Log::Debug, category), 1u);
        // All 4 · 2 · 2 = 16 voxels carry label 1 before the refinement, so there is no border
        // between labels that it could move.
        EXPECT_EQ(labelsIn(item), std::vector<double>(16, 1));
    }
    Log::g_globalLevel = level;
}

TEST(ForegroundGuidedLabelUpsampling, GpuBranchGivesTheSameLabels)
{
    // 2 x 2 images (one-row images stay on the CPU); the working images are GPU images whose assignments fall
    // back to the CPU.
    const std::vector<double> g{0.49, 0.5, 0.9, 0.7};
    const std::vector<std::vector<double>> p{{0, 0.3, 0.7}, {0.1, 0.3, 0.6}, {0, 0.5, 0.5}, {0.6, 0.2, 0.2}};
    // Overwritten by each run, so it has to be checked before the next one.
    bool onGpu = false;
    auto runOn2d = [&](bool applySigmoid, float weight) {
        DataItem item;
        item.set("highResSigmoid",
                 std::make_shared<SharedImageSet>(makeImage<float>(2, 2, 1, 1, [&](int x, int y, int, int) {
                     return g[size_t(2 * y + x)];
                 })));
        item.set("lowResSoftmax",
                 std::make_shared<SharedImageSet>(makeImage<float>(2, 2, 1, 3, [&](int x, int y, int, int c) {
                     return p[size_t(2 * y + x)][c];
                 })));
        Op op({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, applySigmoid, weight, 0);
        op.process(item);
        // Asks the resulting label image itself whether it has a GPU representation, which tells
        // the two branches apart when their labels agree.
        onGpu = dynamic_cast<const ImageElement&>(*item.get("highResSigmoid")).sis()->get(0)->hasGl();
        return labelsIn(item);
    };
    // This run must come before the GlContext is created, since it provides the CPU labels to
    // compare with.
    const auto cpu = runOn2d(true, 0.5f);
    Log::CaptureSink log;
    GlContext gl;
    EXPECT_FALSE(onGpu);
    EXPECT_EQ(runOn2d(true, 0.5f), cpu);
    EXPECT_TRUE(onGpu);
    // 0.49 fails the gate, {0.1, 0.3, 0.6} gives 2, the tie at 0.5 gives 1, and so does the tie at
    // 0.2.
    EXPECT_EQ(runOn2d(true, 1.0f), (std::vector<double>{0, 2, 1, 1}));
    // Without the gate the first voxel is labelled too and takes class 2 with 0.7; the others stay
    // the same.
    EXPECT_EQ(runOn2d(false, 1.0f), (std::vector<double>{2, 2, 1, 1}));
    EXPECT_FALSE(log.contains("fallback to CPU"));
}

#include "TestOperations.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/String.h>
#include <Ravelith/Data/DataComponentList.h>

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {
const ProcessingRecordComponent* recordOf(const DataItem& item, const std::string& name)
{
    return item.get(name)->components().get<ProcessingRecordComponent>();
}
} // namespace

TEST(OperationProcess, SelectionByPolicyTagAndApplyTo)
{
    LogLevel level;
    struct Case
    {
        Operation::ProcessingPolicy policy;
        std::optional<std::unordered_set<std::string>> applyTo;
        std::vector<std::string> processed;
    };
    const std::vector<Case> cases = {
        {Operation::EverythingButLabels, std::nullopt, {"image", "points"}},
        {Operation::Everything, std::nullopt, {"image", "label", "points"}},
        {Operation::OnlyLabels, std::nullopt, {"label"}},
        {Operation::OnlyLabels, std::unordered_set<std::string>{"points", "image"}, {"image", "points"}},
        {Operation::Everything, std::unordered_set<std::string>{}, {}},
    };
    for (const auto& c : cases)
    {
        DataItem item = sampleItem();
        AddOperation op(10.f);
        op.setProcessingPolicy(c.policy);
        op.setApplyTo(c.applyTo);
        op.process(item);
        std::vector<std::string> processed;
        for (const auto& [name, element] : item.elements())
            if (element->components().get<ProcessingRecordComponent>())
                processed.push_back(name);
        EXPECT_EQ(processed, c.processed) << "policy " << c.policy;
    }
}

TEST(OperationProcess, MissingFieldsAreReportedInAStableOrder)
{
    // The missing names sorted and the item's names in its order, whatever order the selection holds them in.
    LogLevel level;
    Log::CaptureSink sink;
    DataItem item = sampleItem();
    std::vector<std::string> present;
    for (const auto& [name, element] : item.elements())
        present.push_back(name);
    ASSERT_FALSE(present.empty());
    AddOperation op(1.f);
    op.setProcessingPolicy(Operation::Everything);
    op.setApplyTo(std::unordered_set<std::string>{"zeta", present.front(), "alpha"});
    op.process(item);
    EXPECT_TRUE(sink.contains("Cannot execute operation on fields 'alpha,zeta' because they do not exist in input data "
                              "item. Input fields are [" +
                                  String::join(present, ",") + "].",
                              3, "ML.AddOperation"));
    EXPECT_TRUE(sink.contains("Selected fields: [" + present.front() + ", alpha, zeta]", 0, "ML.AddOperation"));
}

TEST(OperationProcess, DispatchRecordsAndTexts)
{
    LogLevel level;
    Log::CaptureSink sink;
    DataItem item = sampleItem();
    item.set("vector", TestImages::set(1, 1, 1, 1, 3));
    AddOperation op(10.f);
    op.setProcessingPolicy(Operation::Everything);
    op.setApplyTo(std::unordered_set<std::string>{"vector", "missing", "points", "image"});
    op.process(item);
    // Item order, whatever the selection order.
    EXPECT_EQ(op.calls, (std::vector<std::string>{"images", "points", "vectors"}));
    EXPECT_FLOAT_EQ(valueAt(*dynamic_cast<SISBasedElement*>(item.get("image"))->sis(), 1, 0), 110.f);
    EXPECT_TRUE(sink.contains("Cannot execute operation on fields 'missing' because they do not exist in input data "
                              "item. Input fields are [",
                              3, "ML.AddOperation"));
    EXPECT_TRUE(sink.contains("Not implemented for vector data elements", 0, "ML.Operation"));
    EXPECT_TRUE(sink.contains("Selected fields: [", 0, "ML.AddOperation"));

    const auto* record = recordOf(item, "image");
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->records().size(), 1u);
    EXPECT_EQ((*record)[0][0].name, "AddOperation");
    EXPECT_TRUE((*record)[0][0].properties.contains("device"));
    EXPECT_NE(recordOf(item, "vector"), nullptr) << "unhandled kinds are still recorded";

    // An empty selection is reported, and raised with the flag.
    DataItem empty;
    AddOperation onEmpty;
    onEmpty.setProcessingPolicy(Operation::Everything);
    onEmpty.process(empty);
    EXPECT_TRUE(
        sink.contains("Operation will not be applied to any field. Probably the operation expects a field to be "
                      "tagged as Label but it's not.",
                      3));
    onEmpty.setErrorOnUnexpectedBehaviour(true);
    EXPECT_THROW(onEmpty.process(empty), OperationException);
}

TEST(OperationProcess, RequiredItems)
{
    LogLevel level;
    Log::CaptureSink sink;
    DataItem item = sampleItem();
    AddOperation op;
    op.requiredItems()["missing"] = ElementType::Image;
    try
    {
        op.process(item);
        FAIL();
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "Input data item does not have the required types");
    }
    EXPECT_TRUE(sink.contains("Required field 'missing' missing.", 4, "ML.AddOperation"));
    op.requiredItems().clear();
    op.requiredItems()["points"] = ElementType::Any;
    EXPECT_THROW(op.process(item), OperationException);
    EXPECT_TRUE(sink.contains("Required field 'points' must be of type '5', but found '2' instead.", 4));
    EXPECT_EQ(recordOf(item, "image"), nullptr) << "the item is untouched";
}

TEST(OperationProcess, HooksRunInOrderAndOneShotHooksEndWithTheRun)
{
    LogLevel level;
    DataItem item = sampleItem();
    AddOperation op;
    std::vector<std::string> order;
    op.addPreProcessHook([&](Operation&, DataElement*) { order.push_back("pre"); });
    op.addOneShotPreProcessHook([&](Operation&, DataElement*) { order.push_back("pre-once"); });
    op.addOneShotPostProcessHook([&](Operation&, DataElement* e) {
        order.push_back(e->components().get<ProcessingRecordComponent>() ? "post-once after record" : "post-once");
    });
    op.setApplyTo(std::unordered_set<std::string>{"image"});
    op.process(item);
    EXPECT_EQ(order, (std::vector<std::string>{"pre", "pre-once", "post-once after record"}));
    EXPECT_EQ(op.numOneShotHooks(), 0u);
    order.clear();
    op.process(item);
    EXPECT_EQ(order, (std::vector<std::string>{"pre"}));

    // A run that throws still ends its one-shot hooks.
    ThrowingOperation thrower;
    int calls = 0;
    thrower.addOneShotPreProcessHook([&](Operation&, DataElement*) { ++calls; });
    EXPECT_THROW(thrower.process(item), std::runtime_error);
    EXPECT_EQ(thrower.numOneShotHooks(), 0u);
    EXPECT_THROW(thrower.process(item), std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(OperationProcess, RecordsStayWithReplacedContent)
{
    LogLevel level;
    DataItem item = sampleItem();
    TestInvertible first;
    first.setRecordIdentifier("id");
    first.setApplyTo(std::unordered_set<std::string>{"image"});
    first.process(item);
    ReplaceOperation replace;
    replace.setApplyTo(std::unordered_set<std::string>{"image"});
    const auto before = item.get("image")->content();
    TestInvertible second(2);
    second.setRecordIdentifier("id");
    second.setApplyTo(std::unordered_set<std::string>{"image"});
    replace.process(item);
    EXPECT_NE(item.get("image")->content(), before);
    second.process(item);

    const auto& components = item.get("image")->components();
    const auto* record = components.get<ProcessingRecordComponent>();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->records()[0].size(), 3u);
    EXPECT_EQ(record->records()[0][0].name, "TestInvertible");
    EXPECT_EQ(record->records()[0][1].name, "ReplaceOperation");
    const auto* inversion = components.get<InversionComponent>();
    ASSERT_NE(inversion, nullptr);
    ASSERT_EQ(inversion->getAllInversionInfos("id").size(), 2u);
    EXPECT_EQ(inversion->getInversionInfo("id")->config.paramOr("amount", 0), 2);
}

TEST(OperationProcess, TargetsStayTargetsWhenTheirContentIsReplaced)
{
    // Operations that give an element a set made anew: images without data components, keypoints and boxes cut
    // to frames or channels (such sets start plain). The labels among the elements are labels afterwards.
    registerOperationFamily();
    LogLevel level;
    const auto named = [](const char* name, std::initializer_list<std::pair<const char*, const char*>> keys) {
        Properties properties;
        for (const auto& [key, value] : keys)
            properties.setParam(key, std::string(value));
        return Operation::createFromFactories(Operation::Specs(name, properties, Phase::Always));
    };
    const std::vector<std::pair<std::string, std::shared_ptr<Operation>>> operations = {
        {"ReplaceOperation", std::make_shared<ReplaceOperation>()},
        {"ExtractSubset", named("ExtractSubset", {{"subset", "[1, 0]"}})},
        {"ExtractRandomSubset", named("ExtractRandomSubset", {{"subset_size", "2"}, {"keep_order", "false"}})},
        {"SelectChannels", named("SelectChannels", {{"selected_channels", "[0]"}})},
    };
    using V = Eigen::Vector3d;
    for (const auto& [name, op] : operations)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(op);
        DataItem item;
        item.set("label", TestImages::set(2, 4, 3));
        item.set("points", KeypointSet(KeypointSet::Table{{{V(1, 2, 3)}}, {{V(4, 5, 6)}}}));
        item.set("boxes", BoundingBoxSet(BoundingBoxSet::Table{{{Box{V(0, 0, 0), V(1, 1, 1)}}},
                                                               {{Box{V(1, 1, 1), V(2, 2, 2)}}}}));
        item.set("image", TestImages::set(2, 4, 3));
        for (const char* target : {"label", "points", "boxes"})
            item.get(target)->tagAsTarget();
        std::unordered_map<std::string, std::shared_ptr<Data>> before;
        for (const auto& [field, element] : item.elements())
            before[field] = element->content();
        op->setApplyTo(item.fields(ElementType::Any));
        op->process(item);
        for (const auto& [field, element] : item.elements())
        {
            SCOPED_TRACE(field);
            EXPECT_EQ(element->isTarget(), field != "image");
            EXPECT_EQ(element->batchSize(), 2u);
        }
        EXPECT_NE(item.get("label")->content(), before["label"]);
        if (name != "ReplaceOperation")
        {
            EXPECT_NE(item.get("points")->content(), before["points"]);
        }
    }
}

TEST(OperationProcess, SingleSets)
{
    LogLevel level;
    Log::CaptureSink sink;
    AddOperation op(5.f);
    op.setApplyTo(std::unordered_set<std::string>{"elsewhere"});
    auto images = TestImages::set(1, 3, 2);
    auto result = op.process(images);
    EXPECT_EQ(result, images) << "in place";
    EXPECT_FLOAT_EQ(valueAt(*result, 0, 0), 5.f);
    EXPECT_EQ(*op.applyTo(), std::unordered_set<std::string>{"elsewhere"});

    // A 1x1x1 image is a vector element: processImages is not called.
    op.calls.clear();
    auto vector = TestImages::set(1, 1, 1, 1, 4);
    op.process(vector);
    EXPECT_EQ(op.calls, (std::vector<std::string>{"vectors"}));

    auto emptySet = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.process(emptySet), emptySet);
    EXPECT_TRUE(sink.contains("Invalid or empty input", 4, "ML.Operation"));
    EXPECT_EQ(op.process(std::shared_ptr<KeypointSet>()), nullptr);
    EXPECT_TRUE(sink.contains("Invalid input", 4, "ML.Operation"));

    auto points = std::make_shared<KeypointSet>(KeypointSet::Table{{{Eigen::Vector3d(1, 0, 0)}}});
    auto moved = op.process(points);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, points);
    EXPECT_EQ(points->keypoints[0][0][0].x(), 1.0);
    EXPECT_EQ(moved->keypoints[0][0][0].x(), 6.0);

    auto owned = op.process(std::unique_ptr<SharedImageSet>(TestImages::set(1, 2, 2)->clone(0)));
    ASSERT_NE(owned, nullptr);
    EXPECT_FLOAT_EQ(valueAt(*owned, 0, 0), 5.f);

    ThrowingOperation thrower;
    thrower.setApplyTo(std::unordered_set<std::string>{"kept"});
    EXPECT_THROW(thrower.process(TestImages::set(1, 2, 2)), std::runtime_error);
    EXPECT_EQ(*thrower.applyTo(), std::unordered_set<std::string>{"kept"});
}

namespace {

/// Gives nothing for images, keypoints and boxes, as a step that failed.
class GivesNothingOperation : public Operation
{
public:
    GivesNothingOperation() : Operation("GivesNothingOperation", Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet>) const override { return nullptr; }
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet>) const override { return nullptr; }
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet>) const override { return nullptr; }
};

} // namespace

TEST(OperationProcess, AStepThatGivesNothing)
{
    LogLevel level;
    GivesNothingOperation op;
    op.setApplyTo(std::unordered_set<std::string>{"kept"});

    // On a single set the answer is null, as for any other run that gives no set; the selection is put back.
    auto images = TestImages::set(1, 3, 2);
    EXPECT_EQ(op.process(images), nullptr);
    EXPECT_EQ(op.process(std::unique_ptr<SharedImageSet>(images->clone(0))), nullptr);
    EXPECT_EQ(op.process(std::make_shared<KeypointSet>(KeypointSet::Table{{{Eigen::Vector3d(1, 0, 0)}}})), nullptr);
    EXPECT_EQ(op.process(std::make_shared<BoundingBoxSet>()), nullptr);
    EXPECT_EQ(*op.applyTo(), std::unordered_set<std::string>{"kept"});
    EXPECT_EQ(images->components().get<ProcessingRecordComponent>(), nullptr);

    // In a data item the element keeps its set and the step's own reason leaves the run (never the element's refusal
    // of empty content), so a sequence reports the step and clears the item.
    op.setApplyTo(std::nullopt);
    DataItem item;
    item.set("image", images);
    try
    {
        op.process(item);
        ADD_FAILURE() << "no error";
    }
    catch (const DataElementException& e)
    {
        EXPECT_STREQ(e.what(), "GivesNothingOperation: gave no result for the element 'image'");
    }
    EXPECT_EQ(dynamic_cast<const SISBasedElement*>(item.get("image"))->sis(), images);
    EXPECT_EQ(recordOf(item, "image"), nullptr);

    OperationsSequence sequence(std::vector<std::shared_ptr<Operation>>{std::make_shared<GivesNothingOperation>()}, {});
    DataItem sequenced = sampleItem();
    const Status status = sequence.process(sequenced, Phase::Always);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "In OperationsSequence: [(0: GivesNothingOperation), ]\nError at operation 0: "
                              "GivesNothingOperation: gave no result for the element 'image'");
    EXPECT_TRUE(sequenced.empty());
    EXPECT_EQ(sequence.process(TestImages::set(1, 3, 2), Phase::Always), nullptr);
}

TEST(OperationProcess, InputChecksAndDevicePreparation)
{
    LogLevel level;
    Log::CaptureSink sink;
    AddOperation op;
    EXPECT_TRUE(op.inputIsEmptyOrNull(nullptr));
    EXPECT_TRUE(sink.contains("Input SharedImageSet is nullptr.", 3));
    SharedImageSet empty;
    EXPECT_TRUE(op.inputIsEmptyOrNull(&empty));
    EXPECT_TRUE(sink.contains("Input SharedImageSet is empty.", 3));
    EXPECT_FALSE(op.inputIsEmptyOrNull(TestImages::set(1, 2).get()));

    // Without an OpenGL context everything stays on the CPU.
    auto images = TestImages::set(1, 4, 4);
    EXPECT_FALSE(op.useGPU(images.get()));
    op.prepareInputForDevice(*images);
    EXPECT_NE(images->get(0)->sharedMem(), nullptr);
}

namespace {

/// Processes images alone, giving them back.
class ImagesOnlyOperation : public Operation
{
public:
    ImagesOnlyOperation() : Operation("ImagesOnlyOperation", Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        return images;
    }
};

} // namespace

TEST(OperationProcess, AFieldOfApplyToThatHoldsAKindTheOperationDoesNotProcessIsNamed)
{
    // Named in a warning as the step runs, once per field, as a field that is missing is; not where the selection is
    // the policy's, nor for the item that wraps a single set (whose selection no user gave).
    LogLevel level;
    const std::string named = "Field 'points' of 'apply_to' was specified but not used during the processing of the "
                              "operation (it holds keypoints, which the operation does not process; it is left as it "
                              "is).";
    struct Case
    {
        std::optional<std::unordered_set<std::string>> applyTo;
        size_t warnings;
    };
    const std::vector<Case> cases = {
        {std::unordered_set<std::string>{"image", "points"}, 1},
        {std::unordered_set<std::string>{"points"}, 1},
        {std::unordered_set<std::string>{"image"}, 0},
        {std::nullopt, 0},
    };
    for (const Case& c : cases)
    {
        Log::CaptureSink sink;
        ImagesOnlyOperation op;
        op.setApplyTo(c.applyTo);
        for (int run = 0; run < 2; ++run)
        {
            DataItem item = sampleItem();
            op.process(item);
        }
        EXPECT_EQ(sink.count(named, Log::Warning, "ML.ImagesOnlyOperation"), c.warnings);
    }
    Log::CaptureSink sink;
    ImagesOnlyOperation op;
    EXPECT_NE(op.process(std::make_shared<KeypointSet>(KeypointSet::Table{{{Eigen::Vector3d(1, 0, 0)}}})), nullptr);
    EXPECT_EQ(sink.count("of 'apply_to' was specified", Log::Warning), 0u);
}

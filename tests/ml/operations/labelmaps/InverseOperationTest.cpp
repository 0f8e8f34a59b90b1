/*
 * These tests cover InverseOperation, which searches the elements of an item for inversion records
 * under an identifier, creates the recorded operation by name through the factory and runs it on
 * the elements that hold a record. TestInvertible writes records that name "Undo", so the fixture
 * registers UndoOperation under that name and clears its run log before each test. One process
 * call undoes the newest record of each selected element and pops it only if the run succeeds. The
 * operation created is held and configured anew when the next record has the same name.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/InverseOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>
#include <RavelithML/registration/Families.h>

#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Data/DataComponentList.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

/// What TestInvertible records: logs the amount it ran with and the elements it processed; a negative amount
/// throws.
class UndoOperation : public Operation
{
public:
    // The policy excludes labels, which the tests use to show that a record on a label stays in
    // place.
    UndoOperation() : Operation("Undo", EverythingButLabels) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        // Throws before the amount is logged, so a failed run leaves no entry in runs.
        if (p_amount.value() < 0)
            throw std::runtime_error("undo failed");
        runs.push_back(p_amount.value());
        return images;
    }
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override { return points; }

    // Required, so a record has to carry "amount"; undoSpecs sets it even for its default of 0.
    AdvancedParameter<int, Operation> p_amount{"amount", 0, this, ParamRequired::Yes};
    // Static because the instances are created inside InverseOperation, out of the test's reach.
    // The list is therefore shared by all tests and has to be cleared between them.
    static inline std::vector<int> runs;
};

void registerUndo()
{
    auto* factory = getCppOperationFactory();
    // The factory outlives a single test while SetUp runs before each one, so the type is
    // registered only the first time.
    if (!factory->hasType("Undo"))
        factory->registerType<UndoOperation>("Undo", [](std::optional<const Properties> p) {
            return makeUniqueOperation<UndoOperation>(std::move(p));
        });
}

/// The Specs TestInvertible records, for elements given a record by hand.
Operation::Specs undoSpecs(int amount = 0)
{
    Properties p;
    p.setParam("amount", amount);
    return Operation::Specs("Undo", p);
}

/// Records under the identifier on the image and the points ("label" is a target, outside TestInvertible's policy).
void record(DataItem& item, int amount, const std::string& identifier = "id")
{
    // The operation ends with this function; the records stay behind on the elements, which is all
    // the inversion needs.
    TestInvertible op(amount);
    op.setRecordIdentifier(identifier);
    op.process(item);
}

size_t records(DataItem& item, const std::string& name, const std::string& identifier = "id")
{
    // An element without a component and one whose records are used up both count as 0.
    auto* component = item.get(name)->components().get<InversionComponent>();
    return component ? component->getAllInversionInfos(identifier).size() : 0;
}

std::string inverseErrorOf(const std::function<void()>& call)
{
    try
    {
        // The catch below takes any std::exception, so it also returns the runtime_error thrown by
        // UndoOperation, not just an OperationException.
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}

class InverseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerUndo();
        UndoOperation::runs.clear();
    }
};

// Adds nothing to its base; it exists to show that the component lookup goes by exact type.
class DerivedInversion : public InversionComponent
{
};

} // namespace

TEST_F(InverseTest, UndoesRecordsLastFirstThenFails)
{
    LogLevel level;
    Log::CaptureSink log;
    DataItem item = sampleItem();
    record(item, 1);
    record(item, 2);
    ASSERT_EQ(records(item, "image"), 2u);

    InverseOperation inverse("id");
    EXPECT_FALSE(inverse.heldOperation());
    // Runs the record made last, amount 2, and pops it; the second call then finds amount 1. The
    // log therefore reads {2, 1}.
    inverse.process(item);
    // Kept alive here, so that a new operation could not take its address.
    const std::shared_ptr<Operation> held = inverse.heldOperation();
    inverse.process(item);
    EXPECT_EQ(UndoOperation::runs, std::vector<int>({2, 1}));
    EXPECT_EQ(inverse.heldOperation(), held); // same name: reused and configured anew
    EXPECT_EQ(records(item, "image"), 0u);
    EXPECT_EQ(records(item, "points"), 0u);
    // Two elements, "image" and "points", each popped once in each of the two calls, give 4
    // messages.
    EXPECT_EQ(log.count("Popped inversion info for identifier 'id' from element", Log::Debug, "InverseOperation"), 4u);

    // With no record left, the third call raises an error instead of doing nothing.
    EXPECT_EQ(inverseErrorOf([&] { inverse.process(item); }),
              "[ML.InverseOperation] Failed to find operation with record identifier 'id' to invert");
    EXPECT_TRUE(log.contains("No InversionComponent found with record identifier 'id' in any processed elements",
                             Log::Warning, "InverseOperation"));
    // The held operation gets one-shot hooks for the run; none may remain, or a later run would
    // fire them again.
    EXPECT_EQ(held->numOneShotHooks(), 0u);
}

TEST_F(InverseTest, SelectionOfSearchAndHeldOperation)
{
    LogLevel level;
    // The label holds a record but lies outside the held operation's policy: it keeps it.
    DataItem item = sampleItem();
    record(item, 3);
    // Written by hand, because TestInvertible's policy does not reach the label.
    item.get("label")->components().getOrCreate<InversionComponent>().recordInversion("id", undoSpecs());
    InverseOperation inverse("id");
    inverse.process(item);
    EXPECT_EQ(records(item, "image"), 0u);
    EXPECT_EQ(records(item, "label"), 1u);

    // "apply_to" limits both: only "image" is searched and processed.
    DataItem limited = sampleItem();
    record(limited, 4);
    Properties p;
    p.setParam("target_identifier", std::string("id"));
    p.setParam("apply_to", std::vector<std::string>{"image"});
    auto configured = makeUniqueOperation<InverseOperation>(p);
    ASSERT_TRUE(configured);
    configured->process(limited);
    EXPECT_EQ(records(limited, "image"), 0u);
    EXPECT_EQ(records(limited, "points"), 1u);
    ASSERT_TRUE(configured->heldOperation()->applyTo());
    // The selection is handed on to the held operation, which would otherwise process "points" as
    // well.
    EXPECT_EQ(*configured->heldOperation()->applyTo(), std::unordered_set<std::string>{"image"});

    // Only the points hold a record, but they are not selected.
    DataItem pointsOnly = sampleItem();
    pointsOnly.get("points")->components().getOrCreate<InversionComponent>().recordInversion("id", undoSpecs());
    // The search sees only "image", so the record on "points" does not count as found.
    EXPECT_THROW(configured->process(pointsOnly), OperationException);
}

TEST_F(InverseTest, EachElementIsUndoneByItsOwnRecordAndOnlyByIt)
{
    LogLevel level;
    // The records made by PadOperation name real operations, so these must be known to the factory
    // before the inversion runs.
    registerOperationFamily();
    // Under one identifier "a" is padded by 1 voxel a side along x and "b" by 3; "c" is never padded.
    DataItem item;
    for (const char* name : {"a", "b", "c"})
        item.set(name, TestImages::set(1, 4, 3));
    for (const auto& [name, amount] : {std::pair<std::string, int>{"a", 1}, {"b", 3}})
    {
        Properties p;
        p.setParam("pad_size_x", Eigen::Vector2i(amount, amount));
        // Padding one field at a time gives each element its own record, though both share the
        // identifier.
        p.setParam("apply_to", std::vector<std::string>{name});
        p.setParam("record_identifier", std::string("id"));
        auto pad = makeUniqueOperation<PadOperation>(p);
        ASSERT_TRUE(pad);
        pad->process(item);
    }
    // Looks the set up again on each call, since an operation may put a new set into the element.
    const auto width = [&](const std::string& name) {
        return static_cast<SISBasedElement*>(item.get(name))->sis()->get(0)->descriptor().dimensions().x();
    };
    // Padding applies to both sides: 4 + 2 * 1 = 6 and 4 + 2 * 3 = 10.
    ASSERT_EQ(width("a"), 6);
    ASSERT_EQ(width("b"), 10);

    // Each element must lose its own padding: 6 - 2 and 10 - 6 both give 4. If the record of "a"
    // were used for "b" as well, "b" would end at 8. "c" has no record and must not be cropped.
    InverseOperation("id").process(item);
    EXPECT_EQ(width("a"), 4);
    EXPECT_EQ(width("b"), 4);
    EXPECT_EQ(width("c"), 4);
    EXPECT_EQ(records(item, "a"), 0u);
    EXPECT_EQ(records(item, "b"), 0u);
}

TEST_F(InverseTest, DerivedComponentsAreNotRecords)
{
    LogLevel level;
    DataItem item = sampleItem();
    // The record is valid but sits in a subclass of the component, so the search does not find it
    // and nothing runs.
    item.get("image")->components().add(std::make_unique<DerivedInversion>())->recordInversion("id", undoSpecs());
    EXPECT_THROW(InverseOperation("id").process(item), OperationException);
    EXPECT_TRUE(UndoOperation::runs.empty());
}

TEST_F(InverseTest, NoHookSurvivesAThrowingRun)
{
    LogLevel level;
    DataItem item = sampleItem();
    record(item, 1);
    // This record is the newest, so it is tried first and makes UndoOperation throw.
    record(item, -1);
    InverseOperation inverse("id");
    EXPECT_EQ(inverseErrorOf([&] { inverse.process(item); }), "undo failed");
    // The operation is held before it runs, so it can still be inspected after the exception.
    ASSERT_TRUE(inverse.heldOperation());
    EXPECT_EQ(inverse.heldOperation()->numOneShotHooks(), 0u);
    // Records are popped only after a successful run: both are still there, including the one that
    // failed.
    EXPECT_EQ(records(item, "image"), 2u);
}

TEST_F(InverseTest, SingleSetRunsThroughAnItemField)
{
    LogLevel level;
    InverseOperation inverse("id");
    // A null set comes back as null, without the error for a missing record.
    EXPECT_FALSE(inverse.process(std::shared_ptr<SharedImageSet>()));
    auto set = TestImages::set(1, 4, 3);
    set->components().getOrCreate<InversionComponent>().recordInversion("id", undoSpecs());
    // UndoOperation returns its input, so the same set must come back out of the temporary item.
    EXPECT_EQ(inverse.process(set), set);
    // The component itself stays on the set after its last record is popped.
    EXPECT_FALSE(set->components().get<InversionComponent>()->hasInversion("id"));
    EXPECT_EQ(UndoOperation::runs, std::vector<int>{0});
}

TEST_F(InverseTest, DeviceReachesOnlyTheHeldOperation)
{
    LogLevel level;
    InverseOperation inverse("id");
    // Set before any operation is held. The setting is not remembered for the operation created
    // later, which keeps its own default device.
    inverse.setComputingDevice(ComputingDevice::ForceCPU);
    EXPECT_EQ(inverse.computingDevice(), ComputingDevice::ForceCPU);
    DataItem item = sampleItem();
    record(item, 1);
    inverse.process(item);
    ASSERT_TRUE(inverse.heldOperation());
    EXPECT_EQ(inverse.heldOperation()->computingDevice(), ComputingDevice::GPUIfOpenGl);
    // With an operation held, the call is passed on to it at once.
    inverse.setComputingDevice(ComputingDevice::GPUIfGlImage);
    EXPECT_EQ(inverse.heldOperation()->computingDevice(), ComputingDevice::GPUIfGlImage);
}

TEST_F(InverseTest, ConfigurationNeedsAnIdentifier)
{
    LogLevel level;
    // Without properties nothing is configured, so the empty identifier is accepted here. Once
    // properties are given, a missing or empty identifier makes the creation fail.
    auto plain = makeUniqueOperation<InverseOperation>(std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->target_identifier.value(), "");
    Properties empty;
    empty.setParam("target_identifier", std::string());
    EXPECT_FALSE(makeUniqueOperation<InverseOperation>(empty));
    EXPECT_FALSE(makeUniqueOperation<InverseOperation>(Properties()));
    Properties given;
    given.setParam("target_identifier", std::string("pad"));
    auto configured = makeUniqueOperation<InverseOperation>(given);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->configuration().paramOr<std::string>("target_identifier", ""), "pad");
}

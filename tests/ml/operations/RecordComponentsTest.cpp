/*
 * Checks two components that keep a history of operations: one stacks the inversions recorded
 * under an identifier, the other keeps frames of processing entries. Both are tested the same way:
 * entries are recorded, joined with + and +=, written to Properties and read back, then compared
 * with the original. Helper functions reduce a record to its operation names, so the expectations
 * show order and grouping rather than settings.
 */
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>

#include <Ravelith/Data/DataComponentFactory.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {
// The phase is Training on purpose: the inverse specs are later expected to carry Phase::Always,
// which shows that the recorded phase is not handed through.
Operation::Specs specs(const std::string& name, int value)
{
    Properties p;
    p.setParam("value", value);
    return Operation::Specs(name, p, Phase::Training);
}

std::vector<std::string> names(const std::vector<ProcessingRecordComponent::Entry>& frame)
{
    std::vector<std::string> out;
    for (const auto& e : frame)
        out.push_back(e.name);
    return out;
}

// One inner list per frame, in order; the properties of the entries are left out, so equal layouts
// do not prove equal records.
std::vector<std::vector<std::string>> layout(const ProcessingRecordComponent& record)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& frame : record.records())
        out.push_back(names(frame));
    return out;
}
} // namespace

TEST(InversionComponent, StacksPerIdentifier)
{
    InversionComponent c;
    c.recordInversion("x", specs("A", 1));
    c.recordInversion("y", specs("Y", 9));
    c.recordInversion("x", specs("B", 2));
    c.recordInversion("x", specs("C", 3));
    // This call and the next must add nothing: three entries for "x" and one for "y" make the 4
    // expected below.
    c.recordInversion("", specs("Ignored", 0));
    c.recordInversion(InversionComponent::InversionInfo{"Ignored", "", {}, {}});
    EXPECT_EQ(c.infos().size(), 4u);
    EXPECT_EQ(c.getInversionInfo("x")->operationName, "C");
    ASSERT_EQ(c.getAllInversionInfos("x").size(), 3u);
    EXPECT_EQ(c.getAllInversionInfos("x")[0]->operationName, "A");
    const auto inverse = c.inverseSpecs("y");
    ASSERT_TRUE(inverse);
    EXPECT_EQ(inverse->phase, Phase::Always);
    EXPECT_EQ(inverse->properties.paramOr("value", 0), 9);
    EXPECT_FALSE(c.inverseSpecs("z"));

    // Popping "y" must leave the stack of "x" alone, which then comes off newest first: C, B, A. A
    // further pop yields an empty result and does not throw.
    EXPECT_EQ(c.popInversionInfo("y")->operationName, "Y");
    EXPECT_EQ(c.popInversionInfo("x")->operationName, "C");
    EXPECT_EQ(c.popInversionInfo("x")->operationName, "B");
    EXPECT_EQ(c.popInversionInfo("x")->operationName, "A");
    EXPECT_FALSE(c.popInversionInfo("x"));
    EXPECT_FALSE(c.hasInversion("x"));
}

TEST(InversionComponent, StoredFormJoinAndEquality)
{
    InversionComponent c;
    Properties context;
    context.setParam("pad", 3);
    c.recordInversion("x", specs("A", 1), context);
    c.recordInversion("x", Operation::Specs("B"));
    c.recordInversion("y", specs("Y", 2));

    Properties stored;
    c.configuration(&stored);
    ASSERT_EQ(stored.numSubProperties(), 3u);
    // Index 1 is "B", recorded without properties or context, so its block holds nothing but the
    // operation name.
    const Properties* second = stored.subProperties()[1];
    EXPECT_EQ(second->name(), "x");
    EXPECT_EQ(second->paramNames(), std::vector<std::string>{"operation_name"});
    EXPECT_EQ(second->numSubProperties(), 0u);
    EXPECT_NE(stored.subProperties()[0]->subProperties("context"), nullptr);

    // A block without an operation name must be passed over on reading: the restored component has
    // to equal c, which has three entries, although four blocks are stored.
    stored.addSubProperties("broken")->setParam("config_only", 1);
    auto restored = DataComponentFactory::get().create("InversionComponent", stored);
    // When the factory makes no component, the same stored form is read directly, so the
    // comparison below runs either way.
    if (!restored)
    {
        restored = std::make_unique<InversionComponent>();
        restored->configure(&stored);
    }
    const auto* back = dynamic_cast<InversionComponent*>(restored.get());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(*back == c);
    EXPECT_TRUE(back->equals(c));

    // An empty context is not written, so it does not come back.
    InversionComponent emptyContext;
    emptyContext.recordInversion("x", specs("A", 1), Properties());
    Properties written;
    emptyContext.configuration(&written);
    InversionComponent readBack;
    readBack.configure(&written);
    EXPECT_FALSE(readBack == emptyContext);

    InversionComponent left, right;
    left.recordInversion("x", specs("X1", 1));
    right.recordInversion("x", specs("X2", 2));
    right.recordInversion("y", specs("Y1", 3));
    const InversionComponent joined = left + right;
    EXPECT_EQ(joined.infos().size(), 3u);
    // The right operand's entries go on top: "x" holds X1 then X2, and "y" holds Y1, three in all,
    // while left keeps its single entry.
    EXPECT_EQ(joined.getInversionInfo("x")->operationName, "X2");
    EXPECT_EQ(left.infos().size(), 1u);
    // Here the source is also the target, so the append must stop after the one entry held at the
    // start.
    left += left;
    EXPECT_EQ(left.infos().size(), 2u);
}

TEST(ProcessingRecordComponent, RecordingJoiningAndStoredForm)
{
    ProcessingRecordComponent record;
    record.recordProcessing("A", Properties());
    EXPECT_EQ(layout(record), (std::vector<std::vector<std::string>>{{"A"}}));

    const ProcessingRecordComponent::Entry b{"B", {}}, c{"C", {}}, d{"D", {}};
    // Adding a list of entries appends it as one new frame, unlike recordProcessing, which extends
    // the frames already there.
    ProcessingRecordComponent twoFrames = record + std::vector<ProcessingRecordComponent::Entry>{b, c};
    const ProcessingRecordComponent other(ProcessingRecordComponent::Records{{d}});
    EXPECT_EQ(layout(twoFrames + other), (std::vector<std::vector<std::string>>{{"A"}, {"B", "C"}, {"D"}}));
    EXPECT_EQ(layout(other + twoFrames), (std::vector<std::vector<std::string>>{{"D"}, {"A"}, {"B", "C"}}));
    EXPECT_EQ(layout(twoFrames + ProcessingRecordComponent()), layout(twoFrames));
    // An empty list still counts as a frame: 2 + 1 = 3.
    EXPECT_EQ((twoFrames + std::vector<ProcessingRecordComponent::Entry>{}).records().size(), 3u);

    ProcessingRecordComponent self = twoFrames;
    ProcessingRecordComponent returned = (self += self);
    EXPECT_EQ(layout(self), (std::vector<std::vector<std::string>>{{"A"}, {"B", "C"}, {"A"}, {"B", "C"}}));
    returned.recordProcessing("E", Properties());
    EXPECT_EQ(self.records()[0].size(), 1u) << "+= returns a copy";

    // The entry goes to the end of both frames, not into a frame of its own, so index 2 stays out
    // of range.
    twoFrames.recordProcessing("E", Properties());
    EXPECT_EQ(layout(twoFrames), (std::vector<std::vector<std::string>>{{"A", "E"}, {"B", "C", "E"}}));
    EXPECT_THROW(twoFrames[2], std::out_of_range);
    EXPECT_THROW(twoFrames[-1], std::out_of_range);

    // The empty middle frame is written as an empty block named by its index; without it, c would
    // come back as frame 1 instead of 2.
    ProcessingRecordComponent gaps(ProcessingRecordComponent::Records{{b}, {}, {c}});
    Properties stored;
    gaps.configuration(&stored);
    ASSERT_EQ(stored.numSubProperties(), 3u);
    EXPECT_EQ(stored.subProperties()[0]->name(), "0");
    EXPECT_EQ(stored.subProperties()[2]->name(), "2");
    EXPECT_EQ(stored.subProperties()[1]->numSubProperties(), 0u);
    ProcessingRecordComponent back;
    back.configure(&stored);
    EXPECT_TRUE(back == gaps);
    // The same frames in another order are not equal.
    ProcessingRecordComponent reordered(ProcessingRecordComponent::Records{{c}, {}, {b}});
    EXPECT_FALSE(reordered == gaps);
}

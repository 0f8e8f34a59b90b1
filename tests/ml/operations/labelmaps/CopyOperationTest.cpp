/*
 * Runs CopyOperation on small data items and checks which fields exist afterwards, in which order,
 * and with which error or warning. Source and target names are paired by position and handled one
 * after the other on the live item, so a later pair sees what an earlier one added. The remaining
 * tests cover the independence of the copy, the lenient and strict handling of a missing source,
 * and the refusal of inputs other than a data item.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/CopyOperation.h>

#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Data/DataComponentList.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

using Names = std::vector<std::string>;

// Keeps the item's own iteration order, which is insertion order: adding b to {a, x} is expected
// to give a, x, b and not a sorted list.
Names order(const DataItem& item)
{
    Names names;
    for (const auto& [name, element] : item.elements())
        names.push_back(name);
    return names;
}

DataItem itemWith(const Names& names)
{
    DataItem item;
    for (size_t i = 0; i < names.size(); ++i)
        item.set(names[i], TestImages::set(1, 3, 2));
    return item;
}

} // namespace

TEST(Copy, CasesOnLiveItem)
{
    struct Case
    {
        Names fields, source, target;
        Names after;
        std::string error; // empty: no error
    };
    // Pairs take effect in turn. With {a, b} -> {b, c}, b is first made from a and then serves as
    // the source of c. With {a, a} -> {b, b} the second pair fails, but the b of the first stays,
    // so there is no rollback. Unequal list sizes are refused before anything is copied.
    const std::vector<Case> cases = {
        {{"a"}, {}, {}, {"a"}, ""},
        {{"a", "b"}, {"a", "b"}, {"c"}, {"a", "b"}, "Source names and target names do not have the same size"},
        {{"a", "x"}, {"a"}, {"b"}, {"a", "x", "b"}, ""},
        {{"a"}, {"a"}, {"a"}, {"a"}, "Data item already contains the field a"},
        {{"a"}, {"a", "b"}, {"b", "c"}, {"a", "b", "c"}, ""},
        {{"a"}, {"a", "a"}, {"b", "b"}, {"a", "b"}, "Data item already contains the field b"},
        {{"a"}, {"missing", "a"}, {"m", "b"}, {"a", "b"}, ""},
    };
    LogLevel level;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.source) + " -> " + testing::PrintToString(c.target));
        CopyOperation op(c.source, c.target);
        DataItem item = itemWith(c.fields);
        if (c.error.empty())
        {
            op.process(item);
        }
        else
        {
            try
            {
                op.process(item);
                ADD_FAILURE() << "no error";
            }
            catch (const OperationException& e)
            {
                EXPECT_EQ(std::string(e.what()), "[ML.CopyOperation] " + c.error);
            }
        }
        // Checked after errors as well, since the fields left behind by a partly finished run are
        // part of the expected behaviour.
        EXPECT_EQ(order(item), c.after);
    }
}

TEST(Copy, CopyIsASeparateEqualElement)
{
    CopyOperation op({"a"}, {"b"});
    DataItem item;
    item.set("a", TestImages::set(2, 3, 2));
    // Tagged before the copy so that the test can see the target mark carried over.
    item.get("a")->tagAsTarget();
    op.process(item);
    ASSERT_TRUE(item.contains("b"));
    auto a = dynamic_cast<SISBasedElement*>(item.get("a"))->sis();
    auto b = dynamic_cast<SISBasedElement*>(item.get("b"))->sis();
    EXPECT_EQ(item.get("b")->type(), item.get("a")->type());
    EXPECT_TRUE(item.get("b")->isTarget());
    EXPECT_NE(a, b);
    ASSERT_EQ(b->size(), 2);
    EXPECT_NE(a->get(1), b->get(1));
    EXPECT_EQ(valueAt(*b, 1, 4), valueAt(*a, 1, 4));
    // Different pointers could still share pixels, so one source pixel is overwritten and the copy
    // must not follow.
    static_cast<float*>(a->mem(1)->data())[4] = -7.f;
    EXPECT_NE(valueAt(*b, 1, 4), -7.f);
    EXPECT_TRUE(op.doesNotModifyInput());
}

TEST(Copy, MissingSourceWarnedOnceOrRaised)
{
    Log::CaptureSink log;
    CopyOperation op({"missing", "a"}, {"m", "b"});
    // One operation instance handles two fresh items that both lack the field; a new instance per
    // run would not show that the warning is given once.
    for (int run = 0; run < 2; ++run)
    {
        DataItem item = itemWith({"a"});
        op.process(item);
        EXPECT_TRUE(item.contains("b"));
        EXPECT_FALSE(item.contains("m"));
    }
    EXPECT_EQ(log.count("Data item does not contain the field missing", Log::Warning, "ML.CopyOperation"), 1u);

    Properties p;
    p.setParam("source", Names{"missing", "a"});
    p.setParam("target", Names{"m", "b"});
    p.setParam("error_on_unexpected_behaviour", true);
    auto strict = makeUniqueOperation<CopyOperation>(p);
    ASSERT_TRUE(strict);
    DataItem item = itemWith({"a"});
    // The inner catch checks the text and rethrows, because EXPECT_THROW itself looks at the type
    // alone.
    EXPECT_THROW(
        {
            try
            {
                strict->process(item);
            }
            catch (const OperationException& e)
            {
                EXPECT_EQ(std::string(e.what()), "[ML.CopyOperation] Data item does not contain the field missing");
                throw;
            }
        },
        OperationException);
    // In strict mode the first pair throws, so the valid pair a -> b behind it is not reached.
    EXPECT_FALSE(item.contains("b"));
}

TEST(Copy, RefusesSingleSets)
{
    CopyOperation op({"a"}, {"b"});
    const std::string expected = "[ML.CopyOperation] Only top level `void process(DataItem&)` is supported";
    auto check = [&](auto&& call) {
        try
        {
            call();
            ADD_FAILURE() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    };
    check([&] { op.process(TestImages::set(1, 2, 2)); });
    check([&] { op.process(std::make_shared<KeypointSet>()); });
    check([&] { op.process(std::make_shared<BoundingBoxSet>()); });
    // The clone is owned by a unique_ptr, unlike the shared set in the first call, so passing
    // ownership is covered too.
    check([&] { op.process(std::unique_ptr<SharedImageSet>(TestImages::set(1, 2, 2)->clone())); });
}

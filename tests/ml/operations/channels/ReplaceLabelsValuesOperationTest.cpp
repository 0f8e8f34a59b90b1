/*
 * Checks ReplaceLabelsValuesOperation, which rewrites label values inside the set it is given. The
 * operation has keys holding plain integers and an algorithm holding 16-bit copies of them, and
 * much of the testing is about when the first are sent to the second. To see this, a test writes
 * marker values straight into the algorithm and looks whether the next processImages call
 * overwrites them. The rest covers refused inputs, a failure inside the algorithm, and
 * configuration through Properties and the factory.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/channels/ReplaceLabelsValuesOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/ReplaceValuesAlgorithm.h>

#include "ml/operations/TestOperations.h"
#include "support/Pictures.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {
using Values = std::vector<uint16_t>;
}

TEST(ReplaceLabelsValues, ReplacesInPlaceWithNarrowedValues)
{
    ReplaceLabelsValuesOperation op({1, 2}, {2, 5}, true, std::nullopt);
    std::shared_ptr<SharedImageSet> labels = setFrom<uint8_t>({"0123", "3210"});
    EXPECT_EQ(op.processImages(labels), labels);
    // Each pixel is replaced once, from its old value: 1 becomes 2 and is not then turned into 5
    // by the second pair. The 3 has no pair and, with no default given, stays.
    EXPECT_EQ(pictureOf<uint8_t>(*labels), (std::vector<std::string>{".253", "352."}));

    ReplaceLabelsValuesOperation narrowing({-1, 65536}, {70000, 1}, true, -1);
    // Values wrap modulo 65536 on the way to the algorithm: -1 becomes 65535, 65536 becomes 0, and
    // 70000 becomes 70000 - 65536 = 4464.
    EXPECT_EQ(narrowing.algorithm().oldValues(), (Values{65535, 0}));
    EXPECT_EQ(narrowing.algorithm().newValues(), (Values{4464, 1}));
    EXPECT_EQ(narrowing.algorithm().defaultValue(), std::optional<uint16_t>(65535));
    // The keys keep the integers.
    EXPECT_EQ(narrowing.p_oldValues.value(), (std::vector<int>{-1, 65536}));

    // A vector element takes the same path.
    ReplaceLabelsValuesOperation vectors({1}, {4});
    auto vector = std::shared_ptr<SharedImageSet>(setFrom<uint16_t>({"1"}));
    // The return value can be ignored because the pixels change in the set that was passed in.
    vectors.processVectors(vector);
    EXPECT_EQ(pictureOf<uint16_t>(*vector), (std::vector<std::string>{"4"}));
}

TEST(ReplaceLabelsValues, ValuesAreSentAgainOnlyAfterAChange)
{
    ReplaceLabelsValuesOperation op;
    EXPECT_TRUE(op.algorithm().oldValues().empty());
    auto labels = std::shared_ptr<SharedImageSet>(setFrom<uint8_t>({"12"}));
    // This first run has to come before the marker is written, so that nothing from construction
    // is still waiting to be sent.
    op.processImages(labels);
    EXPECT_EQ(op.algorithm().status(), 0);

    // What the algorithm holds stays as long as the keys do not change.
    op.algorithm().setReplaceValues({9}, {9});
    op.processImages(labels);
    // The 9 is known to the algorithm but not to the keys, which are still empty. Had the
    // operation sent its keys again, this list would be empty.
    EXPECT_EQ(op.algorithm().oldValues(), (Values{9}));

    // A change made before an empty call is sent with the next non-empty one.
    op.p_oldValues.setValue({1});
    op.p_newValues.setValue({2});
    {
        LogLevel level;
        op.processImages(std::make_shared<SharedImageSet>());
    }
    // The marker survives the empty call, so the changed keys are still pending rather than sent
    // or forgotten.
    EXPECT_EQ(op.algorithm().oldValues(), (Values{9}));
    op.processImages(labels);
    EXPECT_EQ(op.algorithm().oldValues(), (Values{1}));
    EXPECT_EQ(op.algorithm().newValues(), (Values{2}));
    EXPECT_EQ(pictureOf<uint8_t>(*labels), (std::vector<std::string>{"22"}));

    // The update flag reaches the algorithm at once, each time it changes, and sends no values.
    op.algorithm().setReplaceValues({7}, {7});
    op.p_updateLabelsDataComponent.setValue(false);
    EXPECT_FALSE(op.algorithm().updateLabelsDataComponent());
    op.algorithm().setUpdateLabelsDataComponent(false);
    op.p_updateLabelsDataComponent.setValue(true);
    EXPECT_TRUE(op.algorithm().updateLabelsDataComponent());
    op.processImages(labels);
    // Had the flag changes counted as a change of values, this run would have replaced the 7 with
    // the 1 held by the key.
    EXPECT_EQ(op.algorithm().oldValues(), (Values{7}));

    // Built with false, the algorithm is told at construction.
    EXPECT_FALSE(ReplaceLabelsValuesOperation({}, {}, false).algorithm().updateLabelsDataComponent());
}

TEST(ReplaceLabelsValues, RefusalsAndFailures)
{
    ReplaceLabelsValuesOperation op({1}, {2});
    auto floats = TestImages::set(1, 3);
    try
    {
        op.processImages(floats);
        // Reached only if nothing was thrown; without it a missing refusal would pass unnoticed.
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException&)
    {
        ADD_FAILURE() << "an operation error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "ReplaceLabelsValuesOperation - Input must be unsigned byte or unsigned short.");
    }
    EXPECT_FLOAT_EQ(valueAt(*floats, 0, 1), 1.f);

    // Every image of the set is tested: a float image at the front is refused before the byte one changes.
    auto mixed = std::make_shared<SharedImageSet>();
    // The float image must come first: an operation that checked and replaced image by image would
    // also stop here, so the byte image behind it shows that nothing was touched.
    mixed->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 2)));
    mixed->add(TestImages::image(ImageDescriptor(PixelTypes::UBYTE, 2)));
    try
    {
        op.processImages(mixed);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "ReplaceLabelsValuesOperation - Input must be unsigned byte or unsigned short.");
    }
    // Pixel 1 holds 1, which the pair 1 to 2 would have changed.
    EXPECT_EQ(static_cast<const uint8_t*>(mixed->mem(1)->data())[1], 1);

    // Two old values against one new value pass the pixel type check but make the algorithm fail,
    // and this time the error is an OperationException with the operation's prefix.
    ReplaceLabelsValuesOperation unequal({1, 2}, {3});
    try
    {
        unequal.processImages(std::shared_ptr<SharedImageSet>(setFrom<uint8_t>({"12"})));
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.ReplaceLabelsValuesOperation] Error in ReplaceValuesAlgorithm");
    }
}

TEST(ReplaceLabelsValues, ConfigurationAndBuilder)
{
    registerOperationFamily();
    auto created = getCppOperationFactory()->create("ReplaceLabelsValues", std::nullopt);
    auto* op = dynamic_cast<ReplaceLabelsValuesOperation*>(created.get());
    ASSERT_TRUE(op);
    EXPECT_EQ(op->processingPolicy(), Operation::OnlyLabels);
    EXPECT_TRUE(op->p_oldValues.value().empty());
    EXPECT_TRUE(op->p_newValues.value().empty());
    EXPECT_FALSE(op->p_defaultValue.value());
    EXPECT_TRUE(op->p_updateLabelsDataComponent.value());
    // Agrees with the replacement in place: a caller that needs the original labels has to copy
    // them first.
    EXPECT_FALSE(op->doesNotModifyInput());

    Properties withDefault;
    withDefault.setParam("old_values", std::vector<int>{1});
    withDefault.setParam("new_values", std::vector<int>{2});
    withDefault.setParam("default_value", std::optional<int>(3));
    ASSERT_TRUE(op->configure(withDefault));
    EXPECT_EQ(op->p_defaultValue.value(), std::optional<int>(3));
    Properties without;
    without.setParam("old_values", std::vector<int>{1});
    without.setParam("new_values", std::vector<int>{2});
    ASSERT_TRUE(op->configure(without));
    // A key missing from the Properties leaves the earlier value alone, so configuring again
    // without default_value does not clear the 3.
    EXPECT_EQ(op->p_defaultValue.value(), std::optional<int>(3));

    // Must exist before create() is called, since the message about the missing key is logged
    // during that call.
    Log::CaptureSink sink;
    LogLevel level;
    Properties noOld;
    noOld.setParam("new_values", std::vector<int>{2});
    EXPECT_FALSE(getCppOperationFactory()->create("ReplaceLabelsValues", noOld));
    EXPECT_TRUE(sink.contains("Missing required configure parameter 'old_values'", Log::Error,
                              "ML.ReplaceLabelsValuesOperation"));
}

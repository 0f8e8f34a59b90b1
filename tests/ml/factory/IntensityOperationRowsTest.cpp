/*
 * Creates intensity, activation and noise operations by their short names through the process-wide
 * factories and checks the class and reported name of what comes out. A table pairs each name with
 * a configuration that its operation accepts. One loop runs the table, and a second asks for the
 * configurable ones again with empty properties and expects nothing.
 */
#include <RavelithML/operations/activations/SigmoidOperation.h>
#include <RavelithML/operations/activations/TanhOperation.h>
#include <RavelithML/operations/intensity/InvertOperation.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>
#include <RavelithML/operations/noise/ClipOperation.h>
#include <RavelithML/registration/Families.h>

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// The target class is a template argument, so each instance has the same plain function signature
// and fits one table column.
template <typename X>
bool isA(const Operation* op)
{
    return dynamic_cast<const X*>(op) != nullptr;
}

} // namespace

TEST(IntensityOperationRows, CreatedByNameWithTheirConfiguration)
{
    // The names resolve only once the families are registered, so this precedes the first
    // creation.
    registerAllFamilies();
    struct Row
    {
        std::string name;
        Properties properties;
        bool (*isOfClass)(const Operation*);
    };
    // The properties called none stay empty: enough for operations without required keys, and the
    // refused input at the end.
    Properties shiftScale, clip, factorBias, none;
    shiftScale.setParam("shift", std::vector<double>{1});
    shiftScale.setParam("scale", std::vector<double>{2});
    clip.setParam("min", 0.f);
    clip.setParam("max", 1.f);
    factorBias.setParam("factor", std::vector<double>{1});
    factorBias.setParam("bias", std::vector<double>{2});
    const Row rows[] = {
        {"AdjustShiftScale", shiftScale, &isA<AdjustShiftScaleOperation>},
        {"Clip", clip, &isA<ClipOperation>},
        {"LinearIntensityMapping", factorBias, &isA<LinearIntensityMappingOperation>},
        {"MakeFloat", none, &isA<MakeFloatOperation>},
        {"Invert", none, &isA<InvertOperation>},
        {"Sigmoid", none, &isA<SigmoidOperation>},
        {"Tanh", none, &isA<TanhOperation>},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto op = Operation::createFromFactories(Operation::Specs(row.name, row.properties));
        ASSERT_TRUE(op);
        EXPECT_TRUE(row.isOfClass(op.get()));
        // The reported name is the lookup name plus a suffix: "Clip" gives "ClipOperation".
        EXPECT_EQ(op->name(), row.name + "Operation");
    }
    // Their required keys: present but empty properties configure nothing.
    for (const char* name : {"AdjustShiftScale", "Clip", "LinearIntensityMapping"})
        EXPECT_FALSE(Operation::createFromFactories(Operation::Specs(name, none))) << name;
}

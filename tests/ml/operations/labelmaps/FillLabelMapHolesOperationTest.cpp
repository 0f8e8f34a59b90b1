/*
 * Checks that holes enclosed by one label value are filled in place in label sets, through an
 * algorithm the operation obtains from a registered factory. One test runs with the platform's
 * plug-in. Another registers a counting subclass in its place, to observe how often the algorithm
 * is created, configured and run, and to force a failing status. The last test covers a missing
 * plug-in and a forced GPU. Factories are registered by guard objects, so their lifetime decides
 * which algorithm the operation can find.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/labelmaps/FillLabelMapHolesOperation.h>

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/LabelMapFillHolesAlgorithm.h>

#include <RavelithML/data/SISBasedElement.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"
#include "support/SegAlgorithms.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

/// The platform's hole filling, counting what it receives; runs end with the given status.
class CountingFillHoles : public LabelMapFillHolesAlgorithm
{
public:
    struct Counts
    {
        int created = 0;
        int configured = 0;
        int computed = 0;
        std::vector<std::string> keys; ///< of the last configuration
        int status = 0;                ///< forced onto every run after the fill
    };
    // The operation creates the algorithm itself and the test never holds the instance, so the
    // counts live in one static object shared by all instances.
    static Counts& counts()
    {
        static Counts c;
        return c;
    }

    explicit CountingFillHoles(SharedImageSet* labels) : LabelMapFillHolesAlgorithm(labels) { ++counts().created; }
    // Accepts exactly one input, which must be an image set. A null created pointer is a mere
    // query: it gets the answer without an instance being made, so it does not raise the creation
    // count.
    static bool createCompatible(const DataList& data, Algorithm** created)
    {
        auto* labels = data.size() == 1 ? dynamic_cast<SharedImageSet*>(data.getItem(0)) : nullptr;
        if (!labels)
            return false;
        if (created)
            *created = new CountingFillHoles(labels);
        return true;
    }
    bool configure(const Properties* properties) override
    {
        ++counts().configured;
        // The names are kept so that a test can check which keys the operation passes on; a null
        // pointer is recorded as an empty list.
        counts().keys = properties ? properties->paramNames() : std::vector<std::string>{};
        return LabelMapFillHolesAlgorithm::configure(properties);
    }
    void compute() override
    {
        ++counts().computed;
        // The real fill runs first and the status is overwritten afterwards, so a forced failure
        // still leaves changed pixels behind.
        LabelMapFillHolesAlgorithm::compute();
        if (counts().status != 0)
            setStatus(counts().status);
    }
};

struct CountingPlugin
{
    // Static counts outlive a test, so they are reset, including the forced status, before the
    // factory is registered.
    CountingPlugin()
    {
        CountingFillHoles::counts() = {};
        auto factory = std::make_unique<AlgorithmFactory>("Seg");
        factory->registerAlgorithm<CountingFillHoles>("FillLabelmapHoles", "Segmentation;Fill label map holes");
        m_factory = FactoryRegistry::get().registerFactory(std::move(factory));
    }
    // Takes the factory out of the registry again; otherwise later tests in the same process could
    // still get the counting algorithm.
    ~CountingPlugin() { FactoryRegistry::get().unregisterFactory(m_factory); }
    AlgorithmFactory* m_factory = nullptr;
};

/// A 4×4 ring of the value around a 0 (a hole) inside a frame of 0s.
std::vector<double> ring(double value)
{
    // The values are listed row by row, 5 to a row. The hole is in row 2, column 2, so at index 2
    // * 5 + 2 = 12, which the tests read.
    return {0, 0, 0, 0, 0, 0, value, value, value, 0, 0, value, 0, value, 0, 0, value, value, value, 0, 0, 0, 0, 0, 0};
}

} // namespace

TEST(FillLabelMapHoles, FillsARingOfTheLabelValueOnLabelsOnly)
{
    // Has to stay alive while the operation runs, as the algorithm is looked up during processing
    // and not when the operation is built.
    TestSupport::SegPluginGuard plugin;
    auto op = makeUniqueOperation<FillLabelMapHolesOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "LabelMapFillHolesOperation");
    EXPECT_EQ(op->label_value.value(), 1);
    EXPECT_EQ(op->processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(op->computingDevice(), ComputingDevice::ForceCPU);
    EXPECT_FALSE(op->doesNotModifyInput());

    DataItem item;
    auto label = LabelTesting::set(PixelTypes::UBYTE, 5, 5, ring(1), true, true);
    auto image = LabelTesting::set(PixelTypes::UBYTE, 5, 5, ring(1));
    item.set("label", label);
    item.set("image", image);
    op->process(item);
    EXPECT_EQ(LabelTesting::values(*label)[12], 1); // the hole
    EXPECT_EQ(LabelTesting::values(*image)[12], 0); // not a label: untouched

    // Another value: a ring of 1 stays open for label 2, a ring of 2 closes.
    ASSERT_TRUE(op->configure(Properties()));
    Properties p;
    p.setParam("label_value", 2);
    ASSERT_TRUE(op->configure(p));
    // The operation now looks for value 2, and the sets are FLOAT where the first part used UBYTE.
    auto ones = LabelTesting::set(PixelTypes::FLOAT, 5, 5, ring(1));
    auto twos = LabelTesting::set(PixelTypes::FLOAT, 5, 5, ring(2));
    // Called directly, processImages takes sets that were not marked as labels; the restriction to
    // labels applies when an item is processed.
    EXPECT_EQ(op->processImages(ones), ones);
    EXPECT_EQ(op->processImages(twos), twos);
    EXPECT_EQ(LabelTesting::values(*ones)[12], 0);
    EXPECT_EQ(LabelTesting::values(*twos)[12], 2);
}

TEST(FillLabelMapHoles, OneCreationConfigurationAndRunPerSet)
{
    CountingPlugin plugin;
    FillLabelMapHolesOperation op(3);
    DataItem item;
    item.set("a", LabelTesting::set(PixelTypes::UBYTE, 5, 5, ring(3), true, true));
    item.set("b", LabelTesting::set(PixelTypes::UBYTE, 5, 5, ring(3), true, true));
    op.process(item);
    const auto& counts = CountingFillHoles::counts();
    // Two label elements lead to two separate instances, each configured once and run once; none
    // is reused for the second set.
    EXPECT_EQ(counts.created, 2);
    EXPECT_EQ(counts.configured, 2);
    EXPECT_EQ(counts.computed, 2);
    // The operation passes on the label value and no other setting.
    EXPECT_EQ(counts.keys, std::vector<std::string>{"labelValue"});
    const auto* a = dynamic_cast<const SISBasedElement*>(item.get("a"));
    EXPECT_EQ(LabelTesting::values(*a->sis())[12], 3);

    // A failed run is raised; what the algorithm changed stays changed.
    CountingFillHoles::counts().status = Algorithm::Error;
    // A fresh ring is needed so that a filled hole can be traced to the failing run.
    auto set = LabelTesting::set(PixelTypes::UBYTE, 5, 5, ring(3));
    try
    {
        op.processImages(set);
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        EXPECT_STREQ(e.what(), "[ML.LabelMapFillHolesOperation] Label Map Fill Holes algorithm failed.");
    }
    EXPECT_EQ(LabelTesting::values(*set)[12], 3);
}

TEST(FillLabelMapHoles, Failures)
{
    LogLevel level;
    auto set = LabelTesting::set(PixelTypes::UBYTE, 5, 5, ring(1));
    // The calls share one set, so the last check of the test covers both failures together.
    auto message = [&](FillLabelMapHolesOperation& op) -> std::string {
        try
        {
            op.processImages(set);
        }
        catch (const OperationException& e)
        {
            return e.what();
        }
        return "no error";
    };

    // Without the segmentation plug-in the operation is still created; processing fails.
    auto op = makeUniqueOperation<FillLabelMapHolesOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_EQ(message(*op), "[ML.LabelMapFillHolesOperation] Could not create Label Map Fill Holes algorithm. SEG "
                            "plugin is needed for Label Map Fill Holes.");

    // Registered only after the first failure was seen. From here on the algorithm can be found,
    // so the next error has to come from the device setting.
    TestSupport::SegPluginGuard plugin;
    Properties p;
    p.setParam("device", std::string("force_gpu"));
    ASSERT_TRUE(op->configure(p));
    EXPECT_EQ(
        message(*op),
        "[ML.LabelMapFillHolesOperation] GPU computation of LabelMapFillHolesAlgorithm has not been implemented.");
    // Neither failure touched the pixels: the hole is still 0.
    EXPECT_EQ(LabelTesting::values(*set)[12], 0);
}

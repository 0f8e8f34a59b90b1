/*
 * Drives MetricAlgorithm from its configuration to its outcome: Properties choose a metric and set
 * its keys, selected data is mapped by name to the metric's elements, and compute() leaves a
 * status, results and log lines. ScriptedMetric supplies results of several shapes or throws on
 * request, and the fixture keeps it in the shared factory just for the length of a test. A
 * configuration with the same metric name keeps the metric object, so tests that need a fresh one
 * switch to DiceMetric and back. A failed run keeps the previous results, which is why several
 * tests succeed once before they provoke an error.
 */
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/metrics/MetricAlgorithm.h>
#include <RavelithML/metrics/Metrics.h>
#include <RavelithML/registration/Families.h>
#include <RavelithML/registration/MetricBuilder.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/Mesh.h>

#include "MetricTestUtils.h"
#include "ml/LogLevelGuard.h"
#include "support/SegAlgorithms.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

using namespace MetricTest;

namespace {

/// A metric whose results are one number, a 1200-long list, a 1 x 5 row and an empty list; with "fail" it raises
/// a metric error instead, and with "raise" another exception: 1 a failed allocation, 2 a standard exception, 3 an
/// int.
class ScriptedMetric : public Metric
{
public:
    std::map<std::string, ElementType> dataScheme() const override
    {
        return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
    }
    std::vector<FrameResults> compute(const DataItem& item) const override
    {
        // Comes first, so an item without its two images gives the scheme's error whatever "fail"
        // and "raise" say; the test with an unselected name depends on that.
        assertValidDataScheme(item);
        if (p_fail)
            throwMetricError("asked to fail");
        // The default 0 matches no case and falls through to the results. The cases need no break,
        // as each one throws.
        switch (p_raise)
        {
            case 1: throw std::bad_alloc();
            case 2: throw std::out_of_range("no such entry");
            // An int carries no what() text and is not a std::exception, so a handler for standard
            // exceptions does not see it.
            case 3: throw 3;
        }
        // One frame with one entry per shape that the log writes differently: 1 x 1, a long
        // column, a row and a matrix without coefficients. The order here does not matter, since
        // FrameResults is sorted by key.
        return {{{"dice_1", Eigen::MatrixXd::Constant(1, 1, 0.5)},
                 {"errors", Eigen::MatrixXd::Zero(1200, 1)},
                 {"row", Eigen::MatrixXd::Zero(1, 5)},
                 {"empty", Eigen::MatrixXd(0, 1)}}};
    }
    // Both parameters are attached to the metric through `this`, so a configuration can set them
    // by key; without the key they keep their defaults, and the metric returns its results.
    Parameter<bool> p_fail{"fail", false, false, this};
    Parameter<int> p_raise{"raise", 0, 0, this};
};

// A 4 x 3 x 2 map whose column x = 0, 6 of 24 voxels, holds `value` and the other 18 label 1; with
// the default it is label 1 throughout. The caller owns the set, and the algorithms get a bare
// pointer to it, so it must outlive them.
std::unique_ptr<SharedImageSet> named(const std::string& name, uint8_t value = 1)
{
    auto set = std::make_unique<SharedImageSet>(name);
    set->add(frameOf<uint8_t>(4, 3, 2, [value](int x, int, int, int) { return x == 0 ? value : 1; }));
    set->setModality(Data::LABEL);
    return set;
}

Properties choose(const std::string& metric)
{
    Properties p;
    p.setParam("metricName", metric);
    return p;
}

/// The metric family with the scripted metric under "ScriptedMetric" for the test's time.
struct MetricAlgorithmTest : ::testing::Test
{
    MetricAlgorithmTest()
    {
        registerAllFamilies();
        Singleton<MetricFactory>::instance().registerType<ScriptedMetric>("ScriptedMetric",
                                                                          &createMetric<ScriptedMetric>);
    }
    // The factory outlives the fixture. If the scripted type stayed in it, the exact list of
    // metric names in ParametersAndDefaultMapping would depend on the order in which the tests
    // run.
    ~MetricAlgorithmTest() override { Singleton<MetricFactory>::instance().unregisterType("ScriptedMetric"); }

    // Declared before the sink, so the guard is in place before capturing starts and is released
    // after it ends.
    ML::testing::LogLevelGuard guard{0};
    Log::CaptureSink sink;
};

} // namespace

// Runs without the fixture, because the list of available metrics is compared as a whole and
// "ScriptedMetric" must not be in it.
TEST(MetricAlgorithm, ParametersAndDefaultMapping)
{
    registerAllFamilies();
    auto seg = named("seg"), gt = named("gt"), third = named("third");
    MetricAlgorithm algorithm(DataList{seg.get(), gt.get(), third.get()});
    ASSERT_NE(dynamic_cast<const DiceMetric*>(algorithm.metric()), nullptr);
    EXPECT_EQ(algorithm.p_metricName.value(), "DiceMetric");
    EXPECT_EQ(algorithm.p_metricName.label(), "Metric");
    EXPECT_EQ(algorithm.p_metricName.type(), 9);
    const std::string names = fmt::format("{}", fmt::join(Singleton<MetricFactory>::instance().availableTypes(), ","));
    EXPECT_EQ(algorithm.p_metricName.attributes().at("values"), names);
    EXPECT_EQ(names, "ImagewiseClassificationMetrics,DiceMetric,SurfaceDistancesMetric,PixelwiseClassificationMetrics");

    // The scheme takes the first two objects; the configuration offers every name for each element.
    EXPECT_EQ(algorithm.dataMapping(), (std::map<std::string, std::string>{{"prediction", "seg"}, {"target", "gt"}}));
    Properties written;
    algorithm.configuration(&written);
    EXPECT_EQ(written.paramText("metricName").value_or(""), "DiceMetric");
    // This key belongs to the metric, not to the algorithm: configuration() writes the parameters
    // of both into one Properties.
    EXPECT_EQ(written.paramText("ignore_background").value_or(""), "true");
    const Properties* mapping = written.subProperties("Data Mapping");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->paramText("prediction").value_or(""), "seg");
    EXPECT_EQ(mapping->paramText("target").value_or(""), "gt");
    EXPECT_EQ(mapping->paramType("target"), 9);
    // The third set is mapped to no element but is still offered as a choice for each.
    EXPECT_EQ(mapping->paramAttribute("target", "values").value_or(""), "seg,gt,third");

    // One object (made directly) fills both elements; two objects of one name resolve to the first.
    auto only = named("only");
    EXPECT_EQ(MetricAlgorithm(DataList{only.get()}).dataMapping(),
              (std::map<std::string, std::string>{{"prediction", "only"}, {"target", "only"}}));
    auto first = named("twin", 1), second = named("twin", 2);
    MetricAlgorithm twins(DataList{first.get(), second.get()});
    twins.compute();
    ASSERT_EQ(twins.status(), Algorithm::Success);
    // The second twin holds label 2: both elements hold the first twin, so label 2 never appears.
    EXPECT_EQ(twins.results().at(0), (Metric::FrameResults{{"dice_1", Eigen::MatrixXd::Constant(1, 1, 1.0)}}));
}

TEST(MetricAlgorithm, CompatibleWithTwoOrMoreImageSets)
{
    auto a = named("a"), b = named("b");
    Mesh mesh;
    Algorithm* created = nullptr;
    EXPECT_FALSE(MetricAlgorithm::createCompatible(DataList{a.get()}, &created));
    // Two objects are not enough; the mesh does not count as an image set.
    EXPECT_FALSE(MetricAlgorithm::createCompatible(DataList{a.get(), &mesh}, &created));
    EXPECT_EQ(created, nullptr);
    // With a null pointer the call just answers whether the data fits and creates nothing.
    EXPECT_TRUE(MetricAlgorithm::createCompatible(DataList{a.get(), b.get()}, nullptr));
    ASSERT_TRUE(MetricAlgorithm::createCompatible(DataList{a.get(), b.get()}, &created));
    // The caller owns what createCompatible makes, so it goes into a unique_ptr before the next
    // check.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<MetricAlgorithm*>(owned.get()), nullptr);
    // The values are read from results(); the algorithm hands out no data objects.
    EXPECT_TRUE(owned->takeOutput().empty());
}

TEST_F(MetricAlgorithmTest, ChoosingAndReplacingTheMetric)
{
    auto a = named("a"), b = named("b");
    MetricAlgorithm algorithm(DataList{a.get(), b.get()});

    // Another metric with its own keys; the same name again keeps it (and its keys).
    Properties four = choose("ImagewiseClassificationMetrics");
    four.setParam("num_classes", 4);
    algorithm.configure(&four);
    const auto* imagewise = dynamic_cast<const ImagewiseClassificationMetrics*>(algorithm.metric());
    ASSERT_NE(imagewise, nullptr);
    EXPECT_EQ(imagewise->p_numClasses.value(), 4);
    Properties five = choose("ImagewiseClassificationMetrics");
    five.setParam("num_classes", 5);
    algorithm.configure(&five);
    // An ASSERT, because `imagewise` is a bare pointer to a metric the algorithm owns: had it been
    // replaced, the next line would read a destroyed object.
    ASSERT_EQ(algorithm.metric(), imagewise);
    EXPECT_EQ(imagewise->p_numClasses.value(), 5) << "the kept metric reads its keys";

    // "Data Mapping" overrides the mapped names, also for names the scheme does not know.
    Properties remap;
    // With true the block is created if it is not there yet.
    Properties* mapping = remap.subProperties("Data Mapping", true);
    mapping->setParam("prediction", std::string("b"));
    mapping->setParam("weights", std::string("a"));
    algorithm.configure(&remap);
    // "target" is not in the block and keeps "b" from the default mapping, so both elements now
    // name the same set. The block has no metric name beside it, and the chosen metric stays.
    EXPECT_EQ(algorithm.dataMapping(),
              (std::map<std::string, std::string>{{"prediction", "b"}, {"target", "b"}, {"weights", "a"}}));

    // A name the factory does not know leaves no metric.
    Properties unknown = choose("NoSuchMetric");
    // The former metric is dropped even though no new one can be made, so `imagewise` must not be
    // used from here on.
    algorithm.configure(&unknown);
    EXPECT_EQ(algorithm.metric(), nullptr);
    EXPECT_TRUE(sink.contains("NoSuchMetric is not a registered type.", Log::Error, "ML.Factory"));
    EXPECT_TRUE(sink.contains("Could not instantiate metric with name 'NoSuchMetric'", Log::Error,
                              "ML.MetricAlgorithm"));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    EXPECT_TRUE(sink.contains("Metric was not properly configured.", Log::Error, "ML.MetricAlgorithm"));
}

TEST_F(MetricAlgorithmTest, LogsEveryResultOfEveryFrame)
{
    auto a = named("a"), b = named("b");
    MetricAlgorithm algorithm(DataList{a.get(), b.get()});
    Properties scripted = choose("ScriptedMetric");
    algorithm.configure(&scripted);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    // The lines follow the sorted keys, so "empty" comes before "errors". A 1 x 1 result is
    // written as its number, a long column and a row as their sizes, and an empty one as nothing
    // after the colon and space.
    const std::vector<std::string> lines = {"Frame 0 - dice_1: 0.5",
                                            "Frame 0 - empty: ", "Frame 0 - errors: [Vector of size 1200]",
                                            "Frame 0 - row: [Matrix of size 1 x 5]"};
    std::vector<std::string> logged;
    for (const Log::Entry& e : sink.entries())
        if (e.category == "ML.MetricAlgorithm" && e.level == Log::Info)
            logged.push_back(e.text);
    EXPECT_EQ(logged, lines);
    ASSERT_EQ(algorithm.results().size(), 1u);

    // Nothing at level 2 when the category does not accept it.
    sink.clear();
    // Info lines of this category are now held back, but the run itself must still succeed.
    Log::setCategoryLevel("ML.MetricAlgorithm", Log::Warning);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_EQ(sink.count("Frame", -1, "ML.MetricAlgorithm"), 0u);
    // The levels belong to Log as a whole and not to this algorithm; left in place, this one would
    // go on hiding the result lines.
    Log::clearCategoryLevels();

    // A metric error is logged, the status is 1 and the last results stay (a new metric is made when the name
    // changes, and it reads "fail").
    Properties dice = choose("DiceMetric");
    algorithm.configure(&dice);
    Properties failing = choose("ScriptedMetric");
    failing.setParam("fail", true);
    algorithm.configure(&failing);
    sink.clear();
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    EXPECT_TRUE(sink.contains(prefixOf<ScriptedMetric>() + "asked to fail", Log::Error, "ML.MetricAlgorithm"));
    // The DiceMetric configured in between was never computed, so these are still the results of
    // the last good run, recognizable by the key "errors".
    EXPECT_EQ(algorithm.results().size(), 1u);
    EXPECT_EQ(algorithm.results()[0].count("errors"), 1u);
    // `scripted` has no "fail" key, so the metric made anew by this detour starts from the default
    // false.
    algorithm.configure(&dice);
    algorithm.configure(&scripted);

    // A mapped name that is not selected: the conversion's warning, then the scheme's error; results kept.
    sink.clear();
    Properties missing;
    // The block alone changes the mapping and leaves the scripted metric in use. The name "gone"
    // finds no data, so the item reaches compute() without its target and assertValidDataScheme
    // refuses it.
    missing.subProperties("Data Mapping", true)->setParam("target", std::string("gone"));
    algorithm.configure(&missing);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    EXPECT_TRUE(sink.contains("Could not find gone in dataList", Log::Warning, "ML.Conversion.dataListToDataItem"));
    EXPECT_TRUE(sink.contains("invalid input - expected fields: prediction, target.", Log::Error,
                              "ML.MetricAlgorithm"));
    EXPECT_EQ(algorithm.results().size(), 1u);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(MetricAlgorithmTest, NoExceptionOfAMetricLeavesTheRun)
{
    auto a = named("a"), b = named("b");
    MetricAlgorithm algorithm(DataList{a.get(), b.get()});
    Properties scripted = choose("ScriptedMetric"), dice = choose("DiceMetric");
    algorithm.configure(&scripted);
    algorithm.compute();
    // This run must succeed, since its results are what the failing runs below are expected to
    // leave in place.
    ASSERT_EQ(algorithm.status(), Algorithm::Success);

    // One text per kind of exception. std::bad_alloc is a std::exception too, so its own text
    // needs it told apart before the general case, which appends what().
    const std::pair<int, std::string> cases[] = {{1, "Not enough memory to compute the metric."},
                                                 {2, "The metric failed: no such entry"},
                                                 {3, "The metric failed with an unknown error."}};
    for (const auto& [raise, text] : cases)
    {
        SCOPED_TRACE(text);
        // A new metric is made when the name changes, and it reads "raise".
        algorithm.configure(&dice);
        Properties raising = choose("ScriptedMetric");
        raising.setParam("raise", raise);
        algorithm.configure(&raising);
        sink.clear();
        EXPECT_NO_THROW(algorithm.compute());
        EXPECT_EQ(algorithm.status(), Algorithm::Error);
        // Counted rather than just looked for, so that a failure reported twice would show.
        EXPECT_EQ(sink.count(text, Log::Error, "ML.MetricAlgorithm"), 1u);
        ASSERT_EQ(algorithm.results().size(), 1u);
        EXPECT_EQ(algorithm.results()[0].count("errors"), 1u);
    }
}

TEST_F(MetricAlgorithmTest, ConfiguredValuesThatTheMetricsRefuse)
{
    TestSupport::SegPluginGuard seg;
    auto a = named("a", 2), b = named("b");

    // Surface distances: a margin up to the largest int crops nothing; a negative one is the metric's error.
    MetricAlgorithm surfaces(DataList{a.get(), b.get()});
    Properties widest = choose("SurfaceDistancesMetric");
    // Adding any positive coordinate to this margin exceeds the range of int, so it tests the crop
    // at its limit.
    widest.setParam("crop_margin", std::numeric_limits<int>::max());
    surfaces.configure(&widest);
    surfaces.compute();
    EXPECT_EQ(surfaces.status(), Algorithm::Success);
    EXPECT_EQ(surfaces.results().size(), 1u);
    MetricAlgorithm negative(DataList{a.get(), b.get()});
    Properties below = choose("SurfaceDistancesMetric");
    // The value reads well as an int; the metric itself refuses it, and the run ends in Error.
    below.setParam("crop_margin", -1);
    negative.configure(&below);
    negative.compute();
    EXPECT_EQ(negative.status(), Algorithm::Error);
    EXPECT_TRUE(sink.contains(prefixOf<SurfaceDistancesMetric>() + "crop_margin must not be negative (it is -1).",
                              Log::Error, "ML.MetricAlgorithm"));

    // Image-wise classes: the largest number of classes runs, a larger one is the metric's error.
    auto sample = [](const std::string& name, int value) {
        // One voxel whose value is the class: below, the prediction says class 3 and the target
        // class 1.
        auto set = std::make_unique<SharedImageSet>(name);
        set->add(frameOf<uint8_t>(1, 1, 1, [value](int, int, int, int) { return value; }));
        return set;
    };
    auto p = sample("p", 3), t = sample("t", 1);
    // The confusion matrix has n x n doubles: 4096 classes take 4096 * 4096 * 8 bytes = 128 MiB,
    // while 100000 would take 80 GB. The refusal therefore has to come before the matrix is made.
    for (int n : {4096, 100000})
    {
        MetricAlgorithm imagewise(DataList{p.get(), t.get()});
        Properties classes = choose("ImagewiseClassificationMetrics");
        classes.setParam("num_classes", n);
        imagewise.configure(&classes);
        sink.clear();
        imagewise.compute();
        if (n == 4096)
        {
            EXPECT_EQ(imagewise.status(), Algorithm::Success);
            EXPECT_TRUE(sink.contains("Frame 0 - confusion_matrix: [Matrix of size 4096 x 4096]", Log::Info,
                                      "ML.MetricAlgorithm"));
        }
        else
        {
            EXPECT_EQ(imagewise.status(), Algorithm::Error);
            EXPECT_TRUE(sink.contains(prefixOf<ImagewiseClassificationMetrics>() +
                                          "num_classes must lie between 0 and 4096 (it is 100000).",
                                      Log::Error, "ML.MetricAlgorithm"));
        }
    }
}

TEST_F(MetricAlgorithmTest, TheKeptMetricReadsItsOwnKeysAndKeepsTheMapping)
{
    // Label 0 in the first column of both: it is scored once the background is no longer ignored.
    auto a = named("a", 0), b = named("b", 0), c = named("c", 0);
    MetricAlgorithm algorithm(DataList{a.get(), b.get(), c.get()});
    // Kept just to compare addresses later; the algorithm owns the metric.
    const Metric* dice = algorithm.metric();
    Properties remap;
    remap.subProperties("Data Mapping", true)->setParam("target", std::string("c"));
    ASSERT_TRUE(algorithm.configure(&remap));

    Properties keys = choose("DiceMetric");
    keys.setParam("ignore_background", false);
    ASSERT_TRUE(algorithm.configure(&keys));
    EXPECT_EQ(algorithm.metric(), dice);
    EXPECT_FALSE(dynamic_cast<const DiceMetric&>(*algorithm.metric()).p_ignoreBackground.value());
    // `keys` has no mapping block, so the target set to "c" before survives a configuration that
    // changes the metric's own keys.
    EXPECT_EQ(algorithm.dataMapping(), (std::map<std::string, std::string>{{"prediction", "a"}, {"target", "c"}}));
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    // Sets a and c both hold label 0 in their first column, so the label is scored as soon as the
    // background counts.
    EXPECT_EQ(algorithm.results().at(0).count("dice_0"), 1u);
    // "metricName" is read by the algorithm and "ignore_background" by the metric; a key that
    // either of them reads must not be reported as unused.
    EXPECT_FALSE(sink.contains("was specified but not used", -1, "ML.MetricAlgorithm"));
}

TEST_F(MetricAlgorithmTest, KeysNoOneReadsAreNamedAndUnreadableValuesRefused)
{
    auto a = named("a"), b = named("b");
    const std::string unreadOf = " was specified but not used during the configuration of the metric ";
    // A key that neither the algorithm nor its metric reads: a warning names it, and the configuration stands.
    for (const auto& [metric, key] : std::vector<std::pair<std::string, std::string>>{
             {"SurfaceDistancesMetric", "symetric"}, {"DiceMetric", "metricname"}, {"DiceMetric", "symmetric"}})
    {
        // The three keys miss in different ways: a misspelling, a wrong letter case, and a key
        // that is right for SurfaceDistancesMetric but unknown to DiceMetric.
        SCOPED_TRACE(key);
        MetricAlgorithm algorithm(DataList{a.get(), b.get()});
        Properties p = choose(metric);
        p.setParam(key, std::string("false"));
        sink.clear();
        EXPECT_TRUE(algorithm.configure(&p));
        EXPECT_TRUE(sink.contains("Parameter '" + key +
                                      "' was specified but not used during the configuration of the metric.",
                                  Log::Warning, "ML.MetricAlgorithm"));
        // Exactly one warning: the valid "metricName" in the same Properties is not reported along
        // with the stray key.
        EXPECT_EQ(sink.count("was specified but not used", -1, "ML.MetricAlgorithm"), 1u);
    }

    // The mapping names the metric's elements: another name, an element given a block and a second mapping block
    // map nothing that the metric reads, and are named; the elements of its scheme are not.
    struct Mapping
    {
        // Plain element and data names for the block. If `block` is set, the element of that name
        // gets a nested block instead of a name; `twice` adds a second mapping block; `named` is
        // the expected warning, empty where none may come.
        std::vector<std::pair<std::string, std::string>> entries;
        const char* block;
        bool twice;
        std::string named;
    };
    const std::string dice = "(the metric DiceMetric takes the elements prediction, target).";
    for (const Mapping& m : std::vector<Mapping>{
             {{{"prediction", "b"}, {"target", "a"}}, nullptr, false, ""},
             {{{"Prediction", "b"}}, nullptr, false, "Parameter 'Prediction' of the Data Mapping block" + unreadOf + dice},
             {{{"weights", "a"}}, nullptr, false, "Parameter 'weights' of the Data Mapping block" + unreadOf + dice},
             {{}, "target", false,
              "Parameter 'target' of the Data Mapping block" + unreadOf +
                  "(an element takes the name of its data, not a block)."},
             {{{"prediction", "b"}}, nullptr, true,
              "Parameter 'Data Mapping' was specified but not used during the configuration of the metric in its "
              "blocks after the first (it is given 2 times, and only the first block is read)."}})
    {
        MetricAlgorithm algorithm(DataList{a.get(), b.get()});
        Properties p = choose("DiceMetric");
        // addSubProperties appends a block even if one of that name exists, which the `twice` case
        // below needs to get two.
        Properties* mapping = p.addSubProperties("Data Mapping");
        for (const auto& [element, data] : m.entries)
            mapping->setParam(element, data);
        if (m.block)
            mapping->addSubProperties(m.block)->setParam("x", 1);
        if (m.twice)
            p.addSubProperties("Data Mapping")->setParam("target", std::string("b"));
        sink.clear();
        EXPECT_TRUE(algorithm.configure(&p));
        EXPECT_EQ(sink.count("was specified but not used", -1, "ML.MetricAlgorithm"), m.named.empty() ? 0u : 1u)
            << m.named;
        if (!m.named.empty())
        {
            EXPECT_TRUE(sink.contains(m.named, Log::Warning, "ML.MetricAlgorithm")) << m.named;
        }
    }

    // A value that does not read: refused by its key, for a new metric and for the kept one, and the algorithm
    // fails with it until a configuration reads.
    struct Case
    {
        std::string metric, key, value;
    };
    // Words that are no truth value, a word for a number, and a fraction for a whole number. The
    // keys themselves are right, so the values are the sole cause of the refusal.
    const std::vector<Case> cases = {{"SurfaceDistancesMetric", "symmetric", "maybe"},
                                     {"SurfaceDistancesMetric", "crop_margin", "three"},
                                     {"DiceMetric", "ignore_background", "no way"},
                                     {"ImagewiseClassificationMetrics", "num_classes", "4.5"}};
    for (const Case& c : cases)
        for (const bool kept : {false, true})
        {
            SCOPED_TRACE(c.key + (kept ? " (kept metric)" : " (new metric)"));
            MetricAlgorithm algorithm(DataList{a.get(), b.get()});
            Properties plain = choose(c.metric);
            if (kept)
            {
                // Configuring the same metric name first means that the bad value meets an
                // existing metric instead of one being made.
                ASSERT_TRUE(algorithm.configure(&plain));
            }
            Properties bad = choose(c.metric);
            bad.setParam(c.key, c.value);
            sink.clear();
            EXPECT_FALSE(algorithm.configure(&bad));
            const std::string message = "Parameter '" + c.key + "' could not be parsed, please check the syntax";
            EXPECT_TRUE(sink.contains(message, Log::Error, "ML.MetricAlgorithm"));
            // The key was recognized, so it must not be reported as unused on top of the parse
            // error.
            EXPECT_FALSE(sink.contains("was specified but not used", -1, "ML.MetricAlgorithm"));
            // compute() is expected to log the same message again. Without the clear, the line
            // from configure() would satisfy the check after it.
            sink.clear();
            algorithm.compute();
            EXPECT_EQ(algorithm.status(), Algorithm::Error);
            EXPECT_TRUE(sink.contains(message, Log::Error, "ML.MetricAlgorithm"));
            // `plain` lacks the unreadable key, and the algorithm accepts it, so the refusal is
            // not permanent.
            EXPECT_TRUE(algorithm.configure(&plain));
        }
}

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Data/PointCloud.h>

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Ravelith;

namespace {

/// Accepts lists that hold at least one point cloud; its status after compute is the parameter "result".
class CloudAlgorithm : public Algorithm
{
public:
    explicit CloudAlgorithm(const DataList& data) : m_data(data) {}

    // Serves two purposes: with a null pointer it only answers whether the data fits, otherwise it
    // also creates the object, which then belongs to the caller. On refusal the pointer is left
    // untouched.
    static bool createCompatible(const DataList& data, Algorithm** created)
    {
        if (data.getPointClouds().empty())
            return false;
        if (created)
            *created = new CloudAlgorithm(data);
        return true;
    }

    // Turns the parameter into the status, so a test picks success or failure through properties
    // alone. The value Unknown is skipped, which leaves the status as it was.
    void compute() override
    {
        ++computed;
        if (result.value() != Unknown)
            setStatus(result);
    }
    // Makes a fresh cloud on each call; its name lets a test recognise that the result came from
    // here.
    OwningDataList takeOutput() override
    {
        OwningDataList out;
        out.add(std::make_unique<PointCloud>(0, 0, "out"));
        return out;
    }
    void setProgress(Progress* p) override
    {
        Algorithm::setProgress(p);
        progressSet = true;
    }

    // Passing the owner ties the parameter to the algorithm, so properties with the key "result"
    // reach it.
    Parameter<int> result{"result", 0, this};
    int computed = 0;
    bool progressSet = false;
    DataList m_data;
};

/// Always refuses the data.
class PickyAlgorithm : public Algorithm
{
public:
    static bool createCompatible(const DataList&, Algorithm**) { return false; }
    void compute() override {}
};

/// Throws while checking the data.
class ThrowingAlgorithm : public Algorithm
{
public:
    static bool createCompatible(const DataList&, Algorithm**) { throw std::runtime_error("boom"); }
    void compute() override {}
};

// Counts configurations from global settings over all instances. It is shared by the whole test
// program, so a test sets it to zero before counting.
int g_globalConfigurations = 0;

/// Loads nothing, but can load paths ending in ".tst" or ".tst.gz".
class TestIoAlgorithm : public IoAlgorithm
{
public:
    using IoAlgorithm::IoAlgorithm;
    // Accepts no data or a single item, without looking at its type. The tests rely on both: an
    // empty list gives an algorithm in Load mode, one item gives Save mode.
    static bool createCompatible(const DataList& data, Algorithm** created)
    {
        if (data.size() > 1)
            return false;
        if (created)
            *created = new TestIoAlgorithm(data);
        return true;
    }
    void compute() override { setStatus(Success); }
    std::vector<std::string> supportedFileExtensions() const override { return {"tst", "tst.gz"}; }
    void configureFromGlobalSettings() override { ++g_globalConfigurations; }
};

class TestFactory : public AlgorithmFactory
{
public:
    explicit TestFactory(std::string name = "Test") : AlgorithmFactory(std::move(name)) {}
};

// Sets the global log level to 0 for the length of a scope and restores the former level
// afterwards, even if a failed ASSERT leaves the test early.
struct LogLevelGuard
{
    // A member initialiser runs before the constructor's body, so this keeps the old level before
    // it is overwritten.
    int saved = Log::g_globalLevel.load();
    LogLevelGuard() { Log::g_globalLevel = 0; }
    ~LogLevelGuard() { Log::g_globalLevel = saved; }
};

} // namespace

TEST(AlgorithmFactory, RegistrationFilesIdsFlagsAndTypeMapInOrder)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    TestFactory factory;
    // The first and third calls share an id, so the third is refused and the first entry keeps its
    // path and flags. The fourth registers the same class under a new id, which is allowed.
    factory.registerAlgorithm<CloudAlgorithm>("Cloud", "Group;Sub;Cloud Thing", AlgorithmFactory::Attributes(4u));
    factory.registerAlgorithm<TestIoAlgorithm>("TestIo", "IO;Test File");
    factory.registerAlgorithm<CloudAlgorithm>("Cloud", "Other;Path"); // refused
    factory.registerAlgorithm<CloudAlgorithm>("Cloud2", "Other;Path2");

    // Four calls leave three entries, in order of registration, with the factory's name and a dot
    // in front of each id.
    const auto& ds = factory.algorithmDescriptors();
    ASSERT_EQ(ds.size(), 3u);
    EXPECT_EQ(ds[0].id, "Test.Cloud");
    EXPECT_EQ(ds[0].menuPath, "Group;Sub;Cloud Thing");
    EXPECT_EQ(ds[0].attributes.value(), 4u);
    EXPECT_FALSE(ds[0].isIo);
    EXPECT_EQ(ds[1].id, "Test.TestIo");
    EXPECT_TRUE(ds[1].isIo);
    EXPECT_EQ(ds[2].id, "Test.Cloud2");
    EXPECT_EQ(sink.count("Algorithm already registered: Test.Cloud", 3, "AlgorithmFactory"), 1u);
    // Looking up an id by type gives the last accepted registration of the class: Cloud2, not
    // Cloud. A class that was never registered gives no value.
    EXPECT_EQ(factory.registeredId<CloudAlgorithm>(), "Test.Cloud2");
    EXPECT_EQ(factory.registeredId<TestIoAlgorithm>(), "Test.TestIo");
    EXPECT_FALSE(factory.registeredId<PickyAlgorithm>().has_value());
    ASSERT_EQ(factory.ioAlgorithmDescriptors().size(), 1u);

    TestFactory unnamed("");
    unnamed.registerAlgorithm<CloudAlgorithm>("Cloud", "Cloud");
    EXPECT_EQ(unnamed.algorithmDescriptors().at(0).id, "Cloud");
}

TEST(AlgorithmFactory, CreatorFillsFactoryInfoAndConfigures)
{
    LogLevelGuard guard;
    TestFactory factory;
    Properties props;
    props.setParam("result", 7);
    // The properties belong to this registration, not to the class: objects made as "Cloud" start
    // with result 7, while "Plain", the same class registered without properties, keeps the
    // default 0.
    factory.registerAlgorithm<CloudAlgorithm>("Cloud", "Group;Sub;Cloud Thing", {}, props);
    factory.registerAlgorithm<CloudAlgorithm>("Plain", "NoSeparator");

    PointCloud cloud;
    // The list refers to the cloud by address, as the check of the factory info below shows, so
    // the cloud has to outlive the algorithms made from it.
    const DataList data{&cloud};
    auto algorithm = factory.instantiateAlgorithm("Test.Cloud", data);
    ASSERT_TRUE(algorithm);
    EXPECT_EQ(algorithm->factoryInfo().id, "Test.Cloud");
    // The display name is the part of the menu path after the last semicolon, or the whole path if
    // it has none.
    EXPECT_EQ(algorithm->factoryInfo().name, "Cloud Thing");
    ASSERT_EQ(algorithm->factoryInfo().data.size(), 1u);
    EXPECT_EQ(algorithm->factoryInfo().data[0], &cloud);
    EXPECT_EQ(static_cast<CloudAlgorithm&>(*algorithm).result.value(), 7);

    auto plain = factory.instantiateAlgorithm("Test.Plain", data);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->factoryInfo().name, "NoSeparator");
    EXPECT_EQ(static_cast<CloudAlgorithm&>(*plain).result.value(), 0); // not configured
    EXPECT_EQ(plain->status(), Algorithm::Unknown);

    // Unknown ids, and IO lookups of a non-IO algorithm, give nothing.
    EXPECT_FALSE(factory.instantiateAlgorithm("Test.Nope", data));
    EXPECT_FALSE(factory.instantiateIoAlgorithm("Test.Cloud", data));
}

TEST(AlgorithmFactory, IncompatibleAndThrowingCreators)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    TestFactory factory;
    factory.registerAlgorithm<CloudAlgorithm>("Cloud", "A;Cloud");
    factory.registerAlgorithm<PickyAlgorithm>("Picky", "A;Picky");
    factory.registerAlgorithm<ThrowingAlgorithm>("Throwing", "Machine Learning;Compute Metric");

    PointCloud cloud;
    // Data that does not fit is an ordinary outcome: the result is null and nothing is logged.
    EXPECT_FALSE(factory.instantiateAlgorithm("Test.Cloud", DataList()));
    EXPECT_FALSE(factory.instantiateAlgorithm("Test.Picky", DataList{&cloud}));
    EXPECT_TRUE(sink.entries().empty());

    // An exception during creation is caught by the factory and becomes a null result with one
    // error entry, which names the algorithm by its full menu path and not by its id.
    EXPECT_FALSE(factory.instantiateAlgorithm("Test.Throwing", DataList{&cloud}));
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].level, 4);
    EXPECT_EQ(sink.entries()[0].category, "");
    EXPECT_EQ(sink.entries()[0].text, "Cannot create algorithm Machine Learning;Compute Metric: boom");

    // The compatibility test does not guard: the exception reaches the caller.
    const auto* d = factory.algorithmDescriptor("Test.Throwing");
    ASSERT_TRUE(d);
    EXPECT_THROW(d->isCompatible(DataList()), std::runtime_error);

    // A second factory leaves out the throwing algorithm, whose check would raise an exception
    // while the compatible ones are gathered.
    TestFactory quiet;
    quiet.registerAlgorithm<CloudAlgorithm>("Cloud", "A;Cloud");
    quiet.registerAlgorithm<PickyAlgorithm>("Picky", "A;Picky");
    quiet.registerAlgorithm<TestIoAlgorithm>("TestIo", "IO;Test");
    const auto compatible = quiet.compatibleDescriptors(DataList{&cloud});
    // The IO algorithm accepts a single cloud too, yet it does not appear here: general and IO
    // algorithms are listed apart.
    ASSERT_EQ(compatible.size(), 1u);
    EXPECT_EQ(compatible[0].id, "Test.Cloud");
    ASSERT_EQ(quiet.compatibleIoDescriptors(DataList{&cloud}).size(), 1u);
}

TEST(AlgorithmFactory, IoCreatorConfiguresFromGlobalSettingsOnly)
{
    TestFactory factory;
    factory.registerAlgorithm<TestIoAlgorithm>("TestIo", "IO;Test");
    factory.registerAlgorithm<CloudAlgorithm>("Cloud", "A;Cloud");
    PointCloud cloud;
    g_globalConfigurations = 0;
    auto io = factory.instantiateIoAlgorithm("Test.TestIo", DataList());
    ASSERT_TRUE(io);
    EXPECT_EQ(io->ioMode(), IoAlgorithm::Load);
    EXPECT_EQ(g_globalConfigurations, 1);
    // A second creation raises the counter again, so each new IO object is configured from the
    // global settings, whether it loads or saves.
    auto saver = factory.instantiateIoAlgorithm("Test.TestIo", DataList{&cloud});
    ASSERT_TRUE(saver);
    EXPECT_EQ(saver->ioMode(), IoAlgorithm::Save);
    EXPECT_EQ(g_globalConfigurations, 2);
    EXPECT_TRUE(factory.instantiateAlgorithm("Test.Cloud", DataList{&cloud}));
    EXPECT_EQ(g_globalConfigurations, 2);
}

TEST(AlgorithmFactory, GlobalSettingsConfigureIoAlgorithms)
{
    class SettingIo : public IoAlgorithm
    {
    public:
        void compute() override {}
        Parameter<int> level{"level", 1, this};
    };
    SettingIo io;
    Properties stored;
    stored.setParam("level", 9);
    // Global settings are filed under the readable name of the object's own class. The test has to
    // build the same key, or the stored level would not be found and would stay at 1.
    const std::string name = Platform::demangleTypeName(typeid(io).name());
    GlobalSettings::get().setProperties(name, stored);
    io.configureFromGlobalSettings();
    EXPECT_EQ(io.level.value(), 9);
    // The settings are global, so the entry is removed to keep it from reaching other tests.
    GlobalSettings::get().remove(name);
}

TEST(FactoryRegistry, KeepsFactoryOrderAndFindsIoAlgorithmsByPath)
{
    auto& registry = FactoryRegistry::get();
    // Kept as a copy of the list, so its size can still be compared after factories are added and
    // removed.
    const auto before = registry.factories();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.front()->name(), "IO");

    auto first = std::make_unique<TestFactory>("First");
    first->registerAlgorithm<TestIoAlgorithm>("TestIo", "IO;Test");
    first->registerAlgorithm<CloudAlgorithm>("Cloud", "A;Cloud");
    auto second = std::make_unique<TestFactory>("Second");
    second->registerAlgorithm<TestIoAlgorithm>("TestIo", "IO;Test");
    // The registry takes ownership; the returned plain pointers serve to identify the factories in
    // the lookup and the removal below.
    AlgorithmFactory* f1 = registry.registerFactory(std::move(first));
    AlgorithmFactory* f2 = registry.registerFactory(std::move(second));
    ASSERT_EQ(registry.factories().size(), before.size() + 2);
    EXPECT_EQ(registry.factory("Second"), f2);

    // The extension is compared without regard to case, and "tst.gz" counts as one extension with
    // two parts. Matches come in the order in which the factories were registered.
    const auto byPath = registry.compatibleIoDescriptors(Filesystem::Path("/some/where/Image.TST.GZ"));
    ASSERT_EQ(byPath.size(), 2u);
    EXPECT_EQ(byPath[0].id, "First.TestIo");
    EXPECT_EQ(byPath[1].id, "Second.TestIo");
    // Neither path matches: "gz" alone is not a supported extension, and in ".tst" nothing stands
    // before the dot, so it is a file name and not an extension.
    EXPECT_TRUE(registry.compatibleIoDescriptors(Filesystem::Path("/a/b.gz")).empty());
    EXPECT_TRUE(registry.compatibleIoDescriptors(Filesystem::Path("/a/.tst")).empty());

    PointCloud cloud;
    // The part of the id before the dot selects the factory. An unknown factory, or a general
    // algorithm asked for as IO, gives null.
    EXPECT_TRUE(registry.instantiateIoAlgorithm("Second.TestIo", DataList()));
    EXPECT_FALSE(registry.instantiateIoAlgorithm("First.Cloud", DataList{&cloud}));
    EXPECT_TRUE(registry.instantiateAlgorithm("First.Cloud", DataList{&cloud}));
    EXPECT_FALSE(registry.instantiateAlgorithm("Nobody.Cloud", DataList{&cloud}));
    ASSERT_TRUE(registry.algorithmDescriptor("First.Cloud").has_value());

    // Takes both test factories out again to leave the registry as it was found. Removing the same
    // one twice returns false.
    EXPECT_TRUE(registry.unregisterFactory(f1));
    EXPECT_TRUE(registry.unregisterFactory(f2));
    EXPECT_FALSE(registry.unregisterFactory(f2));
    EXPECT_EQ(registry.factories().size(), before.size());
}

TEST(AlgorithmUtils, ExecuteRunsConfiguresAndReportsFailures)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    PointCloud cloud;
    Progress progress;

    // An empty list is refused by createCompatible, so nothing is run; the caller gets no value
    // and the reason is in the log.
    auto refused = AlgorithmUtils::execute<CloudAlgorithm>(DataList(), Properties());
    EXPECT_FALSE(refused.has_value());
    EXPECT_TRUE(sink.contains("Called execute with incompatible input data list.", 4, "AlgorithmUtils"));

    // The property makes compute end with status 5, which execute treats as a failure and repeats
    // in its message.
    Properties failing;
    failing.setParam("result", 5);
    EXPECT_FALSE(AlgorithmUtils::execute<CloudAlgorithm>(DataList{&cloud}, failing).has_value());
    EXPECT_TRUE(sink.contains("Execution of algorithm failed, returned status code: 5", 4, "AlgorithmUtils"));

    // Statuses 0 and -1 both count as success.
    for (int status : {0, -1})
    {
        Properties props;
        props.setParam("result", status);
        auto out = AlgorithmUtils::execute<CloudAlgorithm>(DataList{&cloud}, props, &progress);
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ((*out)[0]->name(), "out");
    }
    // Both entries come from the two failures above; the successful runs added none.
    EXPECT_EQ(sink.entries().size(), 2u);
}

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Host/AlgorithmController.h>
#include <Ravelith/Host/DataAnnotationFactory.h>
#include <Ravelith/Host/Plugin.h>
#include <Ravelith/Host/SettingsDialog.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ravelith;

namespace {

const char* firstId()
{
    return "Test.Plugin";
}
// Returns the same text as firstId from another function, so that comparing the announced pointer
// shows which of two guards with equal ids was kept.
const char* secondId()
{
    return "Test.Plugin";
}

class TestSettings : public Configurable
{
public:
    Parameter<int> p_threads = {"threads", 4, this};
    Parameter<std::string> p_folder = {"folder", "models", this};
};

// Counts constructions of TestSettingsWidget, which shows that a generator really ran. Compare it
// with a value read earlier, not with a fixed number.
int g_widgetsMade = 0;

class TestSettingsWidget : public SettingsDialog::CustomSettingsWidget
{
public:
    TestSettingsWidget() { ++g_widgetsMade; }
};

class OtherSettingsWidget : public SettingsDialog::CustomSettingsWidget
{
};

class NoControllers : public AlgorithmControllerFactory
{
public:
    using AlgorithmControllerFactory::AlgorithmControllerFactory;
    // Gives no controller for any algorithm; the tests look only at whether the factory itself is
    // listed.
    std::unique_ptr<AlgorithmController> create(Algorithm*) const override { return nullptr; }
};

class TestAnnotations : public DataAnnotationFactory
{
};

class TestPlugin : public RavelithLibPlugin
{
public:
    std::string author() const override { return "Tests"; }
    std::string description() const override { return "A test plug-in"; }
    int init() override
    {
        // Each call builds three new objects, so a second init() offers duplicates rather than the
        // same pointers again.
        registerFactories(std::make_unique<AlgorithmFactory>("TestFactories"),
                          std::make_unique<NoControllers>("TestFactories"), std::make_unique<TestAnnotations>());
        return 0;
    }
};

} // namespace

TEST(PluginAutoRegistrationGuard, AnnouncesWhileItLivesAndTheFirstStays)
{
    Log::CaptureSink sink;
    {
        PluginAutoRegistrationGuard guard(&firstId);
        EXPECT_EQ(PluginAutoRegistrationGuard::announced("Test.Plugin"), &firstId);
        {
            // The inner scope ends this guard while the first still lives. If its destructor
            // withdrew by id alone, the lookup after the scope would give null instead of firstId.
            PluginAutoRegistrationGuard repeated(&secondId);
            EXPECT_EQ(PluginAutoRegistrationGuard::announced("Test.Plugin"), &firstId);
            EXPECT_TRUE(sink.contains("Test.Plugin", Log::Warning));
        }
        EXPECT_EQ(PluginAutoRegistrationGuard::announced("Test.Plugin"), &firstId)
            << "the refused guard withdraws nothing";
        const auto ids = PluginAutoRegistrationGuard::announcedIds();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "Test.Plugin"), 1);
    }
    EXPECT_EQ(PluginAutoRegistrationGuard::announced("Test.Plugin"), nullptr);
}

TEST(RavelithLibPlugin, RegisterFactoriesHandsThemToTheHostOnce)
{
    TestPlugin plugin;
    EXPECT_TRUE(plugin.dependencies().empty());
    // Other factories may already be listed, so only the growth by one is checked.
    const auto controllersBefore = HostFactories::controllerFactories().size();
    const auto annotationsBefore = HostFactories::annotationFactories().size();
    ASSERT_EQ(plugin.init(), 0);
    AlgorithmFactory* factory = FactoryRegistry::get().factory("TestFactories");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(HostFactories::controllerFactories().size(), controllersBefore + 1);
    EXPECT_EQ(HostFactories::annotationFactories().size(), annotationsBefore + 1);

    // Created after the first init(), so it sees the second run only: three refused factories,
    // hence three warnings.
    Log::CaptureSink sink;
    ASSERT_EQ(plugin.init(), 0);
    // Pointer equality proves that the first factory stayed; a replacement of the same name would
    // pass a check by name.
    EXPECT_EQ(FactoryRegistry::get().factory("TestFactories"), factory);
    const auto factories = FactoryRegistry::get().factories();
    EXPECT_EQ(std::count_if(factories.begin(), factories.end(), [](auto* f) { return f->name() == "TestFactories"; }),
              1);
    EXPECT_EQ(HostFactories::controllerFactories().size(), controllersBefore + 1);
    EXPECT_EQ(HostFactories::annotationFactories().size(), annotationsBefore + 1);
    EXPECT_EQ(sink.count("already registered", Log::Warning), 3u);
    FactoryRegistry::get().unregisterFactory(factory);
}

TEST(FactoryRegistry, PlatformFactoriesComeFirst)
{
    const auto factories = FactoryRegistry::get().factories();
    // Must be an assertion that ends the test, since elements 0 and 1 are read next.
    ASSERT_GE(factories.size(), 2u);
    EXPECT_EQ(factories[0]->name(), "IO");
    EXPECT_EQ(factories[1]->name(), "Base");
    EXPECT_TRUE(FactoryRegistry::get().algorithmDescriptor("Base.ImageResampling"));
}

TEST(SettingsDialog, CustomSettingsWidgetAddsTheGroupOnceAndReplacesTheGenerator)
{
    const std::string name = GlobalSettings::settingsName<TestSettings>();
    auto& schema = SettingsDialog::m_customSettingsSchema;
    auto& generators = SettingsDialog::m_customSettingsWidgetGenerators;
    // The test needs a schema without this group, otherwise the later checks could not tell who
    // filled it.
    ASSERT_EQ(schema.subProperties(name, false), nullptr);

    SettingsDialog::addCustomSettingsWidget<TestSettings, OtherSettingsWidget>();
    Properties* group = schema.subProperties(name, false);
    ASSERT_NE(group, nullptr);
    // The fallback 0 differs from the default 4, so a missing parameter fails here instead of
    // passing unnoticed.
    EXPECT_EQ(group->paramOr("threads", 0), 4) << "filled from a default settings object";
    EXPECT_EQ(group->paramOr<std::string>("folder", ""), "models");
    ASSERT_EQ(generators.count(name), 1u);

    // A stored value, then the template again: no second group, values kept, generator replaced.
    group->setParam("threads", 12);
    // Taken after the first registration, so an equal count later means that no second group was
    // added. The stored 12 likewise differs from the default 4, which a refilled group would show.
    const size_t groups = schema.numSubProperties();
    SettingsDialog::addCustomSettingsWidget<TestSettings, TestSettingsWidget>();
    EXPECT_EQ(schema.numSubProperties(), groups);
    EXPECT_EQ(schema.subPropertiesNamed(name).size(), 1u);
    EXPECT_EQ(schema.subProperties(name, false)->paramOr("threads", 0), 12);
    const int made = g_widgetsMade;
    // The generator returns a raw pointer that the caller owns, hence the unique_ptr. The cast
    // then tells the new widget type from OtherSettingsWidget, which was registered first.
    std::unique_ptr<SettingsDialog::CustomSettingsWidget> page(generators.at(name)());
    EXPECT_NE(dynamic_cast<TestSettingsWidget*>(page.get()), nullptr);
    EXPECT_EQ(g_widgetsMade, made + 1);
    EXPECT_EQ(page->updateWidget(), 0);

    // A group handed over directly under a name the schema has is refused.
    Log::CaptureSink sink;
    // This group is empty, so had it taken the place of the old one, "threads" would read as the
    // fallback 0 and not 12.
    SettingsDialog::addCustomSettings(std::make_unique<Properties>(name));
    EXPECT_EQ(schema.subPropertiesNamed(name).size(), 1u);
    EXPECT_EQ(schema.subProperties(name, false)->paramOr("threads", 0), 12);
    EXPECT_TRUE(sink.contains(name, Log::Warning));
}

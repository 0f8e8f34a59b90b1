/*
 * Checks the plug-in as the host meets it: what loading alone registers, what the exported entry
 * points return, and what a first and a second init add to the process-wide registries. Two
 * globals record the state before main, since after any init that state can no longer be seen. The
 * registries are shared by the tests of one process, so the checks compare with snapshots or look
 * for the plug-in's own entries. The last test uses an initialised plug-in to carry a data
 * component through a saved and reloaded container.
 */
#include "ml/LogLevelGuard.h"
#include "ml/data/TestImages.h"
#include "ml/loaders/NumberedReader.h"

#include <RavelithML/data/TargetTag.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/io/TensorSetRavelithFilePlugin.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/plugin/MLPlugin.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Host/DataDisplayHandler.h>
#include <Ravelith/Host/Plugin.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// What the host sees once the library is loaded and before it calls any entry point: the executable's own
// static objects are initialised after those of the libraries it links.
const std::vector<std::string> g_repositoriesAtLoad = Resource::repositoryNames();
// Filled during static initialisation, like the repository names above, and const, so tests that
// run init first cannot alter what the load test sees.
const std::vector<std::string> g_announcedAtLoad = PluginAutoRegistrationGuard::announcedIds();

size_t countOf(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return countOf(names, name) > 0;
}

/// The path of the loaded library that holds the entry points.
std::string libraryPath()
{
    // Asks the dynamic loader which file the entry point's address belongs to, so no path has to
    // be configured. dladdr returns 0 on failure; the empty text returned then is caught by the
    // caller's ASSERT.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ravelithCreatePlugin), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

} // namespace

// Runs through the C entry points by name, as a host would that knows no class of the library, and
// compares what they give with the symbols linked into this executable.
TEST(MLPlugin, EntryPointsThroughDlopen)
{
    EXPECT_TRUE(contains(g_repositoriesAtLoad, "MLModels")) << "the model repository adds itself on load";
    EXPECT_FALSE(contains(g_repositoriesAtLoad, "RavelithML")) << "the shader repository waits for init";
    EXPECT_TRUE(contains(g_announcedAtLoad, "Ravelith.ML"));

    const std::string path = libraryPath();
    ASSERT_FALSE(path.empty());
    // The library is already loaded, so this gives another handle to the same copy and raises its
    // reference count. Its static objects are not made a second time.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();

    // This symbol is a variable and not a function. dlsym returns the variable's address, so the
    // text is reached through one more dereference.
    const auto* descriptor = static_cast<const char* const*>(dlsym(handle, "ravelithPluginDescriptor"));
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(*descriptor, "__RAVELITH_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|"
                              "buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=");

    using IdFunction = const char* (*)();
    const auto pluginId = reinterpret_cast<IdFunction>(dlsym(handle, "ravelithPluginId"));
    ASSERT_NE(pluginId, nullptr);
    // On two char pointers EXPECT_EQ compares addresses, not characters, so this demands the same
    // stored string. The STREQ below then checks the characters.
    EXPECT_EQ(pluginId(), MLPlugin::id()) << "one stored text";
    EXPECT_STREQ(pluginId(), "Ravelith.ML");
    EXPECT_EQ(PluginAutoRegistrationGuard::announced("Ravelith.ML"), &MLPlugin::id);

    using CreateFunction = PluginBase* (*)();
    const auto create = reinterpret_cast<CreateFunction>(dlsym(handle, "ravelithCreatePlugin"));
    ASSERT_NE(create, nullptr);
    // The entry point returns a raw pointer that the caller has to delete; the unique_ptr takes it
    // over at once, so a failing ASSERT further down does not leak it.
    std::unique_ptr<PluginBase> plugin(create());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->dependencies(), (std::vector<std::string>{"Ravelith.Stream", "Ravelith.Graph"}));
    EXPECT_EQ(plugin->description(), "Plugin for executing machine learning models on medical images");
    EXPECT_FALSE(plugin->author().empty());
    const auto* created = dynamic_cast<const MLPlugin*>(plugin.get());
    ASSERT_NE(created, nullptr);
    // Creating the plug-in alone makes no shader repository; that is left to init.
    EXPECT_EQ(created->shaderRepository(), nullptr);

    // Deleting a plug-in that was never initialised takes no repository away.
    const auto before = Resource::repositoryNames();
    // Deleted before dlclose, because the destructor's code lives in the library behind the
    // handle.
    plugin.reset();
    EXPECT_EQ(Resource::repositoryNames(), before);
    dlclose(handle); // the library stays: the executable links it
}

// Follows one plug-in through its life: first init, second init, deletion. Snapshots and pointers
// taken after the first run are compared again after the second, which shows that the first
// registrations stay in place.
TEST(MLPlugin, InitRegistersEverythingAndCanRunTwice)
{
    auto plugin = std::make_unique<MLPlugin>();
    ASSERT_EQ(plugin->init(), 0);

    // Library factories: every row that has a class, in the family's order.
    EXPECT_EQ(getCppOperationFactory()->availableTypes(), registrableNames(operationFamily()));
    EXPECT_EQ(Singleton<ReaderFactory>::instance().availableTypes(), registrableNames(readerFamily()));
    EXPECT_EQ(Singleton<LoaderFactory>::instance().availableTypes(), registrableNames(loaderFamily()));
    EXPECT_EQ(registrableNames(loaderFamily()).size(), 15u) << "every loader name has its class";
    EXPECT_TRUE(Singleton<LoaderFactory>::instance().hasType("sample"));
    EXPECT_EQ(Singleton<FilterFunctionRegistry>::instance().availableItems(), registrableNames(filterFunctions()));
    EXPECT_TRUE(getCppOperationFactory()->hasType("ImageMath"));
    EXPECT_FALSE(getCppOperationFactory()->hasType("ImageMathOperation"));
    const auto loaders = registrableNames(loaderFamily());
    // Two names may lead to one loader class. Each loader gets a reader of its own, and their
    // run-time classes are compared through references to the made objects.
    if (contains(loaders, "cache") && contains(loaders, "memory_cache"))
    {
        auto& factory = Singleton<LoaderFactory>::instance();
        auto cache = factory.create("cache", ML::testing::loadersOf(std::make_unique<ML::testing::NumberedReader>(2)),
                                    {});
        auto memory = factory.create("memory_cache",
                                     ML::testing::loadersOf(std::make_unique<ML::testing::NumberedReader>(2)), {});
        ASSERT_TRUE(cache && memory);
        const auto& cacheLoader = *cache;
        const auto& memoryLoader = *memory;
        EXPECT_EQ(typeid(cacheLoader), typeid(memoryLoader));
    }

    // Host registries.
    const std::vector<std::string> componentIds = {
        "ReferenceImageDataComponent", "ImageDescriptorDataComponent", "TargetTag",
        "ProcessingRecordComponent",   "InversionComponent",           "PatchesFromImageDataComponent",
        "PaddingDoneDataComponent"};
    const auto ids = DataComponentFactory::get().ids();
    const auto first = std::find(ids.begin(), ids.end(), componentIds.front());
    // Guards the range of seven built next. It also covers a component that was not found: then
    // first equals end and the difference is 0.
    ASSERT_GE(ids.end() - first, 7);
    EXPECT_EQ(std::vector<std::string>(first, first + 7), componentIds);

    const auto handlers = DataDisplayHandlerFactory::get().names();
    const auto handler = std::find(handlers.begin(), handlers.end(), "ML::KeypointSetDisplayHandler");
    ASSERT_NE(handler, handlers.end());
    // Taken from the first handler to the end of the list, so the three must stand last, side by
    // side and in this order.
    EXPECT_EQ(std::vector<std::string>(handler, handlers.end()),
              (std::vector<std::string>{"ML::KeypointSetDisplayHandler", "ML::BoundingBoxDisplayHandler",
                                        "ML::DataItemDisplayHandler"}));

    // Calling back() on an empty list is undefined, so emptiness is ruled out first.
    ASSERT_FALSE(RavelithFile::plugins().empty());
    EXPECT_NE(dynamic_cast<TensorSetRavelithFilePlugin*>(RavelithFile::plugins().back()), nullptr)
        << "the tensor-set plug-in comes last";
    const AlgorithmFactory* mlFactory = FactoryRegistry::get().factory("ML");
    ASSERT_NE(mlFactory, nullptr);
    EXPECT_TRUE(FactoryRegistry::get().algorithmDescriptor("ML.GroupToDataItem"));
    const auto metric = FactoryRegistry::get().algorithmDescriptor("ML.Metric");
    ASSERT_TRUE(metric);
    EXPECT_EQ(metric->menuPath, "Machine Learning;Compute Metric");
    EXPECT_EQ(metric->attributes.value(), 0u);
    EXPECT_EQ(HostFactories::controllerFactories().size(), 1u);
    EXPECT_EQ(HostFactories::annotationFactories().size(), 1u);

    // Valid only until the next init, which replaces the repository. That is why the later check
    // asks the plug-in again instead of using this pointer.
    const Resource::Repository* firstRepository = plugin->shaderRepository();
    ASSERT_NE(firstRepository, nullptr);
    EXPECT_EQ(firstRepository->name(), "RavelithML");
    EXPECT_EQ(countOf(Resource::repositoryNames(), "RavelithML"), 1u);

    // A second run keeps every first registration and only logs the repeated names.
    ML::testing::LogLevelGuard guard;
    // Created after the first init, so that the counts below see only messages of the second run.
    Log::CaptureSink sink;
    ASSERT_EQ(plugin->init(), 0);
    size_t names = 0;
    // Each registrable name must be reported exactly once. The total counted here is compared
    // afterwards with the number of all such messages, so a skipped name outside these four
    // families would show as well.
    for (const auto& family : {operationFamily(), readerFamily(), loaderFamily(), metricFamily()})
        for (const auto& name : registrableNames(family))
        {
            ++names;
            EXPECT_EQ(sink.count("Skipping type registration: '" + name + "' is already registered", 3, "ML.Factory"),
                      1u)
                << name;
        }
    EXPECT_EQ(sink.count("Skipping type registration: '", 3, "ML.Factory"), names);
    EXPECT_EQ(sink.count("' already registered", 4, "ML.Registry"), 3u);
    // Compares the address with the one from the first run: an equal but newly made factory would
    // fail.
    EXPECT_EQ(FactoryRegistry::get().factory("ML"), mlFactory) << "the first algorithm factory stays in charge";
    EXPECT_EQ(HostFactories::controllerFactories().size(), 1u);
    EXPECT_EQ(HostFactories::annotationFactories().size(), 1u);
    EXPECT_EQ(DataDisplayHandlerFactory::get().names(), handlers);
    EXPECT_EQ(DataComponentFactory::get().ids(), ids);

    EXPECT_NE(plugin->shaderRepository(), nullptr);
    EXPECT_EQ(countOf(Resource::repositoryNames(), "RavelithML"), 1u) << "the first repository was replaced";
    EXPECT_TRUE(contains(Resource::repositoryNames(), "MLModels"));

    // Deleting the plug-in takes the shader repository away, and nothing else.
    plugin.reset();
    // From here on the plug-in is gone. Component ids and operations must still be there, so
    // deletion undoes only the part of init that the plug-in object itself holds.
    EXPECT_FALSE(contains(Resource::repositoryNames(), "RavelithML"));
    EXPECT_TRUE(contains(Resource::repositoryNames(), "MLModels"));
    EXPECT_EQ(DataComponentFactory::get().ids(), ids);
    EXPECT_EQ(getCppOperationFactory()->availableTypes(), registrableNames(operationFamily()));
}

// Reading a component back needs its type to be known by name, which init provides; the file here
// is a byte vector in memory.
TEST(MLPlugin, TargetTagSurvivesAContainerRoundTripAfterInit)
{
    MLPlugin plugin;
    ASSERT_EQ(plugin.init(), 0);

    auto set = TestImages::set(1, 3, 2);
    set->components().add(std::make_unique<TargetTag>());
    std::vector<uint8_t> bytes;
    // The container is written into the vector, and loading then reads it through a view, so the
    // vector has to stay alive and unchanged until the load is done.
    ASSERT_TRUE(RavelithFile(bytes).save(DataList{set.get()}));
    auto loaded = RavelithFile::load(ByteBufferView(bytes));
    ASSERT_TRUE(loaded.has_value());
    // Makes sure that there is an element before [0] is used below.
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_NE((*loaded)[0]->components().get<TargetTag>(), nullptr);
}

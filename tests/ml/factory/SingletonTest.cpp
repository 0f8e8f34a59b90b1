#include "FactoryTestTypes.h"
#include "SharedTypes.h"

#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/factory/Singleton.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

struct Counted
{
    static inline std::atomic<int> constructed{0};
    Counted()
    {
        ++constructed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // widen the window for racing first calls
    }
    int value = 0;
};

/// Whether it is alive: set by its constructor, cleared by its destructor.
struct Lasting
{
    Lasting() { alive = true; }
    ~Lasting() { alive = false; }
    volatile bool alive = false;
};

struct RacedOnce
{
    static inline std::atomic<int> constructed{0};
    RacedOnce()
    {
        ++constructed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

} // namespace

TEST(Singleton, TheObjectOutlivesWhatTheProcessEndsAfterIt)
{
    // A handler of the process's end that was registered before the object was made runs after the objects made
    // later are destroyed, as a module's static destructor may: the object is still there for it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::atexit([] { _exit(Singleton<Lasting>::instance().alive ? 0 : 1); });
        Singleton<Lasting>::instance();
        std::exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Singleton, OneObjectMadeOnce)
{
    auto& first = Singleton<Counted>::instance();
    first.value = 5;
    auto& second = Singleton<Counted>::instance();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.value, 5);
    EXPECT_EQ(Counted::constructed, 1);
}

TEST(Singleton, RacingFirstCallsMakeOneObject)
{
    std::vector<std::thread> threads;
    std::vector<RacedOnce*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Singleton<RacedOnce>::instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(RacedOnce::constructed, 1);
    EXPECT_EQ(std::set<RacedOnce*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(Singleton, FreshFactoryInstanceIsEmpty)
{
    struct Unused
    {
        virtual ~Unused() = default;
    };
    using Fresh = Factory<Unused, const Props&>;
    auto& factory = Singleton<Fresh>::instance();
    EXPECT_TRUE(factory.availableTypes().empty());
    EXPECT_FALSE(factory.hasType("batch"));
    EXPECT_FALSE(factory.hasType(""));
}

TEST(Singleton, LoadedModuleReachesTheSameObjects)
{
    // The test binary makes the registry and a named factory first; the module, loaded privately, must find
    // both rather than making copies of its own.
    auto& registry = Singleton<SharedFactoryRegistry>::instance();
    auto* cpp = getCppOperationFactory<SharedOperation>();

    void* module = dlopen(RAVELITH_TEST_MODULE_SingletonModule, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto registryAddress = reinterpret_cast<void* (*)()>(dlsym(module, "moduleRegistryAddress"));
    auto addOperation = reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(module, "moduleAddOperation"));
    ASSERT_NE(registryAddress, nullptr);
    ASSERT_NE(addOperation, nullptr);

    EXPECT_EQ(registryAddress(), &registry);
    EXPECT_EQ(addOperation("CppOperationFactory", "FromModule"), cpp);
    EXPECT_TRUE(cpp->hasType("FromModule"));

    // A factory that the module makes is seen here as well.
    void* pyFromModule = addOperation("PyOperationFactory", "PyOnly");
    EXPECT_EQ(pyFromModule, registry.getItem("PyOperationFactory"));
    EXPECT_EQ(findOperationFactory<SharedOperation>("PyOnly"), pyFromModule);
    auto* found = findOperationFactory<SharedOperation>("FromModule");
    ASSERT_EQ(found, cpp);
    auto made = found->create("FromModule", std::nullopt);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->origin(), "module");
    made.reset();

    // The module's creators are code of the module: release them before the module goes.
    registry.unregisterAllItems();
    dlclose(module);
}

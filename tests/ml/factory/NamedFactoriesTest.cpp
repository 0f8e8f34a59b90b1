/*
 * Checks how factories are made, found and shared under names in a registry. Small tagged types
 * stand in for operations: the number an object returns tells which registration built it. The
 * tests go from a single registry, through lookup order across many factories, to the process-wide
 * accessors, and end with concurrent use and with builders that call back into their own factory.
 * Local registries keep most tests apart; the accessor test works on singletons, whose contents
 * last for the rest of the process.
 */
#include "FactoryTestTypes.h"

#include <RavelithML/factory/NamedFactories.h>

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

struct LookupOperation
{
    virtual ~LookupOperation() = default;
    virtual std::string from() const = 0;
};
using LookupFactory = Factory<LookupOperation, std::optional<const Properties>>;
using LookupRegistry = Registry<LookupFactory>;

template <int Tag>
struct Tagged : LookupOperation
{
    std::string from() const override { return std::to_string(Tag); }
};

// Registers a builder that ignores its properties, so creation through it cannot fail for a
// configuration reason.
template <int Tag>
void add(LookupFactory& factory, const std::string& name)
{
    factory.registerType<Tagged<Tag>>(name,
                                      [](std::optional<const Properties>) { return std::make_unique<Tagged<Tag>>(); });
}

} // namespace

TEST(NamedFactories, MadeEmptyOnFirstRequestAndKept)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    LookupRegistry registry;
    auto* first = getNamedFactory(registry, "CppOperationFactory");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->availableTypes().empty());
    EXPECT_EQ(getNamedFactory(registry, "CppOperationFactory"), first);
    EXPECT_EQ(registry.availableItems(), std::vector<std::string>{"CppOperationFactory"});
    EXPECT_TRUE(sink.entries().empty()) << "asking again logs nothing";
}

TEST(NamedFactories, AFactoryRegisteredEarlierIsUsedAndALaterOneRefused)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    LookupRegistry registry;
    auto own = std::make_unique<LookupFactory>();
    add<1>(*own, "Engine");
    // Taken before the move below, which leaves the unique_ptr empty.
    auto* ownAddress = own.get();
    registry.registerItem("CppEngineFactory", std::move(own));
    EXPECT_EQ(getNamedFactory(registry, "CppEngineFactory"), ownAddress);

    auto* made = getNamedFactory(registry, "PyEngineFactory");
    // A factory made on request occupies its name like one registered by hand, so the newcomer is
    // refused and the pointer handed out earlier stays valid.
    EXPECT_FALSE(registry.registerItem("PyEngineFactory", std::make_unique<LookupFactory>()));
    EXPECT_EQ(getNamedFactory(registry, "PyEngineFactory"), made);
    EXPECT_TRUE(sink.contains("Item 'PyEngineFactory' already registered", 4, "ML.Registry"));
}

TEST(NamedFactories, LookupAsksCppFirstThenRegistrationOrder)
{
    LookupRegistry registry;
    // Many factories so that hashing would scramble any unordered walk.
    for (int i = 0; i < 12; ++i)
        getNamedFactory(registry, "Module" + std::to_string(i));
    // Requested after the twelve modules, so its place at the front of the lookup order cannot
    // come from registration order.
    auto* cpp = getNamedFactory(registry, "CppOperationFactory");
    auto* module3 = registry.getItem("Module3");
    auto* module7 = registry.getItem("Module7");
    registry.registerItem("NullFactory", nullptr);
    // Each name covers one case: "Shared" is in the preferred factory and a module, "Elsewhere" in
    // two modules, "Only7" in a single one.
    add<0>(*cpp, "Shared");
    add<3>(*module3, "Shared");
    add<3>(*module3, "Elsewhere");
    add<7>(*module7, "Elsewhere");
    add<7>(*module7, "Only7");

    const auto order = factoriesInLookupOrder(registry, "CppOperationFactory");
    // Twelve modules plus the preferred factory make 13; the asserted size also protects the
    // indexing below.
    ASSERT_EQ(order.size(), 13u) << "the null entry is left out";
    EXPECT_EQ(order.front(), cpp);
    EXPECT_EQ(order[1], registry.getItem("Module0"));
    EXPECT_EQ(order.back(), registry.getItem("Module11"));

    EXPECT_EQ(findFactoryWithType(registry, "CppOperationFactory", "Shared"), cpp);
    // Module3 and Module7 both know this name, and the one registered earlier wins.
    EXPECT_EQ(findFactoryWithType(registry, "CppOperationFactory", "Elsewhere"), module3);
    EXPECT_EQ(findFactoryWithType(registry, "CppOperationFactory", "Only7"), module7);
    EXPECT_EQ(findFactoryWithType(registry, "CppOperationFactory", "Nowhere"), nullptr);
}

TEST(NamedFactories, ProcessWideOperationAndEngineAccessors)
{
    // The exact lists below hold only while nothing else in the process has put factories into
    // these singletons. The local LookupOperation type keeps its registry private to these tests.
    auto& registry = Singleton<LookupRegistry>::instance();
    auto* py = getSubOperationFactory<LookupOperation>("PyOperationFactory"); // made before "CppOperationFactory"
    auto* cpp = getCppOperationFactory<LookupOperation>();
    EXPECT_EQ(getCppOperationFactory<LookupOperation>(), cpp);
    EXPECT_EQ(registry.availableItems(), (std::vector<std::string>{"PyOperationFactory", "CppOperationFactory"}));
    add<2>(*py, "Both");
    add<1>(*cpp, "Both");
    add<2>(*py, "PyOnly");
    // The preferred factory wins although the other one was registered first.
    EXPECT_EQ(findOperationFactory<LookupOperation>("Both"), cpp);
    EXPECT_EQ(findOperationFactory<LookupOperation>("PyOnly"), py);
    EXPECT_EQ(findOperationFactory<LookupOperation>("Neither"), nullptr);

    auto& engines = Singleton<Registry<Factory<Thing, const Properties&>>>::instance();
    auto* cppEngines = getCppEngineFactory<Thing>();
    auto* pyEngines = getPythonEngineFactory<Thing>();
    EXPECT_NE(cppEngines, pyEngines);
    EXPECT_EQ(getSubEngineFactory<Thing>("CppEngineFactory"), cppEngines);
    // The order follows the first requests above: the Cpp accessor ran before the Python one.
    EXPECT_EQ(engines.availableItems(), (std::vector<std::string>{"CppEngineFactory", "PyEngineFactory"}));
    EXPECT_TRUE(cppEngines->availableTypes().empty());
}

// Every thread asks for named factories that do not exist yet, registers into them, replaces a type that others
// are creating from, and creates, all at once. Whatever the interleaving, each name gets one factory, nothing is
// lost and every creation succeeds.
TEST(NamedFactories, LookupsRegistrationsAndCreationFromSeveralThreadsAtOnce)
{
    LogLevelGuard guard(Log::Error); // the skipped registrations warn; only errors matter here
    Log::CaptureSink sink;
    constexpr int threads = 8;
    constexpr int rounds = 120;
    constexpr int factories = 4;

    LookupRegistry registry;
    LookupFactory* swapping = getNamedFactory(registry, "Swapping");
    // Without this the repeated registrations of "Swapped" below would be refused instead of
    // replacing the builder that other threads are using.
    swapping->setAllowReplacement(true);
    add<1>(*swapping, "Swapped");

    // Holds each worker until all eight have arrived, so that the first requests for a factory
    // really collide.
    std::latch start(threads);
    // Each thread writes only its own row here and its own element of failures, so neither needs a
    // lock; the main thread reads them after the joins.
    std::vector<std::vector<LookupFactory*>> seen(threads, std::vector<LookupFactory*>(factories));
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r)
            {
                // With 120 rounds and 4 factories, each thread visits each factory 30 times.
                const int f = r % factories;
                LookupFactory* factory = getNamedFactory(registry, "Factory" + std::to_string(f));
                if (seen[t][f] && seen[t][f] != factory)
                    ++failures[t];
                seen[t][f] = factory;

                add<1>(*factory, "Own" + std::to_string(t) + "_" + std::to_string(r));
                // All threads register the same tag under this name, so whichever registration
                // wins, the object created next must answer "2".
                add<2>(*factory, "Shared");
                auto made = factory->create("Shared", std::nullopt);
                if (!made || made->from() != "2")
                    ++failures[t];
                // The answer depends on timing and is not checked; the point is to read the type
                // table while other threads write to it.
                if (!factory->hasType("Own" + std::to_string((t + 1) % threads) + "_" + std::to_string(r)))
                    factory->availableTypes(); // another thread's name, present or not yet

                // Odd threads keep replacing the type while even threads create from it. The tag
                // may be 1 or 2 at that moment, so only a null result counts as a failure.
                if (t % 2)
                    add<2>(*swapping, "Swapped");
                else if (!swapping->create("Swapped", std::nullopt))
                    ++failures[t];
            }
        });
    for (auto& worker : workers)
        worker.join();

    for (int t = 0; t < threads; ++t)
    {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_EQ(seen[t], seen[0]) << "every thread got the same factory for each name";
    }
    // A set drops repeated pointers, so the size shows that different names did not end up with
    // the same factory.
    EXPECT_EQ(std::set<LookupFactory*>(seen[0].begin(), seen[0].end()).size(), size_t(factories));
    for (LookupFactory* factory : seen[0])
        EXPECT_EQ(factory->availableTypes().size(), size_t(threads * rounds / factories + 1));
    // The extra one is "Swapping".
    EXPECT_EQ(registry.availableItems().size(), size_t(factories + 1));
    EXPECT_EQ(swapping->availableTypes(), std::vector<std::string>{"Swapped"});
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(sink.entries().empty()) << "no name was registered twice: " << sink.entries().front().text;
}

// A builder runs outside the factory's lock: it may create from its own factory and even register into it, as
// an operation that builds nested operations by name does.
TEST(NamedFactories, BuildersMayUseTheirOwnFactory)
{
    LookupFactory factory;
    add<1>(factory, "Inner");
    // The lambda refers to the factory it is stored in, so it must not be called after that
    // factory is gone.
    factory.registerType<Tagged<2>>("Outer", [&factory](std::optional<const Properties>) {
        add<1>(factory, "AddedWhileBuilding");
        // A failed inner creation makes the outer one null, so the check on the result below
        // covers both.
        return factory.create("Inner", std::nullopt) ? std::make_unique<Tagged<2>>() : nullptr;
    });
    auto made = factory.create("Outer", std::nullopt);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->from(), "2");
    EXPECT_TRUE(factory.hasType("AddedWhileBuilding"));
}

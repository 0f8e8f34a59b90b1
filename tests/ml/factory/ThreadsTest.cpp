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

struct ThreadOperation
{
    virtual ~ThreadOperation() = default;
    virtual char kind() const = 0;
};

template <char Kind>
struct KindOperation : ThreadOperation
{
    char kind() const override { return Kind; }
};

using ThreadFactory = Factory<ThreadOperation, std::optional<const Properties>>;

template <char Kind>
ThreadFactory::BuilderFunc<KindOperation<Kind>> builder()
{
    return [](std::optional<const Properties>) { return std::make_unique<KindOperation<Kind>>(); };
}

} // namespace

// Every thread asks for named factories that do not exist yet, registers into them, replaces a type that others
// are creating from, and creates, all at once. Whatever the interleaving, each name gets one factory, nothing is
// lost and every creation succeeds.
TEST(FactoryThreads, LookupsRegistrationsAndCreationAtOnce)
{
    LogLevelGuard guard(Log::Error); // the skipped registrations warn; only errors matter here
    Log::CaptureSink sink;
    constexpr int threads = 8;
    constexpr int rounds = 120;
    constexpr int factories = 4;

    auto* swapping = getSubOperationFactory<ThreadOperation>("ThreadsSwapping");
    swapping->setAllowReplacement(true);
    swapping->registerType<KindOperation<'A'>>("Swapped", builder<'A'>());

    std::latch start(threads);
    std::vector<std::vector<ThreadFactory*>> seen(threads, std::vector<ThreadFactory*>(factories));
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r)
            {
                const int f = r % factories;
                ThreadFactory* factory = getSubOperationFactory<ThreadOperation>("ThreadsFactory" + std::to_string(f));
                if (seen[t][f] && seen[t][f] != factory)
                    ++failures[t];
                seen[t][f] = factory;

                factory->registerType<KindOperation<'A'>>("Own" + std::to_string(t) + "_" + std::to_string(r),
                                                          builder<'A'>());
                factory->registerType<KindOperation<'B'>>("Shared", builder<'B'>());
                auto made = factory->create("Shared", std::nullopt);
                if (!made || made->kind() != 'B')
                    ++failures[t];
                if (!factory->hasType("Own" + std::to_string((t + 1) % threads) + "_" + std::to_string(r)))
                    factory->availableTypes(); // another thread's name, present or not yet

                if (t % 2)
                    swapping->registerType<KindOperation<'B'>>("Swapped", builder<'B'>());
                else if (auto swapped = swapping->create("Swapped", std::nullopt); !swapped)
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
    EXPECT_EQ(std::set<ThreadFactory*>(seen[0].begin(), seen[0].end()).size(), size_t(factories));
    for (ThreadFactory* factory : seen[0])
        EXPECT_EQ(factory->availableTypes().size(), size_t(threads * rounds / factories + 1));
    EXPECT_EQ(swapping->availableTypes(), std::vector<std::string>{"Swapped"});
    EXPECT_TRUE(sink.entries().empty()) << "no name was registered twice: " << sink.entries().front().text;
}

// A builder runs outside the factory's lock: it may create from its own factory and even register into it, as
// an operation that builds nested operations by name does.
TEST(FactoryThreads, BuildersMayUseTheirOwnFactory)
{
    ThreadFactory factory;
    factory.registerType<KindOperation<'A'>>("Inner", builder<'A'>());
    factory.registerType<KindOperation<'B'>>("Outer", [&factory](std::optional<const Properties>) {
        factory.registerType<KindOperation<'A'>>("AddedWhileBuilding", builder<'A'>());
        auto inner = factory.create("Inner", std::nullopt);
        return inner ? std::make_unique<KindOperation<'B'>>() : nullptr;
    });
    auto made = factory.create("Outer", std::nullopt);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind(), 'B');
    EXPECT_TRUE(factory.hasType("AddedWhileBuilding"));
}

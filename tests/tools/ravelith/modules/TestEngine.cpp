// An engine plug-in for the host's tests (--engine): loading it registers the engine "host_test", which gives each
// input field back under the output field at its place, reads its "ModelFile" when it is set up where the block's
// extra key "ReadsModelFile" is true (and is refused, with the reason, when there is none to read), waits the
// block's extra key "DelayMs" (milliseconds, default 0) in every call and logs the warning "predicting batch 2" in its second call; and, in an operation
// factory of its own, an operation "batch" (the name of a loader) with the one key "size" (default 3) and an operation
// "HostTestErrorAside", which logs the error "an error on a thread of its own" on a thread that it starts and ends
// while it runs, and changes nothing; an operation "HostTestErrorAsItIsMade", which logs the error "an error as it is
// made" when the factory makes it, and changes nothing; and, in an
// algorithm factory "HostTest", the algorithm "HostTest.FailsSilently", which takes any data and fails with the
// status "incomplete input" without logging why.
#include <RavelithML/data/ParamException.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/EngineConfiguration.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Core/Log.h>

#include <support/TestEngines.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace Ravelith::ML {

namespace {

class HostTestEngine : public test::IdentityEngine
{
public:
    HostTestEngine() : test::IdentityEngine("host_test") {}

    void init(const Properties& properties) override
    {
        test::IdentityEngine::init(properties);
        if (engineConfiguration().extraProperties().paramOr<bool>("ReadsModelFile", false))
        {
            try
            {
                (void)requireModelArtifact();
            }
            catch (const std::runtime_error& e)
            {
                throw ParamException(e.what());
            }
        }
    }

    DataItem predict(const DataItem& item) override
    {
        if (++m_calls == 2)
            Log::write(Log::Warning, "HostTestEngine", "predicting batch 2");
        const int delay = engineConfiguration().extraProperties().paramOr<int>("DelayMs", 0);
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return test::IdentityEngine::predict(item);
    }

private:
    int m_calls = 0;
};

class HostTestBatchOperation : public Operation
{
public:
    HostTestBatchOperation() : Operation("batch", Everything) {}
    AdvancedParameter<int, Operation> p_size{"size", 3, this};
};

/// Logs an error where no loader looks for one: on a thread that makes no item.
class HostTestErrorAsideOperation : public Operation
{
public:
    HostTestErrorAsideOperation() : Operation("HostTestErrorAside", Everything) {}
    void process(DataItem&) override
    {
        std::thread([] { Log::write(Log::Error, "HostTest", "an error on a thread of its own"); }).join();
    }
};

/// Changes nothing.
class HostTestNothingOperation : public Operation
{
public:
    explicit HostTestNothingOperation(const std::string& name) : Operation(name, Everything) {}
    void process(DataItem&) override {}
};

constexpr const char* kHostTestOperationFactory = "HostTestOperationFactory";

/// Fails without a word: only its status tells.
class HostTestSilentFailure : public Algorithm
{
public:
    static bool createCompatible(const DataList&, Algorithm** created)
    {
        if (created)
            *created = new HostTestSilentFailure;
        return true;
    }
    void compute() override { setStatus(IncompleteInput); }
};

/// Registers the engine and the operation while the library is loaded.
struct HostTestEngineRegistration
{
    HostTestEngineRegistration()
    {
        test::registerEngine<HostTestEngine>("host_test");
        getSubOperationFactory(kHostTestOperationFactory)
            ->registerType<HostTestBatchOperation>("batch", [](std::optional<const Properties> properties) {
                auto operation = std::make_unique<HostTestBatchOperation>();
                if (properties && !operation->configure(*properties))
                    return std::unique_ptr<HostTestBatchOperation>();
                return operation;
            });
        getSubOperationFactory(kHostTestOperationFactory)
            ->registerType<HostTestErrorAsideOperation>("HostTestErrorAside", [](std::optional<const Properties>) {
                return std::make_unique<HostTestErrorAsideOperation>();
            });
        getSubOperationFactory(kHostTestOperationFactory)
            ->registerType<HostTestNothingOperation>("HostTestErrorAsItIsMade", [](std::optional<const Properties>) {
                Log::write(Log::Error, "HostTest", "an error as it is made");
                return std::make_unique<HostTestNothingOperation>("HostTestErrorAsItIsMade");
            });
        auto algorithms = std::make_unique<AlgorithmFactory>("HostTest");
        algorithms->registerAlgorithm<HostTestSilentFailure>("FailsSilently", "Tests;Fails silently");
        m_algorithms = FactoryRegistry::get().registerFactory(std::move(algorithms));
    }
    ~HostTestEngineRegistration()
    {
        getCppEngineFactory()->unregisterType("host_test");
        getSubOperationFactory(kHostTestOperationFactory)->unregisterType("batch");
        getSubOperationFactory(kHostTestOperationFactory)->unregisterType("HostTestErrorAside");
        getSubOperationFactory(kHostTestOperationFactory)->unregisterType("HostTestErrorAsItIsMade");
        FactoryRegistry::get().unregisterFactory(m_algorithms);
    }

    AlgorithmFactory* m_algorithms = nullptr;
};

const HostTestEngineRegistration s_registration;

} // namespace

} // namespace Ravelith::ML

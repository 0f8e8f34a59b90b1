/*
 * Records what each prediction was given and then holds the prediction at a gate, so a test can
 * look at the inputs while the engine is busy. The list, its mutex and the gate are function-local
 * statics shared by every instance, which is why Registered resets the list and the gate at both
 * ends of its life.
 */
#include <support/BlockingEngine.h>

#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <mutex>

namespace Ravelith::ML::test {

namespace {

std::mutex& blockingInputsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<SharedImageSet>>& blockingInputs()
{
    static std::vector<std::shared_ptr<SharedImageSet>> inputs;
    return inputs;
}

} // namespace

DataItem BlockingEngine::predict(const DataItem& item)
{
    const auto& fields = engineConfiguration().p_inputFields.value();
    const auto* images = fields.empty() ? nullptr : dynamic_cast<const SISBasedElement*>(item.get(fields[0]));
    {
        std::lock_guard lock(blockingInputsMutex());
        // A prediction without images still adds a null entry, so positions match arrivals.
        blockingInputs().push_back(images && images->sis() ? std::shared_ptr<SharedImageSet>(images->sis()->clone())
                                                           : nullptr);
    }
    // Waits with the mutex released; otherwise inputs() and reset() would block for as long as a
    // prediction waits here.
    gate().pass();
    return IdentityEngine::predict(item);
}

Gate& BlockingEngine::gate()
{
    static Gate instance;
    return instance;
}

std::vector<std::shared_ptr<SharedImageSet>> BlockingEngine::inputs()
{
    std::lock_guard lock(blockingInputsMutex());
    return blockingInputs();
}

void BlockingEngine::reset()
{
    {
        std::lock_guard lock(blockingInputsMutex());
        blockingInputs().clear();
    }
    gate().reset();
}

BlockingEngine::Registered::Registered()
{
    reset();
    registerEngine<BlockingEngine>("blocking");
}

BlockingEngine::Registered::~Registered()
{
    getCppEngineFactory()->unregisterType("blocking");
    reset();
}

} // namespace Ravelith::ML::test

#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/InstanceManager.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Ravelith::GL {

namespace {
struct Store
{
    std::mutex mutex;
    std::map<std::type_index, std::unique_ptr<InstanceManagerBase>> instances;
};

// Reached while contexts go away, possibly late in the process: never destroyed.
Store& store()
{
    static Store* instance = new Store;
    return *instance;
}
} // namespace

InstanceManagerBase::~InstanceManagerBase() = default;

InstanceManagerBase* InstanceManagerBase::lookup(std::type_index type, CreateFunc create)
{
    if (!ContextManager::hasCurrent())
        return nullptr;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto& slot = s.instances[type];
    if (!slot && create)
        slot.reset(create());
    return slot.get();
}

void InstanceManagerBase::releaseContextInstances()
{
    Store& s = store();
    std::map<std::type_index, std::unique_ptr<InstanceManagerBase>> released;
    {
        std::lock_guard lock(s.mutex);
        released.swap(s.instances);
    }
    // Destroyed outside the lock: an instance may ask the manager for another one while it goes.
}

std::size_t InstanceManagerBase::instanceCount()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::size_t count = 0;
    for (const auto& [type, instance] : s.instances)
        count += instance ? 1 : 0;
    return count;
}

} // namespace Ravelith::GL

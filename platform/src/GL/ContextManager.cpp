#include <Ravelith/GL/ContextManager.h>

#include <atomic>

namespace Ravelith::GL {

namespace {
std::atomic<bool> g_current{false};
}

bool ContextManager::hasCurrent()
{
    return g_current.load();
}

void ContextManager::setCurrentForTesting(bool current)
{
    g_current.store(current);
}

} // namespace Ravelith::GL

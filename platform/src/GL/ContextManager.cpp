#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/InstanceManager.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace Ravelith::GL {

namespace {
std::atomic<bool> g_current{false};

struct Journal
{
    std::mutex mutex;
    std::deque<ContextManager::Call> calls;
};

// A long run records a call or three per prefetched item: the journal keeps the most recent ones only.
constexpr std::size_t kJournalLimit = 100000;

// Reached from worker threads that may outlive static destruction order: never destroyed.
Journal& journal()
{
    static Journal* instance = new Journal;
    return *instance;
}
} // namespace

Context::Context(std::thread::id thread) : m_thread(thread)
{
    ContextManager::record("createContext");
}

Context::~Context()
{
    ContextManager::record("releaseContext");
}

ContextManager& ContextManager::get()
{
    static ContextManager* instance = new ContextManager;
    return *instance;
}

bool ContextManager::hasCurrent()
{
    return g_current.load();
}

void ContextManager::setCurrentForTesting(bool current)
{
    // Switching the test context off ends it: the objects that lived with it go too.
    if (!g_current.exchange(current) || current)
        return;
    InstanceManagerBase::releaseContextInstances();
}

std::unique_ptr<Context> ContextManager::createContext()
{
    return std::make_unique<Context>(std::this_thread::get_id());
}

void ContextManager::runWithOpenGL(const std::function<void()>& function)
{
    record("runWithOpenGL");
    if (function)
        function();
}

void ContextManager::record(std::string name)
{
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    if (j.calls.size() >= kJournalLimit)
        j.calls.pop_front();
    j.calls.push_back({std::move(name), std::this_thread::get_id()});
}

std::vector<ContextManager::Call> ContextManager::recordedCalls()
{
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    return std::vector<Call>(j.calls.begin(), j.calls.end());
}

std::size_t ContextManager::countRecorded(const std::string& name)
{
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    return static_cast<std::size_t>(std::count_if(j.calls.begin(), j.calls.end(),
                                                  [&](const Call& call) { return call.name == name; }));
}

void ContextManager::clearRecordedCalls()
{
    Journal& j = journal();
    std::lock_guard lock(j.mutex);
    j.calls.clear();
}

} // namespace Ravelith::GL

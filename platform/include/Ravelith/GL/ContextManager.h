#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Ravelith::GL {

/// An OpenGL context owned by the thread that created it. This build has no GPU: the object only records its
/// creation and release (see ContextManager::recordedCalls).
class Context
{
public:
    explicit Context(std::thread::id thread);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    /// The thread the context was created for.
    std::thread::id thread() const { return m_thread; }

private:
    std::thread::id m_thread;
};

/// OpenGL contexts. This build has no GPU: no context is ever current, unless a test says otherwise to
/// exercise the GPU branches of callers.
///
/// Every GPU call of this layer (context creation and release, running with OpenGL, fences and flushes) is
/// recorded with the calling thread, so that tests can see where GPU work would have happened.
class ContextManager
{
public:
    /// One recorded call: its name ("createContext", "releaseContext", "runWithOpenGL", "SyncObject",
    /// "SyncObject::wait", "flush") and the thread that made it.
    struct Call
    {
        std::string name;
        std::thread::id thread;
    };

    /// The process-wide context manager.
    static ContextManager& get();

    /// Whether an OpenGL context is current. False unless switched on with setCurrentForTesting.
    static bool hasCurrent();
    /// Test hook: makes hasCurrent() answer the value, process-wide. Switching it off ends the test context:
    /// its per-context objects (InstanceManagerBase) are destroyed.
    static void setCurrentForTesting(bool current);

    /// A new context for the calling thread, owned by the caller (kept until the thread is done with it).
    std::unique_ptr<Context> createContext();
    /// Runs the function with an OpenGL context available and returns after it has run. Without a GPU the
    /// function runs on the calling thread and hasCurrent() does not change.
    void runWithOpenGL(const std::function<void()>& function);

    /// Records a call of the GL layer made by the calling thread.
    static void record(std::string name);
    /// Every call recorded since the last clearRecordedCalls(), in order (the latest 100000).
    static std::vector<Call> recordedCalls();
    /// The number of recorded calls of that name.
    static std::size_t countRecorded(const std::string& name);
    static void clearRecordedCalls();

private:
    ContextManager() = default;
};

} // namespace Ravelith::GL

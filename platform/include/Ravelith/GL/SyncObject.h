#pragma once

#include <thread>

namespace Ravelith::GL {

/// A fence in the command stream of the current OpenGL context. Waiting on it returns once every command
/// issued before it has been carried out; flush() the creating context first when another context waits.
/// This build has no GPU: commands are carried out at once, so a fence is always reached; creation and
/// waits are recorded (ContextManager::recordedCalls).
class SyncObject
{
public:
    /// Places a fence.
    SyncObject();
    ~SyncObject();
    SyncObject(SyncObject&& other) noexcept;
    SyncObject& operator=(SyncObject&& other) noexcept;
    SyncObject(const SyncObject&) = delete;
    SyncObject& operator=(const SyncObject&) = delete;

    /// Returns once the fence has been reached; a moved-from object returns at once.
    void wait();
    /// False for a moved-from object.
    bool isValid() const { return m_valid; }
    /// The thread that placed the fence.
    std::thread::id creator() const { return m_creator; }

private:
    bool m_valid = true;
    std::thread::id m_creator;
};

/// Hands the commands of the current context to the GPU, so that a fence created in it can be waited on from
/// another context.
void flush();

} // namespace Ravelith::GL

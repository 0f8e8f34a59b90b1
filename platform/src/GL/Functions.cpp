/*
 * Keeps a process-wide record of colour write masks. Setting a mask notes the call with
 * ContextManager, then stores it as the current mask and appends it to a history, both under one
 * mutex. The readers return copies made under that lock.
 */
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/Functions.h>

#include <mutex>

namespace Ravelith::GL {

namespace {
struct State
{
    std::mutex mutex;
    Functions::ColorMask current{true, true, true, true};
    std::vector<Functions::ColorMask> history;
};

// Reached from worker threads that may outlive static destruction order: never destroyed.
State& state()
{
    static State* instance = new State;
    return *instance;
}
} // namespace

void Functions::colorMask(bool red, bool green, bool blue, bool alpha)
{
    ContextManager::record("glColorMask");
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.current = {red, green, blue, alpha};
    s.history.push_back(s.current);
}

Functions::ColorMask Functions::currentColorMask() const
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

std::vector<Functions::ColorMask> Functions::colorMasks() const
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.history;
}

// Empties the history alone; the current mask stays, so currentColorMask still answers with the
// last one set.
void Functions::clearColorMasks()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.history.clear();
}

Functions& functions()
{
    static Functions table;
    return table;
}

} // namespace Ravelith::GL

#pragma once

// What the platform calls when a disconnect waits for a callback that another thread runs, set to a test's function
// while the object lives; the one before comes back after. A test installs it while no disconnect is under way.
#include <Ravelith/Core/Signal.h>

namespace Ravelith::Testing {

class OnDisconnectWaits
{
public:
    explicit OnDisconnectWaits(void (*action)()) : m_before(detail::g_onDisconnectWaits.exchange(action)) {}
    ~OnDisconnectWaits() { detail::g_onDisconnectWaits.store(m_before); }
    OnDisconnectWaits(const OnDisconnectWaits&) = delete;
    OnDisconnectWaits& operator=(const OnDisconnectWaits&) = delete;

private:
    void (*m_before)();
};

} // namespace Ravelith::Testing

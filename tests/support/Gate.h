#pragma once

#include <condition_variable>
#include <mutex>

namespace Ravelith::ML::test {

/// Where worker threads wait for the test: each pass() counts as an arrival and, while the gate is closed, waits
/// until the test lets it through. Open at first. Tests wait for arrivals instead of sleeping.
class Gate
{
public:
    /// Later passes wait until let through.
    void close();
    /// Lets every waiting and later pass through.
    void open();
    /// Lets `count` more passes through a closed gate.
    void letThrough(int count = 1);
    /// Waits until `count` passes have arrived since the last reset; false after 60 s (a failure of the test).
    bool waitForArrivals(int count);
    int arrivals() const;
    /// Opens the gate and forgets the arrivals.
    void reset();

    /// Arrives, and waits while the gate is closed and nothing is let through.
    void pass();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_passes = 0;
    int m_arrivals = 0;
};

} // namespace Ravelith::ML::test

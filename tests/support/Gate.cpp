/*
 * One mutex guards the open flag, the let-through count and the arrivals, and one condition
 * variable serves both sides: worker threads blocked in pass() and a test blocked in
 * waitForArrivals().
 */
#include <support/Gate.h>

#include <chrono>

namespace Ravelith::ML::test {

void Gate::close()
{
    std::lock_guard lock(m_mutex);
    m_open = false;
}

void Gate::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_changed.notify_all();
}

void Gate::letThrough(int count)
{
    {
        std::lock_guard lock(m_mutex);
        m_passes += count;
    }
    m_changed.notify_all();
}

bool Gate::waitForArrivals(int count)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_arrivals >= count; });
}

int Gate::arrivals() const
{
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

void Gate::reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_passes = 0;
        m_arrivals = 0;
    }
    m_changed.notify_all();
}

void Gate::pass()
{
    std::unique_lock lock(m_mutex);
    ++m_arrivals;
    // Wakes a test in waitForArrivals(); it must be notify_all, since workers wait on the same
    // variable and could take a single wake-up.
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open || m_passes > 0; });
    if (!m_open)
        --m_passes;
}

} // namespace Ravelith::ML::test

/*
 * A stopwatch that can be paused, with helpers to print durations and readable type names. Elapsed
 * time is the sum of the stretches ended by a pause, plus the time since m_start while it runs.
 */
#include <Ravelith/Core/Timer.h>

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <fmt/format.h>
#include <memory>
#include <thread>

namespace Ravelith {

void Timer::sleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Timer::reset()
{
    m_start = Clock::now();
    m_accumulated = {};
    m_paused = false;
}

void Timer::pause()
{
    // A second pause would count the current stretch again, together with the time spent paused.
    if (m_paused)
        return;
    m_accumulated += Clock::now() - m_start;
    m_paused = true;
}

void Timer::resume()
{
    // Moving m_start while the timer runs would lose the stretch under way.
    if (!m_paused)
        return;
    m_start = Clock::now();
    m_paused = false;
}

double Timer::getPassedMsAndReset()
{
    const double passed = getPassedMs();
    // The reset also ends a pause, so the timer runs on from zero.
    reset();
    return passed;
}

double Timer::getPassedMs() const
{
    auto total = m_accumulated;
    if (!m_paused)
        total += Clock::now() - m_start;
    return std::chrono::duration<double, std::milli>(total).count();
}

std::string Timer::formatDuration(double ms)
{
    if (ms < 1000.0)
        return fmt::format("{} ms", static_cast<long long>(std::llround(ms)));
    const double seconds = ms / 1000.0;
    if (seconds < 60.0)
        return fmt::format("{:.1f} s", seconds);
    // Fractions are cut and minutes are not turned into hours: 3725900 ms gives "62 min 5 s".
    const long long whole = static_cast<long long>(seconds);
    return fmt::format("{} min {} s", whole / 60, whole % 60);
}

std::string Timer::formatPassed() const
{
    return formatDuration(getPassedMs());
}

std::string Timer::formatPassedAndReset()
{
    std::string text = formatPassed();
    reset();
    return text;
}

namespace Platform {
std::string demangleTypeName(const char* mangled)
{
    if (!mangled)
        return {};
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free. Where it fails, the name is
    // returned as given.
    std::unique_ptr<char, void (*)(void*)> result(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && result ? std::string(result.get()) : std::string(mangled);
}
} // namespace Platform

} // namespace Ravelith

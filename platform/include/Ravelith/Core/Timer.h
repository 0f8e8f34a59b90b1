#pragma once

#include <chrono>
#include <string>
#include <typeinfo>

namespace Ravelith {

/// Measures elapsed wall time; can be paused.
class Timer
{
public:
    Timer() { reset(); }

    void reset();
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }

    double getPassedMs() const;
    /// The passed time, then starts again from 0.
    double getPassedMsAndReset();
    /// The passed time as text: "812 ms", "3.4 s", "2 min 5 s".
    std::string formatPassed() const;
    std::string formatPassedAndReset();

    static std::string formatDuration(double ms);

    /// Blocks the calling thread for at least the number of milliseconds (nothing for 0 or less).
    static void sleep(int milliseconds);

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_start;
    Clock::duration m_accumulated{};
    bool m_paused = false;
};

namespace Platform {
/// The readable name of a mangled type name ("N8Ravelith2ML4TestE" → "Ravelith::ML::Test"); the input when it
/// cannot be demangled.
std::string demangleTypeName(const char* mangled);
template <typename T>
std::string typeName()
{
    return demangleTypeName(typeid(T).name());
}
} // namespace Platform

} // namespace Ravelith

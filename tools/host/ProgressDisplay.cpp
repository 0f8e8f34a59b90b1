#include "ProgressDisplay.h"

#include <Ravelith/Core/Timer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Ravelith::Tool {

namespace {

using Clock = std::chrono::steady_clock;

/// Back to the start of the line and clear it.
constexpr const char* kClearLine = "\r\x1b[K";
/// The shortest time between two redraws on a terminal, and the longest while a task runs.
constexpr auto kRedrawPause = std::chrono::milliseconds(100);
constexpr auto kRedrawAtLeast = std::chrono::seconds(1);

/// Standard error as every writer of the host shares it: the lock that keeps lines whole and the progress line
/// that stands on the terminal (empty when none does).
struct Console
{
    std::mutex mutex;
    std::string standing;
};

Console& console()
{
    static Console c;
    return c;
}

void writeAll(const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

/// The line written under the console's lock: the standing line cleared before it and drawn again after it.
void writeLineLocked(Console& c, const std::string& line)
{
    std::string out;
    if (!c.standing.empty())
        out += kClearLine;
    out += line;
    out += '\n';
    out += c.standing;
    writeAll(out);
}

/// "m:ss", or "h:mm:ss" from an hour on.
std::string clockTime(double seconds)
{
    const long long whole = static_cast<long long>(std::max(0.0, seconds));
    if (whole >= 3600)
        return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

/// The columns of the terminal on standard error; 80 when it does not say.
size_t terminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

/// The text cut to at most `bytes` bytes, not inside a UTF-8 sequence.
std::string cutTo(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool standardErrorIsTerminal()
{
    if (!isatty(STDERR_FILENO))
        return false;
    const char* term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

} // namespace

double progressLineInterval()
{
    if (const char* text = std::getenv("RAVELITH_PROGRESS_INTERVAL"))
    {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds >= 0.0 && seconds < 1e6)
            return seconds;
    }
    return 5.0;
}

void writeErrorLine(const std::string& line)
{
    Console& c = console();
    std::lock_guard lock(c.mutex);
    writeLineLocked(c, line);
}

class ProgressDisplay::Impl
{
public:
    explicit Impl(const HostOptions& options)
        : m_enabled(!options.quiet)
        , m_terminal(m_enabled && standardErrorIsTerminal())
        , m_interval(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(progressLineInterval())))
    {
        if (m_terminal)
            m_ticker = std::thread([this] { tick(); });
    }

    ~Impl()
    {
        Console& c = console();
        {
            std::lock_guard lock(c.mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_ticker.joinable())
            m_ticker.join();
        std::lock_guard lock(c.mutex);
        if (m_terminal && !c.standing.empty())
        {
            writeAll(kClearLine);
            c.standing.clear();
        }
    }

    void started(const Task& task)
    {
        if (!m_enabled)
            return;
        Console& c = console();
        std::lock_guard lock(c.mutex);
        const Clock::time_point now = Clock::now();
        m_tasks.push_back({&task, task.description(), task.currentStep(), task.numSteps(), now, now, 0});
        if (m_terminal)
        {
            draw(c, now);
            m_wake.notify_all();
        }
        else if (!task.description().empty())
            writeLineLocked(c, "  " + task.description());
    }

    void updated(const Task& task)
    {
        onShown(task, [&](Console& c, Shown& shown, Clock::time_point now) {
            if (task.description() != shown.description)
            {
                shown.description = task.description();
                if (m_terminal)
                    draw(c, now);
                else if (!shown.description.empty())
                    writeLineLocked(c, "  " + shown.description);
                return;
            }
            if (m_terminal)
            {
                // Only the task shown matters; the ticker draws what waits within the pause.
                if (&shown == &m_tasks.back())
                {
                    if (now - m_lastDraw >= kRedrawPause)
                        draw(c, now);
                    else
                        m_pending = true;
                }
                return;
            }
            if (now - shown.lastLine >= m_interval && shown.step != shown.stepOfLastLine)
            {
                shown.lastLine = now;
                shown.stepOfLastLine = shown.step;
                writeLineLocked(c, "  " + shown.description + " " + counters(shown, now));
            }
        });
    }

    void ended(const Task& task)
    {
        onShown(task, [&](Console& c, Shown& shown, Clock::time_point now) {
            std::string line = "  " + (shown.description.empty() ? std::string("Working") : shown.description);
            if (shown.steps > 0)
                line += fmt::format(" {}/{}", shown.step, shown.steps);
            line += " in " +
                    Timer::formatDuration(std::chrono::duration<double, std::milli>(now - shown.start).count());
            m_tasks.erase(m_tasks.begin() + (&shown - m_tasks.data()));
            if (!m_terminal)
            {
                writeLineLocked(c, line);
                return;
            }
            // The ended task's line gives way to its end line, with the next task's line (if any) below it.
            c.standing.clear();
            writeAll(std::string(kClearLine) + line + "\n");
            if (!m_tasks.empty())
                draw(c, now);
        });
    }

private:
    struct Shown
    {
        const Task* task;
        std::string description;
        int step;
        int steps;
        Clock::time_point start;
        Clock::time_point lastLine; ///< the last line of a log
        int stepOfLastLine;
    };

    /// Runs `f(console, record, now)` under the console's lock with the record of the task, its steps brought up to
    /// date; nothing for a task that is not shown.
    template <typename F>
    void onShown(const Task& task, F f)
    {
        if (!m_enabled)
            return;
        Console& c = console();
        std::lock_guard lock(c.mutex);
        for (Shown& shown : m_tasks)
            if (shown.task == &task)
            {
                shown.step = task.currentStep();
                shown.steps = task.numSteps();
                f(c, shown, Clock::now());
                return;
            }
    }

    /// "k/n (p%), m:ss elapsed, about m:ss left"; only the time while the number of steps is unknown.
    static std::string counters(const Shown& shown, Clock::time_point now)
    {
        const double elapsed = std::chrono::duration<double>(now - shown.start).count();
        if (shown.steps <= 0)
            return fmt::format("{} elapsed", clockTime(elapsed));
        const int step = std::clamp(shown.step, 0, shown.steps);
        std::string text = fmt::format("{}/{} ({}%), {} elapsed", step, shown.steps,
                                       static_cast<int>(100.0 * step / shown.steps), clockTime(elapsed));
        if (step > 0)
            text += fmt::format(", about {} left", clockTime(elapsed * (shown.steps - step) / step));
        return text;
    }

    /// Draws the line of the last task started over the standing line, cut to the terminal's width (the task's
    /// text first gives way, then the counters).
    void draw(Console& c, Clock::time_point now)
    {
        m_lastDraw = now;
        m_pending = false;
        if (m_tasks.empty())
            return;
        const Shown& shown = m_tasks.back();
        const std::string numbers = counters(shown, now);
        std::string text = shown.description.empty() ? std::string("Working") : shown.description;
        const size_t width = terminalColumns() - 1;
        const size_t fixed = 2 + 1 + numbers.size();
        if (fixed + text.size() > width)
            text = width > fixed + 3 ? cutTo(text, width - fixed - 3) + "..." : std::string();
        c.standing = cutTo("  " + text + (text.empty() ? "" : " ") + numbers, width);
        writeAll(kClearLine + c.standing);
    }

    void tick()
    {
        Console& c = console();
        std::unique_lock lock(c.mutex);
        while (!m_stopping)
        {
            if (m_tasks.empty())
            {
                m_wake.wait(lock);
                continue;
            }
            m_wake.wait_for(lock, kRedrawPause);
            const Clock::time_point now = Clock::now();
            if (!m_stopping && !m_tasks.empty() && (m_pending || now - m_lastDraw >= kRedrawAtLeast))
                draw(c, now);
        }
    }

    const bool m_enabled;
    const bool m_terminal;
    const Clock::duration m_interval;
    // Guarded by the console's lock.
    std::vector<Shown> m_tasks;
    Clock::time_point m_lastDraw;
    bool m_pending = false;
    bool m_stopping = false;
    std::condition_variable m_wake;
    std::thread m_ticker;
};

ProgressDisplay::ProgressDisplay(const HostOptions& options) : m_impl(std::make_unique<Impl>(options)) {}

ProgressDisplay::~ProgressDisplay() = default;

void ProgressDisplay::taskStarted(const Task& task)
{
    m_impl->started(task);
}

void ProgressDisplay::taskUpdated(const Task& task)
{
    m_impl->updated(task);
}

void ProgressDisplay::taskEnded(const Task& task)
{
    m_impl->ended(task);
}

} // namespace Ravelith::Tool

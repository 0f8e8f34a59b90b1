#include "ProgressDisplay.h"

#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/ImageSize.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Ravelith::Tool {

namespace {

using Clock = std::chrono::steady_clock;

/// Back to the start of the line and clear it.
constexpr const char* kClearLine = "\r\x1b[K";
/// The shortest time between two redraws on a terminal, and the longest while a task runs.
constexpr auto kRedrawPause = std::chrono::milliseconds(100);
constexpr auto kRedrawAtLeast = std::chrono::seconds(1);

/// Standard error as every writer of the host shares it: the lock that keeps lines whole, the progress line that
/// stands on the terminal (empty when none does) and how the display that drew it draws it anew.
struct Console
{
    std::mutex mutex;
    std::string standing;
    std::function<void()> redraw;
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

/// The line written under the console's lock: the standing line cleared before it and drawn again after it, from
/// the state of its task now (the line drawn before may tell of a step that has ended since).
void writeLineLocked(Console& c, const std::string& text, bool keepLineBreaks = false)
{
    const std::string line = withControlCharactersShown(text, keepLineBreaks);
    if (c.standing.empty())
    {
        writeAll(line + "\n");
        return;
    }
    writeAll(kClearLine + line + "\n");
    if (c.redraw)
        c.redraw();
    else
        writeAll(c.standing);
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

/// The seconds that the text gives (0 or more, below 1000000); none for another text.
std::optional<double> intervalOf(const char* text)
{
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end != text && *end == '\0' && seconds >= 0.0 && seconds < 1e6)
        return seconds;
    return std::nullopt;
}

/// Names, once, an interval of the environment that is not used as it gives no number of seconds; an empty one is
/// taken as none.
void warnOfAnUnreadInterval()
{
    static std::once_flag once;
    const char* text = std::getenv("RAVELITH_PROGRESS_INTERVAL");
    if (!text || *text == '\0' || intervalOf(text))
        return;
    std::call_once(once, [&] {
        writeErrorLine(fmt::format("warning: RAVELITH_PROGRESS_INTERVAL={}: not a number of seconds (0 or more, below "
                                   "1000000); progress lines come every 5 seconds",
                                   text));
    });
}

} // namespace

double progressLineInterval()
{
    if (const char* text = std::getenv("RAVELITH_PROGRESS_INTERVAL"))
        if (const auto seconds = intervalOf(text))
            return *seconds;
    return 5.0;
}

void writeErrorLine(const std::string& line)
{
    Console& c = console();
    std::lock_guard lock(c.mutex);
    writeLineLocked(c, line);
}

void writeErrorText(const std::string& text)
{
    Console& c = console();
    std::lock_guard lock(c.mutex);
    writeLineLocked(c, text, true);
}

class ProgressDisplay::Impl
{
public:
    explicit Impl(const HostOptions& options)
        : m_enabled(!options.quiet)
        , m_terminal(m_enabled && standardErrorIsTerminal())
        , m_interval(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(progressLineInterval())))
        , m_lastLine(Clock::now())
    {
        if (!m_enabled)
            return;
        if (!m_terminal)
            warnOfAnUnreadInterval();
        if (m_terminal)
        {
            Console& c = console();
            std::lock_guard lock(c.mutex);
            m_redrawBefore = std::move(c.redraw);
            c.redraw = [this] { draw(console(), Clock::now(), false); };
        }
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
        if (!m_terminal)
            return;
        c.redraw = std::move(m_redrawBefore);
        if (!c.standing.empty())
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
        Shown shown;
        shown.task = &task;
        shown.description = task.description();
        shown.step = shown.phaseStep = shown.stepOfLastLine = task.currentStep();
        shown.steps = task.numSteps();
        shown.bytes = task.byteCount();
        shown.phaseStart = now;
        m_tasks.push_back(shown);
        if (m_terminal)
            draw(c, now);
        else
            startLine(c, m_tasks.back(), now);
        m_wake.notify_all();
    }

    void updated(const Task& task)
    {
        onShown(task, [&](Console& c, Shown& shown, Clock::time_point now) {
            if (task.description() != shown.description)
            {
                // A new text is a new phase of the task: the one before ends with its own line and time, and the
                // steps of the task are phases, whose rate tells nothing of the time left.
                endLine(c, shown, now, false);
                shown.description = task.description();
                shown.phaseStart = now;
                shown.phaseStep = shown.stepOfLastLine = shown.step;
                shown.rateFrom.reset();
                shown.phased = true;
                if (m_terminal)
                {
                    if (&shown == &m_tasks.back())
                        draw(c, now);
                }
                else
                    startLine(c, shown, now);
                return;
            }
            // Lines and redraws for a step come from the ticker, so that the step that ends a phase, which comes
            // just before the new text, is not shown as work still to do.
            if (m_terminal && &shown == &m_tasks.back())
                m_pending = true;
        });
    }

    void ended(const Task& task)
    {
        onShown(task, [&](Console& c, Shown& shown, Clock::time_point now) {
            const bool wasShown = &shown == &m_tasks.back();
            endLine(c, shown, now, true);
            m_tasks.erase(m_tasks.begin() + (&shown - m_tasks.data()));
            if (!wasShown || m_tasks.empty())
                return;
            // The task shown again has waited for the one that ended, which was likely the work of its current
            // step: its rate is stale until its step moves.
            m_tasks.back().estimable = false;
            if (m_terminal)
                draw(c, now);
        });
    }

private:
    struct Shown
    {
        const Task* task = nullptr;
        std::string description;
        int step = 0;
        int steps = 0;
        uint64_t bytes = 0;
        Clock::time_point phaseStart; ///< when the task, or its current text, started
        int phaseStep = 0;            ///< the step then
        bool phased = false;          ///< the text changed: the steps are phases
        bool estimable = true;        ///< false while the rate is stale (see ended())
        /// When the step first moved in this phase, and to which step: the rate is measured from there, so that the
        /// time before any step (setting up, or a writer encoding before it writes) does not count as theirs.
        std::optional<std::pair<Clock::time_point, int>> rateFrom;
        int stepOfLastLine = 0; ///< the step of the task's last line on a log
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
                const Clock::time_point now = Clock::now();
                if (task.currentStep() != shown.step)
                {
                    shown.estimable = true;
                    if (!shown.rateFrom && task.currentStep() > shown.phaseStep)
                        shown.rateFrom = std::make_pair(now, task.currentStep());
                }
                shown.step = task.currentStep();
                shown.steps = task.numSteps();
                shown.bytes = task.byteCount();
                f(c, shown, now);
                return;
            }
    }

    /// The task's text on one line, as every line of the display shows it.
    static std::string textOf(const Shown& shown)
    {
        return shown.description.empty() ? std::string("Working")
                                         : withControlCharactersShown(shown.description, false);
    }

    /// "k/n", or the bytes done of all ("12.0 MiB/440.0 MiB") for a task that counts bytes.
    static std::string amount(const Shown& shown, int step)
    {
        if (shown.bytes == 0)
            return fmt::format("{}/{}", step, shown.steps);
        const double done = static_cast<double>(shown.bytes) * step / shown.steps;
        return byteSizeText(done) + "/" + byteSizeText(static_cast<double>(shown.bytes));
    }

    /// "k/n (p%), m:ss elapsed, about m:ss left" of the current phase; only the time while the number of steps is
    /// unknown. The estimate is the rate of the steps done in this phase since its first step, and only where it can
    /// tell something: not for a task whose steps are phases, nor while the rate is stale, nor on the last step. With
    /// `shorter`, the forms that narrower lines take, each shorter than the one before: without the elapsed time,
    /// without the estimate, the percentage alone.
    static std::string counters(const Shown& shown, Clock::time_point now, std::vector<std::string>* shorter = nullptr)
    {
        const double elapsed = std::chrono::duration<double>(now - shown.phaseStart).count();
        const std::string since = clockTime(elapsed);
        if (shown.steps <= 0)
            return since + " elapsed";
        const int step = std::clamp(shown.step, 0, shown.steps);
        const std::string percent = fmt::format("{}%", static_cast<int>(100.0 * step / shown.steps));
        const std::string done = fmt::format("{} ({})", amount(shown, step), percent);
        std::string left;
        if (shown.rateFrom && !shown.phased && shown.estimable && step > shown.rateFrom->second && step < shown.steps)
        {
            const double measured = std::chrono::duration<double>(now - shown.rateFrom->first).count();
            left = fmt::format("about {} left",
                               clockTime(measured * (shown.steps - step) / (step - shown.rateFrom->second)));
        }
        if (shorter)
        {
            if (!left.empty())
                shorter->push_back(done + ", " + left);
            shorter->push_back(done);
            shorter->push_back(percent);
        }
        return done + ", " + since + " elapsed" + (left.empty() ? "" : ", " + left);
    }

    /// A log's line for a task that starts, or a phase of it: its text, when it has one.
    void startLine(Console& c, const Shown& shown, Clock::time_point now)
    {
        if (shown.description.empty())
            return;
        writeLineLocked(c, "  " + textOf(shown));
        m_lastLine = now;
    }

    /// "<text> k/n in <time>" for the task's current phase, which ends (for a task that counts bytes, the bytes;
    /// all of them once done). On a terminal the task's own line gives way to it. A phase without a text ends
    /// without a line, as it started, unless the task ends with it.
    void endLine(Console& c, const Shown& shown, Clock::time_point now, bool taskEnds)
    {
        if (shown.description.empty() && !taskEnds)
            return;
        std::string line = "  " + textOf(shown);
        if (shown.steps > 0)
        {
            const int step = std::clamp(shown.step, 0, shown.steps);
            line += " " + (shown.bytes > 0 && step == shown.steps ? byteSizeText(static_cast<double>(shown.bytes))
                                                                  : amount(shown, step));
        }
        line += " in " +
                Timer::formatDuration(std::chrono::duration<double, std::milli>(now - shown.phaseStart).count());
        m_lastLine = now;
        if (!m_terminal || &shown != &m_tasks.back())
        {
            writeLineLocked(c, line);
            return;
        }
        c.standing.clear();
        writeAll(std::string(kClearLine) + line + "\n");
    }

    /// Draws the line of the last task started over the standing line (or, with overStanding false, on the empty
    /// line where the cursor stands), cut to the terminal's width: the numbers take a shorter form while the whole
    /// text does not fit beside them, then the text gives way (to a part of it beside the shortest form), then the
    /// line is cut.
    void draw(Console& c, Clock::time_point now, bool overStanding = true)
    {
        m_lastDraw = now;
        m_pending = false;
        if (m_tasks.empty())
            return;
        const Shown& shown = m_tasks.back();
        std::vector<std::string> forms;
        const std::string full = counters(shown, now, &forms);
        forms.insert(forms.begin(), full);
        const std::string text = textOf(shown);
        const size_t width = terminalColumns() - 1;
        const auto fits = [&](const std::string& t, const std::string& numbers) {
            return 2 + t.size() + 1 + numbers.size() <= width;
        };
        std::string line;
        for (const std::string& numbers : forms)
            if (fits(text, numbers))
            {
                line = "  " + text + " " + numbers;
                break;
            }
        if (line.empty())
        {
            const std::string& numbers = forms.back();
            constexpr size_t kShortestText = 8;
            line = width >= 2 + kShortestText + 3 + 1 + numbers.size()
                       ? "  " + cutTo(text, width - 2 - 3 - 1 - numbers.size()) + "... " + numbers
                       : "  " + text + " " + numbers;
        }
        c.standing = cutTo(line, width);
        writeAll(overStanding ? kClearLine + c.standing : c.standing);
    }

    /// A log's lines of the tasks whose steps moved since their last line, outer tasks first, once the interval
    /// has passed since the last line.
    void logLines(Console& c, Clock::time_point now)
    {
        if (now - m_lastLine < m_interval)
            return;
        bool wrote = false;
        for (Shown& shown : m_tasks)
            if (shown.step != shown.stepOfLastLine)
            {
                shown.stepOfLastLine = shown.step;
                writeLineLocked(c, "  " + textOf(shown) + " " + counters(shown, now));
                wrote = true;
            }
        if (wrote)
            m_lastLine = now;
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
            if (m_stopping || m_tasks.empty())
                continue;
            if (!m_terminal)
                logLines(c, now);
            // A step that waits is drawn once the pause since the last redraw is over (the ticker may be woken
            // sooner, by a task that starts), so that the line is drawn at most 10 times a second.
            else if ((m_pending && now - m_lastDraw >= kRedrawPause) || now - m_lastDraw >= kRedrawAtLeast)
                draw(c, now);
        }
    }

    const bool m_enabled;
    const bool m_terminal;
    const Clock::duration m_interval;
    // Guarded by the console's lock.
    Clock::time_point m_lastLine; ///< the last line of a log
    std::vector<Shown> m_tasks;
    Clock::time_point m_lastDraw;
    bool m_pending = false;
    bool m_stopping = false;
    std::function<void()> m_redrawBefore; ///< the console's redraw when this display took it over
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

#pragma once

#include <Ravelith/Core/Format.h>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Ravelith::Log {

/// Numeric levels: 0 trace, 1 details, 2 information, 3 warning, 4 error.
enum Level : int
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
};

/// Messages below this level are dropped before anything else is asked.
extern std::atomic<int> g_globalLevel;

/// True when a message of this level in this category would be written.
/// Checks the global level and the per-category filters.
bool isAccepted(int level, std::string_view category);

/// Hands a finished message to every sink without filtering. A building block of write(), which asks
/// isAccepted first; code outside the logger writes its lines with write().
void log(int level, std::string_view category, std::string_view text, std::string_view file = {}, int line = -1);

/// Minimum level for every category that starts with the given prefix; the longest prefix wins.
void setCategoryLevel(std::string_view categoryPrefix, int level);
void clearCategoryLevels();

struct Entry
{
    int level = 0;
    std::string category;
    std::string text;
};

/// A receiver of log messages. Sinks are called under the logger's lock, in the order they were added.
class Sink
{
public:
    virtual ~Sink();
    virtual void write(const Entry& entry) = 0;
};

void addSink(Sink* sink);
void removeSink(Sink* sink);
/// Whether messages also go to standard error (on by default).
void setConsoleOutput(bool enabled);

/// Messages kept in the order they came, with the queries of a capture.
class EntryRecord
{
public:
    EntryRecord() = default;
    EntryRecord(const EntryRecord&) = delete;
    EntryRecord& operator=(const EntryRecord&) = delete;

    std::vector<Entry> entries() const;
    /// Entries whose text contains the given text (and matching level/category when given).
    size_t count(std::string_view textPart, int level = -1, std::string_view category = {}) const;
    bool contains(std::string_view textPart, int level = -1, std::string_view category = {}) const
    {
        return count(textPart, level, category) > 0;
    }
    bool empty() const;
    void clear();
    /// The entries kept so far, which are no longer kept.
    std::vector<Entry> take();

protected:
    ~EntryRecord() = default;
    void add(const Entry& entry);

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

/// Records every message that reaches the sinks while it lives; for tests.
class CaptureSink : public Sink, public EntryRecord
{
public:
    CaptureSink();
    ~CaptureSink() override;

    void write(const Entry& entry) override;
};

/// While it lives, takes the messages of its level and above that are logged on the thread that made it; those of
/// other threads never reach it. The scopes of a thread nest, and a message reaches them from the innermost
/// outwards. A recording scope keeps a copy and lets the message go on, to the outer scopes and then to the sinks.
/// A holding scope keeps the message back: neither the outer scopes nor the sinks see it, unless it is written again
/// with replay(), on this thread or on another. Messages below the scope's level pass it as if it were not there.
/// A scope is made and destroyed on one thread, the innermost first.
class ThreadScope : public EntryRecord
{
public:
    enum Mode
    {
        Record,
        Hold,
    };
    explicit ThreadScope(Mode mode = Record, int level = Error);
    ~ThreadScope();

private:
    friend void log(int, std::string_view, std::string_view, std::string_view, int);

    Mode m_mode;
    int m_level;
    ThreadScope* m_outer;
};

/// Writes the messages on the calling thread as if they were logged there now, in their order: they reach that
/// thread's scopes and the sinks. A message above `mostLevel` is written at that level, and only when that level is
/// accepted for its category.
void replay(const std::vector<Entry>& entries, int mostLevel = Fatal);

/// Writes the messages on the calling thread past all of its scopes, straight to the sinks, as replay() writes them
/// where no scope is: for messages that belong to none of the work that the thread's scopes watch.
void replayPastScopes(const std::vector<Entry>& entries);

/// What work that holdWhile() ran left behind: the messages it logged on its thread, held back, and the exception
/// that it raised (none when it returned).
struct HeldMessages
{
    std::vector<Entry> messages;
    std::exception_ptr failure;

    /// Writes the messages on the calling thread (replay, with the level given), then raises the failure when there
    /// is one.
    void release(int mostLevel = Fatal) const;
};

/// Runs the work in a holding scope of the level (messages below it pass) and gives what it left; its exception is
/// kept, not raised.
template <typename Work>
HeldMessages holdWhile(Work&& work, int level = Warning)
{
    HeldMessages held;
    ThreadScope scope(ThreadScope::Hold, level);
    try
    {
        std::forward<Work>(work)();
    }
    catch (...)
    {
        held.failure = std::current_exception();
    }
    held.messages = scope.take();
    return held;
}

/// Writes a log line: the "{}" placeholders of the format are filled from the arguments only when a message of
/// this level in this category is accepted, so that nothing is formatted for a dropped message. Arguments are
/// still evaluated by the caller: pass cheap values (strings, numbers, exceptions, fmt::join views), not texts
/// built ahead. A text that may hold braces is passed as an argument ("{}", text), never as the format.
template <typename... Args>
inline void write(int level, std::string_view category, fmt::format_string<Args...> format, Args&&... args)
{
    if (g_globalLevel.load(std::memory_order_relaxed) > level || !isAccepted(level, category))
        return;
    log(level, category, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace Ravelith::Log

/// An exception (of any class derived from std::exception) given to Log::write stands for its what() text, which
/// is asked for only when the line is written:
///     Log::write(Log::Error, category, "Cannot read: {}", e);
template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<std::exception, T>>>
{
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const std::exception& e, fmt::format_context& ctx) const
    {
        return fmt::format_to(ctx.out(), "{}", e.what());
    }
};

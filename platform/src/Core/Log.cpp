/*
 * Passes log messages to the calling thread's scopes first, then to stderr and the registered
 * sinks. log() walks a thread-local linked list of ThreadScope objects from the innermost outward,
 * and a Hold scope that takes a message ends its journey. What gets past is written under the one
 * mutex of a process-wide state. log() applies no global or category threshold itself;
 * isAccepted() answers that separately. Recorded entries can be sent through log() again with
 * replay().
 */
#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace Ravelith::Log {

std::atomic<int> g_globalLevel{Info};

namespace {

// The mutex guards the sinks, the category levels and the console switch; hasCategoryLevels is
// written under it but read without it.
struct LogState
{
    std::mutex mutex;
    std::vector<Sink*> sinks;
    std::map<std::string, int, std::less<>> categoryLevels;
    std::atomic<bool> hasCategoryLevels{false};
    bool console = true;
};

// Reached from static initialisation and destruction: never destroyed.
LogState& state()
{
    static auto* s = new LogState;
    return *s;
}

const char* levelName(int level)
{
    switch (level)
    {
        case Trace: return "TRACE";
        case Debug: return "DEBUG";
        case Info: return "INFO";
        case Warning: return "WARN";
        case Error: return "ERROR";
        default: return "FATAL";
    }
}

} // namespace

// The global level is a floor that a category can raise but not lower. Above it the longest
// matching prefix decides: with "Net" at Warning and "Net.Http" at Info, an Info message passes
// for "Net.Http" but not for "Net.Ftp". Prefixes are plain text, so "Net" also matches "Network".
bool isAccepted(int level, std::string_view category)
{
    if (level < g_globalLevel.load(std::memory_order_relaxed))
        return false;
    auto& s = state();
    // Spares callers the mutex while no category level is set.
    if (!s.hasCategoryLevels.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(s.mutex);
    size_t bestLength = 0;
    int minLevel = -1;
    for (const auto& [prefix, lvl] : s.categoryLevels)
    {
        if (category.substr(0, prefix.size()) == prefix && (minLevel < 0 || prefix.size() >= bestLength))
        {
            bestLength = prefix.size();
            minLevel = lvl;
        }
    }
    return minLevel < 0 || level >= minLevel;
}

namespace {
/// The innermost scope of the thread; a plain pointer, so that messages logged while the thread ends find it too.
thread_local ThreadScope* t_innermostScope = nullptr;
} // namespace

void log(int level, std::string_view category, std::string_view text, std::string_view file, int line)
{
    Entry entry{level, std::string(category), std::string(text)};
    for (ThreadScope* scope = t_innermostScope; scope; scope = scope->m_outer)
    {
        // A message below a scope's level passes it by, even a Hold scope, and goes on to the next
        // outer one.
        if (level < scope->m_level)
            continue;
        scope->add(entry);
        if (scope->m_mode == ThreadScope::Hold)
            return;
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.console)
    {
        if (!file.empty())
            std::fprintf(stderr, "[%s] %.*s: %.*s (%.*s:%d)\n", levelName(level), int(category.size()), category.data(),
                         int(text.size()), text.data(), int(file.size()), file.data(), line);
        else
            std::fprintf(stderr, "[%s] %.*s: %.*s\n", levelName(level), int(category.size()), category.data(),
                         int(text.size()), text.data());
    }
    // Sinks run with the mutex held, so write() must not add or remove sinks or log past the
    // scopes: the mutex is not recursive.
    for (Sink* sink : s.sinks)
        sink->write(entry);
}

void setCategoryLevel(std::string_view categoryPrefix, int level)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.categoryLevels[std::string(categoryPrefix)] = level;
    s.hasCategoryLevels = true;
}

void clearCategoryLevels()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.categoryLevels.clear();
    s.hasCategoryLevels = false;
}

Sink::~Sink() = default;

// Null and already registered sinks are ignored. The pointer is not owned, so the sink must be
// removed before it dies.
void addSink(Sink* sink)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (sink && std::find(s.sinks.begin(), s.sinks.end(), sink) == s.sinks.end())
        s.sinks.push_back(sink);
}

void removeSink(Sink* sink)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.erase(std::remove(s.sinks.begin(), s.sinks.end(), sink), s.sinks.end());
}

void setConsoleOutput(bool enabled)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.console = enabled;
}

void EntryRecord::add(const Entry& entry)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
}

std::vector<Entry> EntryRecord::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

// A negative level, an empty category or an empty text part matches everything; the category is
// compared whole, not as a prefix.
size_t EntryRecord::count(std::string_view textPart, int level, std::string_view category) const
{
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.text.find(textPart) != std::string::npos && (level < 0 || e.level == level) &&
               (category.empty() || e.category == category);
    }));
}

bool EntryRecord::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.empty();
}

void EntryRecord::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

// Copies nothing and empties the record under one lock, so no entry added by another thread falls
// between reading and clearing.
std::vector<Entry> EntryRecord::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_entries, {});
}

CaptureSink::CaptureSink()
{
    addSink(this);
}

CaptureSink::~CaptureSink()
{
    removeSink(this);
}

void CaptureSink::write(const Entry& entry)
{
    add(entry);
}

ThreadScope::ThreadScope(Mode mode, int level) : m_mode(mode), m_level(level), m_outer(t_innermostScope)
{
    t_innermostScope = this;
}

// Walking the links themselves lets one assignment unlink the head or a scope further out.
ThreadScope::~ThreadScope()
{
    // Unlinked wherever it stands, should an outer scope end first.
    for (ThreadScope** link = &t_innermostScope; *link; link = &(*link)->m_outer)
        if (*link == this)
        {
            *link = m_outer;
            break;
        }
}

// Only entries lowered by the cap are checked again, at their new level: an Error capped to
// Warning is dropped where the category asks for Error.
void replay(const std::vector<Entry>& entries, int mostLevel)
{
    for (const Entry& entry : entries)
    {
        const int level = std::min(entry.level, mostLevel);
        if (level != entry.level && !isAccepted(level, entry.category))
            continue;
        log(level, entry.category, entry.text);
    }
}

// Empties the thread's scope list for the replay, so that not even a Hold scope catches the
// entries, and restores it on an exception too.
void replayPastScopes(const std::vector<Entry>& entries)
{
    ThreadScope* const innermost = std::exchange(t_innermostScope, nullptr);
    try
    {
        replay(entries);
    }
    catch (...)
    {
        t_innermostScope = innermost;
        throw;
    }
    t_innermostScope = innermost;
}

// Messages go out before the failure is rethrown. Nothing is cleared, so a second call repeats
// both.
void HeldMessages::release(int mostLevel) const
{
    replay(messages, mostLevel);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Ravelith::Log

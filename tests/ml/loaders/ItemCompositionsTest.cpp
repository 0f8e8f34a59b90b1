// Every composition of the loaders of the registry hands out what making an item logged once, with that item, and
// fails an item by its own error alone: every ordered pair of loaders (each in each of its modes, and a loader written
// to the loaders' interface as a caller writes one), and triples drawn from a seed that the test prints, over a source
// whose row 3 fails, or whose rows 3 and 5 (the last) are emptied by an error of their reader, are read with a warning,
// or log an error and are dropped by a filter. Each run is compared with the same composition over rows made whole: the
// frames of the items not made from those rows come in the same order, every message of a reading of them stands once,
// with the first item handed out that was made from that reading, an error fails that item or, where no such item is
// handed out, the run, never another item; and a prefetch put at any place of the composition, or more threads, change
// nothing of what the consumer sees; nor does who asks the root: the caller's own next(), or a map function of another
// pipeline that draws from it, meet what the consumer's dataset hands out.
#include "NumberedReader.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string_view>

#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

// A named namespace: the files of a folder's tests are compiled together.
namespace ItemCompositionsTesting {

constexpr const char* kCategory = "ML.ItemCompositions";
constexpr int kRows = 5;
/// The rows that are not whole: one in the middle, and the last (what comes after it is the end).
constexpr int kBad = 3;
constexpr int kLastBad = kRows;
bool isBad(int row)
{
    return row == kBad || row == kLastBad;
}
/// Whether the text names a row that is not whole.
bool namesBad(const std::string& text)
{
    return text.find(fmt::format("row {}", kBad)) != std::string::npos ||
           text.find(fmt::format("row {}", kLastBad)) != std::string::npos;
}
/// The calls a run makes at most, as `pipeline --take` does.
constexpr int kTake = 40;
/// Added to the value of an item that a filter of the compositions drops.
constexpr int kDropMark = 1000;

/// What the rows that are not whole are.
enum class Kind
{
    Fails,
    Empties,
    Warns,
    Dropped,
};
constexpr Kind kKinds[] = {Kind::Fails, Kind::Empties, Kind::Warns, Kind::Dropped};

const char* nameOf(Kind kind)
{
    switch (kind)
    {
        case Kind::Fails: return "row 3 fails as it is read";
        case Kind::Empties: return "rows 3 and 5 are emptied by an error of their reader";
        case Kind::Warns: return "rows 3 and 5 are read with a warning";
        case Kind::Dropped: return "rows 3 and 5 log an error and are dropped by a filter";
    }
    return "";
}

/// Who asks the root of the pipeline for its items.
enum class Driver
{
    /// The consumer, through the dataset (as the host's `pipeline` does).
    Consumer,
    /// The caller's own code, with the root's next().
    OwnNext,
    /// A map function of another pipeline, with the root's next(), as a mixing augmentation draws a second sample.
    InsideMap,
};

const char* nameOf(Driver driver)
{
    switch (driver)
    {
        case Driver::Consumer: return "the consumer";
        case Driver::OwnNext: return "the caller's own next()";
        case Driver::InsideMap: return "a map function of another pipeline";
    }
    return "";
}

/// The name of the item that the map function of another pipeline gives where the pipeline it draws from has ended.
constexpr const char* kDrawnEnd = "the drawn pipeline ended";

/// The value of the image of row r at its n-th reading: row and reading can be told from any frame made of it.
int idOf(int row, int reading)
{
    return row * 16 + reading;
}
int rowOf(int id)
{
    return (id % kDropMark) / 16;
}
int readingOf(int id)
{
    return (id % kDropMark) % 16;
}

/// How many times the readers of the run read rows 3 and 5 (by row), and how many times they were asked for row 3
/// where it fails.
std::atomic<int> g_readings[kRows + 1];
std::atomic<int> g_failuresOfBad{0};
int readingsOfBad()
{
    return g_readings[kBad] + g_readings[kLastBad];
}
/// A loader that asks its input again and again after a failure would do so for ever: the test ends there.
constexpr int kMostFailures = 1000;

/// The rows first … first + 4 of the source, written as a caller writes a reader of its own: row 3 (unless made
/// whole) is what its kind says; every reading of a row counts, and its messages name the row and the reading. An
/// item holds "image", of one 3×3 frame whose value is the row's id (idOf); a row to be dropped is marked.
class RowsReader : public DataReader
{
public:
    explicit RowsReader(const Properties& properties) : DataReader("RowsReader", false)
    {
        m_kind = static_cast<Kind>(properties.paramOr("kind", 0));
        m_first = properties.paramOr("first", 1);
        m_rows = properties.paramOr("rows", kRows);
        m_whole = properties.paramOr("whole", false);
        m_without = properties.paramOr("without", false);
        m_once = properties.paramOr("once", false);
    }

    std::optional<DataItem> next() override
    {
        while (m_without && m_position < m_rows && isBad(m_first + m_position))
            ++m_position;
        if (m_position >= m_rows)
            return std::nullopt;
        const int row = m_first + m_position;
        const bool bad = isBad(row);
        if (bad && !m_whole && m_kind == Kind::Fails && !(m_once && m_failed))
        {
            m_failed = true;
            if (++g_failuresOfBad > kMostFailures)
            {
                std::fprintf(stderr,
                             "row %d was asked for %d times after it failed: a loader asks a failing input "
                             "again and again\n",
                             row, kMostFailures);
                std::abort();
            }
            throw DataLoaderException(fmt::format("row {} fails", row));
        }
        ++m_position;
        const int reading = ++m_readings[row];
        if (bad)
            ++g_readings[row];
        int value = idOf(row, reading);
        if (bad && !m_whole)
        {
            const std::string at = fmt::format("row {} reading {}", row, reading);
            switch (m_kind)
            {
                case Kind::Warns: Log::write(Log::Warning, kCategory, "{}: read with a warning", at); break;
                case Kind::Empties:
                {
                    Log::write(Log::Warning, kCategory, "{}: warned before it emptied", at);
                    Log::write(Log::Error, kCategory, "{}: emptied by an error", at);
                    DataItem empty;
                    empty.setName(at);
                    return empty;
                }
                case Kind::Dropped: Log::write(Log::Error, kCategory, "{}: read with an error", at); break;
                case Kind::Fails: break;
            }
        }
        if (bad && m_kind == Kind::Dropped)
            value += kDropMark;
        auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 3, 3, 1));
        auto* pixels = TypedImage<float>::cast(image->mem());
        for (std::size_t i = 0; i < 9; ++i)
            pixels->setValue(i, static_cast<float>(value));
        auto set = std::make_shared<SharedImageSet>();
        set->add(image);
        DataItem item;
        item.set("image", set);
        return item;
    }
    std::optional<std::size_t> size() const override
    {
        int rows = m_rows;
        for (int row = m_first; row < m_first + m_rows; ++row)
            rows -= m_without && isBad(row) ? 1 : 0;
        return static_cast<std::size_t>(rows);
    }
    void reset() override { m_position = 0; }

private:
    Kind m_kind = Kind::Warns;
    int m_first = 1;
    int m_rows = kRows;
    bool m_whole = false;
    /// Leaves rows 3 and 5 out.
    bool m_without = false;
    /// Row 3 fails at its first reading alone, and is read at the next call, as after a passing fault.
    bool m_once = false;
    bool m_failed = false;
    int m_position = 0;
    std::map<int, int> m_readings;
};

/// A loader written to the loaders' interface as a caller writes one: it asks its input with its input's next() and
/// hands the item on.
class PassingLoader : public DataLoader
{
public:
    PassingLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
        : DataLoader("PassingLoader", std::move(inputs), false)
    {
        configure(&properties);
    }
    std::optional<DataItem> next() override { return singleUnderlyingLoader().next(); }
    std::optional<std::size_t> size() const override { return singleUnderlyingLoader().size(); }
};

constexpr const char* kPartsLoader = "compositions_passing";

/// A loader in one of its modes: the keys of its step, as a flow mapping holds them. Modes that differ in their
/// threads alone name the mode they must equal.
struct Mode
{
    std::string keys;
    int sameAs = -1;
};

struct LoaderRow
{
    std::string name;
    std::vector<Mode> modes;
};

const std::vector<LoaderRow>& loaderRows()
{
    static const std::vector<LoaderRow> rows = {
        {"batch", {{"batch_size: 2"}, {"batch_size: 3, pad: true, overlap: 1"}}},
        {"repeat", {{"num_epoch_repetitions: 2"}, {"num_epoch_repetitions: 1, num_item_repetitions: 2"}}},
        {"randomize", {{"buffer_size: 6, seed: 4"}, {"buffer_size: 2, num_item_repetitions: 2, seed: 1"}}},
        {"shuffle", {{"shuffle_buffer: 2, seed: 1"}, {"shuffle_buffer: -1, seed: 3"}}},
        {"map",
         {{"map_function_key: compositions_same"},
          {"map_function_key: compositions_same, num_parallel_calls: 3", 0},
          {"map_function_key: compositions_anew"}}},
        {"filter", {{"filter_function_key: compositions_unmarked"}}},
        {"filter_empty_element_content", {{"apply_to: [image]"}}},
        {"interleave", {{"mode: Alternate, reset: Smallest"}}},
        {"split", {{"num_items: -1"}, {"num_items: 1"}}},
        {"preprocess", {{"operation_sequence: [{Clip: {min: 0, max: 5000, apply_to: [image]}}]"}}},
        {"sample", {{"sampler_set: [{RandomROISampler: {roi_size: [2, 2, 1]}}], seed: 2"}}},
        {"cache",
         {{"lazy: false"}, {"lazy: true"}, {"lazy: true, num_threads: 3", 1}, {"lazy: false, compression_mode: All"}}},
        {"memory_cache", {{"lazy: false, num_threads: 2", -1}, {"lazy: true, compression_mode: All"}}},
        {"disk_cache", {{"location: DISK_CACHE, lazy: false"}, {"location: DISK_CACHE, lazy: true"}}},
        {"prefetch", {{"prefetch_size: 1"}, {"prefetch_size: 3"}}},
        {kPartsLoader, {{""}}},
    };
    return rows;
}

/// Pairs that the property leaves out, and why: none is.
const std::map<std::pair<std::string, std::string>, std::string>& leftOutPairs()
{
    static const std::map<std::pair<std::string, std::string>, std::string> pairs = {};
    return pairs;
}

/// A loader of the table in one of its modes.
struct Step
{
    std::size_t row;
    std::size_t mode;
};

std::string describe(const std::vector<Step>& steps)
{
    std::vector<std::string> parts;
    for (const Step& step : steps)
    {
        const LoaderRow& row = loaderRows()[step.row];
        const std::string& keys = row.modes[step.mode].keys;
        parts.push_back(keys.empty() ? row.name : fmt::format("{} ({})", row.name, keys));
    }
    return fmt::format("{}", fmt::join(parts, " > "));
}

/// A message as the consumer met it.
struct Message
{
    int level = 0;
    std::string category;
    std::string text;
    /// Whether it stood where the consumer's scope took it: with the item (an error fails it) or the failure.
    bool inScope = false;

    bool operator==(const Message& other) const = default;
};

/// One call of next(), as the consumer met it.
struct Call
{
    enum What
    {
        Item,
        End,
        Failure,
    } what = End;
    /// The ids of the frames of the item, in order; none for an item without an image.
    std::vector<int> frames;
    /// The name of an item without an image (the reading that emptied it).
    std::string nameOfEmpty;
    /// The exception of a failure.
    std::string exception;
    /// What the item fails by (DataItem::failure).
    std::string failure;
    /// Whether the item fails: by its records, or an error in the consumer's scope.
    bool fails = false;
    std::vector<Message> messages;
    /// How many times row 3 had been read once the call returned (of a run without read-ahead on other threads).
    int readingsOfBadAfter = 0;

    bool operator==(const Call& other) const
    {
        return what == other.what && frames == other.frames && nameOfEmpty == other.nameOfEmpty &&
               exception == other.exception && failure == other.failure && fails == other.fails &&
               messages == other.messages;
    }
    bool madeFromBad() const
    {
        return what == Item &&
               (frames.empty() || std::any_of(frames.begin(), frames.end(), [](int id) { return isBad(rowOf(id)); }));
    }
};

struct Outcome
{
    std::string refused;
    std::vector<Message> atBuild;
    std::vector<Call> calls;
    /// Messages written outside any call of the consumer (between calls, as the pipeline went).
    std::vector<Message> outside;
    /// How many times rows 3 and 5 were read, by row.
    std::map<int, int> readingsOf;
    int failuresOfBad = 0;
    /// How many times row 3 was read as the pipeline was built.
    int readingsOfBadAtBuild = 0;

    /// The first call in which row 3 was read (the number of calls before it); 0 when it was read as the pipeline was
    /// built, the number of calls when it was never read.
    std::size_t firstReadOfBad() const
    {
        if (readingsOfBadAtBuild > 0)
            return 0;
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].readingsOfBadAfter > 0)
                return i;
        return calls.size();
    }

    bool operator==(const Outcome& other) const
    {
        return refused == other.refused && atBuild == other.atBuild && calls == other.calls && outside == other.outside;
    }
    bool endedNormally() const { return refused.empty() && !calls.empty() && calls.back().what == Call::End; }
    bool failedByException() const { return !calls.empty() && calls.back().what == Call::Failure; }
    /// Whether the host's `pipeline` would end with a failure.
    bool fails() const
    {
        const auto error = [](const std::vector<Message>& messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [](const Message& m) { return m.level >= Log::Error; });
        };
        if (!refused.empty() || error(atBuild) || error(outside))
            return true;
        return std::any_of(calls.begin(), calls.end(), [&](const Call& call) {
            return call.what == Call::Failure || call.fails || error(call.messages);
        });
    }
};

/// Whether a run with a prefetch gives what the run without it gives: the same calls with the same messages in their
/// scopes, but a message past the scopes (of work for no item handed out: a row dropped or emptied) may stand with an
/// earlier call, as the prefetch read ahead, never with a later one.
bool sameWithPastMessagesEarlier(const Outcome& with, const Outcome& without)
{
    if (with.refused != without.refused || with.atBuild != without.atBuild || with.outside != without.outside ||
        with.calls.size() != without.calls.size())
        return false;
    // Each message past the scopes by the first call where it stands, and how many there are.
    struct Past
    {
        std::map<std::pair<int, std::string>, std::size_t> first;
        std::size_t count = 0;
    } pastWith, pastWithout;
    const auto scoped = [](const Call& call, Past& past, std::size_t at) {
        Call kept = call;
        kept.messages.clear();
        for (const Message& m : call.messages)
            if (m.inScope)
                kept.messages.push_back(m);
            else
            {
                past.first.emplace(std::make_pair(m.level, m.text), at);
                ++past.count;
            }
        return kept;
    };
    for (std::size_t i = 0; i < with.calls.size(); ++i)
        if (!(scoped(with.calls[i], pastWith, i) == scoped(without.calls[i], pastWithout, i)))
            return false;
    if (pastWith.count != pastWithout.count || pastWith.first.size() != pastWithout.first.size())
        return false;
    for (const auto& [message, at] : pastWithout.first)
    {
        const auto found = pastWith.first.find(message);
        if (found == pastWith.first.end() || found->second > at)
            return false;
    }
    return true;
}

/// Whether two runs give the same: the same calls, with the messages in the scopes in the same order and those past
/// them the same in each call (where each stands beside the others of its call is the driver's matter).
bool sameWhateverTheOrderPastTheScopes(const Outcome& a, const Outcome& b)
{
    if (a.refused != b.refused || a.atBuild != b.atBuild || a.outside != b.outside || a.calls.size() != b.calls.size())
        return false;
    const auto split = [](const Call& call) {
        Call scoped = call;
        scoped.messages.clear();
        // An item fails by what it carries, or by an error in the caller's scope (logged there, by code that holds no
        // messages back, as the caller's own loaders do); the first of them names what it fails by.
        for (const Message& m : call.messages)
            if (m.inScope && m.level >= Log::Error && scoped.failure.empty() && call.what == Call::Item)
            {
                scoped.fails = true;
                scoped.failure = m.text;
            }
        std::vector<std::pair<int, std::string>> past;
        for (const Message& m : call.messages)
            if (m.inScope)
                scoped.messages.push_back(m);
            else
                past.emplace_back(m.level, m.text);
        std::sort(past.begin(), past.end());
        return std::make_pair(scoped, past);
    };
    for (std::size_t i = 0; i < a.calls.size(); ++i)
        if (split(a.calls[i]) != split(b.calls[i]))
            return false;
    return true;
}

std::string describe(const Message& m)
{
    return fmt::format("{}{}", m.inScope ? "" : "(past) ", m.text);
}

std::string describe(const Call& call)
{
    std::string text;
    if (call.what == Call::End)
        text = "end";
    else if (call.what == Call::Failure)
        text = "failure '" + call.exception + "'";
    else if (call.frames.empty())
        text = "empty item '" + call.nameOfEmpty + "'";
    else
    {
        std::vector<std::string> frames;
        for (int id : call.frames)
            frames.push_back(fmt::format("{}.{}{}", rowOf(id), readingOf(id), id >= kDropMark ? "m" : ""));
        text = fmt::format("item {}", fmt::join(frames, "+"));
    }
    if (call.fails)
        text += " FAILS";
    std::vector<std::string> messages;
    for (const Message& m : call.messages)
        messages.push_back(describe(m));
    if (!messages.empty())
        text += fmt::format(" [{}]", fmt::join(messages, " | "));
    return text;
}

std::string describe(const Outcome& outcome)
{
    std::vector<std::string> built;
    for (const Message& m : outcome.atBuild)
        built.push_back(describe(m));
    if (!outcome.refused.empty())
        return fmt::format("refused: {} [{}]", outcome.refused, fmt::join(built, " | "));
    std::vector<std::string> calls;
    if (!built.empty())
        calls.push_back(fmt::format("built [{}]", fmt::join(built, " | ")));
    for (const Call& call : outcome.calls)
        calls.push_back(describe(call));
    std::string text = fmt::format("{}", fmt::join(calls, "; "));
    if (!outcome.outside.empty())
    {
        std::vector<std::string> outside;
        for (const Message& m : outcome.outside)
            outside.push_back(describe(m));
        text += fmt::format("; outside the calls [{}]", fmt::join(outside, " | "));
    }
    return text;
}

/// The frames of the items handed out, not made from a row that is not whole, in order: of the first `calls` calls.
std::vector<int> framesNotOfBad(const Outcome& outcome, std::size_t calls = SIZE_MAX)
{
    std::vector<int> frames;
    for (std::size_t i = 0; i < outcome.calls.size() && i < calls; ++i)
        for (int id : outcome.calls[i].frames)
            if (!isBad(rowOf(id)))
                frames.push_back(id);
    return frames;
}

/// The row and the reading that a message of the source names; none for a text that names none.
std::optional<std::pair<int, int>> readingNamed(const std::string& text)
{
    int row = 0, reading = 0;
    if (std::sscanf(text.c_str(), "row %d reading %d", &row, &reading) != 2)
        return std::nullopt;
    return std::make_pair(row, reading);
}

/// The messages that a reading of a row that is not whole, of the kind, logs.
std::vector<Message> messagesOfReading(Kind kind, int row, int reading)
{
    const std::string at = fmt::format("row {} reading {}", row, reading);
    switch (kind)
    {
        case Kind::Warns: return {{Log::Warning, kCategory, at + ": read with a warning"}};
        case Kind::Empties:
            return {{Log::Warning, kCategory, at + ": warned before it emptied"},
                    {Log::Error, kCategory, at + ": emptied by an error"}};
        case Kind::Dropped: return {{Log::Error, kCategory, at + ": read with an error"}};
        case Kind::Fails: return {};
    }
    return {};
}

/// Whether the item of the call was made from that reading of the row. An item without an image that has lost the
/// name of its reading (stacked with others like it) may be of any, unless `surely`.
bool madeFrom(const Call& call, int row, int reading, bool surely = false)
{
    if (call.what != Call::Item)
        return false;
    if (call.frames.empty())
    {
        const auto named = readingNamed(call.nameOfEmpty);
        return named ? *named == std::make_pair(row, reading) : !surely;
    }
    return std::any_of(call.frames.begin(), call.frames.end(),
                       [&](int id) { return rowOf(id) == row && readingOf(id) == reading; });
}

/// What is wrong with the run over row 3 of the kind, against the run of the same composition over whole rows and the
/// one over the rows without rows 3 and 5 (which a loader that drops them leaves to the loaders after it).
/// Gives what is wrong with the run over rows that are not whole of the kind. `orderForeseen` is false where no run
/// foretells the order of the items of the whole rows (see orderForeseen()); `dropsBeforeCopies`, where a step drops
/// items or parts of which a step below made copies that may come later (see dropsBeforeCopies()).
std::vector<std::string> faultsOf(Kind kind, const Outcome& bad, const Outcome& whole, const Outcome& unmarked,
                                  const std::function<const Outcome&()>& without, bool orderForeseen,
                                  bool dropsBeforeCopies)
{
    std::vector<std::string> faults;
    // Read as the pipeline is built (an eager cache), row 3 may refuse it, naming the row, or with its error.
    const bool refusedByRow = kind != Kind::Warns && !bad.refused.empty() &&
                              (namesBad(bad.refused) ||
                               std::any_of(bad.atBuild.begin(), bad.atBuild.end(), [&](const Message& m) {
                                   return m.inScope && m.level >= Log::Error && namesBad(m.text);
                               }));
    if (whole.fails())
    {
        // A composition that fails over whole rows, as the same is refused: row 3 must not change that, unless it is
        // read before what refuses the whole rows and refuses the pipeline first.
        if (!whole.refused.empty() && bad.refused != whole.refused && !refusedByRow)
            faults.push_back("over whole rows it fails, and the rows that are not whole change how: " +
                             describe(whole));
        return faults;
    }
    for (const Message& m : bad.outside)
        faults.push_back("a message is written outside any call: " + describe(m));
    if (!bad.refused.empty())
    {
        if (whole.readingsOfBadAtBuild == 0 || !refusedByRow)
            faults.push_back("it is refused: " + bad.refused);
        return faults;
    }
    for (const Message& m : bad.atBuild)
        if (m.category == kCategory)
            faults.push_back("a message of a row that is not whole is written as the pipeline is built: " + m.text);

    // Until a row that is not whole is read, everything is as over whole rows.
    const std::size_t read = whole.firstReadOfBad();
    for (std::size_t i = 0; i < read && i < bad.calls.size(); ++i)
        if (!(bad.calls[i] == whole.calls[i]))
        {
            faults.push_back(
                fmt::format("call {}, before a row that is not whole is read, is not that of the whole rows", i + 1));
            break;
        }
    if (kind == Kind::Fails || bad.failedByException())
    {
        // Then the items made before row 3 failed may still come, whole, and the failure names row 3. Where the rows
        // are not whole in another way and a loader fails over them (a batch that cannot stack an emptied item with
        // a whole one), an item made from them comes failing by their errors.
        for (std::size_t i = read; i < bad.calls.size(); ++i)
            if (bad.calls[i].what == Call::Item &&
                (kind == Kind::Fails ? bad.calls[i].madeFromBad() || bad.calls[i].fails
                                     : bad.calls[i].madeFromBad() != bad.calls[i].fails))
                faults.push_back(fmt::format("call {}: an item that is not whole is handed out", i + 1));
        // Where the consumer reaches row 3: one read ahead into a buffer that the pass leaves behind fails nothing.
        const bool reached = std::any_of(whole.calls.begin(), whole.calls.end(),
                                         [](const Call& call) { return call.madeFromBad(); });
        if (reached && bad.calls.size() < kTake && !bad.failedByException())
            faults.push_back("row 3 fails, and the run does not");
        // A loader that reads ahead asks no further than a failure, which may come again at the same row: the consumer
        // meets it once, and goes no further.
        if (bad.failuresOfBad > 1)
            faults.push_back(fmt::format("row 3 is asked for {} times, after it failed", bad.failuresOfBad));
    }
    else
    {
        // The frames not made from the rows that are not whole come as over whole rows, or, where those are dropped, as
        // over the rows without them; where no run foretells their order, they are at least frames of one of those
        // runs.
        const std::vector<int> mine = framesNotOfBad(bad);
        const auto among = [&](const std::vector<const Outcome*>& references) {
            std::set<int> known;
            for (const Outcome* reference : references)
                for (const int id : framesNotOfBad(*reference))
                    known.insert(id);
            return std::all_of(mine.begin(), mine.end(), [&](int id) { return known.count(id) > 0; });
        };
        const auto matches = [&](const Outcome& reference) {
            const std::vector<int> theirs = framesNotOfBad(reference);
            if (bad.endedNormally())
                return mine == theirs;
            const std::size_t n = std::min(mine.size(), theirs.size());
            return std::equal(mine.begin(), mine.begin() + n, theirs.begin());
        };
        if (orderForeseen ? !matches(whole) && (kind == Kind::Warns || !matches(without()))
                          : !among({&whole, &without()}))
            faults.push_back("the frames not of rows 3 and 5 are neither those of the whole rows nor those of the rows "
                             "without rows 3 and 5");
    }

    // Only an item made from a row that is not whole fails, and a failure names the row.
    for (std::size_t i = 0; i < bad.calls.size(); ++i)
    {
        const Call& call = bad.calls[i];
        std::string why = call.exception + " | " + call.failure;
        for (const Message& m : call.messages)
            if (m.level >= Log::Error && m.inScope)
                why += " | " + m.text;
        const bool failing = call.what == Call::Failure || call.fails ||
                             std::any_of(call.messages.begin(), call.messages.end(),
                                         [](const Message& m) { return m.level >= Log::Error && m.inScope; });
        if (!failing)
        {
            if (call.what == Call::Item && call.madeFromBad() && kind != Kind::Warns)
                faults.push_back(fmt::format("call {}: an item made from a row that is not whole does not fail",
                                             i + 1));
            continue;
        }
        if (call.what == Call::Item && !call.madeFromBad())
            faults.push_back(fmt::format("call {}: an item not made from a row that is not whole fails: {}", i + 1,
                                         why));
        if (!namesBad(why))
            faults.push_back(fmt::format("call {}: the failure does not name the row: {}", i + 1, why));
    }

    // Every message of a reading of a row that is not whole stands once, with the first item made from that reading;
    // where none is handed out, past the item's scope (it fails the run, not the item), and at the latest at the end.
    std::map<std::string, int> seen;
    for (const Call& call : bad.calls)
        for (const Message& m : call.messages)
            if (m.category == kCategory)
                ++seen[m.text];
    for (const auto& [text, count] : seen)
        if (count > 1)
            faults.push_back(fmt::format("'{}' stands {} times", text, count));
    // Whether an error of a row must fail the run: one that stands, or that of a reading the consumer reaches.
    bool errorDue = false;
    for (const auto& [row, readings] : bad.readingsOf)
        for (int reading = 1; reading <= readings; ++reading)
        {
            const auto first = std::find_if(bad.calls.begin(), bad.calls.end(),
                                            [&](const Call& call) { return madeFrom(call, row, reading, true); });
            // Whether the consumer reaches the reading, which the run over unmarked whole rows hands out: a reading
            // left in a buffer as the pass ends is not reached, as one read ahead of a consumer that stops.
            const bool reached = std::any_of(unmarked.calls.begin(), unmarked.calls.end(),
                                             [&](const Call& call) { return madeFrom(call, row, reading, true); });
            for (const Message& expected : messagesOfReading(kind, row, reading))
            {
                const auto where = std::find_if(bad.calls.begin(), bad.calls.end(), [&](const Call& call) {
                    return std::any_of(call.messages.begin(), call.messages.end(),
                                       [&](const Message& m) { return m.text == expected.text; });
                });
                if (expected.level >= Log::Error && (first != bad.calls.end() || reached || where != bad.calls.end()))
                    errorDue = true;
                if (where == bad.calls.end())
                {
                    // Read ahead of a consumer that stopped, or left in a buffer: never reached, never written.
                    if (first != bad.calls.end() || (bad.endedNormally() && reached))
                        faults.push_back(fmt::format("'{}' is not written", expected.text));
                    continue;
                }
                const Message& written = *std::find_if(where->messages.begin(), where->messages.end(),
                                                       [&](const Message& m) { return m.text == expected.text; });
                if (first != bad.calls.end())
                {
                    // What a dropped part logged comes out, past the scopes, with the next call, which may come
                    // before a later copy of the part (the overlap of the next batch): no loader knows of it. That
                    // copy fails by the error all the same (it carries the record).
                    if (where != first)
                    {
                        if (!(dropsBeforeCopies && !written.inScope && where < first))
                            faults.push_back(fmt::format("'{}' stands with call {}, not with call {}, the first item "
                                                         "made from its reading",
                                                         expected.text, where - bad.calls.begin() + 1,
                                                         first - bad.calls.begin() + 1));
                        else if (expected.level >= Log::Error && !first->fails)
                            faults.push_back(fmt::format("'{}' does not fail the item made from its reading",
                                                         expected.text));
                    }
                    else if (expected.level >= Log::Error && !written.inScope)
                        faults.push_back(fmt::format("'{}' does not fail the item made from its reading",
                                                     expected.text));
                }
                else if (written.inScope && where->what == Call::Item && !madeFrom(*where, row, reading))
                    faults.push_back(fmt::format("'{}' fails call {}, an item not made from its reading", expected.text,
                                                 where - bad.calls.begin() + 1));
            }
        }
    if (kind != Kind::Warns && kind != Kind::Fails && bad.endedNormally() && errorDue && !bad.fails())
        faults.push_back("the run ends as a success although a row logged an error");
    if (kind == Kind::Warns && bad.fails())
        faults.push_back("a warning fails the run");
    return faults;
}

class ItemCompositions : public ::testing::Test
{
protected:
    ItemCompositions()
    {
        registerPipelineFamiliesOnce();
        static const bool registered = [] {
            Singleton<ReaderFactory>::instance().registerType<RowsReader>("compositions_rows", [](const Properties& p) {
                return std::make_unique<RowsReader>(p);
            });
            Singleton<LoaderFactory>::instance().registerType<PassingLoader>(
                kPartsLoader, [](std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& p) {
                    return std::make_unique<PassingLoader>(std::move(inputs), p);
                });
            Singleton<MapFunctionRegistry>::instance().registerItem("compositions_same",
                                                                    std::make_unique<MapFunction>([](DataItem&) {}));
            // Gives the item new contents by assigning another item to it.
            Singleton<MapFunctionRegistry>::instance().registerItem("compositions_anew",
                                                                    std::make_unique<MapFunction>([](DataItem& item) {
                                                                        item = item.clone(DataElement::ShallowCopy);
                                                                    }));
            Singleton<FilterFunctionRegistry>::instance().registerItem(
                "compositions_unmarked", std::make_unique<FilterFunction>([](const DataItem& item) {
                    const auto* element = dynamic_cast<const SISBasedElement*>(item.get("image"));
                    if (!element)
                        return true;
                    for (const auto& frame : element->sis()->images())
                        if (frame->mem()->valueAsDouble(0) >= kDropMark)
                            return false;
                    return true;
                }));
            return true;
        }();
        (void)registered;
        Log::setConsoleOutput(false);
        m_folder = std::filesystem::temp_directory_path() /
                   fmt::format("ravelith-compositions-{}-{}", getpid(), reinterpret_cast<std::uintptr_t>(this));
        std::filesystem::create_directories(m_folder);
        // Every run has cache folders of its own, which its texts name.
        m_folders = std::regex(std::regex_replace(m_folder.string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                               "/cache[0-9]+");
    }
    ~ItemCompositions() override
    {
        Log::setConsoleOutput(true);
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

    /// The specs of a step of the pipeline file of that text (read once).
    DataLoaderSpecs stepOf(const std::string& text)
    {
        auto [found, added] = m_steps.try_emplace(text);
        if (added)
        {
            const auto tree = PropertiesYAML::createFromString(text);
            EXPECT_TRUE(tree) << text;
            if (tree)
                found->second = propertyToDataLoaderSpecs(*tree).at(0);
        }
        return found->second;
    }

    /// The pipeline: the source, then the steps, with a prefetch put before each step and at the end that `prefetches`
    /// names (by the step's place).
    /// With `reloading`, every disk cache takes over the folder of the same step of the pipeline made last, with
    /// reload_from_disk, as a later run over a cache that an earlier one filled does.
    std::vector<DataLoaderSpecs> pipeline(Kind kind, bool whole, const std::vector<Step>& steps,
                                          const std::set<std::size_t>& prefetches = {}, bool without = false,
                                          bool reloading = false, bool once = false)
    {
        std::vector<std::string> locations;
        std::vector<DataLoaderSpecs> specs;
        specs.push_back(stepOf(fmt::format("- compositions_rows: {{kind: {}, whole: {}, without: {}, once: {}}}",
                                           static_cast<int>(kind), whole, without, once)));
        specs.back().output = "s0";
        int outputs = 0;
        const auto add = [&](const std::string& name, const std::string& keys, const std::string& extraInput) {
            specs.push_back(stepOf(fmt::format("- {}: {{{}}}", name, keys)));
            DataLoaderSpecs& spec = specs.back();
            if (keys.find("DISK_CACHE") != std::string::npos)
            {
                if (reloading)
                {
                    spec.properties.setParam("location", m_locations.at(locations.size()));
                    spec.properties.setParam("reload_from_disk", true);
                }
                else
                    spec.properties.setParam("location", (m_folder / fmt::format("cache{}", ++m_caches)).string());
                locations.push_back(spec.properties.paramText("location").value_or(""));
            }
            spec.inputs = {fmt::format("s{}", outputs)};
            if (!extraInput.empty())
                spec.inputs.push_back(extraInput);
            spec.output = fmt::format("s{}", ++outputs);
        };
        for (std::size_t i = 0; i <= steps.size(); ++i)
        {
            if (prefetches.count(i))
                add("prefetch", "prefetch_size: 2", "");
            if (i == steps.size())
                break;
            const LoaderRow& row = loaderRows()[steps[i].row];
            std::string extra;
            if (row.name == "interleave")
            {
                // A second source of whole rows 11 … 15.
                specs.push_back(stepOf("- compositions_rows: {first: 11, whole: true}"));
                extra = specs.back().output = fmt::format("other{}", i);
            }
            add(row.name, row.modes[steps[i].mode].keys, extra);
        }
        m_locations = std::move(locations);
        return specs;
    }

    /// Runs the pipeline as the host's `pipeline --take` does, going on after an item that fails; its root asked by the
    /// driver. With `pastFailures`, the consumer goes on after a failed call too, as a training loop that skips a bad
    /// sample does, until the end or the most calls.
    Outcome run(const std::vector<DataLoaderSpecs>& specs, Driver driver = Driver::Consumer, bool pastFailures = false)
    {
        Outcome outcome;
        for (std::atomic<int>& readings : g_readings)
            readings = 0;
        g_failuresOfBad = 0;
        // Only a text that names the test's folder names a cache folder: the others are taken as they are.
        const std::string folder = m_folder.string();
        const auto plain = [&](const std::string& text) {
            return text.find(folder) == std::string::npos ? text : std::regex_replace(text, m_folders, "CACHE");
        };
        const auto taken = [&](std::vector<Message>& into, const std::vector<Log::Entry>& scoped) {
            // A prefetch's own messages are left out: a prefetch is what must change nothing else.
            const auto counted = [](const Log::Entry& entry) {
                return entry.level >= Log::Warning && entry.category != "ML.PrefetchDataLoader";
            };
            std::size_t next = 0;
            for (const Log::Entry& entry : m_log.take())
            {
                if (!counted(entry))
                    continue;
                Message message{entry.level, entry.category, plain(entry.text)};
                while (next < scoped.size() && !counted(scoped[next]))
                    ++next;
                if (next < scoped.size() && scoped[next].text == entry.text && scoped[next].level == entry.level)
                {
                    message.inScope = true;
                    ++next;
                }
                into.push_back(std::move(message));
            }
        };
        m_log.take();
        {
            Dataset dataset(false);
            {
                const Log::ThreadScope build(Log::ThreadScope::Record, Log::Warning);
                try
                {
                    dataset.buildPipeline(specs, Phase::Training);
                }
                catch (const std::exception& e)
                {
                    // Which step refuses is numbered among the steps: a prefetch put before it moves the number.
                    static const std::regex number("step [0-9]+ ");
                    outcome.refused = plain(std::regex_replace(std::string(e.what()), number, "step "));
                }
                taken(outcome.atBuild, build.entries());
                outcome.readingsOfBadAtBuild = readingsOfBad();
            }
            // Another pipeline, of whole rows that log nothing, whose map function gives each of its items the
            // contents of an item drawn from this one, and lets go of the drawn item with its records.
            std::unique_ptr<DataLoader> drawing;
            std::string drawnFailure;
            if (driver == Driver::InsideMap && outcome.refused.empty())
            {
                Properties rows;
                rows.setParam("first", 101);
                rows.setParam("rows", kTake + 1);
                rows.setParam("whole", true);
                DataLoader& root = *dataset.root();
                drawing = std::make_unique<MapDataLoader>(
                    std::make_unique<RowsReader>(rows),
                    [&root, &drawnFailure](DataItem& item) {
                        std::optional<DataItem> drawn = root.next();
                        const Log::Entry* failure = drawn ? drawn->failure() : nullptr;
                        drawnFailure = failure ? failure->text : std::string();
                        DataItem contents = drawn ? drawn->clone(DataElement::ShallowCopy) : DataItem();
                        if (!drawn)
                            contents.setName(kDrawnEnd);
                        contents.takeRecords();
                        item = std::move(contents);
                    },
                    1, false);
            }
            for (int k = 1; k <= kTake && outcome.refused.empty(); ++k)
            {
                taken(outcome.outside, {});
                Call call;
                const Log::ThreadScope scope(Log::ThreadScope::Record, Log::Warning);
                std::optional<DataItem> item;
                try
                {
                    switch (driver)
                    {
                        case Driver::Consumer: item = dataset.next(); break;
                        case Driver::OwnNext: item = dataset.root()->next(); break;
                        case Driver::InsideMap:
                            item = DataLoader::handOut(*drawing);
                            if (item && item->name() == kDrawnEnd)
                                item.reset();
                            break;
                    }
                    call.what = item ? Call::Item : Call::End;
                }
                catch (const std::exception& e)
                {
                    call.what = Call::Failure;
                    call.exception = plain(e.what());
                }
                taken(call.messages, scope.entries());
                call.readingsOfBadAfter = readingsOfBad();
                if (item)
                {
                    call.fails = item->failure() != nullptr;
                    if (call.fails)
                        call.failure = plain(item->failure()->text);
                    // The function knows what the item it drew fails by, which the item it made of it does not carry.
                    if (driver == Driver::InsideMap && !drawnFailure.empty())
                    {
                        call.fails = true;
                        call.failure = plain(drawnFailure);
                    }
                    if (const auto* element = dynamic_cast<const SISBasedElement*>(item->get("image")))
                        for (const auto& frame : element->sis()->images())
                            call.frames.push_back(static_cast<int>(frame->mem()->valueAsDouble(0)));
                    else
                        call.nameOfEmpty = item->name();
                }
                outcome.calls.push_back(std::move(call));
                if (outcome.calls.back().what == Call::End ||
                    (outcome.calls.back().what == Call::Failure && !pastFailures))
                    break;
            }
            drawing.reset();
        }
        // The loaders' threads have ended with the dataset.
        taken(outcome.outside, {});
        for (const int row : {kBad, kLastBad})
            if (g_readings[row] > 0)
                outcome.readingsOf[row] = g_readings[row];
        outcome.failuresOfBad = g_failuresOfBad;
        return outcome;
    }

    /// Whether a run foretells the order of the items of the whole rows where rows 3 and 5 are not whole: not where
    /// their items may vanish at a step (a split passes over an emptied item, a filter drops one) with a loader above
    /// it that draws, interleaves or batches (and so does it over fewer items than over whole rows) and one below it
    /// that draws or interleaves (and so, over the rows without 3 and 5, sees other items than here).
    static bool orderForeseen(const std::vector<Step>& steps)
    {
        const auto named = [&](std::size_t i, std::initializer_list<std::string_view> names) {
            return std::find(names.begin(), names.end(), loaderRows()[steps[i].row].name) != names.end();
        };
        const std::initializer_list<std::string_view> drawing = {"randomize", "shuffle", "sample"};
        for (std::size_t at = 0; at < steps.size(); ++at)
        {
            if (!named(at, {"split", "filter", "filter_empty_element_content"}))
                continue;
            bool drawsAbove = false;
            bool reordersBelow = false;
            for (std::size_t i = 0; i < steps.size(); ++i)
            {
                if (i > at)
                    drawsAbove = drawsAbove || named(i, drawing) || named(i, {"interleave", "batch"});
                else if (i < at)
                    reordersBelow = reordersBelow || named(i, drawing) || named(i, {"interleave"});
            }
            if (drawsAbove && reordersBelow)
                return false;
        }
        return true;
    }

    /// Whether a step drops items or parts (a filter, a split with num_items) above a step that makes copies of
    /// items, which may come after the drop (a padded or overlapping batch, a repeat, a randomize with repetitions,
    /// a cache's later passes).
    static bool dropsBeforeCopies(const std::vector<Step>& steps)
    {
        const auto makesCopies = [](const Step& step) {
            const std::string& name = loaderRows()[step.row].name;
            const std::string& keys = loaderRows()[step.row].modes[step.mode].keys;
            return name == "repeat" || name == "cache" || name == "memory_cache" || name == "disk_cache" ||
                   (name == "batch" && keys.find("overlap") != std::string::npos) ||
                   (name == "randomize" && keys.find("num_item_repetitions") != std::string::npos);
        };
        const auto drops = [](const Step& step) {
            const std::string& name = loaderRows()[step.row].name;
            const std::string& keys = loaderRows()[step.row].modes[step.mode].keys;
            return name == "filter" || name == "filter_empty_element_content" ||
                   (name == "split" && keys.find("num_items: 1") != std::string::npos);
        };
        for (std::size_t below = 0; below < steps.size(); ++below)
            for (std::size_t above = below + 1; above < steps.size(); ++above)
                if (makesCopies(steps[below]) && drops(steps[above]))
                    return true;
        return false;
    }

    /// Whether a prefetch of the set reads ahead for a loader above it that resets it mid-pass (an interleave): what it
    /// read ahead and the reset dropped took numbers of the source, which numbers its readings of every row, and of
    /// a loader below that draws random numbers for every item.
    static bool readAheadDraws(const std::vector<Step>& steps, const std::set<std::size_t>& prefetches)
    {
        for (const std::size_t at : prefetches)
            for (std::size_t i = at; i < steps.size(); ++i)
                if (loaderRows()[steps[i].row].name == "interleave")
                    return true;
        return false;
    }

    /// Runs the composition over row 3 of every kind and over whole rows, with a prefetch put at every place, each
    /// alone when `eachPrefetch` is set, else all at once, and gives what is wrong. `outcomes`, when given, receives
    /// the runs over row 3.
    std::vector<std::string> check(const std::vector<Step>& steps, bool eachPrefetch, int& runs,
                                   std::vector<Outcome>* outcomes = nullptr)
    {
        std::vector<std::string> faults;
        const std::string what = describe(steps);
        // Made whole, rows 3 and 5 are read without a message, and a row to be dropped is dropped all the same.
        const Outcome whole = run(pipeline(Kind::Warns, true, steps));
        // Only a filter tells a marked row from another: without one, the marked run is the whole one.
        const bool filters = std::any_of(steps.begin(), steps.end(),
                                         [](const Step& step) { return loaderRows()[step.row].name == "filter"; });
        const Outcome wholeDropped = filters ? run(pipeline(Kind::Dropped, true, steps)) : whole;
        std::optional<Outcome> without;
        const auto withoutBad = [&]() -> const Outcome& {
            if (!without)
            {
                without = run(pipeline(Kind::Warns, true, steps, {}, true));
                ++runs;
            }
            return *without;
        };
        runs += filters ? 2 : 1;
        std::vector<std::set<std::size_t>> prefetchings;
        if (eachPrefetch)
            for (std::size_t at = 0; at <= steps.size(); ++at)
                prefetchings.push_back({at});
        else
        {
            prefetchings.emplace_back();
            for (std::size_t at = 0; at <= steps.size(); ++at)
                prefetchings.back().insert(at);
        }
        for (const Kind kind : kKinds)
        {
            const Outcome& reference = kind == Kind::Dropped ? wholeDropped : whole;
            const Outcome bad = run(pipeline(kind, false, steps));
            ++runs;
            // What failed a run is not forgotten by the next: a later run over the caches on disk that it filled
            // (reload_from_disk) fails too, or is refused, where the run did.
            if (!m_locations.empty() && bad.fails())
            {
                const Outcome again = run(pipeline(kind, false, steps, {}, false, true));
                ++runs;
                if (!again.fails())
                    faults.push_back(fmt::format("{}, {}: a later run over the cache on disk that the run filled ends "
                                                 "as a success\n    the run: {}\n    the later run: {}",
                                                 what, nameOf(kind), describe(bad), describe(again)));
            }
            if (outcomes)
                outcomes->push_back(bad);
            // Whoever asks the root, the same comes out: the root's own next() called by the caller's code, or by a
            // map function of another pipeline, writes what the consumer's dataset writes. So with a prefetch as the
            // root.
            // The run with a prefetch as the root, by the consumer, is one of the runs with a prefetch put at each
            // place alone: it is run once, and compared both ways.
            std::optional<Outcome> prefetchedAtTheRoot;
            for (const bool prefetchedRoot : {false, true})
            {
                // Each run has cache folders of its own.
                const auto specs = [&] {
                    return pipeline(kind, false, steps,
                                    prefetchedRoot ? std::set<std::size_t>{steps.size()} : std::set<std::size_t>{});
                };
                if (prefetchedRoot)
                    prefetchedAtTheRoot = run(specs());
                const Outcome& byConsumer = prefetchedRoot ? *prefetchedAtTheRoot : bad;
                for (const Driver driver : {Driver::OwnNext, Driver::InsideMap})
                {
                    const Outcome driven = run(specs(), driver);
                    runs += prefetchedRoot ? 2 : 1;
                    if (!sameWhateverTheOrderPastTheScopes(driven, byConsumer))
                        faults.push_back(fmt::format("{}{}, {}: asked by {}, the root gives what the consumer does "
                                                     "not see\n    by the consumer: {}\n    by {}: {}",
                                                     what, prefetchedRoot ? " > prefetch" : "", nameOf(kind),
                                                     nameOf(driver), describe(byConsumer), nameOf(driver),
                                                     describe(driven)));
                }
            }
            for (const std::string& fault :
                 faultsOf(kind, bad, reference, whole, withoutBad, orderForeseen(steps), dropsBeforeCopies(steps)))
                faults.push_back(fmt::format("{}, {}: {}\n    gives: {}\n    over whole rows: {}", what, nameOf(kind),
                                             fault, describe(bad), describe(reference)));
            for (const std::set<std::size_t>& prefetches : prefetchings)
            {
                const bool atTheRoot = prefetches == std::set<std::size_t>{steps.size()};
                const Outcome prefetched =
                    atTheRoot ? *prefetchedAtTheRoot : run(pipeline(kind, false, steps, prefetches));
                runs += atTheRoot ? 0 : 1;
                std::vector<std::string> places;
                for (const std::size_t at : prefetches)
                    places.push_back(at == 0 ? std::string("the source") : fmt::format("step {}", at));
                if (readAheadDraws(steps, prefetches))
                {
                    // An interleave above resets its input mid-pass, which drops what the prefetch read ahead; the
                    // source numbered those readings too, and a loader below that draws for every item drew for
                    // them: the numbers go on from there. The run is not that without the prefetch, but it is the
                    // same every time.
                    const Outcome again = run(pipeline(kind, false, steps, prefetches));
                    ++runs;
                    if (!(again == prefetched))
                        faults.push_back(fmt::format("{}, {}: with a prefetch after {}, two runs differ\n    once: "
                                                     "{}\n    again: {}",
                                                     what, nameOf(kind), fmt::join(places, ", "), describe(prefetched),
                                                     describe(again)));
                }
                else if (!sameWithPastMessagesEarlier(prefetched, bad))
                    faults.push_back(fmt::format("{}, {}: a prefetch after {} changes what the consumer "
                                                 "sees\n    without: {}\n    with: {}",
                                                 what, nameOf(kind), fmt::join(places, ", "), describe(bad),
                                                 describe(prefetched)));
            }
        }
        return faults;
    }

    Testing::RegisteredIo m_io;
    Log::CaptureSink m_log;
    LogLevelGuard m_level{Log::Warning};
    std::filesystem::path m_folder;
    std::regex m_folders;
    std::map<std::string, DataLoaderSpecs> m_steps;
    int m_caches = 0;
    /// The folders of the disk caches of the pipeline made last, by step.
    std::vector<std::string> m_locations;
};

/// Every loader of the table in each of its modes.
std::vector<Step> everyStep()
{
    std::vector<Step> all;
    for (std::size_t row = 0; row < loaderRows().size(); ++row)
        for (std::size_t mode = 0; mode < loaderRows()[row].modes.size(); ++mode)
            all.push_back({row, mode});
    return all;
}

/// Every step alone and every ordered pair of them.
std::vector<std::vector<Step>> aloneAndInPairs(const std::vector<Step>& all)
{
    std::vector<std::vector<Step>> compositions;
    for (const Step& first : all)
    {
        compositions.push_back({first});
        for (const Step& second : all)
            compositions.push_back({first, second});
    }
    return compositions;
}

/// The seed of what a test draws: RAVELITH_COMPOSITION_SEED gives it, else it is drawn; it is printed with `what`.
unsigned compositionSeed(std::string_view what)
{
    const char* given = std::getenv("RAVELITH_COMPOSITION_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::cout << what << " drawn with RAVELITH_COMPOSITION_SEED=" << seed << std::endl;
    return seed;
}

/// Thirty triples of the steps drawn from a seed (compositionSeed), given back in `seed`.
std::vector<std::vector<Step>> drawnTriples(const std::vector<Step>& all, unsigned& seed)
{
    seed = compositionSeed("Triples of loaders");
    std::mt19937 draw(seed);
    std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
    std::vector<std::vector<Step>> triples;
    for (int triple = 0; triple < 30; ++triple)
        triples.push_back({all[pick(draw)], all[pick(draw)], all[pick(draw)]});
    return triples;
}

TEST_F(ItemCompositions, EveryCompositionOfLoadersHandsOutEachItemsMessagesOnceWithItAndFailsOnlyTheItemMadeFromAnError)
{
    // The table covers the loader factory whole, both ways: a loader added later needs a row.
    std::vector<std::string> tabled;
    for (const LoaderRow& row : loaderRows())
        tabled.push_back(row.name);
    std::vector<std::string> faults = rowsMissedOrStray(tabled, registrableNames(loaderFamily()), "loader",
                                                        {kPartsLoader});

    const std::vector<Step> all = everyStep();

    int runs = 0;
    // Modes that differ in their threads alone give what the mode they name gives, in every pair.
    std::map<std::vector<std::pair<std::size_t, std::size_t>>, std::vector<Outcome>> outcomes;
    const auto key = [](const std::vector<Step>& steps) {
        std::vector<std::pair<std::size_t, std::size_t>> k;
        for (const Step& step : steps)
            k.emplace_back(step.row, step.mode);
        return k;
    };
    for (const Step& first : all)
        for (const Step& second : all)
        {
            const auto left = leftOutPairs().find({loaderRows()[first.row].name, loaderRows()[second.row].name});
            if (left != leftOutPairs().end())
                continue;
            std::vector<Outcome>& mine = outcomes[key({first, second})];
            for (const std::string& fault : check({first, second}, false, runs, &mine))
                faults.push_back(fault);
            for (std::size_t place = 0; place < 2; ++place)
            {
                std::vector<Step> same = {first, second};
                const int sameAs = loaderRows()[same[place].row].modes[same[place].mode].sameAs;
                if (sameAs < 0)
                    continue;
                same[place].mode = static_cast<std::size_t>(sameAs);
                const auto other = outcomes.find(key(same));
                if (other == outcomes.end() || other->second.size() != mine.size())
                    continue;
                for (std::size_t k = 0; k < mine.size(); ++k)
                    if (!(mine[k] == other->second[k]))
                        faults.push_back(fmt::format("{}, {}: more threads change what the consumer sees\n    with "
                                                     "them: {}\n    without: {}",
                                                     describe({first, second}), nameOf(kKinds[k]), describe(mine[k]),
                                                     describe(other->second[k])));
            }
        }

    unsigned seed = 0;
    for (const std::vector<Step>& triple : drawnTriples(all, seed))
        for (const std::string& fault : check(triple, true, runs))
            faults.push_back(fmt::format("(seed {}) {}", seed, fault));

    EXPECT_GT(runs, 0);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << runs << " runs:\n"
                                << fmt::format("{}", fmt::join(faults, "\n"));
}

TEST_F(ItemCompositions, AConsumerThatGoesOnPastAFailedCallGetsNoItemMoreOftenThanWithoutTheFailureAndReachesTheEnd)
{
    // Row 3 fails at its first reading and is read at the next call. A consumer that goes on past the failed call gets
    // no row more often than over whole rows (no copy of an item before the failure stands in for one after it, no
    // pass comes again, no more items than a pass emits), and reaches the end where that run does: every loader alone,
    // every ordered pair, every loader below an interleave under each cache, and triples drawn from a seed.
    const std::vector<Step> all = everyStep();
    std::vector<std::vector<Step>> compositions = aloneAndInPairs(all);
    unsigned seed = 0;
    for (const std::vector<Step>& triple : drawnTriples(all, seed))
        compositions.push_back(triple);
    // An interleave whose first input is the longer gives one item more than its size says: a lazy cache above it
    // ends its first pass at that size, and so does the pass in which its fill fails. Every loader below such an
    // interleave, under each cache.
    for (const Step& below : all)
        for (const Step& cache : all)
            if (const std::string& name = loaderRows()[cache.row].name;
                name == "cache" || name == "memory_cache" || name == "disk_cache")
                for (std::size_t row = 0; row < loaderRows().size(); ++row)
                    if (loaderRows()[row].name == "interleave")
                        compositions.push_back({below, {row, 0}, cache});

    // The rows of the frames handed out, and how often each comes; where the copies of items fall to draws (a
    // randomize with repetitions emits an item more or fewer times, one pass the input's items times the repetitions)
    // or to where the batches begin (a padded batch), or where the rows that come before an interleave ends its pass
    // fall to draws below it, or where a split serves only the first parts of batches made of items in an order drawn
    // below them (which rows open the batches falls to the draws, and a failure held in a randomize's buffer or ending
    // a shuffle's chunk changes what they draw over) or of batches of batches (a batch that fails gives up the items it
    // gathered, which moves where the later batches above begin), how many items come. A sampler above a batch takes
    // single-frame items alone, a last batch of one item: the items a failed batch gave up can leave one where the
    // whole rows leave none, so one item more may come there.
    const auto rowsOf = [](const Outcome& outcome, bool itemsAlone) {
        std::map<int, int> counts;
        for (const Call& call : outcome.calls)
            if (itemsAlone)
                counts[0] += call.what == Call::Item ? 1 : 0;
            else
                for (const int id : call.frames)
                    ++counts[rowOf(id)];
        return counts;
    };
    std::vector<std::string> faults;
    for (const std::vector<Step>& steps : compositions)
    {
        bool itemsAlone = false;
        bool draws = false;
        bool reorders = false;
        bool batchesOfDrawnOrder = false;
        bool batches = false;
        bool lastBatchSampled = false;
        for (const Step& step : steps)
        {
            const LoaderRow& row = loaderRows()[step.row];
            const std::string& keys = row.modes[step.mode].keys;
            lastBatchSampled = lastBatchSampled || (row.name == "sample" && batches);
            itemsAlone = itemsAlone || (row.name == "interleave" && draws) ||
                         (row.name == "randomize" && keys.find("num_item_repetitions") != std::string::npos) ||
                         (row.name == "batch" && keys.find("pad: true") != std::string::npos) ||
                         (row.name == "split" && keys.find("num_items: 1") != std::string::npos &&
                          batchesOfDrawnOrder) ||
                         lastBatchSampled;
            batchesOfDrawnOrder = batchesOfDrawnOrder || (row.name == "batch" && (reorders || batches));
            batches = batches || row.name == "batch";
            reorders = reorders || row.name == "randomize" || row.name == "shuffle";
            draws = draws || reorders || row.name == "sample";
        }
        const Outcome whole = run(pipeline(Kind::Fails, true, steps), Driver::Consumer, true);
        const Outcome once = run(pipeline(Kind::Fails, false, steps, {}, false, false, true), Driver::Consumer, true);
        const std::map<int, int> wholeRows = rowsOf(whole, itemsAlone);
        std::vector<std::string> more;
        for (const auto& [row, count] : rowsOf(once, itemsAlone))
            if (const auto found = wholeRows.find(row);
                count > (found == wholeRows.end() ? 0 : found->second) + (lastBatchSampled ? 1 : 0))
                more.push_back(fmt::format("{} {} times, over whole rows {}",
                                           itemsAlone ? std::string("items") : fmt::format("row {}", row), count,
                                           found == wholeRows.end() ? 0 : found->second));
        // A prefetch keeps its failure for the rest of the run, as its header says; a fill at build refuses the run.
        const bool prefetches = std::any_of(steps.begin(), steps.end(),
                                            [](const Step& step) { return loaderRows()[step.row].name == "prefetch"; });
        const bool ends = !once.refused.empty() || once.endedNormally() || prefetches || !whole.endedNormally();
        if (!more.empty() || !ends)
            faults.push_back(fmt::format("{}: {}\n    gives: {}\n    over whole rows: {}", describe(steps),
                                         more.empty() ? std::string("the run does not reach its end")
                                                      : fmt::format("{}", fmt::join(more, "; ")),
                                         describe(once), describe(whole)));
    }
    EXPECT_TRUE(faults.empty()) << "(seed " << seed << ") " << faults.size() << " faults in " << compositions.size()
                                << " compositions:\n"
                                << fmt::format("{}", fmt::join(faults, "\n"));
}

TEST_F(ItemCompositions, APipelineDeeperThanTheLoadersTakeIsRefusedAsItIsBuiltAndTheDeepestTakenRuns)
{
    // Every item passes down and up the whole chain of loaders on one stack: a file of a few thousand steps, each the
    // input of the next, overflowed it. Every loader chained to itself as deep as a pipeline goes (steps of two
    // loaders, as preprocess, one short of it) gives its items; one step more is refused as it is built, with the
    // reason.
    const std::string reason = fmt::format("A pipeline is at most {} loaders deep", DataLoader::maxDepth);
    const auto depthOf = [](const DataLoader& root) {
        std::size_t depth = 0;
        std::vector<std::pair<const DataLoader*, std::size_t>> open{{&root, 1}};
        while (!open.empty())
        {
            const auto [loader, at] = open.back();
            open.pop_back();
            depth = std::max(depth, at);
            for (const auto& input : loader->inputs())
                open.emplace_back(input.get(), at + 1);
        }
        return depth;
    };
    std::vector<std::string> faults;
    for (std::size_t row = 0; row < loaderRows().size(); ++row)
    {
        const std::string& name = loaderRows()[row].name;
        const auto build = [&](std::size_t steps, Dataset& dataset) {
            std::string refusal;
            try
            {
                dataset.buildPipeline(pipeline(Kind::Warns, true, std::vector<Step>(steps, Step{row, 0})),
                                      Phase::Training);
            }
            catch (const std::exception& e)
            {
                refusal = e.what();
            }
            m_log.take();
            return refusal;
        };
        Dataset one(false);
        if (const std::string refusal = build(1, one); !refusal.empty())
        {
            faults.push_back(fmt::format("{}: one step: {}", name, refusal));
            continue;
        }
        const std::size_t loadersPerStep = depthOf(*one.root()) - 1;
        const std::size_t steps = (DataLoader::maxDepth - 1) / loadersPerStep;
        try
        {
            Dataset deepest(false);
            if (const std::string refusal = build(steps, deepest); !refusal.empty())
                faults.push_back(fmt::format("{}: {} steps: {}", name, steps, refusal));
            else if (depthOf(*deepest.root()) + loadersPerStep <= DataLoader::maxDepth)
                faults.push_back(fmt::format("{}: {} steps are {} loaders deep", name, steps,
                                             depthOf(*deepest.root())));
            else if (!deepest.next())
                faults.push_back(fmt::format("{}: {} steps give no item", name, steps));
        }
        catch (const std::exception& e)
        {
            faults.push_back(fmt::format("{}: {} steps fail: {}", name, steps, e.what()));
        }
        m_log.take();
        if (Dataset deeper(false); build(steps + 1, deeper).find(reason) == std::string::npos)
            faults.push_back(fmt::format("{}: {} steps are not refused by their depth", name, steps + 1));
    }
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

/// A short sequence of a loader's public calls, and what a fresh pass says each must give.
namespace CallSequences {

enum class Op
{
    Next,
    /// next() until the end, and once more after it.
    Drain,
    Reset,
    Reinit,
    Size,
    /// setRandomSeed() of one of two seeds, then reset().
    SeedThenReset,
    /// setRandomSeed() of one of two seeds alone, between or within passes.
    Seed,
};

struct PublicCall
{
    Op op;
    uint32_t seed = 0;
};

std::string describe(const std::vector<PublicCall>& calls)
{
    std::vector<std::string> words;
    for (const PublicCall& call : calls)
        switch (call.op)
        {
            case Op::Next: words.push_back("next"); break;
            case Op::Drain: words.push_back("drain"); break;
            case Op::Reset: words.push_back("reset"); break;
            case Op::Reinit: words.push_back("reinit"); break;
            case Op::Size: words.push_back("size"); break;
            case Op::SeedThenReset: words.push_back(fmt::format("seed {} + reset", call.seed)); break;
            case Op::Seed: words.push_back(fmt::format("seed {}", call.seed)); break;
        }
    return fmt::format("{}", fmt::join(words, ", "));
}

/// An item by the rows its frames were made from ("-" for one without an image): the readings differ between passes.
std::string rowsOf(const DataItem& item)
{
    std::vector<int> rows;
    if (const auto* element = dynamic_cast<const SISBasedElement*>(item.get("image")))
        for (const auto& frame : element->sis()->images())
            rows.push_back(rowOf(static_cast<int>(frame->mem()->valueAsDouble(0))));
    return rows.empty() ? std::string("-") : fmt::format("{}", fmt::join(rows, "+"));
}

/// Whether a loader of the tree draws random numbers.
bool draws(const DataLoader& loader)
{
    return loader.drawsRandomNumbers() ||
           std::any_of(loader.inputs().begin(), loader.inputs().end(),
                       [](const std::unique_ptr<DataLoader>& input) { return draws(*input); });
}

} // namespace CallSequences

TEST_F(ItemCompositions, EveryLoaderAndPairAnswersShortSequencesOfItsPublicCallsAsAFreshPassSays)
{
    // Every loader alone and every ordered pair, over whole rows and over rows whose row 3 fails at its first reading,
    // driven by short sequences of their public calls drawn from the printed seed. A fresh pass tells what each call
    // gives: after reset() or reinit() anywhere (before the first next(), twice, within a pass, after a failure) the
    // pass of a fresh pipeline comes again, and after setRandomSeed() with reset() that of a fresh pipeline given the
    // same seed (only the latter where a loader draws); next() past the end gives the end again; size(), where it
    // tells one, is the number of items a pass gives (an interleave that ends at its first input's end gives one item
    // more where that input is the longer, as its size rule says); no call crashes, and whole rows fail no call. A
    // prefetch keeps its failure for the rest of the run, as its header says: a run with one stops being compared at
    // its failure. Where row 3 fails, a pass that draws is compared once the failure has come (a loader that reads
    // ahead draws over what it met); a complete cache above a loader that draws serves the pass it holds, whatever the
    // seed, until reinit() fills it anew.
    using namespace CallSequences;
    constexpr std::size_t kMostItems = 60;
    constexpr uint32_t kSeeds[] = {7, 12};
    const std::vector<std::vector<Step>> compositions = aloneAndInPairs(everyStep());
    const unsigned seed = compositionSeed("Sequences of calls");
    std::mt19937 draw(seed);
    const auto drawnCalls = [&] {
        std::vector<PublicCall> calls;
        std::uniform_int_distribution<int> op(0, 9);
        std::uniform_int_distribution<std::size_t> length(4, 9);
        for (std::size_t n = length(draw); calls.size() < n;)
            switch (op(draw))
            {
                case 0:
                case 1:
                case 2: calls.push_back({Op::Next}); break;
                case 3: calls.push_back({Op::Drain}); break;
                case 4: calls.push_back({Op::Reset}); break;
                case 5: calls.push_back({Op::Reinit}); break;
                case 6: calls.push_back({Op::Size}); break;
                case 7:
                case 8: calls.push_back({Op::SeedThenReset, kSeeds[draw() % 2]}); break;
                default: calls.push_back({Op::Seed, kSeeds[draw() % 2]}); break;
            }
        return calls;
    };

    std::vector<std::string> faults;
    for (const std::vector<Step>& steps : compositions)
    {
        const auto named = [&](std::size_t i, std::initializer_list<std::string_view> names) {
            return std::find(names.begin(), names.end(), loaderRows()[steps[i].row].name) != names.end();
        };
        bool prefetches = false;
        bool interleaves = false;
        bool cachedDraws = false;
        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            prefetches = prefetches || named(i, {"prefetch"});
            interleaves = interleaves || named(i, {"interleave"});
            for (std::size_t below = 0; below < i; ++below)
                cachedDraws = cachedDraws || (named(i, {"cache", "memory_cache", "disk_cache"}) &&
                                              named(below, {"randomize", "shuffle", "sample"}));
        }
        // The pass of a fresh pipeline over whole rows, seeded first where given.
        const auto freshPass = [&](std::optional<uint32_t> seeded,
                                   std::optional<std::size_t>* size) -> std::optional<std::vector<std::string>> {
            Dataset dataset(false);
            try
            {
                dataset.buildPipeline(pipeline(Kind::Fails, true, steps), Phase::Training);
                if (size)
                    *size = dataset.size();
                if (seeded)
                {
                    dataset.setRandomSeed(*seeded);
                    dataset.reset();
                }
                std::vector<std::string> items;
                while (items.size() <= kMostItems)
                {
                    std::optional<DataItem> item = dataset.next();
                    if (!item)
                        return items;
                    items.push_back(rowsOf(*item));
                }
            }
            catch (const std::exception&)
            {
            }
            return std::nullopt;
        };
        std::optional<std::size_t> freshSize;
        const std::optional<std::vector<std::string>> fresh = freshPass(std::nullopt, &freshSize);
        m_log.take();
        // A composition that gives no whole pass over whole rows (it fails, or has no end) has none to compare with.
        if (!fresh)
            continue;
        std::map<uint32_t, std::optional<std::vector<std::string>>> seededPass;
        for (const uint32_t s : kSeeds)
            seededPass[s] = freshPass(s, nullptr);
        m_log.take();

        for (const bool whole : {true, false})
        {
            const std::vector<PublicCall> calls = drawnCalls();
            const std::string what = fmt::format("{}, {}: {}", describe(steps),
                                                 whole ? "whole rows" : "row 3 fails once", describe(calls));
            Dataset dataset(false);
            try
            {
                dataset.buildPipeline(pipeline(Kind::Fails, whole, steps, {}, false, false, true), Phase::Training);
            }
            catch (const std::exception& e)
            {
                // An eager fill meets row 3 as the pipeline is built.
                if (whole)
                    faults.push_back(fmt::format("{}: refused over whole rows: {}", what, e.what()));
                m_log.take();
                continue;
            }
            const bool drawing = draws(*dataset.root());
            g_failuresOfBad = 0;
            // The pass the calls are in, where one is known, and how far it has come; whether it has ended.
            const std::vector<std::string>* expected = drawing ? nullptr : &*fresh;
            std::size_t at = 0;
            bool ended = false;
            bool failed = false;
            std::vector<std::string> got;
            // Where a cache holds what a loader below drew: the items of the pass since it began, whether it began at
            // the start of one, and the last whole pass.
            std::vector<std::string> pass;
            bool fromTheStart = true;
            std::optional<std::vector<std::string>> held;
            const auto fault = [&](const std::string& text) {
                faults.push_back(fmt::format("{}\n    {} (after: {})", what, text, fmt::join(got, " ")));
            };
            const auto restart = [&](const std::vector<std::string>* fromFresh, bool refilled) {
                expected = drawing && !whole && g_failuresOfBad == 0 ? nullptr : fromFresh;
                if (cachedDraws)
                {
                    if (refilled || failed)
                        held.reset();
                    expected = held ? &*held : nullptr;
                }
                at = 0;
                ended = false;
                pass.clear();
                fromTheStart = true;
            };
            const auto nextOne = [&] {
                std::optional<DataItem> item;
                try
                {
                    item = dataset.next();
                }
                catch (const std::exception& e)
                {
                    got.push_back("failure");
                    if (whole)
                        fault(std::string("a call fails over whole rows: ") + e.what());
                    failed = true;
                    // What a failed call leaves of the pass is the loader's matter; a prefetch keeps failing.
                    expected = nullptr;
                    fromTheStart = false;
                    return false;
                }
                got.push_back(item ? rowsOf(*item) : "end");
                if (item)
                    pass.push_back(rowsOf(*item));
                else if (cachedDraws && fromTheStart && !ended && !failed && whole)
                    held = pass;
                if (ended && item)
                    fault("next() after the end gives an item: " + rowsOf(*item));
                else if (expected)
                {
                    if (at < expected->size() ? !item || rowsOf(*item) != (*expected)[at] : item.has_value())
                        fault(fmt::format("call {} of the pass gives {}, a fresh pass {}", at + 1, got.back(),
                                          at < expected->size() ? (*expected)[at] : std::string("end")));
                }
                ++at;
                ended = ended || !item;
                return item.has_value() && at <= kMostItems;
            };
            try
            {
                for (const PublicCall& call : calls)
                {
                    if (failed && prefetches)
                        break;
                    switch (call.op)
                    {
                        case Op::Next: nextOne(); break;
                        case Op::Drain:
                            while (nextOne())
                            {
                            }
                            if (!failed)
                                nextOne();
                            break;
                        case Op::Reset:
                            got.push_back("reset");
                            dataset.reset();
                            restart(drawing ? nullptr : &*fresh, false);
                            break;
                        case Op::Reinit:
                            got.push_back("reinit");
                            dataset.reinit();
                            restart(drawing ? nullptr : &*fresh, true);
                            break;
                        case Op::Size:
                        {
                            const std::optional<std::size_t> size = dataset.size();
                            got.push_back(size ? fmt::format("size {}", *size) : std::string("size none"));
                            if (size && freshSize && *size != *freshSize)
                                fault(fmt::format("size() gives {}, of a fresh pipeline {}", *size, *freshSize));
                            if (size && *size != fresh->size() && !interleaves)
                                fault(fmt::format("size() gives {}, a pass has {} items", *size, fresh->size()));
                            break;
                        }
                        case Op::SeedThenReset:
                        {
                            got.push_back(fmt::format("seed {} + reset", call.seed));
                            dataset.setRandomSeed(call.seed);
                            dataset.reset();
                            const auto& seeded = seededPass[call.seed];
                            restart(seeded ? &*seeded : nullptr, false);
                            break;
                        }
                        case Op::Seed:
                            got.push_back(fmt::format("seed {}", call.seed));
                            dataset.setRandomSeed(call.seed);
                            if (drawing && !cachedDraws)
                                expected = nullptr;
                            break;
                    }
                }
            }
            catch (const std::exception& e)
            {
                // reset() and reinit() may raise what a preparation left; over whole rows nothing fails.
                if (whole)
                    fault(std::string("a call fails over whole rows: ") + e.what());
            }
            m_log.take();
        }
    }
    EXPECT_TRUE(faults.empty()) << "(seed " << seed << ") " << faults.size() << " faults in " << compositions.size()
                                << " compositions:\n"
                                << fmt::format("{}", fmt::join(faults, "\n"));
}

} // namespace ItemCompositionsTesting

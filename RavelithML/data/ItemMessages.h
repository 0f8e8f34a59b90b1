#pragma once

#include <Ravelith/Core/Log.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// The warnings and errors that one piece of work logged as it made items: a file read, an item mapped or processed,
/// items that a loader dropped. The record is shared by every item made from that work (its copies, its parts, the
/// batches that hold it) and is written once: where the first of them leaves the pipeline.
class MessageRecord
{
public:
    explicit MessageRecord(std::vector<Log::Entry> messages);
    MessageRecord(const MessageRecord&) = delete;
    MessageRecord& operator=(const MessageRecord&) = delete;
    /// A record that nobody wrote, let go of by its last holder where a KeptUnwritten lives on the thread, leaves its
    /// messages there.
    ~MessageRecord();

    const std::vector<Log::Entry>& messages() const { return m_messages; }
    /// The first error among the messages; null when there is none.
    const Log::Entry* firstError() const;
    /// True for the first caller only, who writes the messages.
    bool claim();
    bool claimed() const { return m_claimed.load(std::memory_order_acquire); }

private:
    const std::vector<Log::Entry> m_messages;
    std::atomic<bool> m_claimed{false};
};

/// Frames [first, end) of an item of `of` frames.
struct FrameRange
{
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t of = 0;

    bool operator==(const FrameRange& other) const = default;
};

/// A record as an item carries it.
struct CarriedRecord
{
    std::shared_ptr<MessageRecord> record;
    /// Whether the record is of the work that made the item, whose error fails the item; else it is of work before
    /// the item that made no item that is handed out (items dropped, a pass that ended), which the item only brings
    /// out: its error fails the run, not the item.
    bool own = true;
    /// The frames of the item that were made from the work; none, or a range of an item of another number of frames
    /// (the frames were made anew): every frame.
    std::optional<FrameRange> frames;

    bool operator==(const CarriedRecord& other) const
    {
        return record == other.record && own == other.own && frames == other.frames;
    }
};

/// The records an item carries, in the order they came.
using CarriedRecords = std::vector<CarriedRecord>;

/// While it lives, what the records that nobody has written hold, whose last holder lets go of them on this thread, is
/// kept here rather than lost: for a loader that asks an input which may drop items, or make items anew, without
/// handing their records on (a loader written elsewhere). They are kept as records of work that made no item handed
/// out: an error among them fails the run, not an item. The innermost one on the thread keeps them.
class KeptUnwritten
{
public:
    KeptUnwritten();
    ~KeptUnwritten();
    KeptUnwritten(const KeptUnwritten&) = delete;
    KeptUnwritten& operator=(const KeptUnwritten&) = delete;

    /// What was kept so far, in the order it was let go of.
    CarriedRecords take() { return std::exchange(m_kept, {}); }

private:
    friend class MessageRecord;
    KeptUnwritten* m_outer;
    CarriedRecords m_kept;
};

/// A record of the messages as one that an item carries; none for no messages.
std::optional<CarriedRecord> recordOf(std::vector<Log::Entry> messages, bool own);

/// Writes the messages of every record that nobody has written yet, in their order: an item's own records where the
/// caller's scopes see them (what an item fails by), the others past the thread's scopes, straight to the sinks, since
/// they belong to no item that the caller takes (Log::replayPastScopes).
void writeUnwritten(const CarriedRecords& records);

} // namespace Ravelith::ML

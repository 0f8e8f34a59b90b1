#include <RavelithML/data/ItemMessages.h>

#include <algorithm>

namespace Ravelith::ML {

namespace {
/// The innermost KeptUnwritten of the thread.
thread_local KeptUnwritten* t_kept = nullptr;
} // namespace

MessageRecord::MessageRecord(std::vector<Log::Entry> messages) : m_messages(std::move(messages)) {}

MessageRecord::~MessageRecord()
{
    if (!t_kept || claimed())
        return;
    try
    {
        t_kept->m_kept.push_back({std::make_shared<MessageRecord>(m_messages), false, std::nullopt});
    }
    catch (...)
    {
        // Out of memory: the messages go as they would without a KeptUnwritten.
    }
}

KeptUnwritten::KeptUnwritten() : m_outer(std::exchange(t_kept, this)) {}

KeptUnwritten::~KeptUnwritten()
{
    // What is still kept goes to the one outside, as these records are let go of now.
    t_kept = m_outer;
}

const Log::Entry* MessageRecord::firstError() const
{
    const auto error = std::find_if(m_messages.begin(), m_messages.end(),
                                    [](const Log::Entry& entry) { return entry.level >= Log::Error; });
    return error == m_messages.end() ? nullptr : &*error;
}

bool MessageRecord::claim()
{
    return !m_claimed.exchange(true, std::memory_order_acq_rel);
}

std::optional<CarriedRecord> recordOf(std::vector<Log::Entry> messages, bool own)
{
    if (messages.empty())
        return std::nullopt;
    return CarriedRecord{std::make_shared<MessageRecord>(std::move(messages)), own, std::nullopt};
}

void writeUnwritten(const CarriedRecords& records)
{
    const auto ownedHere = [&](const std::shared_ptr<MessageRecord>& record) {
        return std::any_of(records.begin(), records.end(),
                           [&](const CarriedRecord& carried) { return carried.own && carried.record == record; });
    };
    // What came before the item first, as it was logged before the item was made; a record that the item also owns is
    // written as the item's.
    for (const bool own : {false, true})
        for (const CarriedRecord& carried : records)
            if (carried.own == own && carried.record && (own || !ownedHere(carried.record)) && carried.record->claim())
            {
                if (own)
                    Log::replay(carried.record->messages());
                else
                    Log::replayPastScopes(carried.record->messages());
            }
}

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Core/Log.h>

#include <functional>
#include <optional>

namespace Ravelith::ML {

/// What asking for an item gave, kept for the item's turn: a loader that makes items ahead of their turn, on a thread
/// of its own (read ahead, mapped, prepared from a cache) or on the thread it serves (read into a buffer, prepared
/// ahead), keeps it until then (DataLoader::ask and take).
///
/// It is the item, which carries what making it logged at warning level and above; or the end of data, with the
/// records of work that made no item before it (items dropped); or a failure, with what the failed attempt logged
/// and those records. Nothing of it is written before its turn, and the failure is raised then, never with an item
/// that comes before it.
struct HeldItem
{
    std::optional<DataItem> item;
    /// At the end of data or with a failure: the records of work that made no item.
    CarriedRecords waiting;
    /// With a failure: what the failed attempt logged, and its failure.
    Log::HeldMessages failed;

    bool hasFailed() const { return static_cast<bool>(failed.failure); }
    bool isEnd() const { return !item && !hasFailed(); }

    /// Runs the work on the calling thread with its warnings and errors held back: the item it gives carries them as
    /// a record of its own, a failure keeps them.
    static HeldItem make(const std::function<std::optional<DataItem>()>& work);
    /// Runs the work on the item as make() does; when the work throws, the failure keeps what the item carried.
    static HeldItem workOn(DataItem&& item, const std::function<void(DataItem&)>& work);
};

} // namespace Ravelith::ML

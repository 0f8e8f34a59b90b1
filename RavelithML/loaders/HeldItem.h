#pragma once

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Core/Log.h>

#include <functional>
#include <optional>

namespace Ravelith::ML {

/// An item that a loader makes ahead of its turn, on a thread of its own (read ahead, mapped, prepared from a cache) or
/// on the thread it serves (read into a buffer, prepared ahead), with what making it logged at warning level and above
/// beside what the item carries, held back (Log::holdWhile), and its failure. It keeps them for the item's turn: its
/// messages are written as it is taken, so that they stand with that item (an error among them fails it, as one that
/// the consumer logs itself does), and a failure is raised then, never with an item that is handed out before it.
struct HeldItem
{
    std::optional<DataItem> item;
    Log::HeldMessages held;

    /// Runs the work on the calling thread, its warnings and errors held back and its failure kept.
    static HeldItem make(const std::function<std::optional<DataItem>()>& work);
    /// Writes the held messages on the calling thread, then raises the failure or gives the item.
    std::optional<DataItem> take();
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Core/Log.h>

#include <functional>
#include <optional>

namespace Ravelith::ML {

/// An item that a loader makes on a thread of its own for the thread it serves (read ahead, mapped, prepared from a
/// cache), with what making it logged there at warning level and above, held back (Log::holdWhile), and its failure.
/// The item carries them to the thread that takes it: its messages are written there as it is handed out, so that
/// they stand with that item (an error among them fails it, as one that the consumer logs itself does), and never with
/// an item that is handed out while it is being made.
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

/*
 * Runs work under Log::holdWhile() and sorts the outcome into an item, an end of data or a
 * failure, each with its held messages.
 */
#include <RavelithML/loaders/HeldItem.h>

namespace Ravelith::ML {

HeldItem HeldItem::make(const std::function<std::optional<DataItem>()>& work)
{
    HeldItem made;
    made.failed = Log::holdWhile([&] { made.item = work(); });
    if (made.hasFailed())
        made.item.reset();
    else if (made.item)
        made.item->carryMessages(std::exchange(made.failed.messages, {}));
    // What an end of data logged belongs to no item.
    else if (std::optional<CarriedRecord> record = recordOf(std::exchange(made.failed.messages, {}), false))
        made.waiting.push_back(std::move(*record));
    return made;
}

HeldItem HeldItem::workOn(DataItem&& item, const std::function<void(DataItem&)>& work)
{
    HeldItem made = make([&] {
        // The item is moved out only after the work has returned, so a throw here leaves its
        // records in place for takeRecords() below.
        work(item);
        return std::optional<DataItem>(std::move(item));
    });
    if (made.hasFailed())
        made.waiting = item.takeRecords();
    return made;
}

} // namespace Ravelith::ML

#include <RavelithML/loaders/HeldItem.h>

namespace Ravelith::ML {

HeldItem HeldItem::make(const std::function<std::optional<DataItem>()>& work)
{
    HeldItem made;
    made.held = Log::holdWhile([&] { made.item = work(); });
    return made;
}

std::optional<DataItem> HeldItem::take()
{
    held.release();
    return std::move(item);
}

} // namespace Ravelith::ML

/*
 * Shows a data item in a host view by passing on the contents of its elements, so the drawing is
 * left to the view. The view's class is turned into a wanted element dimension, which both the
 * check and the showing compare with the elements. Hiding ignores the dimension.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/io/DataItemDisplayHandler.h>
#include <RavelithML/io/DisplayRecord.h>

#include <Ravelith/Host/View.h>

namespace Ravelith::ML {

namespace {

/// The element dimension a view of that class shows; 0 lets every element pass.
int dimensionOf(ViewClass kind)
{
    switch (kind)
    {
        case ViewClass::TwoD: return 2;
        case ViewClass::ThreeD: return 3;
        default: return 0;
    }
}

} // namespace

DataItemDisplayHandler::DataItemDisplayHandler() = default;

DataItemDisplayHandler::~DataItemDisplayHandler() = default;

bool DataItemDisplayHandler::handlesType(const Data* data) const
{
    return dynamic_cast<const DataItem*>(data) != nullptr;
}

bool DataItemDisplayHandler::canBeShownInView(const Data* data, const GUI::View& view) const
{
    const auto* item = dynamic_cast<const DataItem*>(data);
    if (!item || !view.glView())
        return false;
    const int wanted = dimensionOf(viewClass(view));
    // Zero means refusal here but no filter in show: a view that is neither 2-D nor 3-D is turned
    // down even when the item has elements.
    if (wanted == 0)
        return false;
    for (const auto& [name, element] : item->elements())
        if (element && element->dimension() == wanted)
            return true;
    return false;
}

void DataItemDisplayHandler::show(Data* data, GUI::View& view)
{
    const auto* item = dynamic_cast<const DataItem*>(data);
    if (!item)
        return;
    const int wanted = dimensionOf(viewClass(view));
    for (const auto& [name, element] : item->elements())
        if (element && element->content() && (wanted == 0 || element->dimension() == wanted))
            view.showData(element->content().get());
}

void DataItemDisplayHandler::hide(Data* data, GUI::View& view)
{
    const auto* item = dynamic_cast<const DataItem*>(data);
    if (!item)
        return;
    // The view's class is worked out afresh at each call, so filtering by it here could miss
    // contents that were shown while the view had another class.
    for (const auto& [name, element] : item->elements())
        if (element && element->content())
            view.hideData(element->content().get());
}

} // namespace Ravelith::ML

#pragma once

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Host/DataDisplayHandler.h>

namespace Ravelith::ML {

/// Lets the host's views show a DataItem (registered as "ML::DataItemDisplayHandler"). It draws nothing
/// itself: it hands the data of the item's elements to the view, a 2-D view only the elements of dimension 2,
/// a 3-D view only those of dimension 3. It keeps no state.
class DataItemDisplayHandler : public DataDisplayHandler, public SignalReceiver
{
public:
    DataItemDisplayHandler();
    ~DataItemDisplayHandler() override;

    bool handlesType(const Data* data) const override;
    /// True in a 2-D (3-D) view when an element has dimension 2 (3); false for other views and other data.
    bool canBeShownInView(const Data* data, const GUI::View& view) const override;
    /// Hands the contents of the elements that match the view to it, in the item's order; a view of another
    /// kind gets every element.
    void show(Data* data, GUI::View& view) override;
    /// Asks the view to hide the content of every element, in the item's order.
    void hide(Data* data, GUI::View& view) override;
};

} // namespace Ravelith::ML

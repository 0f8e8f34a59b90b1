/*
 * Undoes a warp by running a second warp with the negated field that the first one left on its
 * image sets. Settings go straight through to the owned DiffeomorphismOperation, and process()
 * only looks up the field, hands it over and lets the owned operation warp the item. The owned
 * operation keeps the last field between calls.
 */
#include <RavelithML/operations/cropping/InvertDiffeomorphismOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/InverseVelocityFieldComponent.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

InvertDiffeomorphismOperation::InvertDiffeomorphismOperation()
    : Operation("InvertDiffeomorphismOperation", Everything)
    , m_diffeomorphism(std::make_unique<DiffeomorphismOperation>(nullptr, PaddingMode::Clamp, false, true, 5))
{
}

// The owned type is complete only in this source file, which its unique_ptr needs for deletion.
InvertDiffeomorphismOperation::~InvertDiffeomorphismOperation() = default;

bool InvertDiffeomorphismOperation::configure(const Properties& properties)
{
    return m_diffeomorphism->configure(properties);
}

Properties InvertDiffeomorphismOperation::configuration() const
{
    return m_diffeomorphism->configuration();
}

bool InvertDiffeomorphismOperation::keepsRecords() const
{
    return m_diffeomorphism->keepsRecords();
}

void InvertDiffeomorphismOperation::process(DataItem& item)
{
    bool anyImage = false;
    for (const auto& [name, element] : item.elements())
    {
        auto* image = element && element->type() == ElementType::Image ? dynamic_cast<ImageElement*>(element.get())
                                                                       : nullptr;
        if (!image)
            continue;
        anyImage = true;
        const std::shared_ptr<SharedImageSet> images = image->sis();
        auto* component = images ? images->components().get<InverseVelocityFieldComponent>() : nullptr;
        if (!component)
            continue;
        // A component without a field ends the search, even if a later image set holds a usable
        // one, and leads to the second error below.
        if (!component->inverseVelocityField)
            break;
        // The field is shared, so it stays alive while the warp works on the item that carried it.
        m_diffeomorphism->velocityField = component->inverseVelocityField;
        m_diffeomorphism->process(item);
        // Leaving at once keeps the loop from stepping on through elements the warp may have
        // changed.
        return;
    }
    // The first message is for an item with no image element; images without a usable field get
    // the second.
    if (!anyImage)
        throwOperationError("Expected at least one image containing an InverseVelocityFieldComponent.");
    throwOperationError("Expected at least one image containing an InverseVelocityFieldComponent containing a valid "
                        "inverseVelocityField.");
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(InvertDiffeomorphismOperation);

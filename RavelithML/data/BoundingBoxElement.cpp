#include <RavelithML/data/BoundingBoxElement.h>

#include <RavelithML/data/BoundingBoxSet.h>

namespace Ravelith::ML {

template class FrameTableElement<BoundingBoxElement, BoundingBoxSet>;

BoundingBoxElement::~BoundingBoxElement() = default;

int BoundingBoxElement::dimension() const
{
    if (!m_set)
        return 0;
    // The first frame holding a box decides; 2-D boxes have a z centre and z extent of exactly 0.
    for (const auto& frame : m_set->boxes)
    {
        bool any = false;
        bool flat = true;
        for (const auto& channel : frame)
            for (const auto& box : channel)
            {
                any = true;
                flat = flat && box.center.z() == 0.0 && box.extent.z() == 0.0;
            }
        if (any)
            return flat ? 2 : 3;
    }
    return 0;
}

} // namespace Ravelith::ML

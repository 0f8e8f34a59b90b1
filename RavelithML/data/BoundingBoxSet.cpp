#include <RavelithML/data/BoundingBoxSet.h>

namespace Ravelith::ML {

BoundingBoxSet::BoundingBoxSet(Table table) : boxes(std::move(table)) {}

BoundingBoxSet::~BoundingBoxSet() = default;

Geometry::AlignedBox BoundingBoxSet::bounds() const
{
    Geometry::AlignedBox result;
    for (const auto& frame : boxes)
        for (const auto& channel : frame)
            for (const auto& box : channel)
                result.addBox(Geometry::AlignedBox(box.center - 0.5 * box.extent, box.center + 0.5 * box.extent));
    return result;
}

} // namespace Ravelith::ML

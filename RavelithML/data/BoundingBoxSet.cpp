/*
 * Computes the box enclosing a whole table of boxes and stores such sets in container files,
 * leaving the file access to the shared container-file functions.
 */
#include <RavelithML/data/BoundingBoxSet.h>

#include <RavelithML/data/ContainerFile.h>

namespace Ravelith::ML {

BoundingBoxSet::BoundingBoxSet(Table table) : boxes(std::move(table)) {}

BoundingBoxSet::~BoundingBoxSet() = default;

Geometry::AlignedBox BoundingBoxSet::bounds() const
{
    // Each box adds its two opposite corners: centre 10 with extent 4 spans 8 to 12. Without boxes
    // the result stays as default-constructed.
    Geometry::AlignedBox result;
    for (const auto& frame : boxes)
        for (const auto& channel : frame)
            for (const auto& box : channel)
                result.addBox(Geometry::AlignedBox(box.center - 0.5 * box.extent, box.center + 0.5 * box.extent));
    return result;
}

Status BoundingBoxSet::save(const std::string& path) const
{
    return saveToContainerFile(*this, typeName, path);
}

Status BoundingBoxSet::save(const BoundingBoxSet& set, const std::string& path)
{
    return set.save(path);
}

std::optional<BoundingBoxSet> BoundingBoxSet::load(const std::string& path)
{
    return loadFirstFromContainerFile<BoundingBoxSet>(path, "",
                                                      "Could not load the bounding-box set from '" + path + "'.");
}

} // namespace Ravelith::ML

#include <RavelithML/data/BoundingBoxSet.h>

#include <algorithm>

namespace Ravelith::ML {

namespace {

bool approxEqual(const Eigen::Vector3d& p, const Eigen::Vector3d& q)
{
    return (p - q).squaredNorm() <= 1e-24 * std::min(p.squaredNorm(), q.squaredNorm());
}

bool exactEqual(const Eigen::Vector3d& p, const Eigen::Vector3d& q)
{
    return p.x() == q.x() && p.y() == q.y() && p.z() == q.z();
}

template <typename Compare>
bool compareTables(const BoundingBoxSet::Table& a, const BoundingBoxSet::Table& b, Compare compare)
{
    if (a.size() != b.size())
        return false;
    for (size_t f = 0; f < a.size(); ++f)
    {
        if (a[f].size() != b[f].size())
            return false;
        for (size_t c = 0; c < a[f].size(); ++c)
            if (a[f][c].size() != b[f][c].size())
                return false;
    }
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t c = 0; c < a[f].size(); ++c)
            for (size_t i = 0; i < a[f][c].size(); ++i)
                if (!compare(a[f][c][i].center, b[f][c][i].center) || !compare(a[f][c][i].extent, b[f][c][i].extent))
                    return false;
    return true;
}

} // namespace

BoundingBoxSet::BoundingBoxSet(Table table) : Data(""), boxes(std::move(table)) {}

BoundingBoxSet::BoundingBoxSet(const BoundingBoxSet& other) : Data(other), Selectable(other), boxes(other.boxes) {}

BoundingBoxSet& BoundingBoxSet::operator=(const BoundingBoxSet& other)
{
    if (this != &other)
    {
        Data::operator=(other);
        Selectable::operator=(other);
        boxes = other.boxes;
    }
    return *this;
}

BoundingBoxSet::BoundingBoxSet(BoundingBoxSet&& other) noexcept : BoundingBoxSet()
{
    swapWith(other);
}

BoundingBoxSet& BoundingBoxSet::operator=(BoundingBoxSet&& other) noexcept
{
    swapWith(other);
    return *this;
}

BoundingBoxSet::~BoundingBoxSet() = default;

void BoundingBoxSet::swapWith(BoundingBoxSet& other)
{
    if (&other == this)
        return;
    std::swap(boxes, other.boxes);
    Data::swapWith(other);
}

Geometry::AlignedBox BoundingBoxSet::bounds() const
{
    Geometry::AlignedBox result;
    for (const auto& frame : boxes)
        for (const auto& channel : frame)
            for (const auto& box : channel)
                result.addBox(Geometry::AlignedBox(box.center - 0.5 * box.extent, box.center + 0.5 * box.extent));
    return result;
}

bool BoundingBoxSet::isEqual(const BoundingBoxSet& other) const
{
    return compareTables(boxes, other.boxes, exactEqual);
}

bool BoundingBoxSet::isApprox(const BoundingBoxSet& other) const
{
    return compareTables(boxes, other.boxes, approxEqual);
}

} // namespace Ravelith::ML

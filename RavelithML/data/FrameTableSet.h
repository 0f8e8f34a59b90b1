#pragma once

#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/Selection.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// How two items of a frame table compare: exactly, or with a relative precision of 1e-12. Specialised for
/// each kind of item a table holds.
template <typename Item>
struct FrameItemCompare;

template <>
struct FrameItemCompare<Eigen::Vector3d>
{
    static bool exact(const Eigen::Vector3d& p, const Eigen::Vector3d& q)
    {
        return p.x() == q.x() && p.y() == q.y() && p.z() == q.z();
    }
    static bool approx(const Eigen::Vector3d& p, const Eigen::Vector3d& q)
    {
        return (p - q).squaredNorm() <= 1e-24 * std::min(p.squaredNorm(), q.squaredNorm());
    }
};

/// The common part of the per-frame annotation sets of a sample (keypoints, bounding boxes): a table of items
/// indexed [frame][channel][item] that the derived class keeps as its own public member, named by
/// `Derived::frameTable` (a pointer to that member). Copying copies the table, the platform data parts and
/// the selection; swapping exchanges the tables and the platform data parts, the selections stay.
template <typename Derived, typename Item>
class FrameTableSet : public Data, public Selectable
{
public:
    using Table = std::vector<std::vector<std::vector<Item>>>;

    Kind kind() const override { return UNKNOWN; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    std::string describe() const override { return Derived::typeName; }
    /// The number of frames.
    int size() const override { return static_cast<int>(frames().size()); }

    /// The table, under whatever name the set gives it.
    Table& frames() { return static_cast<Derived&>(*this).*Derived::frameTable; }
    const Table& frames() const { return static_cast<const Derived&>(*this).*Derived::frameTable; }

    /// Exchanges the tables and the platform data parts; the selections stay.
    void swapWith(Derived& other)
    {
        if (&other == this)
            return;
        std::swap(frames(), other.frames());
        Data::swapWith(other);
    }

    /// Exact equality of the tables.
    bool isEqual(const Derived& other) const { return sameTables(other, FrameItemCompare<Item>::exact); }
    /// Equality of the tables with a relative precision of 1e-12 (per point, or per vector of an item).
    bool isApprox(const Derived& other) const { return sameTables(other, FrameItemCompare<Item>::approx); }
    // Between two sets of the derived type: a member taking the derived type would compete with its own
    // reversed form, the one converting the left set to the base and the other the right one.
    friend bool operator==(const Derived& a, const Derived& b) { return a.isApprox(b); }

protected:
    FrameTableSet() : Data("") {}
    FrameTableSet(const FrameTableSet&) = default;
    FrameTableSet& operator=(const FrameTableSet& other)
    {
        if (this != &other)
        {
            Data::operator=(other);
            Selectable::operator=(other);
        }
        return *this;
    }

private:
    template <typename Compare>
    bool sameTables(const Derived& other, Compare compare) const
    {
        const Table& a = frames();
        const Table& b = other.frames();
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
                    if (!compare(a[f][c][i], b[f][c][i]))
                        return false;
        return true;
    }
};

} // namespace Ravelith::ML

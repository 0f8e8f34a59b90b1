#pragma once

#include <RavelithML/io/Open.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace Ravelith::ML {

/// The box between two opposite corners, as every reader of boxes takes it from a file. Per axis, the corners are
/// halved before they are added where their sum would overflow (corners near the largest double), and not otherwise,
/// so that the halves of tiny numbers are not rounded.
inline Box boxFromCorners(const Eigen::Vector3d& a, const Eigen::Vector3d& c)
{
    Box b;
    for (int i = 0; i < 3; ++i)
    {
        const double sum = a[i] + c[i];
        b.center[i] = std::isinf(sum) && std::isfinite(a[i]) && std::isfinite(c[i]) ? 0.5 * a[i] + 0.5 * c[i]
                                                                                    : 0.5 * sum;
    }
    b.extent = (a - c).cwiseAbs();
    return b;
}

/// The table of frames and channels a reader fills from a file. Every size comes from the file, so each growth
/// is checked first: frame and channel indices up to maxFramesOrChannels, and at most maxFrameTableCells channels
/// over all frames together (many frames of many empty channels cost memory too). A growth beyond that is
/// refused (false) and leaves the table as it was.
template <typename Item>
class FrameTableBuilder
{
public:
    using Table = std::vector<std::vector<std::vector<Item>>>;

    size_t numFrames() const { return m_table.size(); }

    /// At least n frames.
    bool growFrames(size_t n) { return n <= m_table.size() || setFrames(n); }
    /// Exactly n frames.
    bool setFrames(size_t n)
    {
        if (n > size_t(maxFramesOrChannels) + 1)
            return false;
        for (size_t f = n; f < m_table.size(); ++f)
            m_cells -= m_table[f].size();
        m_table.resize(n);
        return true;
    }
    /// At least n channels in frame f (which must exist).
    bool growChannels(size_t f, size_t n) { return n <= m_table[f].size() || setChannels(f, n); }
    /// Exactly n channels in frame f (which must exist).
    bool setChannels(size_t f, size_t n)
    {
        const size_t old = m_table[f].size();
        if (n > size_t(maxFramesOrChannels) + 1 || m_cells - old + n > maxFrameTableCells)
            return false;
        m_table[f].resize(n);
        m_cells = m_cells - old + n;
        return true;
    }
    /// Exactly n channels in every frame.
    bool setAllChannels(size_t n)
    {
        if (n > size_t(maxFramesOrChannels) + 1 || (n > 0 && m_table.size() > maxFrameTableCells / n))
            return false;
        for (auto& frame : m_table)
            frame.resize(n);
        m_cells = n * m_table.size();
        return true;
    }
    /// Appends to frame f, channel c (both must exist).
    void add(size_t f, size_t c, Item item) { m_table[f][c].push_back(std::move(item)); }

    Table take() { return std::move(m_table); }

private:
    Table m_table;
    size_t m_cells = 0;
};

} // namespace Ravelith::ML

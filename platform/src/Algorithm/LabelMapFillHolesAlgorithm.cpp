/*
 * Fills holes in place in each frame of a label image set: voxels that the chosen label value cuts
 * off from the image border take that value. All frames are validated before the first is
 * modified, so an unsupported one leaves the whole set unchanged. Each frame is then read as
 * doubles, flooded from its border, and written back if a voxel changed.
 */
#include <Ravelith/Algorithm/LabelMapFillHolesAlgorithm.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "OneImageSet.h"
#include "RealVoxels.h"

#include <cstdint>
#include <vector>

namespace Ravelith {

LabelMapFillHolesAlgorithm::LabelMapFillHolesAlgorithm(SharedImageSet* labels) : m_labels(labels) {}

LabelMapFillHolesAlgorithm::~LabelMapFillHolesAlgorithm() = default;

bool LabelMapFillHolesAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createOnOneImageSet<LabelMapFillHolesAlgorithm>(data, created);
}

void LabelMapFillHolesAlgorithm::compute()
{
    if (!m_labels)
    {
        setStatus(IncompleteInput);
        return;
    }
    for (int f = 0; f < m_labels->size(); ++f)
    {
        const SharedImage* frame = m_labels->get(f);
        if (!frame || frame->descriptor().channels() != 1 || !isValidPixelType(frame->descriptor().pixelType()))
        {
            setStatus(Unsupported);
            return;
        }
    }
    const double label = p_labelValue.value();
    for (int f = 0; f < m_labels->size(); ++f)
    {
        SharedImage* frame = m_labels->get(f);
        MemImage* mem = frame->mem();
        std::vector<double> values = RealVoxels::read(*mem);
        const Eigen::Vector3i n = mem->descriptor().dimensions();
        const size_t nx = static_cast<size_t>(n.x()), ny = static_cast<size_t>(n.y()), nz = static_cast<size_t>(n.z());
        auto index = [&](size_t x, size_t y, size_t z) { return (z * ny + y) * nx + x; };

        // Flood from every border voxel that is not the label; what stays unreached is a hole.
        std::vector<uint8_t> reached(values.size(), 0);
        std::vector<size_t> queue;
        auto visit = [&](size_t v) {
            // Every other value lets the flood through, so enclosed voxels of a different label
            // are overwritten too, not just background.
            if (!reached[v] && values[v] != label)
            {
                // Marking before queueing lets a voxel enter the queue at most once.
                reached[v] = 1;
                queue.push_back(v);
            }
        };
        for (size_t z = 0; z < nz; ++z)
            for (size_t y = 0; y < ny; ++y)
                for (size_t x = 0; x < nx; ++x)
                {
                    // In a single slice, z does not count as border; otherwise every voxel would
                    // be a seed and no hole could remain.
                    const bool border = x == 0 || y == 0 || x + 1 == nx || y + 1 == ny ||
                                        (nz > 1 && (z == 0 || z + 1 == nz));
                    if (border)
                        visit(index(x, y, z));
                }
        for (size_t head = 0; head < queue.size(); ++head)
        {
            const size_t v = queue[head];
            // Inverts index(): with nx = 4 and ny = 3, voxel (1, 2, 1) has index 21, which gives
            // back 21 % 4 = 1, 5 % 3 = 2 and 21 / 12 = 1.
            const size_t x = v % nx, y = (v / nx) % ny, z = v / (nx * ny);
            // Only face neighbours are visited, so a label outline joined just diagonally still
            // encloses its hole.
            if (x > 0)
                visit(v - 1);
            if (x + 1 < nx)
                visit(v + 1);
            if (y > 0)
                visit(v - nx);
            if (y + 1 < ny)
                visit(v + nx);
            if (z > 0)
                visit(v - nx * ny);
            if (z + 1 < nz)
                visit(v + nx * ny);
        }
        bool changed = false;
        for (size_t v = 0; v < values.size(); ++v)
            if (!reached[v] && values[v] != label)
            {
                values[v] = label;
                changed = true;
            }
        if (changed)
        {
            RealVoxels::write(*mem, values);
            frame->setDirtyMem();
        }
    }
    setStatus(Success);
}

} // namespace Ravelith

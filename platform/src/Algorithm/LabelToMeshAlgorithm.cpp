#include <Ravelith/Algorithm/LabelToMeshAlgorithm.h>

#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "MaskVoxels.h"
#include "OneImageSet.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ravelith {

namespace {

/// One boundary face of a mask voxel: the voxel's x and y (its slice is known) and the face's side, 2 × axis +
/// (1 on the side of higher coordinates).
struct BoundaryFace
{
    int x, y;
    int side;
};

/// Corner offsets of a face on each side, along the axes (x, y, z): the face's plane, then the square around it,
/// ordered so that the normal of the two triangles (0, 1, 2) and (0, 2, 3) points away from the voxel.
std::array<std::array<Eigen::Vector3i, 4>, 6> faceCorners()
{
    std::array<std::array<Eigen::Vector3i, 4>, 6> corners;
    for (int side = 0; side < 6; ++side)
    {
        const int a = side / 2, b = (a + 1) % 3, c = (a + 2) % 3;
        const bool high = side % 2 == 1;
        const int square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k)
        {
            // The low side runs round the square the other way.
            const int* uv = square[high ? k : (4 - k) % 4];
            Eigen::Vector3i offset = Eigen::Vector3i::Zero();
            offset[a] = high ? 1 : 0;
            offset[b] = uv[0];
            offset[c] = uv[1];
            corners[std::size_t(side)][std::size_t(k)] = offset;
        }
    }
    return corners;
}

/// The mesh of one frame's mask.
std::unique_ptr<Mesh> meshOf(const MaskVoxels::Mask& mask, const Eigen::Vector3i& n,
                             const Eigen::Matrix4d& pixelToWorld, const std::string& name)
{
    const int W = n.x(), H = n.y(), S = n.z();
    const std::int64_t plane = std::int64_t(W) * H;
    const std::uint8_t* m = mask.data();
    auto inside = [&](int x, int y, int z) {
        return x >= 0 && y >= 0 && z >= 0 && x < W && y < H && z < S && m[z * plane + std::int64_t(y) * W + x];
    };

    // Corners are numbered (k (H + 1) + j)(W + 1) + i.
    const std::int64_t cornerRow = W + 1, cornerPlane = cornerRow * (H + 1);
    const std::int64_t cornerCount = cornerPlane * (S + 1);
    std::vector<std::uint8_t> isVertex(std::size_t(cornerCount), 0);
    const auto corners = faceCorners();
    auto cornerOf = [&](int x, int y, int z, const Eigen::Vector3i& offset) {
        return (z + offset.z()) * cornerPlane + (y + offset.y()) * cornerRow + x + offset.x();
    };

    // Faces by slice; the faces of slice z mark corners in the planes z and z + 1, so even and odd slices take
    // turns.
    std::vector<std::vector<BoundaryFace>> faces{std::size_t(S)};
    for (int parity = 0; parity < 2; ++parity)
    {
#pragma omp parallel for schedule(dynamic, 4) if (plane * S >= MaskVoxels::kParallelFrom)
        for (int z = parity; z < S; z += 2)
        {
            std::vector<BoundaryFace>& slice = faces[std::size_t(z)];
            for (int y = 0; y < H; ++y)
            {
                const std::uint8_t* row = m + z * plane + std::int64_t(y) * W;
                for (int x = 0; x < W; ++x)
                {
                    if (!row[x])
                        continue;
                    const int neighbours[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                                                  {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
                    for (int side = 0; side < 6; ++side)
                    {
                        const int* q = neighbours[side];
                        if (inside(q[0], q[1], q[2]))
                            continue;
                        slice.push_back({x, y, side});
                        for (const Eigen::Vector3i& offset : corners[std::size_t(side)])
                            isVertex[std::size_t(cornerOf(x, y, z, offset))] = 1;
                    }
                }
            }
        }
    }

    // Vertices in corner order: counted per corner plane, then numbered and placed.
    std::vector<int> firstOfPlane(std::size_t(S) + 2, 0);
#pragma omp parallel for schedule(static) if (cornerCount >= MaskVoxels::kParallelFrom)
    for (int k = 0; k <= S; ++k)
    {
        int count = 0;
        for (std::int64_t c = k * cornerPlane, end = c + cornerPlane; c < end; ++c)
            count += isVertex[std::size_t(c)];
        firstOfPlane[std::size_t(k) + 1] = count;
    }
    for (std::size_t k = 1; k < firstOfPlane.size(); ++k)
        firstOfPlane[k] += firstOfPlane[k - 1];
    std::vector<Eigen::Vector3d> vertices(std::size_t(firstOfPlane.back()));
    std::unique_ptr<int[]> vertexOfCorner(new int[std::size_t(cornerCount)]); // read only where isVertex
#pragma omp parallel for schedule(static) if (cornerCount >= MaskVoxels::kParallelFrom)
    for (int k = 0; k <= S; ++k)
    {
        int next = firstOfPlane[std::size_t(k)];
        for (int j = 0; j <= H; ++j)
            for (int i = 0; i <= W; ++i)
            {
                const std::int64_t c = k * cornerPlane + j * cornerRow + i;
                if (!isVertex[std::size_t(c)])
                    continue;
                vertexOfCorner[std::size_t(c)] = next;
                const Eigen::Vector4d world = pixelToWorld * Eigen::Vector4d(i - 0.5, j - 0.5, k - 0.5, 1.0);
                vertices[std::size_t(next++)] = world.head<3>();
            }
    }

    // Two triangles per face, slice by slice; a mirroring placement turns them round to keep the normals outward.
    const bool mirrored = pixelToWorld.topLeftCorner<3, 3>().determinant() < 0;
    std::vector<std::size_t> firstOfSlice(std::size_t(S) + 1, 0);
    for (std::size_t z = 0; z < std::size_t(S); ++z)
        firstOfSlice[z + 1] = firstOfSlice[z] + faces[z].size();
    std::vector<Mesh::Face> triangles(2 * firstOfSlice.back());
#pragma omp parallel for schedule(dynamic, 4) if (triangles.size() >= std::size_t(MaskVoxels::kParallelFrom))
    for (int z = 0; z < S; ++z)
    {
        std::size_t t = 2 * firstOfSlice[std::size_t(z)];
        for (const BoundaryFace& f : faces[std::size_t(z)])
        {
            int v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = vertexOfCorner[std::size_t(cornerOf(f.x, f.y, z, corners[std::size_t(f.side)][std::size_t(k)]))];
            if (mirrored)
                std::swap(v[1], v[3]);
            triangles[t++] = {v[0], v[1], v[2]};
            triangles[t++] = {v[0], v[2], v[3]};
        }
    }
    return std::make_unique<Mesh>(std::move(vertices), std::move(triangles), name);
}

} // namespace

LabelToMeshAlgorithm::LabelToMeshAlgorithm(SharedImageSet* input) : m_input(input) {}

LabelToMeshAlgorithm::~LabelToMeshAlgorithm() = default;

bool LabelToMeshAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createOnOneImageSet<LabelToMeshAlgorithm>(data, created);
}

void LabelToMeshAlgorithm::compute()
{
    m_output.clear();
    if (const int status = MaskVoxels::inputStatus(m_input); status != Success)
    {
        setStatus(status);
        return;
    }
    std::vector<std::unique_ptr<Mesh>> meshes;
    for (int f = 0; f < m_input->size(); ++f)
    {
        SharedImage* frame = m_input->get(f);
        const auto mask = MaskVoxels::read(*frame->mem());
        if (!mask)
        {
            setStatus(Unsupported);
            return;
        }
        meshes.push_back(meshOf(*mask, frame->descriptor().dimensions(), frame->pixelToWorldMatrix(), m_input->name()));
    }
    m_output = std::move(meshes);
    setStatus(Success);
}

OwningDataList LabelToMeshAlgorithm::takeOutput()
{
    OwningDataList list;
    for (auto& mesh : m_output)
        list.add(std::unique_ptr<Data>(mesh.release()));
    m_output.clear();
    return list;
}

} // namespace Ravelith

/*
 * Models displacement fields in world space and inverts them point by point. Deformation supplies
 * a zero field and mapPoint(), an iteration built on the virtual displacement().
 * FreeFormDeformation interpolates a control grid stretched over an image's geometry, and
 * GlDenseDeformation interpolates one vector per voxel. Both first turn the world point into
 * clamped grid coordinates, so a point outside takes the value at the border.
 */
#include <Ravelith/Image/Deformation.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ravelith {

namespace {

/// Iteration limit and tolerance (world units) of the point mapping.
constexpr int kMaxMapIterations = 100;
constexpr double kMapTolerance = 1e-9;

/// The cubic B-spline weights of the four control points around a fraction t.
inline void bsplineWeights(double t, double w[4])
{
    const double u = 1.0 - t;
    // The weights add up to 1: t = 0 gives 1/6, 4/6, 1/6, 0 and t = 0.5 gives 1/48, 23/48, 23/48,
    // 1/48. The spline therefore smooths the control displacements instead of passing through
    // them.
    w[0] = u * u * u / 6.0;
    w[1] = (3.0 * t * t * t - 6.0 * t * t + 4.0) / 6.0;
    w[2] = (-3.0 * t * t * t + 3.0 * t * t + 3.0 * t + 1.0) / 6.0;
    w[3] = t * t * t / 6.0;
}

} // namespace

// --- Deformation ------------------------------------------------------------------------------------------------

Deformation::~Deformation() = default;

Eigen::Vector3d Deformation::displacement(const Eigen::Vector3d&) const
{
    return Eigen::Vector3d::Zero();
}

void Deformation::displacements(const Eigen::Vector3d* world, Eigen::Vector3d* out, std::size_t count) const
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = displacement(world[i]);
}

// Solves y + displacement(y) = world by repeating y = world - displacement(y), so the field is
// read at the result, not at the argument. With displacement(y) = 0.5 · y on one axis and world =
// 3, y runs 1.5, 2.25, 1.875 towards 2 and the error halves each time. Steep fields may not
// converge; the iterate with the smallest error is returned then.
Eigen::Vector3d Deformation::mapPoint(const Eigen::Vector3d& world) const
{
    if (isIdentity())
        return world;
    Eigen::Vector3d y = world - displacement(world);
    Eigen::Vector3d best = y;
    double bestError = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kMaxMapIterations; ++i)
    {
        const Eigen::Vector3d u = displacement(y);
        const double error = (y + u - world).norm();
        if (error < bestError)
        {
            bestError = error;
            best = y;
        }
        // The tolerance grows with the distance from the origin: at norm 500 it is 5e-7. The
        // negated test also ends the loop when the error is NaN.
        if (!(error > kMapTolerance * std::max(1.0, world.norm())))
            break;
        y = world - u;
    }
    return best;
}

// Subclasses override this, since the copy made here holds only the base part.
std::unique_ptr<Deformation> Deformation::clone() const
{
    return std::make_unique<Deformation>(*this);
}

// --- FreeFormDeformation ----------------------------------------------------------------------------------------

FreeFormDeformation::FreeFormDeformation(const SharedImage* image)
{
    if (image)
        m_geometry = image->descriptorWorld();
    else
        m_geometry = ImageDescriptorWorld(ImageDescriptor(PixelTypes::FLOAT, Eigen::Vector3i(2, 2, 2)));
    setSubdivisions(Eigen::Vector3i::Ones(), true);
}

FreeFormDeformation::FreeFormDeformation(const ImageDescriptorWorld& geometry) : m_geometry(geometry)
{
    setSubdivisions(Eigen::Vector3i::Ones(), true);
}

FreeFormDeformation::~FreeFormDeformation() = default;

void FreeFormDeformation::setSubdivisions(const Eigen::Vector3i& subdivisions, bool reset)
{
    // The old size has to be read before m_subdivisions changes, as gridSize() follows it.
    const Eigen::Vector3i oldSize = gridSize();
    const std::vector<Eigen::Vector3f> old = std::move(m_displacements);
    m_subdivisions = subdivisions.cwiseMax(0);
    const Eigen::Vector3i size = gridSize();
    m_displacements.assign(voxelCount(size), Eigen::Vector3f::Zero());
    if (reset || old.empty())
        return;
    // Values are kept by index, not by place: going from 2 to 4 subdivisions, control point 2
    // moves from the end of the axis to its middle. New points stay zero.
    for (int z = 0; z < std::min(size.z(), oldSize.z()); ++z)
        for (int y = 0; y < std::min(size.y(), oldSize.y()); ++y)
            for (int x = 0; x < std::min(size.x(), oldSize.x()); ++x)
                m_displacements[voxelIndex(x, y, z, size)] = old[voxelIndex(x, y, z, oldSize)];
}

void FreeFormDeformation::setDisplacement(const Eigen::Vector3i& index, const Eigen::Vector3f& displacement)
{
    const Eigen::Vector3i size = gridSize();
    if ((index.array() < 0).any() || (index.array() >= size.array()).any())
        return;
    m_displacements[voxelIndex(index.x(), index.y(), index.z(), size)] = displacement;
}

Eigen::Vector3f FreeFormDeformation::controlDisplacement(const Eigen::Vector3i& index) const
{
    const Eigen::Vector3i size = gridSize();
    if ((index.array() < 0).any() || (index.array() >= size.array()).any())
        return Eigen::Vector3f::Zero();
    return at(index.x(), index.y(), index.z());
}

// Unlike controlDisplacement() this has no range check, so callers must pass indices inside the
// grid. The reference lasts until setSubdivisions() refills the array.
const Eigen::Vector3f& FreeFormDeformation::at(int x, int y, int z) const
{
    const Eigen::Vector3i size = gridSize();
    return m_displacements[voxelIndex(x, y, z, size)];
}

Eigen::Vector3d FreeFormDeformation::controlPointPosition(const Eigen::Vector3i& index) const
{
    const Eigen::Vector3d last = (m_geometry.dimensions() - Eigen::Vector3i::Ones()).cast<double>();
    Eigen::Vector3d pixel;
    // Points spread evenly from the first to the last voxel: with 101 voxels and 4 subdivisions,
    // index 1 lies at pixel 25. An axis without subdivisions has its point at the centre.
    for (int a = 0; a < 3; ++a)
        pixel[a] = m_subdivisions[a] > 0 ? last[a] * index[a] / m_subdivisions[a] : 0.5 * last[a];
    return m_geometry.pixelToWorld(pixel);
}

Eigen::Vector3d FreeFormDeformation::gridCoordinate(const Eigen::Vector3d& world) const
{
    const Eigen::Vector3d pixel = m_geometry.worldToPixel(world);
    const Eigen::Vector3d last = (m_geometry.dimensions() - Eigen::Vector3i::Ones()).cast<double>();
    Eigen::Vector3d g;
    // A coordinate that is not a number takes the grid's start, as one below the start does.
    for (int a = 0; a < 3; ++a)
    {
        const double u = pixel[a] / last[a];
        // Reverses controlPointPosition() on a subdivided axis: pixel 25 of 101 with 4
        // subdivisions gives 0.25 · 4 = 1. On a one-voxel axis last is 0 and the outer test
        // discards the quotient.
        g[a] = last[a] > 0.0 ? (u > 0.0 ? std::min(u, 1.0) : 0.0) * m_subdivisions[a] : 0.0;
    }
    return g;
}

Eigen::Vector3d FreeFormDeformation::interpolate(const Eigen::Vector3d& g) const
{
    const Eigen::Vector3i size = gridSize();
    int base[3];
    double w[3][4];
    int taps = 2;
    for (int a = 0; a < 3; ++a)
    {
        // The cell index stops at the second-last point, so the far end is reached with t = 1: on
        // 3 points, g = 2 gives i = 1 and full linear weight on point 2.
        const int i = std::min(static_cast<int>(std::floor(g[a])), std::max(0, size[a] - 2));
        const double t = g[a] - i;
        if (m_interpolation == CubicBSpline)
        {
            base[a] = i - 1;
            bsplineWeights(t, w[a]);
        }
        else
        {
            base[a] = i;
            w[a][0] = 1.0 - t;
            w[a][1] = t;
        }
    }
    if (m_interpolation == CubicBSpline)
        taps = 4;
    Eigen::Vector3d result = Eigen::Vector3d::Zero();
    for (int k = 0; k < taps; ++k)
        for (int j = 0; j < taps; ++j)
            for (int i = 0; i < taps; ++i)
            {
                const double weight = w[0][i] * w[1][j] * w[2][k];
                if (weight == 0.0)
                    continue;
                // The spline reaches one point beyond the cell on either side; clamping repeats
                // the border points there, so the weights still add up to 1.
                const int x = std::clamp(base[0] + i, 0, size.x() - 1);
                const int y = std::clamp(base[1] + j, 0, size.y() - 1);
                const int z = std::clamp(base[2] + k, 0, size.z() - 1);
                result += weight * at(x, y, z).cast<double>();
            }
    return result;
}

bool FreeFormDeformation::isIdentity() const
{
    // The comparison is exact, so even a tiny displacement makes mapPoint() iterate.
    return std::all_of(m_displacements.begin(), m_displacements.end(),
                       [](const Eigen::Vector3f& d) { return d.isZero(0.0); });
}

Eigen::Vector3d FreeFormDeformation::displacement(const Eigen::Vector3d& world) const
{
    return interpolate(gridCoordinate(world));
}

void FreeFormDeformation::displacements(const Eigen::Vector3d* world, Eigen::Vector3d* out, std::size_t count) const
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = interpolate(gridCoordinate(world[i]));
}

std::unique_ptr<Deformation> FreeFormDeformation::clone() const
{
    return std::make_unique<FreeFormDeformation>(*this);
}

// --- GlDenseDeformation -----------------------------------------------------------------------------------------

GlDenseDeformation::GlDenseDeformation(const SharedImage* image)
{
    if (image)
    {
        m_grid = image->descriptorWorld();
        m_worldToPixel = m_grid.worldToPixelMatrix();
    }
}

GlDenseDeformation::~GlDenseDeformation() = default;

void GlDenseDeformation::setDisplacement(SharedImage* image)
{
    // Clearing first means that a null image, or one whose mem() is null, leaves a zero field.
    m_values.clear();
    if (!image)
        return;
    MemImage* mem = image->mem();
    if (!mem)
        return;
    m_grid = image->descriptorWorld();
    m_worldToPixel = m_grid.worldToPixelMatrix();
    const ImageDescriptor& d = mem->descriptor();
    const std::size_t voxels = d.numPixels();
    const std::size_t channels = static_cast<std::size_t>(d.channels());
    // With fewer than three channels the missing components stay zero; extra channels are skipped,
    // though the stride still counts them.
    const int used = std::min(3, d.channels());
    m_values.assign(voxels, Eigen::Vector3d::Zero());
    Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* data = TypedImage<T>::cast(mem)->pointer();
#pragma omp parallel for schedule(static) if (voxels > 65536)
            // Stored values are divided by the scale before the shift is subtracted: 300 with
            // scale 100 and shift 1 gives 2.
            for (std::ptrdiff_t v = 0; v < static_cast<std::ptrdiff_t>(voxels); ++v)
                for (int c = 0; c < used; ++c)
                    m_values[static_cast<std::size_t>(v)][c] =
                        static_cast<double>(
                            data[static_cast<std::size_t>(v) * channels + static_cast<std::size_t>(c)]) /
                            d.scale() -
                        d.shift();
        },
        [] {});
}

bool GlDenseDeformation::setDisplacementValues(std::vector<Eigen::Vector3d> values)
{
    // sample() indexes the values by the grid's dimensions without a check, so any other count is
    // refused and the previous field stays.
    if (values.size() != voxelCount(m_grid.dimensions()))
        return false;
    m_values = std::move(values);
    return true;
}

Eigen::Vector3d GlDenseDeformation::sample(const Eigen::Vector3d& world) const
{
    const Eigen::Vector3i dims = m_grid.dimensions();
    const Eigen::Vector3d p = (m_worldToPixel * world.homogeneous()).head<3>();
    int i0[3];
    double f[3];
    for (int a = 0; a < 3; ++a)
    {
        const double c = std::clamp(std::isfinite(p[a]) ? p[a] : 0.0, 0.0, static_cast<double>(dims[a] - 1));
        i0[a] = std::min(static_cast<int>(std::floor(c)), std::max(0, dims[a] - 2));
        f[a] = dims[a] > 1 ? c - i0[a] : 0.0;
    }
    Eigen::Vector3d result = Eigen::Vector3d::Zero();
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                const double w = (i ? f[0] : 1.0 - f[0]) * (j ? f[1] : 1.0 - f[1]) * (k ? f[2] : 1.0 - f[2]);
                // This is needed for more than speed: on a one-voxel axis the upper neighbour lies
                // outside the grid, and its weight of 0 keeps it from being read.
                if (w == 0.0)
                    continue;
                const std::size_t index = (static_cast<std::size_t>(i0[2] + k) * dims.y() + (i0[1] + j)) * dims.x() +
                                          static_cast<std::size_t>(i0[0] + i);
                result += w * m_values[index];
            }
    return result;
}

Eigen::Vector3d GlDenseDeformation::displacement(const Eigen::Vector3d& world) const
{
    // An empty array means no displacement, and sample() must not run on it.
    return m_values.empty() ? Eigen::Vector3d::Zero() : sample(world);
}

void GlDenseDeformation::displacements(const Eigen::Vector3d* world, Eigen::Vector3d* out, std::size_t count) const
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = m_values.empty() ? Eigen::Vector3d::Zero() : sample(world[i]);
}

std::unique_ptr<Deformation> GlDenseDeformation::clone() const
{
    return std::make_unique<GlDenseDeformation>(*this);
}

} // namespace Ravelith

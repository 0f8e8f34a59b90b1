#pragma once

#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <Eigen/Core>
#include <cstddef>
#include <memory>
#include <vector>

namespace Ravelith {

class SharedImage;

/// A spatial deformation of an image: a displacement of world positions. The base class is the identity.
///
/// Convention shared by every user: baking an image through its deformation shows at world position x what the
/// image showed at deform(x) = x + displacement(x); mapPoint() is the inverse of deform(), so a point of the
/// image's content at p lies at mapPoint(p) in the baked image. Displacements are in world units.
class Deformation
{
public:
    virtual ~Deformation();
    /// True when the deformation moves nothing.
    virtual bool isIdentity() const { return true; }
    /// The displacement at a world position.
    virtual Eigen::Vector3d displacement(const Eigen::Vector3d& world) const;
    /// The displacements of count world positions (one call for a row of voxels).
    virtual void displacements(const Eigen::Vector3d* world, Eigen::Vector3d* out, std::size_t count) const;
    /// The deformed world position.
    Eigen::Vector3d deform(const Eigen::Vector3d& world) const { return world + displacement(world); }
    /// The position y with deform(y) = world, found by fixed-point iteration y = world - displacement(y), which
    /// converges while the displacement changes by less than the distance it is evaluated over. After the
    /// iteration limit the best estimate is returned.
    Eigen::Vector3d mapPoint(const Eigen::Vector3d& world) const;
    virtual std::unique_ptr<Deformation> clone() const;
};

/// A free-form deformation over one image: a regular grid of control points spanning the image's voxel centres
/// (n subdivisions give n + 1 control points along an axis, the first on the first voxel centre, the last on
/// the last; one control point at the image's centre plane for 0 subdivisions). Each control point carries a
/// displacement, and the displacement between them is interpolated linearly (the default) or by a cubic
/// B-spline; positions outside the grid take the value at the nearest grid position.
class FreeFormDeformation : public Deformation
{
public:
    enum Interpolation : int
    {
        Linear = 0,
        CubicBSpline = 1,
    };

    /// A grid of one subdivision per axis (two for an axis of one voxel give the same single plane) over the
    /// image's geometry; null gives a unit grid around the origin.
    explicit FreeFormDeformation(const SharedImage* image);
    /// The same grid over the given geometry (as a set that places an image elsewhere than its own matrix gives).
    explicit FreeFormDeformation(const ImageDescriptorWorld& geometry);
    ~FreeFormDeformation() override;

    /// Sets the subdivisions (negative values count as 0). With reset true every displacement becomes zero;
    /// otherwise control points whose index is still in the grid keep theirs.
    void setSubdivisions(const Eigen::Vector3i& subdivisions, bool reset);
    const Eigen::Vector3i& subdivisions() const { return m_subdivisions; }
    /// The number of control points along x, y and z.
    Eigen::Vector3i gridSize() const { return m_subdivisions + Eigen::Vector3i::Ones(); }
    /// Sets the displacement of one control point; an index outside the grid is ignored.
    void setDisplacement(const Eigen::Vector3i& index, const Eigen::Vector3f& displacement);
    /// The displacement of one control point; zero outside the grid.
    Eigen::Vector3f controlDisplacement(const Eigen::Vector3i& index) const;
    /// The world position of a control point.
    Eigen::Vector3d controlPointPosition(const Eigen::Vector3i& index) const;
    void setInterpolation(Interpolation interpolation) { m_interpolation = interpolation; }
    Interpolation interpolation() const { return m_interpolation; }

    bool isIdentity() const override;
    Eigen::Vector3d displacement(const Eigen::Vector3d& world) const override;
    void displacements(const Eigen::Vector3d* world, Eigen::Vector3d* out, std::size_t count) const override;
    std::unique_ptr<Deformation> clone() const override;

private:
    Eigen::Vector3d gridCoordinate(const Eigen::Vector3d& world) const;
    Eigen::Vector3d interpolate(const Eigen::Vector3d& grid) const;
    const Eigen::Vector3f& at(int x, int y, int z) const;

    ImageDescriptorWorld m_geometry;
    Eigen::Vector3i m_subdivisions = Eigen::Vector3i::Ones();
    std::vector<Eigen::Vector3f> m_displacements;
    Interpolation m_interpolation = Linear;
};

/// A dense deformation: one displacement per voxel of a grid, read with trilinear interpolation and
/// clamped to the grid's edge outside it. It keeps its own copy of what it needs.
class GlDenseDeformation : public Deformation
{
public:
    /// A deformation on the image's grid without displacement (the identity until one is set); null gives an
    /// empty grid.
    explicit GlDenseDeformation(const SharedImage* image);
    ~GlDenseDeformation() override;

    /// Takes the image's grid and its first three channels (real values; missing channels count 0) as the
    /// displacement; null removes the displacement.
    void setDisplacement(SharedImage* image);
    /// Sets one displacement per voxel of the current grid, x fastest; false (nothing changed) when the count
    /// does not fit.
    bool setDisplacementValues(std::vector<Eigen::Vector3d> values);
    const ImageDescriptorWorld& grid() const { return m_grid; }
    bool hasDisplacement() const { return !m_values.empty(); }
    /// The per-voxel displacements, x fastest; empty without displacement.
    const std::vector<Eigen::Vector3d>& values() const { return m_values; }

    bool isIdentity() const override { return m_values.empty(); }
    Eigen::Vector3d displacement(const Eigen::Vector3d& world) const override;
    void displacements(const Eigen::Vector3d* world, Eigen::Vector3d* out, std::size_t count) const override;
    std::unique_ptr<Deformation> clone() const override;

private:
    Eigen::Vector3d sample(const Eigen::Vector3d& world) const;

    ImageDescriptorWorld m_grid;
    Eigen::Matrix4d m_worldToPixel = Eigen::Matrix4d::Identity();
    std::vector<Eigen::Vector3d> m_values;
};

} // namespace Ravelith

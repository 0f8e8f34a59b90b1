#pragma once

#include <Eigen/Core>
#include <memory>

namespace Ravelith {

/// A spatial deformation of an image: a displacement of world positions. The base class is the identity.
class Deformation
{
public:
    virtual ~Deformation();
    /// True when the deformation moves nothing.
    virtual bool isIdentity() const { return true; }
    /// The displacement at a world position.
    virtual Eigen::Vector3d displacement(const Eigen::Vector3d& world) const;
    /// The deformed world position.
    Eigen::Vector3d deform(const Eigen::Vector3d& world) const { return world + displacement(world); }
    virtual std::unique_ptr<Deformation> clone() const;
};

} // namespace Ravelith

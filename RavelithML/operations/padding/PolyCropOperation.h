#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <vector>

namespace Ravelith::ML {

/// Keeps the part of every image inside a convex polygon (polyhedron for volumes) around the image centre and
/// sets every voxel outside it to intensity 0, in a copy of the set (labels included, by default).
///
/// Positions are in the normalised image frame: u = 2 · ((index + 0.5) / count − 0.5) per axis, so every image
/// spans −1 to 1 along each axis whatever its size or spacing (u_z is 0 in 2-D images). Each point p longer
/// than 1e-6 is the foot of the perpendicular from the centre onto an edge: the voxels with
/// u · p / |p| < |p| remain. Other points are ignored; an empty list keeps everything.
class PolyCropOperation : public Operation
{
public:
    explicit PolyCropOperation(const std::vector<Eigen::Vector3d>& points = {});
    ~PolyCropOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    AdvancedParameter<std::vector<Eigen::Vector3d>, Operation> p_points;
};

} // namespace Ravelith::ML

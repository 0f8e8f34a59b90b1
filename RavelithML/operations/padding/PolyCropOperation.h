#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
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
    using SetLeaf = ImageMath::Array<SharedImageSet>;
    using Coordinates = ImageMath::Coordinates<const SharedImageSet>;
    using Normal = ImageMath::ChannelWiseScalar<double, 3>;
    /// The normalised frame position of each voxel.
    using FrameExpr = decltype(ImageMath::Scalar<int>(2) * (std::declval<const Coordinates&>() - 0.5));
    /// The image times 1 inside the half-space of one point and 0 outside.
    using CutExpr = decltype(std::declval<const SetLeaf&>() *
                             ImageMath::cast<float>(ImageMath::channelSum(std::declval<const FrameExpr&>() *
                                                                          std::declval<const Normal&>()) < 0.0));

    explicit PolyCropOperation(const std::vector<Eigen::Vector3d>& points = {});
    ~PolyCropOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// x masked by the half-space u · normal < length over the frame positions of `coordinates`.
    static CutExpr tree(const SetLeaf& x, const Coordinates& coordinates, const Eigen::Vector3d& normal, double length);

    AdvancedParameter<std::vector<Eigen::Vector3d>, Operation> p_points;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::PolyCropOperation::SetLeaf,
                                     Ravelith::ML::PolyCropOperation::CutExpr);

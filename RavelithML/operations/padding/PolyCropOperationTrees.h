#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>

namespace Ravelith::ML {

/// The expression tree of PolyCropOperation.
namespace PolyCropTrees {

using SetLeaf = ImageMath::Array<SharedImageSet>;
using Coordinates = ImageMath::Coordinates<const SharedImageSet>;
using Normal = ImageMath::ChannelWiseScalar<double, 3>;
/// The normalised frame position of each voxel.
using FrameExpr = decltype(ImageMath::Scalar<int>(2) * (std::declval<const Coordinates&>() - 0.5));
/// The image times 1 inside the half-space of one point and 0 outside.
using CutExpr = decltype(std::declval<const SetLeaf&>() *
                         ImageMath::cast<float>(ImageMath::channelSum(std::declval<const FrameExpr&>() *
                                                                      std::declval<const Normal&>()) < 0.0));

/// x masked by the half-space u · normal < length over the frame positions of `coordinates`.
CutExpr tree(const SetLeaf& x, const Coordinates& coordinates, const Eigen::Vector3d& normal, double length);

} // namespace PolyCropTrees

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::PolyCropTrees::SetLeaf, Ravelith::ML::PolyCropTrees::CutExpr);

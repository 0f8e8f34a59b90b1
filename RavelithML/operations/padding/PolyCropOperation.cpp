/*
 * Crops an image set to a convex region by cutting it with one half-space per point. processImages
 * clones the input and binds both the source and the target leaf to that clone, so each pass of
 * the loop masks what the earlier ones left and the result is the intersection of the half-spaces.
 */
#include <RavelithML/operations/padding/PolyCropOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/padding/PolyCropOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <cmath>

namespace Ravelith::ML {

PolyCropOperation::PolyCropOperation(const std::vector<Eigen::Vector3d>& points)
    : Operation("PolyCrop", Everything)
    , p_points("points", {}, this, ParamRequired::Yes)
{
    p_points.setFiniteOnly();
    p_points.setValue(points);
}

PolyCropOperation::~PolyCropOperation() = default;

PolyCropTrees::CutExpr PolyCropTrees::tree(const SetLeaf& x, const Coordinates& coordinates,
                                           const Eigen::Vector3d& normal, double length)
{
    const FrameExpr u = ImageMath::Scalar<int>(2) * (coordinates - 0.5);
    return x * ImageMath::cast<float>(ImageMath::channelSum(u * Normal(normal)) < length);
}

std::shared_ptr<SharedImageSet> PolyCropOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    std::shared_ptr<SharedImageSet> copy = input->clone();
    const PolyCropTrees::Coordinates coordinates = ImageMath::makeCoordinates(*copy,
                                                                              ImageMath::CoordinateType::Texture);
    PolyCropTrees::SetLeaf x(*copy), out(*copy);
    for (const Eigen::Vector3d& p : p_points.value())
    {
        const double length = p.norm();
        // Skips points too close to the centre to give a direction, before the division by length;
        // the negated test drops a NaN length as well.
        if (!(length > 1e-6))
            continue;
        // For p = (0.5, 0, 0), a voxel at texture coordinate 0.7 has u_x = 0.4 and stays, while
        // one at 0.75 has u_x = 0.5 and becomes 0.
        out = PolyCropTrees::tree(x, coordinates, p / length, length);
    }
    return copy;
}

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::PolyCropTrees::SetLeaf, Ravelith::ML::PolyCropTrees::CutExpr);

RAVELITH_REGISTER_OPERATION(PolyCropOperation);

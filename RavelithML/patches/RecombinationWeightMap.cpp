/*
 * Evaluates the weight-map expression into an existing image through an assignment template
 * instantiated here.
 */
#include <RavelithML/patches/RecombinationExpressions.h>

#include <Ravelith/Image/SharedImage.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                          Ravelith::ML::Recombination::WeightMapExpr);

namespace Ravelith::ML::Recombination {

void assignWeightMap(SharedImage& map, const SharedImage& like)
{
    const Eigen::Vector3d extent = like.descriptor().extent();
    SharedImageLeaf target(map);
    // An extent of 120 gives 30 and 20: reaching 30 either side of the centre covers the central
    // half.
    target = weightMapExpression(like, 0.25 * extent, extent / 6.0);
}

} // namespace Ravelith::ML::Recombination

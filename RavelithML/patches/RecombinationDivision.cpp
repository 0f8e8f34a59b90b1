/*
 * Divides the accumulated sum in place by its coverage image, as a single expression assignment.
 */
#include <RavelithML/patches/RecombinationExpressions.h>

#include <Ravelith/Image/SharedImage.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::SharedImageLeaf,
                                          Ravelith::ML::Recombination::DivideExpr);

namespace Ravelith::ML::Recombination {

void divideByCounter(SharedImage& sum, const SharedImage& counter)
{
    SharedImageLeaf sumLeaf(sum);
    SharedImageLeaf counterLeaf(const_cast<SharedImage&>(counter));
    // The single counter channel is spread over the channels of sum: with a count of 2, each
    // channel value is halved.
    sumLeaf = sumLeaf / counterLeaf.cast<float>().broadcast(sum.descriptor().channels());
}

} // namespace Ravelith::ML::Recombination

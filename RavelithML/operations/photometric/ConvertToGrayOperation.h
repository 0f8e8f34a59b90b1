#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/photometric/ChannelCopy.h>

#include <memory>

namespace Ravelith::ML {

/// Turns every image of a set into a one-channel image of the mean of its channels, in a new set (sets
/// without a multi-channel image come back as they are). Each output image keeps the input's pixel type,
/// grid, spacing, shift and scale, matrix, modality and deformation; it lives on the GPU when useGPU holds for
/// the set, else in memory. The mean is computed in double and stored once, so integer images hold the rounded
/// mean whatever their channel count.
class ConvertToGrayOperation : public Operation
{
public:
    using ImageLeaf = ChannelCopyLeaf;
    using View = ChannelCopyView;
    using Divisor = ImageMath::Scalar<float>;
    using Mean2 = decltype((std::declval<const View&>() + std::declval<const View&>()) / std::declval<Divisor>());
    using Mean3 = decltype(((std::declval<const View&>() + std::declval<const View&>()) + std::declval<const View&>()) /
                           std::declval<Divisor>());
    using Mean4 =
        decltype((((std::declval<const View&>() + std::declval<const View&>()) + std::declval<const View&>()) +
                  std::declval<const View&>()) /
                 std::declval<Divisor>());
    /// The mean of any number of channels: their sum in double, divided once.
    using MeanN = decltype(ImageMath::channelSum(std::declval<const ImageLeaf&>()) / std::declval<Divisor>());

    ConvertToGrayOperation();
    ~ConvertToGrayOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
};

} // namespace Ravelith::ML

RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayOperation::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayOperation::Mean2);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayOperation::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayOperation::Mean3);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayOperation::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayOperation::Mean4);
RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT(Ravelith::ML::ConvertToGrayOperation::ImageLeaf,
                                     Ravelith::ML::ConvertToGrayOperation::MeanN);

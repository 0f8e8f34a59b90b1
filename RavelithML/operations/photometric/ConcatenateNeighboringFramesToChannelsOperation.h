#pragma once

#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/photometric/ChannelCopy.h>

#include <memory>
#include <string>

namespace Ravelith::ML {

/// Gives every frame of a float image set its temporal context as channels, in a new set. Mode "none" stacks
/// channel 0 of the frames i - r … i + r, then the frame's further channels; modes "average" and "maximum"
/// reduce channel 0 of the r frames before and of the r frames after to one channel each: (before, frame,
/// after, further channels). Missing neighbours are the first or last frame ("same_padding") or zero. Every
/// frame must be float and of the extent of the set's focus frame, with at least its channels.
class ConcatenateNeighboringFramesToChannelsOperation : public Operation
{
public:
    enum class ReductionMode
    {
        None = 0,
        Average = 1,
        Maximum = 2,
    };

    using ImageLeaf = ChannelCopyLeaf;
    using View = ChannelCopyView;
    using Zero = ImageMath::Scalar<int>;
    using SumViews = decltype(std::declval<const View&>() + std::declval<const View&>());
    using SumImage = decltype(std::declval<const View&>() + std::declval<const ImageLeaf&>());
    using DivideCount = decltype(std::declval<const View&>() / 1);
    using MaxViews = decltype((std::declval<const View&>() > std::declval<const View&>())
                                  .select(std::declval<const View&>(), std::declval<const View&>()));
    using MaxImage = decltype((std::declval<const View&>() > std::declval<const ImageLeaf&>())
                                  .select(std::declval<const View&>(), std::declval<const ImageLeaf&>()));

    explicit ConcatenateNeighboringFramesToChannelsOperation(int radius = 0, std::string reductionMode = "none",
                                                             bool samePadding = true);
    ~ConcatenateNeighboringFramesToChannelsOperation() override;

    /// Refuses a negative "radius".
    bool configure(const Properties& properties) override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    AdvancedParameter<int, Operation> p_radius;
    AdvancedParameter<std::string, Operation> p_reductionMode;
    AdvancedParameter<bool, Operation> p_samePadding;
};

} // namespace Ravelith::ML

// The trees written into channel views of the output frames, by the file that compiles their kernels.
// Writes of copies and fills (FrameCopyKernels.cpp).
#define RAVELITH_FRAME_STACKING_COPY_TREES(X)                                                                          \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::View);                                            \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf);                                       \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::Zero)

// Writes of the average mode (FrameAverageKernels.cpp).
#define RAVELITH_FRAME_STACKING_AVERAGE_TREES(X)                                                                       \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::SumViews);                                        \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::SumImage);                                        \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::DivideCount)

// Writes of the maximum mode (FrameMaximumKernels.cpp).
#define RAVELITH_FRAME_STACKING_MAXIMUM_TREES(X)                                                                       \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::MaxViews);                                        \
    X(Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::ImageLeaf,                                        \
      Ravelith::ML::ConcatenateNeighboringFramesToChannelsOperation::MaxImage)

RAVELITH_FRAME_STACKING_COPY_TREES(RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT);
RAVELITH_FRAME_STACKING_AVERAGE_TREES(RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT);
RAVELITH_FRAME_STACKING_MAXIMUM_TREES(RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT);

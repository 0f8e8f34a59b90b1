// The weighted mean position of the keypoint extraction, apart from the algorithm to keep its expression kernels
// in a source file of their own.
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/imagemath/ImageExpressions.h>

#include <Ravelith/Image/SharedImage.h>

namespace Ravelith::ML {

namespace {

using ImageLeaf = ImageMath::Array<const SharedImage>;
using ChannelLeaf = decltype(std::declval<const ImageLeaf&>().channels({}));
using CoordinateLeaf = decltype(ImageMath::makeCoordinates(std::declval<const SharedImage&>(),
                                                           ImageMath::CoordinateType::World));

/// The value of one channel followed by the value times the world position of the voxel: its sums are the weight
/// and the weighted position, in one pass.
auto weightedPosition(const ChannelLeaf& value, const CoordinateLeaf& coordinates)
{
    return ImageMath::combineChannels(value, value.broadcast(3) * coordinates);
}

} // namespace

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractMean(const SharedImage& image) const
{
    const int channels = image.descriptor().channels();
    Points points(std::size_t(std::max(0, channels)));
    const ImageLeaf leaf(image);
    const CoordinateLeaf coordinates = ImageMath::makeCoordinates(image, ImageMath::CoordinateType::World);
    for (int c = 0; c < channels; ++c)
    {
        const Eigen::VectorXd sums =
            weightedPosition(leaf.channels({static_cast<unsigned long>(c)}), coordinates).sum();
        if (sums[0] == 0.0)
            continue;
        points[std::size_t(c)].push_back(sums.segment<3>(1) / sums[0]);
    }
    return points;
}

} // namespace Ravelith::ML

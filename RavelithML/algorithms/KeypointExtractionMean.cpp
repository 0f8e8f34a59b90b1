// The weighted mean position of the keypoint extraction, apart from the algorithm to keep its expression kernels
// in a source file of their own.
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/algorithms/KeypointExtractionTrees.h>

#include <Ravelith/Core/Log.h>

RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::KeypointExtractionTrees::WeightedPositionExpr);

namespace Ravelith::ML {

KeypointExtractionAlgorithm::Points KeypointExtractionAlgorithm::extractMean(const SharedImage& image) const
{
    using namespace KeypointExtractionTrees;
    const int channels = image.descriptor().channels();
    Points points(std::size_t(std::max(0, channels)));
    try
    {
        const ImageLeaf leaf(image);
        const CoordinateLeaf coordinates = ImageMath::makeCoordinates(image, ImageMath::CoordinateType::World);
        for (int c = 0; c < channels; ++c)
        {
            const Eigen::VectorXd sums =
                weightedPosition(leaf.channels({static_cast<unsigned long>(c)}), coordinates).sum();
            if (sums.size() != 4)
                throw ImageMath::ExprError("no sums for pixel type " + std::to_string(image.descriptor().pixelType()));
            // No point where the weights sum to 0.
            if (sums[0] == 0.0)
                continue;
            // A value that is no finite number (NaN, an infinity), or sums beyond the doubles, leave no position.
            const Eigen::Vector3d mean = sums.segment<3>(1) / sums[0];
            if (!mean.allFinite())
            {
                Log::write(Log::Warning, "ML.KeypointExtractionAlgorithm",
                           "Channel {}: the weighted mean of its values is no finite position (a value is NaN or "
                           "infinite, or the sums overflow), and it gives no keypoint",
                           c);
                continue;
            }
            points[std::size_t(c)].push_back(mean);
        }
    }
    catch (const ImageMath::ExprError& e)
    {
        Log::write(Log::Error, "ML.KeypointExtractionAlgorithm", "Cannot compute the weighted mean of the blobs: {}",
                   e.what());
        return Points(std::size_t(std::max(0, channels)));
    }
    return points;
}

} // namespace Ravelith::ML

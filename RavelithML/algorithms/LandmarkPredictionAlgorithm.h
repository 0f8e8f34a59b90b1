#pragma once

#include <memory>

namespace Ravelith {
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

/// Landmark prediction: a model's output turned into blob images whose keypoints are the landmarks.
class LandmarkPredictionAlgorithm
{
public:
    /// The blob image of a vote image: channels 3k, 3k + 1 and 3k + 2 of a voxel hold the offset from the voxel
    /// to landmark k along x, y and z in the units of the spacing (read as stored, in the image's own pixel type;
    /// z is 0 in an image of one slice, whose third channels are not read). Every voxel votes for landmark k at
    /// the voxel its offset points to (rounded, halves up), unless all three offsets are within 1e-12; channel k
    /// of the float result counts the votes each voxel receives (votes outside the image, NaN or infinite ones
    /// count nowhere). The result has the vote image's size, spacing and matrix and one channel per complete
    /// group of three; a vote image of fewer than three channels gives a set without images.
    std::unique_ptr<SharedImageSet> aggregateVotesIntoBlobs(const SharedImage& votes) const;
};

} // namespace Ravelith::ML

#pragma once

// The steps of GenerateBoxSegmentationTrainingDataAlgorithm::compute that draw or reshape, for the tests. They
// draw from the generator's process-wide sources; callers that may race with a running compute hold drawLock().

#include <Eigen/Core>

#include <memory>
#include <mutex>
#include <utility>

namespace Ravelith {

class SharedImage;
class SharedImageSet;
template <typename T>
class TypedImage;

namespace ML::BoxSegmentationSteps {

/// The process-wide lock every compute holds from start to end.
std::mutex& drawLock();

/// One draw, uniform in [0, 1), of the process-wide uniform engine (a PCG-64 with its default seed).
double rand();
/// One standard normal draw of the second process-wide engine (a PCG-64 with its default seed).
double randn();

/// The number of subdivisions of the shape's deformation: trunc(u × (deformationDivisions − 2)) + 2.
int drawDivisions(int deformationDivisions);

/// The margins added around the blob's box: for each axis below `dimension`, lower then upper =
/// trunc(g × marginRange + 1) with g uniform in [0, 1) from the platform's global generator; 0 on other axes.
std::pair<Eigen::Vector3i, Eigen::Vector3i> drawPadding(int dimension, int marginRange);

/// Whether a patch is inverted: u < probability.
bool drawInversion(double probability);

/// The blob canvas of the given size: 1 where the voxel's integer distance to the centre (size / 2), truncated
/// after the square root, is at most 0.3 × width; 0 elsewhere.
std::unique_ptr<TypedImage<float>> blobCanvas(const Eigen::Vector3i& size);

/// The set's current image warped by a random free-form deformation of (n, n, n) subdivisions ((n, n, 0) for a
/// 2-D image) whose control points move by (u − 0.5) × strength along each axis, baked linearly with clamped
/// edges. The deformation stays attached to the set's image. Null when baking gives nothing.
std::unique_ptr<SharedImageSet> deformImage(SharedImageSet& set, int divisions, double strength);

/// Re-frames the blob of a label image in place: crops it to the box of its voxels above 0.5, resamples that to
/// the output dimensions, pads every image axis by drawPadding's margins with edge replication and resamples
/// to the output dimensions again, with spacing 1. False, with the image unchanged, when no voxel exceeds 0.5
/// (or a margin leaves no voxel).
bool recropImage(SharedImage& image, const Eigen::Vector3i& outputDimensions, int marginRange);

} // namespace ML::BoxSegmentationSteps
} // namespace Ravelith

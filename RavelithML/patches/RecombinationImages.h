#pragma once

#include <Ravelith/Image/ImageDescriptor.h>
#include <Ravelith/Image/PixelType.h>

#include <Eigen/Core>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace Ravelith {
class MemImage;
class SharedImage;
template <typename T>
class TypedImage;
} // namespace Ravelith

/// The building blocks of patch recombination: the accumulator and output images, the weight map of weighted
/// recombination, and the host-memory loops that add patches, divide the sums and convert them back.
/// All arithmetic is on stored values; shift and scale are the caller's business.
namespace Ravelith::ML::Recombination {

/// Element type of the coverage count of plain averaging. 32 bits, so that no realistic overlap wraps.
using CountType = unsigned int;

/// A new image with exactly the descriptor and matrix, all values zero. With gpu, a GPU image with its memory
/// copy (zeroed through the expression engine); otherwise a memory image, or null for an unsupported pixel type.
std::unique_ptr<SharedImage> createImage(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld,
                                         bool gpu);

/// The single-channel float weight map of the image's geometry: 1 in the central half along every axis, falling
/// off like a Gaussian towards the border. With gpu it is computed by an image expression, else by a serial loop.
std::unique_ptr<SharedImage> createWeightsLike(const SharedImage& image, bool gpu);

/// The weight-map factor of the image coordinate c along an axis of physical extent e (CPU form: the
/// non-unit values rounded to float).
float weightFactor(double c, double extent);

/// Adds the patch voxels from start onwards into the region of the sum image starting at offset, clipped to the
/// sum image and to the extent; every voxel added increments the count. Unsupported patch types add nothing.
void addPixelData(const MemImage* patch, const Eigen::Vector3i& start, TypedImage<float>& sum,
                  TypedImage<CountType>& count, const Eigen::Vector3i& offset, const Eigen::Vector3i& extent);

/// As addPixelData, each value multiplied by the weight map at its patch voxel, the weight added to weightSum.
void addPixelDataWithWeights(const MemImage* patch, const TypedImage<float>& weights, const Eigen::Vector3i& start,
                             TypedImage<float>& sum, TypedImage<float>& weightSum, const Eigen::Vector3i& offset,
                             const Eigen::Vector3i& extent);

/// A patch to add into a sum image: its voxels from start onwards go to the region at offset, clipped as
/// addPixelData clips; each value multiplied by the weight map at its patch voxel when weights are given.
struct PlacedPatch
{
    const MemImage* patch = nullptr;
    const TypedImage<float>* weights = nullptr;
    Eigen::Vector3i start = Eigen::Vector3i::Zero();
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i extent = Eigen::Vector3i::Zero();
};

/// Adds the patches' values in their order as addPixelData and addPixelDataWithWeights do, without keeping their
/// coverage: every voxel gets the same sum as from adding one patch after the other, but all patches go through
/// one parallel pass over the output rows they cover. Unsupported patch types add nothing.
/// The pass's threads also run alongside(k) for every k below alongsideCount, once each, on any thread and in no
/// particular order; alongside must not throw.
void addValues(const std::vector<PlacedPatch>& patches, TypedImage<float>& sum,
               const std::function<void(size_t)>& alongside = {}, size_t alongsideCount = 0);

/// Adds the coverage of a patch of the given dimensions placed at the offset: its weights (a map of those
/// dimensions) into the float weight sum `coverage`, or without weights 1 into the count image `coverage`, clipped
/// as addPixelData clips.
void addCoverage(const Eigen::Vector3i& patchSize, const TypedImage<float>* weights, MemImage& coverage,
                 const Eigen::Vector3i& offset, const Eigen::Vector3i& extent);

/// Where the patches of one axis of a grid lie.
struct AxisPlacement
{
    int offset = 0;
    int extent = 0;
};

/// The coverage of one axis of a grid of patches: for every output index along the axis, the sum over the
/// placements covering it of the weight factor of the patch voxel there (weight geometry: the patch's descriptor),
/// or of 1 without weight geometry. On a grid (every combination of the axes' placements a patch), the coverage
/// of a voxel is the product of its three axes' coverages.
std::vector<double> axisCoverage(const std::vector<AxisPlacement>& placements, int axis, int outputSize,
                                 const ImageDescriptor* weightGeometry);

/// Divides every channel of each voxel of the sum image by the product of the coverages of its x, y and z, in
/// float (for weights at least FLT_EPSILON, as normalizeByWeights).
void normalizeByGridCoverage(TypedImage<float>& sum, const std::array<std::vector<double>, 3>& coverage,
                             bool weighted);

/// Multiplies every channel of each voxel of the sum image by 1 / max(weight sum, FLT_EPSILON).
void normalizeByWeights(TypedImage<float>& sum, const TypedImage<float>& weightSum);
/// Multiplies every channel of each voxel of the sum image by 1 / count.
void normalizeByCount(TypedImage<float>& sum, const TypedImage<CountType>& count);

/// Writes every element of the target from the float sum image through the element store rule (rounded half
/// away from zero and wrapped for integer targets). Targets of an unsupported pixel type are left alone.
void castBack(const TypedImage<float>& sum, MemImage& target);

} // namespace Ravelith::ML::Recombination

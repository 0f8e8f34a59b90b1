/*
 * Resamples every frame of an image set through its deformation, so that the new pixels show the
 * deformed content by themselves. For each frame, bake chooses the output grid, which
 * deformedRange can fit to the deformed extent, and deformKernel then fills it by looking up a
 * source position for each output pixel. compute collects the frames and assembles them into the
 * output set, which takeOutput hands over. Positions pass through world coordinates on the way, so
 * both grids must use the placement given by the set.
 */
#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>

#include "../Image/VoxelSampling.h"
#include "BakedSet.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Ravelith {

namespace {

constexpr const char* kBakeDeformationCategory = "BakeDeformationAlgorithm";

/// Lattice positions per axis at which the deformed extent is probed for the size adjustment.
constexpr int kExtentProbes = 17;

/// Output pixel (x, y, z) shows the input at input pixel worldToInput · deform(outputToWorld · (x, y, z)).
template <typename T>
void deformKernel(const TypedImage<T>& in, TypedImage<T>& out, const Eigen::Matrix4d& outputToWorld,
                  const Eigen::Matrix4d& worldToInput, const Deformation* deformation, const detail::Sampling& s)
{
    const Eigen::Vector3i inDims = in.descriptor().dimensions();
    const Eigen::Vector3i outDims = out.descriptor().dimensions();
    const int channels = in.channels();
    T* dst = out.pointer();
    const size_t work = voxelCount(outDims) * static_cast<size_t>(channels);
#pragma omp parallel if (work > 65536)
    {
        // Declared inside the parallel region so that each thread has its own buffers. moved
        // starts at zero and stays so without a deformation, which makes the source position the
        // plain world position.
        std::vector<double> acc(static_cast<size_t>(channels));
        std::vector<Eigen::Vector3d> world(static_cast<size_t>(outDims.x()));
        std::vector<Eigen::Vector3d> moved(static_cast<size_t>(outDims.x()), Eigen::Vector3d::Zero());
#pragma omp for collapse(2) schedule(static)
        for (int z = 0; z < outDims.z(); ++z)
            for (int y = 0; y < outDims.y(); ++y)
            {
                // The fourth component is dropped without a division, here and in the lookup
                // below, so both matrices have to be affine.
                for (int x = 0; x < outDims.x(); ++x)
                    world[static_cast<size_t>(x)] = (outputToWorld * Eigen::Vector4d(x, y, z, 1.0)).head<3>();
                // One call per row keeps virtual dispatch out of the voxel loop.
                if (deformation)
                    deformation->displacements(world.data(), moved.data(), world.size());
                // The cast comes first so that the whole product is computed in size_t. For rows
                // of 10 pixels, 8 rows per slice and 3 channels, row y = 3 of slice z = 2 starts
                // at element (2 * 8 + 3) * 10 * 3 = 570.
                T* o = dst + (static_cast<size_t>(z) * outDims.y() + y) * outDims.x() * channels;
                for (int x = 0; x < outDims.x(); ++x, o += channels)
                {
                    const Eigen::Vector3d source = world[static_cast<size_t>(x)] + moved[static_cast<size_t>(x)];
                    const Eigen::Vector3d c = (worldToInput * source.homogeneous()).head<3>();
                    // The buffer is shared by the voxels of a thread, so it is cleared to keep the
                    // previous voxel's values out.
                    std::fill(acc.begin(), acc.end(), 0.0);
                    detail::sampleVoxel(in, inDims, c, s, acc.data());
                    for (int ch = 0; ch < channels; ++ch)
                        o[ch] = StoreRule::store<T>(acc[static_cast<size_t>(ch)]);
                }
            }
    }
}

/// The pixel range (in the image's own pixel coordinates) that holds the image carried through the
/// deformation's point mapping, probed on a lattice of its voxel centres.
void deformedRange(const ImageDescriptorWorld& grid, const Deformation& deformation, Eigen::Vector3i& low,
                   Eigen::Vector3i& high)
{
    const Eigen::Vector3i dims = grid.dimensions();
    // Starting from the opposite extremes lets the first probe set both bounds.
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
    Eigen::Vector3d hi = Eigen::Vector3d::Constant(std::numeric_limits<double>::lowest());
    Eigen::Vector3i steps;
    for (int a = 0; a < 3; ++a)
        steps[a] = std::min(dims[a], kExtentProbes);
    for (int k = 0; k < steps.z(); ++k)
        for (int j = 0; j < steps.y(); ++j)
            for (int i = 0; i < steps.x(); ++i)
            {
                const Eigen::Vector3i index(i, j, k);
                Eigen::Vector3d pixel;
                // Probes are spread evenly from the first to the last voxel centre. An axis of 100
                // voxels has 17 probes, with index 0, 8 and 16 at pixel 0, 49.5 and 99; an axis of
                // 5 is probed at every voxel. A single step takes pixel 0, as the division would
                // be by zero.
                for (int a = 0; a < 3; ++a)
                    pixel[a] = steps[a] > 1 ? double(dims[a] - 1) * index[a] / (steps[a] - 1) : 0.0;
                const Eigen::Vector3d mapped = grid.worldToPixel(deformation.mapPoint(grid.pixelToWorld(pixel)));
                lo = lo.cwiseMin(mapped);
                hi = hi.cwiseMax(mapped);
            }
    for (int a = 0; a < 3; ++a)
    {
        // Bounds are rounded outwards, but one that misses a whole pixel by no more than kSnap
        // through rounding error adds no extra pixel. With a small kSnap, -3.4 to 104.2 becomes -4
        // to 105.
        low[a] = static_cast<int>(std::floor(lo[a] + detail::kSnap));
        high[a] = static_cast<int>(std::ceil(hi[a] - detail::kSnap));
        // An axis with one voxel stays one voxel thick, so a flat image keeps its single slice
        // even when the deformation moves points out of its plane.
        if (!(high[a] >= low[a]) || dims[a] == 1)
            low[a] = high[a] = 0;
    }
}

} // namespace

BakeDeformationAlgorithm::BakeDeformationAlgorithm(SharedImageSet* input, SharedImageSet*) : m_input(input) {}

BakeDeformationAlgorithm::~BakeDeformationAlgorithm() = default;

std::unique_ptr<SharedImage> BakeDeformationAlgorithm::bake(int index) const
{
    SharedImage* image = m_input->get(index);
    MemImage* pixels = image ? image->mem() : nullptr;
    if (!pixels)
    {
        Log::write(Log::Error, kBakeDeformationCategory, "Image {} has no pixels to bake.", index);
        return nullptr;
    }
    // The shared pointer keeps the deformation alive while the raw pointer is in use. An identity
    // deformation is treated like none: the size is not adjusted and no displacements are
    // computed.
    const std::shared_ptr<Deformation> deformation = image->deformation();
    const Deformation* active = deformation && !deformation->isIdentity() ? deformation.get() : nullptr;
    // The frame lies where the set places it (a tracked set by its tracking), not where its image's own matrix
    // would.
    Eigen::Matrix4d matrixToWorld = m_input->matrixToWorld(index);
    const ImageDescriptorWorld grid(image->descriptor(), matrixToWorld);

    ImageDescriptor output = pixels->descriptor();
    if (p_adjustSize.value() && active)
    {
        Eigen::Vector3i low, high;
        deformedRange(grid, *active, low, high);
        // Both ends are included, hence the added one: -4 to 105 gives 110 pixels.
        const Eigen::Vector3i dims = high - low + Eigen::Vector3i::Ones();
        if ((dims.cast<long long>().array() > std::numeric_limits<int>::max() / 4).any())
        {
            Log::write(Log::Error, kBakeDeformationCategory, "The deformed extent of image {} is too large.", index);
            return nullptr;
        }
        output.setDimensions(dims);
        // The new centre, in the image's own pixel coordinates, becomes the origin of the image coordinates.
        const Eigen::Vector3d centre = low.cast<double>() + 0.5 * (dims - Eigen::Vector3i::Ones()).cast<double>();
        // Only the translation changes, so the axes keep their directions. A range of -4 to 105
        // has its centre at -4 + 0.5 * 109 = 50.5, one pixel beyond the centre 49.5 of the
        // original 100 pixels.
        matrixToWorld.block<3, 1>(0, 3) = grid.pixelToWorld(centre);
    }
    if (!output.isValid())
    {
        Log::write(Log::Error, kBakeDeformationCategory, "The deformed grid of image {} is invalid.", index);
        return nullptr;
    }
    const ImageDescriptorWorld outputGrid(output, matrixToWorld);
    std::shared_ptr<MemImage> baked = MemImage::create(output);
    const detail::Sampling sampling{p_nearestInterpolation.value(), samplerWrapping(), m_borderColor};
    // The output descriptor began as a copy of the input's, so both images hold the same element
    // type and both casts succeed.
    Utils::dispatchPixelType(
        output.pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            deformKernel<T>(*TypedImage<T>::cast(pixels), *TypedImage<T>::cast(baked.get()),
                            outputGrid.pixelToWorldMatrix(), grid.worldToPixelMatrix(), active, sampling);
        },
        [] {});
    // The result carries no deformation, because it is already in the pixels and would otherwise
    // be applied twice. Its matrix is the placement by the set, including any shift of the centre.
    auto result = std::make_unique<SharedImage>(std::move(baked));
    result->setMatrixToWorld(matrixToWorld);
    result->setModality(image->modality());
    return result;
}

void BakeDeformationAlgorithm::compute()
{
    // Dropped first, so that a run that fails does not leave the output of an earlier one to be
    // taken.
    m_output.reset();
    if (!m_input)
    {
        Log::write(Log::Error, kBakeDeformationCategory, "No input images to bake.");
        setStatus(IncompleteInput);
        return;
    }
    auto frames = detail::bakeFrames(m_input->size(), [&](int i) { return bake(i); });
    if (!frames)
    {
        setStatus(Error);
        return;
    }
    m_output = detail::assembleBakedSet(*m_input, std::move(*frames));
    setStatus(Success);
}

OwningDataList BakeDeformationAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

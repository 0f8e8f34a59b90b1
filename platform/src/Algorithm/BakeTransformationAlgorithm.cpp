/*
 * Resamples the images of a set onto grids whose axes run along the world axes, so that a baked
 * image's matrix holds just a translation. For one image, applyTo derives a geometry from its
 * descriptor and matrix, moves or interpolates the pixels with it, and sends the mask through the
 * same geometry. compute bakes all frames before it touches the input, then either writes them
 * back into the input images or assembles a new set for takeOutput. canBakeTransformation tells
 * beforehand whether a set has image data, invertible matrices and at least one matrix that does
 * more than translate.
 */
#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>

#include "../Image/AxisPermutation.h"
#include "../Image/VoxelSampling.h"
#include "BakedSet.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Math.h>
#include <Ravelith/Image/ExplicitMask.h>
#include <Ravelith/Image/Mask.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace Ravelith {

namespace {

constexpr const char* kBakeTransformationCategory = "BakeTransformationAlgorithm";

using detail::kSnap;
using detail::Sampling;

/// Where a resampled image lies: output pixel index o reads input pixel index A·o + b.
struct BakeGeometry
{
    ImageDescriptor output;
    Eigen::Matrix3d linear;
    Eigen::Vector3d offset;
    Eigen::Matrix4d outputToWorld;
    std::optional<detail::AxisPermutation> permutation; ///< set when the voxels just move
};

// Walks over the output and looks up the input position of each voxel, so no output voxel stays
// unwritten. A row is written by one thread only, which lets the rows run in parallel.
template <typename T>
void sampleKernel(const TypedImage<T>& in, TypedImage<T>& out, const BakeGeometry& g, const Sampling& s)
{
    const Eigen::Vector3i inDims = in.descriptor().dimensions();
    const Eigen::Vector3i outDims = out.descriptor().dimensions();
    const int channels = in.channels();
    T* dst = out.pointer();
    const size_t work = voxelCount(outDims) * static_cast<size_t>(channels);
#pragma omp parallel if (work > 65536)
    {
        // One accumulator per thread, created inside the parallel region: a shared one would mix
        // the channels of voxels that are sampled at the same time.
        std::vector<double> acc(static_cast<size_t>(channels));
#pragma omp for collapse(2) schedule(static)
        for (int z = 0; z < outDims.z(); ++z)
            for (int y = 0; y < outDims.y(); ++y)
            {
                // Computed from z and y instead of being carried along, because the collapsed loop
                // may start a thread at any row.
                T* o = dst + (static_cast<size_t>(z) * outDims.y() + y) * outDims.x() * channels;
                for (int x = 0; x < outDims.x(); ++x, o += channels)
                {
                    const Eigen::Vector3d c = g.linear * Eigen::Vector3d(x, y, z) + g.offset;
                    std::fill(acc.begin(), acc.end(), 0.0);
                    detail::sampleVoxel(in, inDims, c, s, acc.data());
                    for (int ch = 0; ch < channels; ++ch)
                        o[ch] = StoreRule::store<T>(acc[static_cast<size_t>(ch)]);
                }
            }
    }
}

/// The geometry of baking worldToImage into an image of the descriptor; none when it cannot be baked.
std::optional<BakeGeometry> bakeGeometry(const ImageDescriptor& in, const Eigen::Matrix4d& worldToImage,
                                         bool adjustSize)
{
    // A singular matrix would map different world points to one input point and has no inverse to
    // place the image with, so it gives no geometry.
    Eigen::FullPivLU<Eigen::Matrix4d> lu(worldToImage);
    if (!worldToImage.allFinite() || !lu.isInvertible())
        return std::nullopt;
    const Eigen::Matrix4d imageToWorld = lu.inverse();
    const Eigen::Matrix3d toInput = worldToImage.block<3, 3>(0, 0);
    const Eigen::Matrix3d toWorld = imageToWorld.block<3, 3>(0, 0);
    const Eigen::Vector3d inSpacing = in.spacing();
    const Eigen::Vector3d inDims = in.dimensions().cast<double>();

    Eigen::Vector3i outDims = in.dimensions();
    Eigen::Vector3d outSpacing = inSpacing;
    if (adjustSize)
    {
        // Column a of toInput is the direction of output axis a in the input. The closest
        // alignment names the input axis r that it mostly follows, and the search below relies on
        // a nonzero entry in each column.
        const Eigen::Matrix3d closest = Math::findClosestAlignment(toInput, Eigen::Matrix3d::Identity());
        for (int a = 0; a < 3; ++a)
        {
            int r = 0;
            while (closest(r, a) == 0.0)
                ++r;
            // The output axis takes the spacing of the input axis it follows: spacing (1, 1, 3)
            // with a quarter turn about x becomes (1, 3, 1).
            outSpacing[a] = inSpacing[r];
            // Length of the turned box along world axis a. For 100 x 100 voxels of 1 mm turned by
            // 45 degrees about z, x gives 0.7071 * 100 + 0.7071 * 100 = 141.42 mm, hence 142
            // voxels. Subtracting kSnap keeps an extent that exceeds a whole count by no more than
            // that from adding a voxel.
            const double extent = toWorld.row(a).cwiseAbs().dot(inDims.cwiseProduct(inSpacing));
            const double count = std::ceil(extent / outSpacing[a] - kSnap);
            // Negated so that a NaN count is refused too, before the cast to int that could not
            // represent it.
            if (!(count < static_cast<double>(std::numeric_limits<int>::max())))
                return std::nullopt;
            outDims[a] = std::max(1, static_cast<int>(count));
        }
    }
    BakeGeometry g;
    g.output = in;
    g.output.setDimensions(outDims);
    g.output.setSpacing(outSpacing, in.isMetric());
    if (!g.output.isValid())
        return std::nullopt;
    // Output image coordinates q are world coordinates around the image's centre: input coordinates toInput·q.
    g.linear = inSpacing.cwiseInverse().asDiagonal() * toInput * outSpacing.asDiagonal();
    // Index of the grid's centre, which the offset maps to the input's centre: with 142 output and
    // 100 input voxels, index 70.5 reads 49.5.
    const Eigen::Vector3d half = 0.5 * (outDims.cast<double>() - Eigen::Vector3d::Ones());
    g.offset = 0.5 * (inDims - Eigen::Vector3d::Ones()) - g.linear * half;
    // The translation of imageToWorld is the world position of the image centre. It is kept, while
    // rotation and scaling are dropped here because linear has already put them into the pixels.
    g.outputToWorld = Eigen::Matrix4d::Identity();
    g.outputToWorld.block<3, 1>(0, 3) = imageToWorld.block<3, 1>(0, 3);
    g.permutation = detail::AxisPermutation::fromMatrix(toInput);
    if (g.permutation)
    {
        // Moving voxels is valid only if it yields exactly the chosen grid. A quarter turn of a
        // 100 x 50 image gives 50 x 100; without adjustSize the output stays 100 x 50, so the
        // permutation is dropped and the image is resampled.
        const ImageDescriptor permuted = g.permutation->outputDescriptor(in);
        if (permuted.dimensions() != outDims || permuted.spacing() != outSpacing)
            g.permutation.reset();
    }
    return g;
}

// Interpolation, wrapping and border colour matter only on the resampling path; a permutation
// copies voxels and ignores them.
std::unique_ptr<MemImage> bakePixels(const MemImage& in, const BakeGeometry& g, const Sampling& s)
{
    if (g.permutation)
        return detail::permuteAxes(in, *g.permutation);
    std::unique_ptr<MemImage> out = MemImage::create(g.output);
    Utils::dispatchPixelType(
        in.descriptor().pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // Both casts use the input's type T, so the geometry's output descriptor must have the
            // input's pixel type. bakeGeometry copies it, and the mask pass sets UBYTE for its
            // uint8_t image.
            sampleKernel<T>(*TypedImage<T>::cast(&in), *TypedImage<T>::cast(out.get()), g, s);
        },
        [] {});
    return out;
}

} // namespace

BakeTransformationAlgorithm::BakeTransformationAlgorithm(SharedImageSet* input) : m_input(input) {}

BakeTransformationAlgorithm::~BakeTransformationAlgorithm() = default;

// One image without data or with a matrix that cannot be inverted rules out the whole set, as
// compute would fail on it. The identity test has zero tolerance and looks at the 3x3 part only,
// so a set that is merely shifted gives false.
bool BakeTransformationAlgorithm::canBakeTransformation(const SharedImageSet& images)
{
    if (images.empty())
        return false;
    bool turns = false;
    for (int i = 0; i < images.size(); ++i)
    {
        const Eigen::Matrix4d m = images.matrix(i);
        if (!images.get(i)->hasMem() && !images.get(i)->hasGl())
            return false;
        if (!m.allFinite() || !Eigen::FullPivLU<Eigen::Matrix4d>(m).isInvertible())
            return false;
        turns = turns || !m.block<3, 3>(0, 0).isIdentity(0.0);
    }
    return turns;
}

std::unique_ptr<SharedImage> BakeTransformationAlgorithm::applyTo(int index) const
{
    SharedImage* image = m_input ? m_input->get(index) : nullptr;
    MemImage* pixels = image ? image->mem() : nullptr;
    if (!pixels)
    {
        Log::write(Log::Error, kBakeTransformationCategory, "Image {} has no pixels to bake.", index);
        return nullptr;
    }
    const std::optional<BakeGeometry> g = bakeGeometry(pixels->descriptor(), m_input->matrix(index),
                                                       p_adjustSize.value());
    if (!g)
    {
        Log::write(Log::Error, kBakeTransformationCategory, "The transformation of image {} cannot be baked.", index);
        return nullptr;
    }
    Sampling sampling{p_nearestInterpolation.value(), samplerWrapping(), m_borderColor};
    auto baked = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(bakePixels(*pixels, *g, sampling)));
    baked->setMatrixToWorld(g->outputToWorld);
    baked->setModality(image->modality());
    if (const std::shared_ptr<Mask> mask = image->mask())
    {
        if (std::unique_ptr<TypedImage<uint8_t>> rendered = mask->createMaskImage(*pixels))
        {
            // The mask reuses the image's mapping, so both stay aligned voxel by voxel. It is read
            // with nearest neighbour and a zero border, because blended values or a border colour
            // would not be mask labels.
            BakeGeometry maskGeometry = *g;
            maskGeometry.output = ImageDescriptor(PixelTypes::UBYTE, g->output.dimensions());
            maskGeometry.output.setSpacing(g->output.spacing(), g->output.isMetric());
            sampling.nearest = true;
            sampling.border.setZero();
            std::shared_ptr<MemImage> bakedMask = bakePixels(*rendered, maskGeometry, sampling);
            baked->setMask(std::make_shared<ExplicitMask>(TypedImage<uint8_t>::cast(bakedMask)));
        }
    }
    return baked;
}

void BakeTransformationAlgorithm::compute()
{
    m_output.reset();
    if (!m_input || m_input->empty())
    {
        Log::write(Log::Error, kBakeTransformationCategory, "No input images to bake.");
        setStatus(IncompleteInput);
        return;
    }
    // All frames are baked first: if image 3 fails, images 0 to 2 of the input are still
    // unchanged.
    auto baked = detail::bakeFrames(m_input->size(), [&](int i) { return applyTo(i); });
    if (!baked)
    {
        setStatus(Error);
        return;
    }
    if (!p_createNew.value())
    {
        // In place, pixels, mask and matrix must change together, since the new pixels fit only
        // the new matrix. m_output stays empty on this path.
        for (int i = 0; i < m_input->size(); ++i)
        {
            SharedImage& frame = *(*baked)[static_cast<size_t>(i)];
            SharedImage* image = m_input->get(i);
            image->update(frame.sharedMem());
            image->setMask(frame.mask());
            m_input->setMatrix(i, frame.matrix());
        }
        setStatus(Success);
        return;
    }
    m_output = detail::assembleBakedSet(*m_input, std::move(*baked));
    setStatus(Success);
}

OwningDataList BakeTransformationAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

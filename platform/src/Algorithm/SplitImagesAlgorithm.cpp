/*
 * Pads each frame of an image set up to multiples of a divisor, cuts it into overlapping tiles
 * where it exceeds a maximum size, and later joins the predictions made for the tiles into one
 * image on the original frame's grid. compute() fills the output set and keeps the tile layout and
 * padded size as members. recombineImages() places several predictions by that layout, so it then
 * needs a successful compute() before it. Both check the parameters first, and recombining uses
 * the padding mode and weighting set at that moment.
 */
#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PaddingMode.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Ravelith {

namespace {

constexpr const char* kSplitCategory = "SplitImagesAlgorithm";

/// The image-to-world matrix of the box of `size` voxels starting at voxel `offset` of an image of `dims`
/// voxels placed by `toWorld`: the same grid, its centre moved to the box's centre.
Eigen::Matrix4d boxToWorld(const Eigen::Matrix4d& toWorld, const Eigen::Vector3d& spacing, const Eigen::Vector3i& dims,
                           const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
{
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    // The matrix places an image by its centre, so the shift is the distance between the two
    // centres in voxels, times the spacing. A box of 40 voxels at offset 60 on an axis of 100
    // gives 60 + 20 - 50 = 30 voxels.
    shift.block<3, 1>(0, 3) =
        (offset.cast<double>() + 0.5 * size.cast<double>() - 0.5 * dims.cast<double>()).cwiseProduct(spacing);
    // Multiplied from the right, so that the shift runs along the image's own axes before toWorld
    // rotates and places it; the other order would shift along the world's axes.
    return toWorld * shift;
}

/// A copy of the image with `before` and `after` voxels added (or, negative, removed) at each axis' ends.
std::unique_ptr<MemImage> padOrCrop(const MemImage& src, const Eigen::Vector3i& before, const Eigen::Vector3i& after,
                                    PaddingMode mode)
{
    // Starting from the source's descriptor carries the pixel type and channels over, and only the
    // dimensions change. Null stands for dimensions that are not valid (cropping more than there
    // is) as well as for a failed creation or padding; the callers log it.
    ImageDescriptor descriptor = src.descriptor();
    descriptor.setDimensions(src.descriptor().dimensions() + before + after);
    if (!descriptor.isValid())
        return nullptr;
    std::unique_ptr<MemImage> dst = MemImage::create(descriptor);
    if (!dst || !ImageProcessing::computePadded(src, *dst, mode, before, after, true))
        return nullptr;
    return dst;
}

/// The (offset, size) of the tiles along an axis of `length` voxels.
std::vector<std::pair<int, int>> axisTiles(int length, int maxSize, int overlap)
{
    // Past this point the axis is longer than a tile, so length - maxSize below is positive.
    if (maxSize <= 0 || length <= maxSize)
        return {{0, length}};
    std::vector<std::pair<int, int>> tiles;
    // At least 1: an overlap as large as the tile or larger would otherwise keep the loop from
    // advancing.
    const int step = std::max(1, maxSize - overlap);
    for (int offset = 0;; offset += step)
    {
        // The last tile is moved back to end with the axis rather than cut short, so that all
        // tiles keep the full size. Length 110, size 40 and overlap 10 give step 30 and offsets 0,
        // 30 and 60; a tile at 90 would reach 130, so it starts at 70 and shares 30 voxels with
        // its neighbour instead of 10.
        if (offset + maxSize >= length)
        {
            tiles.emplace_back(length - maxSize, maxSize);
            return tiles;
        }
        tiles.emplace_back(offset, maxSize);
    }
}

/// The weight of voxel i of a tile axis of n voxels: 1, or rising from the ends to the centre.
std::vector<double> axisWeights(int n, bool weighted)
{
    std::vector<double> weights(static_cast<size_t>(n), 1.0);
    // Counted from the nearer end: 1, 2, 3, 2, 1 for n = 5 and 1, 2, 2, 1 for n = 4. No weight is
    // 0, so a voxel covered by a single tile still has a sum to divide by.
    if (weighted)
        for (int i = 0; i < n; ++i)
            weights[static_cast<size_t>(i)] = static_cast<double>(std::min(i + 1, n - i));
    return weights;
}

/// Adds the weighted stored elements of the tile image to the sums of the canvas, and the weights to theirs.
void accumulateTile(const MemImage& tile, const Eigen::Vector3i& offset, const Eigen::Vector3i& canvas, bool weighted,
                    std::vector<double>& sums, std::vector<double>& weightSums)
{
    const Eigen::Vector3i size = tile.descriptor().dimensions();
    const int channels = tile.channels();
    // A voxel's weight is the product of its three axis weights, so three short lists replace a
    // weight volume. Unweighted lists are all 1, which makes the result a plain mean of the
    // overlapping tiles.
    const std::vector<double> wx = axisWeights(size.x(), weighted), wy = axisWeights(size.y(), weighted),
                              wz = axisWeights(size.z(), weighted);
    Utils::dispatchPixelType(
        tile.type(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* data = static_cast<const T*>(tile.data());
            double* sumData = sums.data();
            double* weightData = weightSums.data();
            const double* wxData = wx.data();
        // Voxels of one tile never meet, so its slices can be summed in parallel.
#pragma omp parallel for schedule(static) if (tile.descriptor().numElements() > 65536)
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y)
                {
                    const size_t srcRow = (static_cast<size_t>(z) * size.y() + y) * size.x();
                    // Rows lie with x fastest, then y, then z, in the tile as in the canvas; only
                    // the canvas' row adds the tile's offset. Nothing here checks bounds: the tile
                    // has to lie within the canvas, which recombineImages() ensures by comparing
                    // its size with the stored tile.
                    const size_t dstRow =
                        (static_cast<size_t>(offset.z() + z) * canvas.y() + offset.y() + y) * canvas.x() + offset.x();
                    const double wzy = wz[static_cast<size_t>(z)] * wy[static_cast<size_t>(y)];
                    const T* __restrict in = data + srcRow * channels;
                    // The sums have one entry per channel, interleaved like the pixels, the
                    // weights one per voxel, hence the two different offsets. __restrict holds
                    // because the sums, the weights and the tile's pixels are separate buffers.
                    double* __restrict rowSums = sumData + dstRow * channels;
                    double* __restrict rowWeights = weightData + dstRow;
                    if (channels == 1)
                        for (int x = 0; x < size.x(); ++x)
                        {
                            const double w = wzy * wxData[x];
                            rowWeights[x] += w;
                            rowSums[x] += w * static_cast<double>(in[x]);
                        }
                    else
                        for (int x = 0; x < size.x(); ++x)
                        {
                            const double w = wzy * wxData[x];
                            rowWeights[x] += w;
                            for (int c = 0; c < channels; ++c)
                                rowSums[x * channels + c] += w * static_cast<double>(in[x * channels + c]);
                        }
                }
        },
        [] { throw std::invalid_argument("unsupported pixel type"); });
}

/// Stores sums / weights into the image (of the canvas' size and the tiles' type and channels).
void storeAverage(MemImage& image, const std::vector<double>& sums, const std::vector<double>& weightSums)
{
    const int channels = image.channels();
    Utils::dispatchPixelType(
        image.type(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* data = static_cast<T*>(image.data());
            const auto voxels = static_cast<std::ptrdiff_t>(weightSums.size());
#pragma omp parallel for schedule(static) if (voxels > 65536)
            for (std::ptrdiff_t v = 0; v < voxels; ++v)
            {
                const double w = weightSums[static_cast<size_t>(v)];
                for (int c = 0; c < channels; ++c)
                {
                    const size_t e = static_cast<size_t>(v) * channels + c;
                    // Values 10 and 20 with weights 1 and 3 give (10 + 60) / 4 = 17.5, which
                    // StoreRule then turns into the pixel type. A voxel that no tile covered is
                    // stored as 0 instead of being divided by zero.
                    data[e] = StoreRule::store<T>(w > 0.0 ? sums[e] / w : 0.0);
                }
            }
        },
        [] { throw std::invalid_argument("unsupported pixel type"); });
}

} // namespace

SplitImagesAlgorithm::SplitImagesAlgorithm() : SplitImagesAlgorithm(nullptr) {}

// The input is kept as a plain pointer and read in compute(), so the set has to live until then.
// Null is accepted here and reported by compute() as IncompleteInput.
SplitImagesAlgorithm::SplitImagesAlgorithm(const SharedImageSet* input)
    : p_dimensionDivisor("dimensionDivisor", Eigen::Vector3i(1, 1, 1), Eigen::Vector3i(1, 1, 1), this)
    , p_ensureInputImageMultipleOfDivisor("ensureInputImageMultipleOfDivisor", false, false, this)
    , p_extendImage("extendImage", false, false, this)
    , p_maxSize("maxSize", Eigen::Vector3i(-1, -1, -1), Eigen::Vector3i(-1, -1, -1), this)
    , p_overlap("overlap", 0, 0, this)
    , p_paddingMode("paddingMode", "mirror", "mirror", this)
    , p_skipUnpadding("skipUnpadding", false, false, this)
    , p_device("device", "CPU", "CPU", this)
    , p_weighted("weighted", false, false, this)
    , m_input(input)
{
}

SplitImagesAlgorithm::~SplitImagesAlgorithm() = default;

// Run by compute() and by recombineImages() before they use any parameter: compute() divides by
// the divisor, and both convert the padding mode without catching the exception of an unknown
// name.
bool SplitImagesAlgorithm::checkConfigurationParameters() const
{
    const Eigen::Vector3i& divisor = p_dimensionDivisor.value();
    const Eigen::Vector3i& maxSize = p_maxSize.value();
    for (int i = 0; i < 3; ++i)
    {
        if (divisor[i] < 1)
        {
            Log::write(Log::Error, "SplitImagesAlgorithm", "The dimension divisor must be at least 1 on every axis.");
            return false;
        }
        if (maxSize[i] == 0 || maxSize[i] < -1)
        {
            Log::write(Log::Error, "SplitImagesAlgorithm",
                       "The maximum size must be positive or -1 (no limit) on every axis.");
            return false;
        }
    }
    if (p_overlap.value() < 0)
    {
        Log::write(Log::Error, "SplitImagesAlgorithm", "The overlap must not be negative.");
        return false;
    }
    // Converted only to see whether the name is known; the result is dropped and the callers
    // convert it again.
    try
    {
        stringToPaddingMode(p_paddingMode.value());
    }
    catch (const std::runtime_error&)
    {
        Log::write(Log::Error, "SplitImagesAlgorithm", "Unknown padding mode '{}'.", p_paddingMode.value());
        return false;
    }
    return true;
}

void SplitImagesAlgorithm::compute()
{
    // Cleared before any check, so that a failed run leaves neither an earlier output nor an
    // earlier layout behind from which predictions could be placed.
    m_output.reset();
    m_tiles.clear();
    m_paddedDims = Eigen::Vector3i::Zero();
    if (!m_input || m_input->empty())
    {
        Log::write(Log::Error, kSplitCategory, "There are no images to split.");
        setStatus(IncompleteInput);
        return;
    }
    if (!checkConfigurationParameters())
    {
        setStatus(Error);
        return;
    }

    const PaddingMode mode = stringToPaddingMode(p_paddingMode.value());
    const Eigen::Vector3i& divisor = p_dimensionDivisor.value();
    const Eigen::Vector3i& maxSize = p_maxSize.value();

    // Filled locally and moved to m_output only after the last frame, so an error in any frame
    // leaves no partial output.
    std::unique_ptr<SharedImageSet> output = m_input->clone(SharedImageSet::NoImages);
    for (int f = 0; f < m_input->size(); ++f)
    {
        SharedImage* frame = m_input->get(f);
        const MemImage* image = frame->mem();
        const ImageDescriptor& descriptor = image->descriptor();
        const Eigen::Vector3i dims = descriptor.dimensions();
        // Rounded up to the next multiple of the divisor: 13 voxels with divisor 8 give (13 + 7) /
        // 8 * 8 = 16, while 16 stay 16.
        Eigen::Vector3i padded;
        for (int a = 0; a < 3; ++a)
            padded[a] = (dims[a] + divisor[a] - 1) / divisor[a] * divisor[a];
        // A single slice stays one: two-dimensional frames are not made volumes.
        if (dims.z() == 1)
            padded.z() = 1;
        // An odd difference puts the extra voxel at the end: 13 padded to 16 gets 1 before and 2
        // after. recombineImages() splits the difference in the same way, and the two have to stay
        // in step.
        const Eigen::Vector3i before = (padded - dims) / 2;
        const Eigen::Vector3i after = padded - dims - before;

        // A frame that needs no padding is shared with the input set, not copied; if it also fits
        // in one tile, the output holds the very same image.
        std::shared_ptr<SharedImage> paddedFrame;
        if (padded == dims)
            paddedFrame = m_input->getShared(f);
        else
        {
            std::unique_ptr<MemImage> paddedImage = padOrCrop(*image, before, after, mode);
            if (!paddedImage)
            {
                Log::write(Log::Error, kSplitCategory, "Frame {} could not be padded.", f);
                setStatus(Error);
                return;
            }
            paddedFrame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(paddedImage)));
            paddedFrame->setModality(frame->modality());
            // The padded box starts `before` voxels ahead of the frame's first voxel, hence the
            // negative offset. For 13 padded to 16 the centre moves by -1 + 8 - 6.5 = 0.5 voxels.
            paddedFrame->setMatrixToWorld(boxToWorld(frame->matrixToWorld(), descriptor.spacing(), dims, -before,
                                                     padded));
        }

        // An axis of maximum size -1 is left whole.
        std::vector<Tile> tiles;
        // x runs fastest, then y, then z. The tiles are added to the output in this order, and
        // recombineImages() expects its predictions in it.
        for (const auto& [oz, sz] : axisTiles(padded.z(), maxSize.z(), p_overlap.value()))
            for (const auto& [oy, sy] : axisTiles(padded.y(), maxSize.y(), p_overlap.value()))
                for (const auto& [ox, sx] : axisTiles(padded.x(), maxSize.x(), p_overlap.value()))
                    tiles.push_back({Eigen::Vector3i(ox, oy, oz), Eigen::Vector3i(sx, sy, sz)});

        if (tiles.size() == 1)
            output->add(paddedFrame);
        else
            for (const Tile& tile : tiles)
            {
                std::unique_ptr<MemImage> part = ImageProcessing::createCropped(*paddedFrame->mem(), tile.size,
                                                                                tile.offset);
                if (!part)
                {
                    Log::write(Log::Error, kSplitCategory, "Frame {} could not be cut into tiles.", f);
                    setStatus(Error);
                    return;
                }
                auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(part)));
                shared->setModality(frame->modality());
                // Offsets count from the padded frame, so its matrix and dimensions are the
                // reference here, not those of the input frame.
                shared->setMatrixToWorld(boxToWorld(paddedFrame->matrixToWorld(), descriptor.spacing(), padded,
                                                    tile.offset, tile.size));
                output->add(std::move(shared));
            }
        // Replaced with each frame, so after the loop the layout is that of the last one.
        m_tiles = std::move(tiles);
        m_paddedDims = padded;
    }
    m_output = std::move(output);
    setStatus(Success);
}

// Recombining does not read m_output, so the output can be taken before the predictions are made.
OwningDataList SplitImagesAlgorithm::takeOutput()
{
    return handOver(m_output);
}

// A single prediction is taken as covering the whole padded frame and only brought to the frame's
// size; several are averaged on a canvas of the padded size first. Returns null, with the reason
// logged, when a check or the resizing fails.
std::unique_ptr<SharedImage> SplitImagesAlgorithm::recombineImages(const SharedImageSet& predictions,
                                                                   const ImageDescriptorWorld& frame) const
{
    if (predictions.empty())
    {
        Log::write(Log::Error, kSplitCategory, "There are no predictions to recombine.");
        return nullptr;
    }
    if (!checkConfigurationParameters())
        return nullptr;
    const MemImage* first = predictions.mem(0);
    std::unique_ptr<MemImage> canvas;
    if (predictions.size() > 1)
    {
        // Predictions are matched to tiles by index alone, so the counts have to agree.
        if (static_cast<size_t>(predictions.size()) != m_tiles.size())
        {
            Log::write(Log::Error, kSplitCategory, "{} predictions cannot be put on {} tiles.", predictions.size(),
                       m_tiles.size());
            return nullptr;
        }
        ImageDescriptor descriptor = first->descriptor();
        descriptor.setDimensions(m_paddedDims);
        std::vector<double> sums(descriptor.numElements(), 0.0), weightSums(descriptor.numPixels(), 0.0);
        for (int i = 0; i < predictions.size(); ++i)
        {
            const MemImage* prediction = predictions.mem(i);
            const Tile& tile = m_tiles[static_cast<size_t>(i)];
            // Checked before anything is added: accumulateTile() would write outside the sums for
            // a larger image, and the canvas takes its type and channels from the first
            // prediction.
            if (prediction->descriptor().dimensions() != tile.size || prediction->type() != first->type() ||
                prediction->channels() != first->channels())
            {
                Log::write(Log::Error, kSplitCategory, "Prediction {} does not fit its tile or the other predictions.",
                           i);
                return nullptr;
            }
            accumulateTile(*prediction, tile.offset, m_paddedDims, p_weighted.value(), sums, weightSums);
        }
        canvas = MemImage::create(descriptor);
        storeAverage(*canvas, sums, weightSums);
    }
    const MemImage& source = canvas ? *canvas : *first;

    // Cut out (or pad) centred, as the frame was padded.
    const Eigen::Vector3i size = source.descriptor().dimensions();
    const Eigen::Vector3i target = frame.dimensions();
    // The division truncates before the sign is changed, which mirrors the padding: from 16 back
    // to 13, before is -(3 / 2) = -1 and after is 13 - 16 + 1 = -2.
    const Eigen::Vector3i before = -((size - target) / 2);
    const Eigen::Vector3i after = target - size - before;
    std::unique_ptr<MemImage> result;
    // The canvas can be given away, but a single prediction belongs to the caller's set and is
    // copied even when its size already fits. `source` stays valid after the move, as the image
    // itself does not move.
    if (size == target && canvas)
        result = std::move(canvas);
    else
        result = padOrCrop(source, before, after, stringToPaddingMode(p_paddingMode.value()));
    if (!result)
    {
        Log::write(Log::Error, kSplitCategory, "The recombined prediction could not be brought to the frame's size.");
        return nullptr;
    }
    // Spacing and placement come from the frame rather than from the predictions, whose own
    // matrices are not consulted; only the modality is theirs.
    result->setSpacing(frame.spacing(), frame.isMetric());
    auto image = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(result)));
    image->setModality(predictions.get(0)->modality());
    image->setMatrixToWorld(frame.matrixToWorld());
    return image;
}

} // namespace Ravelith

/*
 * Flips, rotates, converts, resamples, inverts, pads, crops and copies in-memory images. Pixels
 * lie with their channels side by side, x running fastest, then y, then z, and the index
 * arithmetic throughout depends on that. Functions that only move pixels work on raw bytes,
 * whereas those that calculate pick a template through the pixel type. The compute functions write
 * into an image supplied by the caller; the create functions return a new one, and those for
 * rotating, padding and cropping finish with computeFlipped, computePadded and copyPixelData.
 */
#include <Ravelith/Image/ImageProcessing.h>

#include "AxisPermutation.h"

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Pose.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/TypedImage.h>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ravelith::ImageProcessing {

namespace {

constexpr const char* kImageProcessingCategory = "ImageProcessing";

/// Reverses the order of the pixels of every row, a pixel being one Word.
template <typename Word>
void reverseRows(void* data, std::ptrdiff_t rows, std::ptrdiff_t width)
{
    auto* words = static_cast<Word*>(data);
#pragma omp parallel for schedule(static) if (rows * width > 65536)
    for (std::ptrdiff_t r = 0; r < rows; ++r)
        std::reverse(words + r * width, words + (r + 1) * width);
}

/// Whether the box of the size at the offset lies inside an image of the dimensions.
bool boxInside(const Eigen::Vector3i& offset, const Eigen::Vector3i& size, const Eigen::Vector3i& dimensions)
{
    // The sum is formed in 64 bits, since an offset plus a size near the int limit would overflow.
    // Negative sizes are not caught here, so callers test for them.
    const Eigen::Array3<std::int64_t> end = offset.cast<std::int64_t>().array() + size.cast<std::int64_t>().array();
    return (offset.array() >= 0).all() && (end <= dimensions.cast<std::int64_t>().array()).all();
}

} // namespace

// Works in place and moves whole pixels, so the channels within a pixel keep their order. The
// descriptor is not touched. An invalid axis is logged and leaves the image as it was.
void computeFlipped(MemImage& image, Axis axis)
{
    if (axis < X || axis > Z)
    {
        Log::write(Log::Error, kImageProcessingCategory, "Cannot flip along axis {}.", static_cast<int>(axis));
        return;
    }
    // The image as [outer][n][inner] bytes, n the length of the axis: blocks i and n - 1 - i trade places.
    const ImageDescriptor& d = image.descriptor();
    const Eigen::Vector3i dims = d.dimensions();
    const std::ptrdiff_t n = dims[axis];
    // inner is the bytes of one step along the axis, outer the number of separate runs. Flipping a
    // 4 x 3 x 2 image of one-byte pixels along Y gives inner 4, n 3 and outer 2.
    std::ptrdiff_t inner = static_cast<std::ptrdiff_t>(d.channels()) * static_cast<std::ptrdiff_t>(d.typeSize());
    for (int a = 0; a < axis; ++a)
        inner *= dims[a];
    std::ptrdiff_t outer = 1;
    for (int a = axis + 1; a < 3; ++a)
        outer *= dims[a];
    if (axis == X)
    {
        // Rows of pixels that are one machine word long are reversed directly.
        const std::ptrdiff_t rows = outer;
        // Only the size of the whole pixel matters, not its type: two 16-bit channels travel as
        // one uint32_t. Other sizes, such as three bytes, go on to the general loop below.
        switch (inner)
        {
            case 1: reverseRows<uint8_t>(image.data(), rows, n); return;
            case 2: reverseRows<uint16_t>(image.data(), rows, n); return;
            case 4: reverseRows<uint32_t>(image.data(), rows, n); return;
            case 8: reverseRows<uint64_t>(image.data(), rows, n); return;
            default: break;
        }
    }
    // With an odd length the middle block stays put: for n = 5, blocks 0 and 4 and blocks 1 and 3
    // are swapped.
    const std::ptrdiff_t half = n / 2;
    auto* bytes = static_cast<uint8_t*>(image.data());
#pragma omp parallel for collapse(2) schedule(static) if (outer * n * inner > 262144)
    for (std::ptrdiff_t o = 0; o < outer; ++o)
        for (std::ptrdiff_t i = 0; i < half; ++i)
        {
            uint8_t* block = bytes + (o * n + i) * inner;
            std::swap_ranges(block, block + inner, bytes + (o * n + n - 1 - i) * inner);
        }
}

// The flip comes after the rotation, so flipAxis refers to the axes of the rotated image; -1 means
// no flip. Invalid arguments are logged and give null.
std::unique_ptr<MemImage> createRotated(const MemImage& image, Axis axis, int degrees, int flipAxis)
{
    if (axis < X || axis > Z || flipAxis < -1 || flipAxis > Z)
    {
        Log::write(Log::Error, kImageProcessingCategory, "Cannot rotate about axis {} and flip along axis {}.",
                   static_cast<int>(axis), flipAxis);
        return nullptr;
    }
    // Negative multiples pass as well, as -90 % 90 is 0. This check has to precede the permutation
    // below, whose result is dereferenced without a test.
    if (degrees % 90 != 0)
    {
        Log::write(Log::Error, kImageProcessingCategory,
                   "Cannot rotate by {} degrees: only multiples of 90 are supported.", degrees);
        return nullptr;
    }
    Eigen::Vector3d angles = Eigen::Vector3d::Zero();
    angles[axis] = degrees;
    const Eigen::Matrix3d rotation = Pose::eulerToMat(Eigen::Vector3d::Zero(), angles).block<3, 3>(0, 0);
    std::unique_ptr<MemImage> rotated = detail::permuteAxes(image, *detail::AxisPermutation::fromMatrix(rotation));
    if (flipAxis != -1)
        computeFlipped(*rotated, static_cast<Axis>(flipAxis));
    return rotated;
}

namespace {

// Turns stored values into real ones as v / scale - shift: a stored 100 with scale 2 and shift 10
// becomes 40.
template <typename T>
void toRealValues(const T* in, float* out, std::int64_t n, double shift, double scale)
{
    // v / 1 - 0 is v for every v (also -0 and NaN): the identity mapping skips the division.
    if (scale == 1.0 && shift == 0.0)
    {
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<double>(in[i]));
        return;
    }
#pragma omp parallel for schedule(static)
    // The calculation runs in double and is narrowed to float only at the end.
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(static_cast<double>(in[i]) / scale - shift);
}

// Shift and scale are ignored. Integers beyond 2^24 in magnitude may be rounded, as a float cannot
// hold all of them.
template <typename T>
void toFloat(const T* in, float* out, std::int64_t n)
{
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(in[i]);
}

/// The smallest and largest of the n elements `stride` apart from in (NaN skipped); lo > hi when there is none.
template <typename T>
void valueRange(const T* in, std::int64_t n, std::int64_t stride, double& lo, double& hi)
{
    // Starting from the opposite infinities makes any ordinary value replace both. They remain
    // when there are no elements or only NaN, which is how lo > hi arises.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
#pragma omp parallel for schedule(static) reduction(min : low) reduction(max : high)
    for (std::int64_t i = 0; i < n; ++i)
    {
        const double v = static_cast<double>(in[i * stride]);
        // The argument order matters: std::min and std::max return their first argument when the
        // second is NaN, so the running value has to come first.
        low = std::min(low, v); // NaN compares false and is skipped
        high = std::max(high, v);
    }
    lo = low;
    hi = high;
}

template <typename T>
void toUnitRange(const T* in, float* out, std::int64_t n, double shift, double scale)
{
    // The real values are a linear map of the stored ones: their range ends are the ends' images.
    double lo = 0, hi = 0;
    valueRange(in, n, 1, lo, hi);
    // A negative scale swaps the ends, hence the min and abs below. Stored values 0 to 200 with
    // scale 2 and shift 10 give -10 to 90, a range of 100; a stored 50 is 15 in real terms and
    // ends up as 25 / 100 = 0.25.
    const double a = lo / scale - shift, b = hi / scale - shift;
    const double realLo = std::min(a, b), range = std::abs(b - a);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i)
    {
        const double real = static_cast<double>(in[i]) / scale - shift;
        // A constant image has no range to divide by and becomes 0. NaN pixels stay NaN on either
        // path.
        out[i] = range > 0.0 ? static_cast<float>((real - realLo) / range) : (std::isnan(real) ? NAN : 0.0f);
    }
}

} // namespace

// Unlike the neighbouring functions, this one reports an unsupported normalization or pixel type
// by throwing std::invalid_argument.
std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, Normalization normalization)
{
    if (normalization != KeepValues && normalization != UnitRange && normalization != RealValues)
        throw std::invalid_argument("createFloat: unsupported normalization " +
                                    std::to_string(static_cast<int>(normalization)));
    const ImageDescriptor& d = image.descriptor();
    ImageDescriptor out(PixelTypes::FLOAT, d.dimensions(), d.channels());
    out.setSpacing(d.spacing(), d.isMetric());
    // Only unchanged stored values still need their shift and scale. The other modes have already
    // used them in the pixel values, so passing them on would apply them twice.
    if (normalization == KeepValues)
        out.setShiftScale(d.shift(), d.scale());
    auto result = TypedImage<float>::create(out);
    const auto n = static_cast<std::int64_t>(d.numElements());
    // The first lambda runs with a tag carrying the element type, the second when the pixel type
    // has no match.
    Utils::dispatchPixelType(
        static_cast<int>(d.pixelType()),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* in = static_cast<const T*>(image.data());
            switch (normalization)
            {
                case KeepValues: toFloat(in, result->pointer(), n); break;
                case UnitRange: toUnitRange(in, result->pointer(), n, d.shift(), d.scale()); break;
                default: toRealValues(in, result->pointer(), n, d.shift(), d.scale()); break;
            }
        },
        [&] {
            throw std::invalid_argument("createFloat: unsupported pixel type " +
                                        std::to_string(static_cast<int>(d.pixelType())));
        });
    return result;
}

std::unique_ptr<MemImage> createResampledToDimensions(const MemImage& image, const Eigen::Vector3i& dimensions,
                                                      bool extendEdges, int reductionMode,
                                                      InterpolationMode interpolation)
{
    // The mode arrives as an int and is checked here, before the cast to the enum below.
    if ((dimensions.array() < 1).any() || (reductionMode != ImageResamplingAlgorithm::Lookup &&
                                           reductionMode != ImageResamplingAlgorithm::Average))
    {
        Log::write(Log::Error, kImageProcessingCategory,
                   "Cannot resample to {} x {} x {} pixels with the reduction mode {}.", dimensions.x(),
                   dimensions.y(), dimensions.z(), reductionMode);
        return nullptr;
    }
    ImageResamplingAlgorithm settings;
    settings.setTargetDimensions(dimensions);
    // An identity matrix makes world and image frame coincide, so the target grid follows from the
    // source's own geometry and the requested dimensions.
    const ImageDescriptorWorld source(image.descriptor(), Eigen::Matrix4d::Identity());
    return ImageResamplingAlgorithm::resampleImage(image, source, settings.targetGrid(source), interpolation,
                                                   static_cast<ImageResamplingAlgorithm::ReductionMode>(reductionMode),
                                                   extendEdges);
}

namespace {

// Each value v becomes lo + hi - v, which mirrors it within the range present in the data. With a
// range of 10 to 200, 10 becomes 200 and 60 becomes 150. As results stay between lo and hi, they
// fit the element type.
template <typename T>
void invert(T* data, std::int64_t voxels, int channels, bool perChannel)
{
    const std::int64_t n = voxels * channels;
    for (int c = 0; c < (perChannel ? channels : 1); ++c)
    {
        double lo = 0, hi = 0;
        if (perChannel)
            valueRange(data + c, voxels, channels, lo, hi);
        else
            valueRange(data, n, 1, lo, hi);
        if (lo > hi)
            continue; // nothing but NaN
        const double sum = lo + hi;
        // Per channel, the walk starts at the channel and strides over the others: with 3
        // channels, channel 1 visits elements 1, 4, 7 and so on. Otherwise one pass covers all
        // elements with a shared range.
        const std::int64_t first = perChannel ? c : 0, step = perChannel ? channels : 1;
        const std::int64_t count = perChannel ? voxels : n;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; ++i)
        {
            T& v = data[first + i * step];
            v = static_cast<T>(sum - static_cast<double>(v));
        }
    }
}

} // namespace

// A pixel type without a match is logged and the image stays as it was.
void computeInverted(MemImage& image, bool perChannel)
{
    const ImageDescriptor& d = image.descriptor();
    Utils::dispatchPixelType(
        static_cast<int>(d.pixelType()),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            invert(static_cast<T*>(image.data()), static_cast<std::int64_t>(d.numPixels()), d.channels(), perChannel);
        },
        [&] {
            Log::write(Log::Error, kImageProcessingCategory, "Cannot invert images of pixel type {}.",
                       static_cast<int>(d.pixelType()));
        });
}

// Negative amounts crop instead of pad: width 10 with before 2 and after -3 gives 9. If zeroBorder
// is false, pixels without a source keep what MemImage::create left in them.
std::unique_ptr<MemImage> createPadded(const MemImage& image, PaddingMode mode, const Eigen::Vector3i& before,
                                       const Eigen::Vector3i& after, bool zeroBorder)
{
    const ImageDescriptor& d = image.descriptor();
    // Summed in 64 bits so that the limits can be tested before narrowing to int.
    const Eigen::Array3<std::int64_t> n =
        d.dimensions().cast<std::int64_t>().array() + before.cast<std::int64_t>().array() +
        after.cast<std::int64_t>().array();
    if ((n < 1).any() || (n > std::numeric_limits<int>::max()).any())
        return nullptr;
    ImageDescriptor padded = d;
    padded.setDimensions(n.cast<int>().matrix());
    std::unique_ptr<MemImage> result = MemImage::create(padded);
    if (!computePadded(image, *result, mode, before, after, zeroBorder))
        return nullptr;
    return result;
}

// Maps a coordinate that may lie outside the axis to the source pixel to read, or to -1 when the
// mode supplies none. length must be at least 1.
int paddedSourceIndex(int j, int length, PaddingMode mode)
{
    if (j >= 0 && j < length)
        return j;
    switch (mode)
    {
        case PaddingMode::Clamp: return std::clamp(j, 0, length - 1);
        case PaddingMode::Mirror:
        {
            // A single pixel would make the period 0 and the modulo below a division by zero.
            if (length == 1)
                return 0;
            // The reflection does not repeat the edge pixel. For length 4 the period is 3: j = -1
            // reads pixel 1, and j = 4 gives r = 1 in an odd period, so 3 - 1 = 2. Widths of
            // padding beyond the image keep bouncing back and forth.
            const std::int64_t period = length - 1;
            // Widened before abs, because the lowest int has no positive counterpart.
            const std::int64_t t = std::abs(std::int64_t(j));
            const std::int64_t r = t % period;
            return static_cast<int>((t / period) % 2 == 0 ? r : period - r);
        }
        default: return -1;
    }
}

// The target must already have the source's type and channels and exactly the padded dimensions.
// All checks come before the first write, so a false return leaves dst unchanged.
bool computePadded(const MemImage& src, MemImage& dst, PaddingMode mode, const Eigen::Vector3i& before,
                   const Eigen::Vector3i& after, bool zeroBorder)
{
    const ImageDescriptor& s = src.descriptor();
    const ImageDescriptor& t = dst.descriptor();
    if (s.pixelType() != t.pixelType() || s.channels() != t.channels() || src.numElements() == 0)
        return false;
    const Eigen::Vector3i d = s.dimensions();
    const Eigen::Vector3i n = t.dimensions();
    std::vector<int> index[3];
    for (int a = 0; a < 3; ++a)
    {
        // kept is what remains of the source after cropping at both ends; at least one pixel per
        // axis must survive.
        const std::int64_t kept = std::int64_t(d[a]) - std::max(-before[a], 0) - std::max(-after[a], 0);
        if (kept < 1 || std::int64_t(d[a]) + before[a] + after[a] != n[a])
            return false;
        index[a].resize(std::size_t(n[a]));
        // Subtracting before turns a target index into a source coordinate: with before 2, target
        // 0 asks for -2; with before -3, it asks for 3.
        for (int i = 0; i < n[a]; ++i)
            index[a][std::size_t(i)] = paddedSourceIndex(i - before[a], d[a], mode);
    }

    // The check for an empty source above keeps this division from having a zero divisor.
    const std::size_t pixelBytes = src.byteSize() / src.numElements() * std::size_t(s.channels());
    // The columns of a row as runs: consecutive target columns reading consecutive source columns (the
    // inside of the image, copied with one memcpy per row), and the single columns of the border.
    struct Run
    {
        int x;      ///< first target column
        int source; ///< its source column, -1 outside the image
        int length; ///< columns in the run
    };
    std::vector<Run> runs;
    for (int x = 0; x < n[0]; ++x)
    {
        const int sx = index[0][std::size_t(x)];
        const bool outside = sx < 0;
        // A column joins the last run if both lie outside, or if it reads the column right after
        // the run's end. Clamping width 4 with before 2 and after 1 reads 0 0 0 1 2 3 3, giving
        // runs of length 1, 1, 4 and 1.
        if (!runs.empty() && outside == (runs.back().source < 0) &&
            (outside || runs.back().source + runs.back().length == sx))
            ++runs.back().length;
        else
            runs.push_back({x, sx, 1});
    }
    const auto* in = static_cast<const unsigned char*>(src.data());
    auto* out = static_cast<unsigned char*>(dst.data());
    const int slices = n[2];
#pragma omp parallel for schedule(static) if (slices > 8)
    // Threads share only the read-only index tables and runs, and each slice writes its own rows.
    for (int z = 0; z < slices; ++z)
    {
        const int sz = index[2][std::size_t(z)];
        for (int y = 0; y < n[1]; ++y)
        {
            const int sy = index[1][std::size_t(y)];
            unsigned char* row = out + (std::size_t(z) * n[1] + std::size_t(y)) * std::size_t(n[0]) * pixelBytes;
            // A row with no source in y or z is border over its full width, so the runs do not
            // apply.
            if (sy < 0 || sz < 0)
            {
                if (zeroBorder)
                    std::memset(row, 0, std::size_t(n[0]) * pixelBytes);
                continue;
            }
            const unsigned char* sourceRow = in + (std::size_t(sz) * d[1] + std::size_t(sy)) * std::size_t(d[0]) *
                                                      pixelBytes;
            for (const Run& run : runs)
            {
                unsigned char* px = row + std::size_t(run.x) * pixelBytes;
                if (run.source >= 0)
                    std::memcpy(px, sourceRow + std::size_t(run.source) * pixelBytes,
                                std::size_t(run.length) * pixelBytes);
                else if (zeroBorder)
                    std::memset(px, 0, std::size_t(run.length) * pixelBytes);
            }
        }
    }
    return true;
}

// Copies a box between images of the same type and channel count. Both boxes must lie fully inside
// their images; otherwise it returns false before writing anything. An empty box succeeds without
// a copy.
bool copyPixelData(const MemImage& source, const Eigen::Vector3i& sourceOffset, MemImage& destination,
                   const Eigen::Vector3i& destinationOffset, const Eigen::Vector3i& extent)
{
    const ImageDescriptor& sd = source.descriptor();
    const ImageDescriptor& dd = destination.descriptor();
    // The sign test on extent is needed beside boxInside, which would accept a negative size.
    if (sd.pixelType() != dd.pixelType() || sd.channels() != dd.channels() || (extent.array() < 0).any() ||
        !boxInside(sourceOffset, extent, sd.dimensions()) || !boxInside(destinationOffset, extent, dd.dimensions()))
        return false;
    if (voxelCount(extent) == 0)
        return true;

    // Rows of the box as bytes: a voxel is its channels' elements.
    const std::size_t voxel = sd.typeSize() * std::size_t(sd.channels());
    const std::size_t row = voxel * std::size_t(extent.x());
    // Gives the byte offset of the box's row y in slice z. In a 10 x 5 slice layout with two-byte
    // voxels, a box at (2, 1, 0) has its row y = 1, z = 1 at ((1 * 5 + 2) * 10 + 2) * 2 = 144.
    auto offsetOf = [voxel](const ImageDescriptor& d, const Eigen::Vector3i& at, int y, int z) {
        return ((std::size_t(at.z() + z) * std::size_t(d.height()) + std::size_t(at.y() + y)) * std::size_t(d.width()) +
                std::size_t(at.x())) *
               voxel;
    };
    const auto* from = static_cast<const std::byte*>(source.data());
    // A box copied within one image goes through a copy of itself, so that overlapping boxes read the old values.
    std::vector<std::byte> staged;
    ImageDescriptor stagedDescriptor = sd;
    Eigen::Vector3i readOffset = sourceOffset;
    if (&source == &destination)
    {
        staged.resize(row * std::size_t(extent.y()) * std::size_t(extent.z()));
        // The staged box is packed tightly, so its rows are found with the extent as dimensions
        // and a zero offset. Pointer, descriptor and offset have to switch together.
        stagedDescriptor.setDimensions(extent);
        for (int z = 0; z < extent.z(); ++z)
            for (int y = 0; y < extent.y(); ++y)
                std::memcpy(staged.data() + (std::size_t(z) * std::size_t(extent.y()) + std::size_t(y)) * row,
                            from + offsetOf(sd, sourceOffset, y, z), row);
        from = staged.data();
        readOffset = Eigen::Vector3i::Zero();
    }
    // An empty extent has already returned, so staged is empty only when the two images differ.
    const ImageDescriptor& readDescriptor = staged.empty() ? sd : stagedDescriptor;
    auto* to = static_cast<std::byte*>(destination.data());
#pragma omp parallel for schedule(static) if (voxelCount(extent) * voxel > 262144)
    for (int z = 0; z < extent.z(); ++z)
        for (int y = 0; y < extent.y(); ++y)
            std::memcpy(to + offsetOf(dd, destinationOffset, y, z), from + offsetOf(readDescriptor, readOffset, y, z),
                        row);
    return true;
}

// Unlike copyPixelData, this refuses an empty box and returns null. The rest of the descriptor,
// such as spacing, shift and scale, is carried over from the source.
std::unique_ptr<MemImage> createCropped(const MemImage& src, const Eigen::Vector3i& size, const Eigen::Vector3i& offset)
{
    if ((size.array() < 1).any() || !boxInside(offset, size, src.descriptor().dimensions()))
        return nullptr;
    ImageDescriptor descriptor = src.descriptor();
    descriptor.setDimensions(size);
    std::unique_ptr<MemImage> cropped = MemImage::create(descriptor);
    if (!copyPixelData(src, offset, *cropped, Eigen::Vector3i::Zero(), size))
        return nullptr;
    return cropped;
}

} // namespace Ravelith::ImageProcessing

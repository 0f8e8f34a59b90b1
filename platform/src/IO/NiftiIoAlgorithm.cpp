#include <Ravelith/IO/NiftiIoAlgorithm.h>

#include "ImageFileCommon.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace Ravelith {

namespace {

constexpr const char* niftiCategory = "IO.NiftiIo";
constexpr size_t headerSize = 348;
constexpr size_t dataStart = 352;         // header plus the 4-byte extension flag
constexpr int32_t nifti2HeaderSize = 540; // the header size field of NIfTI-2, which is not read

enum NiftiType : int16_t
{
    DT_UINT8 = 2,
    DT_INT16 = 4,
    DT_INT32 = 8,
    DT_FLOAT32 = 16,
    DT_FLOAT64 = 64,
    DT_RGB24 = 128,
    DT_INT8 = 256,
    DT_UINT16 = 512,
    DT_UINT32 = 768,
    DT_RGBA32 = 2304,
};

/// The data types of single-channel pixels and their pixel types, read and written alike.
struct DataType
{
    NiftiType code;
    PixelType type;
};
constexpr DataType dataTypes[] = {
    {DT_UINT8, PixelTypes::UBYTE},   {DT_INT8, PixelTypes::BYTE},      {DT_INT16, PixelTypes::SHORT},
    {DT_UINT16, PixelTypes::USHORT}, {DT_INT32, PixelTypes::INT},      {DT_UINT32, PixelTypes::UINT},
    {DT_FLOAT32, PixelTypes::FLOAT}, {DT_FLOAT64, PixelTypes::DOUBLE},
};

/// NIfTI world coordinates are RAS, ours LPS: the first two axes change sign.
const Eigen::Matrix3d rasToLps = Eigen::Vector3d(-1, -1, 1).asDiagonal();

/// Reads header fields at their offsets, in the file's byte order.
struct Header
{
    const uint8_t* bytes;
    bool swap;

    template <typename T>
    T at(size_t offset) const
    {
        T value;
        std::memcpy(&value, bytes + offset, sizeof(T));
        return swap ? IO::byteSwapped(value) : value;
    }
};

template <typename T>
void put(std::vector<uint8_t>& out, size_t offset, T value)
{
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

bool finite(float v)
{
    return std::isfinite(v);
}

/// Scales every axis (column) of positive length to unit length and sets its entry of `lengths` to the length it
/// had; other axes and their entries are left as they are.
void factorAxisLengths(Eigen::Matrix3d& axes, Eigen::Vector3d& lengths)
{
    for (int i = 0; i < 3; ++i)
    {
        const double n = axes.col(i).norm();
        if (n > 0 && std::isfinite(n))
        {
            lengths[i] = n;
            axes.col(i) /= n;
        }
    }
}

constexpr const char* axisOrdinals[3] = {"first", "second", "third"};

/// A placement that a header states: world (RAS) = linear · voxel index + offset.
struct HeaderPlacement
{
    Eigen::Matrix3d linear = Eigen::Matrix3d::Identity();
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
};

/// Why the placement cannot place the voxels (an axis that is not finite or has no length, an offset that is not
/// finite, axes that lie in one plane), in words that follow "the sform (...)"; empty when it can.
std::string placementFault(const HeaderPlacement& placement)
{
    for (int i = 0; i < 3; ++i)
        if (!placement.linear.col(i).allFinite())
            return fmt::format("its {} axis is not finite", axisOrdinals[i]);
    if (!placement.offset.allFinite())
        return "its offset is not finite";
    Eigen::Matrix3d axes = placement.linear;
    for (int i = 0; i < 3; ++i)
    {
        const double length = axes.col(i).norm();
        if (!(length > 0))
            return fmt::format("its {} axis has no length", axisOrdinals[i]);
        axes.col(i) /= length;
    }
    if (!(std::abs(axes.determinant()) > 1e-12))
        return "its axes lie in one plane";
    return {};
}

/// One of the ways in which a header places the voxels, and why it cannot be used (empty when it can).
struct PlacementWay
{
    HeaderPlacement placement;
    std::string fault;
};

/// The voxel sizes of pixdim[1..3], their magnitudes; the fault names the first axis of more than one voxel whose
/// size is 0 or not finite. An axis of one voxel, or one that the file does not have (the third of a 2-D file),
/// takes no part in any voxel's place, and some writers leave its size at 0: it is taken as 1 then.
PlacementWay voxelSizePlacement(const float pixdim[8], const int dims[8])
{
    PlacementWay way;
    for (int i = 0; i < 3; ++i)
    {
        const float size = pixdim[i + 1];
        if (finite(size) && size != 0)
            way.placement.linear(i, i) = std::abs(size);
        else if (dims[i + 1] > 1 && way.fault.empty())
            way.fault = fmt::format("pixdim[{}] is {}", i + 1, finite(size) ? "0" : "not finite");
    }
    return way;
}

/// Completes the axis of one voxel (or that the file does not have) whose column has no length, as some writers of
/// planes leave it, with the normal of the other two axes: no voxel's place depends on it. Its length is the
/// thickness the file states for that axis (its pixdim) where that is positive and finite, else 1. Of the two
/// normals, the one towards the right, the front or the top (RAS), along the world axis nearest to it, is taken: a
/// slice is stacked that way in most volumes, and the plane keeps the hand its two axes have seen from that side (a
/// slice of a right-handed volume is right-handed, one of a left-handed volume left-handed). Left as it is when more
/// than one such axis has no length, or when the other two have none or lie along one line.
void completeAxisOfOneVoxel(HeaderPlacement& placement, const int dims[8], const float pixdim[8])
{
    int missing = -1;
    for (int i = 0; i < 3; ++i)
        if (dims[i + 1] == 1 && placement.linear.col(i).isZero(0))
        {
            if (missing >= 0)
                return;
            missing = i;
        }
    if (missing < 0)
        return;
    const Eigen::Vector3d normal =
        placement.linear.col((missing + 1) % 3).cross(placement.linear.col((missing + 2) % 3));
    const double length = normal.norm();
    if (!(length > 0) || !std::isfinite(length))
        return;
    Eigen::Index nearest = 0;
    normal.cwiseAbs().maxCoeff(&nearest);
    const float stated = pixdim[missing + 1];
    const double thickness = finite(stated) && stated > 0 ? stated : 1.0;
    placement.linear.col(missing) = normal * (thickness / (normal[nearest] < 0 ? -length : length));
}

/// The sform's placement: the rows srow_x, srow_y and srow_z, an axis of one voxel of no length completed.
PlacementWay sformPlacement(const Header& h, const int dims[8], const float pixdim[8])
{
    PlacementWay way;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            way.placement.linear(r, c) = h.at<float>(280 + 16 * r + 4 * c);
        way.placement.offset[r] = h.at<float>(280 + 16 * r + 12);
    }
    completeAxisOfOneVoxel(way.placement, dims, pixdim);
    way.fault = placementFault(way.placement);
    return way;
}

/// The qform's placement: the rotation of the quaternion (b, c, d), its third axis reversed when qfac (pixdim[0]) is
/// negative, times the voxel sizes, and the offset qoffset. The axis of one voxel whose size is 0 or not finite is
/// thus the rotation's own, of unit length: the unit normal of the other two, in the hand that qfac states.
PlacementWay qformPlacement(const Header& h, float qfac, const PlacementWay& sizes)
{
    PlacementWay way;
    double b = h.at<float>(256), c = h.at<float>(260), d = h.at<float>(264);
    way.placement.offset = Eigen::Vector3d(h.at<float>(268), h.at<float>(272), h.at<float>(276));
    if (!std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d))
        way.fault = "its quaternion is not finite";
    else if (!way.placement.offset.allFinite())
        way.fault = "its offset is not finite";
    else
        way.fault = sizes.fault;
    if (!way.fault.empty())
        return way;
    // The values are single-precision: their squares do not overflow here.
    double a = 1.0 - (b * b + c * c + d * d);
    if (a < 1e-7)
    {
        const double n = std::sqrt(b * b + c * c + d * d);
        b /= n;
        c /= n;
        d /= n;
        a = 0;
    }
    else
        a = std::sqrt(a);
    Eigen::Matrix3d r;
    r << a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c), //
        2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b),  //
        2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b;
    if (qfac < 0)
        r.col(2) *= -1;
    way.placement.linear = r * sizes.placement.linear;
    way.fault = placementFault(way.placement);
    return way;
}

/// "A", "A and B", "A, B and C".
std::string listedWays(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

struct Parsed
{
    ImageDescriptor descriptor;
    int frames = 1;
    bool planarChannels = false; ///< channels stored one after the other (dimension 5), not interleaved
    size_t elementSize = 1;
    ImageFile::Geometry geometry;
    uint64_t voxOffset = dataStart;
    uint64_t dataBytes = 0;
    bool swap = false;
};

/// Parses and checks the 348-byte header; `source` names the file in warnings, when known.
std::optional<Parsed> parseNiftiHeader(ByteBufferView bytes, const std::string& source)
{
    if (bytes.size() < headerSize)
    {
        Log::write(Log::Error, niftiCategory, "File too short for a NIfTI header");
        return std::nullopt;
    }
    Header h{bytes.data(), false};
    const int32_t sizeField = h.at<int32_t>(0);
    if (sizeField != 348)
    {
        if (IO::byteSwapped(sizeField) != 348)
        {
            if (sizeField == nifti2HeaderSize || IO::byteSwapped(sizeField) == nifti2HeaderSize)
                Log::write(Log::Error, niftiCategory, "NIfTI-2 files are not supported");
            else
                Log::write(Log::Error, niftiCategory, "Not a NIfTI-1 file (header size field)");
            return std::nullopt;
        }
        h.swap = true;
    }
    const char* magic = reinterpret_cast<const char*>(bytes.data() + 344);
    if (std::memcmp(magic, "ni1\0", 4) == 0)
    {
        Log::write(Log::Error, niftiCategory, "Header and image in separate files (.hdr/.img) are not supported");
        return std::nullopt;
    }
    if (std::memcmp(magic, "n+1\0", 4) != 0)
    {
        Log::write(Log::Error, niftiCategory, "Not a NIfTI-1 file (magic)");
        return std::nullopt;
    }

    Parsed p;
    p.swap = h.swap;
    const int16_t numDims = h.at<int16_t>(40);
    if (numDims < 1 || numDims > 7)
    {
        Log::write(Log::Error, niftiCategory, "Invalid number of dimensions {}", numDims);
        return std::nullopt;
    }
    int dims[8] = {0, 1, 1, 1, 1, 1, 1, 1};
    for (int i = 1; i <= numDims; ++i)
    {
        dims[i] = h.at<int16_t>(40 + 2 * i);
        if (dims[i] < 1)
        {
            Log::write(Log::Error, niftiCategory, "Invalid size {} of dimension {}", dims[i], i);
            return std::nullopt;
        }
    }
    if (dims[6] > 1 || dims[7] > 1)
    {
        Log::write(Log::Error, niftiCategory, "Images of more than five dimensions are not supported");
        return std::nullopt;
    }

    PixelType type = PixelTypes::UBYTE;
    int channels = dims[5];
    const int16_t datatype = h.at<int16_t>(70);
    const auto known = std::find_if(std::begin(dataTypes), std::end(dataTypes),
                                    [&](const DataType& dt) { return dt.code == datatype; });
    if (known != std::end(dataTypes))
        type = known->type;
    else if (datatype == DT_RGB24 || datatype == DT_RGBA32)
    {
        if (channels > 1)
        {
            Log::write(Log::Error, niftiCategory, "Colour images with a fifth dimension are not supported");
            return std::nullopt;
        }
        type = PixelTypes::UBYTE;
        channels = datatype == DT_RGB24 ? 3 : 4;
    }
    else
    {
        Log::write(Log::Error, niftiCategory, "Unsupported NIfTI data type {}", datatype);
        return std::nullopt;
    }
    p.planarChannels = dims[5] > 1;
    p.elementSize = pixelTypeSize(type);
    p.frames = dims[4];

    p.descriptor = ImageDescriptor(type, Eigen::Vector3i(dims[1], dims[2], dims[3]), channels);

    // real = slope · stored + intercept, where the slope is set (neither 0 nor, as some writers leave it to say
    // the same, not finite). The bytes of colour data types are not intensities: their scaling is ignored.
    const float slope = h.at<float>(112);
    const float inter = h.at<float>(116);
    const bool colour = datatype == DT_RGB24 || datatype == DT_RGBA32;
    if (!colour && finite(slope) && slope != 0)
    {
        if (!finite(inter))
        {
            Log::write(Log::Error, niftiCategory,
                       "The intensity scaling cannot be used: its slope (scl_slope) is {} but its intercept "
                       "(scl_inter) is not finite",
                       slope);
            return std::nullopt;
        }
        if (!(slope == 1 && inter == 0))
            p.descriptor.setShiftScale(-static_cast<double>(inter), 1.0 / static_cast<double>(slope));
    }

    const auto total = ImageFile::byteCount(p.descriptor.dimensions(), channels, p.frames, p.elementSize);
    if (!total)
    {
        Log::write(Log::Error, niftiCategory, "Image size out of range");
        return std::nullopt;
    }
    p.dataBytes = *total;

    const float voxOffset = h.at<float>(108);
    if (!finite(voxOffset) || voxOffset < 0 || voxOffset > 1e15f)
    {
        Log::write(Log::Error, niftiCategory, "Invalid data offset");
        return std::nullopt;
    }
    // Some writers leave the offset at 0 for single files; the data then follows the header.
    p.voxOffset = std::max<uint64_t>(dataStart, static_cast<uint64_t>(voxOffset));

    // Placement, in the order of the NIfTI rules: the sform where its code is set, else the qform where its code is
    // set, else the voxel sizes alone, at the origin. A way that cannot place the voxels is passed over, with one
    // warning that says which way was taken, and a file that no way places is refused.
    float pixdim[8];
    for (int i = 0; i < 8; ++i)
        pixdim[i] = h.at<float>(76 + 4 * i);
    const PlacementWay sizes = voxelSizePlacement(pixdim, dims);
    std::optional<HeaderPlacement> placement;
    const char* placedBy = nullptr;
    std::vector<std::string> passedOver;
    const auto consider = [&](const char* name, const char* placing, const PlacementWay& way) {
        if (placement)
            return;
        if (way.fault.empty())
        {
            placement = way.placement;
            placedBy = placing;
        }
        else
            passedOver.push_back(fmt::format("the {} ({})", name, way.fault));
    };
    if (h.at<int16_t>(254) > 0)
        consider("sform", "the sform", sformPlacement(h, dims, pixdim));
    if (!placement && h.at<int16_t>(252) > 0)
        consider("qform", "the qform", qformPlacement(h, pixdim[0], sizes));
    consider("voxel sizes", "its voxel sizes (pixdim) alone, at the origin", sizes);
    if (!placement)
    {
        Log::write(Log::Error, niftiCategory, "No placement of the file can be used: {}", listedWays(passedOver));
        return std::nullopt;
    }
    if (!passedOver.empty())
        Log::write(Log::Warning, niftiCategory, "{}{} cannot be used; the image is placed by {}",
                   source.empty() ? std::string() : "'" + source + "': ", listedWays(passedOver), placedBy);

    // The header's lengths (voxel sizes and placement alike) are in the spatial unit that xyzt_units states, ours in
    // millimetres. A unit that is not stated (0) or not known is taken as millimetres, as the writer states it.
    const uint8_t spatialUnit = bytes.data()[123] & 0x07;
    const double toMillimetres = spatialUnit == 1 ? 1000.0 : spatialUnit == 3 ? 0.001 : 1.0; // metres, micrometres
    placement->linear *= toMillimetres;
    placement->offset *= toMillimetres;

    // NIfTI's world is RAS, ours LPS; the axes' lengths are the spacing.
    p.geometry.direction = rasToLps * placement->linear;
    Eigen::Vector3d spacing(1, 1, 1);
    factorAxisLengths(p.geometry.direction, spacing);
    p.descriptor.setSpacing(spacing);
    p.geometry.origin = rasToLps * placement->offset;
    return p;
}

/// Interleaves the channels of frame t, stored one after the other (per frame), into the memory layout.
void interleaveFrame(const uint8_t* planar, const Parsed& p, size_t t, uint8_t* destination)
{
    const size_t voxels = p.descriptor.numPixels();
    const size_t channels = static_cast<size_t>(p.descriptor.channels());
    const size_t e = p.elementSize;
    const size_t frames = static_cast<size_t>(p.frames);
    // File: ((c · frames + t) · voxels + v); memory: ((t · voxels + v) · channels + c), here from frame t on.
#pragma omp parallel for schedule(static) if (voxels * channels > 65536)
    for (long long v = 0; v < static_cast<long long>(voxels); ++v)
        for (size_t c = 0; c < channels; ++c)
            std::memcpy(destination + (static_cast<size_t>(v) * channels + c) * e,
                        planar + ((c * frames + t) * voxels + static_cast<size_t>(v)) * e, e);
}

/// The image set of pixel data as the file stores it: channels one after the other, bytes in the file's order.
std::unique_ptr<SharedImageSet> imageOfData(const Parsed& p, const uint8_t* data)
{
    return ImageFile::makeImageSet(
        p.descriptor, p.frames, p.geometry,
        [&](int frame, uint8_t* destination, size_t frameBytes) {
            if (p.planarChannels)
                interleaveFrame(data, p, static_cast<size_t>(frame), destination);
            else
                std::memcpy(destination, data + static_cast<size_t>(frame) * frameBytes, frameBytes);
            if (p.swap)
                ImageFile::swapBytes(destination, frameBytes / p.elementSize, p.elementSize);
            return true;
        },
        niftiCategory);
}

/// "1 byte", "16 bytes".
std::string bytesText(uint64_t count)
{
    return fmt::format("{} byte{}", count, count == 1 ? "" : "s");
}

/// Says once what of the file after the image was not read: gzip data after the image's (further members, or the
/// rest of the member in which the image ends, and then whether that member's check sum could not be verified), or
/// bytes after the end of the gzip data, as gzip does (and, as gzip, not for zeros alone, which some tools pad files
/// with). `source` names the file, when known.
void warnOfUnreadBytes(ByteBufferView bytes, const IO::Compression::Unread& unread, const std::string& source)
{
    const std::string file = source.empty() ? std::string() : "'" + source + "': ";
    if (unread.gzipBytes > 0)
    {
        const std::string unchecked =
            unread.unchecked ? fmt::format("; the check sum of the gzip member in which the image ends was not "
                                           "verified, since that member holds more than {} MiB after the image",
                                           IO::Compression::memberCheckBytes >> 20)
                             : std::string();
        Log::write(Log::Warning, niftiCategory, "{}{} of gzip data after the image data {} ignored{}", file,
                   bytesText(unread.gzipBytes), unread.gzipBytes == 1 ? "is" : "are", unchecked);
        return;
    }
    if (unread.trailingBytes == 0)
        return;
    const uint8_t* tail = bytes.data() + (bytes.size() - unread.trailingBytes);
    if (std::all_of(tail, bytes.data() + bytes.size(), [](uint8_t b) { return b == 0; }))
        return;
    Log::write(Log::Warning, niftiCategory, "{}{} after the end of the gzip data {} ignored (trailing garbage)", file,
               bytesText(unread.trailingBytes), unread.trailingBytes == 1 ? "is" : "are");
}

/// The image set of a gzip-compressed file, inflated straight into the images' memory where it can be; `source`
/// names the file in warnings, when known.
std::unique_ptr<SharedImageSet> loadCompressed(ByteBufferView bytes, const std::string& source)
{
    // Read the header first, so that the size it announces can be checked before inflating the rest.
    auto head = IO::Compression::inflate(bytes, dataStart, true);
    if (!head)
    {
        Log::write(Log::Error, niftiCategory, "Damaged gzip data");
        return nullptr;
    }
    auto parsed = parseNiftiHeader(ByteBufferView(*head), source);
    if (!parsed)
        return nullptr;
    uint64_t need = 0;
    if (__builtin_add_overflow(parsed->voxOffset, parsed->dataBytes, &need) ||
        need / IO::Compression::maxDeflateRatio > bytes.size() || need > IO::maxAllocationBytes())
    {
        Log::write(Log::Error, niftiCategory, "The header announces {} bytes of data, more than the file can hold",
                   parsed->dataBytes);
        return nullptr;
    }
    // The stream is inflated as far as the member in which the image ends, and no further: what follows the image in
    // the file (more gzip data, as `cat a.nii.gz b.gz` leaves, or other bytes) is ignored with a warning, as other
    // readers ignore it. That member is read to its end, within a bound, so that its check sum is verified.
    const auto damaged = [] {
        Log::write(Log::Error, niftiCategory, "The compressed data is damaged or shorter than the image needs");
        return nullptr;
    };
    if (parsed->planarChannels)
    {
        // The channels are interleaved from the file's layout.
        std::vector<uint8_t> planar;
        try
        {
            planar.resize(static_cast<size_t>(parsed->dataBytes));
        }
        catch (const std::bad_alloc&)
        {
            Log::write(Log::Error, niftiCategory, "Not enough memory for the image");
            return nullptr;
        }
        IO::Compression::Unread unread;
        if (!IO::Compression::inflatePrefixInto(bytes, {{parsed->voxOffset, planar.data(), planar.size()}}, unread))
            return damaged();
        warnOfUnreadBytes(bytes, unread, source);
        return imageOfData(*parsed, planar.data());
    }
    bool damagedData = false;
    IO::Compression::Unread unread;
    auto set = ImageFile::inflateImageSet(parsed->descriptor, parsed->frames, parsed->geometry, bytes,
                                          parsed->voxOffset, need, parsed->swap, niftiCategory, damagedData, &unread);
    if (damagedData)
        return damaged();
    if (set)
        warnOfUnreadBytes(bytes, unread, source);
    return set;
}

/// The image set of the bytes of a file; `source` names the file in warnings, when known.
std::unique_ptr<SharedImageSet> loadNiftiBytes(ByteBufferView bytes, const std::string& source)
{
    if (IO::Compression::isGzip(bytes))
        return loadCompressed(bytes, source);
    auto parsed = parseNiftiHeader(bytes, source);
    if (!parsed)
        return nullptr;
    if (parsed->voxOffset > bytes.size() || parsed->dataBytes > bytes.size() - parsed->voxOffset)
    {
        Log::write(Log::Error, niftiCategory, "The file is shorter than the image it announces");
        return nullptr;
    }
    if (parsed->dataBytes > IO::maxAllocationBytes())
    {
        Log::write(Log::Error, niftiCategory, "The image is too large for this machine");
        return nullptr;
    }
    return imageOfData(*parsed, bytes.data() + parsed->voxOffset);
}

/// The header of a file for the set; empty optional, with a log line, when the set cannot be stored.
std::optional<std::vector<uint8_t>> encodeHeader(const SharedImageSet& set)
{
    if (set.empty())
    {
        Log::write(Log::Error, niftiCategory, "Cannot save an empty image set");
        return std::nullopt;
    }
    const ImageDescriptor desc = set.get(0)->descriptor();
    // The header states the placement as valid: one that cannot place the voxels, as the file's single-precision
    // numbers hold it, is not written. It is the matrix the image was given that is checked, before the frames are
    // compared, and not the inverse of its inverse, which holds no finite number when the matrix has none or cannot
    // be inverted: the refusal names the fault of the matrix itself.
    const ImageFile::Geometry g = ImageFile::geometry(desc, set.matrixToWorld(0));
    const Eigen::Vector3d spacing = desc.spacing();
    const Eigen::Matrix3d linear = rasToLps * g.direction * spacing.asDiagonal(); // RAS again
    const Eigen::Vector3d offset = rasToLps * g.origin;
    const HeaderPlacement stated{linear.cast<float>().cast<double>(), offset.cast<float>().cast<double>()};
    if (const std::string fault = placementFault(stated); !fault.empty())
    {
        Log::write(Log::Error, niftiCategory, "Cannot save '{}': the placement of its images cannot be used ({})",
                   set.name(), fault);
        return std::nullopt;
    }
    // The header states the intensity mapping as a single-precision slope and intercept: one that they cannot hold
    // (a slope of 0 means none, and one that is not finite is read as none) is not written, nor a slope below the
    // normal numbers, which keeps a few of its bits alone and would map every value by another factor.
    const float slope = static_cast<float>(1.0 / desc.scale());
    const float inter = static_cast<float>(-desc.shift());
    if (!finite(slope) || std::abs(slope) < std::numeric_limits<float>::min() || !finite(inter))
    {
        Log::write(Log::Error, niftiCategory,
                   "Cannot save '{}': the intensity shift {} and scale {} of its images give no slope and intercept "
                   "that the file can hold",
                   set.name(), desc.shift(), desc.scale());
        return std::nullopt;
    }
    if (!ImageFile::framesShareGeometry(set, niftiCategory))
        return std::nullopt;
    // Half floats are written as the floats memory holds them as.
    const PixelType written = desc.pixelType() == PixelTypes::HFLOAT ? PixelTypes::FLOAT : desc.pixelType();
    const auto known = std::find_if(std::begin(dataTypes), std::end(dataTypes),
                                    [&](const DataType& dt) { return dt.type == written; });
    if (known == std::end(dataTypes))
    {
        Log::write(Log::Error, niftiCategory, "Unsupported pixel type");
        return std::nullopt;
    }
    const int16_t datatype = known->code;
    const Eigen::Vector3i dims = desc.dimensions();
    const int channels = desc.channels();
    const int frames = set.size();
    if (dims.maxCoeff() > 32767 || channels > 32767 || frames > 32767)
    {
        Log::write(Log::Error, niftiCategory, "NIfTI-1 sizes are limited to 32767");
        return std::nullopt;
    }
    const size_t e = desc.typeSize();

    std::vector<uint8_t> out(dataStart, 0);
    put<int32_t>(out, 0, 348);
    const int16_t numDims = channels > 1 ? 5 : frames > 1 ? 4 : desc.dimension() == 3 ? 3 : 2;
    const int16_t dim[8] = {
        numDims, int16_t(dims.x()), int16_t(dims.y()), int16_t(dims.z()), int16_t(frames), int16_t(channels), 1, 1};
    for (int i = 0; i < 8; ++i)
        put<int16_t>(out, 40 + 2 * i, dim[i]);
    if (channels > 1)
        put<int16_t>(out, 68, 1007); // vector intent
    put<int16_t>(out, 70, datatype);
    put<int16_t>(out, 72, static_cast<int16_t>(e * 8));

    // The voxel sizes are the lengths of the sform's axes: a placement matrix that scales makes them differ from
    // the spacing, and readers take pixdim as the voxel sizes.
    Eigen::Vector3d voxelSize = spacing;
    Eigen::Matrix3d r = linear; // the axes of unit length
    factorAxisLengths(r, voxelSize);

    // qform: a rotation, possibly with the third axis flipped (qfac -1), times the voxel sizes; only for
    // orthonormal axes.
    float qfac = 1;
    if (r.determinant() < 0)
    {
        r.col(2) *= -1;
        qfac = -1;
    }
    const bool orthonormal = (r.transpose() * r).isApprox(Eigen::Matrix3d::Identity(), 1e-6);

    const float pixdim[8] = {qfac, float(voxelSize.x()), float(voxelSize.y()), float(voxelSize.z()), 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        put<float>(out, 76 + 4 * i, pixdim[i]);
    put<float>(out, 108, static_cast<float>(dataStart));
    put<float>(out, 112, slope);
    put<float>(out, 116, inter);
    out[123] = 2; // millimetres
    const char descrip[] = "Ravelith";
    std::memcpy(out.data() + 148, descrip, sizeof(descrip));
    if (orthonormal)
    {
        Eigen::Quaterniond q(r);
        if (q.w() < 0)
            q.coeffs() *= -1;
        put<int16_t>(out, 252, 1);
        put<float>(out, 256, static_cast<float>(q.x()));
        put<float>(out, 260, static_cast<float>(q.y()));
        put<float>(out, 264, static_cast<float>(q.z()));
        put<float>(out, 268, static_cast<float>(offset.x()));
        put<float>(out, 272, static_cast<float>(offset.y()));
        put<float>(out, 276, static_cast<float>(offset.z()));
    }
    put<int16_t>(out, 254, 1);
    for (int row = 0; row < 3; ++row)
    {
        for (int c = 0; c < 3; ++c)
            put<float>(out, 280 + 16 * row + 4 * c, static_cast<float>(linear(row, c)));
        put<float>(out, 280 + 16 * row + 12, static_cast<float>(offset[row]));
    }
    std::memcpy(out.data() + 344, "n+1\0", 4);
    return out;
}

/// Writes the pixel data of the set as the file stores it to `data`: the frames one after the other, channels
/// interleaved in memory stored one after the other (dimension 5 outside 4).
void encodeData(const SharedImageSet& set, uint8_t* data)
{
    const ImageDescriptor desc = set.get(0)->descriptor();
    const size_t e = desc.typeSize();
    const size_t voxels = desc.numPixels();
    const size_t frameBytes = desc.byteSize();
    const size_t channels = static_cast<size_t>(desc.channels());
    const size_t frames = static_cast<size_t>(set.size());
    for (size_t f = 0; f < frames; ++f)
    {
        const auto* src = static_cast<const uint8_t*>(set.mem(static_cast<int>(f))->data());
        if (channels == 1)
        {
            std::memcpy(data + f * frameBytes, src, frameBytes);
            continue;
        }
#pragma omp parallel for schedule(static) if (voxels * channels > 65536)
        for (long long v = 0; v < static_cast<long long>(voxels); ++v)
            for (size_t c = 0; c < channels; ++c)
                std::memcpy(data + ((c * frames + f) * voxels + static_cast<size_t>(v)) * e,
                            src + (static_cast<size_t>(v) * channels + c) * e, e);
    }
}

/// The deflate level of compressed files: nibabel's default, which keeps files of the size nibabel writes while
/// writing several times faster than the zlib default.
constexpr int gzipLevel = 1;

} // namespace

NiftiIoAlgorithm::NiftiIoAlgorithm(const DataList& data) : ImageFileIoAlgorithm(data, "NIfTI", niftiCategory) {}

NiftiIoAlgorithm::~NiftiIoAlgorithm() = default;

std::unique_ptr<SharedImageSet> NiftiIoAlgorithm::loadFile(const Filesystem::Path& path) const
{
    return load(path);
}

bool NiftiIoAlgorithm::saveFile(const SharedImageSet& set, const Filesystem::Path& path) const
{
    return save(set, path, progress());
}

std::unique_ptr<SharedImageSet> NiftiIoAlgorithm::load(const Filesystem::Path& path)
{
    const auto bytes = ImageFile::readFile(path, niftiCategory, ImageFile::OversizeMessage::TooLarge);
    if (!bytes)
        return nullptr;
    auto set = loadNiftiBytes(ByteBufferView(*bytes), path.string());
    if (set)
    {
        std::string name = path.fileName();
        for (const char* ext : {".nii.gz", ".nii"})
            if (String::endsWith(String::toLowerCopy(name), ext))
            {
                name.erase(name.size() - std::strlen(ext));
                break;
            }
        set->setName(name);
    }
    return set;
}

std::unique_ptr<SharedImageSet> NiftiIoAlgorithm::load(ByteBufferView bytes)
{
    return loadNiftiBytes(bytes, {});
}

std::optional<std::vector<uint8_t>> NiftiIoAlgorithm::encode(const SharedImageSet& set)
{
    auto out = encodeHeader(set);
    if (!out)
        return std::nullopt;
    IO::resizeBytes(*out, dataStart + set.get(0)->descriptor().byteSize() * static_cast<size_t>(set.size()));
    encodeData(set, out->data() + dataStart);
    return out;
}

bool NiftiIoAlgorithm::save(const SharedImageSet& set, const Filesystem::Path& path, Progress* progress)
{
    // The file is begun before anything is encoded: a folder that it may not go into (one that a live run holds as
    // its own) refuses it before any work.
    Filesystem::AtomicFile file(path);
    if (!file.good())
        return ImageFile::writeFailed(path, file.error(), niftiCategory);
    const uint64_t total = set.empty()
                               ? 0
                               : dataStart + set.get(0)->descriptor().byteSize() * static_cast<uint64_t>(set.size());
    ImageFile::WriteProgress written(progress, path, total);
    if (!String::endsWith(String::toLowerCopy(path.string()), ".gz"))
    {
        const auto bytes = encode(set);
        return bytes && ImageFile::writeFile(file, ByteBufferView(*bytes), niftiCategory, &written);
    }
    // Compressed from the images' memory where the file stores it as it is, on several threads, each member written
    // as soon as those before it are: the bytes counted are those of the content.
    const auto header = encodeHeader(set);
    if (!header)
        return false;
    std::vector<ByteBufferView> spans{ByteBufferView(*header)};
    std::vector<uint8_t> planar;
    if (set.get(0)->descriptor().channels() == 1)
        for (int f = 0; f < set.size(); ++f)
            spans.emplace_back(set.mem(f)->data(), set.mem(f)->byteSize());
    else
    {
        IO::resizeBytes(planar, set.get(0)->descriptor().byteSize() * static_cast<size_t>(set.size()));
        encodeData(set, planar.data());
        spans.emplace_back(planar);
    }
    const bool compressed = IO::Compression::gzipMembers(spans, gzipLevel,
                                                         [&](ByteBufferView member, uint64_t content) {
                                                             if (!file.write(member))
                                                                 return false;
                                                             written.advance(content);
                                                             return true;
                                                         });
    return (compressed && file.commit()) || ImageFile::writeFailed(path, file.error(), niftiCategory);
}

} // namespace Ravelith

#include <Ravelith/IO/ImageIoAlgorithm.h>

#include "../Image/AxisPermutation.h"
#include "ImageFileCommon.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Geometry>
#include <png.h>

#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <exception>

namespace Ravelith {

namespace {

constexpr const char* imageIoCategory = "IO.ImageIo";
/// Larger pictures are refused before anything is allocated.
constexpr png_uint_32 maxSide = 1u << 16;

/// State of one read. Lives on the heap and is reached through a pointer that does not change after setjmp,
/// so that a longjmp out of libpng leaves it intact; everything with a destructor lives here.
struct ReadState
{
    ByteBufferView source;
    size_t position = 0;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::string error;
};

void readFromMemory(png_structp png, png_bytep target, png_size_t length)
{
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (length > state->source.size() - state->position)
        png_error(png, "PNG data ends early");
    std::memcpy(target, state->source.data() + state->position, length);
    state->position += length;
}

void onError(png_structp png, png_const_charp message)
{
    if (auto* state = static_cast<ReadState*>(png_get_error_ptr(png)))
        state->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct Decoded
{
    png_uint_32 width = 0, height = 0;
    int channels = 0, bitDepth = 0;
};

/// Decodes into state->pixels; false with state->error set on failure. No C++ object with a destructor may
/// be created between setjmp and the end of this function.
bool decode(ReadState* const state, Decoded* const out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, onError, onWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, state, readFromMemory);
    png_set_user_limits(png, maxSide, maxSide);
    // Only IHDR, PLTE, tRNS, IDAT and IEND make the picture; every other chunk is skipped without being kept.
    // libpng would otherwise allocate text, profile and similar chunks by the length they announce, before finding
    // out whether the data is there.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint64_t total = uint64_t(rowBytes) * height;
    // Deflate cannot expand more than about 1032 times: a picture larger than that is not in these bytes.
    if ((depth != 8 && depth != 16) || channels < 1 || channels > 4 ||
        rowBytes != size_t(width) * channels * (depth / 8) ||
        total / IO::Compression::maxDeflateRatio > state->source.size() || total > IO::maxAllocationBytes())
        png_error(png, "unsupported or implausible PNG layout");

    bool allocated = true;
    try
    {
        state->pixels.resize(static_cast<size_t>(total));
        state->rows.resize(height);
    }
    catch (const std::bad_alloc&)
    {
        allocated = false;
    }
    if (!allocated)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y)
        state->rows[y] = state->pixels.data() + size_t(y) * rowBytes;
    png_read_image(png, state->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out->width = width;
    out->height = height;
    out->channels = channels;
    out->bitDepth = depth;
    return true;
}

struct WriteState
{
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    std::string error;
    /// The failed allocation of the bytes, which goes on past libpng once it has let go of its own memory.
    std::exception_ptr noMemory;
};

void writeToMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    // No exception may pass through libpng's frames: the write stops there as libpng's own errors stop it.
    try
    {
        IO::ByteWriter(state->bytes).writeBytes(data, length);
        return;
    }
    catch (const std::bad_alloc&)
    {
        state->noMemory = std::current_exception();
    }
    png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

void onWriteError(png_structp png, png_const_charp message)
{
    if (auto* state = static_cast<WriteState*>(png_get_error_ptr(png)))
        state->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

bool encodePng(WriteState* const state, const png_uint_32 width, const png_uint_32 height, const int channels,
               const int bitDepth)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, onWriteError, onWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    static constexpr int colorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_write_fn(png, state, writeToMemory, flushNothing);
    png_set_IHDR(png, info, width, height, bitDepth, colorTypes[channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(png);
    png_write_image(png, state->rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

/// The image axis as a direction of unit length in the world; zero for an axis of no length.
Eigen::Vector3d axisDirection(const Eigen::Matrix4d& imageToWorld, int axis)
{
    const Eigen::Vector3d direction = imageToWorld.block<3, 1>(0, axis);
    const double length = direction.norm();
    return length > 0 ? Eigen::Vector3d(direction / length) : Eigen::Vector3d::Zero();
}

/// Where a picture read from a file is placed: columns to the patient's right, rows to the back, and its third axis
/// up as that of every 2-D image of the platform, so that the picture written as a MetaImage file stays a 2-D one.
Eigen::Matrix4d pictureToWorld()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 0) = -1;
    return m;
}

} // namespace

ImageIoAlgorithm::ImageIoAlgorithm(const DataList& data) : ImageFileIoAlgorithm(data, "image", imageIoCategory) {}

ImageIoAlgorithm::~ImageIoAlgorithm() = default;

ImageIoAlgorithm::PictureLayout ImageIoAlgorithm::pictureLayout(const Eigen::Matrix4d& imageToWorld)
{
    const Eigen::Vector3d x = axisDirection(imageToWorld, 0), y = axisDirection(imageToWorld, 1);
    const Eigen::Vector3d normal = x.cross(y).cwiseAbs();
    // World axes: 0 left-right (to the patient's left), 1 front-back (to the back), 2 head-foot (to the head).
    const bool sagittal = normal.x() > normal.y() && normal.x() > normal.z();
    const bool axial = !sagittal && normal.z() >= normal.y();
    const int across = sagittal ? 1 : 0;
    PictureLayout layout;
    layout.transposed = std::abs(y[across]) > std::abs(x[across]);
    const Eigen::Vector3d& columns = layout.transposed ? y : x;
    const Eigen::Vector3d& rows = layout.transposed ? x : y;
    // The patient's left (+x) or the front (-y) first along the columns, the front or the head (+z) first down.
    layout.columnsReversed = sagittal ? columns.y() < 0 : columns.x() > 0;
    layout.rowsReversed = axial ? rows.y() < 0 : rows.z() > 0;
    return layout;
}

std::optional<std::array<int, 3>> ImageIoAlgorithm::pictureAxes(const Eigen::Vector3i& dimensions)
{
    for (int across = 2; across >= 0; --across)
        if (dimensions[across] == 1)
            return std::array<int, 3>{across == 0 ? 1 : 0, across == 2 ? 1 : 2, across};
    return std::nullopt;
}

std::unique_ptr<SharedImageSet> ImageIoAlgorithm::loadFile(const Filesystem::Path& path) const
{
    return load(path);
}

bool ImageIoAlgorithm::saveFile(const SharedImageSet& set, const Filesystem::Path& path) const
{
    return save(set, path, progress());
}

std::unique_ptr<SharedImageSet> ImageIoAlgorithm::load(const Filesystem::Path& path)
{
    const auto bytes = ImageFile::readFile(path, imageIoCategory);
    if (!bytes)
        return nullptr;
    auto set = load(ByteBufferView(*bytes));
    if (set)
        set->setName(path.baseName());
    return set;
}

std::unique_ptr<SharedImageSet> ImageIoAlgorithm::load(ByteBufferView bytes)
{
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    {
        Log::write(Log::Error, imageIoCategory, "Not a PNG file");
        return nullptr;
    }
    auto state = std::make_unique<ReadState>();
    state->source = bytes;
    Decoded decoded;
    if (!decode(state.get(), &decoded))
    {
        Log::write(Log::Error, imageIoCategory, "Cannot read PNG data: {}",
                   state->error.empty() ? std::string("out of memory") : state->error);
        return nullptr;
    }
    const ImageDescriptor desc(decoded.bitDepth == 16 ? PixelTypes::USHORT : PixelTypes::UBYTE,
                               static_cast<int>(decoded.width), static_cast<int>(decoded.height), 1, decoded.channels);
    // The file has no placement: the image is centred on the world origin, placed as the writer lays it out.
    const auto geometry = ImageFile::geometry(desc, pictureToWorld());
    auto set = ImageFile::makeImageSet(desc, 1, geometry, ByteBufferView(state->pixels), imageIoCategory);
    if (set)
        set->properties().setParam("topDown", true);
    return set;
}

std::optional<std::vector<uint8_t>> ImageIoAlgorithm::encode(const SharedImageSet& set)
{
    if (set.size() != 1)
    {
        Log::write(Log::Error, imageIoCategory, "A PNG file holds one image; the set has {}", set.size());
        return std::nullopt;
    }
    const ImageDescriptor desc = set.get(0)->descriptor();
    const int bitDepth = desc.pixelType() == PixelTypes::UBYTE ? 8 : desc.pixelType() == PixelTypes::USHORT ? 16 : 0;
    // A single coronal or sagittal plane stored as a volume is the picture of its other two axes.
    const auto axes = pictureAxes(desc.dimensions());
    if (bitDepth == 0 || !axes || desc.channels() > 4 || desc.dimensions()[(*axes)[0]] > int(maxSide) ||
        desc.dimensions()[(*axes)[1]] > int(maxSide))
    {
        Log::write(Log::Error, imageIoCategory, "PNG files hold 2-D uint8 or uint16 images of 1 to 4 channels");
        return std::nullopt;
    }
    // The pixels in the picture's order: row after row from the top, each from the left, laid out from where the
    // plane lies in the world.
    const Eigen::Matrix4d imageToWorld = set.get(0)->matrixToWorld();
    Eigen::Matrix4d planeToWorld = imageToWorld;
    for (int k = 0; k < 3; ++k)
        planeToWorld.col(k) = imageToWorld.col((*axes)[k]);
    const PictureLayout layout = pictureLayout(planeToWorld);
    std::unique_ptr<MemImage> laidOut;
    if (layout.transposed || layout.columnsReversed || layout.rowsReversed || (*axes)[2] != 2)
    {
        detail::AxisPermutation permutation;
        permutation.source[0] = (*axes)[layout.transposed ? 1 : 0];
        permutation.source[1] = (*axes)[layout.transposed ? 0 : 1];
        permutation.source[2] = (*axes)[2];
        permutation.reversed[0] = layout.columnsReversed;
        permutation.reversed[1] = layout.rowsReversed;
        laidOut = detail::permuteAxes(*set.mem(0), permutation);
    }
    const MemImage& picture = laidOut ? *laidOut : *set.mem(0);
    auto state = std::make_unique<WriteState>();
    const auto* pixels = static_cast<const uint8_t*>(picture.data());
    const size_t rowBytes = size_t(picture.width()) * desc.channels() * (bitDepth / 8);
    const size_t height = static_cast<size_t>(picture.height());
    state->rows.resize(height);
    for (size_t y = 0; y < height; ++y)
        state->rows[y] = const_cast<png_bytep>(pixels + y * rowBytes);
    if (!encodePng(state.get(), static_cast<png_uint_32>(picture.width()), static_cast<png_uint_32>(picture.height()),
                   desc.channels(), bitDepth))
    {
        if (state->noMemory)
            std::rethrow_exception(state->noMemory);
        Log::write(Log::Error, imageIoCategory, "Cannot encode PNG: {}", state->error);
        return std::nullopt;
    }
    return std::move(state->bytes);
}

bool ImageIoAlgorithm::save(const SharedImageSet& set, const Filesystem::Path& path, Progress* progress)
{
    // The file is begun before the picture is encoded: a folder that it may not go into (one that a live run holds
    // as its own) refuses it before any work.
    Filesystem::AtomicFile file(path);
    if (!file.good())
        return ImageFile::writeFailed(path, file.error(), imageIoCategory);
    ImageFile::WriteProgress written(progress, path);
    const auto bytes = encode(set);
    if (bytes)
        written.setTotal(bytes->size());
    return bytes && ImageFile::writeFile(file, ByteBufferView(*bytes), imageIoCategory, &written);
}

} // namespace Ravelith

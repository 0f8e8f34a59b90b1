/*
 * Converts between file contents and image sets, and carries out the file reads and writes around
 * that. Loading goes through the makeImageSet overload that takes a fill function: the byte
 * overload copies frames in it, while inflateImageSet only collects the frames' addresses there
 * and decompresses afterwards. Saving goes through writeInPieces, which feeds WriteProgress, and
 * an atomic file that is committed only once all pieces are written. Failures are logged under the
 * caller's category, except a refusing fill function or a damaged stream, which the caller has to
 * report.
 */
#include "ImageFileCommon.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/ImageFileIoAlgorithm.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace Ravelith::ImageFile {

// The translation is chosen so that pixel 0 lands on the geometry's origin. With an identity
// direction, pixel 0 at image x = -10 and an origin at x = 5, it is 5 - (-10) = 15, and -10 + 15
// gives 5 again.
Eigen::Matrix4d matrixToWorld(const ImageDescriptor& descriptor, const Geometry& geometry)
{
    // Image coordinates are centred: the image coordinates of pixel 0 are pixelToImage(0).
    const Eigen::Vector3d first = descriptor.pixelToImage(Eigen::Vector3d::Zero());
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = geometry.direction;
    m.topRightCorner<3, 1>() = geometry.origin - geometry.direction * first;
    return m;
}

// Inverse of matrixToWorld for the same descriptor: the origin is where the matrix sends pixel 0,
// not the matrix's translation column.
Geometry geometry(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld)
{
    Geometry g;
    g.direction = matrixToWorld.topLeftCorner<3, 3>();
    const Eigen::Vector3d first = descriptor.pixelToImage(Eigen::Vector3d::Zero());
    g.origin = g.direction * first + matrixToWorld.topRightCorner<3, 1>();
    return g;
}

// Multiplies step by step and stops at the first factor below 1 or the first overflow, so a
// negative value is never cast to a huge unsigned one. For 2 × 2 × 1 pixels, 3 channels, 2 frames
// and 2-byte elements the result is 48.
std::optional<uint64_t> byteCount(const Eigen::Vector3i& dimensions, int channels, int frames, size_t elementSize)
{
    uint64_t total = elementSize;
    for (int v : {dimensions.x(), dimensions.y(), dimensions.z(), channels, frames})
    {
        if (v < 1 || __builtin_mul_overflow(total, static_cast<uint64_t>(v), &total))
            return std::nullopt;
    }
    return total;
}

// Elements don't overlap, so the threads need no locking. With 2-byte elements, 01 02 03 04
// becomes 02 01 04 03; single-byte elements have no order to change.
void swapBytes(uint8_t* data, size_t numElements, size_t elementSize)
{
    if (elementSize <= 1)
        return;
#pragma omp parallel for schedule(static) if (numElements > 65536)
    for (long long i = 0; i < static_cast<long long>(numElements); ++i)
        std::reverse(data + static_cast<size_t>(i) * elementSize, data + static_cast<size_t>(i + 1) * elementSize);
}

std::unique_ptr<SharedImageSet> makeImageSet(const ImageDescriptor& descriptor, int frames, const Geometry& geometry,
                                             ByteBufferView bytes, const std::string& category, bool swap)
{
    // The size of all frames is compared with the buffer before anything is allocated, because the
    // copy below does no bounds check of its own. Surplus bytes at the end are ignored.
    const auto total = byteCount(descriptor.dimensions(), descriptor.channels(), frames, descriptor.typeSize());
    if (!descriptor.isValid() || !total || *total > bytes.size())
    {
        Log::write(Log::Error, category, "The pixel data is shorter than the image needs");
        return nullptr;
    }
    return makeImageSet(
        descriptor, frames, geometry,
        [&](int frame, uint8_t* destination, size_t frameBytes) {
            std::memcpy(destination, bytes.data() + static_cast<size_t>(frame) * frameBytes, frameBytes);
            if (swap)
                swapBytes(destination, frameBytes / descriptor.typeSize(), descriptor.typeSize());
            return true;
        },
        category);
}

std::unique_ptr<SharedImageSet> makeImageSet(const ImageDescriptor& descriptor, int frames, const Geometry& geometry,
                                             const std::function<bool(int, uint8_t*, size_t)>& fill,
                                             const std::string& category)
{
    const auto total = byteCount(descriptor.dimensions(), descriptor.channels(), frames, descriptor.typeSize());
    if (!descriptor.isValid() || !total)
    {
        Log::write(Log::Error, category, "The pixel data is shorter than the image needs");
        return nullptr;
    }
    // Checked before the first frame is created, since the dimensions may come from a file header
    // and ask for far more than can be held.
    if (*total > IO::maxAllocationBytes())
    {
        Log::write(Log::Error, category, "The image needs {} bytes, more than this machine can hold", *total);
        return nullptr;
    }
    try
    {
        auto set = std::make_unique<SharedImageSet>();
        const size_t frameBytes = descriptor.byteSize();
        const Eigen::Matrix4d toWorld = matrixToWorld(descriptor, geometry);
        for (int f = 0; f < frames; ++f)
        {
            std::shared_ptr<MemImage> mem = MemImage::create(descriptor);
            // A refusal on any frame drops the whole set, including the frames already filled;
            // callers never get a partial one.
            if (!fill(f, static_cast<uint8_t*>(mem->data()), frameBytes))
                return nullptr;
            auto image = std::make_shared<SharedImage>(std::move(mem));
            image->setMatrixToWorld(toWorld);
            set->add(std::move(image));
        }
        return set;
    }
    catch (const std::bad_alloc&)
    {
        Log::write(Log::Error, category, "Not enough memory for an image of {} bytes", *total);
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, category, "Cannot create the image: {}", e.what());
    }
    return nullptr;
}

std::unique_ptr<SharedImageSet> inflateImageSet(const ImageDescriptor& descriptor, int frames, const Geometry& geometry,
                                                ByteBufferView stream, uint64_t offset, uint64_t limit, bool swap,
                                                const std::string& category, bool& damaged,
                                                IO::Compression::Unread* unread)
{
    // Cleared first, so that a null result with the flag still false means makeImageSet failed and
    // has already logged why.
    damaged = false;
    std::vector<IO::Compression::ContentRange> ranges;
    auto set = makeImageSet(
        descriptor, frames, geometry,
        [&](int frame, uint8_t* destination, size_t frameBytes) {
            // Only notes where each frame belongs; nothing is inflated yet. With an offset of 352
            // and frames of 1000 bytes, frame 2 is content from byte 2352 on. The destinations
            // point into memory held by the set's images, so the set has to outlive the inflating
            // and swapping below.
            ranges.push_back({offset + static_cast<uint64_t>(frame) * frameBytes, destination, frameBytes});
            return true;
        },
        category);
    if (!set)
        return nullptr;
    if (unread ? !IO::Compression::inflatePrefixInto(stream, ranges, *unread)
               : !IO::Compression::inflateInto(stream, ranges, limit))
    {
        damaged = true;
        return nullptr;
    }
    // Swapping waits until the whole stream is inflated, as the frames hold no pixel data before
    // that.
    if (swap)
        for (const auto& range : ranges)
            swapBytes(range.destination, range.size / descriptor.typeSize(), descriptor.typeSize());
    return set;
}

bool framesShareGeometry(const SharedImageSet& set, const std::string& category)
{
    const std::string refusal = ImageFileIoAlgorithm::framesRefusal(set);
    if (refusal.empty())
        return true;
    // The last word is picked by comparing the refusal with the exact text that framesRefusal
    // returns, so the two must be changed together.
    Log::write(Log::Error, category, "The frames of '{}' {}; the file holds one {}", set.name(), refusal,
               refusal == "differ in size or type" ? "kind" : "placement");
    return false;
}

std::optional<ByteBuffer> readFile(const Filesystem::Path& path, const std::string& category, OversizeMessage oversize)
{
    // Judged by what is opened: whatever lies at the name when it is read.
    Filesystem::InputFile file(path);
    std::optional<ByteBuffer> bytes;
    if (file.isOpen())
        bytes = file.readAll(IO::maxAllocationBytes());
    if (bytes)
        return bytes;
    // EFBIG marks a file above the allocation limit. Depending on the caller's choice it is
    // reported as too large or as a plain "Cannot read" without a reason; other errors add the
    // reason when there is one.
    if (file.error() == EFBIG && oversize == OversizeMessage::TooLarge)
        Log::write(Log::Error, category, "'{}' is too large", path.string());
    else if (const std::string reason = file.error() == EFBIG ? std::string() : file.reason(); reason.empty())
        Log::write(Log::Error, category, "Cannot read '{}'", path.string());
    else
        Log::write(Log::Error, category, "Cannot read '{}': {}", path.string(), reason);
    return std::nullopt;
}

namespace {
/// The bytes that one step of a write's task stands for, and that writeInPieces writes at a time.
constexpr uint64_t writeStepBytes = uint64_t(1) << 20;
constexpr size_t writePieceBytes = size_t(8) << 20;
} // namespace

// Without a progress object no task is made, and the other methods then only keep their counts.
WriteProgress::WriteProgress(Progress* progress, const Filesystem::Path& path, uint64_t total)
{
    if (!progress)
        return;
    m_task.emplace(progress, 0, "Writing " + path.fileName());
    setTotal(total);
}

void WriteProgress::setTotal(uint64_t total)
{
    m_total = total;
    if (!m_task || total == 0)
        return;
    // Rounded up, so 2.5 MiB make 3 steps and even one byte makes 1. The cap keeps the count
    // within an int.
    const uint64_t steps = std::min<uint64_t>((total + writeStepBytes - 1) / writeStepBytes, 0x7fffffff);
    m_task->setByteCount(total);
    m_task->setNumSteps(static_cast<int>(steps));
    // Shows bytes that were counted before the total was known.
    advance(0);
}

void WriteProgress::advance(uint64_t bytes)
{
    m_done += bytes;
    if (!m_task || m_total == 0)
        return;
    // Step k of n stands for k/n of the bytes: the step of the bytes done, rounded down, and all of them the last.
    const uint64_t done = std::min(m_done, m_total);
    // With 2.5 MiB in 3 steps, 1 MiB done gives 1.2, hence step 1. The last step is set only when
    // all bytes are done, without relying on floating-point rounding.
    const int steps = m_task->numSteps();
    const int step = done == m_total
                         ? steps
                         : static_cast<int>(static_cast<double>(done) / static_cast<double>(m_total) * steps);
    if (step != m_task->currentStep())
        m_task->setCurrentStep(step);
}

// 20 MiB go out as 8, 8 and 4 MiB. It doesn't commit; that is left to the caller.
bool writeInPieces(Filesystem::AtomicFile& file, ByteBufferView bytes, WriteProgress* progress)
{
    for (size_t at = 0; at < bytes.size(); at += writePieceBytes)
    {
        const size_t size = std::min(writePieceBytes, bytes.size() - at);
        if (!file.write(ByteBufferView(bytes.data() + at, size)))
            return false;
        if (progress)
            progress->advance(size);
    }
    return true;
}

bool writeFile(const Filesystem::Path& path, ByteBufferView bytes, const std::string& category, WriteProgress* progress)
{
    std::string reason;
    if (!bytes.empty())
    {
        Filesystem::AtomicFile file(path);
        if (writeInPieces(file, bytes, progress) && file.commit())
            return true;
        // Copied out here because the file object ends with this block, before the failure is
        // logged.
        reason = file.error();
    }
    return writeFailed(path, reason, category);
}

bool writeFile(Filesystem::AtomicFile& file, ByteBufferView bytes, const std::string& category, WriteProgress* progress)
{
    if (!bytes.empty() && writeInPieces(file, bytes, progress) && file.commit())
        return true;
    // Empty input never reaches the file, so there is no file error to quote and the message goes
    // without a reason.
    return writeFailed(file.target(), bytes.empty() ? std::string() : file.error(), category);
}

// Returns false in every case so that callers can log and fail in one return statement.
bool writeFailed(const Filesystem::Path& path, const std::string& reason, const std::string& category)
{
    if (reason.empty())
        Log::write(Log::Error, category, "Cannot write '{}'", path.string());
    else
        Log::write(Log::Error, category, "Cannot write '{}': {}", path.string(), reason);
    return false;
}

} // namespace Ravelith::ImageFile

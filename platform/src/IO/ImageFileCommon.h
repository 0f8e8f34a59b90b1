#pragma once

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith {

class SharedImageSet;

/// Helpers shared by the image file readers and writers.
namespace ImageFile {

/// Placement in the form file formats use: world = origin + direction · diag(spacing) · pixel index.
struct Geometry
{
    Eigen::Matrix3d direction = Eigen::Matrix3d::Identity(); ///< columns: the axes in world space
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();        ///< world position of the centre of pixel 0
};

/// The image → world matrix of an image with the descriptor placed by the geometry.
Eigen::Matrix4d matrixToWorld(const ImageDescriptor& descriptor, const Geometry& geometry);
/// The geometry of an image with the descriptor and image → world matrix.
Geometry geometry(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld);

/// Width × height × slices × channels × frames × element size, when it fits 64 bits and none is below 1.
std::optional<uint64_t> byteCount(const Eigen::Vector3i& dimensions, int channels, int frames, size_t elementSize);

/// Reverses the byte order of every element in place.
void swapBytes(uint8_t* data, size_t numElements, size_t elementSize);

/// A set of frames with the descriptor, all placed by the same geometry, filled from the bytes (the frames
/// one after the other, elements as in memory, or with their bytes in reverse order when `swap`). Null, with a log
/// line, when the bytes are too few or memory cannot be had.
std::unique_ptr<SharedImageSet> makeImageSet(const ImageDescriptor& descriptor, int frames, const Geometry& geometry,
                                             ByteBufferView bytes, const std::string& category, bool swap = false);

/// A set of frames with the descriptor, all placed by the same geometry, each frame's memory filled by
/// fill(frame, destination, bytes). Null, with a log line, when memory cannot be had; null without one when fill
/// returns false (the caller says why).
std::unique_ptr<SharedImageSet> makeImageSet(const ImageDescriptor& descriptor, int frames, const Geometry& geometry,
                                             const std::function<bool(int, uint8_t*, size_t)>& fill,
                                             const std::string& category);

/// A set of frames as makeImageSet makes it, whose frames are the content of a zlib or gzip stream from byte
/// `offset` on, one after the other (each element's bytes reversed when `swap`): inflated straight into the images'
/// memory, the stream read to its end within `limit` bytes of content. Null, with a log line, when memory cannot be
/// had; null with `damaged` set, without a log line, when the stream is damaged, too long, or ends before the frames.
/// With `unread` given, the stream is inflated only as far as the frames go and what follows them is counted there
/// (IO::Compression::inflatePrefixInto); `limit` is then not used.
std::unique_ptr<SharedImageSet> inflateImageSet(const ImageDescriptor& descriptor, int frames, const Geometry& geometry,
                                                ByteBufferView stream, uint64_t offset, uint64_t limit, bool swap,
                                                const std::string& category, bool& damaged,
                                                IO::Compression::Unread* unread = nullptr);

/// Checks that every frame of the set has the same descriptor and matrix (what a file with one header can
/// store). Logs the reason under the category when not.
bool framesShareGeometry(const SharedImageSet& set, const std::string& category);

/// What reading a file that is larger than IO::maxAllocationBytes() logs.
enum class OversizeMessage
{
    CannotRead, ///< "Cannot read '<path>'", as for a file that cannot be read at all
    TooLarge,   ///< "'<path>' is too large"
};

/// The whole file, opened once (Filesystem::InputFile); empty optional, with a log line under the category ("Cannot
/// read '<path>'" and the reason: the system's, or what lies at the name, "a named pipe (FIFO), not a regular file"),
/// when it cannot be read or is too large.
std::optional<ByteBuffer> readFile(const Filesystem::Path& path, const std::string& category,
                                   OversizeMessage oversize = OversizeMessage::CannotRead);

/// The progress of a file's write: a task "Writing <file name>" on the progress object (nothing without one) that
/// counts the bytes of the write done of all. A writer makes it when it starts, so that the task's time is the whole
/// write's, encoding and compressing included, and counts the bytes as they go to the file.
class WriteProgress
{
public:
    /// The total may be given later, once the writer knows it (0: not known yet).
    WriteProgress(Progress* progress, const Filesystem::Path& path, uint64_t total = 0);
    void setTotal(uint64_t total);
    /// Counts the bytes as done.
    void advance(uint64_t bytes);

private:
    std::optional<Progress::Task> m_task;
    uint64_t m_total = 0;
    uint64_t m_done = 0;
};

/// Appends the bytes to the file a few MiB at a time, each piece counted on the progress (when given) once it is
/// written; false once a write failed.
bool writeInPieces(Filesystem::AtomicFile& file, ByteBufferView bytes, WriteProgress* progress);

/// Writes the bytes to the file, counted on the progress when given; false, with "Cannot write '<path>'" logged
/// under the category, when that fails or there are no bytes (no image file is empty: a failed compression gives
/// none).
bool writeFile(const Filesystem::Path& path, ByteBufferView bytes, const std::string& category,
               WriteProgress* progress = nullptr);

/// The same into a file that the writer began before its work (an image writer begins its files before it encodes,
/// compresses or counts anything, so that a folder that a live run holds as its own refuses the write before any
/// work): false, with "Cannot write '<target>'" and the reason logged, when that fails or there are no bytes.
bool writeFile(Filesystem::AtomicFile& file, ByteBufferView bytes, const std::string& category,
               WriteProgress* progress = nullptr);

/// Logs "Cannot write '<path>'" under the category, followed by the reason when there is one; false.
bool writeFailed(const Filesystem::Path& path, const std::string& reason, const std::string& category);

} // namespace ImageFile
} // namespace Ravelith

#pragma once

#include <Ravelith/Core/ByteBuffer.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/// Compression helpers for the file readers and writers. Decompression never produces more than the limit the
/// caller gives, and its output never takes more memory than that limit: a size the data announces (a zstd frame's
/// content size, a gzip stream's length field) sizes the output at once, and without one the output grows only as
/// data really comes out, so that a small hostile input cannot make it allocate much.
namespace Ravelith::IO::Compression {

/// Upper bounds of the expansion ratio of the formats; a size announced in a file that exceeds the compressed
/// size times this ratio cannot be true.
constexpr uint64_t maxDeflateRatio = 1032;
constexpr uint64_t maxZstdRatio = 1u << 16;

/// zstd frame of the data; empty when compression fails. The compressors below as this one throw std::bad_alloc
/// where memory runs out (the OutOfMemory of the bytes asked for, noMemoryForBytes, where a buffer of their own
/// cannot grow), and never take it for a failed compression.
std::vector<uint8_t> zstdCompress(ByteBufferView data, int level = 3);
/// The content of one or more zstd frames; empty optional when the data is damaged, truncated, followed by
/// garbage, or would exceed maxSize bytes. The result's capacity never exceeds maxSize.
std::optional<std::vector<uint8_t>> zstdDecompress(ByteBufferView data, uint64_t maxSize);

/// Deflate stream with a zlib header, or with gzip framing; empty when compression fails.
std::vector<uint8_t> deflate(ByteBufferView data, bool gzip = false, int level = 6);
/// Inflates a zlib or gzip stream (the header decides; concatenated gzip members are joined). Empty optional
/// when the stream is damaged or truncated, or its content would exceed maxSize. With prefixOnly, only the
/// first maxSize bytes are produced and a longer content is no error. The result's capacity never exceeds maxSize.
std::optional<std::vector<uint8_t>> inflate(ByteBufferView data, uint64_t maxSize, bool prefixOnly = false);

/// The content bytes of the members gzipMembers writes, the last one excepted.
constexpr size_t gzipMemberBytes = size_t(1) << 20;

/// A gzip stream of the spans' bytes one after the other, as concatenated members of gzipMemberBytes of content
/// each, compressed on the OpenMP threads: the same bytes for every number of threads, and a file that every gzip
/// reader reads whole. Each member's header carries the member's own length in an extra field (which other
/// readers skip), so that inflateInto can decode the members side by side. Empty when compression fails.
std::vector<uint8_t> gzipMembers(const std::vector<ByteBufferView>& spans, int level);

/// Takes the members of a stream one after the other: a member's bytes and the bytes of content it holds; false
/// stops the compression.
using MemberSink = std::function<bool(ByteBufferView member, uint64_t content)>;

/// The same stream handed to the sink member by member, in order, as the members are compressed (a member is kept
/// only until those before it are handed over), so that a writer can write the stream while it is made. Calls of
/// the sink come one at a time, from any of the threads. False when compression fails or the sink stopped it; a
/// failed allocation on any thread (the sink's too) is thrown once all threads are done.
bool gzipMembers(const std::vector<ByteBufferView>& spans, int level, const MemberSink& sink);

/// Where inflateInto puts a part of the content: the content's bytes [offset, offset + size) go to destination.
struct ContentRange
{
    uint64_t offset = 0;
    uint8_t* destination = nullptr;
    size_t size = 0;
};

/// Inflates a zlib or gzip stream (concatenated gzip members joined) straight into the caller's memory: the
/// content's bytes that lie in the ranges (sorted by offset, not overlapping) go to their destinations, the others
/// are decoded, checked and dropped. Members that say their lengths (gzipMembers) are decoded on the OpenMP
/// threads. False when the stream is damaged or truncated, its content ends before the last range does, or is
/// longer than maxSize; the destinations then hold anything. After a stream that ends before the data do, the bytes
/// that follow it (which start no further gzip member) are no part of it; `trailingBytes`, when given, is set to
/// their number (0 when the stream takes all the data).
bool inflateInto(ByteBufferView data, const std::vector<ContentRange>& ranges, uint64_t maxSize,
                 uint64_t* trailingBytes = nullptr);

/// The most content that inflatePrefixInto inflates after the last range, to reach the end of the member in which
/// that range ends and verify the member's check sum.
constexpr uint64_t memberCheckBytes = uint64_t(16) << 20;

/// The bytes of the data that inflatePrefixInto did not take into the ranges.
struct Unread
{
    /// Gzip data after the content that was read: the rest of the member in which that content ends, when the member
    /// holds more, and the members after it. The members after it are not inflated.
    uint64_t gzipBytes = 0;
    /// The bytes after the end of the stream that start no further gzip member.
    uint64_t trailingBytes = 0;
    /// Whether the member in which the content ends holds more than memberCheckBytes after it: it was not read to its
    /// end, and its check sum was not verified.
    bool unchecked = false;
};

/// Inflates a zlib or gzip stream into the ranges as inflateInto does, but only as far as the member in which the last
/// range ends: the members after it are never inflated, and what follows is counted in `unread` (the rest of that
/// member, after the last range, and the bytes after the member, as gzip data when they start a member, else as
/// trailing bytes). That member is read to its end, so that its check sum is verified, when it ends within
/// memberCheckBytes after the last range (its content there is inflated into a small scratch buffer and dropped);
/// a longer member is left where that bound ends, and all that follows the last range counts as gzip data. False
/// when the stream is damaged or truncated before the end of the last range, or the member read to its end is damaged;
/// the destinations then hold anything.
bool inflatePrefixInto(ByteBufferView data, const std::vector<ContentRange>& ranges, Unread& unread);

/// Whether the bytes start with the gzip magic.
bool isGzip(ByteBufferView data);

} // namespace Ravelith::IO::Compression

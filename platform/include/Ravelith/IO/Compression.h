#pragma once

#include <Ravelith/Core/ByteBuffer.h>

#include <cstdint>
#include <optional>
#include <vector>

/// Compression helpers for the file readers and writers. Decompression never produces more than the limit the
/// caller gives and grows its output only as data really comes out, so that a small hostile input cannot make
/// it allocate much.
namespace Ravelith::IO::Compression {

/// Upper bounds of the expansion ratio of the formats; a size announced in a file that exceeds the compressed
/// size times this ratio cannot be true.
constexpr uint64_t maxDeflateRatio = 1032;
constexpr uint64_t maxZstdRatio = 1u << 16;

/// zstd frame of the data.
std::vector<uint8_t> zstdCompress(ByteBufferView data, int level = 3);
/// The content of one or more zstd frames; empty optional when the data is damaged, truncated, followed by
/// garbage, or would exceed maxSize bytes.
std::optional<std::vector<uint8_t>> zstdDecompress(ByteBufferView data, uint64_t maxSize);

/// Deflate stream with a zlib header, or with gzip framing.
std::vector<uint8_t> deflate(ByteBufferView data, bool gzip = false, int level = 6);
/// Inflates a zlib or gzip stream (the header decides; concatenated gzip members are joined). Empty optional
/// when the stream is damaged or truncated, or its content would exceed maxSize. With prefixOnly, only the
/// first maxSize bytes are produced and a longer content is no error.
std::optional<std::vector<uint8_t>> inflate(ByteBufferView data, uint64_t maxSize, bool prefixOnly = false);

/// Whether the bytes start with the gzip magic.
bool isGzip(ByteBufferView data);

} // namespace Ravelith::IO::Compression

#include <Ravelith/IO/Compression.h>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>

namespace Ravelith::IO::Compression {

namespace {
/// The first output allocation: enough for typical data, never more than the limit.
size_t initialCapacity(size_t inputSize, uint64_t maxSize)
{
    const uint64_t guess = std::max<uint64_t>(uint64_t(64) << 10, uint64_t(inputSize) * 4);
    return static_cast<size_t>(std::min(guess, maxSize));
}

/// Grows the buffer (doubling) without passing the limit; false when it is already at the limit.
bool grow(std::vector<uint8_t>& out, uint64_t maxSize)
{
    if (out.size() >= maxSize)
        return false;
    const uint64_t next = std::min<uint64_t>(std::max<uint64_t>(out.size() * 2, 4096), maxSize);
    out.resize(static_cast<size_t>(next));
    return true;
}
} // namespace

std::vector<uint8_t> zstdCompress(ByteBufferView data, int level)
{
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(n))
        return {};
    out.resize(n);
    return out;
}

std::optional<std::vector<uint8_t>> zstdDecompress(ByteBufferView data, uint64_t maxSize)
{
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx)
        return std::nullopt;
    std::vector<uint8_t> out(initialCapacity(data.size(), maxSize));
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    size_t produced = 0;
    size_t last = 1; // 0 once the current frame is complete and flushed
    bool ok = true;
    while (!(in.pos == in.size && last == 0))
    {
        if (produced == out.size() && !grow(out, maxSize))
        {
            // At the limit: acceptable only when nothing more comes out.
            uint8_t probe = 0;
            ZSTD_outBuffer o{&probe, 1, 0};
            const size_t before = in.pos;
            last = ZSTD_decompressStream(ctx, &o, &in);
            if (ZSTD_isError(last) || o.pos > 0 || (in.pos == before && last != 0))
            {
                ok = false;
                break;
            }
            continue;
        }
        ZSTD_outBuffer o{out.data() + produced, out.size() - produced, 0};
        const size_t before = in.pos;
        last = ZSTD_decompressStream(ctx, &o, &in);
        if (ZSTD_isError(last))
        {
            ok = false;
            break;
        }
        produced += o.pos;
        if (o.pos == 0 && in.pos == before)
        {
            ok = false; // no progress with room left: the input ends inside a frame
            break;
        }
    }
    ZSTD_freeDCtx(ctx);
    if (!ok)
        return std::nullopt;
    out.resize(produced);
    return out;
}

std::vector<uint8_t> deflate(ByteBufferView data, bool gzip, int level)
{
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::vector<uint8_t> out(std::max<size_t>(data.size() / 2, 4096));
    size_t produced = 0;
    size_t consumed = 0;
    int r = Z_OK;
    bool last = false;
    while (!last)
    {
        const size_t chunk = std::min<size_t>(data.size() - consumed, UINT_MAX);
        last = consumed + chunk == data.size();
        s.next_in = const_cast<Bytef*>(data.data() + consumed);
        s.avail_in = static_cast<uInt>(chunk);
        do
        {
            if (produced == out.size())
                out.resize(out.size() * 2);
            const size_t room = std::min<size_t>(out.size() - produced, UINT_MAX);
            s.next_out = out.data() + produced;
            s.avail_out = static_cast<uInt>(room);
            r = ::deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
            produced += room - s.avail_out;
        } while (r != Z_STREAM_ERROR && s.avail_out == 0);
        consumed += chunk - s.avail_in;
        if (r == Z_STREAM_ERROR)
            break;
    }
    deflateEnd(&s);
    if (r != Z_STREAM_END)
        return {};
    out.resize(produced);
    return out;
}

bool isGzip(ByteBufferView data)
{
    return data.size() >= 2 && data.data()[0] == 0x1f && data.data()[1] == 0x8b;
}

std::optional<std::vector<uint8_t>> inflate(ByteBufferView data, uint64_t maxSize, bool prefixOnly)
{
    const bool gzip = isGzip(data);
    z_stream s{};
    if (inflateInit2(&s, gzip ? 15 + 16 : 15) != Z_OK)
        return std::nullopt;
    std::vector<uint8_t> out(initialCapacity(data.size(), maxSize));
    size_t produced = 0;
    size_t consumed = 0;
    bool ok = true;
    bool ended = false;
    while (true)
    {
        if (produced == out.size() && !grow(out, maxSize))
        {
            if (prefixOnly)
                break;
            // At the limit: fine only when the stream ends here.
            uint8_t probe = 0;
            s.next_out = &probe;
            s.avail_out = 1;
            const size_t chunk = std::min<size_t>(data.size() - consumed, UINT_MAX);
            s.next_in = const_cast<Bytef*>(data.data() + consumed);
            s.avail_in = static_cast<uInt>(chunk);
            const int r = ::inflate(&s, Z_NO_FLUSH);
            consumed += chunk - s.avail_in;
            if (r == Z_STREAM_END && s.avail_out == 1)
                ended = true;
            else
                ok = false;
            break;
        }
        const size_t chunk = std::min<size_t>(data.size() - consumed, UINT_MAX);
        const size_t room = std::min<size_t>(out.size() - produced, UINT_MAX);
        s.next_in = const_cast<Bytef*>(data.data() + consumed);
        s.avail_in = static_cast<uInt>(chunk);
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<uInt>(room);
        const int r = ::inflate(&s, Z_NO_FLUSH);
        consumed += chunk - s.avail_in;
        produced += room - s.avail_out;
        if (r == Z_STREAM_END)
        {
            // Another gzip member may follow.
            if (gzip && data.size() - consumed >= 2 && isGzip(data.subView(consumed, 2)))
            {
                if (inflateReset(&s) != Z_OK)
                {
                    ok = false;
                    break;
                }
                continue;
            }
            ended = true;
            break;
        }
        if (r != Z_OK && !(r == Z_BUF_ERROR && s.avail_out == 0))
        {
            ok = false; // damaged data, or input exhausted before the end (Z_BUF_ERROR with room left)
            break;
        }
        if (consumed == data.size() && s.avail_out > 0)
        {
            ok = false; // truncated
            break;
        }
    }
    inflateEnd(&s);
    if (!ok || (!ended && !prefixOnly))
        return std::nullopt;
    out.resize(produced);
    return out;
}

} // namespace Ravelith::IO::Compression

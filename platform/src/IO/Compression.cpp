#include <Ravelith/IO/Compression.h>

#include <Ravelith/IO/BinaryStream.h>

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace Ravelith::IO::Compression {

namespace {
/// The first output allocation when no size is announced: enough for typical data, never more than the limit.
size_t initialCapacity(size_t inputSize, uint64_t maxSize)
{
    const uint64_t guess = std::max<uint64_t>(uint64_t(64) << 10, uint64_t(inputSize) * 4);
    return static_cast<size_t>(std::min(guess, maxSize));
}

/// The first output allocation for a content of `announced` bytes (taken as a hint only): at most the limit and
/// what `inputSize` bytes can expand to at `ratio`.
size_t announcedCapacity(uint64_t announced, size_t inputSize, uint64_t maxSize, uint64_t ratio)
{
    return static_cast<size_t>(std::min({announced, maxSize, (uint64_t(inputSize) + 64) * ratio}));
}

/// Grows the buffer (doubling) without passing the limit; false when it is already at the limit. The capacity
/// grows exactly as asked: std::vector's own growth would at least double it, past the limit.
bool grow(std::vector<uint8_t>& out, uint64_t maxSize)
{
    if (out.size() >= maxSize)
        return false;
    const uint64_t next = std::min<uint64_t>(std::max<uint64_t>(out.size() * 2, 4096), maxSize);
    out.reserve(static_cast<size_t>(next));
    out.resize(static_cast<size_t>(next));
    return true;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A member of gzipMembers: the fixed gzip header with FEXTRA set, XLEN 8, one subfield 'R' 'v' of 4 bytes holding
// the member's length; raw deflate data; CRC-32 and ISIZE.
constexpr uint8_t lengthField[2] = {'R', 'v'};
constexpr size_t memberHeaderBytes = 20;
constexpr size_t memberTrailerBytes = 8;
constexpr uint8_t gzipFlagExtra = 4;
constexpr uint8_t gzipFlagsReserved = 0xe0;

/// A gzip member of a stream whose members state their lengths.
struct Member
{
    size_t begin = 0;
    size_t size = 0;
    uint64_t contentOffset = 0; ///< where its content starts in the whole content
    uint64_t contentSize = 0;   ///< its ISIZE
};

/// The members of a gzip stream in which every member states its length and the lengths add up to the data; empty
/// when the data is not such a stream. With `leadingOnly`, the members that state their lengths up to the first
/// that does not (or the bytes that start none), whatever follows them. The content sizes are the members' ISIZE
/// fields, checked when decoding.
std::vector<Member> statedMembers(ByteBufferView data, bool leadingOnly = false)
{
    std::vector<Member> members;
    const uint8_t* d = data.data();
    size_t p = 0;
    uint64_t content = 0;
    const auto notStated = [&] { return leadingOnly ? members : std::vector<Member>(); };
    while (p < data.size())
    {
        const size_t left = data.size() - p;
        if (left < 12 || d[p] != 0x1f || d[p + 1] != 0x8b || d[p + 2] != 8 || !(d[p + 3] & gzipFlagExtra) ||
            (d[p + 3] & gzipFlagsReserved))
            return notStated();
        const size_t extraEnd = 12 + size_t(le16(d + p + 10));
        if (extraEnd > left)
            return notStated();
        uint64_t stated = 0;
        for (size_t q = 12; q + 4 <= extraEnd;)
        {
            const size_t length = le16(d + p + q + 2);
            if (q + 4 + length > extraEnd)
                return notStated();
            if (d[p + q] == lengthField[0] && d[p + q + 1] == lengthField[1] && length == 4)
                stated = le32(d + p + q + 4);
            q += 4 + length;
        }
        if (stated < extraEnd + memberTrailerBytes || stated > left)
            return notStated();
        const size_t size = static_cast<size_t>(stated);
        const uint64_t contentSize = le32(d + p + size - 4);
        members.push_back({p, size, content, contentSize});
        content += contentSize;
        p += size;
    }
    return members;
}

/// Output into a vector that grows (doubling) up to the limit.
struct VectorSink
{
    std::vector<uint8_t>& out;
    uint64_t limit;

    std::pair<uint8_t*, size_t> window(uint64_t position)
    {
        if (position == out.size() && !grow(out, limit))
            return {nullptr, 0};
        return {out.data() + position, out.size() - static_cast<size_t>(position)};
    }
};

/// Output into the caller's ranges, the content between them (up to the limit) into a scratch buffer.
class RangeSink
{
public:
    RangeSink(const std::vector<ContentRange>& ranges, uint64_t start, uint64_t limit)
        : m_ranges(ranges)
        , m_limit(limit)
    {
        m_next = static_cast<size_t>(std::partition_point(ranges.begin(), ranges.end(),
                                                          [start](const ContentRange& r) {
                                                              return r.offset + r.size <= start;
                                                          }) -
                                     ranges.begin());
    }

    std::pair<uint8_t*, size_t> window(uint64_t position)
    {
        if (position >= m_limit)
            return {nullptr, 0};
        while (m_next < m_ranges.size() && m_ranges[m_next].offset + m_ranges[m_next].size <= position)
            ++m_next;
        if (m_next < m_ranges.size() && m_ranges[m_next].offset <= position)
        {
            const ContentRange& r = m_ranges[m_next];
            const uint64_t end = std::min(r.offset + r.size, m_limit);
            return {r.destination + (position - r.offset), static_cast<size_t>(end - position)};
        }
        const uint64_t end = m_next < m_ranges.size() ? std::min(m_ranges[m_next].offset, m_limit) : m_limit;
        if (m_scratch.empty())
            m_scratch.resize(64 << 10);
        return {m_scratch.data(), static_cast<size_t>(std::min<uint64_t>(end - position, m_scratch.size()))};
    }

private:
    const std::vector<ContentRange>& m_ranges;
    uint64_t m_limit;
    size_t m_next = 0;
    std::vector<uint8_t> m_scratch;
};

enum class Outcome
{
    Ended,   ///< the stream ended, within the sink's room
    AtLimit, ///< the sink has no room left, and the content may go on (WhenFull::Stop) or does (WhenFull::ToMemberEnd)
    Failed,  ///< damaged, truncated, or longer than the sink's room
};

/// What inflateStream does once the sink has no room left.
enum class WhenFull
{
    Stop,        ///< stops there: the content may go on
    MustEnd,     ///< the stream must end there (further members joined): more content is a failure
    ToMemberEnd, ///< stops there (AtLimit): the member in which the wanted content ends goes on past the room
};

/// With WhenFull::ToMemberEnd, the content that is wanted: members are joined until the content reaches `end`, and
/// the member in which it does is read on to its end within the sink's room. `consumedAtEnd` is set to the input
/// bytes that the stream had taken when its content reached `end`.
struct WantedContent
{
    uint64_t end = 0;
    size_t consumedAtEnd = 0;
};

/// Inflates the zlib or gzip stream of `data` through the sink's windows, from content position `position` on,
/// which ends where the content ends. Gzip members that follow the first are joined when `joinMembers` (with
/// WhenFull::ToMemberEnd, until the content reaches the wanted end). `consumed` tells how many input bytes the stream
/// took.
template <typename Sink>
Outcome inflateStream(ByteBufferView data, Sink& sink, uint64_t& position, WhenFull whenFull, bool joinMembers,
                      size_t& consumed, WantedContent* wanted = nullptr)
{
    const bool gzip = isGzip(data);
    z_stream s{};
    consumed = 0;
    if (inflateInit2(&s, gzip ? 15 + 16 : 15) != Z_OK)
        return Outcome::Failed;
    Outcome outcome = Outcome::Failed;
    bool reached = wanted && position >= wanted->end;
    if (reached)
        wanted->consumedAtEnd = 0;
    while (true)
    {
        auto [out, room] = sink.window(position);
        uint8_t probe = 0;
        const bool atLimit = room == 0;
        if (atLimit)
        {
            if (whenFull == WhenFull::Stop)
            {
                outcome = Outcome::AtLimit;
                break;
            }
            // No room left: whether more comes out.
            out = &probe;
            room = 1;
        }
        const size_t chunk = std::min<size_t>(data.size() - consumed, UINT_MAX);
        const size_t given = std::min<size_t>(room, UINT_MAX);
        s.next_in = const_cast<Bytef*>(data.data() + consumed);
        s.avail_in = static_cast<uInt>(chunk);
        s.next_out = out;
        s.avail_out = static_cast<uInt>(given);
        const int r = ::inflate(&s, Z_NO_FLUSH);
        consumed += chunk - s.avail_in;
        const size_t made = given - s.avail_out;
        if (atLimit && made > 0)
        {
            if (whenFull == WhenFull::ToMemberEnd)
                outcome = Outcome::AtLimit;
            break;
        }
        position += made;
        if (wanted && !reached && position >= wanted->end)
        {
            reached = true;
            wanted->consumedAtEnd = consumed;
        }
        if (r == Z_STREAM_END)
        {
            // Another gzip member may follow.
            if (joinMembers && gzip && data.size() - consumed >= 2 && isGzip(data.subView(consumed, 2)) &&
                !(whenFull == WhenFull::ToMemberEnd && reached))
            {
                if (inflateReset(&s) != Z_OK)
                    break;
                continue;
            }
            outcome = Outcome::Ended;
            break;
        }
        // Damaged data, or no progress with room left: the input ends inside the stream.
        if (r != Z_OK)
            break;
    }
    inflateEnd(&s);
    return outcome;
}

/// Compresses the content bytes [begin, end) of the spans as one member of gzipMembers into `scratch` (grown to
/// the most the member can take); the member's length, 0 on failure. `s` is a raw deflate stream, reset here.
size_t compressMember(z_stream& s, const std::vector<ByteBufferView>& spans, uint64_t begin, uint64_t end,
                      std::vector<uint8_t>& scratch)
{
    if (deflateReset(&s) != Z_OK)
        return 0;
    const uint64_t length = end - begin;
    const size_t room = deflateBound(&s, static_cast<uLong>(length));
    if (room > UINT_MAX - memberHeaderBytes - memberTrailerBytes)
        return 0;
    if (scratch.size() < memberHeaderBytes + room + memberTrailerBytes)
        scratch.resize(memberHeaderBytes + room + memberTrailerBytes);
    s.next_out = scratch.data() + memberHeaderBytes;
    s.avail_out = static_cast<uInt>(room);
    uLong crc = crc32(0L, Z_NULL, 0);
    int r = Z_OK;
    uint64_t spanStart = 0;
    for (const ByteBufferView& span : spans)
    {
        const uint64_t from = std::max(begin, spanStart), to = std::min(end, spanStart + span.size());
        const uint8_t* p = span.data() + (from - spanStart);
        spanStart += span.size();
        if (from >= to)
            continue;
        crc = crc32_z(crc, p, static_cast<z_size_t>(to - from));
        s.next_in = const_cast<Bytef*>(p);
        s.avail_in = static_cast<uInt>(to - from);
        r = ::deflate(&s, to == end ? Z_FINISH : Z_NO_FLUSH);
        if (r == Z_STREAM_ERROR || s.avail_in != 0)
            return 0;
    }
    if (length == 0)
        r = ::deflate(&s, Z_FINISH);
    if (r != Z_STREAM_END)
        return 0;
    const size_t size = memberHeaderBytes + (room - s.avail_out) + memberTrailerBytes;
    uint8_t* h = scratch.data();
    const uint8_t header[16] = {0x1f,           0x8b, 8, gzipFlagExtra, 0, 0, 0, 0, 0, 255, 8, 0, lengthField[0],
                                lengthField[1], 4,    0};
    std::copy(std::begin(header), std::end(header), h);
    putLe32(h + 16, static_cast<uint32_t>(size));
    putLe32(h + size - 8, static_cast<uint32_t>(crc));
    putLe32(h + size - 4, static_cast<uint32_t>(length));
    return size;
}
/// Inflates the members (of statedMembers) on the OpenMP threads, the content's bytes that lie in the ranges going to
/// their destinations; false when a member is damaged or does not hold what its length fields state.
bool inflateMembersInto(ByteBufferView data, const std::vector<Member>& members,
                        const std::vector<ContentRange>& ranges)
{
    std::atomic<bool> failed = false;
#pragma omp parallel for schedule(dynamic)
    for (long long m = 0; m < static_cast<long long>(members.size()); ++m)
    {
        if (failed.load(std::memory_order_relaxed))
            continue;
        const Member& member = members[static_cast<size_t>(m)];
        const uint64_t end = member.contentOffset + member.contentSize;
        try
        {
            RangeSink sink(ranges, member.contentOffset, end);
            uint64_t position = member.contentOffset;
            size_t consumed = 0;
            if (inflateStream(data.subView(member.begin, member.size), sink, position, WhenFull::MustEnd, false,
                              consumed) != Outcome::Ended ||
                position != end || consumed != member.size)
                failed = true;
        }
        catch (const std::bad_alloc&)
        {
            failed = true;
        }
    }
    return !failed;
}
} // namespace

std::vector<uint8_t> zstdCompress(ByteBufferView data, int level)
{
    std::vector<uint8_t> out;
    resizeBytes(out, ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(n) && ZSTD_getErrorCode(n) == ZSTD_error_memory_allocation)
        throw std::bad_alloc();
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
    // A frame states its content size when its writer knew it (ZSTD_compress always does); a following frame
    // makes the output grow.
    const unsigned long long announced = ZSTD_getFrameContentSize(data.data(), data.size());
    const bool known = announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR;
    std::vector<uint8_t> out(known ? announcedCapacity(announced, data.size(), maxSize, maxZstdRatio)
                                   : initialCapacity(data.size(), maxSize));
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
    const int initialised = deflateInit2(&s, level, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY);
    if (initialised == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (initialised != Z_OK)
        return {};
    // The stream's memory goes back however the compression ends.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&s, deflateEnd);
    std::vector<uint8_t> out;
    resizeBytes(out, std::max<size_t>(data.size() / 2, 4096));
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
                resizeBytes(out, out.size() * 2);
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
    if (r != Z_STREAM_END)
        return {};
    out.resize(produced);
    return out;
}

bool gzipMembers(const std::vector<ByteBufferView>& spans, int level, const MemberSink& sink)
{
    uint64_t total = 0;
    for (const ByteBufferView& span : spans)
        total += span.size();
    const uint64_t count = std::max<uint64_t>(1, (total + gzipMemberBytes - 1) / gzipMemberBytes);
    // Members wait here until those before them are handed over; whichever thread finds the next one ready hands
    // over all that are ready in order, outside the lock, while the others go on compressing.
    std::mutex lock;
    std::vector<std::vector<uint8_t>> waiting(static_cast<size_t>(count));
    std::vector<char> ready(static_cast<size_t>(count), 0);
    uint64_t next = 0;
    bool handingOver = false;
    std::atomic<bool> failed = false;
    // The first failed allocation of the threads, given to the caller once they are done.
    std::exception_ptr noMemory;
    const auto noteNoMemory = [&](std::exception_ptr failure) {
        const std::lock_guard guard(lock);
        if (!noMemory)
            noMemory = std::move(failure);
        failed = true;
    };
    const auto contentOf = [&](uint64_t m) { return std::min(total, (m + 1) * gzipMemberBytes) - m * gzipMemberBytes; };
#pragma omp parallel if (count > 1)
    {
        z_stream s{};
        const int init = deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        const bool initialised = init == Z_OK;
        if (init == Z_MEM_ERROR)
            noteNoMemory(std::make_exception_ptr(std::bad_alloc()));
        else if (!initialised)
            failed = true;
        std::vector<uint8_t> scratch;
#pragma omp for schedule(dynamic)
        for (long long m = 0; m < static_cast<long long>(count); ++m)
        {
            if (!initialised || failed.load(std::memory_order_relaxed))
                continue;
            const uint64_t begin = uint64_t(m) * gzipMemberBytes, end = std::min(total, begin + gzipMemberBytes);
            try
            {
                const size_t size = compressMember(s, spans, begin, end, scratch);
                if (size == 0)
                {
                    failed = true;
                    continue;
                }
                std::vector<uint8_t> member(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size));
                std::unique_lock guard(lock);
                waiting[static_cast<size_t>(m)] = std::move(member);
                ready[static_cast<size_t>(m)] = 1;
                if (handingOver)
                    continue;
                handingOver = true;
                while (next < count && ready[static_cast<size_t>(next)] && !failed.load())
                {
                    const std::vector<uint8_t> out = std::move(waiting[static_cast<size_t>(next)]);
                    const uint64_t content = contentOf(next);
                    ++next;
                    guard.unlock();
                    const bool taken = sink(ByteBufferView(out), content);
                    guard.lock();
                    if (!taken)
                        failed = true;
                }
                handingOver = false;
            }
            catch (const std::bad_alloc&)
            {
                noteNoMemory(std::current_exception());
            }
        }
        if (initialised)
            deflateEnd(&s);
    }
    if (noMemory)
        std::rethrow_exception(noMemory);
    return !failed && next == count;
}

std::vector<uint8_t> gzipMembers(const std::vector<ByteBufferView>& spans, int level)
{
    std::vector<std::vector<uint8_t>> members;
    const bool done = gzipMembers(spans, level, [&](ByteBufferView member, uint64_t) {
        members.emplace_back(member.data(), member.data() + member.size());
        return true;
    });
    if (!done)
        return {};
    size_t size = 0;
    for (const auto& member : members)
        size += member.size();
    std::vector<uint8_t> out;
    out.reserve(size);
    for (const auto& member : members)
        out.insert(out.end(), member.begin(), member.end());
    return out;
}

bool isGzip(ByteBufferView data)
{
    return data.size() >= 2 && data.data()[0] == 0x1f && data.data()[1] == 0x8b;
}

std::optional<std::vector<uint8_t>> inflate(ByteBufferView data, uint64_t maxSize, bool prefixOnly)
{
    // A gzip stream announces its content's size: the members' lengths of gzipMembers, else the length field of
    // the last member (the whole content for a single member below 4 GiB).
    std::optional<uint64_t> announced;
    if (isGzip(data))
    {
        const auto members = statedMembers(data);
        if (!members.empty())
            announced = members.back().contentOffset + members.back().contentSize;
        else if (data.size() >= 18)
            announced = le32(data.data() + data.size() - 4);
    }
    std::vector<uint8_t> out(announced ? announcedCapacity(*announced, data.size(), maxSize, maxDeflateRatio)
                                       : initialCapacity(data.size(), maxSize));
    VectorSink sink{out, maxSize};
    uint64_t produced = 0;
    size_t consumed = 0;
    const Outcome outcome = inflateStream(data, sink, produced, prefixOnly ? WhenFull::Stop : WhenFull::MustEnd, true,
                                          consumed);
    if (outcome == Outcome::Failed)
        return std::nullopt;
    out.resize(static_cast<size_t>(produced));
    return out;
}

bool inflateInto(ByteBufferView data, const std::vector<ContentRange>& ranges, uint64_t maxSize,
                 uint64_t* trailingBytes)
{
    if (trailingBytes)
        *trailingBytes = 0;
    const uint64_t needed = ranges.empty() ? 0 : ranges.back().offset + ranges.back().size;
    if (needed > maxSize)
        return false;
    if (isGzip(data))
    {
        const auto members = statedMembers(data);
        const uint64_t total = members.empty() ? 0 : members.back().contentOffset + members.back().contentSize;
        // The members' lengths add up to the data: nothing follows them. Lengths that do not hold leave the stream
        // to be read as one, which tells whether it is damaged.
        if (members.size() > 1 && total >= needed && total <= maxSize && inflateMembersInto(data, members, ranges))
            return true;
    }
    RangeSink sink(ranges, 0, maxSize);
    uint64_t produced = 0;
    size_t consumed = 0;
    if (inflateStream(data, sink, produced, WhenFull::MustEnd, true, consumed) != Outcome::Ended || produced < needed)
        return false;
    if (trailingBytes)
        *trailingBytes = data.size() - consumed;
    return true;
}

bool inflatePrefixInto(ByteBufferView data, const std::vector<ContentRange>& ranges, Unread& unread)
{
    unread = {};
    const uint64_t needed = ranges.empty() ? 0 : ranges.back().offset + ranges.back().size;
    // Where the data that was read ends.
    size_t end = 0;
    bool read = false;
    if (isGzip(data))
    {
        // The members that state their lengths and hold the content, when the last of them ends where it does.
        auto members = statedMembers(data, true);
        size_t count = 0;
        while (count < members.size() && members[count].contentOffset + members[count].contentSize < needed)
            ++count;
        if (count < members.size() && members[count].contentOffset + members[count].contentSize == needed)
        {
            members.resize(count + 1);
            if (members.size() > 1 && inflateMembersInto(data, members, ranges))
            {
                end = members.back().begin + members.back().size;
                read = true;
            }
        }
    }
    // The compressed bytes of the member in which the content ends that hold more content after it.
    uint64_t memberRest = 0;
    if (!read)
    {
        // The member in which the content ends is read on to its end, so that its check sum is verified, within
        // memberCheckBytes more: that content goes through the sink's small scratch buffer and is dropped.
        RangeSink sink(ranges, 0, needed + memberCheckBytes);
        uint64_t produced = 0;
        WantedContent wanted{needed};
        const Outcome outcome = inflateStream(data, sink, produced, WhenFull::ToMemberEnd, true, end, &wanted);
        if (outcome == Outcome::Failed || produced < needed)
            return false;
        // The member goes on past the bound: all that follows the content is gzip data that was not read, and the
        // member's check sum was not verified.
        if (outcome == Outcome::AtLimit)
        {
            unread.gzipBytes = data.size() - wanted.consumedAtEnd;
            unread.unchecked = true;
            return true;
        }
        if (produced > needed)
            memberRest = end - wanted.consumedAtEnd;
    }
    const size_t rest = data.size() - end;
    if (isGzip(data) && isGzip(data.subView(end, rest)))
        unread.gzipBytes = memberRest + rest;
    else
    {
        unread.gzipBytes = memberRest;
        unread.trailingBytes = rest;
    }
    return true;
}

} // namespace Ravelith::IO::Compression

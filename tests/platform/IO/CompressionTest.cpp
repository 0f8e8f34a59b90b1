#include <Ravelith/IO/Compression.h>

#include "GzipMembers.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Ravelith;
using GzipTesting::memberStarts;
namespace Compression = Ravelith::IO::Compression;

namespace {

/// Bytes that compress well (more than ten times) but not to nothing: runs of a slowly changing value with some
/// noise.
std::vector<uint8_t> content(size_t size, unsigned seed = 1)
{
    std::vector<uint8_t> out(size);
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i)
    {
        state = state * 1664525u + 1013904223u;
        out[i] = static_cast<uint8_t>((i / 4096) * 7 + (i % 16 == 0 ? (state >> 28) & 3 : 0));
    }
    return out;
}

} // namespace

TEST(Compression, DecompressedBufferStaysWithinTheAnnouncedSize)
{
    // Sizes that are no powers of two, reached by growing past several doublings of the first guess.
    const auto data = content((300 << 10) + 1);
    const uint64_t n = data.size();
    struct Case
    {
        std::string name;
        std::vector<uint8_t> compressed;
        bool zstd;
        uint64_t maxSize;
        uint64_t capacity; ///< the most the result may hold
    };
    const std::vector<Case> cases = {
        // zlib streams announce nothing: the buffer grows, but never past the limit.
        {"zlib at its size", Compression::deflate(ByteBufferView(data)), false, n, n},
        {"zlib below a larger limit", Compression::deflate(ByteBufferView(data)), false, n + 100000, n + 100000},
        // gzip states the length: the buffer is the content's size even when the limit leaves room.
        {"gzip", Compression::deflate(ByteBufferView(data), true), false, n + (1 << 20), n},
        {"gzip members", Compression::gzipMembers({ByteBufferView(data)}, 1), false, n + (1 << 20), n},
        // zstd frames state their content size.
        {"zstd at its size", Compression::zstdCompress(ByteBufferView(data)), true, n, n},
        {"zstd below a larger limit", Compression::zstdCompress(ByteBufferView(data)), true, n + (1 << 20), n},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto out = c.zstd ? Compression::zstdDecompress(ByteBufferView(c.compressed), c.maxSize)
                                : Compression::inflate(ByteBufferView(c.compressed), c.maxSize);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, data);
        EXPECT_LE(out->capacity(), c.capacity);
        // One byte short of the content is refused.
        EXPECT_FALSE(c.zstd ? Compression::zstdDecompress(ByteBufferView(c.compressed), n - 1)
                            : Compression::inflate(ByteBufferView(c.compressed), n - 1));
    }
    // A prefix takes no more than the prefix.
    const auto gz = Compression::deflate(ByteBufferView(data), true);
    const auto head = Compression::inflate(ByteBufferView(gz), 352, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, std::vector<uint8_t>(data.begin(), data.begin() + 352));
    EXPECT_LE(head->capacity(), 352u);
    // The length field is a hint only: that of the last of two members (as `cat a.gz b.gz` makes) states that
    // member alone, and the buffer grows to the whole content, still within the limit.
    const size_t half = data.size() / 2;
    auto joined = Compression::deflate(ByteBufferView(data.data(), half), true);
    const auto second = Compression::deflate(ByteBufferView(data.data() + half, data.size() - half), true);
    joined.insert(joined.end(), second.begin(), second.end());
    const auto whole = Compression::inflate(ByteBufferView(joined), n + 1000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, data);
    EXPECT_LE(whole->capacity(), n + 1000);
}

TEST(Compression, GzipMembersAreOneStreamForEveryReaderAndThreadCount)
{
    // Spans of odd sizes, so that members begin and end inside them; more than two members.
    const auto data = content(Compression::gzipMemberBytes * 2 + 12345, 7);
    const std::vector<size_t> cuts = {0, 352, 352 + 1000, Compression::gzipMemberBytes + 5, data.size()};
    std::vector<ByteBufferView> spans;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        spans.emplace_back(data.data() + cuts[i], cuts[i + 1] - cuts[i]);

    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto single = Compression::gzipMembers(spans, 1);
    omp_set_num_threads(4);
    const auto gz = Compression::gzipMembers(spans, 1);
    omp_set_num_threads(threads);
    EXPECT_EQ(gz, single);
    ASSERT_EQ(memberStarts(gz).size(), 3u);
    for (size_t start : memberStarts(gz))
    {
        EXPECT_EQ(gz[start], 0x1f);
        EXPECT_EQ(gz[start + 1], 0x8b);
    }

    // Read as one stream (member after member), and straight into ranges with gaps between them.
    const auto whole = Compression::inflate(ByteBufferView(gz), data.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, data);
    const auto intoRanges = [&](const std::vector<uint8_t>& stream, uint64_t maxSize) {
        std::vector<uint8_t> a(400), b(Compression::gzipMemberBytes + 100);
        const std::vector<Compression::ContentRange> ranges = {{10, a.data(), a.size()},
                                                               {Compression::gzipMemberBytes - 50, b.data(), b.size()}};
        const bool ok = Compression::inflateInto(ByteBufferView(stream), ranges, maxSize);
        const bool same = std::memcmp(a.data(), data.data() + 10, a.size()) == 0 &&
                          std::memcmp(b.data(), data.data() + Compression::gzipMemberBytes - 50, b.size()) == 0;
        return ok && same;
    };
    EXPECT_TRUE(intoRanges(gz, data.size()));
    EXPECT_TRUE(intoRanges(Compression::deflate(ByteBufferView(data), true), data.size())); // one member
    EXPECT_TRUE(intoRanges(Compression::deflate(ByteBufferView(data)), data.size()));       // zlib
    EXPECT_FALSE(intoRanges(gz, data.size() - 1)); // the content is longer than allowed

    // A length field that does not hold leaves the stream to be read as one: still whole.
    auto misstated = gz;
    misstated[16] ^= 1;
    EXPECT_TRUE(intoRanges(misstated, data.size()));
    // Damaged or cut members are found on either path.
    const size_t second = memberStarts(gz)[1];
    auto damaged = gz;
    damaged[second + 500] ^= 0x55;
    EXPECT_FALSE(intoRanges(damaged, data.size()));
    EXPECT_FALSE(Compression::inflate(ByteBufferView(damaged), data.size()));
    auto wrongLength = gz;
    wrongLength[second - 4] ^= 1; // the first member's ISIZE
    EXPECT_FALSE(intoRanges(wrongLength, data.size()));
    for (size_t cut : {second, second - 1, gz.size() - 1})
    {
        const std::vector<uint8_t> cutShort(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(intoRanges(cutShort, data.size())) << cut;
    }
    // A content that ends before the last range is refused.
    std::vector<uint8_t> beyond(8);
    EXPECT_FALSE(Compression::inflateInto(ByteBufferView(gz), {{data.size() - 4, beyond.data(), beyond.size()}},
                                          data.size() + 100));

    // No content is one empty member.
    const auto empty = Compression::gzipMembers({}, 1);
    ASSERT_EQ(memberStarts(empty).size(), 1u);
    const auto none = Compression::inflate(ByteBufferView(empty), 10);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(Compression, GzipMembersAreHandedOverInOrderWhileTheyAreMade)
{
    const auto data = content(Compression::gzipMemberBytes * 9 + 777, 3);
    const std::vector<ByteBufferView> spans{ByteBufferView(data.data(), 100),
                                            ByteBufferView(data.data() + 100, data.size() - 100)};
    const auto whole = Compression::gzipMembers(spans, 1);
    for (int threads : {1, 4})
    {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::vector<uint8_t> stream;
        std::vector<uint64_t> contents;
        const bool done = Compression::gzipMembers(spans, 1, [&](ByteBufferView member, uint64_t content) {
            stream.insert(stream.end(), member.data(), member.data() + member.size());
            contents.push_back(content);
            return true;
        });
        // A sink that takes no more stops the compression: no member after its refusal, and a failure.
        size_t calls = 0;
        const bool stopped = Compression::gzipMembers(spans, 1, [&](ByteBufferView, uint64_t) { return ++calls < 3; });
        omp_set_num_threads(before);

        EXPECT_TRUE(done);
        EXPECT_EQ(stream, whole) << threads << " threads";
        ASSERT_EQ(contents.size(), 10u);
        for (size_t m = 0; m + 1 < contents.size(); ++m)
            EXPECT_EQ(contents[m], Compression::gzipMemberBytes);
        EXPECT_EQ(contents.back(), 777u);
        EXPECT_FALSE(stopped);
        EXPECT_EQ(calls, 3u);
    }
}

TEST(Compression, BytesAfterTheStreamAreCountedAndNoPartOfIt)
{
    const auto data = content(Compression::gzipMemberBytes + 5000, 3);
    std::vector<uint8_t> out(data.size());
    const std::vector<Compression::ContentRange> all = {{0, out.data(), out.size()}};
    const auto gz = Compression::gzipMembers({ByteBufferView(data)}, 1);
    ASSERT_EQ(memberStarts(gz).size(), 2u);
    const std::string garbage = "trailing garbage";
    // Members side by side, one member, and a zlib stream: nothing after them, then the same with bytes that start
    // no member after them.
    for (const auto& stream :
         {gz, Compression::deflate(ByteBufferView(data), true), Compression::deflate(ByteBufferView(data))})
    {
        uint64_t trailing = 99;
        ASSERT_TRUE(Compression::inflateInto(ByteBufferView(stream), all, data.size(), &trailing));
        EXPECT_EQ(trailing, 0u);
        for (const std::string& tail : {garbage, std::string(1, '\x1f')})
        {
            auto followed = stream;
            followed.insert(followed.end(), tail.begin(), tail.end());
            std::fill(out.begin(), out.end(), 0);
            trailing = 0;
            ASSERT_TRUE(Compression::inflateInto(ByteBufferView(followed), all, data.size(), &trailing));
            EXPECT_EQ(trailing, tail.size());
            EXPECT_EQ(out, data);
        }
    }
    // Bytes that start a member that is none are damage, not trailing bytes.
    auto notAMember = gz;
    for (uint8_t b : {0x1f, 0x8b, 0x08, 0x00, 0x01, 0x02, 0x03})
        notAMember.push_back(b);
    uint64_t trailing = 0;
    EXPECT_FALSE(Compression::inflateInto(ByteBufferView(notAMember), all, data.size(), &trailing));
}

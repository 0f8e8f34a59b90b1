/*
 * Checks the Tensor class with its binary record format, and the TensorSet and TensorSetElement
 * containers built on it. The helpers header and put assemble records by hand, while record
 * serializes a tensor, so the written bytes can be compared with an independent layout and damaged
 * records can be fed to deserialize. A refused record has to leave the tensor unchanged and log an
 * error, which Log::CaptureSink collects; a sink must therefore exist before the call it observes.
 * The container tests compare pointers to tell shared tensors from copied ones. Heap measurements
 * check that a header alone does not cause a large allocation.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define RAVELITH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a preprocessor without __has_feature could not parse the call, even
// behind a defined() test in the same condition.
#define RAVELITH_TEST_ASAN 1
#endif
#endif
#if RAVELITH_TEST_ASAN
// from the address sanitizer's runtime
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

std::string record(const Tensor& tensor)
{
    std::ostringstream out;
    EXPECT_TRUE(tensor.serialize(out));
    return out.str();
}

// Appends the value's bytes as they lie in memory, so expected records use the byte order of the
// host.
template <typename T>
void put(std::string& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Builds the part of a record before the payload: a 32-bit type, a 32-bit order and one 64-bit
// size per dimension. That is 8 bytes for an empty shape and 24 for two dimensions.
std::string header(int32_t type, std::vector<uint64_t> shape)
{
    std::string bytes;
    put(bytes, type);
    put(bytes, static_cast<uint32_t>(shape.size()));
    for (uint64_t s : shape)
        put(bytes, s);
    return bytes;
}

// Makes a tensor of order 1. The vector ends with this call, so the result is usable only because
// the tensor holds its own copy of the data.
std::shared_ptr<Tensor> floats(std::vector<float> values)
{
    return std::make_shared<Tensor>(std::vector<uint64_t>{values.size()}, values.data());
}

const std::string unknownType = "ByteSize of Unknown type request";
const std::string failure = "Failure during deserialization";

} // namespace

TEST(Tensor, SizesAndGoldenRecords)
{
    Log::CaptureSink sink;
    // A default tensor has order 0 and yet no elements, unlike a scalar whose empty shape would
    // multiply to 1. Its type BYTE has no known element size, so asking for the byte size logs an
    // error and gives 0.
    const Tensor empty;
    EXPECT_EQ(empty.type(), PixelTypes::BYTE);
    EXPECT_EQ(empty.order(), 0u);
    EXPECT_EQ(empty.numElements(), 0u);
    EXPECT_EQ(empty.byteSize(), 0u);
    EXPECT_TRUE(sink.contains(unknownType, Log::Error, "ML.Tensor"));
    EXPECT_EQ(record(empty), header(5120, {}));
    EXPECT_EQ(record(empty).size(), 8u);

    const int64_t ints[] = {1, -2, 3, 1ll << 40};
    const Tensor i64({4}, ints);
    // Type INT stands for 64-bit elements here: 4 elements take 32 bytes, and the record has 8 + 8
    // + 32 = 48.
    EXPECT_EQ(i64.type(), PixelTypes::INT);
    EXPECT_EQ(i64.byteSize(), 32u);
    EXPECT_EQ(i64.buffer64Size(), 4u);
    std::string expected = header(5124, {4});
    expected.append(reinterpret_cast<const char*>(ints), 32);
    EXPECT_EQ(record(i64), expected);
    EXPECT_EQ(record(i64).size(), 48u);
    EXPECT_EQ(i64.toIntVector(), (std::vector<int64_t>{1, -2, 3, 1ll << 40}));

    const float f[] = {1, 2, 3, 4, 5, 6};
    const Tensor f23({2, 3}, f);
    EXPECT_EQ(f23.byteSize(), 24u);
    EXPECT_EQ(f23.buffer64Size(), 3u);
    EXPECT_EQ(record(f23).size(), 48u);

    const uint8_t u[] = {9, 8, 7, 6, 5};
    const Tensor u5({5}, u);
    EXPECT_EQ(u5.byteSize(), 5u);
    // Storage is counted in 64-bit words, rounded up: 5 bytes need (5 + 7) / 8 = 1 word. The three
    // spare bytes must be zero, and they are not written, so the record has 8 + 8 + 5 = 21 bytes.
    EXPECT_EQ(u5.buffer64Size(), 1u);
    EXPECT_EQ(u5.bytePtr()[5], 0);
    EXPECT_EQ(u5.bytePtr()[7], 0);
    expected = header(5121, {5});
    expected.append(reinterpret_cast<const char*>(u), 5);
    EXPECT_EQ(record(u5), expected);
    EXPECT_EQ(record(u5).size(), 21u);

    // A zero dimension empties the tensor, but the shape is still recorded: 8 + 2 * 8 = 24 bytes
    // without payload.
    const Tensor zero({0, 7}, f);
    EXPECT_EQ(zero.numElements(), 0u);
    EXPECT_EQ(zero.buffer64Size(), 0u);
    EXPECT_EQ(record(zero).size(), 24u);
    EXPECT_EQ(zero.toFloatVector(), std::vector<float>{});

    // Without clearing, the message logged for the empty tensor above would already satisfy the
    // check below.
    sink.clear();
    // A type without a known element size keeps its shape but stores no data, even when a pointer
    // is given. Its record is the header alone.
    const Tensor shorts({3}, PixelTypes::SHORT, u);
    EXPECT_EQ(shorts.byteSize(), 0u);
    EXPECT_TRUE(sink.contains(unknownType));
    EXPECT_EQ(record(shorts), header(5122, {3}));

    // A null data pointer is allowed and gives zero-filled elements.
    const Tensor zeros({3}, PixelTypes::FLOAT, nullptr);
    EXPECT_EQ(zeros.toFloatVector(), (std::vector<float>{0, 0, 0}));
}

TEST(Tensor, AccessorsAndEquality)
{
    Log::CaptureSink sink;
    const int64_t ints[] = {4, 5};
    const Tensor i64({2}, ints);
    // The vector accessors do not convert between types; a mismatch logs an error and returns
    // nullopt.
    EXPECT_EQ(i64.toFloatVector(), std::nullopt);
    EXPECT_EQ(i64.toUByteVector(), std::nullopt);
    const Tensor u({2}, reinterpret_cast<const uint8_t*>("ab"));
    EXPECT_EQ(u.toIntVector(), std::nullopt);
    EXPECT_TRUE(sink.contains("Float vector requested, but Tensor is not float", Log::Error, "ML.Tensor"));
    EXPECT_TRUE(sink.contains("uint8 vector requested, but Tensor is not uint8", Log::Error, "ML.Tensor"));
    EXPECT_TRUE(sink.contains("Int vector requested, but Tensor is not int", Log::Error, "ML.Tensor"));

    // Both tensors have the same shape and no payload, so only the type can tell them apart.
    EXPECT_FALSE(Tensor({2}, PixelTypes::BYTE, nullptr) == Tensor({2}, PixelTypes::SHORT, nullptr));
    const float f[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(Tensor({6}, f) == Tensor({2, 3}, f));
    EXPECT_TRUE(Tensor({2, 3}, f) == Tensor({2, 3}, f));

    Tensor moved({2, 3}, f);
    // Move construction leaves the source like a default tensor, whereas the move assignment below
    // exchanges contents: target ends up with the INT type that other had before.
    Tensor target(std::move(moved));
    EXPECT_EQ(moved.type(), PixelTypes::BYTE);
    EXPECT_EQ(moved.order(), 0u);
    Tensor other({2}, ints);
    other = std::move(target);
    EXPECT_EQ(other.order(), 2u);
    EXPECT_EQ(target.type(), PixelTypes::INT);

    // Writing through the copy must not reach the source, so copying duplicates the buffer.
    Tensor copy(other);
    copy.bytePtr()[0] = 99;
    EXPECT_FALSE(copy == other);
}

TEST(Tensor, RecordRoundTrip)
{
    const float f[] = {1.5f, -2, 3, 4, 5, 6};
    const int64_t ints[] = {7, 8, 9};
    for (const Tensor& tensor : {Tensor({2, 3}, f), Tensor({3}, ints), Tensor({1, 1, 3}, ints), Tensor(),
                                 Tensor({3}, PixelTypes::SHORT, nullptr)})
    {
        // The list includes an empty tensor and a SHORT one, whose records end after the header;
        // reading them must succeed without any payload.
        std::stringstream stream(record(tensor));
        Tensor read;
        EXPECT_TRUE(read.deserialize(stream));
        EXPECT_TRUE(read == tensor);
        EXPECT_EQ(read.shape(), tensor.shape());
    }

    // records follow one another directly
    std::stringstream two(record(Tensor({3}, ints)) + record(Tensor({2, 3}, f)));
    Tensor first, second;
    // The first record takes 8 + 8 + 24 = 40 bytes. Reading must stop exactly there, or the second
    // header would be taken from the wrong place.
    EXPECT_TRUE(first.deserialize(two));
    EXPECT_TRUE(second.deserialize(two));
    EXPECT_EQ(second.toFloatVector()->at(0), 1.5f);
}

TEST(Tensor, RefusedRecords)
{
    Log::CaptureSink sink;
    const float f[] = {1, 2, 3};
    const Tensor original({3}, f);
    const std::string valid = record(Tensor({3}, f));

    struct Case
    {
        std::string name;
        std::string bytes;
    };
    // In the overflowing shape, 2^32 * 2^32 wraps to 0 in 64 bits, so an unchecked product would
    // pass for an empty tensor that needs no payload. In the overflowing bytes, 2^61 elements of 8
    // bytes wrap to 0 in the same way. The case beyond the limit does not wrap: 2^30 floats are 4
    // GiB. The last one keeps the 24 header bytes and 6 of 24 payload bytes, with a shape unlike
    // the original's, so that a partly applied record would show.
    const std::vector<Case> cases = {
        {"empty stream", ""},
        {"huge order", header(5126, {}).substr(0, 4) + std::string("\xff\xff\xff\x7f", 4)},
        {"order 33", header(5126, std::vector<uint64_t>(33, 1))},
        {"overflowing shape", header(5126, {1ull << 32, 1ull << 32, 16})},
        {"overflowing bytes", header(5124, {1ull << 61})},
        {"beyond the limit", header(5126, {1ull << 29, 2})},
        {"truncated payload", valid.substr(0, valid.size() - 2)},
        {"truncated shape", header(5126, {2, 2}).substr(0, 12)},
        {"payload of another type cut short", record(Tensor({2, 3}, std::vector<float>(6, 1).data())).substr(0, 30)},
    };
    for (const auto& c : cases)
    {
        sink.clear();
        Tensor tensor = original;
        std::stringstream stream(c.bytes);
        EXPECT_FALSE(tensor.deserialize(stream)) << c.name;
        EXPECT_TRUE(sink.contains(failure, Log::Error, "ML.Tensor")) << c.name;
        EXPECT_TRUE(tensor == original) << c.name;
        // Storage must still fit the shape after a refusal: 12 bytes need (12 + 7) / 8 = 2 words.
        EXPECT_EQ(tensor.buffer64Size(), (tensor.byteSize() + 7) / 8) << c.name;
    }

    // a failed stream is not read from, nor written to
    std::stringstream bad;
    bad.setstate(std::ios::failbit);
    Tensor untouched = original;
    EXPECT_FALSE(untouched.deserialize(bad));
    EXPECT_TRUE(untouched == original);
    EXPECT_FALSE(original.serialize(bad));
}

namespace {
/// Bytes the heap holds at the moment.
size_t heapInUse()
{
#if RAVELITH_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // glibc counts blocks from its arenas and those mapped directly in separate fields. Large
    // buffers are usually mapped, so leaving out hblkhd would hide the very allocations this test
    // looks for.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/// A stream buffer that notes how much the heap holds whenever bytes are asked of it.
struct WatchedBuffer : std::stringbuf
{
    using std::stringbuf::stringbuf;
    size_t peak = 0;
    // Bulk reads of an istream arrive here. The heap is measured before the copy, when the caller
    // must already have allocated the destination.
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        peak = std::max(peak, heapInUse());
        return std::stringbuf::xsgetn(s, n);
    }
};
} // namespace

// The size in a header is only a claim, so memory may grow only as payload really arrives. The
// first record has no payload at all; the second promises 1023 MiB and ends after 3 MiB, which
// also covers a failure after some data was read.
TEST(Tensor, HeaderWithoutItsPayloadCostsNoMemory)
{
    Log::CaptureSink sink;
    // Just under the record limit, but no payload behind the header.
    for (const std::string& bytes : {header(5126, {(Tensor::maxRecordBytes / 4) - 1}),
                                     header(5121, {1024, 1024, 1023}) + std::string(3 << 20, 'x')})
    {
        WatchedBuffer buffer(bytes);
        std::istream stream(&buffer);
        // Taken after the buffer is built, so the test's own copy of the record does not count.
        const size_t before = heapInUse();
        Tensor tensor;
        EXPECT_FALSE(tensor.deserialize(stream));
        // Subtracting the smaller of the two values gives 0 instead of a huge unsigned number if
        // the heap has shrunk since the first measurement. The allowance is 64 MiB.
        EXPECT_LT(buffer.peak - std::min(buffer.peak, before), size_t(64) << 20);
        EXPECT_EQ(tensor.order(), 0u);
    }
    EXPECT_EQ(sink.count(failure, Log::Error, "ML.Tensor"), 2u);

    // A payload longer than the first chunks arrives whole.
    std::vector<float> values(3 << 20);
    // The pattern repeats every 1000 elements, which divides no power of two, so chunks of such a
    // size that were swapped or repeated would not compare equal.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i % 1000) - 0.5f;
    const Tensor large({3, 1 << 20}, values.data());
    // The short record behind the 12 MiB payload shows that the reader stops at the right byte.
    std::stringstream stream(record(large) + record(Tensor({1}, values.data())));
    Tensor read, next;
    EXPECT_TRUE(read.deserialize(stream));
    EXPECT_TRUE(read == large);
    EXPECT_TRUE(next.deserialize(stream));
    EXPECT_EQ(next.toFloatVector(), std::vector<float>{-0.5f});
}

TEST(Tensor, WriterReportsAFailingStream)
{
    // a stream that can take only a few bytes
    char storage[10];
    // The default overflow of streambuf refuses further characters once the area is full. The
    // record needs 16 + 12 = 28 bytes, so with 10 available the stream fails within the shape.
    struct FixedBuffer : std::streambuf
    {
        FixedBuffer(char* data, size_t size) { setp(data, data + size); }
    } buffer(storage, sizeof(storage));
    std::ostream out(&buffer);
    const float f[] = {1, 2, 3};
    EXPECT_FALSE(Tensor({3}, f).serialize(out));
}

TEST(TensorSet, Basics)
{
    Log::CaptureSink sink;
    auto a = floats({1}), b = floats({2}), c = floats({3});
    TensorSet set({a, b, c});
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(set.getShared(2), c);
    // An index equal to the size is already out of bounds; it returns null and logs the index and
    // the size.
    EXPECT_EQ(set.getShared(3), nullptr);
    EXPECT_TRUE(sink.contains("Accessing TensorSet out of bounds: 3/3", Log::Error, "ML.TensorSet"));
    EXPECT_EQ(set.describe(), "TensorSet");
    EXPECT_EQ(set.kind(), 0);
    EXPECT_EQ(set.matrixConvention(), 1);
    EXPECT_TRUE(set.bounds().isEmpty());

    EXPECT_EQ(TensorSet().dimension(), 0);
    const float f[6] = {};
    TensorSet orders({std::make_shared<Tensor>(std::vector<uint64_t>{2, 3}, f),
                      std::make_shared<Tensor>(std::vector<uint64_t>{1, 2, 3}, f)});
    // With tensors of order 2 and 3, the set reports 2 and not the higher order.
    EXPECT_EQ(orders.dimension(), 2);

    // equality by value and position
    EXPECT_TRUE(TensorSet({floats({1}), floats({2})}) == TensorSet({floats({1}), floats({2})}));
    EXPECT_FALSE(TensorSet({floats({1}), floats({2})}) == TensorSet({floats({2}), floats({1})}));
    EXPECT_TRUE(TensorSet({floats({1})}) != TensorSet({floats({1}), floats({1})}));

    // the copy is a new data object holding the same tensors
    TensorSet copy(set);
    EXPECT_EQ(copy.getShared(0), a);

    // null tensors are refused
    for (const auto& call :
         std::vector<std::function<void()>>{[] { TensorSet(std::shared_ptr<Tensor>()); },
                                            [&] {
                                                TensorSet(std::vector<std::shared_ptr<Tensor>>{a, nullptr});
                                            },
                                            [&] { set.add(nullptr); }})
    {
        // Reaching ADD_FAILURE means that nothing was thrown. The message is compared as well, so
        // another DataElementException does not pass.
        try
        {
            call();
            ADD_FAILURE();
        }
        catch (const DataElementException& e)
        {
            EXPECT_EQ(std::string(e.what()), "Input Tensor must be valid.");
        }
    }
    // The refused add must not leave a null entry behind.
    EXPECT_EQ(set.size(), 3);
}

TEST(TensorSetElement, SplitStackClone)
{
    auto a = floats({1}), b = floats({2}), c = floats({3});
    TensorSetElement element(std::make_shared<TensorSet>(std::vector{a, b, c}));
    element.tagAsTarget();
    EXPECT_EQ(element.type(), ElementType::Tensor);
    EXPECT_EQ(element.batchSize(), 3u);
    EXPECT_EQ(element.dimension(), 1);

    const auto pieces = element.split();
    ASSERT_EQ(pieces.size(), 3u);
    // Splitting shares the tensors instead of copying them, hands the target tag to the pieces and
    // leaves the source element whole.
    EXPECT_EQ(dynamic_cast<TensorSetElement&>(*pieces[1]).tensor(0), b);
    EXPECT_TRUE(pieces[1]->isTarget());
    EXPECT_EQ(element.batchSize(), 3u);

    std::vector<std::shared_ptr<TensorSetElement>> singles;
    for (const auto& piece : pieces)
        singles.push_back(std::dynamic_pointer_cast<TensorSetElement>(piece));
    // One untagged piece in the middle does not take the target tag from the stacked result.
    singles[1]->untagAsTarget();
    const auto stacked = TensorSetElement::stack(singles);
    ASSERT_NE(stacked, nullptr);
    EXPECT_EQ(stacked->batchSize(), 3u);
    EXPECT_EQ(stacked->tensor(2), c);
    EXPECT_TRUE(stacked->isTarget());

    Log::CaptureSink sink;
    // Stacking nothing gives null without a message, whereas elements holding two tensors or none
    // are refused with an error. The silent case has to come first, while the log is still empty.
    EXPECT_EQ(TensorSetElement::stack({}), nullptr);
    EXPECT_TRUE(sink.entries().empty());
    auto pair = std::make_shared<TensorSetElement>(std::make_shared<TensorSet>(std::vector{a, b}));
    EXPECT_EQ(TensorSetElement::stack({singles[0], pair}), nullptr);
    EXPECT_EQ(TensorSetElement::stack({singles[0], std::make_shared<TensorSetElement>()}), nullptr);
    EXPECT_EQ(sink.count("Stack not possible when sets have multiple elements", Log::Error, ""), 2u);

    // For these four option values, the clone gets a TensorSet of its own that still points to the
    // same tensors. Changing a tensor's data through a clone therefore affects the source.
    for (int mode : {0, 1, 2, 3})
    {
        const auto clone = element.clone(static_cast<DataElement::CloneOptions>(mode));
        auto& tensors = dynamic_cast<TensorSetElement&>(*clone);
        EXPECT_EQ(tensors.batchSize(), 3u);
        EXPECT_EQ(tensors.tensor(0), a);
        EXPECT_NE(tensors.tensorSet(), element.tensorSet());
    }
    EXPECT_TRUE(element.clone(DataElement::DeepCopy)->isTarget());

    // An element without a set counts as an empty batch and splits into nothing.
    EXPECT_EQ(TensorSetElement().batchSize(), 0u);
    EXPECT_TRUE(TensorSetElement().split().empty());
    for (const auto& call : std::vector<std::pair<std::function<void()>, std::string>>{
             {[] { TensorSetElement(std::shared_ptr<TensorSet>()); }, "Input Tensor must be valid."},
             {[] { TensorSetElement(std::shared_ptr<Tensor>()); }, "Input Tensor must be valid."},
             {[&] { element.setContent(std::make_shared<SharedImageSet>()); }, "Can only set content of type Tensor"},
             {[&] { element.setContent(nullptr); }, "Can only set content of type Tensor"}})
    {
        try
        {
            call.first();
            ADD_FAILURE() << call.second;
        }
        catch (const DataElementException& e)
        {
            EXPECT_EQ(std::string(e.what()), call.second);
        }
    }
    // The two refused setContent calls must leave the earlier content in place.
    EXPECT_EQ(element.batchSize(), 3u);
}

TEST(TensorSetElement, DataItemSetters)
{
    const float f[] = {1, 2};
    Tensor tensor({2}, f);
    DataItem item;
    item.set("moved", std::move(tensor));
    // Passing a Tensor as an rvalue still copies it here, so the source keeps its shape, type and
    // data.
    EXPECT_EQ(tensor.shape(), std::vector<uint64_t>{2});
    EXPECT_EQ(tensor.type(), PixelTypes::FLOAT);
    auto& element = dynamic_cast<TensorSetElement&>(*item.get("moved"));
    EXPECT_EQ(element.batchSize(), 1u);
    EXPECT_TRUE(*element.tensor(0) == tensor);

    auto shared = floats({3});
    TensorSet set({shared});
    item.set("copied", set);
    // Setting a TensorSet by reference copies the set but shares its tensors, while a Tensor
    // passed by const reference further down becomes a new object.
    EXPECT_EQ(dynamic_cast<TensorSetElement&>(*item.get("copied")).tensor(0), shared);
    item.set("pointer", shared);
    EXPECT_EQ(dynamic_cast<TensorSetElement&>(*item.get("pointer")).tensor(0), shared);
    item.set("set", std::make_shared<TensorSet>(set));
    item.set("rvalue", TensorSet({floats({4})}));
    EXPECT_EQ(item.get("rvalue")->batchSize(), 1u);
    item.set("const", static_cast<const Tensor&>(tensor));
    EXPECT_NE(dynamic_cast<TensorSetElement&>(*item.get("const")).tensor(0).get(), &tensor);

    DataItem other;
    other.set("t", TensorSet({floats({1}), floats({2})}));
    DataItem same;
    same.set("t", TensorSet({floats({1}), floats({2})}));
    EXPECT_TRUE(other == same);
    // Setting a name again replaces its element. The same tensors in another order make the items
    // unequal, because sets compare position by position.
    same.set("t", TensorSet({floats({2}), floats({1})}));
    EXPECT_FALSE(other == same);
}

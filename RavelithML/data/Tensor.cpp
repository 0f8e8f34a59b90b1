/*
 * Holds typed n-dimensional data in 64-bit words and moves it to and from a binary record. The
 * data constructors go through initialise(), which sizes the buffer from shape and type, and the
 * size methods build on each other from element size and element count to bytes and words. Reading
 * checks the header and the sizes first, fills a separate tensor, and swaps it in only after the
 * whole payload has arrived.
 */
#include <RavelithML/data/Tensor.h>

#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <utility>

namespace Ravelith::ML {

namespace {

constexpr const char* tensorCategory = "ML.Tensor";

/// Bytes of one element of a type code; 0 for codes without data.
uint64_t elementSize(int type)
{
    switch (type)
    {
        case PixelTypes::FLOAT: return 4;
        case PixelTypes::INT: return 8;
        case PixelTypes::UBYTE: return 1;
        default: return 0;
    }
}

/// Reads the payload bytes into the words, growing them only as the stream delivers: a record whose header
/// claims more than its stream holds costs about what the stream holds, not what the header claims.
bool readPayload(std::istream& stream, uint64_t bytes, std::vector<uint64_t>& words)
{
    constexpr uint64_t firstChunk = uint64_t(1) << 20;
    words.clear();
    uint64_t done = 0;
    // A payload of 5 MiB arrives in chunks of 1, 1, 2 and 1 MiB: each chunk is as large as what is
    // already there, but at least 1 MiB and at most the rest. Chunks before the last are multiples
    // of 8 bytes.
    while (done < bytes)
    {
        // Chunks double, so a large payload is moved only a few times while its buffer grows.
        const uint64_t chunk = std::min(bytes - done, std::max(firstChunk, done));
        // Rounds up to full words and fills new ones with zero, so the bytes after an odd-sized
        // payload are zero, as operator== expects.
        words.resize((done + chunk + 7) / 8, 0);
        stream.read(reinterpret_cast<char*>(words.data()) + done, static_cast<std::streamsize>(chunk));
        if (!stream.good())
            return false;
        done += chunk;
    }
    return true;
}

} // namespace

Tensor::Tensor() = default;

Tensor::Tensor(std::vector<uint64_t> shape, const float* data)
{
    initialise(std::move(shape), PixelTypes::FLOAT, data);
}

Tensor::Tensor(std::vector<uint64_t> shape, const int64_t* data)
{
    initialise(std::move(shape), PixelTypes::INT, data);
}

Tensor::Tensor(std::vector<uint64_t> shape, const uint8_t* data)
{
    initialise(std::move(shape), PixelTypes::UBYTE, data);
}

Tensor::Tensor(std::vector<uint64_t> shape, PixelType type, const uint8_t* data)
{
    initialise(std::move(shape), type, data);
}

void Tensor::initialise(std::vector<uint64_t> shape, PixelType type, const void* data)
{
    m_shape = std::move(shape);
    m_type = type;
    // Zeroing first gives null data defined elements and clears the padding: 5 UBYTE elements take
    // one word, whose last 3 bytes stay zero. The source must hold at least byteSize() bytes.
    m_buffer.assign(buffer64Size(), 0);
    const uint64_t bytes = byteSize();
    if (data && bytes > 0)
        std::memcpy(m_buffer.data(), data, bytes);
}

Tensor::Tensor(Tensor&& other) noexcept : Tensor()
{
    // The delegated default constructor has made this tensor empty, so the swap hands that empty
    // state to the source.
    swapWith(other);
}

Tensor& Tensor::operator=(Tensor&& other) noexcept
{
    swapWith(other);
    return *this;
}

void Tensor::swapWith(Tensor& other) noexcept
{
    std::swap(m_shape, other.m_shape);
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_type, other.m_type);
}

uint64_t Tensor::numElements() const
{
    // An empty shape would otherwise yield the product's start value 1; a single element therefore
    // needs the shape {1}.
    if (m_shape.empty())
        return 0;
    uint64_t n = 1;
    for (uint64_t size : m_shape)
        n *= size;
    return n;
}

uint64_t Tensor::elementByteSize() const
{
    const uint64_t size = elementSize(m_type);
    if (size == 0)
        Log::write(Log::Error, tensorCategory, "ByteSize of Unknown type request");
    return size;
}

uint64_t Tensor::byteSize() const
{
    return elementByteSize() * numElements();
}

uint64_t Tensor::buffer64Size() const
{
    return (byteSize() + 7) / 8;
}

bool Tensor::operator==(const Tensor& other) const
{
    // Comparing whole words relies on zero padding bytes, so code that writes through bytePtr()
    // must stay within byteSize(). Floats compare by bit pattern: 0.0 differs from -0.0, and a NaN
    // equals the same NaN.
    return m_type == other.m_type && m_shape == other.m_shape && m_buffer == other.m_buffer;
}

namespace {

template <typename T>
std::optional<std::vector<T>> copyElements(const Tensor& tensor, int type, const char* error)
{
    // The type check makes sizeof(T) match the stored element size, on which the byte count of the
    // copy depends. A matching tensor without elements gives an empty vector, not nullopt.
    if (tensor.type() != type)
    {
        Log::write(Log::Error, tensorCategory, "{}", error);
        return std::nullopt;
    }
    std::vector<T> values(tensor.numElements());
    if (!values.empty())
        std::memcpy(values.data(), tensor.bytePtr(), values.size() * sizeof(T));
    return values;
}

} // namespace

std::optional<std::vector<float>> Tensor::toFloatVector() const
{
    return copyElements<float>(*this, PixelTypes::FLOAT, "Float vector requested, but Tensor is not float");
}

std::optional<std::vector<int64_t>> Tensor::toIntVector() const
{
    return copyElements<int64_t>(*this, PixelTypes::INT, "Int vector requested, but Tensor is not int");
}

std::optional<std::vector<uint8_t>> Tensor::toUByteVector() const
{
    return copyElements<uint8_t>(*this, PixelTypes::UBYTE, "uint8 vector requested, but Tensor is not uint8");
}

bool Tensor::serialize(std::ostream& stream) const
{
    if (!stream.good())
        return false;
    // Fixed-width header fields in native byte order: a FLOAT tensor of shape {2, 3} becomes 4 + 4
    // + 16 + 24 = 48 bytes. Padding bytes are left out.
    const int32_t type = static_cast<int32_t>(m_type);
    const uint32_t order = static_cast<uint32_t>(m_shape.size());
    stream.write(reinterpret_cast<const char*>(&type), sizeof(type));
    stream.write(reinterpret_cast<const char*>(&order), sizeof(order));
    if (!m_shape.empty())
        stream.write(reinterpret_cast<const char*>(m_shape.data()),
                     static_cast<std::streamsize>(m_shape.size() * sizeof(uint64_t)));
    const uint64_t bytes = byteSize();
    if (bytes > 0)
        stream.write(reinterpret_cast<const char*>(m_buffer.data()), static_cast<std::streamsize>(bytes));
    return stream.good();
}

bool Tensor::deserialize(std::istream& stream)
{
    if (!stream.good())
    {
        Log::write(Log::Error, tensorCategory, "Failure during deserialization");
        return false;
    }

    int32_t type = 0;
    uint32_t order = 0;
    stream.read(reinterpret_cast<char*>(&type), sizeof(type));
    stream.read(reinterpret_cast<char*>(&order), sizeof(order));
    // A record without a complete header, or with more dimensions than any real tensor, is not taken.
    if (!stream.good() || order > maxRecordOrder)
    {
        Log::write(Log::Error, tensorCategory, "Failure during deserialization");
        return false;
    }

    std::vector<uint64_t> shape(order, 0);
    if (order > 0)
        stream.read(reinterpret_cast<char*>(shape.data()), static_cast<std::streamsize>(order * sizeof(uint64_t)));
    if (!stream.good())
    {
        Log::write(Log::Error, tensorCategory, "Failure during deserialization");
        return false;
    }

    // Sizes come from outside: the payload must be computable without overflow and stay within the limit
    // before anything is allocated for it.
    const uint64_t size = elementSize(type);
    uint64_t elements = shape.empty() ? 0 : 1;
    bool tooLarge = false;
    for (uint64_t s : shape)
    {
        // Dividing the maximum finds an overflow before it happens; a size of 0 is passed over
        // because it cannot be divided by and makes the product 0.
        if (s != 0 && elements > std::numeric_limits<uint64_t>::max() / s)
        {
            tooLarge = true;
            break;
        }
        elements *= s;
    }
    // For FLOAT the limit is 2^30 / 4 = 268435456 elements. A type code without data has size 0
    // and passes, since no payload is read for it.
    if (!tooLarge && size > 0 && elements > maxRecordBytes / size)
        tooLarge = true;
    if (tooLarge)
    {
        Log::write(Log::Error, tensorCategory, "Failure during deserialization");
        return false;
    }

    // The record is read aside, so that a payload cut short leaves this tensor as it was.
    Tensor read;
    read.m_type = static_cast<PixelType>(type);
    read.m_shape = std::move(shape);
    if (!readPayload(stream, read.byteSize(), read.m_buffer))
    {
        Log::write(Log::Error, tensorCategory, "Failure during deserialization");
        return false;
    }
    swapWith(read);
    return true;
}

} // namespace Ravelith::ML

#pragma once

#include <Ravelith/Image/PixelType.h>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace Ravelith::ML {

/// A plain n-dimensional array: a shape, an element type and the element bytes, held in 64-bit words so that
/// the data is 8-byte aligned. Only three type codes carry data: FLOAT (4 bytes), INT (which stands for signed
/// 64-bit integers here, 8 bytes) and UBYTE (1 byte); any other code gives a tensor without data.
class Tensor
{
public:
    /// Record limits for records read from outside: orders above this are refused.
    static constexpr uint32_t maxRecordOrder = 32;
    /// Record limits for records read from outside: payloads above this many bytes are refused.
    static constexpr uint64_t maxRecordBytes = uint64_t(1) << 30;

    /// Empty shape, no data, type BYTE.
    Tensor();
    Tensor(std::vector<uint64_t> shape, const float* data);
    Tensor(std::vector<uint64_t> shape, const int64_t* data);
    Tensor(std::vector<uint64_t> shape, const uint8_t* data);
    /// Any type code; a null data pointer leaves the elements zero.
    Tensor(std::vector<uint64_t> shape, PixelType type, const uint8_t* data);

    Tensor(const Tensor&) = default;
    Tensor& operator=(const Tensor&) = default;
    /// Leaves the source as a default tensor.
    Tensor(Tensor&& other) noexcept;
    /// Swaps with the source.
    Tensor& operator=(Tensor&& other) noexcept;
    void swapWith(Tensor& other) noexcept;

    const std::vector<uint64_t>& shape() const { return m_shape; }
    PixelType type() const { return m_type; }
    uint64_t order() const { return m_shape.size(); }
    /// The product of the sizes; 0 for an empty shape.
    uint64_t numElements() const;
    /// 4, 8 or 1 for the three data types; 0 (with an error logged) for any other.
    uint64_t elementByteSize() const;
    uint64_t byteSize() const;
    /// The buffer length in 64-bit words.
    uint64_t buffer64Size() const;

    uint8_t* bytePtr() { return reinterpret_cast<uint8_t*>(m_buffer.data()); }
    const uint8_t* bytePtr() const { return reinterpret_cast<const uint8_t*>(m_buffer.data()); }

    /// Equal type, shape and buffer words.
    bool operator==(const Tensor& other) const;

    /// The elements, only for the matching type (else an error is logged and nothing returned).
    std::optional<std::vector<float>> toFloatVector() const;
    std::optional<std::vector<int64_t>> toIntVector() const;
    std::optional<std::vector<uint8_t>> toUByteVector() const;

    /// Writes the binary record (type, order, sizes, element bytes); false when the stream is not good before
    /// or after writing.
    bool serialize(std::ostream& stream) const;
    /// Reads a binary record. False (with "Failure during deserialization" logged) when the stream is not good
    /// before or after reading, and for records whose order, sizes or payload exceed the record limits; such
    /// records are refused before anything is allocated. A payload is taken in as the stream delivers it, so
    /// a header claiming more than the stream holds costs no more than the stream holds. A refused record
    /// leaves the tensor unchanged.
    bool deserialize(std::istream& stream);

private:
    void initialise(std::vector<uint64_t> shape, PixelType type, const void* data);

    std::vector<uint64_t> m_shape;
    std::vector<uint64_t> m_buffer;
    PixelType m_type = PixelTypes::BYTE;
};

} // namespace Ravelith::ML

#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Image/ImageSize.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

namespace Ravelith::IO {

/// Reverses the bytes of a trivially copyable value.
template <typename T>
T byteSwapped(T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T) / 2; ++i)
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

/// True when count elements of the given size need more than limit bytes, or when the product overflows.
inline bool exceeds(uint64_t count, uint64_t elementSize, uint64_t limit)
{
    uint64_t total = 0;
    return __builtin_mul_overflow(count, elementSize, &total) || total > limit;
}

/// Reads little-endian values from a run of bytes without ever reading past its end. A read that does not
/// fit fails, reads nothing and leaves the reader in a failed state; every later read fails too.
class ByteReader
{
public:
    ByteReader() = default;
    explicit ByteReader(ByteBufferView bytes) : m_bytes(bytes) {}

    size_t size() const { return m_bytes.size(); }
    size_t position() const { return m_pos; }
    size_t remaining() const { return m_failed ? 0 : m_bytes.size() - m_pos; }
    bool atEnd() const { return remaining() == 0; }
    bool failed() const { return m_failed; }
    /// Marks the reader as failed (for callers that found the content invalid).
    void fail() { m_failed = true; }

    /// Whether count elements of the size fit in the bytes left (false on overflow).
    bool canRead(uint64_t count, uint64_t elementSize) const { return !exceeds(count, elementSize, remaining()); }

    bool readBytes(void* target, size_t size)
    {
        if (!require(size))
            return false;
        if (size > 0)
            std::memcpy(target, m_bytes.data() + m_pos, size);
        m_pos += size;
        return true;
    }

    template <typename T>
    bool read(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T v;
        if (!readBytes(&v, sizeof(T)))
            return false;
        if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1)
            v = byteSwapped(v);
        value = v;
        return true;
    }

    template <typename T>
    std::optional<T> read()
    {
        T value{};
        if (!read(value))
            return std::nullopt;
        return value;
    }

    /// The next size bytes as a view into the source; an empty optional when they are not there.
    std::optional<ByteBufferView> view(size_t size)
    {
        if (!require(size))
            return std::nullopt;
        ByteBufferView result(m_bytes.data() + m_pos, size);
        m_pos += size;
        return result;
    }

    bool skip(size_t size) { return view(size).has_value(); }

    /// A text stored as a 32-bit length and its bytes; fails when the length exceeds maxLength or the bytes
    /// left.
    bool readString(std::string& text, size_t maxLength = 1u << 30)
    {
        uint32_t length = 0;
        if (!read(length))
            return false;
        if (length > maxLength)
        {
            m_failed = true;
            return false;
        }
        auto bytes = view(length);
        if (!bytes)
            return false;
        text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        return true;
    }

private:
    bool require(size_t size)
    {
        if (m_failed || size > m_bytes.size() - m_pos)
        {
            m_failed = true;
            return false;
        }
        return true;
    }

    ByteBufferView m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

/// Resizes the vector; where it cannot grow, throws the OutOfMemory of the bytes asked for (noMemoryForBytes).
void resizeBytes(std::vector<uint8_t>& bytes, size_t size);

/// Appends little-endian values to a byte vector. Where the vector cannot grow, the write throws the OutOfMemory of
/// the bytes that the vector asked for (noMemoryForBytes).
class ByteWriter
{
public:
    explicit ByteWriter(std::vector<uint8_t>& target) : m_target(target) {}

    std::vector<uint8_t>& bytes() { return m_target; }
    size_t size() const { return m_target.size(); }

    /// Room for this many bytes in all, taken at once; OutOfMemory as a write.
    void reserve(size_t total);

    void writeBytes(const void* data, size_t size)
    {
        if (size == 0)
            return;
        if (m_target.capacity() - m_target.size() < size)
            grow(size);
        const auto* p = static_cast<const uint8_t*>(data);
        m_target.insert(m_target.end(), p, p + size);
    }

    template <typename T>
    void write(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1)
            value = byteSwapped(value);
        writeBytes(&value, sizeof(T));
    }

    void writeString(std::string_view text)
    {
        write(static_cast<uint32_t>(text.size()));
        writeBytes(text.data(), text.size());
    }

    /// Overwrites a value written earlier at the position.
    template <typename T>
    void patch(size_t position, T value)
    {
        if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1)
            value = byteSwapped(value);
        std::memcpy(m_target.data() + position, &value, sizeof(T));
    }

private:
    /// Room for `more` bytes after those held, as the vector would grow (to twice its size, or more where asked).
    void grow(size_t more);

    std::vector<uint8_t>& m_target;
};

/// A read-only stream buffer over a run of bytes: the stream ends exactly where the bytes end, and seeking
/// and asking for the bytes left work.
class ViewStreamBuf : public std::streambuf
{
public:
    explicit ViewStreamBuf(ByteBufferView bytes);

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    std::streamsize showmanyc() override;
    std::streamsize xsgetn(char* target, std::streamsize count) override;
};

/// An input stream over a run of bytes (see ViewStreamBuf).
class ViewInputStream : public std::istream
{
public:
    explicit ViewInputStream(ByteBufferView bytes) : std::istream(nullptr), m_buf(bytes) { rdbuf(&m_buf); }

private:
    ViewStreamBuf m_buf;
};

/// A stream buffer that appends everything written to a byte vector. Where the vector cannot grow, a write throws the
/// OutOfMemory of the bytes asked for (as ByteWriter's), which a stream passes on when it throws at badbit and takes
/// for a failed write otherwise.
class VectorStreamBuf : public std::streambuf
{
public:
    explicit VectorStreamBuf(std::vector<uint8_t>& target) : m_target(target) {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

private:
    std::vector<uint8_t>& m_target;
};

/// An output stream that appends to a byte vector.
class VectorOutputStream : public std::ostream
{
public:
    explicit VectorOutputStream(std::vector<uint8_t>& target) : std::ostream(nullptr), m_buf(target) { rdbuf(&m_buf); }

private:
    VectorStreamBuf m_buf;
};

} // namespace Ravelith::IO

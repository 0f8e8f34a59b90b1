/*
 * Bytes are owned by a vector in one class and passed on as a bare pointer and size by the other,
 * which converts implicitly from the buffer, a vector or a string view. A view copies nothing, so
 * it must not outlive its source, and a change that reallocates the source's storage leaves it
 * dangling.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Ravelith {

/// An owning, growable run of bytes.
class ByteBuffer
{
public:
    ByteBuffer() = default;
    // The new bytes are all zero, since the vector value-initializes them.
    explicit ByteBuffer(size_t size) : m_bytes(size) {}
    explicit ByteBuffer(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    ByteBuffer(const void* data, size_t size)
        : m_bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
    {
    }

    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    void resize(size_t size) { m_bytes.resize(size); }
    void clear() { m_bytes.clear(); }
    // The source must not lie within this buffer: insert does not accept a range from the vector
    // it grows.
    void append(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    std::vector<uint8_t>& bytes() { return m_bytes; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::string toString() const { return std::string(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()); }
    bool operator==(const ByteBuffer&) const = default;

private:
    std::vector<uint8_t> m_bytes;
};

/// A non-owning view of bytes.
class ByteBufferView
{
public:
    ByteBufferView() = default;
    ByteBufferView(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
    ByteBufferView(const ByteBuffer& buffer) : m_data(buffer.data()), m_size(buffer.size()) {}
    ByteBufferView(const std::vector<uint8_t>& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}
    ByteBufferView(std::string_view text) : m_data(reinterpret_cast<const uint8_t*>(text.data())), m_size(text.size())
    {
    }

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const uint8_t* begin() const { return m_data; }
    const uint8_t* end() const { return m_data + m_size; }
    ByteBufferView subView(size_t offset, size_t length) const
    {
        // Tested first because m_size - offset would wrap around for a larger offset. With 10
        // bytes, subView(8, 5) gives the last 2, subView(10, 5) an empty view at the end, and
        // subView(11, 5) a default view with a null pointer.
        if (offset > m_size)
            return {};
        return ByteBufferView(m_data + offset, std::min(length, m_size - offset));
    }
    // No terminating zero is promised, so readers must go by the length.
    std::string_view toStringView() const { return {reinterpret_cast<const char*>(m_data), m_size}; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace Ravelith

/*
 * Connects byte containers to the writer and std::streambuf interfaces. ViewStreamBuf reads
 * straight from the viewed bytes without copying them, so these must outlive it. VectorStreamBuf
 * appends to a vector through a temporary ByteWriter, whose growth reports failed allocations as
 * noMemoryForBytes with the size asked for.
 */
#include <Ravelith/IO/BinaryStream.h>

#include <algorithm>
#include <stdexcept>

namespace Ravelith::IO {

void resizeBytes(std::vector<uint8_t>& bytes, size_t size)
{
    try
    {
        bytes.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        throw noMemoryForBytes(size);
    }
}

void ByteWriter::grow(size_t more)
{
    const size_t held = m_target.size();
    // Subtracting avoids the overflow that held + more could run into.
    if (more > m_target.max_size() - held)
        throw std::length_error("ByteWriter: more bytes than a vector holds");
    // At least doubles, so that many small writes do not each reallocate: 100 bytes held and 10
    // more reserve 200, while 300 more reserve 400.
    reserve(std::min(held + std::max(held, more), m_target.max_size()));
}

void ByteWriter::reserve(size_t total)
{
    try
    {
        m_target.reserve(total);
    }
    catch (const std::bad_alloc&)
    {
        throw noMemoryForBytes(total);
    }
}

ViewStreamBuf::ViewStreamBuf(ByteBufferView bytes)
{
    // The get area only ever reads; std::streambuf wants non-const pointers.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
}

ViewStreamBuf::pos_type ViewStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in))
        return pos_type(off_type(-1));
    const off_type size = egptr() - eback();
    off_type base = 0;
    if (dir == std::ios_base::cur)
        base = gptr() - eback();
    else if (dir == std::ios_base::end)
        base = size;
    const off_type target = base + offset;
    // The end itself is a valid position. With 10 bytes, offset -4 from the end gives 6; a refused
    // seek leaves the read position as it was.
    if (target < 0 || target > size)
        return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

ViewStreamBuf::pos_type ViewStreamBuf::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

std::streamsize ViewStreamBuf::showmanyc()
{
    const std::streamsize left = egptr() - gptr();
    // -1 states that nothing more will come; 0 would only mean that it is not known.
    return left > 0 ? left : -1;
}

std::streamsize ViewStreamBuf::xsgetn(char* target, std::streamsize count)
{
    const std::streamsize n = std::min<std::streamsize>(count, egptr() - gptr());
    if (n <= 0)
        return 0;
    std::memcpy(target, gptr(), static_cast<size_t>(n));
    // Moves by setg because gbump takes an int, which a large count would overflow.
    setg(eback(), gptr() + n, egptr());
    return n;
}

VectorStreamBuf::int_type VectorStreamBuf::overflow(int_type ch)
{
    // An eof argument carries no byte to store; any value but eof reports success.
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const auto byte = static_cast<uint8_t>(traits_type::to_char_type(ch));
    ByteWriter(m_target).writeBytes(&byte, 1);
    return ch;
}

std::streamsize VectorStreamBuf::xsputn(const char* data, std::streamsize count)
{
    if (count <= 0)
        return 0;
    ByteWriter(m_target).writeBytes(data, static_cast<size_t>(count));
    return count;
}

VectorStreamBuf::pos_type VectorStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which)
{
    // Only asking for the current position is supported: the buffer appends.
    if ((which & std::ios_base::out) && offset == 0 && (dir == std::ios_base::cur || dir == std::ios_base::end))
        return pos_type(off_type(m_target.size()));
    return pos_type(off_type(-1));
}

} // namespace Ravelith::IO

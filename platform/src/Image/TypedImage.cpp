/*
 * Implements images whose element type is fixed at compile time on top of MemImage, which knows it
 * only as a run-time value. The factories go through constructors that first set the descriptor's
 * pixel type to match T, then check it, then allocate the elements or adopt foreign ones. The
 * casts go the other way, from MemImage back to the typed class, after comparing the run-time type
 * with T. Ranges for the whole image and for one channel share a single parallel scan.
 */
#include <Ravelith/Image/ImageSize.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace Ravelith {

namespace {

// The pixel type given by the caller is overwritten with that of T, except that a float image may
// keep HFLOAT.
template <typename T>
ImageDescriptor withType(const ImageDescriptor& descriptor)
{
    ImageDescriptor d = descriptor;
    if (!(std::is_same_v<T, float> && descriptor.pixelType() == PixelTypes::HFLOAT))
        d.setPixelType(Utils::imageTypeId<T>());
    return d;
}

// Makes the static casts below valid: they are reached only if the run-time type maps to exactly
// T. A null image or a type the dispatch does not know gives false.
template <typename T>
bool holds(const MemImage* image)
{
    return image && Utils::dispatchPixelType(
                        image->type(), [](auto tag) { return std::is_same_v<T, typename decltype(tag)::type>; },
                        [] { return false; });
}

// Smallest and largest of count values, starting at offset and stepping by stride: with stride 3
// and offset 1 it reads elements 1, 4, 7 and so on. NaN values are skipped, since comparing with
// them would make the result depend on their position.
template <typename T>
std::pair<T, T> rangeOf(const T* data, size_t count, size_t stride, size_t offset)
{
    T lo = std::numeric_limits<T>::max();
    T hi = std::numeric_limits<T>::lowest();
    bool any = false;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(count);
#pragma omp parallel
    {
        // Each thread gathers its own limits, so that the lock is taken once per thread and not
        // once per value.
        T localLo = std::numeric_limits<T>::max();
        T localHi = std::numeric_limits<T>::lowest();
        bool localAny = false;
#pragma omp for schedule(static) nowait
        for (std::ptrdiff_t i = 0; i < n; ++i)
        {
            const T v = data[static_cast<size_t>(i) * stride + offset];
            if constexpr (std::is_floating_point_v<T>)
                if (std::isnan(v))
                    continue;
            localLo = std::min(localLo, v);
            localHi = std::max(localHi, v);
            localAny = true;
        }
#pragma omp critical(ravelith_typed_image_range)
        // A thread that saw no value has nothing to merge. The lock is needed because lo, hi and
        // any are shared, and nowait lets threads arrive while others still scan.
        if (localAny)
        {
            lo = std::min(lo, localLo);
            hi = std::max(hi, localHi);
            any = true;
        }
    }
    // Without any value, as for an empty or all-NaN input, lo and hi still hold their reversed
    // start limits, so a plain (0, 0) is returned.
    return any ? std::pair<T, T>(lo, hi) : std::pair<T, T>(T(0), T(0));
}

/// Memory for the elements of an image, or OutOfMemory naming the image that could not be had.
template <typename T>
std::unique_ptr<T[], Memory::Free> allocateElements(const ImageDescriptor& d)
{
    try
    {
        return Memory::allocateArray<T>(d.numElements());
    }
    catch (const std::bad_alloc&)
    {
        const int channels = d.channels();
        throw OutOfMemory(fmt::format("no memory for an image of {} {} voxels ({} channel{}, {})",
                                      gridText(d.width(), d.height(), d.slices()),
                                      pixelTypeString(Utils::imageTypeId<T>()), channels, channels == 1 ? "" : "s",
                                      byteSizeText(static_cast<double>(d.numElements()) * sizeof(T))));
    }
}

// Tests the descriptor after its pixel type was adapted, but reports the one the caller gave,
// which is the one they can recognise.
void checkValid(const ImageDescriptor& given, const ImageDescriptor& typed)
{
    if (!typed.isValid())
        throw std::invalid_argument("Invalid image descriptor: " + pixelTypeString(given.pixelType()) + " " +
                                    std::to_string(given.width()) + "x" + std::to_string(given.height()) + "x" +
                                    std::to_string(given.slices()) + " with " + std::to_string(given.channels()) +
                                    " channels");
}

} // namespace

template <typename T>
TypedImage<T>::TypedImage(const ImageDescriptor& descriptor, bool zeroed) : MemImage(withType<T>(descriptor))
{
    checkValid(descriptor, m_descriptor);
    const size_t n = m_descriptor.numElements();
    // The allocation comes with another deleter type than m_data has, so ownership is passed on as
    // a raw pointer. Should the allocation throw, m_data has not been touched.
    m_data.reset(allocateElements<T>(m_descriptor).release());
    if (zeroed)
        std::memset(m_data.get(), 0, n * sizeof(T));
}

// Uses the caller's elements without copying them. Their number cannot be checked here: data must
// point to at least as many as the descriptor calls for.
template <typename T>
TypedImage<T>::TypedImage(const ImageDescriptor& descriptor, T* data, std::shared_ptr<void> owner)
    : MemImage(withType<T>(descriptor))
{
    checkValid(descriptor, m_descriptor);
    if (!data || !owner)
        throw std::invalid_argument("An adopted image needs its elements and their owner");
    // Reading a T through a misaligned pointer is undefined behaviour; for a 4-byte aligned type,
    // an address that leaves remainder 2 is refused.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) != 0)
        throw std::invalid_argument("The elements of an adopted " + pixelTypeString(m_descriptor.pixelType()) +
                                    " image are not aligned for their type");
    // The owner is held by the deleter, which ties the lifetime of the foreign memory to m_data.
    m_data = std::unique_ptr<T[], Release>(data, Release{std::move(owner)});
}

// A copy always gets memory of its own, also when the source had adopted its elements, so it does
// not depend on their owner.
template <typename T>
TypedImage<T>::TypedImage(const TypedImage& other) : MemImage(other)
{
    const size_t n = m_descriptor.numElements();
    m_data.reset(allocateElements<T>(m_descriptor).release());
    std::memcpy(m_data.get(), other.m_data.get(), n * sizeof(T));
}

// The elements are left uninitialised and must be written before they are read; zeros() is the
// variant that clears them.
template <typename T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::create(const ImageDescriptor& descriptor)
{
    return std::unique_ptr<TypedImage>(new TypedImage(descriptor, false));
}

template <typename T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::zeros(const ImageDescriptor& descriptor)
{
    return std::unique_ptr<TypedImage>(new TypedImage(descriptor, true));
}

template <typename T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::adopt(const ImageDescriptor& descriptor, T* data,
                                                    std::shared_ptr<void> owner)
{
    return std::unique_ptr<TypedImage>(new TypedImage(descriptor, data, std::move(owner)));
}

template <typename T>
TypedImage<T>* TypedImage<T>::cast(MemImage* image)
{
    return holds<T>(image) ? static_cast<TypedImage*>(image) : nullptr;
}

template <typename T>
const TypedImage<T>* TypedImage<T>::cast(const MemImage* image)
{
    return holds<T>(image) ? static_cast<const TypedImage*>(image) : nullptr;
}

// The result shares ownership with the given pointer, so the image lives as long as either does.
template <typename T>
std::shared_ptr<TypedImage<T>> TypedImage<T>::cast(const std::shared_ptr<MemImage>& image)
{
    return holds<T>(image.get()) ? std::static_pointer_cast<TypedImage>(image) : nullptr;
}

template <typename T>
std::unique_ptr<MemImage> TypedImage<T>::clone() const
{
    return std::unique_ptr<MemImage>(new TypedImage(*this));
}

template <typename T>
void TypedImage<T>::fill(T value)
{
    T* p = m_data.get();
    // A signed count suits the OpenMP loop, and small images are filled by one thread, where
    // starting a team would cost more than it gains.
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(numElements());
#pragma omp parallel for schedule(static) if (n > 65536)
    for (std::ptrdiff_t i = 0; i < n; ++i)
        p[i] = value;
}

template <typename T>
std::pair<T, T> TypedImage<T>::getRange() const
{
    return rangeOf(m_data.get(), numElements(), 1, 0);
}

template <typename T>
std::pair<T, T> TypedImage<T>::getRange(int channel) const
{
    if (channel < 0 || channel >= channels())
        return {T(0), T(0)};
    // Channels are interleaved, so one channel is read with one value per pixel and the channel
    // count as stride.
    return rangeOf(m_data.get(), m_descriptor.numPixels(), static_cast<size_t>(channels()),
                   static_cast<size_t>(channel));
}

// The member definitions are visible only in this file, so a pixel type has to be in this macro's
// list for its TypedImage to link.
RAVELITH_INSTANTIATE_FOR_PIXEL_TYPES(template class, TypedImage);

} // namespace Ravelith

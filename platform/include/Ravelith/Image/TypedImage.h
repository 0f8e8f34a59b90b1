#pragma once

#include <Ravelith/Core/Memory.h>
#include <Ravelith/Image/MemImage.h>

#include <memory>
#include <utility>

namespace Ravelith {

/// A memory image with elements of type T, one of the element types of PixelTypeList (TypedImage<float> also holds
/// HFLOAT images).
template <typename T>
class TypedImage : public MemImage
{
    static_assert(PixelTypeList::contains<T>, "the element type of a pixel type");

public:
    using value_type = T;

    /// A new image of the descriptor with the pixel type of T (an HFLOAT descriptor stays HFLOAT for float);
    /// contents undefined. Throws std::invalid_argument for a descriptor that is not valid.
    static std::unique_ptr<TypedImage> create(const ImageDescriptor& descriptor);
    /// The same with every element 0.
    static std::unique_ptr<TypedImage> zeros(const ImageDescriptor& descriptor);
    /// An image of the descriptor over memory it does not allocate: the descriptor's elements from `data` on, kept
    /// valid by `owner`, which the image holds until it is destroyed (a tensor of a network library, say). The
    /// image may write into the memory, so no one else may use it while the image lives. clone() copies into
    /// memory of its own. Throws std::invalid_argument for a descriptor that is not valid, a null `data` or
    /// `owner`, or `data` not aligned for T.
    static std::unique_ptr<TypedImage> adopt(const ImageDescriptor& descriptor, T* data, std::shared_ptr<void> owner);

    /// Down-casts when the image holds elements of type T; null otherwise (also for null).
    static TypedImage* cast(MemImage* image);
    static const TypedImage* cast(const MemImage* image);
    static std::shared_ptr<TypedImage> cast(const std::shared_ptr<MemImage>& image);

    std::unique_ptr<MemImage> clone() const override;

    T* pointer() { return m_data.get(); }
    const T* pointer() const { return m_data.get(); }
    void* data() override { return m_data.get(); }
    const void* data() const override { return m_data.get(); }

    /// Element by linear index over width, height, slices and channels (no bounds check).
    T value(size_t index) const { return m_data[index]; }
    void setValue(size_t index, T value) { m_data[index] = value; }
    /// Element of pixel (x, y, z), channel c (no bounds check).
    T value(int x, int y, int z = 0, int c = 0) const { return m_data[linearIndex(x, y, z, c)]; }
    void setValue(int x, int y, int z, int c, T value) { m_data[linearIndex(x, y, z, c)] = value; }
    size_t linearIndex(int x, int y, int z = 0, int c = 0) const
    {
        return voxelIndex(x, y, z, descriptor().dimensions()) * static_cast<size_t>(channels()) +
               static_cast<size_t>(c);
    }
    double valueAsDouble(size_t index) const override { return static_cast<double>(m_data[index]); }

    /// Sets every element.
    void fill(T value);
    /// Smallest and largest stored element (NaN ignored); (0, 0) when there is no number.
    std::pair<T, T> getRange() const;
    /// The same for one channel.
    std::pair<T, T> getRange(int channel) const;

private:
    /// Releases the elements: drops their owner when they were adopted, frees them otherwise.
    struct Release
    {
        std::shared_ptr<void> owner;
        void operator()(T* data) const noexcept
        {
            if (!owner)
                Memory::Free()(data);
        }
    };

    TypedImage(const ImageDescriptor& descriptor, bool zeroed);
    TypedImage(const ImageDescriptor& descriptor, T* data, std::shared_ptr<void> owner);
    TypedImage(const TypedImage& other);

    std::unique_ptr<T[], Release> m_data;
};

RAVELITH_INSTANTIATE_FOR_PIXEL_TYPES(extern template class, TypedImage);

} // namespace Ravelith

#pragma once

#include <Ravelith/Image/Image.h>

#include <memory>

namespace Ravelith {

/// An image in main memory: elements of the pixel type (float for HFLOAT), channels interleaved, x fastest:
/// element ((z·H + y)·W + x)·C + c. Every memory image is a TypedImage<T>; MemImage is the type-erased view.
class MemImage : public Image
{
public:
    ~MemImage() override;

    /// A new image of the descriptor, of the matching TypedImage type; contents undefined.
    /// Throws std::invalid_argument for a descriptor that is not valid (ImageDescriptor::isValid).
    static std::unique_ptr<MemImage> create(const ImageDescriptor& descriptor);
    /// The same with every element 0.
    static std::unique_ptr<MemImage> zeros(const ImageDescriptor& descriptor);

    /// An independent copy with the same descriptor and contents.
    virtual std::unique_ptr<MemImage> clone() const = 0;

    virtual void* data() = 0;
    virtual const void* data() const = 0;
    size_t byteSize() const { return m_descriptor.byteSize(); }
    size_t numElements() const { return m_descriptor.numElements(); }

    /// Copies the elements of another image with the same pixel layout; false (nothing copied) otherwise.
    bool copyPixelsFrom(const MemImage& other);
    /// Element i read as double.
    virtual double valueAsDouble(size_t index) const = 0;

    bool isGpu() const override { return false; }

protected:
    explicit MemImage(const ImageDescriptor& descriptor) : Image(descriptor) {}
    MemImage(const MemImage&) = default;
};

} // namespace Ravelith

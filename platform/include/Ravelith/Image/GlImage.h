#pragma once

#include <Ravelith/Image/MemImage.h>

#include <memory>

namespace Ravelith {

/// The GPU representation of an image. There is no GPU in this build: the texture is kept in memory, but the
/// object is a GPU copy in every other respect (SharedImage::hasGl, synchronisation).
class GlImage : public Image
{
public:
    /// A texture of the descriptor. With data, the texture is filled from it (numElements elements of the
    /// memory element type); without, it holds zeros. The integer is the mipmap level (only 0 is kept).
    explicit GlImage(const ImageDescriptor& descriptor, int level = 0, const void* data = nullptr);
    GlImage(PixelType type, int width, int height, int slices, int channels, int level = 0, const void* data = nullptr);
    /// A texture holding a copy of the memory image.
    explicit GlImage(const MemImage& image);
    GlImage(const GlImage& other);
    ~GlImage() override;

    bool isGpu() const override { return true; }

    /// Copies the texture into a new memory image.
    std::unique_ptr<MemImage> download() const;
    /// Replaces the texture by the memory image's contents and descriptor.
    void upload(const MemImage& image);

    /// The texture contents (the stand-in for the GPU memory).
    const MemImage& texture() const { return *m_texture; }
    MemImage& texture() { return *m_texture; }

private:
    std::unique_ptr<MemImage> m_texture;
};

} // namespace Ravelith

#pragma once

#include <Ravelith/Image/ImageDescriptor.h>

namespace Ravelith::ImageMath {

/// Where an expression may be evaluated; a tree takes the minimum over its nodes.
enum class DeviceStrategy : int
{
    CPU = 0,            ///< CPU only
    GPU = 1,            ///< try the GPU even when the destination has no GPU copy yet
    GPUIfAvailable = 2, ///< try the GPU only when the destination already has a GPU copy
};

/// Magnification filter of image leaves (OpenGL codes); only the GPU samples between pixels.
enum class MagFilter : int
{
    Nearest = 9728,
    Linear = 9729,
};

/// What image leaves read outside their image (OpenGL codes).
enum class Wrap : int
{
    ClampToEdge = 33071,
    ClampToBorder = 33069,
};

/// The descriptor face of every expression node: what it produces, over how many images, and where.
class ExprInterface
{
public:
    virtual ~ExprInterface() = default;
    /// The descriptor of the node's output (for an image set: of the image that stands for the set).
    virtual ImageDescriptor imgDesc() const = 0;
    /// Number of images the node spans; 0 for constants only.
    virtual int numImgs() const = 0;
    virtual DeviceStrategy deviceStrategy() const = 0;
};

/// True when an image of this descriptor can be a texture: at most 4 channels and not double, int32 or uint32.
bool textureCompatible(const ImageDescriptor& desc);

/// The strategy of an image leaf over an image of this descriptor.
inline DeviceStrategy leafDeviceStrategy(const ImageDescriptor& desc)
{
    return textureCompatible(desc) ? DeviceStrategy::GPUIfAvailable : DeviceStrategy::CPU;
}

} // namespace Ravelith::ImageMath

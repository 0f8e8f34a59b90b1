#include <RavelithML/imagemath/ImageAccess.h>

namespace Ravelith::ImageMath::internal {

std::unique_ptr<SharedImage> newImage(const ImageDescriptor& descriptor, DeviceStrategy)
{
    // The GPU does not evaluate expressions in this build, so new images are memory images that the CPU
    // evaluation fills; a GPU copy is made from them when one is asked for.
    return std::make_unique<SharedImage>(descriptor);
}

} // namespace Ravelith::ImageMath::internal

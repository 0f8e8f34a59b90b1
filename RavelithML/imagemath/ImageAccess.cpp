#include <RavelithML/imagemath/ImageAccess.h>

#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/GlImage.h>

namespace Ravelith::ImageMath::internal {

std::unique_ptr<SharedImage> newImage(const ImageDescriptor& descriptor, DeviceStrategy strategy)
{
    if (strategy != DeviceStrategy::CPU && GL::ContextManager::hasCurrent())
        return std::make_unique<SharedImage>(std::make_shared<GlImage>(descriptor));
    return std::make_unique<SharedImage>(descriptor);
}

} // namespace Ravelith::ImageMath::internal

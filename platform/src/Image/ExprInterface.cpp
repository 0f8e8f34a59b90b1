/*
 * Accepts at most four channels and rejects three pixel type codes, whatever the image size.
 */
#include <Ravelith/Image/ExprInterface.h>

namespace Ravelith::ImageMath {

bool textureCompatible(const ImageDescriptor& desc)
{
    const int type = static_cast<int>(desc.pixelType());
    return desc.channels() <= 4 && type != 5130 && type != 5124 && type != 5125;
}

} // namespace Ravelith::ImageMath

/*
 * Settles whether GPU or CPU handles a set in two stages: first the requested device against the
 * current OpenGL state, then the format of each image. A refusal in the first stage is silent. In
 * the second, the first unsuitable image ends the scan, so at most one report is made.
 */
#include <RavelithML/data/DeviceChoice.h>

#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowChannelBatchOnGPU,
                    const std::function<void(std::string&&)>& report)
{
    if (!images || images->empty())
        return false;

    switch (device)
    {
        // No context is checked for this choice, but the image formats below can still turn it
        // down.
        case ComputingDevice::ForceGPU: break;
        case ComputingDevice::GPUIfOpenGl:
            if (!GL::ContextManager::hasCurrent())
                return false;
            break;
        case ComputingDevice::GPUIfGlImage:
            if (!GL::ContextManager::hasCurrent() || !images->hasGl(-1))
                return false;
            break;
        // ForceCPU ends here, as does a number that stringToDevice cast to a value without an
        // enumerator.
        default: return false;
    }

    for (const auto& image : images->images())
    {
        const ImageDescriptor& d = image->descriptor();
        const char* reason = nullptr;
        if (!allowChannelBatchOnGPU && d.channels() > 4)
            reason = "with more than 4 channels.";
        else if (d.dimension() == 1)
            reason = "with only 1 dimension.";
        else if (d.pixelType() == PixelTypes::INT)
            reason = "of type 'Int'.";
        else if (d.pixelType() == PixelTypes::UINT)
            reason = "of type 'UInt'.";
        else if (d.pixelType() == PixelTypes::DOUBLE)
            reason = "of type 'Double'.";
        if (reason)
        {
            // Without a receiver the fallback simply goes unreported.
            if (report)
                report(std::string("has to use fallback to CPU, encountered ") + reason);
            return false;
        }
    }
    return true;
}

} // namespace Ravelith::ML

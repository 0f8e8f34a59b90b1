#pragma once

#include <RavelithML/data/ImageSetUtils.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <memory>
#include <vector>

namespace LabelTesting {

using namespace Ravelith;

/// A frame of the sizes holding the values in memory order (channel, x, y, slice), as the pixel type holds them.
inline std::shared_ptr<MemImage> frame(PixelType type, int width, int height, int slices,
                                       const std::vector<double>& values, int channels = 1)
{
    std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(type, width, height, slices, channels));
    Utils::dispatchPixelType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* data = static_cast<T*>(image->data());
            for (size_t i = 0; i < values.size() && i < image->descriptor().numElements(); ++i)
                data[i] = static_cast<T>(values[i]);
        },
        [] {});
    return image;
}

/// A set of one frame; a label map (modality LABEL) tagged as target when asked.
inline std::shared_ptr<SharedImageSet> set(PixelType type, int width, int height, const std::vector<double>& values,
                                           bool labelMap = false, bool target = false)
{
    auto result = std::make_shared<SharedImageSet>();
    result->add(frame(type, width, height, 1, values));
    if (labelMap)
        result->setModality(Data::LABEL);
    if (target)
        ML::tagAsTarget(*result);
    return result;
}

/// The values of frame f as doubles (stored values, no intensity mapping).
inline std::vector<double> values(const SharedImageSet& images, int f = 0)
{
    const MemImage* image = images.mem(f);
    std::vector<double> result;
    for (size_t i = 0; i < image->descriptor().numElements(); ++i)
        result.push_back(image->valueAsDouble(i));
    return result;
}

} // namespace LabelTesting

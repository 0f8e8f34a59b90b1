#pragma once

#include <Ravelith/Image/ImageDescriptor.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <memory>

namespace Ravelith::ML::test {

/// A float image set of the given frames, every voxel of frame f holding value + f.
inline std::shared_ptr<SharedImageSet> floatImages(int width, int height, int slices, int frames = 1,
                                                   float value = 1.0f)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        std::shared_ptr<MemImage> image = MemImage::create(ImageDescriptor(PixelTypes::FLOAT, width, height, slices));
        auto* data = static_cast<float*>(image->data());
        for (size_t i = 0; i < image->numElements(); ++i)
            data[i] = value + static_cast<float>(f);
        set->add(image);
    }
    return set;
}

} // namespace Ravelith::ML::test

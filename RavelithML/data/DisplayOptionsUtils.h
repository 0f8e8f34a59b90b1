#pragma once

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

/// Calls f with the set's DisplayOptions2d and then its DisplayOptions3d; a missing one is added first.
template <typename F>
void forEachDisplayOptions(SharedImageSet& images, F&& f)
{
    f(images.components().getOrCreate<DisplayOptions2d>(&images));
    f(images.components().getOrCreate<DisplayOptions3d>(&images));
}

} // namespace Ravelith::ML

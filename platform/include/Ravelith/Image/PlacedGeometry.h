#pragma once

#include <Ravelith/Image/ImageDescriptorWorld.h>

namespace Ravelith {

class SharedImageSet;

/// The grid of frame `index` where its set places it: a tracked set places its frames through the tracking in use,
/// any other set by each image's own matrix.
ImageDescriptorWorld placedGeometry(const SharedImageSet& set, int index);

} // namespace Ravelith

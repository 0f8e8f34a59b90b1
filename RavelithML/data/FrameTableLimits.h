#pragma once

#include <cstddef>

namespace Ravelith::ML {

// Sizes of the tables of frames and channels that keypoint and box sets are made of, when the sizes come from
// outside (a file, a label of a point cloud): beyond them a reader or a conversion gives no result instead of an
// allocation that exhausts memory.

/// The largest frame count, frame index and channel index the readers accept.
constexpr int maxFramesOrChannels = 100000;

/// The most channels, summed over all frames, of a table read from a file.
constexpr size_t maxFrameTableCells = 10'000'000;

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/data/DataItem.h>

namespace Ravelith::ML {

/// Item predicates for filtering training data: true keeps the item. Registered as "is_empty" (isNotEmpty),
/// "has_zero_input_image" (hasNonZeroInputImage) and "has_zero_target_image" (hasNonZeroTargetImage), named after
/// what a filter by that name removes.

/// The item holds at least one element.
bool isNotEmpty(const DataItem& item);
/// Every target image set of the item has a finite, non-zero sum of absolute values over all its images and
/// channels (values read through each image's shift and scale). Sets without images are skipped; an element
/// stored under several names is examined once.
bool hasNonZeroTargetImage(const DataItem& item);
/// The same test over the image sets that are not targets.
bool hasNonZeroInputImage(const DataItem& item);

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/data/Enumerations.h>

#include <functional>
#include <string>

namespace Ravelith {
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

/// Whether image arithmetic on the set should run on the GPU. A fallback to the CPU caused by an image of the set
/// is explained once through report (skipped when report is empty).
bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowChannelBatchOnGPU,
                    const std::function<void(std::string&&)>& report);

} // namespace Ravelith::ML

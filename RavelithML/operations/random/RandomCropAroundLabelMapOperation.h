#pragma once

#include <RavelithML/operations/cropping/CropAroundLabelMapOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

namespace Ravelith::ML {

/// Crops around one label value of the item's single label map, chosen with equal chance among the values present.
class RandomCropAroundLabelMapOperation : public RandomOperation<CropAroundLabelMapOperation>
{
public:
    explicit RandomCropAroundLabelMapOperation(int margin = 1, bool reorder = false);
    ~RandomCropAroundLabelMapOperation() override;

    /// Picks the label value to crop around from the one target image element of the item.
    void randomizeOperation(const DataItem& item) override;
    using RandomOperation<CropAroundLabelMapOperation>::randomizeOperation;
};

} // namespace Ravelith::ML

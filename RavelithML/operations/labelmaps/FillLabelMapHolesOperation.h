#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Fills the holes of one label value in label maps, in place, through the segmentation plug-in's
/// "Seg.FillLabelmapHoles" algorithm (created anew for every set). Applies to label elements by default and runs
/// on the CPU only; its messages carry the name "LabelMapFillHolesOperation".
class FillLabelMapHolesOperation : public Operation
{
public:
    explicit FillLabelMapHolesOperation(int labelValue = 1);
    ~FillLabelMapHolesOperation() override;

    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    AdvancedParameter<int, Operation> label_value;
};

} // namespace Ravelith::ML

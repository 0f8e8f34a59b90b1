#pragma once

#include <RavelithML/operations/channels/SetModalityOperation.h>

namespace Ravelith::ML {

/// SetModalityOperation fixed to the label-map modality and applied to the label elements.
class SetLabelModalityOperation : public SetModalityOperation
{
public:
    explicit SetLabelModalityOperation(const std::vector<std::string>& labelNames = {})
        : SetModalityOperation(Data::LABEL, labelNames)
    {
        m_name = "SetLabelModalityOperation";
        m_processingPolicy = OnlyLabels;
    }
    ~SetLabelModalityOperation() override = default;
};

} // namespace Ravelith::ML

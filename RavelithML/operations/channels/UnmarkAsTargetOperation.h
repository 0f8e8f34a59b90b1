#pragma once

#include <RavelithML/operations/channels/TagDataElementOperation.h>

namespace Ravelith::ML {

/// Removes the target tag from the elements named by "apply_to".
class UnmarkAsTargetOperation : public TagDataElementOperation
{
public:
    explicit UnmarkAsTargetOperation(const std::vector<std::string>& fields = {})
        : TagDataElementOperation(fields, false)
    {
        m_name = "UnmarkAsTargetOperation";
    }
    ~UnmarkAsTargetOperation() override = default;
};

} // namespace Ravelith::ML

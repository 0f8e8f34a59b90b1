#pragma once

#include <RavelithML/operations/channels/TagDataElementOperation.h>

namespace Ravelith::ML {

/// Tags the elements named by "apply_to" as targets.
class MarkAsTargetOperation : public TagDataElementOperation
{
public:
    explicit MarkAsTargetOperation(const std::vector<std::string>& fields = {}) : TagDataElementOperation(fields, true)
    {
        m_name = "MarkAsTargetOperation";
    }
    ~MarkAsTargetOperation() override = default;
};

} // namespace Ravelith::ML

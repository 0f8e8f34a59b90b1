#pragma once

#include <RavelithML/operations/Operation.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Adds the target tag to (or removes it from) the elements named by "apply_to", of any kind. Names that are
/// not in the item are skipped; without a field list it only warns.
class TagDataElementOperation : public Operation
{
public:
    TagDataElementOperation(const std::vector<std::string>& fields, bool tag);
    ~TagDataElementOperation() override;
    bool selectsByPolicy() const override { return false; }

    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return false; }

    bool removesTag() const { return m_removeTag; }

private:
    bool m_removeTag;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/Operation.h>

namespace Ravelith::ML {

/// Negates the intensities of images and vectors in place and negates the level of the set's 2-D and 3-D
/// display options (adding them when missing), so that applying it twice restores both.
class InvertOperation : public Operation
{
public:
    InvertOperation();
    ~InvertOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith::ML {

/// Writes an inverted display into the pixel values of single-channel images: when the set's display options
/// (DisplayOptions2d, else DisplayOptions3d) say it is shown inverted, every value v becomes (max - v) + min,
/// with the minimum and maximum of the whole set in real units, and the inversion flags are cleared. Window
/// and level stay. A set that is not shown inverted comes back unchanged; so does an empty set, flags
/// included (there is nothing to bake, and its display stays as it was asked for).
class BakePhotometricInterpretationOperation : public Operation
{
public:
    BakePhotometricInterpretationOperation();
    ~BakePhotometricInterpretationOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
};

} // namespace Ravelith::ML

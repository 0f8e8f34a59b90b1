#pragma once

#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith::ML {

/// Turns every image of a set into a one-channel image of the mean of its channels, in a new set (sets
/// without a multi-channel image come back as they are). Each output image keeps the input's pixel type,
/// grid, spacing, shift and scale, matrix, modality and deformation; it lives on the GPU when useGPU holds for
/// the set, else in memory. The mean is computed in double and stored once, so integer images hold the rounded
/// mean whatever their channel count.
class ConvertToGrayOperation : public Operation
{
public:
    ConvertToGrayOperation();
    ~ConvertToGrayOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
};

} // namespace Ravelith::ML

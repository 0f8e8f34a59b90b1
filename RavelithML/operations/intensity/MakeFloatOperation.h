#pragma once

#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith {
class MemImage;
template <typename T>
class TypedImage;
} // namespace Ravelith

namespace Ravelith::ML {

/// Converts images and vectors to float images holding the same real intensities under shift 0 and scale 1.
///
/// The result is a new set (the input is never written): image i made from input image i, with its sizes,
/// channels, spacing, matrix, mask and deformation and the input set's modality and set-level data. A set that
/// is already float with shift 0 and scale 1 everywhere is returned itself. The deprecated key
/// "apply_to_label" chooses the processing policy (true: everything) unless "processing_policy" is given too.
class MakeFloatOperation : public Operation
{
public:
    MakeFloatOperation();
    ~MakeFloatOperation() override;

    bool configure(const Properties& properties) override;
    bool readsApplyToLabel() const override { return true; }
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

protected:
    /// The float image made from the memory copy of input image `index` on the CPU path: the same real values
    /// under shift 0 and scale 1, spacing kept. Users of the conversion that go on to change every value may
    /// write their result straight into a new image of the same kind here instead.
    virtual std::unique_ptr<TypedImage<float>> convert(int index, const MemImage& from) const;
};

} // namespace Ravelith::ML

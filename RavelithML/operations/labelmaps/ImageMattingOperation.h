#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith {
class ImageMattingAlgorithm;
}

namespace Ravelith::ML {

/// Refines label or matte sets in place by image matting through the host's ImageMattingAlgorithm, guided by
/// the set that the processed set's own ReferenceImageDataComponent names (never by another element of the
/// item). The algorithm is created at the first set and re-targeted for every later one. Applies to label
/// elements by default.
class ImageMattingOperation : public Operation
{
public:
    explicit ImageMattingOperation(int imgSize = 0, int kernelSize = 101, float epsilon = 0.01f, int numIters = 1);
    ~ImageMattingOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// The algorithm in use, null before the first set that got through to it.
    const ImageMattingAlgorithm* algorithm() const { return m_algorithm.get(); }

    AdvancedParameter<int, Operation> img_size;
    AdvancedParameter<int, Operation> kernel_size;
    AdvancedParameter<float, Operation> epsilon;
    AdvancedParameter<int, Operation> num_iters;

private:
    mutable std::unique_ptr<ImageMattingAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML

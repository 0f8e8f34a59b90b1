/*
 * Runs image matting on one set at a time, with a second set as the guide. The constructor
 * declares and fills the parameters; processImages then checks the input, finds the guide among
 * the set's own components, hands both sets to a cached algorithm and returns the pointer it was
 * given. The algorithm is a mutable member reused by successive calls, so calls on one object must
 * not overlap.
 */
#include <RavelithML/operations/labelmaps/ImageMattingOperation.h>

#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/ImageMattingAlgorithm.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ImageMattingOperation::ImageMattingOperation(int imgSize, int kernelSize, float epsilonValue, int numIters)
    : Operation("ImageMattingOperation", OnlyLabels)
    , img_size("img_size", 0, this, ParamRequired::Yes)
    , kernel_size("kernel_size", 101, this, ParamRequired::Yes)
    , epsilon("epsilon", 0.01f, this, ParamRequired::Yes)
    , num_iters("num_iters", 1, this)
{
    epsilon.setFiniteOnly();
    // The matting filters the images at their own size: the size is required, and kept, but changes nothing.
    img_size.addEffect({"not used: the matting works on the images at their own size",
                        [](const Properties&, const std::string&) {
                            return std::string("the matting works on the images at their own size, whatever this "
                                               "setting");
                        }});
    // The arguments replace the defaults declared above: ImageMattingOperation(0, 51) gives a
    // kernel size of 51 and leaves epsilon at 0.01 and num_iters at 1.
    img_size.setValue(imgSize);
    kernel_size.setValue(kernelSize);
    epsilon.setValue(epsilonValue);
    num_iters.setValue(numIters);
}

// The algorithm goes before the parameters and the base.
ImageMattingOperation::~ImageMattingOperation()
{
    m_algorithm.reset();
}

std::shared_ptr<SharedImageSet> ImageMattingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    // Null and empty sets go back untouched, before the component lookup dereferences the pointer.
    if (inputIsEmptyOrNull(images.get()))
        return images;
    const auto* component = images->components().get<ReferenceImageDataComponent>();
    if (!component)
        throwOperationError("no ReferenceImageDataComponent found");
    const SharedImageSet* reference = component->image();
    if (!reference)
        throwOperationError("no valid reference in ReferenceImageDataComponent");
    if (images->size() == 0 || reference->size() == 0)
        throwOperationError("empty image set provided");

    // Reuse swaps only the inputs; the settings below are written before each compute(), so a
    // parameter changed between two sets takes effect on the next one.
    if (m_algorithm)
        m_algorithm->setInputs(reference, images.get());
    else
        m_algorithm = std::make_unique<ImageMattingAlgorithm>(reference, images.get());
    m_algorithm->setUseGPU(useGPU(images.get()));
    m_algorithm->setClampOutput(true);
    m_algorithm->setParameters(img_size.value(), kernel_size.value(), epsilon.value(), num_iters.value());
    m_algorithm->compute();
    // The status is what tells a failed run from a finished one here; on failure the caller gets
    // an exception instead of the set.
    if (m_algorithm->status() != Algorithm::Success)
        throwOperationError("Image matting algorithm failed.");
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ImageMattingOperation);

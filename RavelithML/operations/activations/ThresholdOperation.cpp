#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/imagemath/PixelTypes.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/activations/ThresholdOperation.h>
#include <RavelithML/operations/activations/ThresholdOperationTrees.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

namespace Ravelith::ML {

ThresholdOperation::ThresholdOperation(double value, bool toUbyte)
    : Operation("ThresholdOperation", EverythingButLabels)
    , p_value("value", 0.0, this, ParamRequired::Yes, "threshold")
    , p_toUbyte("to_ubyte", false, this)
{
    // An infinite threshold gives an all-zero or an all-one mask; a configuration refuses a NaN one.
    p_value.setRefusesNaN();
    p_value.setValue(value);
    p_toUbyte.setValue(toUbyte);
}

ThresholdOperation::~ThresholdOperation() = default;

namespace {

/// Whether the CPU reads images of this pixel type.
bool handledType(PixelType type)
{
    return ImageMath::dispatchPixelType(static_cast<int>(type), [](auto) {});
}

/// A new set without images of the input's attributes, with one uint8 image (shift 0, scale 1) per input
/// image, of its geometry and matrix.
std::shared_ptr<SharedImageSet> makeMaskSet(const SharedImageSet& input)
{
    std::shared_ptr<SharedImageSet> output = input.clone(SharedImageSet::NoImages);
    for (int i = 0; i < input.size(); ++i)
    {
        const SharedImage& from = *input.get(i);
        ImageDescriptor d = from.descriptor();
        d.setPixelType(PixelTypes::UBYTE);
        d.setShiftScale(0.0, 1.0);
        // An image that no comparison writes holds zeros rather than whatever the allocation held.
        auto memory = handledType(from.descriptor().pixelType()) ? TypedImage<uint8_t>::create(d)
                                                                 : TypedImage<uint8_t>::zeros(d);
        auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
        image->setMatrix(from.matrix());
        output->add(image);
    }
    return output;
}

} // namespace

std::shared_ptr<SharedImageSet> ThresholdOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (!input)
        return input;
    bool noUbyte = true, mapped = false;
    for (int i = 0; i < input->size(); ++i)
    {
        const ImageDescriptor& d = input->get(i)->descriptor();
        noUbyte = noUbyte && d.pixelType() != PixelTypes::UBYTE;
        mapped = mapped || !(d.shift() == 0.0) || !(d.scale() == 1.0);
    }
    std::shared_ptr<SharedImageSet> output = input;
    if ((p_toUbyte.value() && noUbyte) || mapped)
    {
        output = makeMaskSet(*input);
        prepareInputForDevice(*output);
    }
    prepareInputForDevice(*input);

    const double threshold = p_value.value();
    for (int j = 0; j < input->size(); ++j)
    {
        SharedImage& source = *input->get(j);
        ImageMath::dispatchPixelType(static_cast<int>(source.descriptor().pixelType()), [&](auto tag) {
            using T = typename decltype(tag)::type;
            ThresholdTrees::DestinationLeaf destination(*output->get(j));
            destination = ThresholdTrees::SourceLeaf<T>(source) > threshold;
        });
    }
    forEachDisplayOptions(*output, [](auto& options) { options.setWindowLevel(1.0, 0.5); });
    return output;
}

std::shared_ptr<SharedImageSet> ThresholdOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

// The comparisons of the integer types up to 16 bits; the others are in kernels/ThresholdKernels.cpp.
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, int8_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, uint8_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, int16_t);
RAVELITH_THRESHOLD_ASSIGNMENT(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, uint16_t);

RAVELITH_REGISTER_OPERATION(ThresholdOperation);

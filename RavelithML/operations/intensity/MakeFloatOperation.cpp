/*
 * Turns a set into plain float images through one path shared by images and vectors. processImages
 * first looks for sets it can hand back untouched, then builds a new set either by one expression
 * assignment over the whole set on the GPU or image by image through convert() on the CPU. Both
 * branches copy the per-image attributes with takeAttributes, so the results differ only in where
 * the pixels are computed.
 */
#include <RavelithML/operations/DeprecatedKeys.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperationTrees.h>

#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

MakeFloatOperation::MakeFloatOperation() : Operation("MakeFloatOperation", EverythingButLabels) {}

MakeFloatOperation::~MakeFloatOperation() = default;

bool MakeFloatOperation::configure(const Properties& properties)
{
    // The deprecated key is handled before the base class reads the properties, and a refusal here
    // ends the configuration.
    if (!configureApplyToLabel(*this, properties))
        return false;
    return Operation::configure(properties);
}

namespace {

/// Image i's placement in the set and its attributes on its converted image, with the set's modality.
void takeAttributes(SharedImage& to, int i, const SharedImageSet& set)
{
    const SharedImage& from = *set.get(i);
    to.setModality(set.modality());
    to.setMatrix(set.matrix(i));
    to.setMask(from.mask());
    to.setDeformation(from.deformation());
}

} // namespace

std::shared_ptr<SharedImageSet> MakeFloatOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;

    // One image that fails the test sends the whole set through conversion: two float images of
    // which one has scale 2 give two new images.
    bool converted = true;
    for (int i = 0; i < input->size(); ++i)
    {
        const ImageDescriptor& d = input->get(i)->descriptor();
        converted = converted && d.pixelType() == PixelTypes::FLOAT && d.shift() == 0.0 && d.scale() == 1.0;
    }
    if (converted)
        return input;

    std::shared_ptr<SharedImageSet> output = input->clone(SharedImageSet::NoImages);
    if (useGPU(input.get()))
    {
        for (int i = 0; i < input->size(); ++i)
        {
            SharedImage& from = *input->get(i);
            const ImageDescriptor& d = from.descriptor();
            // Allocated without pixel data; the assignment after the loop fills it.
            auto image = std::make_shared<SharedImage>(std::make_shared<GlImage>(PixelTypes::FLOAT, d.width(),
                                                                                 d.height(), d.slices(), d.channels(),
                                                                                 0, nullptr));
            takeAttributes(*image, i, *input);
            image->setSpacing(d.spacing(), d.isMetric());
            // Where the GPU declines, the engine evaluates into the memory copy.
            image->syncMem();
            output->add(image);
        }
        // Every image is converted, whatever frames the set has selected.
        const Selection selection = output->selection();
        // The cleared selection stays in force until the assignment has run, and only then is the
        // saved one put back.
        output->setSelection(Selection());
        MakeFloatTrees::FloatSetLeaf out(*output);
        out = MakeFloatTrees::SetLeaf(*input);
        output->setSelection(selection);
        return output;
    }

    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage& from = *input->get(i);
        // Unlike the GPU branch, no spacing is set here, so an override of convert() has to return
        // an image that already carries it.
        std::shared_ptr<MemImage> memory = convert(i, *from.mem());
        auto image = std::make_shared<SharedImage>(std::move(memory));
        takeAttributes(*image, i, *input);
        output->add(image);
    }
    return output;
}

std::unique_ptr<TypedImage<float>> MakeFloatOperation::convert(int, const MemImage& from) const
{
    return ImageProcessing::createFloat(from, ImageProcessing::RealValues);
}

std::shared_ptr<SharedImageSet> MakeFloatOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    // Goes through the virtual processImages, so an override of that method applies to vectors
    // too.
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

// Counterpart of the extern declaration in the trees header, for the assignment used in
// processImages.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::MakeFloatTrees::FloatSetLeaf,
                                          Ravelith::ML::MakeFloatTrees::SetLeaf);

RAVELITH_REGISTER_OPERATION(MakeFloatOperation);

/*
 * Reduces multi-channel images to the mean of their channels. processImages leaves early when no
 * image has more than one channel; otherwise it settles the device, makes a one-channel output for
 * each image and lets assignMean fill it before the matrix, modality and deformation are carried
 * over. Two to four channels have a written-out expression each, larger counts share a channel
 * sum, and the instantiations at the end compile these trees.
 */
#include <RavelithML/operations/photometric/ConvertToGrayOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/photometric/ConvertToGrayOperationTrees.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ConvertToGrayOperation::ConvertToGrayOperation() : Operation("ConvertToGrayOperation", EverythingButLabels) {}

ConvertToGrayOperation::~ConvertToGrayOperation() = default;

namespace {

/// The mean of the input's channels written into the one-channel output.
void assignMean(SharedImage& input, SharedImage& output)
{
    namespace Trees = ConvertToGrayTrees;
    const Trees::ImageLeaf x(input);
    Trees::ImageLeaf d(output);
    const int C = input.descriptor().channels();
    auto c = [&](unsigned long k) { return x.channels({k}); };
    // The brackets and the float divisor reproduce Mean2, Mean3 and Mean4 exactly, since the
    // kernels are instantiated for those types.
    switch (C)
    {
        // Reached when a set mixes one-channel and multi-channel images; a plain copy, so the
        // result still has an image for each input.
        case 1: d = c(0); break;
        case 2: d = (c(0) + c(1)) / Trees::Divisor(2.f); break;
        // Channels of 200, 250 and 30 give 480 / 3 = 160, although 480 itself would not fit an
        // 8-bit pixel.
        case 3: d = ((c(0) + c(1)) + c(2)) / Trees::Divisor(3.f); break;
        case 4: d = (((c(0) + c(1)) + c(2)) + c(3)) / Trees::Divisor(4.f); break;
        default:
            // Summed in double and stored once: partial sums stored in the pixel type would wrap.
            d = ImageMath::channelSum(x) / Trees::Divisor(static_cast<float>(C));
            break;
    }
}

} // namespace

std::shared_ptr<SharedImageSet> ConvertToGrayOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return nullptr;
    bool multiChannel = false;
    for (int i = 0; i < images->size(); ++i)
        multiChannel = multiChannel || images->get(i)->descriptor().channels() > 1;
    if (!multiChannel)
        return images;

    const bool gpu = useGPU(images.get());
    prepareInputForDevice(*images);
    std::shared_ptr<SharedImageSet> result = images->clone(SharedImageSet::NoImages);
    for (int i = 0; i < images->size(); ++i)
    {
        SharedImage& input = *images->get(i);
        ImageDescriptor descriptor = input.descriptor();
        descriptor.setChannels(1);
        std::shared_ptr<SharedImage> output;
        if (gpu)
        {
            output = std::make_shared<SharedImage>(std::make_shared<GlImage>(descriptor));
            // Where the GPU declines, the mean is written into the memory copy, which must exist for that.
            output->syncMem();
        }
        else
            output = std::make_shared<SharedImage>(descriptor);
        assignMean(input, *output);
        output->setMatrix(input.matrix());
        output->setModality(input.modality());
        output->setDeformation(input.deformation());
        result->add(output);
    }
    return result;
}

} // namespace Ravelith::ML

// Case 1 of assignMean needs no entry here: its view assignment is declared in ChannelCopy.h.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                          Ravelith::ML::ConvertToGrayTrees::Mean2);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                          Ravelith::ML::ConvertToGrayTrees::Mean3);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                          Ravelith::ML::ConvertToGrayTrees::Mean4);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ConvertToGrayTrees::ImageLeaf,
                                          Ravelith::ML::ConvertToGrayTrees::MeanN);

RAVELITH_REGISTER_OPERATION(ConvertToGrayOperation);

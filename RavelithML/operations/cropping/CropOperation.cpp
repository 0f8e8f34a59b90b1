/*
 * Cuts the same configured box out of each image of a set and returns the pieces in a new set. A
 * first pass resolves offset and size against each image's own dimensions and refuses what does
 * not fit; a second pass copies the voxels, on the GPU or in memory, and shifts the matrix to
 * match. Both passes use the same image index, so boxes[i] belongs to image i.
 */
#include <RavelithML/imagemath/BlockAssignments.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/cropping/CropOperation.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <vector>

namespace Ravelith::ML {

CropOperation::CropOperation(const Eigen::Vector3i& size, const Eigen::Vector3i& offset)
    : Operation("CropOperation", Everything)
    , p_size("size", Eigen::Vector3i::Zero(), this, ParamRequired::Yes, "crop_size")
    , p_offset("offset", Eigen::Vector3i::Zero(), this, ParamRequired::Yes, "crop_offset")
{
    p_size = size;
    p_offset = offset;
}

CropOperation::~CropOperation() = default;

std::shared_ptr<SharedImageSet> CropOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (!input)
        return input;

    // Every image's box, checked before anything is cropped.
    struct Box
    {
        Eigen::Vector3i offset;
        Eigen::Vector3i size;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < input->size(); ++i)
    {
        const Eigen::Vector3i d = input->get(i)->descriptor().dimensions();
        Eigen::Vector3i offset = p_offset.value();
        // A negative offset counts back from the end: -30 on an axis of 100 voxels becomes 70. One
        // further back than the axis is long, such as -120, is still negative afterwards and is
        // refused.
        for (int a = 0; a < 3; ++a)
            if (offset[a] < 0)
                offset[a] += d[a];
        if ((offset.array() < 0).any())
            throwOperationError(fmt::format("Resolved offset is negative. Crop offset: [{}, {}, {}]", offset.x(),
                                            offset.y(), offset.z()));
        // An offset equal to the dimension passes this test but leaves no room for a voxel: size
        // -1 then resolves to 0, and a positive size runs past the end, so a later test refuses
        // it.
        if ((offset.array() > d.array()).any())
            throwOperationError(
                fmt::format("Offset exceeds image dimensions. Image size: [{}, {}, {}], Crop offset: [{}, {}, {}]",
                            d.x(), d.y(), d.z(), offset.x(), offset.y(), offset.z()));
        Eigen::Vector3i size = p_size.value();
        // With 100 voxels and a resolved offset of 70, -1 becomes 30. Other negative sizes are not
        // resolved and fail the next test.
        for (int a = 0; a < 3; ++a)
            if (size[a] == -1)
                size[a] = d[a] - offset[a];
        if ((size.array() <= 0).any())
            throwOperationError(fmt::format("Resolved size is equal to zero. Crop size: [{}, {}, {}]", size.x(),
                                            size.y(), size.z()));
        // Added in 64 bits because a very large configured size plus the offset could overflow an
        // int and slip under the limit.
        const Eigen::Array3<long long> end = offset.cast<long long>().array() + size.cast<long long>().array();
        if ((end > d.cast<long long>().array()).any())
            throwOperationError(fmt::format(
                "Offset + size exceeds image dimensions. Image size: [{}, {}, {}], Offset + size: [{}, {}, {}]", d.x(),
                d.y(), d.z(), end.x(), end.y(), end.z()));
        boxes.push_back({offset, size});
    }

    std::shared_ptr<SharedImageSet> output = input->clone(SharedImageSet::NoImages);
    const bool gpu = useGPU(input.get());
    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage& source = *input->get(i);
        const Box& box = boxes[size_t(i)];
        std::shared_ptr<SharedImage> cropped;
        // The GPU path takes boxes with at most one axis of a single voxel: 64×64×1 qualifies,
        // while 64×1×1 is cut in memory.
        if (gpu && (box.size.array() == 1).count() <= 1)
        {
            ImageDescriptor descriptor = source.descriptor();
            descriptor.setDimensions(box.size);
            cropped = std::make_shared<SharedImage>(std::make_shared<GlImage>(descriptor));
            cropped->mem();
            // Where the GPU declines, the engine reads the source's memory copy.
            source.syncMem();
            // Written through a block view of the whole image, so that boxes one voxel thin along x or y have
            // the axis order of the source's block view.
            ImageMath::SharedBlockLeaf target = ImageMath::SharedImageLeaf(*cropped).block({0, 0, 0}, box.size);
            target = ImageMath::SharedImageLeaf(source).block(box.offset, box.size);
        }
        else
        {
            std::shared_ptr<MemImage> memory = ImageProcessing::createCropped(*source.mem(), box.size, box.offset);
            if (!memory)
                throwOperationError("Could not crop image");
            cropped = std::make_shared<SharedImage>(std::move(memory));
        }

        const ImageDescriptor& d = source.descriptor();
        cropped->setSpacing(d.spacing(), d.isMetric());
        // The box centre's offset from the image centre, in millimetres along the image axes.
        const Eigen::Vector3d centre =
            (box.size.cast<double>() * 0.5 + box.offset.cast<double>()).cwiseProduct(d.spacing()) - 0.5 * d.extent();
        Eigen::Matrix4d matrix = input->matrix(i);
        // The matrix takes world points to image coordinates measured from the image centre.
        // Subtracting the box centre makes a point formerly at 35 mm land at 0, the middle of the
        // cropped image, so the world positions stay put. The rotation part is unchanged because
        // the box is aligned with the image axes.
        matrix.block<3, 1>(0, 3) -= centre;
        cropped->setMatrix(matrix);
        cropped->setModality(source.modality());
        output->add(cropped);
    }
    return output;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(CropOperation);

/*
 * Stacks the 2D images of a set into one volume along a chosen axis. compute first checks the
 * parameters and that all frames share one layout, then allocates the volume, copies the frames in
 * as raw bytes and derives a matrix from the frames' poses. The result goes into a clone of the
 * input set, which waits in m_output until takeOutput.
 */
#include <Ravelith/Algorithm/CombineImagesAsVolumeAlgorithm.h>

#include "VolumeSlices.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <cmath>
#include <vector>

namespace Ravelith {

namespace {
constexpr const char* kCombineCategory = "CombineImagesAsVolumeAlgorithm";
}

CombineImagesAsVolumeAlgorithm::CombineImagesAsVolumeAlgorithm(SharedImageSet* input, double zSpacing)
    : m_input(input)
    , m_zSpacing(zSpacing)
{
}

CombineImagesAsVolumeAlgorithm::~CombineImagesAsVolumeAlgorithm() = default;

void CombineImagesAsVolumeAlgorithm::compute()
{
    // Dropped before the checks, so a refused run leaves no result of an earlier one behind.
    m_output.reset();
    auto refuse = [this](int status, const char* text) {
        Log::write(Log::Error, kCombineCategory, "{}", text);
        setStatus(status);
    };
    if (!m_input || m_input->empty())
        return refuse(IncompleteInput, "No input images to combine.");
    const int axis = p_axis.value();
    if (axis < 0 || axis > 2)
        return refuse(Error, "The axis must be 0, 1 or 2.");
    // The negated comparison also refuses NaN, and the second test refuses infinity.
    if (!(m_zSpacing > 0.0) || !std::isfinite(m_zSpacing))
        return refuse(Error, "The spacing between the images must be positive.");

    std::vector<MemImage*> frames;
    for (int i = 0; i < m_input->size(); ++i)
    {
        MemImage* frame = m_input->mem(i);
        if (!frame)
            return refuse(IncompleteInput, "An input image has no pixels.");
        frames.push_back(frame);
    }
    const ImageDescriptor& first = frames.front()->descriptor();
    if (first.slices() != 1)
        return refuse(Unsupported, "Only 2D images can be combined into a volume.");
    // The pixels are copied without conversion, so type, channels and size must agree. Shift and
    // scale must too, since the volume has one pair for all slices. Spacing is not compared: that
    // of frame 0 counts.
    for (const MemImage* frame : frames)
    {
        const ImageDescriptor& d = frame->descriptor();
        if (d.dimensions() != first.dimensions() || d.pixelType() != first.pixelType() ||
            d.channels() != first.channels() || d.shift() != first.shift() || d.scale() != first.scale())
            return refuse(Unsupported, "The images to combine must have the same size, pixel type and channels.");
    }

    const detail::VolumeSlicing slicing(axis);
    const int count = static_cast<int>(frames.size());
    ImageDescriptor volumeDescriptor = first;
    volumeDescriptor.setDimensions(slicing.volumeDimensions(first.dimensions(), count));
    // Starts uninitialised, so all three entries must be set: frame x and y go to the in-plane
    // axes, the frame number to the stacking axis.
    Eigen::Vector3d spacing;
    spacing[slicing.inPlane[0]] = first.spacing().x();
    spacing[slicing.inPlane[1]] = first.spacing().y();
    spacing[axis] = m_zSpacing;
    volumeDescriptor.setSpacing(spacing, first.isMetric());
    std::shared_ptr<MemImage> volume = MemImage::create(volumeDescriptor);
    if (!volume)
        return refuse(Error, "The volume could not be allocated.");

    const size_t pixelBytes = first.typeSize() * static_cast<size_t>(first.channels());
    auto* voxels = static_cast<unsigned char*>(volume->data());
    const Eigen::Vector3i volumeDims = volumeDescriptor.dimensions();
#pragma omp parallel for schedule(static) if (volumeDescriptor.byteSize() > 65536)
    // Threads need no lock as long as each n fills its own slice of the volume.
    for (int n = 0; n < count; ++n)
        slicing.copy(voxels, volumeDims, static_cast<unsigned char*>(frames[n]->data()), n, pixelBytes, true);

    // Oriented like frame 0 (its z axis along the stacking axis), centred on the mean of the frame centres.
    const Eigen::Matrix4d firstToWorld = m_input->matrixToWorld(0);
    Eigen::Matrix4d toWorld = firstToWorld;
    // Read from firstToWorld, not from toWorld, whose columns are overwritten one after another.
    // With axis 0, column 0 receives the old column 2 while the old column 0 is still needed
    // elsewhere.
    toWorld.col(slicing.inPlane[0]).head<3>() = firstToWorld.col(0).head<3>();
    toWorld.col(slicing.inPlane[1]).head<3>() = firstToWorld.col(1).head<3>();
    toWorld.col(axis).head<3>() = firstToWorld.col(2).head<3>();
    // The frame positions set only the centre, not the distances. Three frames centred at 0, 2 and
    // 10 mm along the normal have the mean 4; with a spacing of 2 mm their slices lie at 2, 4 and
    // 6 mm.
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (int i = 0; i < count; ++i)
        centre += m_input->matrixToWorld(i).col(3).head<3>();
    toWorld.col(3).head<3>() = centre / count;

    auto image = std::make_shared<SharedImage>(std::move(volume));
    image->setMatrixToWorld(toWorld);
    image->setModality(m_input->get(0)->modality());
    std::unique_ptr<SharedImageSet> output = m_input->clone(SharedImageSet::NoImages);
    // The volume has its own matrix, and the poses of the single frames no longer match the one
    // image in the set.
    if (auto* tracked = dynamic_cast<TrackedSharedImageSet*>(output.get()))
        tracked->setUseTracking(-1);
    output->add(std::move(image));
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList CombineImagesAsVolumeAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

/*
 * Splits the one volume of an image set into a separate image for each slice along a chosen axis.
 * compute() checks the input, allocates the frames, copies the voxels in parallel and then gives
 * each frame its own pose in world space. The finished set waits in m_output until takeOutput()
 * hands it over, while a refused run leaves m_output empty and sets a status that tells why.
 */
#include <Ravelith/Algorithm/ExtractImagesFromVolumeAlgorithm.h>

#include "VolumeSlices.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <vector>

namespace Ravelith {

namespace {
constexpr const char* kExtractCategory = "ExtractImagesFromVolumeAlgorithm";
}

ExtractImagesFromVolumeAlgorithm::ExtractImagesFromVolumeAlgorithm(SharedImageSet* input) : m_input(input) {}

ExtractImagesFromVolumeAlgorithm::~ExtractImagesFromVolumeAlgorithm() = default;

void ExtractImagesFromVolumeAlgorithm::compute()
{
    m_output.reset();
    auto refuse = [this](int status, const char* text) {
        Log::write(Log::Error, kExtractCategory, "{}", text);
        setStatus(status);
    };
    if (!m_input || m_input->empty() || !m_input->mem(0))
        return refuse(IncompleteInput, "No input volume to extract images from.");
    if (m_input->size() != 1)
        return refuse(Unsupported, "Images can only be extracted from a set holding one volume.");
    const int axis = p_axis.value();
    if (axis < 0 || axis > 2)
        return refuse(Error, "The axis must be 0, 1 or 2.");

    MemImage& volume = *m_input->mem(0);
    const ImageDescriptor& volumeDescriptor = volume.descriptor();
    const detail::VolumeSlicing slicing(axis);
    // One frame for each voxel along the cut axis: a volume of 256 x 200 x 40 cut along axis 2
    // gives 40 frames.
    const int count = volumeDescriptor.dimensions()[axis];
    ImageDescriptor frameDescriptor = volumeDescriptor;
    frameDescriptor.setDimensions(slicing.frameDimensions(volumeDescriptor.dimensions()));
    const Eigen::Vector3d& volumeSpacing = volumeDescriptor.spacing();
    // The third component is the distance between slices, so a frame keeps the thickness of the
    // slab it was cut from.
    frameDescriptor.setSpacing(Eigen::Vector3d(volumeSpacing[slicing.inPlane[0]], volumeSpacing[slicing.inPlane[1]],
                                               volumeSpacing[axis]),
                               volumeDescriptor.isMetric());

    // Allocation is finished before any copying, since the parallel loop below cannot return early
    // when a frame is missing.
    std::vector<std::shared_ptr<MemImage>> frames(static_cast<size_t>(count));
    for (auto& frame : frames)
    {
        frame = MemImage::create(frameDescriptor);
        if (!frame)
            return refuse(Error, "The images could not be allocated.");
    }
    const size_t pixelBytes = volumeDescriptor.typeSize() * static_cast<size_t>(volumeDescriptor.channels());
    auto* voxels = static_cast<unsigned char*>(volume.data());
#pragma omp parallel for schedule(static) if (volumeDescriptor.byteSize() > 65536)
    for (int n = 0; n < count; ++n)
        slicing.copy(voxels, volumeDescriptor.dimensions(), static_cast<unsigned char*>(frames[n]->data()), n,
                     pixelBytes, false);

    // Each frame is oriented like the volume's in-plane and cut axes and centred on its slice.
    const Eigen::Matrix4d volumeToWorld = m_input->matrixToWorld(0);
    Eigen::Matrix4d toWorld = volumeToWorld;
    // The columns are read from volumeToWorld, not from toWorld, which is being overwritten here
    // and would deliver axes that are already replaced.
    toWorld.col(0).head<3>() = volumeToWorld.col(slicing.inPlane[0]).head<3>();
    toWorld.col(1).head<3>() = volumeToWorld.col(slicing.inPlane[1]).head<3>();
    toWorld.col(2).head<3>() = volumeToWorld.col(axis).head<3>();
    std::unique_ptr<SharedImageSet> output = m_input->clone(SharedImageSet::NoImages);
    if (auto* tracked = dynamic_cast<TrackedSharedImageSet*>(output.get()))
        tracked->setUseTracking(-1);
    for (int n = 0; n < count; ++n)
    {
        // Signed distance of slice n from the centre of the volume along the cut axis: 4 slices
        // with a spacing of 2 lie at -3, -1, 1 and 3.
        const double offset = (n - 0.5 * (count - 1)) * volumeSpacing[axis];
        Eigen::Matrix4d frameToWorld = toWorld;
        frameToWorld.col(3).head<3>() += offset * volumeToWorld.col(axis).head<3>();
        auto image = std::make_shared<SharedImage>(frames[static_cast<size_t>(n)]);
        image->setMatrixToWorld(frameToWorld);
        image->setModality(m_input->get(0)->modality());
        output->add(std::move(image));
    }
    // Assigned only once all frames are in the set.
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList ExtractImagesFromVolumeAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

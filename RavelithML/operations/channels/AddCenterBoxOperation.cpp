/*
 * Appends a channel that is 1 in a centred box and 0 elsewhere, along one of two paths.
 * processImages takes the bounds from the current image through boxBounds. It then either passes
 * them as fractions to a shader that renders into new images with one more channel, or fills a
 * one-channel float volume in memory and has MergeChannelsAlgorithm join it to the input. An empty
 * or null input is handed back as it came.
 */
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/AddCenterBoxOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/MergeChannelsAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace Ravelith::ML {

AddCenterBoxOperation::AddCenterBoxOperation()
    : Operation("AddCenterBoxOperation", EverythingButLabels)
    , p_boxHalfWidth("box_half_width", 0, this, ParamRequired::Yes)
{
}

AddCenterBoxOperation::~AddCenterBoxOperation() = default;

void AddCenterBoxOperation::boxBounds(const Eigen::Vector3i& dimensions, int halfWidth, Eigen::Vector3i& lower,
                                      Eigen::Vector3i& upper)
{
    for (int a = 0; a < 3; ++a)
    {
        // For n = 5 and halfWidth = 1, c is 2 and the bounds are [1, 3); a halfWidth of 0 makes
        // both bounds equal, an empty box. The 64-bit arithmetic keeps c + halfWidth from
        // overflowing when halfWidth is close to the int maximum.
        const long long n = dimensions[a], c = n / 2;
        lower[a] = static_cast<int>(std::max(c - halfWidth, 0LL));
        upper[a] = static_cast<int>(std::min(c + halfWidth, n));
    }
}

std::shared_ptr<SharedImageSet> AddCenterBoxOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const ImageDescriptor& current = input->get(-1)->descriptor();
    const Eigen::Vector3i dims = current.dimensions();
    Eigen::Vector3i lo, hi;
    boxBounds(dims, p_boxHalfWidth.value(), lo, hi);

    bool gpu = false;
    // The box adds one channel, so 4 input channels would need 5, more than the four components of
    // a GL texture. One such image sends the whole set to the CPU.
    const bool wide = std::any_of(input->images().begin(), input->images().end(),
                                  [](const auto& image) { return image->descriptor().channels() > 3; });
    if (wide)
        warnOperationUnexpectedBehaviour(
            "uses fallback to CPU. This is perhaps due to more than 3 channels in the output.");
    else
        gpu = useGPU(input.get());

    if (gpu)
    {
        std::unique_ptr<SharedImageSet> output = input->clone(SharedImageSet::NoImages);
        for (const auto& image : input->images())
        {
            const ImageDescriptor& d = image->descriptor();
            output->add(std::make_shared<SharedImage>(std::make_shared<GlImage>(PixelTypes::FLOAT, d.width(),
                                                                                d.height(), d.slices(),
                                                                                d.channels() + 1, 0, nullptr)));
        }
        // Normalised by the current image's extents, in single precision.
        Eigen::Vector3d minCoord, maxCoord;
        for (int a = 0; a < 3; ++a)
        {
            // With an extent of 5 and the bounds [1, 3) the shader receives 0.2 and 0.6.
            minCoord[a] = static_cast<double>(static_cast<float>(lo[a]) / static_cast<float>(dims[a]));
            maxCoord[a] = static_cast<double>(static_cast<float>(hi[a]) / static_cast<float>(dims[a]));
        }
        auto result = ShaderUtils::invokeGLShader(*input, std::move(output), kShader, "",
                                                  std::pair<std::string, Eigen::Vector3d>("u_minCoord", minCoord),
                                                  std::pair<std::string, Eigen::Vector3d>("u_maxCoord", maxCoord));
        if (!result)
            throwOperationError(ShaderUtils::noProgramMessage(kShader));
        return result;
    }

    auto box = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, dims, 1));
    // The volume starts as zeros, so a box that is empty on any axis needs no further work.
    if (lo.x() < hi.x() && lo.y() < hi.y() && lo.z() < hi.z())
    {
        float* voxels = box->pointer();
        const std::size_t W = static_cast<std::size_t>(dims.x()), H = static_cast<std::size_t>(dims.y());
#pragma omp parallel for schedule(static)
        // x runs fastest, so each row of the box is one contiguous fill. Slices do not overlap,
        // hence the threads need no locking, and the offset is computed in size_t because it can
        // exceed an int in large volumes.
        for (int z = lo.z(); z < hi.z(); ++z)
            for (int y = lo.y(); y < hi.y(); ++y)
                std::fill_n(voxels + (static_cast<std::size_t>(z) * H + static_cast<std::size_t>(y)) * W +
                                static_cast<std::size_t>(lo.x()),
                            hi.x() - lo.x(), 1.f);
    }
    std::unique_ptr<SharedImageSet> boxSet = input->clone(SharedImageSet::NoImages);
    // Ownership of the volume passes to the set here; box must not be used afterwards.
    boxSet->add(std::shared_ptr<MemImage>(std::move(box)));
    boxSet->setMatrix(input->matrix());

    // The order of the list matters: the input comes first, so the box becomes the last channel.
    std::optional<OwningDataList> merged =
        AlgorithmUtils::execute<MergeChannelsAlgorithm>(DataList{input.get(), boxSet.get()}, Properties());
    // A failed merge is logged and reported as a null result, whereas the shader path throws.
    if (!merged)
    {
        Log::write(Log::Error, logCategory(), "Couldn't merge channels");
        return nullptr;
    }
    return merged->extractFirstImage(Data::UNKNOWN, Data::NA);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(AddCenterBoxOperation);

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/activations/SoftmaxOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Core>

#include <omp.h>

namespace Ravelith::ML {

void computeSoftmaxCPU(float* data, int channels, std::int64_t pixels)
{
    if (!data || channels <= 0 || pixels <= 0)
        return;
    using Rows = Eigen::Map<Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
    const bool split = pixels > 8 * static_cast<std::int64_t>(omp_get_max_threads());
#pragma omp parallel if (split)
    {
        // One contiguous block of rows per thread; the first (pixels mod threads) take one row more.
        const std::int64_t threads = omp_get_num_threads();
        const std::int64_t thread = omp_get_thread_num();
        const std::int64_t base = pixels / threads, extra = pixels % threads;
        const std::int64_t begin = thread * base + std::min(thread, extra);
        const std::int64_t count = base + (thread < extra ? 1 : 0);
        if (count > 0)
        {
            Rows rows(data + begin * channels, count, channels);
            for (std::int64_t p = 0; p < count; ++p)
            {
                auto row = rows.row(p);
                const float m = row.maxCoeff();
                row = (row - m).exp();
                const float r = 1.f / row.sum();
                row *= r;
            }
        }
    }
}

SoftmaxOperation::SoftmaxOperation() : Operation("SoftmaxOperation", Everything) {}

SoftmaxOperation::~SoftmaxOperation() = default;

std::shared_ptr<SharedImageSet> SoftmaxOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (!input)
        return input;
    for (const auto& image : input->images())
        if (image->descriptor().pixelType() != PixelTypes::FLOAT)
            throwOperationError("Input image is not float");

    prepareInputForDevice(*input);
    if (useGPU(input.get()))
    {
        if (!ShaderUtils::invokeGLShader<>(*input, true, kShader, "", {}))
            throwOperationError(ShaderUtils::noProgramMessage(kShader));
        return input;
    }
    if (computingDevice() == ComputingDevice::ForceGPU)
        throwOperationError("Cannot force run on GPU with image channels > 4");

    for (int i = 0; i < input->size(); ++i)
    {
        auto* image = TypedImage<float>::cast(input->mem(i));
        const ImageDescriptor& d = image->descriptor();
        const int channels = d.channels();
        const std::int64_t pixels = static_cast<std::int64_t>(d.width()) * d.height() * d.slices() * channels /
                                    std::max(channels, 1);
        computeSoftmaxCPU(image->pointer(), channels, pixels);
        input->get(i)->setDirtyMem();
    }
    return input;
}

std::shared_ptr<SharedImageSet> SoftmaxOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SoftmaxOperation);

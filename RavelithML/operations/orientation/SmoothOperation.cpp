/*
 * Applies a Gaussian to the images of a set, either through a GPU filter set that yields a new set
 * or through CPU filters that overwrite each float frame. Configuration takes the half kernel size
 * as one number or three and stores it after the finiteness and range checks; processing then
 * picks the path by device. The two paths derive the kernel differently, so a fractional half size
 * can smooth more widely on the CPU. The GPU filter set is made on the first GPU run and reused.
 */
#include <RavelithML/operations/orientation/SmoothOperation.h>

#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>

#include <Ravelith/Algorithm/GlFilterSet.h>
#include <Ravelith/Image/Filters.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ravelith::ML {

namespace {
/// Standard deviations that the half kernel of the CPU filters spans.
constexpr double kSigmas = 3.0;
/// Beyond this, half sizes make no kernel anyone can run (and would not fit an int).
constexpr double kLargestHalfSize = 1 << 29;
} // namespace

SmoothOperation::SmoothOperation(const Eigen::Vector3d& halfKernelSize, bool kernelSizeInMm)
    : Operation("SmoothOperation", EverythingButLabels)
{
    p_halfKernelSize.setFiniteOnly();
    // A kernel of 2h + 1 voxels has no size for a negative h.
    p_halfKernelSize.setRange(0.0, std::numeric_limits<double>::infinity());
    p_halfKernelSize = halfKernelSize;
    p_kernelSizeInMm = kernelSizeInMm;
    // This key is read by configure itself, because it may hold either one number or three.
    setManuallyConfiguredParameters({&p_halfKernelSize});
}

SmoothOperation::SmoothOperation(double halfKernelSize, bool kernelSizeInMm)
    : SmoothOperation(Eigen::Vector3d::Constant(halfKernelSize), kernelSizeInMm)
{
}

SmoothOperation::~SmoothOperation() = default;

bool SmoothOperation::configure(const Properties& properties)
{
    if (!shapesTaken(properties))
        return false;
    const std::string& key = p_halfKernelSize.name();
    Eigen::Vector3d half = Eigen::Vector3d::Zero();
    double single = 0;
    // Three numbers are tried first and a single one after that, so at most one of the two flags
    // is true; both stay false when the key is absent or does not read.
    const bool three = properties.param(key, half);
    const bool one = !three && properties.param(key, single);
    if ((three && !half.allFinite()) || (one && !std::isfinite(single)))
    {
        nonFiniteValue(properties, key);
        return false;
    }
    // The checks come before the assignments below, so a refused value leaves the parameter as it
    // was.
    if (const std::string refusal = p_halfKernelSize.outsideRange(properties, key); !refusal.empty())
    {
        valueRefused(refusal);
        return false;
    }
    if (three)
        p_halfKernelSize = half;
    else if (one)
        p_halfKernelSize = Eigen::Vector3d::Constant(single);
    else if (properties.contains(key) || p_halfKernelSize.required() == ParamRequired::Yes)
    {
        // A value that does not read is refused even where the key may be left out.
        configFailed(key);
        if (properties.contains(key))
            Log::write(Log::Error, logCategory(), "{}", unparsableMessage(properties, key, 3, true));
        return false;
    }
    else
        p_halfKernelSize = Eigen::Vector3d::Zero();
    return Operation::configure(properties);
}

std::shared_ptr<SharedImageSet> SmoothOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return nullptr;
    // The GPU path returns a different set; the CPU path changes the given one and returns it.
    if (useGPU(images.get()))
        return smoothOnGpu(images);
    smoothOnCpu(*images);
    return images;
}

std::shared_ptr<SharedImageSet> SmoothOperation::smoothOnGpu(const std::shared_ptr<SharedImageSet>& images) const
{
    if (!m_filterSet)
        m_filterSet = std::make_unique<GlFilterSet>(nullptr, GlFilterSet::Smoothing, nullptr);
    auto* filter = dynamic_cast<GlSmoothingFilter*>(m_filterSet->filter());
    if (!filter)
        throwOperationError("Invalid kernel size");
    const Eigen::Vector3d half = p_halfKernelSize.value();
    bool accepted = false;
    if (!p_kernelSizeInMm.value())
    {
        // Below 2^29 the term 2h + 1 stays under about 2^30 and fits an int. A NaN fails the
        // comparison too, so it ends in the error below instead of an undefined cast.
        if ((half.array().abs() < kLargestHalfSize).all())
        {
            // A half size of 1.7 becomes 1 here and gives 3 voxels, while the CPU path rounds it
            // up to 2 and gives 5.
            const Eigen::Vector3i whole = half.cast<int>(); // towards zero
            accepted = filter->setKernelSize(2 * whole.x() + 1, 2 * whole.y() + 1, 2 * whole.z() + 1);
        }
    }
    else
    {
        // The added spacing is the centre voxel: a half size of 2 mm at 0.5 mm spacing gives an
        // extent of 4.5 mm, which is 9 voxels or 2 * 4 + 1.
        const Eigen::Vector3d spacing = images->get(-1)->descriptor().spacing();
        accepted = filter->setKernelSize(2 * half + spacing, spacing);
    }
    if (!accepted)
        throwOperationError("Invalid kernel size");

    m_filterSet->setInput(DataList{images.get()});
    m_filterSet->compute();
    std::unique_ptr<SharedImageSet> smoothed = m_filterSet->takeOutput().extractFirstImage();
    // The filter set outlives this call, so the raw pointer to the caller's images is taken out
    // again, before the result is checked and an error can leave the method.
    m_filterSet->setInput(DataList{});
    if (!smoothed)
        throwOperationError("Failed to execute algorithm");
    return smoothed;
}

void SmoothOperation::smoothOnCpu(SharedImageSet& images) const
{
    const Eigen::Vector3d half = p_halfKernelSize.value();
    for (int i = 0; i < images.size(); ++i)
    {
        auto* frame = TypedImage<float>::cast(images.mem(i));
        if (!frame)
            throwOperationError("Input image is not float");
        // The CPU filters take a single kernel size, so all three components must be equal, even z
        // for a single slice.
        if (half.minCoeff() != half.maxCoeff())
            throwOperationError("Anisotropic smoothing is not supported on CPU.");
        double h = half.x();
        if (p_kernelSizeInMm.value())
        {
            // A single slice is not filtered across, so its slice spacing does not size the kernel.
            const ImageDescriptor& last = images.get(-1)->descriptor();
            const Eigen::Vector3d spacing = last.spacing();
            // Dividing by the smallest spacing gives the largest voxel count: 3 mm at spacings
            // 0.7, 0.8 and 2 gives 4.29, rounded up to 5, so the kernel has 11 voxels on every
            // axis.
            h /= last.slices() > 1 ? spacing.minCoeff() : spacing.head<2>().minCoeff();
        }
        if (std::abs(h) < 4503599627370496.0) // 2^52: larger values are whole already
            h = std::ceil(h);
        const double k = 2 * h + 1;
        const ImageDescriptor& d = frame->descriptor();
        // The kernel must be strictly smaller than the axis: a width of 5 takes a kernel of 3 but
        // not of 5. Written as negated comparisons, the test also refuses NaN, and it runs before
        // k is cast to int.
        if (!(k < d.width()) || !(k < d.height()) || (d.slices() > 1 && !(k < d.slices())))
            throwOperationError("Kernel size is too large, please decrease it.");

        // The filter writes into the frame itself, so it reads from a copy; otherwise already
        // smoothed voxels would feed into their neighbours.
        const std::unique_ptr<MemImage> copy = frame->clone();
        const auto* source = static_cast<const float*>(copy->data());
        // A kernel of less than two voxels (a negative half size that code gave) smooths nothing.
        const int kernel = static_cast<int>(std::max(k, 1.0));
        if (d.slices() > 1 || d.height() == 1)
            Filters::gaussFilter3d(source, frame->pointer(), d.width(), d.height(), d.slices(), d.channels(), kernel,
                                   kSigmas);
        else
            Filters::gaussFilter2d(source, frame->pointer(), d.width(), d.height(), d.channels(), kernel, kSigmas);
        images.get(i)->setDirtyMem();
    }
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SmoothOperation);

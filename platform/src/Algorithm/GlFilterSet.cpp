/*
 * Filters the images of a set one by one and returns the results as a new set. GlFilterSet owns
 * one GlFilter picked by the mode: updateFilter() replaces it when the mode changes, configure()
 * gives it a kernel size and compute() applies it to each image with a clone as the target.
 * GlSmoothingFilter does the pixel work, a Gaussian filter computed in float. m_kernelRefused
 * carries a rejected kernel size from configure() to compute(), which then refuses to run.
 */
#include <Ravelith/Algorithm/GlFilterSet.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/Filters.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace Ravelith {

namespace {
constexpr const char* kGlFilterCategory = "GlFilterSet";
/// Standard deviations that the half kernel spans.
constexpr double kSigmas = 3.0;
} // namespace

// Sizes are in voxels and at least 1 on each axis; a refused call keeps the previous kernel.
bool GlSmoothingFilter::setKernelSize(int x, int y, int z)
{
    if (x < 1 || y < 1 || z < 1)
        return false;
    m_kernel = Eigen::Vector3i(x, y, z);
    return true;
}

bool GlSmoothingFilter::setKernelSize(const Eigen::Vector3d& extentMm, const Eigen::Vector3d& spacing)
{
    Eigen::Vector3i kernel;
    for (int i = 0; i < 3; ++i)
    {
        // An extent of 5 mm at a spacing of 2 mm is 2.5 voxels, rounded to 3. The comparisons
        // below are negated so that NaN is refused too, and the upper bound keeps the result
        // within int.
        const double voxels = extentMm[i] / spacing[i];
        if (!(spacing[i] > 0) || !(voxels >= 1) || !std::isfinite(voxels) || voxels > 1e9)
            return false;
        kernel[i] = static_cast<int>(std::lround(voxels));
    }
    // The members change only after all three axes have passed, so a refusal leaves the filter as
    // it was.
    m_kernel = kernel;
    m_extent = extentMm;
    m_spacing = spacing;
    return true;
}

bool GlSmoothingFilter::apply(const SharedImage& source, SharedImage& target) const
{
    // The cast is there to call mem(); the source pixels are only read.
    const MemImage* in = const_cast<SharedImage&>(source).mem();
    MemImage* out = target.mem();
    if (!in || !out)
    {
        Log::write(Log::Error, kGlFilterCategory, "The image has no pixels to smooth.");
        return false;
    }
    const ImageDescriptor& d = in->descriptor();
    const size_t count = d.numElements();
    return Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto type) {
            using T = typename decltype(type)::type;
            const T* src = static_cast<const T*>(in->data());
            T* dst = static_cast<T*>(out->data());
            auto run = [&](const float* from, float* to) {
                Filters::gaussFilter(from, to, d.width(), d.height(), d.slices(), d.channels(), m_kernel.x(),
                                     m_kernel.y(), m_kernel.z(), kSigmas);
            };
            // Float images go straight from source to target. Other types are widened into a
            // buffer that is filtered in place, so gaussFilter must accept the same pointer for
            // input and output.
            if constexpr (std::is_same_v<T, float>)
                run(src, dst);
            else
            {
                // Stored values are filtered: the weights sum to 1, so this is the filter of the real values.
                std::vector<float> buffer(count);
                const auto n = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < n; ++i)
                    buffer[i] = static_cast<float>(src[i]);
                run(buffer.data(), buffer.data());
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < n; ++i)
                    dst[i] = StoreRule::store<T>(static_cast<double>(buffer[i]));
            }
            return true;
        },
        [] {
            Log::write(Log::Error, kGlFilterCategory, "Cannot smooth an image of this pixel type.");
            return false;
        });
}

GlFilterSet::GlFilterSet(const SharedImageSet* input, int mode, std::unique_ptr<GlFilter> filter)
    : m_input(input)
    , m_filter(std::move(filter))
{
    p_mode.setValue(mode);
    // Recording the mode makes updateFilter() see no change, so a filter that was passed in stays
    // until another mode is set.
    if (m_filter)
        m_filterMode = mode;
    else
        updateFilter();
}

GlFilterSet::~GlFilterSet() = default;

// With created null this only tests the data. Otherwise the caller receives an object made with
// new and has to delete it.
bool GlFilterSet::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 1)
        return false;
    const auto* set = dynamic_cast<const SharedImageSet*>(data[0]);
    if (!set)
        return false;
    if (created)
        *created = new GlFilterSet(set);
    return true;
}

void GlFilterSet::setInput(const DataList& data)
{
    m_input = data.getImage();
}

void GlFilterSet::updateFilter()
{
    // Both configure() and compute() come through here, and keeping the filter of an unchanged
    // mode preserves its kernel size.
    if (m_filterMode == p_mode.value())
        return;
    m_filterMode = p_mode.value();
    m_kernelRefused = false;
    if (m_filterMode == Smoothing)
        m_filter = std::make_unique<GlSmoothingFilter>();
    else
        m_filter.reset();
}

bool GlFilterSet::configure(const Properties* properties)
{
    bool ok = Algorithm::configure(properties);
    // Has to come before the kernel size is applied, or the size would go to a filter that is
    // about to be replaced.
    updateFilter();
    if (properties && properties->contains(p_halfKernelSize.name()))
        if (auto* smoothing = dynamic_cast<GlSmoothingFilter*>(m_filter.get()))
        {
            // The half size excludes the centre voxel: 2 gives a width of 5. The long long
            // arithmetic cannot overflow, and a width outside 1 to 2^30 becomes 0, which
            // setKernelSize() refuses.
            const long long size = 2LL * p_halfKernelSize.value() + 1;
            const int k = size < 1 || size > 1 << 30 ? 0 : static_cast<int>(size);
            m_kernelRefused = !smoothing->setKernelSize(k, k, k);
            if (m_kernelRefused)
            {
                Log::write(Log::Error, kGlFilterCategory, "Invalid half kernel size {}.", p_halfKernelSize.value());
                ok = false;
            }
        }
    return ok;
}

void GlFilterSet::compute()
{
    m_output.reset();
    updateFilter();
    if (!m_input || m_input->empty())
    {
        Log::write(Log::Error, kGlFilterCategory, "No input images to filter.");
        setStatus(IncompleteInput);
        return;
    }
    if (!m_filter)
    {
        Log::write(Log::Error, kGlFilterCategory, "Filter mode {} is not supported.", p_mode.value());
        setStatus(Unsupported);
        return;
    }
    if (m_kernelRefused)
    {
        Log::write(Log::Error, kGlFilterCategory, "The filter has no valid kernel size.");
        setStatus(Error);
        return;
    }
    auto output = m_input->clone(SharedImageSet::NoImages);
    for (int i = 0; i < m_input->size(); ++i)
    {
        SharedImage* image = m_input->get(i);
        std::shared_ptr<SharedImage> filtered = image->clone();
        if (!m_filter->apply(*image, *filtered))
        {
            setStatus(Error);
            return;
        }
        filtered->setDirtyMem();
        output->add(filtered);
    }
    // Reached only when every image was filtered; a failure midway drops the partial set and
    // leaves m_output empty.
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList GlFilterSet::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

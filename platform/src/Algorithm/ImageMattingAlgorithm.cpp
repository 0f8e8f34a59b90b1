/*
 * Refines label images with a guided filter, which smooths a label where the reference image is
 * flat and lets it follow the edges of the reference. For the window around each voxel, compute()
 * fits the label as a linear function of the reference, averages the coefficients of overlapping
 * windows and evaluates them at the voxel. boxMean() delivers all the window means. There is no
 * separate output: the label set is overwritten in place.
 */
#include <Ravelith/Algorithm/ImageMattingAlgorithm.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "RealVoxels.h"

#include <algorithm>
#include <vector>

namespace Ravelith {

namespace {

/// Means over the window of radius r per axis, clipped at the border (separable: the window is a box).
std::vector<double> boxMean(std::vector<double> values, const Eigen::Vector3i& n, int r)
{
    // Distance in the flat array between neighbours along x, y and z: 4 x 3 x 2 voxels give 1, 4
    // and 12.
    const size_t strides[3] = {1, static_cast<size_t>(n.x()), static_cast<size_t>(n.x()) * static_cast<size_t>(n.y())};
    std::vector<double> line, prefix;
    for (int axis = 0; axis < 3; ++axis)
    {
        const int len = n[axis];
        if (len <= 1)
            continue;
        const size_t stride = strides[axis];
        line.resize(static_cast<size_t>(len));
        // prefix[i] is the sum of the first i values of the line, so any window sum is one
        // subtraction and the cost per voxel does not grow with r.
        prefix.assign(static_cast<size_t>(len) + 1, 0.0);
        for (size_t start = 0; start < values.size(); ++start)
        {
            // Visit each line once: from its first voxel along the axis.
            if ((start / stride) % static_cast<size_t>(len) != 0)
                continue;
            for (int i = 0; i < len; ++i)
                prefix[static_cast<size_t>(i) + 1] = prefix[static_cast<size_t>(i)] +
                                                     values[start + static_cast<size_t>(i) * stride];
            for (int i = 0; i < len; ++i)
            {
                // The divisor is the clipped length: with r 2, voxel 0 of a line of 5 averages
                // voxels 0 to 2 and divides by 3, so borders are not pulled towards zero.
                const int lo = std::max(0, i - r), hi = std::min(len - 1, i + r);
                line[static_cast<size_t>(i)] = (prefix[static_cast<size_t>(hi) + 1] - prefix[static_cast<size_t>(lo)]) /
                                               double(hi - lo + 1);
            }
            for (int i = 0; i < len; ++i)
                values[start + static_cast<size_t>(i) * stride] = line[static_cast<size_t>(i)];
        }
    }
    return values;
}

} // namespace

ImageMattingAlgorithm::ImageMattingAlgorithm(const SharedImageSet* reference, SharedImageSet* labels)
    : m_reference(reference)
    , m_labels(labels)
{
}

ImageMattingAlgorithm::~ImageMattingAlgorithm() = default;

// Only the pointers are stored, so both sets must still exist when compute() runs.
void ImageMattingAlgorithm::setInputs(const SharedImageSet* reference, SharedImageSet* labels)
{
    m_reference = reference;
    m_labels = labels;
}

void ImageMattingAlgorithm::setParameters(int imageSize, int kernelSize, float epsilon, int iterations)
{
    m_imageSize = imageSize;
    m_kernelSize = kernelSize;
    m_epsilon = epsilon;
    m_iterations = iterations;
}

void ImageMattingAlgorithm::compute()
{
    if (!m_reference || !m_labels || m_reference->size() == 0 || m_labels->size() == 0)
    {
        setStatus(IncompleteInput);
        return;
    }
    // The negated comparison also refuses a NaN epsilon. One reference image may guide all labels;
    // otherwise the two counts must match.
    if (m_kernelSize < 1 || !(m_epsilon >= 0) || m_iterations < 1 ||
        (m_reference->size() != 1 && m_reference->size() != m_labels->size()))
    {
        setStatus(Unsupported);
        return;
    }
    auto guideOf = [&](int f) { return m_reference->get(m_reference->size() == 1 ? 0 : f); };
    // All frames are checked before the first is written, so a mismatch in a later frame leaves
    // every label unchanged.
    for (int f = 0; f < m_labels->size(); ++f)
    {
        const SharedImage* label = m_labels->get(f);
        const SharedImage* guide = guideOf(f);
        if (!label || !guide || label->descriptor().channels() != 1 ||
            label->descriptor().dimensions() != guide->descriptor().dimensions() ||
            !isValidPixelType(label->descriptor().pixelType()) || !isValidPixelType(guide->descriptor().pixelType()))
        {
            setStatus(Unsupported);
            return;
        }
    }
    // Integer division makes kernel sizes 4 and 5 the same window of 5 voxels; size 1 gives r 0,
    // where each mean is the voxel itself.
    const int r = m_kernelSize / 2;
    for (int f = 0; f < m_labels->size(); ++f)
    {
        SharedImage* label = m_labels->get(f);
        SharedImage* guide = guideOf(f);
        const Eigen::Vector3i n = label->descriptor().dimensions();
        const std::vector<double> guideAll = RealVoxels::read(*guide->mem());
        const size_t guideChannels = static_cast<size_t>(guide->descriptor().channels());
        std::vector<double> I(label->descriptor().numPixels());
        // Only the first channel of the reference guides the filter.
        for (size_t i = 0; i < I.size(); ++i)
            I[i] = guideAll[i * guideChannels];
        std::vector<double> p = RealVoxels::read(*label->mem());

        // The guide stays the same over the passes, so its means are computed once; p changes with
        // each pass.
        const std::vector<double> meanI = boxMean(I, n, r);
        std::vector<double> II(I.size());
        for (size_t i = 0; i < I.size(); ++i)
            II[i] = I[i] * I[i];
        const std::vector<double> corrI = boxMean(II, n, r);
        for (int pass = 0; pass < m_iterations; ++pass)
        {
            const std::vector<double> meanP = boxMean(p, n, r);
            std::vector<double> Ip(I.size());
            for (size_t i = 0; i < I.size(); ++i)
                Ip[i] = I[i] * p[i];
            const std::vector<double> corrIp = boxMean(Ip, n, r);
            std::vector<double> a(I.size()), b(I.size());
#pragma omp parallel for schedule(static)
            for (size_t i = 0; i < I.size(); ++i)
            {
                // If a window holds guide and label values 0, 0, 1, 1, var and cov are both 0.25.
                // An epsilon of 0.25 then gives a = 0.5 and b = 0.25, which pulls 0 and 1 to 0.25
                // and 0.75.
                const double var = corrI[i] - meanI[i] * meanI[i];
                const double cov = corrIp[i] - meanI[i] * meanP[i];
                const double denominator = var + m_epsilon;
                // A flat window with epsilon 0 has no usable slope, and rounding can even push var
                // below 0. With a = 0 the result is the label mean.
                a[i] = denominator > 0 ? cov / denominator : 0.0;
                b[i] = meanP[i] - a[i] * meanI[i];
            }
            const std::vector<double> meanA = boxMean(a, n, r), meanB = boxMean(b, n, r);
#pragma omp parallel for schedule(static)
            for (size_t i = 0; i < I.size(); ++i)
            {
                p[i] = meanA[i] * I[i] + meanB[i];
                // Clamped inside the pass, so that an overshoot of the linear model does not feed
                // the next one.
                if (m_clampOutput)
                    p[i] = std::clamp(p[i], 0.0, 1.0);
            }
        }
        RealVoxels::write(*label->mem(), p);
        label->setDirtyMem();
    }
    setStatus(Success);
}

} // namespace Ravelith

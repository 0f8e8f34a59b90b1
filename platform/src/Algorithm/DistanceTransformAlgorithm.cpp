#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "MaskVoxels.h"
#include "OneImageSet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Ravelith {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kInfD = std::numeric_limits<double>::infinity();

/// Squared distances along one row to the nearest feature voxel (mask value `feature`), by two scans; with
/// `border`, the positions -1 and n are features too. +infinity where the row holds none.
void rowDistances(const std::uint8_t* mask, int n, std::uint8_t feature, bool border, float* out)
{
    bool seen = border;
    int last = -1;
    for (int x = 0; x < n; ++x)
    {
        if (mask[x] == feature)
            seen = true, last = x;
        const float d = float(x - last);
        out[x] = seen ? d * d : kInf;
    }
    seen = border;
    int next = n;
    for (int x = n - 1; x >= 0; --x)
    {
        if (mask[x] == feature)
            seen = true, next = x;
        if (seen)
        {
            const float d = float(next - x);
            out[x] = std::min(out[x], d * d);
        }
    }
}

/// The lower envelope of the parabolas (q - p)² + f(p) over one line: each thread keeps one for its lines.
class Envelope
{
public:
    explicit Envelope(int n)
        : line(std::size_t(n)), m_sites(std::size_t(n) + 2), m_heights(std::size_t(n) + 2),
          m_bounds(std::size_t(n) + 3)
    {
    }

    /// The values of the line being worked on.
    std::vector<float> line;

    /// Replaces line[q] by min over p of (q - p)² + line[p], over the finite values; with `border`, two more
    /// sites of height 0 stand at -1 and n. +infinity everywhere when there is no site.
    void run(int n, bool border)
    {
        m_top = -1;
        if (border)
            add(-1, 0.0);
        for (int q = 0; q < n; ++q)
            if (line[std::size_t(q)] != kInf)
                add(q, line[std::size_t(q)]);
        if (border)
            add(n, 0.0);
        if (m_top < 0)
            return; // every value is +infinity already
        m_bounds[std::size_t(m_top) + 1] = kInfD;
        std::size_t k = 0;
        for (int q = 0; q < n; ++q)
        {
            while (m_bounds[k + 1] < q)
                ++k;
            const double d = q - m_sites[k];
            line[std::size_t(q)] = float(d * d + m_heights[k]);
        }
    }

private:
    /// Appends the parabola of the site q with height h, dropping those it hides (the first never is).
    void add(int q, double h)
    {
        double start = -kInfD;
        while (m_top >= 0)
        {
            const std::size_t k = std::size_t(m_top);
            const double p = m_sites[k];
            start = ((h + double(q) * q) - (m_heights[k] + p * p)) / (2.0 * (q - p));
            if (start > m_bounds[k])
                break;
            --m_top;
        }
        const std::size_t k = std::size_t(++m_top);
        m_sites[k] = q;
        m_heights[k] = h;
        m_bounds[k] = k == 0 ? -kInfD : start;
    }

    std::vector<double> m_sites, m_heights, m_bounds;
    int m_top = -1;
};

/// Runs the envelope over every line of `out` along one axis: `lines` lines of n values `stride` apart, the
/// line l starting at lineStart(l). Parallel over the outer index.
template <typename Start>
void envelopePass(float* out, int outer, int inner, int n, std::int64_t stride, bool border, Start lineStart)
{
#pragma omp parallel if (std::int64_t(outer) * inner * n >= MaskVoxels::kParallelFrom)
    {
        Envelope envelope(n);
        float* line = envelope.line.data();
#pragma omp for schedule(static)
        for (int o = 0; o < outer; ++o)
            for (int i = 0; i < inner; ++i)
            {
                float* base = out + lineStart(o, i);
                for (int q = 0; q < n; ++q)
                    line[q] = base[q * stride];
                envelope.run(n, border);
                for (int q = 0; q < n; ++q)
                    base[q * stride] = line[q];
            }
    }
}

/// Squared Euclidean distances in voxels² from every voxel to the nearest feature voxel (mask value `feature`),
/// written to out; with `border`, the voxels beyond the image along every axis of extent above 1 are features.
void squaredDistances(const std::uint8_t* mask, const Eigen::Vector3i& n, std::uint8_t feature, bool border,
                      float* out)
{
    const int W = n.x(), H = n.y(), S = n.z();
    const std::int64_t plane = std::int64_t(W) * H;
    const std::int64_t rows = std::int64_t(H) * S;
#pragma omp parallel for schedule(static) if (rows * W >= MaskVoxels::kParallelFrom)
    for (std::int64_t r = 0; r < rows; ++r)
        rowDistances(mask + r * W, W, feature, border && W > 1, out + r * W);
    if (H > 1)
        envelopePass(out, S, W, H, W, border, [&](int z, int x) { return z * plane + x; });
    if (S > 1)
        envelopePass(out, H, W, S, plane, border, [&](int y, int x) { return std::int64_t(y) * W + x; });
}

/// The distance map of one frame's mask into out (n voxels).
void distanceMap(const std::vector<std::uint8_t>& mask, const Eigen::Vector3i& n, int mode, bool innerDistance,
                 float* out, float* scratch)
{
    const std::int64_t count = std::int64_t(n.x()) * n.y() * n.z();
    const std::uint8_t* m = mask.data();
    if (mode == DistanceTransformAlgorithm::SignedDistance)
    {
        squaredDistances(m, n, 1, false, out);
        squaredDistances(m, n, 0, true, scratch);
#pragma omp parallel for schedule(static) if (count >= MaskVoxels::kParallelFrom)
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = m[i] ? 0.5f - std::sqrt(scratch[i]) : std::sqrt(out[i]) - 0.5f;
        return;
    }
    // Feature voxels read 0 already: the other side of the mask keeps 0.
    squaredDistances(m, n, innerDistance ? 0 : 1, innerDistance, out);
#pragma omp parallel for schedule(static) if (count >= MaskVoxels::kParallelFrom)
    for (std::int64_t i = 0; i < count; ++i)
        out[i] = std::sqrt(out[i]);
}

} // namespace

DistanceTransformAlgorithm::DistanceTransformAlgorithm(SharedImageSet* input) : m_input(input) {}

DistanceTransformAlgorithm::~DistanceTransformAlgorithm() = default;

bool DistanceTransformAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createOnOneImageSet<DistanceTransformAlgorithm>(data, created);
}

void DistanceTransformAlgorithm::compute()
{
    m_output.reset();
    const int mode = p_distanceMode;
    int status = MaskVoxels::inputStatus(m_input);
    if (status == Success && mode != UnsignedDistance && mode != SignedDistance)
        status = Unsupported;
    if (status != Success)
    {
        setStatus(status);
        return;
    }
    std::size_t largest = 0;
    for (int f = 0; f < m_input->size(); ++f)
        largest = std::max(largest, m_input->get(f)->descriptor().numPixels());

    std::unique_ptr<float[]> scratch(mode == SignedDistance ? new float[largest] : nullptr);
    auto output = std::make_unique<SharedImageSet>();
    for (int f = 0; f < m_input->size(); ++f)
    {
        SharedImage* frame = m_input->get(f);
        const ImageDescriptor& in = frame->descriptor();
        const auto mask = MaskVoxels::read(*frame->mem());
        if (!mask)
        {
            setStatus(Unsupported);
            return;
        }
        ImageDescriptor d(PixelTypes::FLOAT, in.dimensions(), 1);
        d.setSpacing(in.spacing(), in.isMetric());
        auto image = std::make_shared<SharedImage>(d);
        image->setMatrix(frame->matrix());
        distanceMap(*mask, in.dimensions(), mode, p_innerDistance, TypedImage<float>::cast(image->mem())->pointer(),
                    scratch.get());
        image->setDirtyMem();
        output->add(image);
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList DistanceTransformAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

/*
 * Dilates, erodes, opens or closes each frame of an image set, every channel on its own. compute()
 * copies a frame into a typed buffer and runs filter() once or twice on it. filter() builds the
 * neighbourhood from repeated crossPass calls for L1 or from one linePass per axis for LInf,
 * swapping two buffers after each pass. The result either overwrites the input's pixels or goes
 * into a new set that takeOutput() hands over.
 */
#include <Ravelith/Algorithm/MorphologicalOperationsAlgorithm.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "OneImageSet.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Ravelith {

namespace {

// Extents of an interleaved image. Indices are long long so that the products do not overflow int
// on large volumes.
struct Grid
{
    long long nx, ny, nz, channels;
    // Channel runs fastest, then x, y and z: with nx = 4, ny = 3 and 2 channels, (1, 2, 0) channel
    // 1 is ((0 * 3 + 2) * 4 + 1) * 2 + 1 = 19.
    long long index(long long x, long long y, long long z, long long c) const
    {
        return ((z * ny + y) * nx + x) * channels + c;
    }
};

/// One pass of the radius-1 cross (the voxel and its face neighbours): the L1 ball grows by one per pass.
template <typename T, bool Max>
void crossPass(const T* in, T* out, const Grid& g)
{
#pragma omp parallel for schedule(static) num_threads(g.nz <= 8 ? 1 : omp_get_max_threads())
    // Threads write separate slices of out but read neighbouring slices of in, so the two must be
    // different buffers.
    for (long long z = 0; z < g.nz; ++z)
        for (long long y = 0; y < g.ny; ++y)
            for (long long x = 0; x < g.nx; ++x)
                for (long long c = 0; c < g.channels; ++c)
                {
                    // Starting from the voxel's own value and skipping neighbours outside the grid
                    // means that the border adds no value of its own: erosion does not eat into an
                    // object at the image edge.
                    T v = in[g.index(x, y, z, c)];
                    auto take = [&](long long i) { v = Max ? std::max(v, in[i]) : std::min(v, in[i]); };
                    if (x > 0)
                        take(g.index(x - 1, y, z, c));
                    if (x + 1 < g.nx)
                        take(g.index(x + 1, y, z, c));
                    if (y > 0)
                        take(g.index(x, y - 1, z, c));
                    if (y + 1 < g.ny)
                        take(g.index(x, y + 1, z, c));
                    if (z > 0)
                        take(g.index(x, y, z - 1, c));
                    if (z + 1 < g.nz)
                        take(g.index(x, y, z + 1, c));
                    out[g.index(x, y, z, c)] = v;
                }
}

/// One pass of the window [-r, r] along one axis (0, 1, 2): three passes give the L∞ ball.
template <typename T, bool Max>
void linePass(const T* in, T* out, const Grid& g, int axis, long long r)
{
    const long long n = axis == 0 ? g.nx : axis == 1 ? g.ny : g.nz;
#pragma omp parallel for schedule(static) num_threads(g.nz <= 8 ? 1 : omp_get_max_threads())
    for (long long z = 0; z < g.nz; ++z)
        for (long long y = 0; y < g.ny; ++y)
            for (long long x = 0; x < g.nx; ++x)
            {
                const long long p = axis == 0 ? x : axis == 1 ? y : z;
                // The window is cut at the image border: with n = 10, p = 8 and r = 3 it covers 5
                // to 9.
                const long long from = std::max(0LL, p - r), to = std::min(n - 1, p + r);
                for (long long c = 0; c < g.channels; ++c)
                {
                    T v = in[g.index(x, y, z, c)];
                    for (long long q = from; q <= to; ++q)
                    {
                        const long long i = axis == 0   ? g.index(q, y, z, c)
                                            : axis == 1 ? g.index(x, q, z, c)
                                                        : g.index(x, y, q, c);
                        v = Max ? std::max(v, in[i]) : std::min(v, in[i]);
                    }
                    out[g.index(x, y, z, c)] = v;
                }
            }
}

/// Dilates (Max) or erodes the data in place; scratch has the same length.
template <typename T, bool Max>
void filter(std::vector<T>& data, std::vector<T>& scratch, const Grid& g, int radius, int distance)
{
    if (radius <= 0)
        return;
    if (distance == MorphologicalOperationsAlgorithm::L1)
    {
        // After as many passes as the longest L1 distance within the image every ball holds the whole image, and
        // further passes change nothing: a radius beyond it takes no longer than it. A NaN neither takes another
        // value nor passes its own on, so around NaNs values travel by longer ways: floating-point values take
        // further passes while a pass changes anything.
        const long long longest = (g.nx - 1) + (g.ny - 1) + (g.nz - 1);
        for (long long pass = 0; pass < radius; ++pass)
        {
            // After the swap data holds the new result and scratch the state before the pass,
            // which is what the comparison below relies on. It compares bytes because a NaN is
            // unequal to itself under ==. On a 5 x 4 x 1 integer image longest is 7, so a radius
            // of 100 ends after 7 passes.
            crossPass<T, Max>(data.data(), scratch.data(), g);
            data.swap(scratch);
            if (pass + 1 >= longest && (!std::is_floating_point_v<T> ||
                                        std::memcmp(data.data(), scratch.data(), data.size() * sizeof(T)) == 0))
                return;
        }
        return;
    }
    // The extremum over a box equals line extrema taken one axis after another, so the work per
    // voxel grows with 3 * (2r + 1) instead of (2r + 1)³.
    for (int axis = 0; axis < 3; ++axis)
    {
        // Along an axis of length 1 the window holds just the voxel itself, so a single slice is
        // filtered in its plane alone.
        if ((axis == 0 ? g.nx : axis == 1 ? g.ny : g.nz) == 1)
            continue;
        linePass<T, Max>(data.data(), scratch.data(), g, axis, radius);
        data.swap(scratch);
    }
}

} // namespace

MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet* input) : m_input(input) {}

MorphologicalOperationsAlgorithm::~MorphologicalOperationsAlgorithm() = default;

bool MorphologicalOperationsAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createOnOneImageSet<MorphologicalOperationsAlgorithm>(data, created);
}

void MorphologicalOperationsAlgorithm::compute()
{
    m_output.reset();
    if (!m_input)
    {
        setStatus(IncompleteInput);
        return;
    }
    if (m_mode < Dilation || m_mode > Closing || (m_distance != L1 && m_distance != LInf))
    {
        setStatus(Unsupported);
        return;
    }
    // All frames are checked before the first is filtered, so an in-place run cannot stop at an
    // unsupported type with some frames already changed.
    for (int f = 0; f < m_input->size(); ++f)
        if (!isValidPixelType(m_input->get(f)->descriptor().pixelType()))
        {
            setStatus(Unsupported);
            return;
        }

    std::unique_ptr<SharedImageSet> output;
    if (!m_inPlace)
        output = m_input->clone(SharedImageSet::NoImages);
    for (int f = 0; f < m_input->size(); ++f)
    {
        SharedImage& source = *m_input->get(f);
        const MemImage& mem = *source.mem();
        const ImageDescriptor& d = mem.descriptor();
        const Grid g{d.width(), d.height(), d.slices(), d.channels()};
        std::unique_ptr<MemImage> result = MemImage::create(d);
        Utils::dispatchPixelType(
            d.pixelType(),
            [&](auto type) {
                using T = typename decltype(type)::type;
                const T* in = static_cast<const T*>(mem.data());
                // Filtering works on copies; the source pixels stay untouched until the result is
                // complete.
                std::vector<T> data(in, in + d.numElements()), scratch(d.numElements());
                const int r = m_opSize;
                // The order of these three steps makes the modes: closing dilates and then erodes,
                // opening erodes and then dilates, and the single operations run one step.
                if (m_mode == Dilation || m_mode == Closing)
                    filter<T, true>(data, scratch, g, r, m_distance);
                if (m_mode == Erosion || m_mode == Opening || m_mode == Closing)
                    filter<T, false>(data, scratch, g, r, m_distance);
                if (m_mode == Opening)
                    filter<T, true>(data, scratch, g, r, m_distance);
                std::copy(data.begin(), data.end(), static_cast<T*>(result->data()));
            },
            [] {});
        // In place, the bytes go into the existing pixel buffer, so the SharedImage and its
        // matrix, modality and timestamp stay as they are.
        if (m_inPlace)
        {
            std::copy_n(static_cast<const char*>(result->data()), result->byteSize(),
                        static_cast<char*>(source.mem()->data()));
            source.setDirtyMem();
            continue;
        }
        auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(result)));
        frame->setSpacing(d.spacing(), d.isMetric());
        frame->setMatrix(m_input->matrix(f));
        frame->setModality(source.modality());
        output->add(frame);
        // Set after add(), since index f names the frame just appended.
        if (m_input->hasTimestamps())
            output->setTimestamp(f, m_input->timestamp(f));
    }
    // For an in-place run output is null, so success leaves m_output empty and the result is in
    // the input set.
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList MorphologicalOperationsAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

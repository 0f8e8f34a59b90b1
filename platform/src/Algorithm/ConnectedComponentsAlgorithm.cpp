/*
 * Finds connected regions of pixels above a threshold and writes an image in which the kept
 * regions carry a rank or 1 and everything else 0. For each frame, compute builds a foreground
 * mask, labelComponents floods it and counts the region sizes, and these sizes then decide which
 * regions stay and in what order. The frames collect in a local set that becomes m_output only
 * when all of them have succeeded.
 */
#include <Ravelith/Algorithm/ConnectedComponentsAlgorithm.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "OneImageSet.h"
#include "RealVoxels.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Ravelith {

namespace {

// Its label is its position in the components list plus 1; its size counts voxels, not channel
// values.
struct Component
{
    int32_t label = 0;
    size_t size = 0;
};

/// Labels (1, 2, … in scan order) of the foreground's components; 0 for background.
std::vector<int32_t> labelComponents(const std::vector<uint8_t>& foreground, const Eigen::Vector3i& n,
                                     std::vector<Component>& components)
{
    // Doubles as the visited mark: a nonzero entry means that the voxel already belongs to a
    // component.
    std::vector<int32_t> labels(foreground.size(), 0);
    const int zReach = n.z() > 1 ? 1 : 0;
    std::vector<size_t> queue;
    for (size_t start = 0; start < foreground.size(); ++start)
    {
        if (!foreground[start] || labels[start])
            continue;
        const int32_t label = static_cast<int32_t>(components.size()) + 1;
        labels[start] = label;
        queue.assign(1, start);
        // Entries are never removed, only head moves on. When it reaches the end, the queue holds
        // the whole component and its length is the size.
        for (size_t head = 0; head < queue.size(); ++head)
        {
            const size_t v = queue[head];
            // Undoes index = (z * ny + y) * nx + x. For n = (4, 3, 2) and v = 17: x = 17 % 4 = 1,
            // y = 4 % 3 = 1, z = 17 / 12 = 1.
            const int x = static_cast<int>(v % static_cast<size_t>(n.x()));
            const int y = static_cast<int>((v / static_cast<size_t>(n.x())) % static_cast<size_t>(n.y()));
            const int z = static_cast<int>(v / (static_cast<size_t>(n.x()) * static_cast<size_t>(n.y())));
            // Voxels that touch at just an edge or corner are connected too: 26 neighbours in a
            // volume, 8 in a single slice. The zero offset does no harm, as v itself is already
            // labelled.
            for (int dz = -zReach; dz <= zReach; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int xx = x + dx, yy = y + dy, zz = z + dz;
                        if (xx < 0 || yy < 0 || zz < 0 || xx >= n.x() || yy >= n.y() || zz >= n.z())
                            continue;
                        const size_t w = (static_cast<size_t>(zz) * static_cast<size_t>(n.y()) +
                                          static_cast<size_t>(yy)) *
                                             static_cast<size_t>(n.x()) +
                                         static_cast<size_t>(xx);
                        if (foreground[w] && !labels[w])
                        {
                            // Labelled when queued, not when visited. Otherwise several neighbours
                            // could queue the same voxel and the size would come out too large.
                            labels[w] = label;
                            queue.push_back(w);
                        }
                    }
        }
        components.push_back({label, queue.size()});
    }
    return labels;
}

} // namespace

ConnectedComponentsAlgorithm::ConnectedComponentsAlgorithm(SharedImageSet* input) : m_input(input) {}

ConnectedComponentsAlgorithm::~ConnectedComponentsAlgorithm() = default;

bool ConnectedComponentsAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createOnOneImageSet<ConnectedComponentsAlgorithm>(data, created);
}

void ConnectedComponentsAlgorithm::compute()
{
    m_output.reset();
    if (!m_input || m_input->size() == 0)
    {
        setStatus(IncompleteInput);
        return;
    }
    // -1 keeps the input's pixel type, 0 selects 8 bits and 1 selects 16 bits.
    const int precision = p_sixteenBitPrecision.value();
    if (precision < -1 || precision > 1)
    {
        setStatus(Unsupported);
        return;
    }
    auto output = m_input->clone(SharedImageSet::NoImages);
    const double threshold = p_threshold.value();
    const int minSize = p_minSize.value(), maxSize = p_maxSize.value();
    const int wanted = p_numComponents.value();
    for (int f = 0; f < m_input->size(); ++f)
    {
        SharedImage* frame = m_input->get(f);
        MemImage* mem = frame ? frame->mem() : nullptr;
        if (!mem || !isValidPixelType(mem->descriptor().pixelType()))
        {
            setStatus(Unsupported);
            return;
        }
        const ImageDescriptor& d = mem->descriptor();
        const std::vector<double> values = RealVoxels::read(*mem);
        const size_t channels = static_cast<size_t>(d.channels());
        // A pixel is foreground as soon as one channel lies strictly above the threshold. Bytes
        // are used because threads write neighbouring entries at once, which the packed bits of
        // vector<bool> would not allow.
        std::vector<uint8_t> foreground(d.numPixels(), 0);
#pragma omp parallel for schedule(static)
        for (size_t p = 0; p < foreground.size(); ++p)
            for (size_t c = 0; c < channels; ++c)
                if (values[p * channels + c] > threshold)
                    foreground[p] = 1;

        std::vector<Component> components;
        const std::vector<int32_t> labels = labelComponents(foreground, d.dimensions(), components);
        // A negative limit is switched off; both limits are inclusive.
        std::vector<Component> eligible;
        for (const Component& c : components)
            if ((minSize < 0 || c.size >= static_cast<size_t>(minSize)) &&
                (maxSize < 0 || c.size <= static_cast<size_t>(maxSize)))
                eligible.push_back(c);
        // Largest first. The sort is stable, so components of equal size keep their scan order and
        // the ranks are reproducible.
        std::stable_sort(eligible.begin(), eligible.end(),
                         [](const Component& a, const Component& b) { return a.size > b.size; });
        // Cut after sorting, so the largest ones remain; a number below 1 keeps all.
        if (wanted >= 1 && eligible.size() > static_cast<size_t>(wanted))
            eligible.resize(static_cast<size_t>(wanted));
        // Maps a label to its output value. Entry 0, the background, and rejected components stay
        // 0. Sizes 5, 40 and 12 with a minimum of 10 give {0, 0, 1, 2}, or {0, 0, 1, 1} without
        // labelling.
        std::vector<double> rankOf(components.size() + 1, 0.0);
        for (size_t r = 0; r < eligible.size(); ++r)
            rankOf[static_cast<size_t>(eligible[r].label)] = p_labelComponents.value() ? double(r + 1) : 1.0;

        ImageDescriptor outDescriptor = d;
        // The input's shift and scale are meant for its intensities; with 0 and 1 the stored
        // numbers are the ranks themselves.
        outDescriptor.setShiftScale(0.0, 1.0);
        if (precision >= 0)
            outDescriptor.setPixelType(precision == 1 ? PixelTypes::USHORT : PixelTypes::UBYTE);
        std::shared_ptr<MemImage> out = MemImage::create(outDescriptor);
        std::vector<double> result(d.numElements(), 0.0);
#pragma omp parallel for schedule(static)
        // Every channel of a pixel gets the same value, since the components are found per pixel.
        for (size_t p = 0; p < labels.size(); ++p)
            for (size_t c = 0; c < channels; ++c)
                result[p * channels + c] = rankOf[static_cast<size_t>(labels[p])];
        RealVoxels::write(*out, result);
        auto image = std::make_shared<SharedImage>(out);
        image->setMatrix(m_input->matrix(f));
        output->add(image);
        output->setTimestamp(f, m_input->timestamp(f));
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList ConnectedComponentsAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

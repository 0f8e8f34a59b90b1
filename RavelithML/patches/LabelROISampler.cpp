/*
 * Picks a box around a randomly chosen voxel of a label map. computeROI pads the map to the box
 * size, lets candidates list the matching voxels per label value, draws a value and then one of
 * its voxels, and shifts the box inside the map. When no list has an entry the box can come from
 * the owned m_fallback, which is why configure and seedRandomEngine pass their input on to it. The
 * offset refers to the padded map, the grid on which the base class then crops.
 */
#include <RavelithML/patches/LabelROISampler.h>

#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cstdint>

namespace Ravelith::ML {

LabelROISampler::LabelROISampler()
    : ImageROISampler("LabelROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
    , p_roiSize("roi_size", Eigen::Vector3i::Ones(), this)
    , p_labelsValues("labels_values", {}, this)
    , p_sampleBoundariesOnly("sample_boundaries_only", false, this)
    , p_fallbackToRandom("fallback_to_random", true, this)
    , m_fallback(std::make_unique<RandomROISampler>())
{
    // Without label values no voxel is looked for: the box is the fallback's, or none.
    p_sampleBoundariesOnly.addEffect(
        {"used only with labels_values", [this](const Properties&, const std::string&) {
             // An empty string means that the setting takes effect; other text gives the reason
             // why it does not.
             return p_labelsValues.value().empty()
                        ? std::string("it is used only with 'labels_values': without label values no voxel is "
                                      "looked for to centre a box on")
                        : std::string();
         }});
}

LabelROISampler::~LabelROISampler()
{
    m_fallback.reset();
}

bool LabelROISampler::configure(const Properties& properties)
{
    // A refusal here returns before the fallback is touched, which then keeps its earlier
    // configuration.
    if (!Operation::configure(properties))
        return false;
    // The fallback crops with the same size, padding, device and seed: every key but the label-specific ones.
    Properties forFallback = withoutKeysJudgedByTheOuterStep(properties);
    // A name that both samplers declare stays in the properties, one that only this class declares
    // is removed. A parameter added to this class is sorted by the same test.
    for (const ParameterBase* own : parameters())
    {
        const auto& theirs = m_fallback->parameters();
        const bool shared = std::any_of(theirs.begin(), theirs.end(),
                                        [&](const ParameterBase* p) { return p->name() == own->name(); });
        if (!shared)
            forFallback.removeParam(own->name());
    }
    return m_fallback->configure(forFallback);
}

void LabelROISampler::seedRandomEngine(uint32_t seed)
{
    // Both generators get the seed; seeding only this one would leave the fallback's boxes
    // unrepeatable.
    ImageROISampler::seedRandomEngine(seed);
    if (m_fallback)
        m_fallback->seedRandomEngine(seed);
}

// Reads the pixels as bytes, so the caller must have checked for unsigned 8-bit pixels, as
// computeROI does. Channels are interleaved: voxel (x, y, z) starts at index C * (x + W * (y + H *
// z)). The lists run parallel to the listed values, and an absent value keeps an empty one.
std::vector<std::vector<uint64_t>> LabelROISampler::candidates(const SharedImage& labels) const
{
    const std::vector<int>& values = p_labelsValues.value();
    const ImageDescriptor& d = labels.descriptor();
    const int64_t W = d.width(), H = d.height(), D = d.slices(), C = d.channels();
    const auto* bytes = static_cast<const uint8_t*>(const_cast<SharedImage&>(labels).mem()->data());

    std::vector<std::vector<uint64_t>> lists(values.size());
    if (!p_sampleBoundariesOnly.value())
    {
        // Walks every channel, so a voxel is listed once for each channel that matches. A byte is
        // compared as an int: a listed -1 or 300 matches nothing.
        const uint64_t n = uint64_t(C * D * H * W);
        for (uint64_t b = 0; b < n; ++b)
            for (size_t k = 0; k < values.size(); ++k)
                if (bytes[b] == values[k])
                    lists[k].push_back(b);
        return lists;
    }

    // An axis along which the box is one voxel thick has no neighbours: a 2-D box in a volume looks within the
    // slice only. The image border is no boundary.
    const Eigen::Vector3i reach = (p_roiSize.value().array() > 1).cast<int>();
    // Reads channel 0 only and checks no bounds. For a box of 64x64x1 reach is (1, 1, 0), which
    // leaves the 8 neighbours within the slice; a box thicker than one voxel on every axis looks
    // at 26.
    auto at = [&](int64_t x, int64_t y, int64_t z) { return bytes[C * (x + W * (y + H * z))]; };
    // One set of lists per slice, joined in slice order, so that the lists do not depend on thread timing.
    std::vector<std::vector<std::vector<uint64_t>>> perSlice(size_t(D),
                                                             std::vector<std::vector<uint64_t>>(values.size()));
#pragma omp parallel for schedule(static) if (D > 8)
    // Each z appends to its own entry of perSlice, so the threads share no list and need no lock.
    for (int64_t z = 0; z < D; ++z)
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < W; ++x)
            {
                const uint8_t v = at(x, y, z);
                for (size_t k = 0; k < values.size(); ++k)
                {
                    if (v != values[k])
                        continue;
                    bool boundary = false;
                    for (int dz = -reach.z(); dz <= reach.z() && !boundary; ++dz)
                        for (int dy = -reach.y(); dy <= reach.y() && !boundary; ++dy)
                            for (int dx = -reach.x(); dx <= reach.x() && !boundary; ++dx)
                            {
                                const int64_t nx = x + dx, ny = y + dy, nz = z + dz;
                                if (nx < 0 || ny < 0 || nz < 0 || nx >= W || ny >= H || nz >= D)
                                    continue;
                                boundary = at(nx, ny, nz) != v;
                            }
                    if (boundary)
                        perSlice[size_t(z)][k].push_back(uint64_t(C * (x + W * (y + H * z))));
                }
            }
    for (auto& slice : perSlice)
        for (size_t k = 0; k < values.size(); ++k)
            lists[k].insert(lists[k].end(), slice[k].begin(), slice[k].end());
    return lists;
}

std::optional<RegionOfInterest> LabelROISampler::computeROI(const SharedImageSet* labels) const
{
    if (!labels)
        throw ImageSamplersException("Got empty image in computeROI.");
    if (isSemanticSegmentationMap(*labels) != requiresLabel())
        throw ImageSamplersException("Input image to be used as Label has no Modality::LABEL set. You can set it"
                                     "using SetLabelModalityOperation in your processing pipeline.");
    if (labels->empty())
        throw ImageSamplersException("Got empty image in computeROI.");

    const Eigen::Vector3i R = p_roiSize.value();
    // From here on the box fits along every axis, which the shifting at the end relies on.
    const auto padded = padImageToDimensions(labels, R, paddingModeForImage(*labels));
    const SharedImageSet& Q = padded ? *padded : *labels;

    std::vector<std::vector<uint64_t>> lists;
    if (!p_labelsValues.value().empty())
    {
        if (Q.get(-1)->descriptor().pixelType() != PixelTypes::UBYTE)
            throw ImageSamplersException("Labels must be unsigned char in LabelROISampler.");
        lists = candidates(*Q.get(-1));
        // Without this the draw could land on an empty list, whose size() - 1 would wrap around.
        std::erase_if(lists, [](const auto& list) { return list.empty(); });
    }

    if (lists.empty())
    {
        if (!p_fallbackToRandom.value())
            return std::nullopt;
        // The fallback gets the padded map too, so its offset counts on the same grid.
        return m_fallback->computeROI(&Q);
    }

    const ImageDescriptor& d = Q.get(-1)->descriptor();
    const uint64_t W = uint64_t(d.width()), H = uint64_t(d.height());
    // The value is drawn first, then the voxel. With 10 voxels of value 1 and 1000 of value 2,
    // each value has a chance of 1/2, so a given voxel has 1/20 or 1/2000.
    const auto i = randomGenerator().getUniformInteger<unsigned long>(0, lists.size() - 1);
    const auto j = randomGenerator().getUniformInteger<unsigned long>(0, lists[i].size() - 1);
    // Undoes the index formula of candidates. With one channel, W = 100 and H = 50, index 12345
    // gives x = 45, y = 123 % 50 = 23 and z = 12345 / 5000 = 2.
    const uint64_t n = lists[i][j] / uint64_t(d.channels());
    const Eigen::Vector3i voxel(int(n % W), int((n / W) % H), int(n / (W * H)));

    // Integer division: a size of 64 puts 32 voxels before the chosen one and 31 after it, a size
    // of 5 puts 2 on either side.
    Eigen::Vector3i offset = voxel - R / 2;
    const Eigen::Vector3i size = d.dimensions();
    const bool clampAxis[3] = {true, size.y() > 1 || size.z() > 1, size.z() > 1};
    for (int a = 0; a < 3; ++a)
    {
        if (!clampAxis[a])
            continue;
        // For an axis of 100 and a box of 64, voxel 10 gives -22, raised to 0; voxel 90 gives 58,
        // and as 58 + 64 exceeds 100 it becomes 36.
        offset[a] = std::max(offset[a], 0);
        if (offset[a] + R[a] > size[a])
            offset[a] = size[a] - R[a];
    }
    return RegionOfInterest{offset, R};
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(LabelROISampler);

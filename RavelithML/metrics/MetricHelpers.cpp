#include <RavelithML/metrics/MetricHelpers.h>

#include <RavelithML/metrics/MetricTrees.h>
#include <RavelithML/operations/cropping/CropOperation.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <stdexcept>

namespace Ravelith::ML {

namespace {

/// The inclusive box of the voxels whose channel 0 differs from what the mask stores for 0; none without any.
template <typename T>
std::optional<std::pair<Eigen::Vector3i, Eigen::Vector3i>> labelBox(const TypedImage<T>& mask)
{
    const ImageDescriptor& d = mask.descriptor();
    const int W = d.width(), H = d.height(), S = d.slices(), C = d.channels();
    const T zero = StoreRule::store<T>(d.shift() * d.scale());
    const T* p = mask.pointer();
    int lo[3] = {W, H, S}, hi[3] = {-1, -1, -1};
#pragma omp parallel for schedule(static) reduction(min : lo[:3]) reduction(max : hi[:3]) if (S > 1)
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
        {
            const T* row = p + (std::int64_t(z) * H + y) * W * C;
            for (int x = 0; x < W; ++x)
                if (row[std::int64_t(x) * C] != zero)
                {
                    lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
                    lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
                    lo[2] = std::min(lo[2], z), hi[2] = std::max(hi[2], z);
                }
        }
    if (hi[0] < 0)
        return std::nullopt;
    return std::pair{Eigen::Vector3i(lo[0], lo[1], lo[2]), Eigen::Vector3i(hi[0], hi[1], hi[2])};
}

/// Whether 0 and 1 stored through the descriptor's shift and scale in its pixel type read back as 0 and 1: an
/// unsigned shift of -1 wraps the 0 to 255, a scale of 0.5 rounds the 1 to a stored 1 that reads 2.
bool holdsZeroAndOne(const ImageDescriptor& d)
{
    return Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const auto readsBack = [&](double real) {
                return d.storageToReal(static_cast<double>(StoreRule::store<T>(d.realToStorage(real)))) == real;
            };
            return readsBack(0) && readsBack(1);
        },
        [] { return true; });
}

} // namespace

std::map<int, LabelDataComponent::LabelConfig> labelConfigsOf(const SharedImageSet& set)
{
    const LabelDataComponent* labels = set.components().get<LabelDataComponent>();
    return labels ? labels->labelConfigs() : std::map<int, LabelDataComponent::LabelConfig>{};
}

std::string generateKeyForLabel(const std::string& prefix, int label,
                                const std::map<int, LabelDataComponent::LabelConfig>& configs)
{
    const auto config = configs.find(label);
    if (config != configs.end())
        return fmt::format("{}_{}", prefix, config->second.name);
    return fmt::format("{}_{}", prefix, label);
}

std::shared_ptr<SharedImageSet> extractBinaryMaskFromLabelMap(const SharedImageSet& labelMap, int frame,
                                                              unsigned char label, std::optional<int> cropMargin)
{
    if (cropMargin && *cropMargin < 0)
        throw std::invalid_argument(fmt::format("The crop margin must not be negative (it is {}).", *cropMargin));
    std::shared_ptr<SharedImageSet> mask = labelMap.clone(SharedImageSet::NoImages);
    const SharedImage& source = *labelMap.get(frame);
    mask->add(std::shared_ptr<SharedImage>(source.clone()));
    if (holdsZeroAndOne(source.descriptor()))
    {
        MetricTrees::SetLeaf out = MetricTrees::leaf(*mask);
        out = MetricTrees::labelMaskTree(MetricTrees::leaf(*mask), label);
    }
    else
    {
        // The mask is read from a copy of the frame and stores its 0 and 1 as they are.
        std::shared_ptr<SharedImageSet> map = labelMap.clone(SharedImageSet::NoImages);
        map->add(std::shared_ptr<SharedImage>(source.clone()));
        mask->get(0)->setShiftScale(0, 1);
        MetricTrees::SetLeaf out = MetricTrees::leaf(*mask);
        out = MetricTrees::labelMaskTree(MetricTrees::leaf(*map), label);
    }
    if (!cropMargin)
        return mask;

    const MemImage& mem = *mask->mem(-1);
    const auto box = Utils::dispatchPixelType(
        mem.descriptor().pixelType(),
        [&](auto tag) { return labelBox(*TypedImage<typename decltype(tag)::type>::cast(&mem)); },
        [] { return std::optional<std::pair<Eigen::Vector3i, Eigen::Vector3i>>(); });
    if (!box)
        return mask;
    // In 64 bits: a margin up to the largest int widens the box past the image, where it is clipped.
    const ImageDescriptor& d = mem.descriptor();
    const std::int64_t size[3] = {d.width(), d.height(), d.slices()};
    const std::int64_t m = *cropMargin;
    Eigen::Vector3i offset, extent;
    for (int a = 0; a < 3; ++a)
    {
        std::int64_t begin = std::max<std::int64_t>(box->first[a] - m, 0);
        std::int64_t end = std::min<std::int64_t>(box->second[a] + m + 1, size[a]);
        // At least two voxels along every axis that has them: a distance map counts the voxels beyond a mask's
        // image as outside the mask only along axes longer than one voxel, and beyond the box nothing is labelled.
        if (end - begin < 2 && size[a] >= 2)
        {
            if (end < size[a])
                ++end;
            else
                --begin;
        }
        offset[a] = static_cast<int>(begin);
        extent[a] = static_cast<int>(end - begin);
    }
    return CropOperation(extent, offset).processImages(mask);
}

} // namespace Ravelith::ML

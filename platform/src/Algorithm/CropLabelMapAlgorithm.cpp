#include <Ravelith/Algorithm/CropLabelMapAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/ImageSize.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/PlacedGeometry.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace Ravelith {

namespace {

struct Box
{
    Eigen::Vector3i lo = Eigen::Vector3i::Constant(std::numeric_limits<int>::max());
    Eigen::Vector3i hi = Eigen::Vector3i::Constant(std::numeric_limits<int>::min());
    bool empty() const { return (lo.array() > hi.array()).any(); }
    void add(const Box& other)
    {
        lo = lo.cwiseMin(other.lo);
        hi = hi.cwiseMax(other.hi);
    }
};

/// The box (inclusive corners) of the voxels whose real value is one of the values.
Box findBox(const MemImage& image, const std::vector<int>& values)
{
    const ImageDescriptor& d = image.descriptor();
    const int nx = d.width(), ny = d.height(), nz = d.slices();
    Box result;
    Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto type) {
            using T = typename decltype(type)::type;
            const T* data = static_cast<const T*>(image.data());
            const double scale = d.scale(), shift = d.shift();
            // The stored values that hold a listed real value (a label map is rarely scaled).
            std::vector<T> stored;
            for (int v : values)
            {
                const double s = (static_cast<double>(v) + shift) * scale;
                if (!(s >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                      s <= static_cast<double>(std::numeric_limits<T>::max())))
                    continue;
                const T t = static_cast<T>(s);
                if (static_cast<double>(t) == s && static_cast<double>(t) / scale - shift == static_cast<double>(v))
                    stored.push_back(t);
            }
            auto listed = [&](T value) {
                for (T t : stored)
                    if (value == t)
                        return true;
                return false;
            };
#pragma omp parallel num_threads(nz <= 8 ? 1 : omp_get_max_threads())
            {
                Box local;
#pragma omp for schedule(static)
                for (int z = 0; z < nz; ++z)
                    for (int y = 0; y < ny; ++y)
                    {
                        const T* row = data + (static_cast<size_t>(z) * ny + y) * nx;
                        int first = 0;
                        while (first < nx && !listed(row[first]))
                            ++first;
                        if (first == nx)
                            continue;
                        int last = nx - 1;
                        while (last > first && !listed(row[last]))
                            --last;
                        local.lo = local.lo.cwiseMin(Eigen::Vector3i(first, y, z));
                        local.hi = local.hi.cwiseMax(Eigen::Vector3i(last, y, z));
                    }
#pragma omp critical
                result.add(local);
            }
        },
        [] {});
    return result;
}

/// The frame cut to the box [lo, hi] (inclusive; may reach beyond the image, where it is zero), placed so
/// that every voxel keeps its world position: the frame lies where its set places it (placement).
std::shared_ptr<SharedImage> cut(SharedImage& source, const Eigen::Matrix4d& placement, const Eigen::Vector3i& lo,
                                 const Eigen::Vector3i& hi)
{
    const MemImage& mem = *source.mem();
    const ImageDescriptor& d = mem.descriptor();
    const Eigen::Vector3i size = hi - lo + Eigen::Vector3i::Ones();
    std::unique_ptr<MemImage> cropped;
    if ((lo.array() >= 0).all() && (hi.array() < d.dimensions().array()).all())
        cropped = ImageProcessing::createCropped(mem, size, lo);
    else
    {
        ImageDescriptor target = d;
        target.setDimensions(size);
        cropped = MemImage::create(target);
        const Eigen::Vector3i after = hi - (d.dimensions() - Eigen::Vector3i::Ones());
        if (!ImageProcessing::computePadded(mem, *cropped, PaddingMode::Zero, -lo, after, true))
            return nullptr;
    }
    if (!cropped)
        return nullptr;
    auto result = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(cropped)));
    result->setSpacing(d.spacing(), d.isMetric());
    // The box centre's offset from the image centre, in millimetres along the image axes.
    const Eigen::Vector3d centre = (size.cast<double>() * 0.5 + lo.cast<double>()).cwiseProduct(d.spacing()) -
                                   0.5 * d.extent();
    Eigen::Matrix4d matrix = placement;
    matrix.block<3, 1>(0, 3) -= centre;
    result->setMatrix(matrix);
    result->setModality(source.modality());
    return result;
}

/// Rewrites the label map in place: values[i] becomes i + 1 (the first position wins), everything else 0. False,
/// with the map partly rewritten, when a value that the map holds has a new number that its pixel type cannot store
/// (position 256 of the list in an 8-bit map), or when 0 cannot be stored.
bool reorderLabels(MemImage& image, const std::vector<int>& values)
{
    const ImageDescriptor& d = image.descriptor();
    bool stored = true;
    Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto type) {
            using T = typename decltype(type)::type;
            T* data = static_cast<T*>(image.data());
            const double scale = d.scale(), shift = d.shift();
            // The stored value of every new number, or none where the type cannot hold it.
            auto storedValue = [&](double replaced) -> std::optional<T> {
                const double s = (replaced + shift) * scale;
                if (!(s >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                      s <= static_cast<double>(std::numeric_limits<T>::max())))
                    return std::nullopt;
                return static_cast<T>(s);
            };
            const std::optional<T> background = storedValue(0.0);
            std::vector<std::optional<T>> renumbered;
            for (size_t k = 0; k < values.size(); ++k)
                renumbered.push_back(storedValue(static_cast<double>(k + 1)));
            const long long n = static_cast<long long>(d.numElements());
            bool fits = true;
#pragma omp parallel for schedule(static) if (n > (1 << 16)) reduction(&& : fits)
            for (long long i = 0; i < n; ++i)
            {
                const double real = static_cast<double>(data[i]) / scale - shift;
                const std::optional<T>* replaced = &background;
                for (size_t k = 0; k < values.size(); ++k)
                    if (real == static_cast<double>(values[k]))
                    {
                        replaced = &renumbered[k];
                        break;
                    }
                if (*replaced)
                    data[i] = **replaced;
                else
                    fits = false;
            }
            stored = fits;
        },
        [] {});
    return stored;
}

/// The label names and colours follow the renumbering of reorderLabels: the entry of values[i] goes to i + 1 (the
/// first position wins), that of 0 stays when 0 is not listed (it keeps the voxels of no listed value), every other
/// entry is dropped with its voxels.
void renumberLabelConfigs(SharedImageSet& set, const std::vector<int>& values)
{
    auto* labels = set.components().get<LabelDataComponent>();
    if (!labels)
        return;
    const auto& before = labels->labelConfigs();
    std::map<int, LabelDataComponent::LabelConfig> after;
    for (size_t k = 0; k < values.size(); ++k)
        if (std::find(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values[k]) ==
            values.begin() + static_cast<std::ptrdiff_t>(k))
            if (auto it = before.find(values[k]); it != before.end())
                after.emplace(static_cast<int>(k + 1), it->second);
    if (std::find(values.begin(), values.end(), 0) == values.end())
        if (auto it = before.find(0); it != before.end())
            after.emplace(0, it->second);
    labels->setLabelConfigs(std::move(after));
}

} // namespace

CropLabelMapAlgorithm::CropLabelMapAlgorithm(SharedImageSet* labels, SharedImageSet* second)
    : m_labels(labels)
    , m_second(second)
{
}

CropLabelMapAlgorithm::~CropLabelMapAlgorithm() = default;

bool CropLabelMapAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() < 1 || data.size() > 2)
        return false;
    auto* labels = dynamic_cast<SharedImageSet*>(data.getItem(0));
    auto* second = data.size() == 2 ? dynamic_cast<SharedImageSet*>(data.getItem(1)) : nullptr;
    if (!labels || (data.size() == 2 && !second))
        return false;
    if (created)
    {
        auto* algorithm = new CropLabelMapAlgorithm(labels, second);
        if (second)
            algorithm->setAdditionalImages({second});
        *created = algorithm;
    }
    return true;
}

void CropLabelMapAlgorithm::compute()
{
    m_output.clear();
    if (!m_labels || m_labels->empty())
    {
        setStatus(IncompleteInput);
        return;
    }
    const int frames = m_labels->size();
    for (int f = 0; f < frames; ++f)
    {
        const ImageDescriptor& d = m_labels->get(f)->descriptor();
        if (d.channels() != 1 || !isValidPixelType(d.pixelType()))
        {
            setStatus(Unsupported);
            return;
        }
    }
    for (size_t i = 0; i < m_additional.size(); ++i)
    {
        const SharedImageSet* set = m_additional[i];
        if (!set || set->size() != frames)
        {
            setStatus(Unsupported);
            return;
        }
        // The box is found in the label map's voxels and cut by index from every set: a frame on another grid
        // (other sizes, spacing or placement) would be cut at another region.
        for (int f = 0; f < frames; ++f)
            if (!placedGeometry(*set, f).isSpatiallyCompatible(placedGeometry(*m_labels, f)))
            {
                Log::write(Log::Error, "CropLabelMapAlgorithm",
                           "Frame {} of further image set {} lies on another grid than the label map's frame (other "
                           "dimensions, spacing or placement in the world): it cannot be cut with it.",
                           f, i + 1);
                setStatus(Unsupported);
                return;
            }
    }

    // The boxes, all found before anything is cut.
    const std::vector<int> values = p_labelValues.value();
    const int margin = p_margin.value();
    std::vector<Box> boxes(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f)
    {
        boxes[size_t(f)] = findBox(*m_labels->mem(f), values);
        if (boxes[size_t(f)].empty())
        {
            setStatus(Error);
            return;
        }
    }
    if (p_unionOverFrames.value())
    {
        Box all;
        for (const Box& box : boxes)
            all.add(box);
        std::fill(boxes.begin(), boxes.end(), all);
    }
    for (int f = 0; f < frames; ++f)
    {
        Box& box = boxes[size_t(f)];
        const Eigen::Vector3i n = m_labels->get(f)->descriptor().dimensions();
        // A 2-D frame is not widened along z. Widened in 64 bits: a margin up to the largest int must not
        // overflow the corners.
        using Corner = Eigen::Matrix<std::int64_t, 3, 1>;
        Corner widen = Corner::Constant(std::max(margin, 0));
        if (n.z() == 1)
            widen.z() = 0;
        Corner lo = box.lo.cast<std::int64_t>() - widen;
        Corner hi = box.hi.cast<std::int64_t>() + widen;
        if (p_clampToImage.value())
        {
            lo = lo.cwiseMax(0);
            hi = hi.cwiseMin(n.cast<std::int64_t>() - Corner::Ones());
        }
        // Unclamped, the cut box must still be one that an image can have.
        const Corner size = hi - lo + Corner::Ones();
        if ((lo.array() < std::numeric_limits<int>::min()).any() ||
            (hi.array() > std::numeric_limits<int>::max()).any() ||
            !imageCanHold(size.x(), size.y(), size.z(), m_labels->get(f)->descriptor().channels()))
        {
            setStatus(Error);
            return;
        }
        box.lo = lo.cast<int>();
        box.hi = hi.cast<int>();
    }

    std::vector<SharedImageSet*> sources{m_labels};
    sources.insert(sources.end(), m_additional.begin(), m_additional.end());
    std::vector<std::unique_ptr<SharedImageSet>> output;
    for (size_t s = 0; s < sources.size(); ++s)
    {
        std::unique_ptr<SharedImageSet> result = sources[s]->clone(SharedImageSet::NoImages);
        for (int f = 0; f < frames; ++f)
        {
            std::shared_ptr<SharedImage> frame = cut(*sources[s]->get(f), sources[s]->matrix(f), boxes[size_t(f)].lo,
                                                     boxes[size_t(f)].hi);
            if (!frame)
            {
                setStatus(Error);
                return;
            }
            if (s == 0 && p_reorder.value() && !reorderLabels(*frame->mem(), values))
            {
                setStatus(Error);
                return;
            }
            result->add(frame);
        }
        if (s == 0 && p_reorder.value())
            renumberLabelConfigs(*result, values);
        output.push_back(std::move(result));
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList CropLabelMapAlgorithm::takeOutput()
{
    OwningDataList list;
    for (auto& set : m_output)
        list.add(std::unique_ptr<Data>(set.release()));
    m_output.clear();
    return list;
}

} // namespace Ravelith

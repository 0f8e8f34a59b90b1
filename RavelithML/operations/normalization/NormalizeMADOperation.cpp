/*
 * Normalizes each selected channel of each image separately to (x - median) / (1.4826 * MAD +
 * epsilon), where MAD is the median of the absolute deviations from the median. processImages runs
 * on the CPU, converts the set to float where needed, and overwrites the values. configure also
 * accepts the older key "channels" for the channel selection, and keysReadByCode describes that
 * key to the configuration checks.
 */
#include <RavelithML/data/DisplayOptionsUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>
#include <RavelithML/operations/normalization/NormalizeMADOperation.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace Ravelith::ML {

NormalizeMADOperation::NormalizeMADOperation(const std::vector<int>& selectedChannels)
    : Operation("NormalizeMADOperation", EverythingButLabels)
    , p_selectedChannels("selected_channels", {}, this)
    , p_fixMedian("fix_median", false, this)
    , m_epsilon(1e-5f)
{
    m_computingDevice = ComputingDevice::ForceCPU;
    p_selectedChannels.setValue(selectedChannels);
}

NormalizeMADOperation::~NormalizeMADOperation() = default;

// Adds the older key to those of the base class. Its effect text stays empty unless
// "selected_channels" is present too and the two were not read as equal lists.
KeyShapes NormalizeMADOperation::keysReadByCode(const Properties& properties) const
{
    KeyShapes keys = Operation::keysReadByCode(properties);
    keys.push_back({"channels", ValueShape::List, "a list of whole numbers", std::nullopt,
                    SettingEffect{{}, [](const Properties& block, const std::string&) {
                                      // Named where it asks for other channels (the text that `keys` gives back
                                      // holds both, with the same channels).
                                      std::vector<int> older, newer;
                                      const bool same = block.param("channels", older) &&
                                                        block.param("selected_channels", newer) && older == newer;
                                      // `selected_channels: {}` is the key left empty, which reads nothing.
                                      return !same && block.contains("selected_channels")
                                                 ? std::string("it is an older key of 'selected_channels', which is "
                                                               "given too and whose value is used")
                                                 : std::string();
                                  }}});
    return keys;
}

bool NormalizeMADOperation::configure(const Properties& properties)
{
    if (!shapesTaken(properties))
        return false;
    if (!properties.contains("channels"))
        return Operation::configure(properties);
    std::vector<int> channels;
    if (!properties.param("channels", channels))
    {
        configFailed("channels");
        return false;
    }
    logDeprecatedParam("channels", "selected_channels");
    // Stored before the base configuration runs, so that a "selected_channels" given as well
    // replaces this value.
    p_selectedChannels.setValue(channels);
    return Operation::configure(properties);
}

namespace {

/// The value that a full ascending sort would put at position n / 2 (the upper middle value).
float upperMedian(std::vector<float>& values)
{
    // Takes index n / 2 without averaging: 1, 2, 3, 4 gives 3. The vector is left partly
    // reordered, and it must not be empty, since the result is read through the iterator.
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

std::shared_ptr<SharedImageSet> NormalizeMADOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    requireCpu("was forced to run on GPU but is not implemented for that yet.", true);
    std::shared_ptr<SharedImageSet> set = implicitMakeFloat(*this, std::move(input));

    const std::vector<int>& selection = p_selectedChannels.value();
    // An empty selection means all channels. Duplicates collapse in the set, and an index that an
    // image does not have matches nothing there.
    const std::set<int> selected(selection.begin(), selection.end());
    const bool fixMedian = p_fixMedian.value();
    std::vector<float> buffer;
    for (int i = 0; i < set->size(); ++i)
    {
        auto* image = dynamic_cast<TypedImage<float>*>(set->mem(i));
        if (!image)
            throwOperationError("image " + std::to_string(i) + " has no float pixels in memory");
        const ImageDescriptor& d = image->descriptor();
        const int64_t n = int64_t(d.width()) * int64_t(d.height()) * int64_t(d.slices());
        const int64_t C = d.channels();
        float* data = image->pointer();
        // The n > 0 condition keeps an image without pixels from handing upperMedian an empty
        // buffer.
        for (int64_t t = 0; t < C && n > 0; ++t)
        {
            if (!selected.empty() && !selected.count(static_cast<int>(t)))
                continue;
            buffer.resize(static_cast<size_t>(n));
#pragma omp parallel for schedule(dynamic, 128)
            // Channels are interleaved, so channel t of pixel j lies at j * C + t. Each iteration
            // writes its own element, which lets the loop run in parallel.
            for (int64_t j = 0; j < n; ++j)
                buffer[static_cast<size_t>(j)] = data[j * C + t];
            // With fix_median the centre is 0, and the spread below becomes the median of the
            // absolute values.
            const float m = fixMedian ? 0.f : upperMedian(buffer);
#pragma omp parallel for schedule(dynamic, 128)
            // upperMedian has reordered the buffer, so its positions no longer match pixels. That
            // does no harm, because only the median of these deviations is needed and the image
            // data is still unchanged.
            for (int64_t j = 0; j < n; ++j)
                buffer[static_cast<size_t>(j)] = std::abs(buffer[static_cast<size_t>(j)] - m);
            const float mad = upperMedian(buffer);
            // The factor 1.4826 makes the MAD comparable to a standard deviation for normally
            // distributed values. Values 1, 2, 3, 4, 100 have median 3 and MAD 1, so s is about
            // 1.4826 and 4 becomes about 0.67. In a constant channel the MAD around its median is
            // 0, and epsilon keeps the division from being 0 / 0.
            const float s = 1.4826f * mad + m_epsilon;
#pragma omp parallel for schedule(dynamic, 128)
            // Steps through the same elements as j * C + t: for 3 channels and t = 1, these are 1,
            // 4, 7 and so on.
            for (int64_t k = t; k < n * C; k += C)
                data[k] = (data[k] - m) / s;
        }
        // The values were written through the raw pointer, so the image has to be told that its
        // memory copy changed.
        set->get(i)->setDirtyMem();
    }
    // Applies to the display options of the whole set, even when only some channels were
    // normalized.
    forEachDisplayOptions(*set, [](auto& options) { options.setWindowLevel(4.0, 0.0); });
    return set;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(NormalizeMADOperation);

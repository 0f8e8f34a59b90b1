/*
 * Before each crop, the label map of the item is searched for its values and one of them is handed
 * to the wrapped crop operation. The choice uses the operation's own generator, so it follows its
 * seed. Margin and reorder are set once in the constructor, while the label value is overwritten
 * on each call of randomizeOperation.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/random/RandomCropAroundLabelMapOperation.h>

#include <Ravelith/Image/LabelStatistics.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Ravelith::ML {

namespace {

/// An index uniform in [0, count) from raw 64-bit outputs, by multiply-and-shift with rejection.
uint64_t boundedIndex(Random::Generator& generator, uint64_t count)
{
    // For a count of 3 the threshold is 1, so a raw output of 0 is drawn again and the remaining
    // 2^64 - 1 outputs split evenly into three. A power of two gives 0 and rejects nothing. The
    // count must not be 0, which the caller ensures by drawing only among two or more values.
    const uint64_t threshold = (0 - count) % count; // 2^64 mod count
    while (true)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(generator.getRaw()) * count;
        if (static_cast<uint64_t>(product) >= threshold)
            return static_cast<uint64_t>(product >> 64);
    }
}

} // namespace

RandomCropAroundLabelMapOperation::RandomCropAroundLabelMapOperation(int margin, bool reorder)
    : RandomOperation<CropAroundLabelMapOperation>("RandomCropAroundLabelMapOperation",
                                                   std::make_unique<CropAroundLabelMapOperation>(std::vector<int>{1}, 1,
                                                                                                 false),
                                                   1.0)
{
    m_operation->p_margin.setValue(margin);
    m_operation->p_reorder.setValue(reorder);
    setRandomizedParameters({&m_operation->p_labelValues});
}

RandomCropAroundLabelMapOperation::~RandomCropAroundLabelMapOperation() = default;

void RandomCropAroundLabelMapOperation::randomizeOperation(const DataItem& item)
{
    // An element listed under several names counts once, so a label map with two names is still
    // one target.
    std::unordered_set<const DataElement*> seen;
    const ImageElement* label = nullptr;
    int images = 0;
    int targets = 0;
    for (const auto& [name, element] : item.elements())
    {
        const auto* image = dynamic_cast<const ImageElement*>(element.get());
        if (!image || !seen.insert(image).second)
            continue;
        ++images;
        if (image->isTarget())
        {
            ++targets;
            label = image;
        }
    }
    if (images == 0 || targets != 1)
        throwOperationError("There must be exactly one label input");
    const auto labels = label->sis();
    if (!labels || labels->size() != 1)
        throwOperationError("Only single-image labels supported");

    std::vector<int> values;
    for (const auto& [value, bounds] : LabelStatistics::computeBounds(labels.get()))
        values.push_back(value);

    // The value 1 is used only for an empty map, which warns instead of failing. A map with a
    // single value takes it without a draw, so such items do not advance the random sequence.
    int chosen = 1;
    if (values.empty())
        warnOperationUnexpectedBehaviour("Empty label map provided to the algorithm");
    else if (values.size() == 1)
        chosen = values.front();
    else
        chosen = values[boundedIndex(randomGenerator(), values.size())];
    m_operation->p_labelValues.setValue({chosen});
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomCropAroundLabelMapOperation);

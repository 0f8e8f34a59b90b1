#include <Ravelith/Algorithm/ReplaceValuesAlgorithm.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "OneImageSet.h"

#include <limits>
#include <map>
#include <unordered_set>

namespace Ravelith {

namespace {

/// The lookup table over all values of the type.
template <typename T>
std::vector<T> lookup(const std::vector<uint16_t>& oldValues, const std::vector<uint16_t>& newValues,
                      std::optional<uint16_t> defaultValue)
{
    const size_t count = size_t(std::numeric_limits<T>::max()) + 1;
    std::vector<T> table(count);
    std::vector<bool> listed(count, false);
    for (size_t v = 0; v < count; ++v)
        table[v] = defaultValue ? static_cast<T>(*defaultValue) : static_cast<T>(v);
    for (size_t i = 0; i < oldValues.size(); ++i)
        if (oldValues[i] < count && !listed[oldValues[i]])
        {
            listed[oldValues[i]] = true;
            table[oldValues[i]] = static_cast<T>(newValues[i]);
        }
    return table;
}

template <typename T>
void applyTable(MemImage& image, const std::vector<T>& table)
{
    T* data = static_cast<T*>(image.data());
    const long long n = static_cast<long long>(image.numElements());
#pragma omp parallel for schedule(static) if (n > (1 << 16))
    for (long long i = 0; i < n; ++i)
        data[i] = table[data[i]];
}

} // namespace

ReplaceValuesAlgorithm::ReplaceValuesAlgorithm(SharedImageSet* input, SharedImageSet* second)
    : m_input(input)
    , m_second(second)
{
}

ReplaceValuesAlgorithm::~ReplaceValuesAlgorithm() = default;

bool ReplaceValuesAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    return createOnOneImageSet<ReplaceValuesAlgorithm>(data, created);
}

void ReplaceValuesAlgorithm::setReplaceValues(const std::vector<uint16_t>& oldValues,
                                              const std::vector<uint16_t>& newValues)
{
    m_oldValues = oldValues;
    m_newValues = newValues;
}

void ReplaceValuesAlgorithm::compute()
{
    if (!m_input)
    {
        setStatus(IncompleteInput);
        return;
    }
    if (m_oldValues.size() != m_newValues.size())
    {
        setStatus(Error);
        return;
    }
    bool anyByte = false;
    for (int f = 0; f < m_input->size(); ++f)
    {
        const int type = m_input->get(f)->descriptor().pixelType();
        if (type != PixelTypes::UBYTE && type != PixelTypes::USHORT)
        {
            setStatus(Unsupported);
            return;
        }
        anyByte = anyByte || type == PixelTypes::UBYTE;
    }
    if (anyByte)
    {
        bool fits = !m_defaultValue || *m_defaultValue <= 255;
        for (uint16_t v : m_newValues)
            fits = fits && v <= 255;
        if (!fits)
        {
            setStatus(Unsupported);
            return;
        }
    }

    std::vector<uint8_t> bytes;
    std::vector<uint16_t> shorts;
    // A set may hold one image under several frames (a frame subset that repeats an index): its values are
    // replaced once, as a second pass would replace the values the first one wrote.
    std::unordered_set<const MemImage*> replaced;
    for (int f = 0; f < m_input->size(); ++f)
    {
        SharedImage& frame = *m_input->get(f);
        if (!replaced.insert(frame.mem()).second)
            continue;
        if (frame.descriptor().pixelType() == PixelTypes::UBYTE)
        {
            if (bytes.empty())
                bytes = lookup<uint8_t>(m_oldValues, m_newValues, m_defaultValue);
            applyTable(*frame.mem(), bytes);
        }
        else
        {
            if (shorts.empty())
                shorts = lookup<uint16_t>(m_oldValues, m_newValues, m_defaultValue);
            applyTable(*frame.mem(), shorts);
        }
        frame.setDirtyMem();
    }

    if (m_updateLabels)
        if (auto* labels = m_input->components().get<LabelDataComponent>())
        {
            const auto& before = labels->labelConfigs();
            // The value that each listed value becomes (the first position counts).
            std::map<int, int> moved;
            for (size_t i = 0; i < m_oldValues.size(); ++i)
                moved.emplace(int(m_oldValues[i]), int(m_newValues[i]));
            auto targetOf = [&](int value) {
                if (auto it = moved.find(value); it != moved.end())
                    return it->second;
                return m_defaultValue ? int(*m_defaultValue) : value;
            };
            std::map<int, LabelDataComponent::LabelConfig> after;
            // A value that keeps its pixels keeps its entry, whatever values join it.
            for (const auto& [value, config] : before)
                if (targetOf(value) == value)
                    after.emplace(value, config);
            // The entry of a value that moves goes with it, in the order of the old list, where the target
            // has none; then those of the values that a default value takes.
            for (size_t i = 0; i < m_oldValues.size(); ++i)
            {
                const int from = m_oldValues[i];
                if (auto it = before.find(from); it != before.end() && moved.at(from) == int(m_newValues[i]))
                    after.emplace(targetOf(from), it->second);
            }
            for (const auto& [value, config] : before)
                if (!moved.count(value))
                    after.emplace(targetOf(value), config);
            labels->setLabelConfigs(std::move(after));
        }
    setStatus(Success);
}

} // namespace Ravelith

#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Ravelith {

class SharedImageSet;

/// Replaces pixel values of unsigned 8-bit and 16-bit image sets in place through a lookup: the stored value
/// oldValues[i] becomes newValues[i] (for a value listed twice, the first position counts); with a default
/// value every value the old list does not name becomes the default, without one such values stay.
///
/// When updating the label data component is on (the default) and the set has a LabelDataComponent, its
/// entries follow the replacement: the entry of an old value moves to its new value (entries of values that
/// no longer occur as a target are dropped when a default value is given). A value that keeps its pixels keeps
/// its own entry, so that the entry of a value merged into it (a label turned into the background) is dropped.
///
/// Status: IncompleteInput without input; Error (1) for lists of unequal length; Unsupported for a frame of
/// another pixel type, or a new or default value beyond the range of an 8-bit frame. All checks come before
/// anything changes. The force-CPU flag is kept for callers; the work runs on the CPU. No output is given.
class ReplaceValuesAlgorithm : public Algorithm
{
public:
    explicit ReplaceValuesAlgorithm(SharedImageSet* input = nullptr, SharedImageSet* second = nullptr);
    ~ReplaceValuesAlgorithm() override;

    /// Created on a data list holding exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// The set changed by compute; the second set is not used.
    void setInput(SharedImageSet* input, SharedImageSet* second = nullptr)
    {
        m_input = input;
        m_second = second;
    }
    void setReplaceValues(const std::vector<uint16_t>& oldValues, const std::vector<uint16_t>& newValues);
    void setDefaultValue(std::optional<uint16_t> value) { m_defaultValue = value; }
    void setUpdateLabelsDataComponent(bool update) { m_updateLabels = update; }
    void setForceCPU(bool forceCPU) { m_forceCPU = forceCPU; }

    const std::vector<uint16_t>& oldValues() const { return m_oldValues; }
    const std::vector<uint16_t>& newValues() const { return m_newValues; }
    std::optional<uint16_t> defaultValue() const { return m_defaultValue; }
    bool updateLabelsDataComponent() const { return m_updateLabels; }
    bool forceCPU() const { return m_forceCPU; }

    void compute() override;

private:
    SharedImageSet* m_input = nullptr;
    SharedImageSet* m_second = nullptr;
    std::vector<uint16_t> m_oldValues;
    std::vector<uint16_t> m_newValues;
    std::optional<uint16_t> m_defaultValue;
    bool m_updateLabels = true;
    bool m_forceCPU = false;
};

} // namespace Ravelith

#pragma once

#include <RavelithML/loaders/DataLoader.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Drops every item in which one of the fields listed in "apply_to" holds empty content: an image or vector
/// element without images, a bounding-box or keypoint element without frames, or an element without content at
/// all. Missing fields and tensor elements never drop an item. With "verbose" each drop (and each missing field)
/// is reported under the category "FilterEmptyElementContentDataLoader". Built over an internal filter loader,
/// its only input, which owns the real input; the field list and "verbose" are read at every item, so a change
/// takes effect from the next call. Registered as "filter_empty_element_content".
class FilterEmptyElementContentDataLoader : public DataLoader
{
public:
    FilterEmptyElementContentDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    FilterEmptyElementContentDataLoader(std::unique_ptr<DataLoader> input, std::vector<std::string> fields,
                                        bool verbose);
    ~FilterEmptyElementContentDataLoader() override;

    /// A present "apply_to" replaces the field list.
    bool configure(const Properties* properties) override;
    using DataLoader::configure;
    /// Those of every loader and "apply_to".
    KeyShapes keysReadByCode() const override;

    std::optional<DataItem> next() override;
    /// Never a value.
    std::optional<std::size_t> size() const override;

    const std::vector<std::string>& fields() const { return m_fields; }

private:
    /// Installs the predicate in the internal filter.
    void init();
    /// False when a listed field of the item holds empty content.
    bool passes(const DataItem& item) const;

    std::vector<std::string> m_fields;
};

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/loaders/DataLoader.h>

#include <string>

namespace Ravelith::ML {

/// Hands on only the items of its one input for which a predicate answers true; the others are skipped, as many
/// in one call as it takes. How many pass is known only after reading: `size()` has no value and the loader's own
/// size kind is Unknown. The predicate is given directly or named in the registry of item filter functions (by
/// name, or the key "filter_function_key"); a named one is copied, so later changes of the registry do not reach
/// the loader. What making a skipped item logged comes out with the next item handed on, or the end, as messages of
/// no item (DataLoader::drop). Registered as "filter".
class FilterDataLoader : public DataLoader
{
public:
    FilterDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    /// The predicate may be empty; it must be set before the first item arrives.
    FilterDataLoader(std::unique_ptr<DataLoader> input, FilterFunction predicate, bool verbose);
    /// An unregistered name throws "filter needs a registered function".
    FilterDataLoader(std::unique_ptr<DataLoader> input, const std::string& predicateName, bool verbose);
    ~FilterDataLoader() override;

    /// A non-empty "filter_function_key" replaces the predicate; without one the predicate in force stays.
    bool configure(const Properties* properties) override;
    using DataLoader::configure;
    /// Those of every loader and "filter_function_key".
    KeyShapes keysReadByCode() const override;

    void setFunction(FilterFunction predicate);

    std::optional<DataItem> next() override;
    /// Never a value.
    std::optional<std::size_t> size() const override;

private:
    FilterFunction m_predicate;
};

} // namespace Ravelith::ML

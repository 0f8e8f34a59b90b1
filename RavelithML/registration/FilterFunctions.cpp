#include <RavelithML/registration/Families.h>

// The header that declares the predicates whose rows are filled in below.
#include <RavelithML/loaders/FilterFunctions.h>

namespace Ravelith::ML {

namespace {

/// Registers the plain function Predicate in the registry of filter predicates, wrapped in a function object.
template <bool (*Predicate)(const DataItem&)>
void addFilter(const std::string& name)
{
    registerPredicate(Singleton<FilterFunctionRegistry>::instance(), name, Predicate);
}

// In registration order. A row gets its function once the function exists, for example
//     {"is_empty", &addFilter<&isNotEmpty>},
// A filter loader passes on the items for which its predicate answers true.
const FamilyRow kFilterFunctions[] = {
    {"is_empty", &addFilter<&isNotEmpty>},
    {"has_zero_input_image", &addFilter<&hasNonZeroInputImage>},
    {"has_zero_target_image", &addFilter<&hasNonZeroTargetImage>},
};

} // namespace

std::span<const FamilyRow> filterFunctions()
{
    return kFilterFunctions;
}

} // namespace Ravelith::ML

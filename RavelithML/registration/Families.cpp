/*
 * Turns tables of names and registration functions into registry entries, with one generic loop
 * serving all five families.
 */
#include <RavelithML/registration/Families.h>

namespace Ravelith::ML {

std::vector<std::string> familyNames(std::span<const FamilyRow> family)
{
    std::vector<std::string> names;
    // One name per row, including rows that registering skips, so the size is exact.
    names.reserve(family.size());
    for (const auto& row : family)
        names.emplace_back(row.name);
    return names;
}

// Uses the same test as registerFamily, so the list matches what that function registers; the two
// conditions must change together.
std::vector<std::string> registrableNames(std::span<const FamilyRow> family)
{
    std::vector<std::string> names;
    for (const auto& row : family)
        if (row.registerMember)
            names.emplace_back(row.name);
    return names;
}

void registerFamily(std::span<const FamilyRow> family)
{
    // Each name becomes a temporary std::string that lives only for the call.
    for (const auto& row : family)
        if (row.registerMember)
            row.registerMember(row.name);
}

void registerOperationFamily()
{
    registerFamily(operationFamily());
}
void registerReaderFamily()
{
    registerFamily(readerFamily());
}
void registerLoaderFamily()
{
    registerFamily(loaderFamily());
}
void registerFilterFunctions()
{
    registerFamily(filterFunctions());
}
void registerMetricFamily()
{
    registerFamily(metricFamily());
}

void registerAllFamilies()
{
    registerOperationFamily();
    registerReaderFamily();
    registerLoaderFamily();
    registerFilterFunctions();
    registerMetricFamily();
}

} // namespace Ravelith::ML

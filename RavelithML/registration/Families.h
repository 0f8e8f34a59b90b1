#pragma once

#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Registry.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// One member of a family that the plug-in registers: its registration name and the function that registers
/// its class under that name. A row whose class is not part of the library yet has no function; it keeps its
/// place in the order and is skipped when registering.
struct FamilyRow
{
    const char* name;
    void (*registerMember)(const std::string& name);
};

/// The families, each in registration order. Every row of a family is in its table file (OperationFamily.def,
/// ReaderFamily.cpp, LoaderFamily.cpp, FilterFunctions.cpp, MetricFamily.cpp).
/// 116 operations then the 6 region-of-interest samplers, into "CppOperationFactory".
std::span<const FamilyRow> operationFamily();
/// 2 readers, into Singleton<ReaderFactory>.
std::span<const FamilyRow> readerFamily();
/// 15 loader names (14 loader kinds), into Singleton<LoaderFactory>.
std::span<const FamilyRow> loaderFamily();
/// 3 item filter predicates, into Singleton<FilterFunctionRegistry>.
std::span<const FamilyRow> filterFunctions();
/// 4 metrics, into Singleton<MetricFactory>.
std::span<const FamilyRow> metricFamily();

/// The names of a family, in registration order.
std::vector<std::string> familyNames(std::span<const FamilyRow> family);
/// The names of the rows that have a class, in registration order: what registering the family adds.
std::vector<std::string> registrableNames(std::span<const FamilyRow> family);
/// Registers every row that has a class, in order.
void registerFamily(std::span<const FamilyRow> family);

void registerOperationFamily();
void registerReaderFamily();
void registerLoaderFamily();
void registerFilterFunctions();
void registerMetricFamily();

/// Everything the plug-in registers when it initialises, in its order: operations and samplers, readers,
/// loaders, filter predicates, metrics. A second run changes nothing (it only logs the duplicates).
void registerAllFamilies();

/// Registers a plain predicate function under the name, wrapped in a function object that calls it.
/// False (and nothing changed) when the name is taken.
template <typename Item>
bool registerPredicate(Registry<std::function<bool(const Item&)>>& registry, const std::string& name,
                       bool (*predicate)(const Item&))
{
    return registry.registerItem(name, std::make_unique<std::function<bool(const Item&)>>(predicate));
}

} // namespace Ravelith::ML

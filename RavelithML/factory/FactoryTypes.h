#pragma once

#include <RavelithML/factory/Factory.h>
#include <RavelithML/factory/Registry.h>
#include <RavelithML/factory/Singleton.h>

#include <Ravelith/Core/Properties.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ravelith::ML {

class DataItem;
class DataLoader;
class DataReader;
class Engine;
class Metric;
class Operation;

/// The five factory families and what each creates from.
using OperationFactory = Factory<Operation, std::optional<const Properties>>;
using EngineFactory = Factory<Engine, const Properties&>;
using ReaderFactory = Factory<DataReader, const Properties&>;
using LoaderFactory = Factory<DataLoader, std::vector<std::unique_ptr<DataLoader>>, const Properties&>;
using MetricFactory = Factory<Metric, const Properties&>;

/// Changes a data item in place.
using MapFunction = std::function<void(DataItem&)>;
/// Answers whether a data item passes.
using FilterFunction = std::function<bool(const DataItem&)>;

/// The registries of the process (each reached through Singleton<...>::instance()).
using OperationFactoryRegistry = Registry<OperationFactory>;
using EngineFactoryRegistry = Registry<EngineFactory>;
using MapFunctionRegistry = Registry<MapFunction>;
using FilterFunctionRegistry = Registry<FilterFunction>;

} // namespace Ravelith::ML

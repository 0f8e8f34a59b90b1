#include <RavelithML/registration/Families.h>

// The header of every loader class that has its row filled in below.
#include <RavelithML/loaders/BatchDataLoader.h>
#include <RavelithML/loaders/CacheDataLoader.h>
#include <RavelithML/loaders/FilterDataLoader.h>
#include <RavelithML/loaders/FilterEmptyElementContentDataLoader.h>
#include <RavelithML/loaders/InterleaveDataLoader.h>
#include <RavelithML/loaders/MapDataLoader.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>
#include <RavelithML/loaders/PrefetchDataLoader.h>
#include <RavelithML/loaders/PreprocessDataLoader.h>
#include <RavelithML/loaders/RandomizeDataLoader.h>
#include <RavelithML/loaders/RepeatDataLoader.h>
#include <RavelithML/loaders/SampleDataLoader.h>
#include <RavelithML/loaders/ShuffleDataLoader.h>
#include <RavelithML/loaders/SplitDataLoader.h>

namespace Ravelith::ML {

namespace {

/// Registers X in the loader factory with the default builder: X(std::vector<std::unique_ptr<DataLoader>>,
/// const Properties&).
template <typename X>
void addLoader(const std::string& name)
{
    Singleton<LoaderFactory>::instance().template registerType<X>(name);
}

// In registration order. A row gets its class once the class exists, for example
//     {"batch", &addLoader<BatchDataLoader>},
// "cache" and "memory_cache" are two registrations of the same class.
const FamilyRow kLoaderFamily[] = {
    {"batch", &addLoader<BatchDataLoader>},
    {"repeat", &addLoader<RepeatDataLoader>},
    {"randomize", &addLoader<RandomizeDataLoader>},
    {"shuffle", &addLoader<ShuffleDataLoader>},
    {"map", &addLoader<MapDataLoader>},
    {"filter", &addLoader<FilterDataLoader>},
    {"filter_empty_element_content", &addLoader<FilterEmptyElementContentDataLoader>},
    {"interleave", &addLoader<InterleaveDataLoader>},
    {"split", &addLoader<SplitDataLoader>},
    {"preprocess", &addLoader<PreprocessDataLoader>},
    {"sample", &addLoader<SampleDataLoader>},
    {"cache", &addLoader<CacheDataLoader>},
    {"memory_cache", &addLoader<CacheDataLoader>},
    {"disk_cache", &addLoader<PersistentCacheDataLoader>},
    {"prefetch", &addLoader<PrefetchDataLoader>},
};

} // namespace

std::span<const FamilyRow> loaderFamily()
{
    return kLoaderFamily;
}

} // namespace Ravelith::ML

#include <RavelithML/loaders/PipelineFolders.h>

#include <RavelithML/loaders/PersistentCacheDataLoader.h>

namespace Ravelith::ML {

namespace {

thread_local PipelineFolders* innermost = nullptr;

} // namespace

PipelineFolders::PipelineFolders(const std::vector<DataLoaderSpecs>& specs, Phase phase)
{
    for (const DataLoaderSpecs& spec : specs)
    {
        std::string location;
        if (!phasesOverlap(spec.phase, phase) || !PersistentCacheDataLoader::isRegisteredName(spec.name) ||
            !spec.properties.param("location", location))
            continue;
        // A location that the loader refuses is refused here, before any step is made, as the loader refuses it.
        m_held.emplace_back(location, PersistentCacheDataLoader::holdFolder(location));
    }
    m_outer = innermost;
    innermost = this;
}

PipelineFolders::~PipelineFolders()
{
    innermost = m_outer;
}

std::optional<Filesystem::HeldFolder> PipelineFolders::takeHeld(const std::string& location)
{
    if (!innermost)
        return std::nullopt;
    for (auto& [given, held] : innermost->m_held)
        if (given == location && held.usable())
            return std::move(held);
    return std::nullopt;
}

} // namespace Ravelith::ML

#include <Ravelith/Data/DataLogger.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith {

DataLogger& DataLogger::instance()
{
    // Never destroyed: snapshots may be added while the process ends.
    static DataLogger* logger = new DataLogger;
    return *logger;
}

void DataLogger::addImage(const std::string& name, const SharedImageSet& images)
{
    std::shared_ptr<const SharedImageSet> copy = images.clone(SharedImageSet::DeepCopy);
    std::lock_guard lock(m_mutex);
    m_snapshots.push_back({name, std::move(copy)});
}

std::vector<DataLogger::Snapshot> DataLogger::snapshots() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshots;
}

void DataLogger::clear()
{
    std::vector<Snapshot> old;
    std::lock_guard lock(m_mutex);
    old.swap(m_snapshots);
}

} // namespace Ravelith

#include <Ravelith/Data/DataSourceComponent.h>

namespace Ravelith {

bool DataSourceComponent::DataSourceInfo::operator==(const DataSourceInfo& other) const
{
    return filename == other.filename && ioAlgorithm == other.ioAlgorithm && indexInFile == other.indexInFile &&
           summary == other.summary && ioAlgorithmConfig.compareWith(other.ioAlgorithmConfig);
}

DataSourceComponent::DataSourceComponent(std::vector<DataSourceInfo> sources) : m_sources(std::move(sources)) {}

DataSourceComponent& DataSourceComponent::operator+=(const DataSourceComponent& other)
{
    const auto copy = other.m_sources; // also right when other is this
    m_sources.insert(m_sources.end(), copy.begin(), copy.end());
    return *this;
}

bool DataSourceComponent::configure(const Properties* properties)
{
    if (!properties)
        return true;
    std::vector<DataSourceInfo> sources;
    for (const Properties* sub : properties->subProperties())
    {
        if (sub->name() != "DataSource")
            continue;
        DataSourceInfo info;
        sub->param("filename", info.filename);
        sub->param("ioAlgorithm", info.ioAlgorithm);
        sub->param("indexInFile", info.indexInFile);
        sub->param("summary", info.summary);
        if (const Properties* config = sub->subProperties("ioAlgorithmConfig"))
            info.ioAlgorithmConfig = *config;
        sources.push_back(std::move(info));
    }
    m_sources = std::move(sources);
    return true;
}

void DataSourceComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (const auto& info : m_sources)
    {
        Properties* sub = properties->addSubProperties("DataSource");
        sub->setParam("filename", info.filename);
        sub->setParam("ioAlgorithm", info.ioAlgorithm);
        sub->setParam("indexInFile", info.indexInFile);
        sub->setParam("summary", info.summary);
        if (!info.ioAlgorithmConfig.isEmpty())
        {
            Properties* config = sub->addSubProperties(info.ioAlgorithmConfig);
            config->setName("ioAlgorithmConfig");
        }
    }
}

} // namespace Ravelith

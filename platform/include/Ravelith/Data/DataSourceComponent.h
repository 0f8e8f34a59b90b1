#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <string>
#include <vector>

namespace Ravelith {

/// Where the content of a data object came from: one record per source (per frame when the list is as long
/// as the object has frames).
class DataSourceComponent : public DataComponent<DataSourceComponent>, public PersistentDataComponent
{
public:
    struct DataSourceInfo
    {
        std::string filename;
        std::string ioAlgorithm;      ///< id of the algorithm that read the file
        Properties ioAlgorithmConfig; ///< its configuration
        int indexInFile = -1;         ///< which object of the file, -1 when the file held only this one
        std::string summary;

        bool operator==(const DataSourceInfo& other) const;
    };

    DataSourceComponent() = default;
    explicit DataSourceComponent(std::vector<DataSourceInfo> sources);

    std::string id() const override { return "DataSourceComponent"; }

    const std::vector<DataSourceInfo>& sources() const { return m_sources; }
    std::vector<DataSourceInfo>& sources() { return m_sources; }
    void setSources(std::vector<DataSourceInfo> sources) { m_sources = std::move(sources); }
    void addSource(DataSourceInfo source) { m_sources.push_back(std::move(source)); }

    /// Appends the other component's sources.
    DataSourceComponent& operator+=(const DataSourceComponent& other);
    bool operator==(const DataSourceComponent& other) const { return m_sources == other.m_sources; }

    /// One sub-block "DataSource" per source.
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<DataSourceInfo> m_sources;
};

} // namespace Ravelith

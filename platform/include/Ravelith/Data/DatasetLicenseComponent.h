#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <string>
#include <vector>

namespace Ravelith {

/// The datasets the content of a data object comes from, with their licences: one record per dataset (per
/// frame when the list is as long as the object has frames).
class DatasetLicenseComponent : public DataComponent<DatasetLicenseComponent>, public PersistentDataComponent
{
public:
    struct DatasetInfo
    {
        std::string name;
        std::string authors;
        std::string website;
        std::string license;
        bool attributionRequired = true;
        bool commercialUseAllowed = false;

        bool operator==(const DatasetInfo&) const = default;
    };

    DatasetLicenseComponent() = default;
    explicit DatasetLicenseComponent(std::vector<DatasetInfo> infos);

    std::string id() const override { return "DatasetLicenseComponent"; }

    const std::vector<DatasetInfo>& infos() const { return m_infos; }
    std::vector<DatasetInfo>& infos() { return m_infos; }
    void setInfos(std::vector<DatasetInfo> infos) { m_infos = std::move(infos); }

    bool operator==(const DatasetLicenseComponent& other) const { return m_infos == other.m_infos; }

    /// One sub-block "Dataset" per record.
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<DatasetInfo> m_infos;
};

} // namespace Ravelith

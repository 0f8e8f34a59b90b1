#include <Ravelith/Data/DatasetLicenseComponent.h>

namespace Ravelith {

DatasetLicenseComponent::DatasetLicenseComponent(std::vector<DatasetInfo> infos) : m_infos(std::move(infos)) {}

bool DatasetLicenseComponent::configure(const Properties* properties)
{
    if (!properties)
        return true;
    std::vector<DatasetInfo> infos;
    for (const Properties* sub : properties->subProperties())
    {
        if (sub->name() != "Dataset")
            continue;
        DatasetInfo info;
        sub->param("name", info.name);
        sub->param("authors", info.authors);
        sub->param("website", info.website);
        sub->param("license", info.license);
        sub->param("attributionRequired", info.attributionRequired);
        sub->param("commercialUseAllowed", info.commercialUseAllowed);
        infos.push_back(std::move(info));
    }
    m_infos = std::move(infos);
    return true;
}

void DatasetLicenseComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (const auto& info : m_infos)
    {
        Properties* sub = properties->addSubProperties("Dataset");
        sub->setParam("name", info.name);
        sub->setParam("authors", info.authors);
        sub->setParam("website", info.website);
        sub->setParam("license", info.license);
        sub->setParam("attributionRequired", info.attributionRequired);
        sub->setParam("commercialUseAllowed", info.commercialUseAllowed);
    }
}

} // namespace Ravelith

#include <Ravelith/Data/LabelDataComponent.h>

#include <array>
#include <fmt/format.h>

namespace Ravelith {

LabelDataComponent::LabelDataComponent(Data* parent)
{
    m_parent = parent;
}

std::optional<LabelDataComponent::LabelConfig> LabelDataComponent::labelConfig(int value) const
{
    auto it = m_configs.find(value);
    if (it == m_configs.end())
        return std::nullopt;
    return it->second;
}

void LabelDataComponent::setLabelName(int value, const std::string& name)
{
    auto it = m_configs.find(value);
    if (it == m_configs.end())
        it = m_configs.emplace(value, defaultLabelConfig(value)).first;
    it->second.name = name;
}

LabelDataComponent::LabelConfig LabelDataComponent::defaultLabelConfig(int value)
{
    static const std::array<Eigen::Vector4d, 12> palette = {
        Eigen::Vector4d(1.0, 0.0, 0.0, 1.0), Eigen::Vector4d(0.0, 1.0, 0.0, 1.0), Eigen::Vector4d(0.0, 0.0, 1.0, 1.0),
        Eigen::Vector4d(1.0, 1.0, 0.0, 1.0), Eigen::Vector4d(0.0, 1.0, 1.0, 1.0), Eigen::Vector4d(1.0, 0.0, 1.0, 1.0),
        Eigen::Vector4d(1.0, 0.5, 0.0, 1.0), Eigen::Vector4d(0.5, 0.0, 1.0, 1.0), Eigen::Vector4d(0.0, 0.5, 0.0, 1.0),
        Eigen::Vector4d(0.5, 0.5, 1.0, 1.0), Eigen::Vector4d(1.0, 0.5, 0.5, 1.0), Eigen::Vector4d(0.5, 0.25, 0.0, 1.0),
    };
    LabelConfig config;
    config.name = fmt::format("Label {}", value);
    if (value == 0)
        config.color = Eigen::Vector4d(0, 0, 0, 1);
    else
    {
        // Positive and negative values both map into the palette.
        const long long v = value;
        const long long n = static_cast<long long>(palette.size());
        config.color = palette[static_cast<size_t>((((v - 1) % n) + n) % n)];
    }
    return config;
}

bool LabelDataComponent::configure(const Properties* properties)
{
    if (!properties)
        return true;
    std::map<int, LabelConfig> configs;
    for (const Properties* sub : properties->subProperties())
    {
        int value = 0;
        if (sub->name() != "Label" || !sub->param("value", value))
            continue;
        LabelConfig config = defaultLabelConfig(value);
        sub->param("name", config.name);
        sub->param("color", config.color);
        sub->param("visible", config.visible);
        configs[value] = config;
    }
    m_configs = std::move(configs);
    return true;
}

void LabelDataComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (const auto& [value, config] : m_configs)
    {
        Properties* sub = properties->addSubProperties("Label");
        sub->setParam("value", value);
        sub->setParam("name", config.name);
        sub->setParam("color", config.color);
        sub->setParam("visible", config.visible);
    }
}

} // namespace Ravelith

#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <Eigen/Core>
#include <map>
#include <optional>
#include <string>

namespace Ravelith {

/// Names and display settings of the values of a label map.
class LabelDataComponent : public DataComponent<LabelDataComponent>,
                           public PersistentDataComponent,
                           public DataComponentWithParentInterface
{
public:
    struct LabelConfig
    {
        std::string name;
        Eigen::Vector4d color = Eigen::Vector4d(1, 1, 1, 1); ///< RGBA in [0, 1]
        bool visible = true;

        bool operator==(const LabelConfig&) const = default;
    };

    explicit LabelDataComponent(Data* parent = nullptr);

    std::string id() const override { return "LabelDataComponent"; }

    /// The configuration of every label value that has one.
    const std::map<int, LabelConfig>& labelConfigs() const { return m_configs; }
    void setLabelConfigs(std::map<int, LabelConfig> configs) { m_configs = std::move(configs); }
    std::optional<LabelConfig> labelConfig(int value) const;
    bool hasLabel(int value) const { return m_configs.count(value) > 0; }
    /// Replaces the value's configuration.
    void setLabelConfig(int value, const LabelConfig& config) { m_configs[value] = config; }
    /// Replaces the value's name; a value without configuration gets the default one first.
    void setLabelName(int value, const std::string& name);
    bool removeLabel(int value) { return m_configs.erase(value) > 0; }

    /// The default configuration of a value: the name "Label <value>" and a colour of a fixed palette
    /// (black for 0).
    static LabelConfig defaultLabelConfig(int value);

    bool operator==(const LabelDataComponent& other) const { return m_configs == other.m_configs; }

    /// One sub-block "Label" per value, with "value", "name", "color" and "visible".
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::map<int, LabelConfig> m_configs;
};

} // namespace Ravelith

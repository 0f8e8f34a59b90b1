#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <string>

namespace Ravelith {
class DataComponentList;
}

namespace Ravelith::ML {

/// Marks the content of a data element as a target (a label) rather than an input. It has no state: its
/// configuration is empty in both directions and it equals any component.
class TargetTag : public DataComponent<TargetTag>
{
public:
    using DataComponent::configuration;
    using DataComponent::configure;

    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;
    std::string id() const override { return "TargetTag"; }

    /// Whether the list holds a component whose dynamic type is exactly TargetTag.
    static bool isIn(const DataComponentList& components);
    /// Adds a tag to the list unless it holds one already (then nothing changes and nothing is emitted).
    static void addTo(DataComponentList& components);
    /// Removes the first tag of the list (emitting the list's change signal once); nothing when there is none.
    static void removeFrom(DataComponentList& components);
};

} // namespace Ravelith::ML

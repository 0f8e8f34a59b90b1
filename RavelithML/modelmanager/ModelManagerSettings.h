#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Properties.h>

namespace Ravelith {

/// The model manager's group in the host's settings dialog, labelled "Model Manager" and created lazily; its page
/// is ModelManagerSettingsWidget. It holds no setting of its own (the model directory is the model manager's).
/// Every instance loads the group from the global settings when it is made and stores it when it goes.
class ModelManagerSettings : public Configurable
{
public:
    ModelManagerSettings();
    ~ModelManagerSettings() override;

    /// Nothing for a null pointer.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// Nothing for a null pointer; otherwise the parameters (there are none) and the attributes "label" =
    /// "Model Manager" and "lazyInit" = "true".
    void configuration(Properties* properties) const override;
    using Configurable::configuration;
};

/// Adds the group to the host's settings schema (unless it holds a group of that name) and sets its page
/// generator to one that makes a ModelManagerSettingsWidget; the plug-in's initialisation does this first.
/// Defined beside the page, so that only the page's sources are compiled against Qt.
void addModelManagerSettingsPage();

} // namespace Ravelith

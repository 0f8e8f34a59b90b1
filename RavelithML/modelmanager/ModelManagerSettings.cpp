/*
 * Ties a settings group to the global settings store: construction loads the group under its
 * type's settings name and destruction stores it under the same name, so the latest instance to go
 * decides what is kept.
 */
#include <RavelithML/modelmanager/ModelManagerSettings.h>

#include <Ravelith/Core/Settings.h>

namespace Ravelith {

ModelManagerSettings::ModelManagerSettings()
{
    GlobalSettings::get().load(GlobalSettings::settingsName<ModelManagerSettings>(), *this);
}

ModelManagerSettings::~ModelManagerSettings()
{
    try
    {
        GlobalSettings::get().store(GlobalSettings::settingsName<ModelManagerSettings>(), *this);
    }
    catch (...)
    {
        // A destructor lets nothing out; the group keeps what was stored before.
    }
}

bool ModelManagerSettings::configure(const Properties* properties)
{
    // A null pointer gives false before the base class is reached.
    return properties && Configurable::configure(properties);
}

void ModelManagerSettings::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Configurable::configuration(properties);
    properties->setAttribute("label", "Model Manager");
    properties->setAttribute("lazyInit", "true");
}

} // namespace Ravelith

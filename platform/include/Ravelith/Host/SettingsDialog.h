#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Settings.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Ravelith {

/// The host's settings dialog, as far as plug-ins add pages to it: a schema with one named group per settings
/// class, and a table of page generators by group name. Both are process-wide and used on the host's loading
/// thread only.
class SettingsDialog
{
public:
    /// A settings page a plug-in adds; the dialog owns the pages the generators create. A page is a Qt widget
    /// too: it derives from QWidget as its second base (this header stays free of Qt).
    class CustomSettingsWidget : public Configurable
    {
    public:
        ~CustomSettingsWidget() override;
        /// Brings the page up to date with its settings; 0 when nothing needed doing.
        virtual int updateWidget();
    };
    using WidgetGenerator = std::function<CustomSettingsWidget*()>;

    /// One sub-tree per settings group, named after the group; holds the group's parameters and the values
    /// stored for them.
    static Properties& m_customSettingsSchema;
    /// Group name to the function that creates the group's page (a new object owned by the caller).
    static std::map<std::string, WidgetGenerator>& m_customSettingsWidgetGenerators;

    /// Adds a group to the schema and takes ownership; a group whose name the schema has already is refused
    /// (with a warning) and the first stays.
    static void addCustomSettings(std::unique_ptr<Properties> settings);

    /// Adds the group of the settings class S, filled from a default S, unless the schema has a group of that
    /// name already (its stored values stay untouched); then sets, or replaces, the group's page generator with
    /// one that creates a new W.
    template <typename S, typename W>
    static void addCustomSettingsWidget()
    {
        const std::string name = GlobalSettings::settingsName<S>();
        if (!m_customSettingsSchema.subProperties(name, false))
        {
            auto settings = std::make_unique<Properties>(name);
            {
                const S defaults;
                defaults.configuration(settings.get());
            }
            addCustomSettings(std::move(settings));
        }
        m_customSettingsWidgetGenerators[name] = []() -> CustomSettingsWidget* { return new W(); };
    }
};

} // namespace Ravelith

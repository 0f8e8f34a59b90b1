#include <Ravelith/Core/Log.h>
#include <Ravelith/Host/SettingsDialog.h>

namespace Ravelith {

// Reached by plug-ins while they load and unload: never destroyed.
Properties& SettingsDialog::m_customSettingsSchema = *new Properties("CustomSettings");
std::map<std::string, SettingsDialog::WidgetGenerator>& SettingsDialog::m_customSettingsWidgetGenerators =
    *new std::map<std::string, SettingsDialog::WidgetGenerator>;

SettingsDialog::CustomSettingsWidget::~CustomSettingsWidget() = default;

int SettingsDialog::CustomSettingsWidget::updateWidget()
{
    return 0;
}

void SettingsDialog::addCustomSettings(std::unique_ptr<Properties> settings)
{
    if (!settings)
        return;
    if (m_customSettingsSchema.subProperties(settings->name(), false))
    {
        Log::write(Log::Warning, "SettingsDialog", "Settings group '{}' already exists", settings->name());
        return;
    }
    m_customSettingsSchema.addSubProperties(std::move(settings));
}

} // namespace Ravelith

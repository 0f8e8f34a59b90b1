#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Host/QtHelpers.h>
#include <Ravelith/Host/RecentItemsTableWidget.h>

#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace Ravelith {

namespace {

/// The value of the parameter as the properties tree holds it.
std::string valueText(const ParameterBase& parameter)
{
    Properties properties;
    parameter.configuration(&properties);
    return properties.paramText(parameter.name()).value_or(std::string());
}

/// The block of the tree that holds the parameter of the path "a/b/name", and the parameter's name; null when
/// the path names no block.
std::pair<Properties*, std::string> blockOf(Properties& tree, const std::string& path)
{
    Properties* block = &tree;
    std::string rest = path;
    for (size_t slash = rest.find('/'); slash != std::string::npos && block; slash = rest.find('/'))
    {
        block = block->subProperties(rest.substr(0, slash));
        rest = rest.substr(slash + 1);
    }
    return {block, rest};
}

} // namespace

PropertiesWidget::PropertiesWidget(QWidget* parent) : QWidget(parent), m_form(new QFormLayout(this))
{
    m_form->setContentsMargins(0, 0, 0, 0);
}

PropertiesWidget::~PropertiesWidget()
{
    disconnectAll();
}

void PropertiesWidget::clearEditors()
{
    disconnectAll();
    // An editor may be the one whose signal led here (a change that shows the panel anew): the rows' widgets
    // leave the layout now and are deleted once control is back in the event loop (or with the panel).
    while (m_form->rowCount() > 0)
    {
        const QFormLayout::TakeRowResult row = m_form->takeRow(0);
        for (QLayoutItem* item : {row.labelItem, row.fieldItem})
        {
            if (!item)
                continue;
            if (QWidget* widget = item->widget())
            {
                QObject::disconnect(widget, nullptr, this, nullptr);
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
    }
    m_editors.clear();
    m_shown.reset();
}

void PropertiesWidget::configure(const Properties& properties)
{
    clearEditors();
    m_target = nullptr;
    m_shown = std::make_unique<Properties>(properties);
    addTreeEditors(*m_shown, m_form, std::string());
}

void PropertiesWidget::addTreeEditors(const Properties& tree, QFormLayout* form, const std::string& prefix)
{
    for (const auto& [name, parameter] : tree.params())
    {
        const std::string path = prefix + name;
        auto* editor = new QLineEdit(QString::fromStdString(parameter.value), this);
        editor->setObjectName(QString::fromStdString(path));
        form->addRow(QString::fromStdString(name), editor);
        m_editors[path] = editor;
        QObject::connect(editor, &QLineEdit::editingFinished, this, [this, path] { commitShown(path); });
    }
    for (const Properties* block : tree.subProperties())
    {
        auto* group = new QGroupBox(QString::fromStdString(block->name()), this);
        auto* groupForm = new QFormLayout(group);
        form->addRow(group);
        addTreeEditors(*block, groupForm, prefix + block->name() + "/");
    }
}

void PropertiesWidget::commitShown(const std::string& path)
{
    const auto it = m_editors.find(path);
    if (it == m_editors.end() || !m_shown)
        return;
    auto [block, name] = blockOf(*m_shown, path);
    const std::string text = it->second->text().toStdString();
    if (!block || !block->contains(name) || block->paramText(name) == text)
        return;
    const int type = block->paramType(name);
    block->setParam(name, text);
    block->setParamType(name, type);
    parameterChanged.emitSignal(name);
}

void PropertiesWidget::writeValues(Properties& target) const
{
    if (m_shown)
        target.copyFrom(*m_shown, Properties::OverwriteExisting);
}

void PropertiesWidget::configure(Configurable* target)
{
    clearEditors();
    m_target = target;
    if (!target)
        return;
    for (ParameterBase* parameter : target->parameters())
    {
        const std::string name = parameter->name();
        auto* editor = new QLineEdit(QString::fromStdString(valueText(*parameter)), this);
        editor->setObjectName(QString::fromStdString(name));
        m_form->addRow(QString::fromStdString(parameter->label().empty() ? name : parameter->label()), editor);
        m_editors[name] = editor;
        QObject::connect(editor, &QLineEdit::editingFinished, this, [this, name] { commit(name); });
        parameter->signalChanged.connect(this, [this, name] {
            if (auto it = m_editors.find(name); it != m_editors.end() && m_target)
                if (const ParameterBase* changed = m_target->parameter(name))
                    it->second->setText(QString::fromStdString(valueText(*changed)));
            parameterChanged.emitSignal(name);
            changed.emitSignal();
        });
    }
}

void PropertiesWidget::refresh()
{
    if (m_shown)
    {
        for (auto& [path, editor] : m_editors)
            if (auto [block, name] = blockOf(*m_shown, path); block)
                editor->setText(QString::fromStdString(block->paramText(name).value_or(std::string())));
        return;
    }
    if (!m_target)
        return;
    for (auto& [name, editor] : m_editors)
        if (const ParameterBase* parameter = m_target->parameter(name))
            editor->setText(QString::fromStdString(valueText(*parameter)));
}

std::optional<std::string> PropertiesWidget::shownValue(const std::string& name) const
{
    const auto it = m_editors.find(name);
    if (it == m_editors.end())
        return std::nullopt;
    return it->second->text().toStdString();
}

bool PropertiesWidget::setValueForTesting(const std::string& name, const std::string& text)
{
    const auto it = m_editors.find(name);
    if (it == m_editors.end())
        return false;
    it->second->setText(QString::fromStdString(text));
    if (m_shown)
        commitShown(name);
    else
        commit(name);
    return true;
}

void PropertiesWidget::commit(const std::string& name)
{
    const auto it = m_editors.find(name);
    ParameterBase* parameter = m_target ? m_target->parameter(name) : nullptr;
    if (it == m_editors.end() || !parameter)
        return;
    Properties properties;
    properties.setParam(name, it->second->text().toStdString());
    // A text the parameter cannot read leaves it as it was, and the editor shows its value again; a value
    // that differs announces itself through the parameter's change signal.
    if (!parameter->configure(&properties))
        it->second->setText(QString::fromStdString(valueText(*parameter)));
}

RecentItemsTableWidget::RecentItemsTableWidget(QString settingsKey, QString applicationName, QString organizationName,
                                               QWidget* parent)
    : QTableWidget(0, 2, parent)
    , m_key(std::move(settingsKey))
    , m_application(std::move(applicationName))
    , m_organization(std::move(organizationName))
{
    setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Path")});
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(this, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (const QString path = pathAt(row); !path.isEmpty())
            itemPicked.emitSignal(path);
    });
    QObject::connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (const QString path = pathAt(row); !path.isEmpty())
            itemActivated.emitSignal(path);
    });
    updateTableContents();
}

RecentItemsTableWidget::~RecentItemsTableWidget() = default;

QString RecentItemsTableWidget::pathAt(int row) const
{
    const QTableWidgetItem* cell = item(row, 1);
    return cell ? cell->text() : QString();
}

std::vector<std::pair<QString, QString>> RecentItemsTableWidget::recentItems() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, m_organization, m_application);
    std::vector<std::pair<QString, QString>> items;
    const int count = settings.beginReadArray(m_key);
    for (int i = 0; i < count; ++i)
    {
        settings.setArrayIndex(i);
        items.emplace_back(settings.value(QStringLiteral("name")).toString(),
                           settings.value(QStringLiteral("path")).toString());
    }
    settings.endArray();
    return items;
}

void RecentItemsTableWidget::store(const std::vector<std::pair<QString, QString>>& items) const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, m_organization, m_application);
    settings.remove(m_key);
    settings.beginWriteArray(m_key, static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
    {
        settings.setArrayIndex(static_cast<int>(i));
        settings.setValue(QStringLiteral("name"), items[i].first);
        settings.setValue(QStringLiteral("path"), items[i].second);
    }
    settings.endArray();
    settings.sync();
}

void RecentItemsTableWidget::pushRecentItem(const QString& name, const QString& path)
{
    auto items = recentItems();
    std::erase_if(items, [&path](const auto& entry) { return entry.second == path; });
    items.insert(items.begin(), {name, path});
    if (items.size() > static_cast<size_t>(maximumItems))
        items.resize(static_cast<size_t>(maximumItems));
    store(items);
}

void RecentItemsTableWidget::updateTableContents()
{
    const auto items = recentItems();
    setRowCount(static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
    {
        setItem(static_cast<int>(i), 0, new QTableWidgetItem(items[i].first));
        setItem(static_cast<int>(i), 1, new QTableWidgetItem(items[i].second));
    }
}

namespace QtHelpers {

void tableHeightToContent(QTableWidget* table, int minimum, int maximum)
{
    if (!table)
        return;
    int height = 2 * table->frameWidth();
    if (!table->horizontalHeader()->isHidden())
        height += table->horizontalHeader()->sizeHint().height();
    for (int row = 0; row < table->rowCount(); ++row)
        height += table->rowHeight(row);
    table->setFixedHeight(std::clamp(height, minimum, std::max(minimum, maximum)));
}

QIcon generateMultiSizeIcon(const QString& name, const QStringList& furtherNames)
{
    QIcon icon;
    for (const QString& file : QStringList(name) + furtherNames)
    {
        const QString path = QStringLiteral(":/Ravelith/icons/") + file;
        if (QFile::exists(path))
            icon.addFile(path);
    }
    return icon;
}

} // namespace QtHelpers

} // namespace Ravelith

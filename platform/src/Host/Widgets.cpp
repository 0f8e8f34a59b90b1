#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Host/QtHelpers.h>
#include <Ravelith/Host/RecentItemsTableWidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QSignalBlocker>

#include <algorithm>
#include <functional>
#include <utility>

namespace Ravelith {

namespace {

/// The parameter as the properties tree holds it.
Properties::Parameter writtenForm(const ParameterBase& parameter)
{
    Properties properties;
    parameter.configuration(&properties);
    const auto it = properties.params().find(parameter.name());
    return it != properties.params().end() ? it->second : Properties::Parameter();
}

std::string valueText(const ParameterBase& parameter)
{
    return writtenForm(parameter).value;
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

std::optional<bool> booleanOf(const std::string& text)
{
    bool value = false;
    if (!PropertiesDetail::Converter<bool>::fromText(text, value))
        return std::nullopt;
    return value;
}

/// The words a choice lists in its attribute "values", separated by commas.
std::vector<std::string> choiceWords(const Properties::Parameter& parameter)
{
    for (const auto& [attribute, words] : parameter.attributes)
        if (attribute == "values")
            return String::split(words, ",", String::TrimParts | String::SkipEmptyParts);
    return {};
}

/// Where the drop-down lists the word, exactly; -1 when it does not.
int wordIndex(const QComboBox& choice, const std::string& word)
{
    return choice.findText(QString::fromStdString(word), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

/// Shows the text in the editor without announcing it as an edit. A check box shows a text that reads as a
/// boolean; a drop-down that does not list the text takes it as its first word, so that showing a value never
/// changes it.
void showText(QWidget* editor, const std::string& text)
{
    const QSignalBlocker quiet(editor);
    if (auto* box = qobject_cast<QCheckBox*>(editor))
    {
        if (const std::optional<bool> ticked = booleanOf(text))
            box->setChecked(*ticked);
    }
    else if (auto* choice = qobject_cast<QComboBox*>(editor))
    {
        int index = wordIndex(*choice, text);
        if (index < 0)
            choice->insertItem(index = 0, QString::fromStdString(text));
        choice->setCurrentIndex(index);
    }
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(QString::fromStdString(text));
}

/// The editor of a parameter in its written form: a check box for a boolean that reads as one, a drop-down for a
/// choice that lists its words, else a line editor.
QWidget* makeEditor(const Properties::Parameter& parameter, QWidget* parent)
{
    QWidget* editor = nullptr;
    if (parameter.type == PropertiesDetail::Bool && booleanOf(parameter.value))
        editor = new QCheckBox(parent);
    else if (const std::vector<std::string> words = choiceWords(parameter);
             parameter.type == PropertiesDetail::Choice && !words.empty())
    {
        auto* choice = new QComboBox(parent);
        for (const std::string& word : words)
            choice->addItem(QString::fromStdString(word));
        editor = choice;
    }
    else
        editor = new QLineEdit(parent);
    showText(editor, parameter.value);
    return editor;
}

/// The value the editor shows, as text: "true" or "false" for a check box.
std::string shownText(const QWidget* editor)
{
    if (const auto* box = qobject_cast<const QCheckBox*>(editor))
        return PropertiesDetail::Converter<bool>::toText(box->isChecked());
    if (const auto* choice = qobject_cast<const QComboBox*>(editor))
        return choice->currentText().toStdString();
    if (const auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text().toStdString();
    return {};
}

/// Whether the editor shows the stored text; a check box shows every text of its boolean ("1" as "true").
bool showsStored(const QWidget* editor, const std::string& stored)
{
    if (const auto* box = qobject_cast<const QCheckBox*>(editor))
        return booleanOf(stored) == box->isChecked();
    return shownText(editor) == stored;
}

/// Calls the function after each edit by the user: a text typed and left, a box ticked or unticked, a word chosen.
void onEdited(QWidget* editor, QObject* context, std::function<void()> function)
{
    if (auto* box = qobject_cast<QCheckBox*>(editor))
        QObject::connect(box, &QCheckBox::toggled, context, [function](bool) { function(); });
    else if (auto* choice = qobject_cast<QComboBox*>(editor))
        QObject::connect(choice, QOverload<int>::of(&QComboBox::currentIndexChanged), context,
                         [function](int) { function(); });
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        QObject::connect(line, &QLineEdit::editingFinished, context, function);
}

/// Enters the text as a user would, without announcing it: typed, ticked by a text that reads as a boolean, or
/// chosen among the drop-down's words. False when a user could not enter it.
bool enterText(QWidget* editor, const std::string& text)
{
    if (qobject_cast<const QCheckBox*>(editor) && !booleanOf(text))
        return false;
    if (const auto* choice = qobject_cast<const QComboBox*>(editor); choice && wordIndex(*choice, text) < 0)
        return false;
    showText(editor, text);
    return true;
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
        QWidget* editor = makeEditor(parameter, this);
        editor->setObjectName(QString::fromStdString(path));
        form->addRow(QString::fromStdString(name), editor);
        m_editors[path] = editor;
        onEdited(editor, this, [this, path] { commitShown(path); });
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
    if (!block || !block->contains(name) || showsStored(it->second, block->paramText(name).value_or(std::string())))
        return;
    const int type = block->paramType(name);
    block->setParam(name, shownText(it->second));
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
        QWidget* editor = makeEditor(writtenForm(*parameter), this);
        editor->setObjectName(QString::fromStdString(name));
        m_form->addRow(QString::fromStdString(parameter->label().empty() ? name : parameter->label()), editor);
        m_editors[name] = editor;
        onEdited(editor, this, [this, name] { commit(name); });
        parameter->signalChanged.connect(this, [this, name] {
            if (auto it = m_editors.find(name); it != m_editors.end() && m_target)
                if (const ParameterBase* changed = m_target->parameter(name))
                    showText(it->second, valueText(*changed));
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
                showText(editor, block->paramText(name).value_or(std::string()));
        return;
    }
    if (!m_target)
        return;
    for (auto& [name, editor] : m_editors)
        if (const ParameterBase* parameter = m_target->parameter(name))
            showText(editor, valueText(*parameter));
}

std::optional<std::string> PropertiesWidget::shownValue(const std::string& name) const
{
    const auto it = m_editors.find(name);
    if (it == m_editors.end())
        return std::nullopt;
    return shownText(it->second);
}

bool PropertiesWidget::setValueForTesting(const std::string& name, const std::string& text)
{
    const auto it = m_editors.find(name);
    if (it == m_editors.end() || !enterText(it->second, text))
        return false;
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
    properties.setParam(name, shownText(it->second));
    // A text the parameter cannot read leaves it as it was, and the editor shows its value again; a value
    // that differs announces itself through the parameter's change signal.
    if (!parameter->configure(&properties))
        showText(it->second, valueText(*parameter));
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

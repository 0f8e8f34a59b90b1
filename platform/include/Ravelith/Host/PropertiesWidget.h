#pragma once

#include <Ravelith/Core/Signal.h>

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QFormLayout;

namespace Ravelith {

class Configurable;
class Properties;

/// The property panel of a controller: one editor per registered parameter of a configurable object, in
/// registration order, named after the parameter. A boolean (type code 2) whose value reads as one is a check box;
/// a choice (type code 9) whose attribute "values" lists its words is a drop-down of them, with the current value
/// first when it is not among them; any other parameter is a line editor of its value as text. An edited value is
/// written back to the object as text ("true" or "false" from a check box); every change of one of its
/// parameters, by the user or by the program, is announced with the parameter's name.
///
/// The panel can show a Properties tree instead: its parameters in byte order of their names, then each sub-block
/// as a titled group, recursively. Edits then change the panel's own copy (an edited parameter keeps its type and
/// attributes), announced through parameterChanged only; writeValues hands the tree back. The editors of a
/// sub-block's parameters are named by the path "block/parameter".
class PropertiesWidget : public QWidget, public SignalReceiver
{
public:
    explicit PropertiesWidget(QWidget* parent = nullptr);
    ~PropertiesWidget() override;

    /// Shows the object's parameters (null shows none); the object must outlive the panel or be replaced.
    void configure(Configurable* target);
    Configurable* target() const { return m_target; }
    /// Shows a copy of the tree.
    void configure(const Properties& properties);
    /// Writes the tree shown, with the values its editors show, into the target: parameters are replaced, each
    /// sub-block merges into the target's first sub-block of its name. Nothing for an object panel.
    void writeValues(Properties& target) const;
    /// Shows the current values again.
    void refresh();

    /// The text the parameter's editor shows ("true" or "false" for a check box, the chosen word of a drop-down),
    /// or nothing when the panel has no such parameter.
    std::optional<std::string> shownValue(const std::string& name) const;
    /// Enters the text into the parameter's editor as a user would, and commits it: typed into a line editor,
    /// ticked or unticked by a text that reads as a boolean, chosen in a drop-down among its words. False without
    /// such a parameter, or when a user could not enter the text there. For tests.
    bool setValueForTesting(const std::string& name, const std::string& text);

    /// A parameter of the object changed; carries its name.
    Signal<const std::string&> parameterChanged;
    /// A parameter of the object changed.
    Signal<> changed;

private:
    void commit(const std::string& name);
    void commitShown(const std::string& path);
    void clearEditors();
    void addTreeEditors(const Properties& tree, QFormLayout* form, const std::string& prefix);

    Configurable* m_target = nullptr;
    std::unique_ptr<Properties> m_shown;
    QFormLayout* m_form = nullptr;
    std::map<std::string, QWidget*> m_editors;
};

} // namespace Ravelith

#pragma once

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Signal.h>
#include <Ravelith/Host/AlgorithmController.h>

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QItemSelection;
class QModelIndex;
class Ui_OperationsSequence;

namespace Ravelith {
class PropertiesWidget;
}

namespace Ravelith::ML {

class OperationsSequenceAlgorithm;

/// The panel of the operations-sequence algorithm. Three tabs give the algorithm its sequence: "From Sequence"
/// (a list of operation entries picked from the operation factories, each edited in the operation editor),
/// "From File" (a YAML file and one of its processing sections) and "From Text" (YAML text). Switching tabs
/// converts between the three, the text being the common form; between the tabs and "Compute" sits the editor of
/// the algorithm's "Input Data" flags. "Compute" configures the algorithm from the current tab, hands it the boxes
/// drawn on its first input image, runs it and gives the results to the host's data and annotation models.
///
/// Everything runs on the GUI thread. Handlers never let an exception through to Qt: a failure is logged under
/// "ML.OperationsSequenceController" and leaves the panel as it was.
class OperationsSequenceController : public QWidget, public AlgorithmController
{
    Q_OBJECT

public:
    /// Builds the form; init builds the rest. The algorithm is not owned.
    explicit OperationsSequenceController(OperationsSequenceAlgorithm* algorithm);
    ~OperationsSequenceController() override;

    /// Builds the editors, fills the operation choice, wires the handlers and makes the first entry; called once.
    void init() override;
    /// The base's parameters, then the tab of "tabIndex" when present.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// The base's parameters and "tabIndex", the current tab.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

public slots:
    /// While the algorithm was created on no data, the host's selected images become its input.
    void onSelectedDataChanged(const DataList& selectedData) override;
    /// Runs the algorithm with the sequence of the current tab and hands the results to the host; the "Compute"
    /// button's slot.
    void onCompute();

public:
    /// Stores the operation editor into the entry of the row (negative: the table's current row).
    void saveCurrentProperties(int row);
    /// Shows the entry of the row (negative: the table's current row) in the combo box and the operation editor.
    void loadCurrentProperties(int row);
    /// Rebuilds the table from the entries.
    void updateOperationsTable();
    /// Inserts a default "MakeFloat" entry before the index; with select, the editor is stored first and the
    /// selection stays on the entry that was at the index.
    void insertOperation(int index, bool select);

    /// The entries written as YAML text, also put into the text tab.
    std::string updateYamlTextFromProperties();
    /// Rebuilds the entries from the text tab.
    void updatePropertiesFromYamlText();
    /// Puts the chosen section of the file tab's file into the text tab; false (the text kept) when there is no such
    /// file, or it does not parse or holds no such section (logged).
    bool loadYamlInTextEditor();
    /// Makes the algorithm use the file and its first processing section, offered as the choices of "section".
    void reloadEnums(const std::string& configPath);

    const std::vector<Properties>& operationEntries() const { return entries; }
    int currentTab() const { return currentTabIndex; }
    Ui_OperationsSequence* form() const { return ui.get(); }
    PropertiesWidget* operationPropertiesEditor() const { return operationEditor; }
    PropertiesWidget* filePropertiesEditor() const { return fileEditor; }
    PropertiesWidget* inputDataPropertiesEditor() const { return inputDataEditor; }

private:
    /// What onCompute does, which lets nothing through.
    void computeFromCurrentTab();
    void onTabChanged(int index);
    void onFileParameterChanged();
    void onOperationChosen(const QString& text);
    void onOperationEditorChanged();
    void onTableClicked(const QModelIndex& index);
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    /// The row of the first selected table item, or -1.
    int firstSelectedRow() const;
    /// The text of the text tab as UTF-8.
    std::string plainText() const;
    void setPlainText(const std::string& text);

    int currentTabIndex = 0;
    std::vector<Properties> entries;
    std::unique_ptr<Ui_OperationsSequence> ui;
    OperationsSequenceAlgorithm* algorithm = nullptr;
    PropertiesWidget* operationEditor = nullptr;
    PropertiesWidget* fileEditor = nullptr;
    PropertiesWidget* inputDataEditor = nullptr;
    /// Receives the platform editors' signals.
    SignalReceiver editorConnections;
};

} // namespace Ravelith::ML

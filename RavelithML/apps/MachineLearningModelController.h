#pragma once

#include <RavelithML/data/Enumerations.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Signal.h>
#include <Ravelith/Host/DefaultAlgorithmController.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace Ravelith {
class Data;
class DataList;
class RecentItemsTableWidget;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

class MachineLearningModelAlgorithm;

/// The panel of the model algorithm: the generic parameter panel, a bold label with the loaded model's name (its
/// description as tool tip), a "Recent Models" list from which a model is loaded (click) or run (double click),
/// and a table per vector output of the last run, whose vectors wait for the "Add Vector Predictions to Data
/// Widget" button while every other output goes to the data model at once.
///
/// Whenever "configPath" changes, the model is set up; a configuration without "PredictionOutput" is repaired
/// through a dialog, in a copy beside it ("<base>_updated.yaml", or "<base>_updated_2.yaml" and so on when that
/// name is taken by a file the controller did not make), or in the file itself, which is replaced only once the
/// repaired copy is complete. Copies the controller made are deleted when it goes. Failures are shown in a message
/// box "Run Machine Learning Model" and reset the algorithm's configuration. Modal calls go through
/// ModalDialogs. After a run, the new point-cloud annotations are styled and attached to the input image.
class MachineLearningModelController : public DefaultAlgorithmController
{
    Q_OBJECT

public:
    explicit MachineLearningModelController(MachineLearningModelAlgorithm* algorithm);
    ~MachineLearningModelController() override;

    /// Builds the panel (label, recent list and button are made by the first call only).
    void init() override;

    /// Sets the algorithm's model up unless it is up to date, repairing a configuration without
    /// "PredictionOutput" through the dialog; shows the reason of a failure. True when the algorithm can run.
    bool setupAlgoAndMaybeFail(bool resetMapping);
    /// Asks for the kind of output and whether to update the configuration file itself; true when confirmed.
    bool runConfigUpdateDialog(PredictionOutput& output, bool& updateFile);

public slots:
    /// Removes the tables and sets the model up again for a configuration path that exists.
    void onParameterChanged(const std::string& paramName) override;
    /// Runs the algorithm when its model can be set up, styles the new point clouds and remembers the model.
    void onCompute() override;

public:
    /// Makes a hidden table for every vector output of the list.
    void addVectorResultTable(const DataList& list);
    /// Removes every table and hides the add-to-data button; the vectors stay.
    void removeVectorResultTable();
    /// Shows the values of the frame of the named output in its table.
    void updateTableContents(int frame, const std::string& name);

    QLabel* modelLabel() const { return m_modelLabel; }
    RecentItemsTableWidget* recentModelsList() const { return m_recentModels; }
    QPushButton* addToDataButton() const { return m_addToDataButton; }
    const std::map<std::string, QTableWidget*>& resultTables() const { return m_resultTables; }
    /// The repaired copy of the configuration the controller made last, if it still knows one.
    const std::optional<Filesystem::File>& updatedConfigurationFile() const { return m_updatedConfigFile; }

protected:
    /// Takes the vector outputs out of the list into tables and the held vectors.
    void postprocessOutput(OwningDataList& output) override;

private:
    /// The set-up failure: the configuration reset, the panel refreshed and the message shown.
    void failSetup(const std::string& message);
    /// Shows the name of the algorithm's model (its description as tool tip), when it has one.
    void showModelName();
    /// Repairs the configuration file that lacks "PredictionOutput"; nothing when the user cancels, else the
    /// reason when a file step failed, else an empty text.
    std::optional<std::string> updateConfiguration(bool& confirmed);
    /// Deletes the copy the controller made last, and forgets it.
    void removeUpdatedConfigFile();
    void pickModel(const std::string& path, bool run);
    void addVectorsToDataModel();
    /// The first image set of the algorithm's input, or null.
    SharedImageSet* firstInputImageSet() const;

    MachineLearningModelAlgorithm* m_modelAlgorithm = nullptr;
    QLabel* m_modelLabel = nullptr;
    RecentItemsTableWidget* m_recentModels = nullptr;
    QPushButton* m_addToDataButton = nullptr;
    std::map<std::string, QTableWidget*> m_resultTables;
    std::map<std::string, std::unique_ptr<SharedImageSet>> m_vectorCopies;
    std::vector<std::unique_ptr<Data>> m_heldVectorOutputs;
    std::optional<Filesystem::File> m_updatedConfigFile;
    /// The frame-change connections of each table, ended when the table is replaced.
    std::map<std::string, std::vector<std::shared_ptr<SignalConnection>>> m_frameConnections;
};

} // namespace Ravelith::ML

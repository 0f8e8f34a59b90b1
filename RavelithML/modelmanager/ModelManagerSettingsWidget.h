#pragma once

#include <RavelithML/modelmanager/ModelManager.h>

#include <Ravelith/Host/SettingsDialog.h>

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;

namespace Ravelith {

class ProgressDialog;

/// The page of the model-manager group in the host's settings dialog: the model directory with a chooser, one row
/// per model set of the remote catalogue (plug-in, size, whether commercial use is allowed, whether it is
/// downloaded), and the download of the ticked sets under a progress dialog. It runs on the GUI thread and asks
/// the model manager for everything; its modal boxes go through ModalDialogs.
class ModelManagerSettingsWidget : public SettingsDialog::CustomSettingsWidget, public QWidget
{
public:
    /// The parent is not used: the page is made without one, and the settings dialog embeds it.
    explicit ModelManagerSettingsWidget(QWidget* parent = nullptr);
    ~ModelManagerSettingsWidget() override;

    /// Rebuilds the table from the model manager's local and remote lists.
    void updateTable();
    /// Appends a row (set name, plug-in, size text, and the cell widgets of the columns 0, 4 and 5, each may be
    /// null); its text items are selectable and enabled unless noFlags. The new row's index.
    int appendRow(const std::string& setName, const std::string& plugin, const QString& sizeText, QWidget* select,
                  QWidget* commercialUse, QWidget* downloaded, bool noFlags);
    /// Enabled exactly while an enabled select box is ticked.
    void updateDownloadButtonEnabled();
    /// Sizes the columns to their contents and spreads the viewport's spare width evenly over them.
    void redistributeTableColumnWidths();
    void onRefreshButtonClicked();
    void onDownloadButtonClicked();
    /// The "..." button: a new model directory.
    void onChooseDirectory();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVBoxLayout* m_mainLayout = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTableWidget* m_table = nullptr;
    QLineEdit* m_directoryField = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_downloadButton = nullptr;
};

/// How a download job weighs an entry, in kibibytes: the weights file's transfer fills the share and the
/// configuration's the tail (about a hundredth of the entry, at least 1 unit). An entry without a size weighs 1
/// unit, all of it tail.
struct ModelDownloadUnits
{
    uint64_t weight = 1;
    uint64_t share = 0;
    uint64_t tail = 1;

    static ModelDownloadUnits of(int64_t catalogueSize);
};
/// The job's step count for a total of units: the total, at most 2^31 - 1.
int modelDownloadStepCount(uint64_t totalUnits);
/// The step shown at a position (in units) of the job: the position itself, or scaled when the total has more
/// units than there are steps; a position above 0 shows at least step 1, and no step passes the count.
int modelDownloadStep(uint64_t position, uint64_t totalUnits);

/// Downloads one entry: the model manager's downloadModel, or a stand-in.
using ModelDownloadFunction =
    std::function<bool(const ML::ModelInfo& info, std::string* errorMessage,
                       const ML::ModelManager::ProgressFunction& onProgress, const std::function<bool()>& isCanceled)>;

/// Downloads the entries one after another with the model manager while the dialog (shown once there is
/// something to download) shows one task, "Downloading: <set name>", measured in ModelDownloadUnits. 0 when every
/// entry was downloaded (also for none), 1 when the user cancelled, 2 when a download failed, with its message
/// (or "Download failed.") in errorMessage. Entries completed before stay downloaded.
int downloadModelsWithProgress(ProgressDialog& dialog, ML::ModelManager& manager,
                               const std::vector<ML::ModelInfo>& models, std::string& errorMessage);
/// The same with another download function.
int downloadModelsWithProgress(ProgressDialog& dialog, const ModelDownloadFunction& download,
                               const std::vector<ML::ModelInfo>& models, std::string& errorMessage);

} // namespace Ravelith

/*
 * Lists the downloadable model sets in a table and downloads the ones the user ticks. Each rebuild
 * of the table joins the manager's local and remote lists by plug-in and set name, and a row's
 * select box carries that pair as its object name, which the download handler later matches
 * against a fresh catalogue. The download job runs on the calling thread, turns bytes of several
 * files into steps of one progress bar, and handles pending events between reports so that the
 * window keeps painting. It knows the manager only through a download function, so it can run with
 * another one.
 */
#include <RavelithML/modelmanager/ModelManagerSettingsWidget.h>

#include <RavelithML/modelmanager/ModelManagerSettings.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Host/ModalDialogs.h>
#include <Ravelith/Host/ProgressDialog.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace Ravelith {

namespace {

using ML::ModelInfo;

constexpr char checkBoxStyleSheet[] =
    "QCheckBox {   spacing: 0px;   background: transparent;}QCheckBox::indicator {   subcontrol-origin: content;   "
    "subcontrol-position: center;   border: 1px solid #ffffff;   width: 14px;   height: 14px;}"
    "QCheckBox::indicator:disabled {   background-color: #666666;   border: 1px solid #555555;}QCheckBox:disabled "
    "{   color: #888888;}";

// The progress bar counts in int, so 2147483647 is the highest step it can be given.
constexpr uint64_t maxSteps = static_cast<uint64_t>(std::numeric_limits<int>::max());

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

uint64_t saturatingSum(uint64_t a, uint64_t b)
{
    // The test subtracts instead of adding, because a + b could already have wrapped round to a
    // small number.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

int64_t saturatingSum(int64_t a, int64_t b)
{
    int64_t sum = 0;
    // The builtin returns true on overflow. That needs two operands of the same sign, so the sign
    // of b alone tells which limit to return.
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

void processPendingEvents()
{
    // Painting and timers run here, while clicks and key presses stay queued. The user therefore
    // cannot start a second refresh or download from inside a running one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

/// The model sets of a list: the entries of each (plugin, set name) pair in list order, the pairs in byte order.
using ModelSets = std::map<std::pair<std::string, std::string>, std::vector<ModelInfo>>;

ModelSets modelSets(const std::vector<ModelInfo>& models)
{
    ModelSets sets;
    // The first entry of a pair creates its vector, so no set in the result is ever empty.
    for (const ModelInfo& info : models)
        sets[{info.plugin, info.set_name}].push_back(info);
    return sets;
}

/// A check box centred in a container of its own.
QWidget* centred(QCheckBox* box)
{
    // The container starts without a parent and takes over the box through its layout. The caller
    // must hand it to an owner, which appendRow does by placing it in the table.
    auto* container = new QWidget();
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    layout->setAlignment(Qt::AlignCenter);
    return container;
}

QCheckBox* styledCheckBox()
{
    auto* box = new QCheckBox();
    box->setStyleSheet(checkBoxStyleSheet);
    return box;
}

/// Checked when every one of n counts, partly when some do, unchecked when none does.
Qt::CheckState stateOf(size_t count, size_t n)
{
    // Zero is tested first, so an empty set (0 of 0) reads as unchecked. For n = 3, a count of 2
    // gives partly checked and 3 gives checked.
    return count == 0 ? Qt::Unchecked : (count == n ? Qt::Checked : Qt::PartiallyChecked);
}

QString downloadingText(const ModelInfo& info)
{
    return QCoreApplication::translate("ModelManagerSettingsWidget", "Downloading: %1").arg(fromUtf8(info.set_name));
}

/// The select box of a row: the check box among the children of its column-0 widget.
QCheckBox* selectBoxOf(const QTableWidget& table, int row)
{
    // The box sits inside the container made by centred(), so it has to be searched for below the
    // cell widget. A row without a cell widget gives null, which callers must test.
    QWidget* cell = table.cellWidget(row, 0);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

} // namespace

// --- the download job ---------------------------------------------------------------------------------------------

ModelDownloadUnits ModelDownloadUnits::of(int64_t catalogueSize)
{
    // An entry of unknown size weighs nothing: it is still downloaded but does not move the bar.
    if (catalogueSize < 1)
        return {};
    // Sizes read from a catalogue lie within 2^53, so o cannot overflow; anything larger is clamped first.
    const uint64_t o = saturatingSum(static_cast<uint64_t>(catalogueSize), uint64_t(1023));
    // One unit is a started KiB, and about a hundredth of the units, at least one, is set aside
    // for the configuration. A size of 10485760 gives weight 10240, tail 102 and share 10138. A
    // size of 1 gives weight 1, tail 1 and share 0. The weight is never below the tail, so the
    // unsigned subtraction cannot wrap.
    ModelDownloadUnits units;
    units.weight = o / 1024;
    units.tail = o >= 102400 ? o / 102400 : 1;
    units.share = units.weight - units.tail;
    return units;
}

int modelDownloadStepCount(uint64_t totalUnits)
{
    // Must clamp exactly as modelDownloadStep does, or the last position would not land on the
    // last step.
    return static_cast<int>(std::min(totalUnits, maxSteps));
}

int modelDownloadStep(uint64_t position, uint64_t totalUnits)
{
    // Small totals map one unit to one step. A position past the total is held at the last step.
    if (totalUnits <= maxSteps)
        return static_cast<int>(std::min(position, totalUnits));
    // position × (2^31 − 1) needs more than 64 bits.
    const unsigned __int128 scaled = (static_cast<unsigned __int128>(position) * maxSteps + totalUnits / 2) /
                                     totalUnits;
    // The quotient is rounded to the nearest step: with a total of 4294967294, twice the maximum,
    // position 3 falls on 1.5 and gives step 2. The clamp also covers a position beyond the total.
    const uint64_t step = static_cast<uint64_t>(std::min<unsigned __int128>(scaled, maxSteps));
    // Work that has begun shows at least step 1, even where rounding gives 0.
    return static_cast<int>(step == 0 && position > 0 ? 1 : step);
}

int downloadModelsWithProgress(ProgressDialog& dialog, ML::ModelManager& manager,
                               const std::vector<ML::ModelInfo>& models, std::string& errorMessage)
{
    // The lambda holds the manager by reference, which is enough because the job finishes before
    // this call returns.
    return downloadModelsWithProgress(
        dialog,
        [&manager](const ModelInfo& info, std::string* message, const ML::ModelManager::ProgressFunction& onProgress,
                   const std::function<bool()>& isCanceled) {
            return manager.downloadModel(info, message, onProgress, isCanceled);
        },
        models, errorMessage);
}

int downloadModelsWithProgress(ProgressDialog& dialog, const ModelDownloadFunction& download,
                               const std::vector<ML::ModelInfo>& models, std::string& errorMessage)
{
    // The result is 0 when all entries arrived or there were none, 1 when canceled and 2 when a
    // download failed. Only a result of 2 leaves a text in errorMessage. The job stops at the
    // first failure, and entries finished before it stay downloaded.
    errorMessage.clear();
    if (models.empty())
        return 0;

    // The total must be known before the task is made, since it fixes the number of steps. It uses
    // the same weights that are added to done below, so the finished entries add up to it.
    uint64_t total = 0;
    for (const ModelInfo& info : models)
        total = saturatingSum(total, ModelDownloadUnits::of(info.file_size_bytes).weight);
    dialog.show();
    Progress::Task task(&dialog, modelDownloadStepCount(total), toUtf8(downloadingText(models.front())));

    uint64_t done = 0;
    for (const ModelInfo& info : models)
    {
        // Asked before each entry, so a cancel between two downloads starts no further transfer.
        if (task.wasCanceled())
            return 1;
        task.setDescription(toUtf8(downloadingText(info)));
        processPendingEvents();

        const ModelDownloadUnits units = ModelDownloadUnits::of(info.file_size_bytes);
        // Maps a file's bytes to a position on the whole bar: the units of finished entries, plus
        // the file's start within this entry, plus the filled part of its span. With share 10138
        // and tail 102, half of the weights stands at 5069 and half of the configuration at 10138
        // + 51 = 10189.
        const auto onProgress = [&](int fileIndex, uint64_t received, uint64_t totalBytes) {
            // The weights fill the entry's share, the configuration its tail.
            const uint64_t base = fileIndex == 0 ? 0 : units.share;
            const uint64_t span = fileIndex == 0 ? units.share : units.tail;
            // Without a length from the server, the weights fall back on the catalogue's size. A
            // configuration without a length has no such substitute and stays at its base until
            // the entry is done.
            uint64_t divisor = totalBytes;
            if (divisor == 0 && fileIndex == 0 && info.file_size_bytes >= 1)
                divisor = static_cast<uint64_t>(info.file_size_bytes);
            uint64_t filled = 0;
            // The share is 0 for very small entries and the divisor is 0 when no size is known.
            // Either way the bar rests at the base, and the division by zero is avoided.
            if (span > 0 && divisor > 0)
            {
                // Floating point is used because received times span may exceed 64 bits. If more
                // bytes arrive than announced, the result is held at the span and does not run
                // into the next file's part.
                const long double fraction = static_cast<long double>(received) * static_cast<long double>(span) /
                                             divisor;
                filled = fraction >= static_cast<long double>(span) ? span : static_cast<uint64_t>(fraction);
            }
            const uint64_t position = saturatingSum(saturatingSum(done, base), filled);
            task.setCurrentStep(modelDownloadStep(position, total));
            processPendingEvents();
        };
        std::string error;
        if (!download(info, &error, onProgress, [&task] { return task.wasCanceled(); }))
        {
            // A canceled transfer also returns false, so the cancel is tested first and is not
            // reported as an error.
            if (task.wasCanceled())
                return 1;
            errorMessage = error.empty()
                               ? toUtf8(QCoreApplication::translate("ModelManagerSettingsWidget", "Download failed."))
                               : error;
            return 2;
        }
        // Moves on by the full weight whatever the callbacks reported, so that missing or partial
        // reports do not shift the entries that follow.
        done = saturatingSum(done, units.weight);
    }
    // Brings the bar to its end even when the last report fell short of it.
    task.setCurrentStep(task.numSteps());
    processPendingEvents();
    return 0;
}

// --- the page -----------------------------------------------------------------------------------------------------

void addModelManagerSettingsPage()
{
    SettingsDialog::addCustomSettingsWidget<ModelManagerSettings, ModelManagerSettingsWidget>();
}

// The parent argument is ignored and the page starts as a parentless widget. The child widgets are
// also made without parents; the final setLayout gives them to the page.
ModelManagerSettingsWidget::ModelManagerSettingsWidget(QWidget*) : QWidget(nullptr)
{
    m_mainLayout = new QVBoxLayout();
    m_stack = new QStackedWidget();
    m_table = new QTableWidget(0, 6);
    m_directoryField = new QLineEdit();
    m_refreshButton = new QPushButton(tr("Refresh"));
    m_downloadButton = new QPushButton(tr("Download"));

    auto* directoryRow = new QHBoxLayout();
    directoryRow->addWidget(new QLabel(tr("Download Directory")));
    directoryRow->addStretch();
    m_directoryField->setText(fromUtf8(ML::ModelManager::getModelManager()->getModelDirectory()));
    directoryRow->addWidget(m_directoryField);
    auto* chooseButton = new QToolButton();
    chooseButton->setText("...");
    connect(chooseButton, &QToolButton::clicked, this, [this] { onChooseDirectory(); });
    directoryRow->addWidget(chooseButton);
    m_mainLayout->addLayout(directoryRow);

    m_table->setHorizontalHeaderLabels({tr("Select"), tr("Model Set Name"), tr("Plugin"), tr("Size (MB)"),
                                        tr("Commercial use allowed"), tr("Downloaded")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->verticalHeader()->setHighlightSections(false);
    m_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

    // The order matters: updateTable selects page 0 for the table and page 1 for the message.
    m_stack->addWidget(m_table);
    auto* emptyLabel = new QLabel(tr("No models are available for your included plugins, or the remote list could "
                                     "not be loaded (for example, due to network issues)."));
    emptyLabel->setWordWrap(true);
    emptyLabel->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(emptyLabel);
    m_mainLayout->addWidget(m_stack);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { onRefreshButtonClicked(); });
    buttonRow->addWidget(m_refreshButton);
    m_downloadButton->setEnabled(false);
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { onDownloadButtonClicked(); });
    buttonRow->addWidget(m_downloadButton);
    m_mainLayout->addLayout(buttonRow);
    setLayout(m_mainLayout);

    // Fills the table at once, which includes a catalogue fetch on this thread, so making the page
    // can take as long as the network does.
    updateTable();
    // The page has no final size yet. The zero timer runs the layout once control is back in the
    // event loop, and passing this as context drops the call if the page is gone by then.
    QTimer::singleShot(0, this, [this] { redistributeTableColumnWidths(); });
}

ModelManagerSettingsWidget::~ModelManagerSettingsWidget() = default;

void ModelManagerSettingsWidget::updateTable()
{
    // Repainting is off while rows are removed and rebuilt, and must be switched on again below.
    // Removing the rows also deletes their cell widgets, so ticks do not survive an update.
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(0);

    const auto manager = ML::ModelManager::getModelManager();
    const ModelSets local = modelSets(manager->getLocalModels());
    const std::vector<ModelInfo> remoteModels = manager->getRemoteModels();
    for (const auto& [pair, remote] : modelSets(remoteModels))
    {
        const auto& [plugin, setName] = pair;
        QCheckBox* select = styledCheckBox();
        // This name is the row's key: onDownloadButtonClicked builds the same "plugin/set" text
        // from the catalogue to find the entries. Change both together.
        select->setObjectName(fromUtf8(plugin + "/" + setName));
        connect(select, &QCheckBox::toggled, this, [this] { updateDownloadButtonEnabled(); });
        QCheckBox* downloaded = styledCheckBox();
        downloaded->setEnabled(false);
        downloaded->setTristate(true);
        QCheckBox* commercialUse = styledCheckBox();
        commercialUse->setEnabled(false);

        if (const auto found = local.find(pair); found != local.end())
        {
            const std::vector<ModelInfo>& localSet = found->second;
            // Counts the catalogue entries that have an equal local entry. Equality covers the
            // hash and size too, so an entry whose hash has changed in the catalogue does not
            // count as downloaded.
            const size_t count = std::count_if(remote.begin(), remote.end(), [&](const ModelInfo& info) {
                return std::find(localSet.begin(), localSet.end(), info) != localSet.end();
            });
            // Both sizes must agree as well. With 3 remote entries all found among 4 local ones,
            // the set shows as partly downloaded and stays selectable. Only an exact match
            // disables the select box.
            if (count == remote.size() && localSet.size() == remote.size())
            {
                downloaded->setCheckState(Qt::Checked);
                select->setEnabled(false);
            }
            else if (count > 0)
                downloaded->setCheckState(Qt::PartiallyChecked);
        }

        const size_t restricted = std::count_if(remote.begin(), remote.end(),
                                                [](const ModelInfo& info) { return !info.allow_commercial_usage; });
        // Checked when every model of the set allows commercial use. With 1 restricted model out
        // of 3, the state comes from 2 of 3 and is partly checked.
        commercialUse->setCheckState(stateOf(remote.size() - restricted, remote.size()));

        int64_t bytes = 0;
        for (const ModelInfo& info : remote)
            bytes = saturatingSum(bytes, info.file_size_bytes);
        // Divides by 1048576, so a set of 1572864 bytes reads "1.50 MB".
        const QString sizeText = tr("%1 MB").arg(static_cast<double>(bytes) / (1 << 20), 0, 'f', 2, QChar(' '));

        appendRow(setName, plugin, sizeText, centred(select), centred(commercialUse), centred(downloaded), false);
    }
    m_stack->setCurrentIndex(remoteModels.empty() ? 1 : 0);

    m_table->setUpdatesEnabled(true);
    // The new select boxes start unchecked, so this disables the download button until the user
    // ticks a row.
    updateDownloadButtonEnabled();
    redistributeTableColumnWidths();
}

int ModelManagerSettingsWidget::appendRow(const std::string& setName, const std::string& plugin,
                                          const QString& sizeText, QWidget* select, QWidget* commercialUse,
                                          QWidget* downloaded, bool noFlags)
{
    // Appends at the end, so the rows keep the order of the caller's loop. The three widgets pass
    // to the table, which deletes them with their row; a null widget leaves its cell empty.
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const auto textItem = [&](const QString& text, bool withToolTip) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        // Without flags the text cells can be neither selected nor used. The items under the check
        // boxes are not affected by noFlags.
        item->setFlags(noFlags ? Qt::NoItemFlags : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // A tool tip takes a text that looks like markup for markup: such a text is given as the markup of it.
        if (withToolTip)
            item->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
        return item;
    };
    m_table->setItem(row, 1, textItem(fromUtf8(setName), true));
    m_table->setItem(row, 2, textItem(fromUtf8(plugin), false));
    m_table->setItem(row, 3, textItem(sizeText, true));
    const std::pair<int, QWidget*> cells[] = {{0, select}, {4, commercialUse}, {5, downloaded}};
    // Each widget column gets an empty item too, so item() is not null for any cell of the row.
    for (const auto& [column, widget] : cells)
        m_table->setItem(row, column, new QTableWidgetItem());
    for (const auto& [column, widget] : cells)
        if (widget)
            m_table->setCellWidget(row, column, widget);
    return row;
}

void ModelManagerSettingsWidget::updateDownloadButtonEnabled()
{
    if (!m_downloadButton)
        return;
    // Disabled boxes do not count, as they belong to sets that are already complete. The scan
    // stops at the first row with a usable tick.
    bool any = false;
    for (int row = 0; row < m_table->rowCount() && !any; ++row)
        if (QWidget* cell = m_table->cellWidget(row, 0))
            for (const QCheckBox* box : cell->findChildren<QCheckBox*>())
                any = any || (box->isEnabled() && box->isChecked());
    m_downloadButton->setEnabled(any);
}

void ModelManagerSettingsWidget::redistributeTableColumnWidths()
{
    // A viewport without width gives nothing to share out; the show and resize events call again
    // later.
    if (!m_table || m_table->columnCount() == 0 || m_table->viewport()->width() <= 0)
        return;
    QHeaderView* header = m_table->horizontalHeader();
    const int columns = m_table->columnCount();
    // Measures the contents afresh, because an earlier pass left the columns fixed at widths that
    // include their extra space.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->resizeColumnsToContents();
    std::vector<int> widths(columns);
    long long sum = 0;
    for (int k = 0; k < columns; ++k)
        sum += widths[k] = m_table->columnWidth(k);

    // Spare width is split evenly, and the first columns take one pixel more until the remainder
    // is used up. An extra of 105 over 6 columns gives 18 to the first three and 17 to the others.
    // When the contents are wider than the viewport, nothing is added and the table scrolls.
    const long long extra = m_table->viewport()->width() - sum;
    for (int k = 0; k < columns; ++k)
    {
        // Fixed mode comes first, since a column that still follows its contents would not keep
        // the width set here.
        header->setSectionResizeMode(k, QHeaderView::Fixed);
        const long long added = extra > 0 ? extra / columns + (k < extra % columns ? 1 : 0) : 0;
        m_table->setColumnWidth(k, widths[k] + static_cast<int>(added));
    }
}

void ModelManagerSettingsWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    redistributeTableColumnWidths();
}

void ModelManagerSettingsWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    redistributeTableColumnWidths();
}

void ModelManagerSettingsWidget::onChooseDirectory()
{
    // The field's current text is where the folder dialog starts, and an empty field means the
    // working directory.
    const QString start = m_directoryField->text().isEmpty() ? QDir::currentPath() : m_directoryField->text();
    const std::string chosen = ModalDialogs::getExistingDirectory(this, toUtf8(tr("Model Manager")), toUtf8(start));
    if (chosen.empty())
        return;
    const Filesystem::Directory directory(chosen);
    // setModelDirectory only logs a refusal and keeps the old folder, so the page checks
    // beforehand to be able to warn the user.
    if (directory.exists() && directory.isWritable())
    {
        m_directoryField->setText(fromUtf8(chosen));
        // The manager must have the new directory before the table is rebuilt, since updateTable
        // reads the local list from there.
        ML::ModelManager::getModelManager()->setModelDirectory(directory);
        updateTable();
        return;
    }
    ModalDialogs::warning(this, toUtf8(tr("Model Manager")),
                          toUtf8(tr("The selected entry is not a directory or it is not writable.")));
}

void ModelManagerSettingsWidget::onRefreshButtonClicked()
{
    m_refreshButton->setEnabled(false);
    m_refreshButton->setText(tr("Updating..."));
    // updateTable blocks this thread during the fetch, so the disabled button and its new text
    // have to be painted now.
    processPendingEvents();
    updateTable();
    m_refreshButton->setText(tr("Refresh"));
    m_refreshButton->setEnabled(true);
}

void ModelManagerSettingsWidget::onDownloadButtonClicked()
{
    const auto manager = ML::ModelManager::getModelManager();
    // Both lists are read again, not taken from the last table update. A ticked set that has since
    // left the catalogue adds nothing to the selection.
    const std::vector<ModelInfo> remote = manager->getRemoteModels();
    const std::vector<ModelInfo> local = manager->getLocalModels();
    ProgressDialog dialog;

    std::vector<ModelInfo> selection;
    for (int row = 0; row < m_table->rowCount(); ++row)
    {
        const QCheckBox* box = selectBoxOf(*m_table, row);
        if (!box || !box->isEnabled() || !box->isChecked())
            continue;
        const std::string name = toUtf8(box->objectName());
        for (const ModelInfo& info : remote)
            if (info.plugin + "/" + info.set_name == name)
                selection.push_back(info);
    }
    // Already downloaded: the same plug-in, set and model name (whatever else the catalogue now says).
    const auto path = [](const ModelInfo& info) { return info.plugin + "/" + info.set_name + "/" + info.model_name; };
    // A partly downloaded set fetches just what it lacks: with 2 of 3 models present, one entry
    // remains.
    std::erase_if(selection, [&](const ModelInfo& info) {
        return std::any_of(local.begin(), local.end(), [&](const ModelInfo& l) { return path(l) == path(info); });
    });
    // Nothing is left to fetch, so the table is only brought up to date and no message appears.
    if (selection.empty())
    {
        updateTable();
        return;
    }
    // The question is asked only when the selection holds a restricted model. Declining rebuilds
    // the table, which clears the ticks.
    if (std::any_of(selection.begin(), selection.end(),
                    [](const ModelInfo& info) { return !info.allow_commercial_usage; }) &&
        !ModalDialogs::question(this, toUtf8(tr("Attention")),
                                toUtf8(tr("Among the downloaded models, some are restricted to non-commercial use. "
                                          "Continue to download?"))))
    {
        updateTable();
        return;
    }

    std::string errorMessage;
    const int result = downloadModelsWithProgress(dialog, *manager, selection, errorMessage);
    // Runs whatever the result, because entries completed before a cancel or failure are already
    // in the local list and should show as downloaded.
    updateTable();
    const std::string title = toUtf8(tr("Model Manager"));
    if (result == 0)
        ModalDialogs::information(this, title, toUtf8(tr("Download completed.")));
    else if (result == 1)
        ModalDialogs::information(this, title, toUtf8(tr("Download canceled.")));
    else
        ModalDialogs::warning(this, title, errorMessage);
}

} // namespace Ravelith

/*
 * Drives the host panel of a model run: a configuration is chosen and set up, the algorithm runs,
 * and its results become tables and annotations. A changed path arrives through onParameterChanged
 * or pickModel, and both lead to setupAlgoAndMaybeFail, which builds the model, may ask for a
 * missing prediction output, and ends by showing the model's name or resetting the configuration.
 * onCompute passes through the same set-up before it runs the algorithm and places the new point
 * clouds. postprocessOutput takes vector outputs out of the result and holds them until the button
 * hands them to the data model. Tables, vector copies and frame connections are all keyed by the
 * output's name.
 */
#include <RavelithML/apps/ControllerCreation.h>
#include <RavelithML/apps/MachineLearningModelAlgorithm.h>
#include <RavelithML/apps/MachineLearningModelController.h>
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>

#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/SharedFolders.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/ModalDialogs.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Host/QtHelpers.h>
#include <Ravelith/Host/RecentItemsTableWidget.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QTableWidget>
#include <QTextDocument>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace Ravelith::ML {

namespace {

constexpr const char* kDialogTitle = "Run Machine Learning Model";
// setupAlgoAndMaybeFail searches the failure message of init for this text, so the wording is what
// links the two. If they drift apart, the update dialog is no longer offered and the failure is
// merely reported.
constexpr const char* kMissingOutput = "'PredictionOutput' was not specified in the configuration file.";

/// A vector output: an image set with at least one image whose current image has fewer than two dimensions.
bool isVectorElement(const Data* data)
{
    // The cast also turns a null entry into "no vector", so callers can pass list entries
    // unchecked.
    const auto* images = dynamic_cast<const SharedImageSet*>(data);
    if (!images || images->size() < 1)
        return false;
    const SharedImage* current = images->get(-1);
    return current && current->descriptor().dimension() < 2;
}

/// The first of path, path + "_2", path + "_3", ... (before the extension) that names nothing on disk.
Filesystem::Path freePath(const Filesystem::Path& folder, const std::string& stem, const std::string& extension)
{
    Filesystem::Path candidate = folder / Filesystem::Path(stem + extension);
    // With model_updated.yaml and model_updated_2.yaml on disk, the stem "model_updated" ends at
    // model_updated_3.yaml; the name without a number counts as the first.
    for (int n = 2; candidate.exists(); ++n)
        candidate = folder / Filesystem::Path(fmt::format("{}_{}{}", stem, n, extension));
    return candidate;
}

QBoxLayout* boxLayout(const DefaultAlgorithmController& controller)
{
    // Null when there is no layout or it is not a box layout. Callers take that as "no panel to
    // fill" and skip their layout work.
    return dynamic_cast<QBoxLayout*>(controller.layout());
}

} // namespace

std::unique_ptr<AlgorithmController> createMachineLearningModelController(MachineLearningModelAlgorithm* algorithm)
{
    return std::make_unique<MachineLearningModelController>(algorithm);
}

// The algorithm is kept as a plain pointer and used without null checks, so it must be valid for
// as long as the controller is in use.
MachineLearningModelController::MachineLearningModelController(MachineLearningModelAlgorithm* algorithm)
    : DefaultAlgorithmController(algorithm, std::string(), true, false)
    , m_modelAlgorithm(algorithm)
{
    // The button starts without a parent and gets one when postprocessOutput first adds it to the
    // layout. From then on the panel deletes it, before that the destructor does.
    if (widget())
        m_addToDataButton = new QPushButton(QStringLiteral("Add Vector Predictions to Data Widget"));
}

MachineLearningModelController::~MachineLearningModelController()
{
    disconnectAll();
    // The updated copy of a configuration lives no longer than the controller that made it.
    removeUpdatedConfigFile();
    // Until init places it in the panel, the button has no parent to delete it.
    if (m_addToDataButton && !m_addToDataButton->parent())
        delete m_addToDataButton;
}

void MachineLearningModelController::init()
{
    DefaultAlgorithmController::init();
    // The layout is looked up after the base class has initialised. Without a box layout the label
    // and the recent models are never created, which is why the other methods test both for null.
    QBoxLayout* layout = boxLayout(*this);
    if (!layout)
        return;

    m_addToDataButton->hide();
    // Guards against a second init: the label exists once, and the button's click is connected
    // once, so a click does not add the vectors twice.
    if (!m_modelLabel)
    {
        QObject::connect(m_addToDataButton, &QPushButton::clicked, widget(), [this] { addVectorsToDataModel(); });
        m_modelLabel = new QLabel(widget());
        // Position 1 puts the name directly below the panel's first item.
        layout->insertWidget(1, m_modelLabel);
        m_modelLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
        m_modelLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The name comes from the configuration and may be long: it wraps within the panel's width, and a word
        // wider than the panel is cut rather than widening the panel.
        m_modelLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_modelLabel->setWordWrap(true);
        // The name as it is written, never taken for markup ("<b>", "&lt;").
        m_modelLabel->setTextFormat(Qt::PlainText);
        m_modelLabel->hide();
    }
    // Made once for the same reason as the label: a second set of connections would load or run a
    // picked model twice.
    if (!m_recentModels)
    {
        m_recentModels = new RecentItemsTableWidget(QStringLiteral("recentMachineLearningModels"),
                                                    QCoreApplication::applicationName(),
                                                    QCoreApplication::organizationName());
        auto* group = new QGroupBox(QStringLiteral("Recent Models"), widget());
        layout->addWidget(group);
        auto* groupLayout = new QVBoxLayout(group);
        groupLayout->addWidget(m_recentModels);
        // Picking an entry only loads the model, activating it loads and runs it; the flag passed
        // to pickModel is the whole difference.
        m_recentModels->itemPicked.connect(this, [this](QString path) { pickModel(path.toStdString(), false); });
        m_recentModels->itemActivated.connect(this, [this](QString path) { pickModel(path.toStdString(), true); });
        // Typing a configuration path leaves no recent model chosen.
        propertiesWidget()->parameterChanged.connect(this, [this](const std::string& name) {
            if (name == "configPath")
                m_recentModels->setCurrentItem(nullptr);
        });
    }
}

void MachineLearningModelController::pickModel(const std::string& path, bool run)
{
    // The change may already set the model up through onParameterChanged. The calls to
    // setupAlgoAndMaybeFail below then find it up to date and just show its name.
    m_modelAlgorithm->p_configPath.setValue(path);
    // A new path was set up as it changed; when that failed, the reason was shown and the configuration reset, and
    // there is nothing left to load or run.
    if (m_modelAlgorithm->p_configPath.value().empty() && !path.empty())
        return;
    if (!run)
    {
        // The mapping is not reset here, so one that already names exactly the model's input
        // fields survives picking the model again.
        setupAlgoAndMaybeFail(false);
        updatePropertiesWidget();
    }
    else if (setupAlgoAndMaybeFail(false))
    {
        // The panel is refreshed before the run because the set-up may have changed the path, for
        // instance to an updated copy.
        updatePropertiesWidget();
        onCompute();
    }
}

void MachineLearningModelController::failSetup(const std::string& message)
{
    // The reset configuration names no model: the name of one loaded before no longer stands for what would run.
    if (m_modelLabel)
        m_modelLabel->hide();
    // Emptying path and mapping comes before the message, so the panel already shows the reset
    // state while the dialog is open.
    m_modelAlgorithm->configureDefaults();
    updatePropertiesWidget();
    ModalDialogs::information(widget(), kDialogTitle, message);
}

// Deletes only a file that updateConfiguration created, since nothing else fills the member. The
// member is empty afterwards, so a repeated call does nothing.
void MachineLearningModelController::removeUpdatedConfigFile()
{
    if (m_updatedConfigFile && m_updatedConfigFile->exists())
        m_updatedConfigFile->remove();
    m_updatedConfigFile.reset();
}

// Has three results: no value when the user cancels, a text when a step fails, and an empty text
// on success. confirmed turns true as soon as the dialog is accepted, before the files are
// written, so it can be true together with a failure; the caller has to look at the text first.
std::optional<std::string> MachineLearningModelController::updateConfiguration(bool& confirmed)
{
    confirmed = false;
    const std::string configPath = modelPathToAbsoluteIfNotResource(m_modelAlgorithm->p_configPath.value(), "");
    const Filesystem::File original{Filesystem::Path(configPath)};
    // The copy, its update and the file it may replace all change the configuration's folder: it is held beside
    // other writers from the first step to the last, and one that a live run holds as its own is refused before any.
    const Filesystem::SharedFolders folders(original.path(), Filesystem::PathChange::Replace);
    if (folders.refused())
        return fmt::format("The model configuration {} could not be updated: {}", configPath, folders.error());
    // Removing the earlier copy also frees its name: a second update of model.yaml can use
    // model_updated.yaml again instead of moving on to model_updated_2.yaml.
    removeUpdatedConfigFile();

    // A file of the copy's name that this controller did not make is the user's: the copy takes a free name.
    const Filesystem::Path updated = freePath(original.parentPath(), original.baseName() + "_updated", ".yaml");
    if (!original.copyTo(updated, false))
        return fmt::format("The model configuration could not be copied to {}.", updated.string());
    // Recorded only after the copy succeeded. From here on the cancel path, a failed append and
    // the destructor can all find the file and delete it.
    m_updatedConfigFile = Filesystem::File(updated);

    PredictionOutput output = PredictionOutput::Image;
    bool updateFile = false;
    if (!runConfigUpdateDialog(output, updateFile))
    {
        removeUpdatedConfigFile();
        return std::nullopt;
    }
    confirmed = true;
    // The leading line break keeps the new key on a line of its own even when the copied text does
    // not end with one.
    if (!m_updatedConfigFile->appendText(fmt::format("\nPredictionOutput: {}", predictionOutputToString(output))))
    {
        removeUpdatedConfigFile();
        return fmt::format("The updated model configuration could not be written to {}.", updated.string());
    }
    if (updateFile)
    {
        // The file is replaced whole by the updated copy, so that a failure leaves it as it was; through a link the
        // file it leads to is, and the replaced file's permissions stay.
        const std::optional<ByteBuffer> content = m_updatedConfigFile->readBinary();
        if (!content || !original.writeBinary(ByteBufferView(*content)))
            return fmt::format("The model configuration {} could not be updated.", configPath);
        // The path names the original again, whose content has just changed, so the next init
        // works from the file with the added key.
        m_modelAlgorithm->p_configPath.setValue(configPath);
    }
    else
        m_modelAlgorithm->p_configPath.setValue(updated.string());
    // The copy must stay on disk after success when the path names it, because later runs read the
    // configuration from there.
    return std::string();
}

// Returns true when a run may go ahead and false once a failure has been shown and the
// configuration reset. With an up-to-date model it ends early and leaves the mapping alone,
// whatever resetMapping says, so calling it before each run is cheap.
bool MachineLearningModelController::setupAlgoAndMaybeFail(bool resetMapping)
{
    // A model still up to date (its path set again after a reset, say) is the one that runs: its name is shown.
    if (m_modelAlgorithm->isModelUpToDate())
    {
        showModelName();
        return true;
    }
    // The old name is hidden before the build, so it cannot stand beside a model that is still
    // being set up or has failed.
    if (m_modelLabel)
        m_modelLabel->hide();
    Status status = m_modelAlgorithm->init(resetMapping);
    if (status.message && String::contains(*status.message, kMissingOutput))
    {
        bool confirmed = false;
        // A failed update replaces the first status and a confirmed one leads to a second init.
        // After a cancel neither happens: the status still carries the message about the missing
        // output, and failSetup below shows it.
        const std::optional<std::string> failure = updateConfiguration(confirmed);
        if (failure && !failure->empty())
            status = Status(1, *failure);
        else if (confirmed)
        {
            // Runs on the path that updateConfiguration has just set, and its status replaces the
            // first one, so a different problem in the file is reported as itself.
            status = m_modelAlgorithm->init(resetMapping);
            updatePropertiesWidget();
        }
    }
    // The message, not the code, decides whether the set-up counts as failed here.
    if (status.message)
    {
        failSetup(*status.message);
        return false;
    }
    if (status.code == 0)
        showModelName();
    return true;
}

void MachineLearningModelController::showModelName()
{
    // There is no model before the first successful build, and no label when the panel has no box
    // layout.
    if (!m_modelAlgorithm->model() || !m_modelLabel)
        return;
    const ModelConfiguration& config = m_modelAlgorithm->model()->config();
    m_modelLabel->setText(QString::fromUtf8(config.name().c_str()));
    // A tool tip takes a text that looks like markup for markup: such a description is given as the markup of its
    // text.
    const QString description = QString::fromUtf8(config.description().c_str());
    m_modelLabel->setToolTip(Qt::mightBeRichText(description) ? Qt::convertFromPlainText(description) : description);
    m_modelLabel->show();
}

// Fills both results even when the dialog is cancelled; the caller uses them only when true is
// returned.
bool MachineLearningModelController::runConfigUpdateDialog(PredictionOutput& output, bool& updateFile)
{
    // The dialog is a local that owns its widgets as their parent. The slots write to locals of
    // this method by reference, which works because the dialog is executed and closed before the
    // method returns.
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Update Model Configuration"));
    dialog.setModal(true);
    // The width follows the title in the dialog's font: a title measuring 200 pixels gives a
    // minimum of 360.
    dialog.setMinimumWidth(QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle()) + 160);
    auto* grid = new QGridLayout(&dialog);

    std::string word = "Image";
    auto* kinds = new QComboBox(&dialog);
    kinds->addItems({QStringLiteral("Image (for Pixelwise Models)"), QStringLiteral("Vector (for Imagewise Models)")});
    // The choice is read from the item's text, not its index, so these texts must match the ones
    // passed to addItems exactly.
    QObject::connect(kinds, qOverload<int>(&QComboBox::currentIndexChanged), &dialog, [kinds, &word](int index) {
        const QString text = kinds->itemText(index);
        if (text == QStringLiteral("Image (for Pixelwise Models)"))
            word = "image";
        else if (text == QStringLiteral("Vector (for Imagewise Models)"))
            word = "vector";
    });
    grid->addWidget(new QLabel(QStringLiteral("PredictionOuput"), &dialog), 0, 0);
    grid->addWidget(kinds, 0, 1);

    bool update = false;
    auto* updateBox = new QCheckBox(&dialog);
    QObject::connect(updateBox, &QCheckBox::toggled, &dialog, [&update](bool checked) { update = checked; });
    grid->addWidget(new QLabel(QStringLiteral("Update Model File"), &dialog), 1, 0);
    grid->addWidget(updateBox, 1, 1);

    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    grid->addWidget(ok, 2, 0, Qt::AlignLeft);
    grid->addWidget(cancel, 2, 1, Qt::AlignRight);

    const int result = ModalDialogs::exec(dialog);
    // Read only after the dialog has closed, when the slots have recorded the last choice.
    output = stringToPredictionOutput(word);
    updateFile = update;
    return result == QDialog::Accepted;
}

// Runs for a change of any parameter, not just the path: the tables of the last run go, and the
// set-up ends early if the model is still current.
void MachineLearningModelController::onParameterChanged(const std::string& paramName)
{
    removeVectorResultTable();
    DefaultAlgorithmController::onParameterChanged(paramName);
    const std::string& configPath = m_modelAlgorithm->p_configPath.value();
    // An empty path is the normal reset state and not an error, so it hides the name without a
    // message.
    if (configPath.empty())
    {
        if (m_modelLabel)
            m_modelLabel->hide();
        return;
    }
    const std::string path = modelPathToAbsoluteIfNotResource(configPath, "");
    // A path is accepted when it exists on disk or is known as a resource; testing the disk alone
    // would turn resource models away.
    if (Filesystem::Path(path).exists() || Resource::query("", path))
    {
        // Changes made while the model is set up (the repaired path, a reset) do not come back here.
        setParameterChangesConnected(false);
        // A model that has to be built here gets its mapping anew by position, since entries kept
        // from another configuration need not fit its fields.
        setupAlgoAndMaybeFail(true);
        updatePropertiesWidget();
        // Has to be reached whenever the changes were disconnected above. A return added in
        // between would leave the panel deaf to later edits.
        setParameterChangesConnected(true);
    }
    else
        failSetup("The given model path does not exist.");
}

void MachineLearningModelController::onCompute()
{
    removeVectorResultTable();
    // A failure was already shown by the set-up, so the run ends here without a further message.
    if (!setupAlgoAndMaybeFail(false))
        return;
    MainWindowBase* window = mainWindow();
    std::vector<Annotation*> before;
    // The annotations present before the run are remembered, because new ones are recognised below
    // only by their absence from this list.
    if (window)
        before = window->annotationModel().getAll();

    DefaultAlgorithmController::onCompute();

    // The reference image and whether the data is planar, from the data the host created the algorithm on.
    const std::vector<SharedImageSet*> images = m_modelAlgorithm->factoryInfo().data.getImages(Data::UNKNOWN, Data::NA);
    // A single image set is its own reference. Among several, the first one with recorded
    // descriptors is taken, and if none has them the point clouds are not attached to any image
    // set.
    SharedImageSet* reference = nullptr;
    std::vector<ImageDescriptorWorld> frames;
    if (images.size() == 1)
    {
        reference = images.front();
        frames = allImageDescriptorWorlds(*reference);
    }
    else
        for (SharedImageSet* set : images)
            if (const auto* recorded = set->components().get<ImageDescriptorDataComponent>())
            {
                reference = set;
                frames = recorded->descriptors;
                break;
            }
    // The first known frame decides. Without frames, one current image that is not two-dimensional
    // is enough to make the data non-planar; with no images at all the value stays true.
    bool planar = true;
    if (!frames.empty())
        planar = frames.front().dimension() == 2;
    else
        for (const SharedImageSet* set : images)
            if (const SharedImage* current = set->get(-1); current && current->descriptor().dimension() != 2)
            {
                planar = false;
                break;
            }

    if (window)
    {
        std::vector<Annotation*> clouds;
        // Keeps the annotations that this run added and that show a point cloud, in the order the
        // model lists them; that order decides their frames below.
        for (Annotation* annotation : window->annotationModel().getAll())
            if (std::find(before.begin(), before.end(), annotation) == before.end() &&
                dynamic_cast<GlPointCloud*>(annotation->graphic()))
                clouds.push_back(annotation);
        // Five frames and five new clouds put cloud 0 on frame 0 up to cloud 4 on frame 4. With
        // five frames and one cloud the counts differ, and the cloud is attached to the reference
        // without a frame.
        const bool frameWise = !frames.empty() && frames.size() == clouds.size();
        for (size_t i = 0; i < clouds.size(); ++i)
        {
            // The static cast relies on the dynamic cast in the filter above.
            auto* graphic = static_cast<GlPointCloud*>(clouds[i]->graphic());
            graphic->setShowIn2D(planar);
            graphic->setPointSize(10.0f);
            graphic->setMaterialMode(GlPointCloud::Labels);
            if (graphic->pointCloud())
                graphic->setName(graphic->pointCloud()->name());
            if (reference)
            {
                // The cloud is moved to its reference first, and only then to one of the frames.
                window->annotationModel().move(clouds[i], reference);
                if (frameWise)
                    window->annotationModel().moveToFrame(clouds[i], static_cast<int>(i));
            }
        }
        // Depends on the data alone, so the 3D view is hidden for planar input even when the run
        // added no clouds.
        if (planar)
            window->displayWidget().hideView(window->displayWidget().view3D(0));
    }

    if (m_modelAlgorithm->model() && m_recentModels)
    {
        const ModelConfiguration& config = m_modelAlgorithm->model()->config();
        m_recentModels->pushRecentItem(QString::fromUtf8(config.name().c_str()),
                                       QString::fromUtf8(config.configPath().c_str()));
        m_recentModels->updateTableContents();
    }
}

SharedImageSet* MachineLearningModelController::firstInputImageSet() const
{
    return m_modelAlgorithm->inputData().getImage(Data::UNKNOWN, Data::NA);
}

void MachineLearningModelController::addVectorResultTable(const DataList& list)
{
    // Without a box layout no tables are made, and postprocessOutput then skips filling them.
    QBoxLayout* layout = boxLayout(*this);
    if (!layout)
        return;
    const std::vector<SharedImageSet*> inputs = m_modelAlgorithm->inputData().getImages(Data::UNKNOWN, Data::NA);
    for (const Data* entry : list.getAll())
    {
        if (!isVectorElement(entry))
            continue;
        const std::string name = entry->name();
        auto* table = new QTableWidget(0, 2, widget());
        table->setHorizontalHeaderLabels({QString::fromStdString(name), QStringLiteral("Value")});
        layout->addWidget(table);
        table->resizeColumnsToContents();
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        table->verticalHeader()->hide();
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setFocusPolicy(Qt::NoFocus);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        // A new table has no rows yet, so it stays hidden until its contents are set.
        table->hide();
        m_resultTables[name] = table;

        auto& connections = m_frameConnections[name];
        // Connections from an earlier run under this name are cut first. Otherwise each run would
        // add another update for the same change of selection.
        for (const auto& connection : connections)
            connection->disconnect();
        connections.clear();
        // A selection change in any input image set updates the table. The slot captures the
        // output's name instead of the table, so after the table has been deleted the lookup finds
        // nothing and the call ends quietly.
        for (SharedImageSet* input : inputs)
            connections.push_back(input->signalSelectionChanged.connect(this, [this, input, name] {
                updateTableContents(input->focus(), name);
            }));
    }
}

// Removes only the tables. Copies and connections stay until the next output of the same name, and
// updateTableContents returns early in the meantime because it finds no table.
void MachineLearningModelController::removeVectorResultTable()
{
    QBoxLayout* layout = boxLayout(*this);
    for (auto& [name, table] : m_resultTables)
    {
        if (layout)
            layout->removeWidget(table);
        delete table;
    }
    // The map holds plain pointers to the tables just deleted, so it must be emptied along with
    // them.
    m_resultTables.clear();
    if (m_addToDataButton)
        m_addToDataButton->hide();
}

void MachineLearningModelController::postprocessOutput(OwningDataList& output)
{
    // The tables have to exist before the loop below, which finds them by name.
    addVectorResultTable(output.dataListView());
    const DataList view = output.dataListView();
    const auto& entries = view.getAll();
    const bool anyVector = std::any_of(entries.begin(), entries.end(), isVectorElement);
    QBoxLayout* layout = boxLayout(*this);
    if (anyVector && layout && m_addToDataButton)
    {
        // The button joins the layout once, at the first vector output, and is only shown or
        // hidden afterwards.
        if (layout->indexOf(m_addToDataButton) < 0)
            layout->addWidget(m_addToDataButton);
        // A successful add has disabled the button; new vectors make it usable again.
        m_addToDataButton->setEnabled(true);
        m_addToDataButton->show();
    }
    for (auto& [name, table] : m_resultTables)
        table->hide();

    const SharedImageSet* focusSource = firstInputImageSet();
    std::vector<std::string> names;
    for (const Data* entry : entries)
    {
        if (!isVectorElement(entry))
            continue;
        const std::string name = entry->name();
        const auto& vector = static_cast<const SharedImageSet&>(*entry);
        // The table reads from this clone, so changes of frame can still be followed after the
        // output itself has been handed to the data model.
        m_vectorCopies[name] = vector.clone(0);
        // Names are only collected here. The outputs are taken out after the loop, since doing it
        // now would change the list while its entries are still being walked.
        names.push_back(name);

        const auto found = m_resultTables.find(name);
        if (found == m_resultTables.end())
            continue;
        QTableWidget* table = found->second;
        const ImageDescriptor& descriptor = m_vectorCopies[name]->img(-1)->descriptor();
        // One row for each element: an output of 1 x 1 x 1 with 10 channels gives 10 rows.
        const int rows = descriptor.width() * descriptor.height() * descriptor.slices() * descriptor.channels();

        std::vector<std::string> rowNames;
        if (MachineLearningModel* model = m_modelAlgorithm->model())
            if (const auto labels = model->config().labelNames().find(name);
                labels != model->config().labelNames().end())
                rowNames = labels->second;
        // Names and rows are brought to the same count. Three configured names for five rows are
        // followed by "Label 4" and "Label 5", while seven names are cut to five.
        rowNames.resize(std::min(rowNames.size(), static_cast<size_t>(rows)));
        while (rowNames.size() < static_cast<size_t>(rows))
            rowNames.push_back(fmt::format("Label {}", rowNames.size() + 1));

        table->setRowCount(rows);
        for (int r = 0; r < rows; ++r)
            table->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(rowNames[static_cast<size_t>(r)])));
        // Without an input image set, the first frame is shown.
        updateTableContents(focusSource ? focusSource->focus() : 0, name);
        table->show();
    }

    // The vectors wait for the add-to-data button; an image output of the same name goes on.
    for (const std::string& name : names)
        for (size_t i = 0; i < output.size(); ++i)
            if (output[i]->name() == name && isVectorElement(output[i]))
            {
                // Taking an item out shifts those behind it, so the scan stops after one. A name
                // shared by two vectors was collected twice and is therefore served by two scans.
                m_heldVectorOutputs.push_back(output.extractItem(i));
                break;
            }
}

void MachineLearningModelController::updateTableContents(int frame, const std::string& name)
{
    const auto copy = m_vectorCopies.find(name);
    const auto found = m_resultTables.find(name);
    if (copy == m_vectorCopies.end() || found == m_resultTables.end() || frame < 0 || frame >= copy->second->size())
        return;
    // Reached only with a copy, a table and a frame from 0 to size - 1; for anything else the
    // table keeps what it shows.
    QTableWidget* table = found->second;
    const MemImage* image = copy->second->mem(frame);
    std::vector<float> values;
    // Float and unsigned char images are the two kinds read, both into floats. Another pixel type
    // leaves the table as it is.
    if (const auto* floats = dynamic_cast<const TypedImage<float>*>(image))
        values.assign(floats->pointer(), floats->pointer() + floats->descriptor().numElements());
    else if (const auto* bytes = dynamic_cast<const TypedImage<unsigned char>*>(image))
        values.assign(bytes->pointer(), bytes->pointer() + bytes->descriptor().numElements());
    else
        return;

    // A value that is not a number (a broken prediction) is below every number: it wins only among its own kind.
    const auto below = [](float a, float b) { return (std::isnan(a) && !std::isnan(b)) || a < b; };
    // For 0.1, NaN, 0.7, 0.2 the winner is index 2. With plain "less than", a NaN in first place
    // would never be beaten. Equal largest values go to the first of them.
    const size_t winner =
        values.size() < 2 ? 0
                          : static_cast<size_t>(std::max_element(values.begin(), values.end(), below) - values.begin());
    bool classification = false;
    if (MachineLearningModel* model = m_modelAlgorithm->model())
    {
        const auto& fields = model->config().engineOutputFields();
        const auto& types = model->config().predictionTypes();
        const auto position = std::find(fields.begin(), fields.end(), name);
        // Fields and types are matched by position: the second output field takes types[1]. An
        // unknown field, or one beyond the end of the types, is not treated as a classification.
        const auto k = static_cast<size_t>(position - fields.begin());
        classification = position != fields.end() && k < types.size() && types[k] == PredictionType::Classification;
    }

    // The row count was fixed from the current image, so the smaller of the two counts keeps the
    // loop inside both the values and the table.
    const int rows = std::min(static_cast<int>(values.size()), table->rowCount());
    for (int r = 0; r < rows; ++r)
    {
        // setItem hands the cell to the table, which deletes the one it replaces. Six significant
        // digits are shown, so 0.123456789 appears as 0.123457.
        table->setItem(r, 1, new QTableWidgetItem(QString::number(values[static_cast<size_t>(r)], 'g', 6)));
        if (!classification)
            continue;
        // Name cells outlive a change of frame, so each row's weight is set both ways; raising
        // only the winner would leave the previous winner bold.
        for (int column = 0; column < 2; ++column)
            if (QTableWidgetItem* cell = table->item(r, column))
            {
                const QVariant stored = cell->data(Qt::FontRole);
                // A value cell was just created and has no stored font, so it starts from the
                // default one, while a name cell keeps the font it was given before.
                QFont font = stored.canConvert<QFont>() ? stored.value<QFont>() : QFont();
                font.setWeight(static_cast<size_t>(r) == winner ? 75 : 50);
                cell->setData(Qt::FontRole, font);
            }
    }
    QtHelpers::tableHeightToContent(table, 100, 400);
    table->show();
}

void MachineLearningModelController::addVectorsToDataModel()
{
    OwningDataList list(std::move(m_heldVectorOutputs));
    // A moved-from container has no promised content; clearing it makes sure that the next run's
    // vectors start from an empty one.
    m_heldVectorOutputs.clear();
    // The button is disabled only when a data model exists and has accepted the list.
    if (DataModel* model = dataModel(); model && model->add(std::move(list), std::string(), nullptr))
        m_addToDataButton->setEnabled(false);
}

} // namespace Ravelith::ML

// The class's meta-object code, made by moc from its header.
#include <moc_MachineLearningModelController.cpp>

#include <RavelithML/apps/ControllerCreation.h>
#include <RavelithML/apps/OperationsSequenceAlgorithm.h>
#include <RavelithML/apps/OperationsSequenceController.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Signal.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Host/QtHelpers.h>
#include <Ravelith/Image/AutoWindow.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <ui_OperationsSequence.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>

#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <utility>

namespace Ravelith::ML {

namespace {

constexpr const char* controllerCategory = "ML.OperationsSequenceController";

/// The editors show an operation's parameters without this one.
void cleanPropertiesForUI(Properties& properties)
{
    properties.removeParam("error_on_unexpected_behaviour");
}

/// Moves the "Input Data" block out of the configuration into a new unnamed tree (empty block when there is none).
Properties getInputDataFromAlgo(Properties& config)
{
    Properties result;
    Properties* inputData = result.addSubProperties("Input Data");
    if (const Properties* block = std::as_const(config).subProperties("Input Data"))
    {
        inputData->copyFrom(*block, Properties::PlainMerge);
        config.removeSubProperties(block);
    }
    return result;
}

/// Runs a handler of a widget signal; a failure is logged and goes no further, so that nothing reaches Qt.
void guarded(const std::function<void()>& handler)
{
    try
    {
        handler();
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, controllerCategory, "{}", e.what());
    }
    catch (...)
    {
        Log::write(Log::Error, controllerCategory, "Unknown error");
    }
}

/// Selects the whole row and makes it current, as QTableView::selectRow does in a left-to-right layout; in a
/// right-to-left one that finds no cell of the row to start from and selects nothing, so that the editor would
/// belong to no row and what the user edits there would be left out of the run. A row outside the table is not
/// selected.
void selectTableRow(QTableWidget& table, int row)
{
    if (row < 0 || row >= table.rowCount())
        return;
    table.selectionModel()->setCurrentIndex(table.model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

/// The centre and extent of a display box, from the corners it was made with.
Box boxOf(const GlBox& glBox)
{
    Box box;
    box.center = (glBox.lower() + glBox.upper()) / 2.0;
    box.extent = glBox.upper() - glBox.lower();
    return box;
}

} // namespace

std::unique_ptr<AlgorithmController> createOperationsSequenceController(OperationsSequenceAlgorithm* algorithm)
{
    return std::make_unique<OperationsSequenceController>(algorithm);
}

OperationsSequenceController::OperationsSequenceController(OperationsSequenceAlgorithm* algorithm)
    : QWidget(nullptr)
    , AlgorithmController(algorithm)
    , ui(std::make_unique<Ui_OperationsSequence>())
    , algorithm(algorithm)
{
    ui->setupUi(this);
}

OperationsSequenceController::~OperationsSequenceController()
{
    // The editors' connections end before the widgets go.
    editorConnections.disconnectAll();
}

void OperationsSequenceController::init()
{
    if (!algorithm || operationEditor)
        return;
    // 1-3: the input-data editor between the tabs and "Compute".
    Properties config;
    algorithm->configuration(&config);
    const Properties inputData = getInputDataFromAlgo(config);
    inputDataEditor = new PropertiesWidget();
    inputDataEditor->configure(inputData);
    ui->verticalLayout->insertWidget(1, inputDataEditor);

    // 4-5: the file tab over the algorithm's own parameters, "section" a choice that the file fills.
    config.setParamType("section", PropertiesDetail::Choice);
    config.setParamAttributes("section", Properties::Attributes{{"values", ""}});
    fileEditor = new PropertiesWidget();
    fileEditor->configure(config);
    ui->verticalLayout_2->addWidget(fileEditor);

    // 6-8
    QObject::connect(ui->pushButton, &QPushButton::clicked, this, &OperationsSequenceController::onCompute);
    fileEditor->parameterChanged.connect(&editorConnections,
                                         [this](const std::string&) { guarded([this] { onFileParameterChanged(); }); });
    QObject::connect(ui->tabWidget, &QTabWidget::currentChanged, this,
                     [this](int index) { guarded([this, index] { onTabChanged(index); }); });

    // 9
    operationEditor = new PropertiesWidget(ui->operationConfigWidget);
    auto* editorLayout = new QVBoxLayout(ui->operationConfigWidget);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->addWidget(operationEditor);

    // 10-12: the combo box answers from its first item on.
    auto* cppFactory = getCppOperationFactory();
    auto* pyFactory = getSubOperationFactory(kPyOperationFactoryName);
    QObject::connect(ui->operationComboBox, &QComboBox::currentTextChanged, this,
                     [this](const QString& text) { guarded([this, &text] { onOperationChosen(text); }); });
    std::vector<std::string> names = cppFactory->availableTypes();
    for (const std::string& name : pyFactory->availableTypes())
        names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        ui->operationComboBox->addItem(QString::fromStdString(name));

    // 13: the table, its close-icon column 28 pixels wide.
    QTableWidget* table = ui->opTableWidget;
    table->verticalHeader()->hide();
    table->horizontalHeader()->hide();
    table->setColumnCount(2);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    table->horizontalHeader()->setMinimumSectionSize(0);
    table->horizontalHeader()->setDefaultSectionSize(28);
    table->setShowGrid(false);

    // 14-15
    operationEditor->changed.connect(&editorConnections, [this] { guarded([this] { onOperationEditorChanged(); }); });
    QObject::connect(ui->insertOpBeforeButton, &QPushButton::clicked, this,
                     [this] { guarded([this] { insertOperation(std::max(firstSelectedRow(), 0), true); }); });
    QObject::connect(ui->insertOpAfterButton, &QPushButton::clicked, this, [this] {
        guarded([this] {
            const int row = firstSelectedRow();
            insertOperation(row < 0 ? 0 : row + 1, false);
        });
    });
    QObject::connect(table, &QTableWidget::clicked, this,
                     [this](const QModelIndex& index) { guarded([this, &index] { onTableClicked(index); }); });
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this](const QItemSelection& selected, const QItemSelection& deselected) {
                         guarded([&] { onSelectionChanged(selected, deselected); });
                     });

    // 16-17
    insertOperation(0, true);
    selectTableRow(*table, 0);
    if (const std::optional<std::string> text = config.paramText("yamlText"); text && !text->empty())
    {
        ui->tabWidget->setCurrentIndex(2);
        setPlainText(*text);
    }
}

bool OperationsSequenceController::configure(const Properties* properties)
{
    const bool read = AlgorithmController::configure(properties);
    int tabIndex = 0;
    if (properties && properties->param("tabIndex", tabIndex))
        ui->tabWidget->setCurrentIndex(tabIndex);
    return read;
}

void OperationsSequenceController::configuration(Properties* properties) const
{
    AlgorithmController::configuration(properties);
    if (properties)
        properties->setParam("tabIndex", ui->tabWidget->currentIndex());
}

void OperationsSequenceController::onSelectedDataChanged(const DataList&)
{
    if (!algorithm || !algorithm->factoryInfo().data.empty() || !mainWindow() || !inputDataEditor)
        return;
    const std::vector<SharedImageSet*> images = mainWindow()->selectedData().getImages(Data::UNKNOWN, Data::NA);
    algorithm->setInputData(DataList(std::vector<Data*>(images.begin(), images.end())));
    Properties config;
    algorithm->configuration(&config);
    inputDataEditor->configure(getInputDataFromAlgo(config));
    inputDataEditor->repaint();
}

int OperationsSequenceController::firstSelectedRow() const
{
    const QList<QTableWidgetItem*> selected = ui->opTableWidget->selectedItems();
    return selected.empty() ? -1 : selected.front()->row();
}

std::string OperationsSequenceController::plainText() const
{
    return ui->plainTextEdit->toPlainText().toUtf8().toStdString();
}

void OperationsSequenceController::setPlainText(const std::string& text)
{
    ui->plainTextEdit->setPlainText(QString::fromUtf8(text.c_str()));
}

void OperationsSequenceController::saveCurrentProperties(int row)
{
    if (row < 0)
        row = ui->opTableWidget->currentRow();
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    Properties& entry = entries[static_cast<size_t>(row)];
    entry.clear();
    entry.setName(ui->operationComboBox->currentText().toUtf8().toStdString());
    operationEditor->writeValues(entry);
}

void OperationsSequenceController::loadCurrentProperties(int row)
{
    if (row < 0)
        row = ui->opTableWidget->currentRow();
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    // A copy: choosing the name in the combo box may run handlers that change the entries.
    const Properties entry = entries[static_cast<size_t>(row)];
    ui->operationComboBox->setCurrentText(QString::fromStdString(entry.name()));
    operationEditor->configure(entry);
    operationEditor->repaint();
}

void OperationsSequenceController::updateOperationsTable()
{
    const QIcon closeIcon = QtHelpers::generateMultiSizeIcon(QStringLiteral("IconClose.png"));
    QTableWidget* table = ui->opTableWidget;
    const int count = static_cast<int>(entries.size());
    if (table->rowCount() != count)
        table->setRowCount(count);
    for (int row = 0; row < count; ++row)
    {
        auto* nameItem = new QTableWidgetItem(QString::fromStdString(entries[static_cast<size_t>(row)].name()));
        nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 0, nameItem);
        auto* closeItem = new QTableWidgetItem(QString());
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
                              Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsAutoTristate |
                              Qt::ItemNeverHasChildren | Qt::ItemIsUserTristate;
        if (count != 1)
        {
            closeItem->setData(Qt::DecorationRole, closeIcon);
            flags &= ~Qt::ItemIsSelectable;
        }
        closeItem->setFlags(flags);
        table->setItem(row, 1, closeItem);
    }
    table->repaint();
}

void OperationsSequenceController::insertOperation(int index, bool select)
{
    Properties entry("MakeFloat");
    if (std::unique_ptr<Operation> operation = getCppOperationFactory()->create("MakeFloat", std::nullopt))
    {
        entry.copyFrom(operation->configuration(), Properties::PlainMerge);
        cleanPropertiesForUI(entry);
    }
    else
        Log::write(Log::Warning, controllerCategory, "Impossible to create operation '{}'", "MakeFloat");
    // The editor belongs to the selected row: with nothing selected it holds no row's values, and storing it
    // would overwrite the entry at the index with another entry's.
    if (select && firstSelectedRow() == index)
        saveCurrentProperties(index);
    index = std::clamp(index, 0, static_cast<int>(entries.size()));
    const bool intoEmptyList = entries.empty();
    entries.insert(entries.begin() + index, std::move(entry));
    if (select)
        loadCurrentProperties(index);
    updateOperationsTable();
    if (select)
        selectTableRow(*ui->opTableWidget, index + 1);
    // Into an empty list there is no row to stay on: the new one is selected, so that the operation chosen and the
    // values edited are its own rather than shown for no row and left out of the run.
    if (intoEmptyList)
        selectTableRow(*ui->opTableWidget, index);
}

void OperationsSequenceController::onTableClicked(const QModelIndex& index)
{
    if (!index.isValid() || index.column() != 1 || entries.size() <= 1)
        return;
    if (index.row() < 0 || index.row() >= static_cast<int>(entries.size()))
        return;
    entries.erase(entries.begin() + index.row());
    updateOperationsTable();
    // The press on the close cell took the selection off every row: the row now shown is selected again, so that the
    // operation then chosen and the values edited are its own rather than shown for no row.
    const int row = ui->opTableWidget->currentRow();
    if (row >= 0 && firstSelectedRow() != row)
        selectTableRow(*ui->opTableWidget, row);
    loadCurrentProperties(row);
}

void OperationsSequenceController::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!deselected.empty())
        saveCurrentProperties(deselected.front().top());
    if (!selected.empty())
        loadCurrentProperties(selected.front().top());
}

void OperationsSequenceController::onOperationChosen(const QString& text)
{
    if (!algorithm)
        return;
    const std::string name = text.toUtf8().toStdString();
    auto* cppFactory = getCppOperationFactory();
    std::unique_ptr<Operation> operation =
        cppFactory->hasType(name) ? cppFactory->create(name, std::nullopt)
                                  : getSubOperationFactory(kPyOperationFactoryName)->create(name, std::nullopt);
    if (!operation)
    {
        Log::write(Log::Warning, controllerCategory, "Impossible to create operation '{}'", name);
        return;
    }
    Properties shown = operation->configuration();
    cleanPropertiesForUI(shown);
    operationEditor->configure(shown);
    operationEditor->repaint();
    if (const int row = firstSelectedRow(); row >= 0 && row < static_cast<int>(entries.size()))
    {
        entries[static_cast<size_t>(row)].setName(name);
        if (QTableWidgetItem* item = ui->opTableWidget->item(row, 0))
            item->setText(text);
    }
}

void OperationsSequenceController::onOperationEditorChanged()
{
    const int row = firstSelectedRow();
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    Properties& entry = entries[static_cast<size_t>(row)];
    operationEditor->configure(entry);
    entry.setName(ui->operationComboBox->currentText().toUtf8().toStdString());
    updateOperationsTable();
}

std::string OperationsSequenceController::updateYamlTextFromProperties()
{
    // The editor belongs to the selected row: with nothing selected it holds no row's values, and storing it into the
    // current row would run another operation than the list shows there.
    if (const int row = firstSelectedRow(); row >= 0)
        saveCurrentProperties(row);
    std::string text;
    for (const Properties& entry : entries)
        text += PropertiesYAML::saveToString(entry);
    setPlainText(text);
    return text;
}

void OperationsSequenceController::updatePropertiesFromYamlText()
{
    // The text is read as the algorithm reads it (a text of one group is that operation).
    const std::unique_ptr<Properties> parsed = OperationsSequenceAlgorithm::textEntries(plainText());
    if (!parsed)
        return;
    std::vector<Operation::Specs> specs;
    try
    {
        specs = propertyToProcessingSpecs(*parsed);
    }
    catch (const std::exception& e)
    {
        // A block the sequence could not be read from (such as an unknown "phase" word, or a key given one value
        // among the operations, which is no operation): the list stays.
        Log::write(Log::Error, controllerCategory, "{}", e.what());
        return;
    }
    entries.clear();
    auto* factory = getCppOperationFactory();
    for (const Operation::Specs& spec : specs)
    {
        std::unique_ptr<Operation> operation = factory->create(spec.name, spec.properties);
        if (!operation)
        {
            Log::write(Log::Warning, controllerCategory,
                       "Impossible to configure operation {}: will skip it. Please check its name and configuration",
                       spec.name);
            continue;
        }
        Properties entry = operation->configuration();
        entry.setName(spec.name);
        entry.copyFrom(spec.properties, Properties::OverwriteExisting);
        entries.push_back(std::move(entry));
    }
    updateOperationsTable();
    {
        const QSignalBlocker blocker(ui->opTableWidget->selectionModel());
        selectTableRow(*ui->opTableWidget, ui->opTableWidget->rowCount() - 1);
    }
    loadCurrentProperties(ui->opTableWidget->currentRow());
}

void OperationsSequenceController::onTabChanged(int index)
{
    const int previous = currentTabIndex;
    currentTabIndex = index;
    if (previous == 0 && index == 2)
        updateYamlTextFromProperties();
    else if (previous == 2 && index == 0)
        updatePropertiesFromYamlText();
    else if (previous == 1 && index == 0)
    {
        if (loadYamlInTextEditor())
            updatePropertiesFromYamlText();
    }
    else if (previous == 1 && index == 2)
        loadYamlInTextEditor();
}

void OperationsSequenceController::onFileParameterChanged()
{
    Properties shown;
    fileEditor->writeValues(shown);
    const std::string configPath = shown.paramText("configPath").value_or(std::string());
    if (configPath != algorithm->p_configPath.value())
        reloadEnums(configPath);
    loadYamlInTextEditor();
}

void OperationsSequenceController::reloadEnums(const std::string& configPath)
{
    const std::string path = modelPathToAbsoluteIfNotResource(configPath, std::string());
    if (path.empty() || !Filesystem::File(path).exists())
        return;
    const std::vector<std::string> sections = OperationsSequenceAlgorithm::getSections(path);
    if (sections.empty())
    {
        Log::write(Log::Error, controllerCategory, "Could not find any 'processing' section");
        return;
    }
    algorithm->p_configPath.setValue(path);
    algorithm->p_section.setValue(sections.front());
    Properties config;
    algorithm->configuration(&config);
    config.removeParam("yamlText");
    std::string values;
    for (const std::string& section : sections)
        values += (values.empty() ? "" : ", ") + section;
    config.setParamType("section", PropertiesDetail::Choice);
    config.setParamAttributes("section", Properties::Attributes{{"values", values}});
    config.removeSubProperties("Input Data");
    fileEditor->configure(config);
    fileEditor->repaint();
}

bool OperationsSequenceController::loadYamlInTextEditor()
{
    Properties shown;
    fileEditor->writeValues(shown);
    const std::string section = shown.paramText("section").value_or(std::string());
    const std::string configPath = shown.paramText("configPath").value_or(std::string());
    const std::string path = modelPathToAbsoluteIfNotResource(configPath, std::string());
    if (path.empty() || !Filesystem::File(path).exists())
        return false;
    // A file that does not parse (its reader names why) or holds no such section gives no text: that leaves the
    // text and the list as they are, as a text that cannot be read leaves the list. An empty text is a section's
    // only where the file lists it.
    const std::string text = OperationsSequenceAlgorithm::processingText(path, section);
    if (text.empty())
    {
        const std::vector<std::string> sections = OperationsSequenceAlgorithm::getSections(path);
        if (std::find(sections.begin(), sections.end(), section) == sections.end())
        {
            Log::write(Log::Error, controllerCategory, "The sequence could not be read from the section '{}' of '{}'",
                       section, path);
            return false;
        }
    }
    setPlainText(text.c_str());
    return true;
}

void OperationsSequenceController::onCompute()
{
    // A slot the host may also invoke by name or connect to: whatever fails stays here.
    guarded([this] { computeFromCurrentTab(); });
}

void OperationsSequenceController::computeFromCurrentTab()
{
    if (!algorithm)
        return;
    // 1-3: the input flags and the sequence of the current tab.
    Properties properties;
    inputDataEditor->writeValues(properties);
    switch (currentTabIndex)
    {
        case 2:
            algorithm->p_configPath.setValue(std::string());
            properties.setParam("yamlText", plainText());
            break;
        case 1:
            algorithm->p_yamlText.setValue(std::string());
            fileEditor->writeValues(properties);
            break;
        case 0:
            algorithm->p_configPath.setValue(std::string());
            algorithm->p_yamlText.setValue(std::string());
            updateYamlTextFromProperties();
            properties.setParam("yamlText", plainText());
            break;
        default: break;
    }
    algorithm->configure(&properties);

    // 4: the boxes drawn on the first input image.
    std::vector<Box> boxes;
    const std::vector<SharedImageSet*> inputs = algorithm->inputImages();
    if (!inputs.empty() && inputs.front() && mainWindow())
        for (Annotation* annotation : mainWindow()->annotationModel().getAnnotations(inputs.front(), true))
            if (const auto* glBox = dynamic_cast<const GlBox*>(annotation->graphic()))
                boxes.push_back(boxOf(*glBox));
    const size_t boxCount = boxes.size();
    BoundingBoxSet::Table table(1);
    table.front().push_back(std::move(boxes));
    algorithm->setBoundingBoxes(std::make_unique<BoundingBoxSet>(std::move(table)));
    if (boxCount > 0)
        Log::write(Log::Info, controllerCategory, "Added {} boxes", boxCount);

    // 5-7
    Timer timer;
    algorithm->compute();
    if (algorithm->status() != Algorithm::Success)
        return;
    Log::write(Log::Info, controllerCategory, "Algorithm executed in {}", timer.formatPassedAndReset());

    // 8-9: the outputs to the host.
    OwningDataList outputs = algorithm->takeOutput();
    SharedImageSet* reference = nullptr;
    for (const std::unique_ptr<Data>& output : outputs)
        if (auto* images = dynamic_cast<SharedImageSet*>(output.get()))
            reference = images;
    AnnotationModel* annotations = mainWindow() ? &mainWindow()->annotationModel() : nullptr;
    const auto toDataModel = [this](std::unique_ptr<Data> data) {
        OwningDataList single;
        single.add(std::move(data));
        if (DataModel* model = dataModel())
            model->add(std::move(single), std::string(), nullptr);
    };
    const auto annotate = [annotations, reference](GlObject* object) {
        auto interactive = std::make_unique<InteractiveObject>(object, nullptr, true);
        if (annotations)
            annotations->add(std::move(interactive), reference, -1);
    };
    while (!outputs.empty())
    {
        std::unique_ptr<Data> output = outputs.extractItem(0);
        if (auto* images = dynamic_cast<SharedImageSet*>(output.get()))
        {
            Utils::autoWindow(*images, true, true, 0.0, 0.0);
            toDataModel(std::move(output));
        }
        else if (dynamic_cast<PointCloud*>(output.get()))
        {
            std::unique_ptr<PointCloud> cloud(static_cast<PointCloud*>(output.release()));
            auto* glCloud = new GlPointCloud(std::move(cloud), true);
            glCloud->setLabelVisible(false);
            annotate(glCloud);
        }
        else if (auto* item = dynamic_cast<DataItem*>(output.get()))
        {
            std::set<const DataElement*> windowed;
            for (const auto& [name, element] : item->elements())
                if (auto* image = dynamic_cast<ImageElement*>(element.get()); image && windowed.insert(image).second)
                    if (const std::shared_ptr<SharedImageSet> set = image->sis())
                        Utils::autoWindow(*set, true, true, 0.0, 0.0);
            toDataModel(std::move(output));
        }
    }

    // 10: the boxes of the first channel of the first frame of the result.
    if (const std::optional<BoundingBoxSet> result = algorithm->outputBoundingBoxes();
        result && !result->frames().empty() && !result->frames().front().empty())
        for (const Box& box : result->frames().front().front())
        {
            auto* glBox = new GlBox();
            glBox->setColor(Eigen::Vector3d(1.0, 0.0, 0.0));
            glBox->setLineColor(Eigen::Vector4f(1.f, 0.f, 0.f, 1.f));
            glBox->setLineWidth(2.0f);
            glBox->createMesh(box.center - box.extent / 2.0, box.center + box.extent / 2.0,
                              Eigen::Matrix3d::Identity());
            annotate(glBox);
        }

    // 11
    if (mainWindow())
        mainWindow()->applicationController().recordAlgorithm(m_algorithm, true);
}

} // namespace Ravelith::ML

// The class's meta-object code, made by moc from its header.
#include <moc_OperationsSequenceController.cpp>

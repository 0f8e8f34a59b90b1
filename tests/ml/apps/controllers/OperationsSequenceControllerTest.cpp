/*
 * Drives the sequence panel the way a user or host would, by switching tabs, clicking cells and
 * buttons and editing values, and compares what it shows, what it stores and what a run hands to
 * the algorithm. Small operations registered in the C++ and Python factories watch, create or
 * reject data, and a recording algorithm keeps the properties it was configured with. The fixture
 * supplies a fresh window, log capture and temporary folder to each test, and its helpers set up
 * the list through the text tab. The factories and the slot that holds the observed boxes outlive
 * a single test, so registration is guarded and the observing operation clears its slot first.
 */
#include <RavelithML/apps/OperationsSequenceAlgorithm.h>
#include <RavelithML/apps/OperationsSequenceController.h>
#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/plugin/MLAlgorithmControllerFactory.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "PanelTesting.h"
#include "ml/data/TestImages.h"
#include <ui_OperationsSequence.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// The boxes of the item's "boundingboxes" element at the moment the operation ran.
std::optional<BoundingBoxSet>& boxesSeen()
{
    // Lives for the whole process, so a value left by one test is still there in the next until
    // the observing operation runs again. Empty means that no matching element was found in the
    // last run, or that no run has taken place yet.
    static std::optional<BoundingBoxSet> seen;
    return seen;
}

// A probe that leaves the item untouched and copies its boxes out to boxesSeen(), because a test
// has no other hold on an item while the sequence is running.
class SeeBoxesOperation : public Operation
{
public:
    SeeBoxesOperation() : Operation("PanelSeeBoxes", Everything) {}
    void process(DataItem& item) override
    {
        // Cleared before the search, so that a run without boxes ends with an empty optional and
        // not with the boxes of an earlier run.
        boxesSeen().reset();
        // Both the element type and the name must match. Boxes stored under another name, such as
        // the "made" element of MakeBoxesOperation, are passed over.
        for (const auto& [name, element] : item.elements())
            if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(element.get());
                boxes && name == "boundingboxes")
                boxesSeen() = *boxes->boxes();
    }
};

/// Boxes in two frames: frame 0 holds two boxes in channel 0 and one in channel 1, frame 1 one box.
class MakeBoxesOperation : public Operation
{
public:
    // Like the other operations here, it is constructed with the same name under which it is
    // registered in a factory.
    MakeBoxesOperation() : Operation("PanelMakeBoxes", Everything) {}
    void process(DataItem& item) override
    {
        // The argument is the centre on all three axes and the extent is fixed: box(1) is centred
        // at (1, 1, 1) with extent (2, 4, 6), so it reaches from (0, -1, -2) to (2, 3, 4).
        const auto box = [](double c) { return Box{Eigen::Vector3d(c, c, c), Eigen::Vector3d(2, 4, 6)}; };
        // The nesting is frame, channel, box. Of these four boxes a test expects just box(1) and
        // box(2) to be drawn, so the other two show that further channels and frames are left out.
        item.set("made", BoundingBoxSet({{{box(1), box(2)}, {box(3)}}, {{box(4)}}}));
    }
};

// Makes a run fail from inside an operation, so that a test can check what the panel does when the
// algorithm does not end in success.
class FailingOperation : public Operation
{
public:
    FailingOperation() : Operation("PanelFail", Everything) {}
    void process(DataItem&) override { throw std::runtime_error("no pixels today"); }
};

// Registers X with a creator that follows the pattern the panel depends on: no properties give a
// default operation, properties that cannot be applied give a null pointer. A name that is already
// taken keeps its present creator.
template <typename X>
void registerIn(Factory<Operation, std::optional<const Properties>>* factory, const std::string& name)
{
    // The factories are reached through pointers and keep their entries between calls, so a
    // repeated setup finds the names already there and must not register them again.
    if (!factory->hasType(name))
        factory->registerType<X>(name, [](std::optional<const Properties> properties) {
            // The creator has no declared return type, so its return statements must agree on one.
            // That is why the failure case returns an empty unique_ptr of X and not a plain
            // nullptr.
            auto operation = std::make_unique<X>();
            if (properties && !operation->configure(*properties))
                return std::unique_ptr<X>();
            return operation;
        });
}

/// An operation of the Python factory only, one whose creation fails there, and a second "MakeFloat" there.
class PythonOnlyOperation : public Operation
{
public:
    // The same class is also registered as "MakeFloat" in the Python factory; the name given here
    // stays "PanelPythonOnly" in that case too.
    PythonOnlyOperation() : Operation("PanelPythonOnly", Everything) {}
    void process(DataItem&) override {}
    // Attaches itself to the operation through `this`. Its default of 3 is what a test looks for
    // in the editor to tell that this operation, and no other, is being shown.
    AdvancedParameter<int, Operation> p_strength{"strength", 3, this};
};

// Serves as the type argument of a registration whose creator returns null, so no object of it is
// created here.
class BrokenOperation : public Operation
{
public:
    BrokenOperation() : Operation("PanelBroken", Everything) {}
    void process(DataItem&) override {}
};

// Fills both factories before a panel exists, since the panel's combo box is expected to list
// their names. The operation family is registered first, then the additions for the tests.
void registerPanelOperations()
{
    registerOperationFamily();
    auto* cpp = getCppOperationFactory();
    registerIn<SeeBoxesOperation>(cpp, "PanelSeeBoxes");
    registerIn<MakeBoxesOperation>(cpp, "PanelMakeBoxes");
    registerIn<FailingOperation>(cpp, "PanelFail");
    auto* python = getSubOperationFactory(kPyOperationFactoryName);
    registerIn<PythonOnlyOperation>(python, "PanelPythonOnly");
    // Puts "MakeFloat" into the second factory as well. The combo box must then list the name
    // twice, which would not show if the names were merged into a set.
    registerIn<PythonOnlyOperation>(python, "MakeFloat");
    // Registered by hand because registerIn would produce a working object when called without
    // properties, while this name must be listed and yet fail on creation.
    if (!python->hasType("PanelBroken"))
        python->registerType<BrokenOperation>("PanelBroken", [](std::optional<const Properties>) {
            return std::unique_ptr<BrokenOperation>();
        });
}

/// The sequence algorithm, recording what configure receives; `outputs`, when set, replaces what a run hands
/// over.
class RecordingSequenceAlgorithm : public OperationsSequenceAlgorithm
{
public:
    // The default empty list stands for an algorithm created on no data, which lets the panel feed
    // it from the host's selection. A test that passes data gets an algorithm whose input must be
    // left alone.
    explicit RecordingSequenceAlgorithm(const DataList& data = {}) : OperationsSequenceAlgorithm(data)
    {
        // The data goes into the factory info as well as to the base class, so both agree on
        // whether the algorithm was created on data.
        setFactoryInfo({"ML.OperationsSequence", "Execute Operations", data});
    }
    // Takes its notes before handing over to the real configure, so they show the state the panel
    // left behind and not what the base class makes of it. A null pointer is passed on but not
    // recorded.
    bool configure(const Properties* properties) override
    {
        if (properties)
        {
            // A copy is stored, so the record stays valid after the caller's properties are gone
            // or changed.
            configured.push_back(*properties);
            // Pushed together with the entry above, so the same index in both vectors refers to
            // the same call.
            yamlTextBeforeConfigure.push_back(p_yamlText.value());
        }
        return OperationsSequenceAlgorithm::configure(properties);
    }
    using OperationsSequenceAlgorithm::configure;
    // Lets a test decide what a finished run delivers, without an operation that produces such
    // data.
    OwningDataList takeOutput() override
    {
        // The real outputs are taken in either case. When a replacement is set they are released
        // on return, so nothing of them reaches the panel.
        OwningDataList made = OperationsSequenceAlgorithm::takeOutput();
        return outputs ? outputs() : std::move(made);
    }

    // One entry for each configure call with non-null properties, oldest first; tests read back()
    // for the latest run.
    std::vector<Properties> configured;
    // Parallel to `configured`: the value of "yamlText" on the algorithm at the moment configure
    // was entered.
    std::vector<std::string> yamlTextBeforeConfigure;
    // An empty function leaves the real outputs in place. It is called once per takeOutput and may
    // throw, which a test uses to make a run fail after the operations are done.
    std::function<OwningDataList()> outputs;
};

// Builds the YAML text of one operation. The results can be joined with + to form a sequence, as
// in blockText("Sigmoid") + blockText("Tanh"). Without `fill` the block carries the name and no
// keys.
std::string blockText(const std::string& name, const std::function<void(Properties&)>& fill = {})
{
    Properties p(name);
    if (fill)
        fill(p);
    return PropertiesYAML::saveToString(p);
}

// Replaces a file that exists, since an output stream truncates by default. The temporary stream
// is destroyed at the end of the statement, so the text is written out before the caller goes on.
void writeFile(const Filesystem::Path& path, const std::string& text)
{
    std::ofstream(path.string()) << text;
}

// Asks the table for the cell's rectangle instead of computing it from widths, so that the point
// also lies in the right cell when the columns run from right to left. The result is in viewport
// coordinates.
QPoint cellCentre(QTableWidget* table, int row, int column)
{
    return table->visualRect(table->model()->index(row, column)).center();
}

// A new instance is made for each test, so window, captured log and folder start out empty. Panels
// and algorithms are locals of the tests and are therefore destroyed before these members.
class SequencePanel : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the names are in the factories when a panel
    // fills its combo box.
    static void SetUpTestSuite() { registerPanelOperations(); }

    SequencePanel() { PanelTesting::ensureApplication(); }

    // Brings up a panel in the order the tests rely on: the main window is known before init runs,
    // and the panel is shown so that table cells have a geometry to click on. The panel keeps a
    // plain pointer to the algorithm, so the algorithm must be declared first and outlive it.
    std::unique_ptr<OperationsSequenceController> makePanel(OperationsSequenceAlgorithm& algorithm)
    {
        auto panel = std::make_unique<OperationsSequenceController>(&algorithm);
        panel->setMainWindow(&window);
        panel->init();
        panel->show();
        return panel;
    }

    /// Replaces the list through the text tab.
    static void setEntriesFromText(OperationsSequenceController& panel, const std::string& text)
    {
        // The order matters. Entering the text tab from the list writes the list into the editor
        // and would overwrite text set earlier, and it is the step from tab 2 back to tab 0 that
        // reads the text into the list. If tab 2 is already open, the first call changes nothing.
        panel.form()->tabWidget->setCurrentIndex(2);
        panel.form()->plainTextEdit->setPlainText(QString::fromStdString(text));
        panel.form()->tabWidget->setCurrentIndex(0);
    }

    // Reads the stored entries, while tableNames reads the visible rows. Tests compare the two
    // because the panel holds the sequence in both places and they must not drift apart.
    static std::vector<std::string> names(const OperationsSequenceController& panel)
    {
        std::vector<std::string> result;
        for (const Properties& entry : panel.operationEntries())
            result.push_back(entry.name());
        return result;
    }

    // Expects an item in column 0 of each row; the pointer is used without a check.
    static std::vector<std::string> tableNames(const OperationsSequenceController& panel)
    {
        std::vector<std::string> result;
        for (int row = 0; row < panel.form()->opTableWidget->rowCount(); ++row)
            result.push_back(panel.form()->opTableWidget->item(row, 0)->text().toStdString());
        return result;
    }

    // Gives -1 when nothing is selected, which the case table below uses with the same meaning.
    // Otherwise it is the row of the first selected item.
    static int selectedRow(const OperationsSequenceController& panel)
    {
        const auto items = panel.form()->opTableWidget->selectedItems();
        return items.empty() ? -1 : items.front()->row();
    }

    // A cell without an item counts as having no icon, so the helper can be used whichever way the
    // panel leaves column 1 empty.
    static bool hasCloseIcon(const OperationsSequenceController& panel, int row)
    {
        const QTableWidgetItem* item = panel.form()->opTableWidget->item(row, 1);
        return item && !item->icon().isNull();
    }

    // Without a position the click lands in the centre of the widget.
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // The event is sent to the viewport, since that is the widget that receives mouse input for
    // cells and whose coordinates cellCentre returns.
    static void clickCell(OperationsSequenceController& panel, int row, int column)
    {
        QTableWidget* table = panel.form()->opTableWidget;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(table, row, column));
    }

    MainWindowBase window;
    // Collects log messages from the start of the test. Tests that count messages or check that
    // one is absent call clear() first, so that earlier steps do not interfere.
    Log::CaptureSink log;
    Filesystem::TemporaryDirectory folder;
};

const std::string kSigmoid = "Sigmoid";
const std::string kTanh = "Tanh";

} // namespace

// Goes through the factory instead of makePanel, to see the panel both before and after init: the
// form exists from construction, the property editors only after init.
TEST_F(SequencePanel, TheFactoryMakesThePanelWithItsForm)
{
    RecordingSequenceAlgorithm algorithm;
    auto controller = MLAlgorithmControllerFactory().create(&algorithm);
    auto* panel = dynamic_cast<OperationsSequenceController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    // The cast picks the controller base, through which the panel must point back to the algorithm
    // it was made for.
    EXPECT_EQ(static_cast<AlgorithmController*>(panel)->algorithm(), &algorithm);
    EXPECT_EQ(panel->operationPropertiesEditor(), nullptr); // init has not run

    Ui_OperationsSequence* ui = panel->form();
    // Held as untyped pointers because the members are of different widget and layout classes and
    // are only tested for being set.
    const std::vector<void*> members = {ui->verticalLayout,
                                        ui->tabWidget,
                                        ui->tab_3,
                                        ui->verticalLayout_4,
                                        ui->operationComboBox,
                                        ui->operationConfigWidget,
                                        ui->opTableWidget,
                                        ui->horizontalLayout,
                                        ui->insertOpBeforeButton,
                                        ui->insertOpAfterButton,
                                        ui->tab,
                                        ui->verticalLayout_2,
                                        ui->tab_2,
                                        ui->verticalLayout_3,
                                        ui->plainTextEdit,
                                        ui->pushButton};
    for (void* member : members)
        EXPECT_NE(member, nullptr);
    EXPECT_EQ(panel->objectName(), "OperationsSequence");
    // Read before init and before the panel is shown, so this is the size given by the form and
    // not one adapted to a screen or to added widgets.
    EXPECT_EQ(panel->size(), QSize(644, 395));
    EXPECT_EQ(panel->windowTitle(), "Form");
    EXPECT_EQ(ui->tabWidget->count(), 3);
    EXPECT_EQ(ui->tabWidget->tabText(0), "From Sequence");
    EXPECT_EQ(ui->tabWidget->tabText(1), "From File");
    EXPECT_EQ(ui->tabWidget->tabText(2), "From Text");
    EXPECT_EQ(ui->insertOpBeforeButton->text(), "Insert Operation Before");
    EXPECT_EQ(ui->insertOpAfterButton->text(), "Insert Operation After");
    EXPECT_EQ(ui->pushButton->text(), "Compute");
    EXPECT_NE(panel->findChild<QTableWidget*>("opTableWidget"), nullptr);

    panel->setMainWindow(&window);
    panel->init();
    // The input-data editor sits between the tabs and "Compute"; the close-icon column is 28 pixels wide.
    EXPECT_EQ(ui->verticalLayout->indexOf(ui->tabWidget), 0);
    // The editor is inserted between two existing widgets, which moves the button from index 1 to
    // index 2.
    EXPECT_EQ(ui->verticalLayout->indexOf(panel->inputDataPropertiesEditor()), 1);
    EXPECT_EQ(ui->verticalLayout->indexOf(ui->pushButton), 2);
    EXPECT_EQ(ui->opTableWidget->columnCount(), 2);
    EXPECT_EQ(ui->opTableWidget->horizontalHeader()->defaultSectionSize(), 28);
    EXPECT_EQ(ui->opTableWidget->columnWidth(1), 28);
    EXPECT_TRUE(ui->opTableWidget->horizontalHeader()->isHidden());
    EXPECT_TRUE(ui->opTableWidget->verticalHeader()->isHidden());
}

// A new panel must never start with an empty list: it holds one default entry, and list, table,
// combo box and selection agree on it.
TEST_F(SequencePanel, InitLeavesOneMakeFloatEntrySelected)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    ASSERT_EQ(names(*panel), std::vector<std::string>{"MakeFloat"});
    const Properties& entry = panel->operationEntries().front();
    EXPECT_FALSE(entry.contains("error_on_unexpected_behaviour"));
    // The expected entry is derived from the operation's own defaults, so the test keeps working
    // when those change. The one key that the panel leaves out of entries it creates is removed
    // first.
    Properties expected = getCppOperationFactory()->create("MakeFloat", std::nullopt)->configuration();
    expected.removeParam("error_on_unexpected_behaviour");
    EXPECT_TRUE(entry.compareWith(expected));
    EXPECT_EQ(tableNames(*panel), std::vector<std::string>{"MakeFloat"});
    // A single row cannot be removed, so it offers no icon for it.
    EXPECT_FALSE(hasCloseIcon(*panel, 0));
    EXPECT_EQ(selectedRow(*panel), 0);
    EXPECT_EQ(panel->form()->operationComboBox->currentText(), "MakeFloat");
    EXPECT_EQ(panel->form()->tabWidget->currentIndex(), 0);
    EXPECT_EQ(panel->currentTab(), 0);
    EXPECT_TRUE(panel->form()->plainTextEdit->toPlainText().isEmpty());

    // The file tab shows the algorithm's parameters, "section" a choice with no values yet.
    Properties shown;
    // Writes the editor's current fields into a Properties object, which lets the test look at
    // names, types and attributes without going through the widgets.
    panel->filePropertiesEditor()->writeValues(shown);
    EXPECT_TRUE(shown.contains("configPath"));
    EXPECT_TRUE(shown.contains("yamlText"));
    EXPECT_EQ(shown.paramType("section"), 9);
    EXPECT_EQ(shown.paramAttribute("section", "values"), "");
    // The input data has an editor of its own below the tabs, so it must not turn up a second time
    // here.
    EXPECT_EQ(shown.subProperties("Input Data"), nullptr);

    // A non-empty "yamlText" opens the text tab showing it.
    RecordingSequenceAlgorithm withText;
    // Set before the panel is made, because the starting tab is chosen from the algorithm's state
    // during setup.
    withText.p_yamlText.setValue(blockText(kSigmoid));
    auto textPanel = makePanel(withText);
    EXPECT_EQ(textPanel->form()->tabWidget->currentIndex(), 2);
    EXPECT_EQ(textPanel->currentTab(), 2);
    EXPECT_EQ(textPanel->form()->plainTextEdit->toPlainText().toStdString(), blockText(kSigmoid));
}

// The names of both factories appear in one sorted list, and choosing one must find the factory
// that can create it.
TEST_F(SequencePanel, TheComboListsBothFactoriesAndCreatesFromEither)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    QComboBox* combo = panel->form()->operationComboBox;
    std::vector<std::string> listed;
    for (int i = 0; i < combo->count(); ++i)
        listed.push_back(combo->itemText(i).toStdString());
    std::vector<std::string> expected = getCppOperationFactory()->availableTypes();
    for (const std::string& name : getSubOperationFactory(kPyOperationFactoryName)->availableTypes())
        expected.push_back(name);
    // Sorting after joining keeps duplicates, so a name known to both factories remains in the
    // expected list twice.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "MakeFloat"), 2);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));

    // A name only the Python factory knows is created there: the editor shows its parameters.
    combo->setCurrentText("PanelPythonOnly");
    EXPECT_EQ(panel->operationPropertiesEditor()->shownValue("strength"), "3");
    // The key is part of an operation's configuration but is hidden from the editor, hence no
    // value and not an empty one.
    EXPECT_EQ(panel->operationPropertiesEditor()->shownValue("error_on_unexpected_behaviour"), std::nullopt);
    EXPECT_EQ(names(*panel), std::vector<std::string>{"PanelPythonOnly"});
    EXPECT_EQ(tableNames(*panel), std::vector<std::string>{"PanelPythonOnly"});

    // A name whose creation fails is reported; the editor and the entries stay.
    combo->setCurrentText("PanelBroken");
    EXPECT_TRUE(log.contains("Impossible to create operation 'PanelBroken'", Log::Warning,
                             "ML.OperationsSequenceController"));
    // The value 3 belongs to the operation chosen before, which shows that the failed choice did
    // not clear or replace the editor.
    EXPECT_EQ(panel->operationPropertiesEditor()->shownValue("strength"), "3");
    EXPECT_EQ(names(*panel), std::vector<std::string>{"PanelPythonOnly"});
}

// Checks where a new entry goes and that the selection stays with the operation that was selected,
// even if its row number changes.
TEST_F(SequencePanel, InsertButtonsPlaceMakeFloatAroundTheSelection)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    const std::string abc = blockText("Sigmoid") + blockText("Tanh") + blockText("Softmax");
    QTableWidget* table = panel->form()->opTableWidget;

    setEntriesFromText(*panel, abc);
    // Row 1 is Tanh. Inserting before it puts MakeFloat at index 1 and pushes Tanh to 2, and the
    // selection must move along to 2.
    table->selectRow(1);
    click(panel->form()->insertOpBeforeButton);
    EXPECT_EQ(names(*panel), (std::vector<std::string>{"Sigmoid", "MakeFloat", "Tanh", "Softmax"}));
    EXPECT_EQ(tableNames(*panel), names(*panel));
    EXPECT_EQ(selectedRow(*panel), 2);
    EXPECT_EQ(panel->form()->operationComboBox->currentText(), "Tanh");

    setEntriesFromText(*panel, abc);
    table->selectRow(1);
    // Inserting after row 1 puts MakeFloat at index 2. Nothing above it moves, so the selection
    // remains 1.
    click(panel->form()->insertOpAfterButton);
    EXPECT_EQ(names(*panel), (std::vector<std::string>{"Sigmoid", "Tanh", "MakeFloat", "Softmax"}));
    EXPECT_EQ(selectedRow(*panel), 1);

    // Nothing selected: position 0, for either button.
    for (QPushButton* button : {panel->form()->insertOpBeforeButton, panel->form()->insertOpAfterButton})
    {
        // The list is built again for each button, as the click before has changed it.
        setEntriesFromText(*panel, abc);
        table->clearSelection();
        click(button);
        EXPECT_EQ(names(*panel), (std::vector<std::string>{"MakeFloat", "Sigmoid", "Tanh", "Softmax"}));
    }

    // Into a list that the text left empty, either button: the new row is selected, and the operation then chosen
    // is the one that runs.
    for (QPushButton* button : {panel->form()->insertOpBeforeButton, panel->form()->insertOpAfterButton})
    {
        SCOPED_TRACE(button->text().toStdString());
        setEntriesFromText(*panel, blockText(kSigmoid));
        panel->form()->tabWidget->setCurrentIndex(2);
        // An operation name that cannot be resolved is skipped, and as it is the sole block the
        // list becomes empty. This reaches the empty state, which the close column does not allow.
        panel->form()->plainTextEdit->setPlainText(QString::fromStdString(blockText("NoSuchPanelOperation")));
        panel->form()->tabWidget->setCurrentIndex(0);
        ASSERT_TRUE(names(*panel).empty());
        click(button);
        EXPECT_EQ(names(*panel), std::vector<std::string>{"MakeFloat"});
        EXPECT_EQ(selectedRow(*panel), 0);
        EXPECT_EQ(panel->form()->operationComboBox->currentText(), "MakeFloat");
        // Choosing an operation must act on the row that was just inserted. If the row were shown
        // without being the current one, the choice would be lost and MakeFloat would run.
        panel->form()->operationComboBox->setCurrentText(QString::fromStdString(kTanh));
        EXPECT_EQ(tableNames(*panel), std::vector<std::string>{kTanh});
        click(panel->form()->pushButton);
        // The text that ran must hold the defaults of the chosen operation, again without the key
        // left out of entries created by the panel.
        EXPECT_EQ(algorithm.p_yamlText.value(), blockText(kTanh, [](Properties& p) {
                      Properties defaults = getCppOperationFactory()->create(kTanh, std::nullopt)->configuration();
                      defaults.removeParam("error_on_unexpected_behaviour");
                      p.copyFrom(defaults, Properties::PlainMerge);
                  }));
    }
}

// Column 1 acts as a close button for its row, as long as another row remains.
TEST_F(SequencePanel, TheCloseColumnRemovesRowsWhileTwoOrMoreRemain)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    // The only row cannot be removed and shows no close icon.
    clickCell(*panel, 0, 1);
    EXPECT_EQ(names(*panel), std::vector<std::string>{"MakeFloat"});

    setEntriesFromText(*panel, blockText(kSigmoid) + blockText(kTanh) + blockText("Softmax"));
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(hasCloseIcon(*panel, row));
    // Removes Tanh from the middle, which shows that the clicked row goes and not the selected
    // one: the selection was on the last row after the text was read.
    clickCell(*panel, 1, 1);
    EXPECT_EQ(names(*panel), (std::vector<std::string>{"Sigmoid", "Softmax"}));
    EXPECT_EQ(tableNames(*panel), names(*panel));
    EXPECT_TRUE(hasCloseIcon(*panel, 0));
    EXPECT_TRUE(hasCloseIcon(*panel, 1));
    clickCell(*panel, 0, 1);
    EXPECT_EQ(names(*panel), std::vector<std::string>{"Softmax"});
    // With one row left its icon must vanish as well, and the click on the same cell further down
    // has no effect.
    EXPECT_FALSE(hasCloseIcon(*panel, 0));
    // The editor shows the entry that is left.
    EXPECT_EQ(panel->form()->operationComboBox->currentText(), "Softmax");
    clickCell(*panel, 0, 1);
    EXPECT_EQ(names(*panel), std::vector<std::string>{"Softmax"});
    // A click in column 0 selects and removes nothing.
    setEntriesFromText(*panel, blockText(kSigmoid) + blockText(kTanh));
    clickCell(*panel, 0, 0);
    EXPECT_EQ(names(*panel), (std::vector<std::string>{"Sigmoid", "Tanh"}));
    EXPECT_EQ(selectedRow(*panel), 0);
}

// Runs a table of scenarios against one panel per layout direction. Removing and inserting shift
// row numbers, so a stale current row would store the editor's values in the wrong entry; the runs
// below would then differ from the table shown.
TEST_F(SequencePanel, AfterRemovingOrInsertingTheRowShownIsTheOneThatRuns)
{
    // Each case starts from Sigmoid, Tanh, Softmax with one row selected (-1: none), takes its steps as a user
    // would, and then runs: the list shown must be the one that runs, and the row shown as selected must be the one
    // whose operation and values the editor shows. So in either layout direction of the application.
    enum Kind
    {
        Remove,
        Before,
        After,
        ChooseThreshold
    };
    // `row` matters for Remove alone and is the index at the time of that step, not in the
    // starting list. The other kinds act on the selection.
    struct Step
    {
        Kind kind;
        int row = 0;
    };
    // `runs` holds the names expected both in the table and in the run, and `selectedAfter` the
    // row expected once the steps are done, with -1 for none.
    struct Case
    {
        const char* what;
        int selected;
        std::vector<Step> steps;
        std::vector<std::string> runs;
        int selectedAfter;
    };
    // After a removal the selection is expected at the removed index, or at the last row if that
    // index is gone. With row 0 selected and row 2 removed, Sigmoid and Tanh remain, the selection
    // is 1, and Threshold replaces Tanh. With row 2 selected, removing row 0 selects Tanh at 0;
    // inserting before it moves it to 1, and the choice gives MakeFloat, Threshold, Softmax.
    const std::vector<Case> cases = {
        {"remove above the selection", 1, {{Remove, 0}, {ChooseThreshold}}, {"Threshold", "Softmax"}, 0},
        {"remove below the selection", 1, {{Remove, 2}, {ChooseThreshold}}, {"Sigmoid", "Threshold"}, 1},
        {"remove the last row, the first selected", 0, {{Remove, 2}, {ChooseThreshold}}, {"Sigmoid", "Threshold"}, 1},
        {"remove the selected row", 1, {{Remove, 1}, {ChooseThreshold}}, {"Sigmoid", "Threshold"}, 1},
        {"remove the selected first row", 0, {{Remove, 0}, {ChooseThreshold}}, {"Threshold", "Softmax"}, 0},
        {"remove down to one row", 1, {{Remove, 0}, {Remove, 0}, {ChooseThreshold}}, {"Threshold"}, 0},
        {"remove, then insert before",
         2,
         {{Remove, 0}, {Before}, {ChooseThreshold}},
         {"MakeFloat", "Threshold", "Softmax"},
         1},
        {"remove, then insert after", 2, {{Remove, 0}, {After}}, {"Tanh", "MakeFloat", "Softmax"}, 0},
        {"insert after with nothing selected", -1, {{After}}, {"MakeFloat", "Sigmoid", "Tanh", "Softmax"}, -1},
        {"insert before with nothing selected", -1, {{Before}}, {"MakeFloat", "Sigmoid", "Tanh", "Softmax"}, 1},
    };
    auto images = TestImages::set(1, 2, 2);
    // The layout direction belongs to the application and would carry over into later tests. The
    // destructor resets it on each way out, including the early return of a failed ASSERT.
    struct DirectionRestored
    {
        ~DirectionRestored() { QApplication::setLayoutDirection(Qt::LeftToRight); }
    } restored;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
    {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        // Set before the panel is created, so that the panel takes it over from the application;
        // the assertion on the panel's direction confirms that.
        QApplication::setLayoutDirection(direction);
        RecordingSequenceAlgorithm algorithm;
        algorithm.setInputData(DataList{images.get()});
        auto panel = makePanel(algorithm);
        ASSERT_EQ(panel->layoutDirection(), direction);
        // The first entry is the one shown, and what is edited there runs.
        EXPECT_EQ(selectedRow(*panel), 0);
        // The edit is made without leaving the row, so it is the run itself that has to store the
        // editor's values in the entry first.
        ASSERT_TRUE(panel->operationPropertiesEditor()->setValueForTesting("record_identifier", "edited"));
        click(panel->form()->pushButton);
        EXPECT_EQ(panel->operationEntries().front().paramText("record_identifier"), "edited");
        EXPECT_NE(algorithm.p_yamlText.value().find("record_identifier: edited"), std::string::npos);
        // Into an empty list, the new entry is the one shown.
        setEntriesFromText(*panel, "");
        ASSERT_TRUE(panel->operationEntries().empty());
        click(panel->form()->insertOpAfterButton);
        EXPECT_EQ(selectedRow(*panel), 0);
        QTableWidget* table = panel->form()->opTableWidget;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // Each case starts again from three entries, so the outcome does not depend on the
            // case before.
            setEntriesFromText(*panel, blockText(kSigmoid) + blockText(kTanh) + blockText("Softmax"));
            // The text's last entry is the one shown.
            EXPECT_EQ(selectedRow(*panel), 2);
            // Column 0 selects without removing, so the click sets the starting row as a user
            // would.
            if (c.selected < 0)
                table->clearSelection();
            else
                clickCell(*panel, c.selected, 0);
            for (const Step& step : c.steps)
                switch (step.kind)
                {
                    case Remove: clickCell(*panel, step.row, 1); break;
                    case Before: click(panel->form()->insertOpBeforeButton); break;
                    case After: click(panel->form()->insertOpAfterButton); break;
                    case ChooseThreshold:
                        panel->form()->operationComboBox->setCurrentText("Threshold");
                        // The value 7 marks the entry that was edited here; it is looked up again
                        // after the run.
                        ASSERT_TRUE(panel->operationPropertiesEditor()->setValueForTesting("value", "7"));
                        break;
                }
            // Checked before the run, together with the names in the table, so that a correction
            // made by the run could not hide a wrong display.
            EXPECT_EQ(selectedRow(*panel), c.selectedAfter);
            const std::vector<std::string> shown = tableNames(*panel);
            // With nothing selected there is no row that the combo box would have to agree with.
            if (c.selectedAfter >= 0)
            {
                EXPECT_EQ(panel->form()->operationComboBox->currentText().toStdString(),
                          shown[static_cast<size_t>(c.selectedAfter)]);
            }
            click(panel->form()->pushButton);
            EXPECT_EQ(shown, c.runs);
            EXPECT_EQ(names(*panel), c.runs);
            EXPECT_EQ(tableNames(*panel), c.runs);
            // Joins the entries the way the list is turned into text. Equality with the
            // algorithm's text shows that values and order match, not just names.
            std::string listText;
            for (const Properties& entry : panel->operationEntries())
                listText += PropertiesYAML::saveToString(entry);
            EXPECT_EQ(algorithm.p_yamlText.value(), listText);
            // Has an effect in the cases that chose Threshold; the others contain no such entry.
            for (const Properties& entry : panel->operationEntries())
                if (entry.name() == "Threshold")
                {
                    EXPECT_EQ(entry.paramText("value"), "7");
                }
        }
    }
}

// Edits in the editor are not written to the entry at once. Selecting another row is what stores
// them, under the operation chosen in the combo box.
TEST_F(SequencePanel, LeavingARowStoresTheChosenOperationAndTheEditorsValues)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    setEntriesFromText(*panel, blockText(kSigmoid) + blockText(kTanh));
    QTableWidget* table = panel->form()->opTableWidget;
    table->selectRow(0);
    panel->form()->operationComboBox->setCurrentText("Threshold");
    QCheckBox* toUbyte = panel->operationPropertiesEditor()->findChild<QCheckBox*>("to_ubyte");
    ASSERT_NE(toUbyte, nullptr);
    ASSERT_FALSE(toUbyte->isChecked());
    // A real click on the check box, starting from unchecked, so the value stored must become
    // "true".
    toUbyte->click();
    table->selectRow(1);
    const Properties& left = panel->operationEntries()[0];
    EXPECT_EQ(left.name(), "Threshold");
    EXPECT_EQ(left.paramText("to_ubyte"), "true");
    // Compares the complete entry with the operation's defaults plus the one changed key, so a key
    // that was lost or added on the way is noticed.
    Properties defaults = getCppOperationFactory()->create("Threshold", std::nullopt)->configuration();
    defaults.removeParam("error_on_unexpected_behaviour");
    defaults.setParam("to_ubyte", left.paramText("to_ubyte").value_or(""));
    EXPECT_TRUE(left.compareWith(defaults));
    EXPECT_EQ(tableNames(*panel), (std::vector<std::string>{"Threshold", "Tanh"}));
    // Back on the row, the editor shows what was stored.
    table->selectRow(0);
    EXPECT_EQ(panel->operationPropertiesEditor()->shownValue("to_ubyte"), "true");

    // The editor's change signal shows the stored entry again under the chosen name.
    panel->operationPropertiesEditor()->setValueForTesting("to_ubyte", "false");
    panel->operationPropertiesEditor()->changed.emitSignal();
    EXPECT_EQ(panel->operationPropertiesEditor()->shownValue("to_ubyte"), "true");
}

// Switching between list and text must not lose or alter anything, including values that contain
// characters with a meaning in YAML.
TEST_F(SequencePanel, ListAndTextConvertIntoEachOther)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    // Contains " #" and ": ", which start a comment and a mapping value in YAML. Unless the writer
    // quotes the value, the part from the # on is lost when it is read back.
    const std::string formula = "out = image * 2 # scale: twice";
    const std::string text = blockText(kSigmoid, [](Properties& p) { p.setParam("seed", 4); }) +
                             blockText("ImageMath", [&formula](Properties& p) {
                                 p.setParam("formula", formula);
                                 p.setParam("meta_data_from", std::string("image"));
                             });
    setEntriesFromText(*panel, text);
    ASSERT_EQ(names(*panel), (std::vector<std::string>{"Sigmoid", "ImageMath"}));
    // Entries read from text keep every key, merged over the operation's configuration; the last row is selected.
    EXPECT_TRUE(panel->operationEntries()[0].contains("error_on_unexpected_behaviour"));
    EXPECT_EQ(panel->operationEntries()[0].paramText("seed"), "4");
    EXPECT_EQ(panel->operationEntries()[1].paramText("formula"), formula);
    EXPECT_EQ(selectedRow(*panel), 1);
    EXPECT_EQ(panel->form()->operationComboBox->currentText(), "ImageMath");

    // 0 -> 2: the text of A directly followed by that of B; 2 -> 0 without edits gives them back.
    const std::vector<Properties> before = panel->operationEntries();
    panel->form()->tabWidget->setCurrentIndex(2);
    const std::string written = panel->form()->plainTextEdit->toPlainText().toStdString();
    EXPECT_EQ(written, PropertiesYAML::saveToString(before[0]) + PropertiesYAML::saveToString(before[1]));
    panel->form()->tabWidget->setCurrentIndex(0);
    ASSERT_EQ(panel->operationEntries().size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(panel->operationEntries()[i].compareWith(before[i])) << i;
    EXPECT_EQ(panel->operationEntries()[1].paramText("formula"), formula);
    EXPECT_EQ(selectedRow(*panel), 1);

    // A text of one operation written as a mapping is that operation, as the algorithm runs it, with its keys or
    // without any (a name given twice is one operation, its last entry).
    for (const std::string single : {"Tanh:\n  seed: 6\n", "Tanh: {}\n", "Tanh: {}\nTanh:\n  seed: 6\n"})
    {
        setEntriesFromText(*panel, single);
        ASSERT_EQ(names(*panel), std::vector<std::string>{"Tanh"}) << single;
        // Tanh has no "seed" among its defaults, so a text without the key must yield no value at
        // all.
        EXPECT_EQ(panel->operationEntries()[0].paramText("seed"),
                  single.find("seed") == std::string::npos ? std::nullopt : std::optional<std::string>("6"))
            << single;
    }
}

// Separates two kinds of trouble: a block whose operation cannot be made is dropped and the rest
// is used, while text that is refused as a whole leaves list and table as they were.
TEST_F(SequencePanel, BlocksThatCannotBeConfiguredAreSkippedAndBadTextLeavesTheList)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    // The first name is unknown, the second exists in the Python factory. Although the combo box
    // can create the latter, a block with that name read from text is skipped as well.
    for (const std::string skipped : {"NoSuchOperation", "PanelPythonOnly"})
    {
        // The message is counted below and must appear exactly once, so each round starts with an
        // empty log.
        log.clear();
        setEntriesFromText(*panel, blockText(kSigmoid) + blockText(skipped) + blockText(kTanh));
        EXPECT_EQ(names(*panel), (std::vector<std::string>{"Sigmoid", "Tanh"})) << skipped;
        EXPECT_EQ(log.count("Impossible to configure operation " + skipped +
                                ": will skip it. Please check its name and configuration",
                            Log::Warning, "ML.OperationsSequenceController"),
                  1u);
    }
    const std::vector<std::string> kept = {"Sigmoid", "Tanh"};
    // Text that is not YAML, and a block with a phase word the parser refuses: the list stays, nothing throws.
    setEntriesFromText(*panel, "Sigmoid: [unclosed\n");
    EXPECT_EQ(names(*panel), kept);
    log.clear();
    setEntriesFromText(*panel, blockText(kTanh, [](Properties& p) { p.setParam("phase", "nonsense"); }));
    EXPECT_EQ(names(*panel), kept);
    EXPECT_EQ(tableNames(*panel), kept);
    EXPECT_TRUE(log.contains("nonsense", Log::Error, "ML.OperationsSequenceController"));
    // A key given one value among the operations written as a mapping is no operation: it is named, and the list
    // stays, as the algorithm refuses the text.
    log.clear();
    // The first two keys are valid operations, yet they must not be taken over on their own: the
    // list would then differ from what the algorithm accepts.
    setEntriesFromText(*panel, "Sigmoid: {}\nTanh: {}\nstray: 1\n");
    EXPECT_EQ(names(*panel), kept);
    EXPECT_TRUE(log.contains("'stray' is given one value", Log::Error, "ML.OperationsSequenceController"));
    // Every block skipped: the list and the table end up empty.
    setEntriesFromText(*panel, blockText("NoSuchOperation"));
    EXPECT_TRUE(panel->operationEntries().empty());
    EXPECT_EQ(panel->form()->opTableWidget->rowCount(), 0);
}

// Follows one panel through a series of file states. The steps build on each other: path, section,
// list and text carry over from one block to the next.
TEST_F(SequencePanel, TheFileTabReadsSectionsAndFeedsTextAndList)
{
    const auto file = folder.path() / "sequences.yaml";
    writeFile(file, "preprocessing:\n  Sigmoid:\n    seed: 5\n  Tanh:\n    seed: 6\npostprocessing:\n  Softmax:\n"
                    "    seed: 7\n");
    const auto empty = folder.path() / "nothing.yaml";
    // Valid YAML, but with a plain value where a section would be, so the failure concerns the
    // content and not the parsing.
    writeFile(empty, "Version: 3\n");

    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    PropertiesWidget* fileEditor = panel->filePropertiesEditor();
    QTabWidget* tabs = panel->form()->tabWidget;

    // A file without sections: error, nothing changes.
    ASSERT_TRUE(fileEditor->setValueForTesting("configPath", empty.string()));
    EXPECT_TRUE(log.contains("Could not find any 'processing' section", Log::Error, "ML.OperationsSequenceController"));
    // A rejected file must not reach the algorithm, so its path is still the empty default.
    EXPECT_EQ(algorithm.p_configPath.value(), "");
    EXPECT_TRUE(fileEditor->shownValue("yamlText").has_value());

    // With no usable file, leaving the file tab changes neither list nor text.
    ASSERT_TRUE(fileEditor->setValueForTesting("configPath", (folder.path() / "missing.yaml").string()));
    // The text is set while the list tab is open. Passing through the file tab would replace it if
    // the file were usable, so finding it unchanged shows that nothing was loaded.
    panel->form()->plainTextEdit->setPlainText("kept");
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(2);
    EXPECT_EQ(panel->form()->plainTextEdit->toPlainText(), "kept");
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    EXPECT_EQ(names(*panel), std::vector<std::string>{"MakeFloat"});

    // A relative path found in the default model folder is stored resolved; "section" offers both sections.
    Settings().setDefaultModelFolder(folder.path().string());
    log.clear();
    tabs->setCurrentIndex(1);
    // Typed and entered as a user does: the editor that announces the change is replaced by the reload.
    auto* pathEditor = fileEditor->findChild<QLineEdit*>("configPath");
    ASSERT_NE(pathEditor, nullptr);
    pathEditor->setFocus();
    pathEditor->setText("sequences.yaml");
    QTest::keyClick(pathEditor, Qt::Key_Return);
    // Lets queued events run, so that the exchange of the widgets is complete before the results
    // are read.
    QApplication::processEvents();
    EXPECT_EQ(algorithm.p_configPath.value(), file.string());
    // No section had been chosen, so the first one in the file is taken.
    EXPECT_EQ(algorithm.p_section.value(), "preprocessing");
    Properties shown;
    fileEditor->writeValues(shown);
    EXPECT_EQ(shown.paramText("configPath"), file.string());
    EXPECT_EQ(shown.paramType("section"), 9);
    EXPECT_EQ(shown.paramAttribute("section", "values"), "preprocessing, postprocessing");
    // Once a file is loaded the sequence comes from its section, and the field for inline text is
    // no longer offered.
    EXPECT_FALSE(shown.contains("yamlText"));
    EXPECT_EQ(panel->form()->plainTextEdit->toPlainText().toStdString(),
              OperationsSequenceAlgorithm::processingText(file.string(), "preprocessing"));

    // Another field: the section's text is loaded, the sections are not read again.
    std::filesystem::remove(file.string());
    // The new file lacks "preprocessing". If choosing a section read the list of sections again,
    // that name would disappear from the choices checked below.
    writeFile(file, "postprocessing:\n  Softmax:\n    seed: 7\n");
    ASSERT_TRUE(fileEditor->setValueForTesting("section", "postprocessing"));
    // The choice is held in the editor for now; the algorithm's own parameter has not changed yet.
    EXPECT_EQ(algorithm.p_section.value(), "preprocessing");
    EXPECT_EQ(panel->form()->plainTextEdit->toPlainText().toStdString(),
              OperationsSequenceAlgorithm::processingText(file.string(), "postprocessing"));
    fileEditor->writeValues(shown);
    EXPECT_EQ(shown.paramAttribute("section", "values"), "preprocessing, postprocessing");

    // 1 -> 0 with a valid file replaces the list by the chosen section; 1 -> 2 replaces the text.
    tabs->setCurrentIndex(0);
    EXPECT_EQ(names(*panel), std::vector<std::string>{"Softmax"});
    EXPECT_EQ(panel->operationEntries().front().paramText("seed"), "7");
    tabs->setCurrentIndex(1);
    // Typed while the file tab is open, so that the switch to the text tab has something to
    // overwrite.
    panel->form()->plainTextEdit->setPlainText("typed");
    tabs->setCurrentIndex(2);
    EXPECT_EQ(panel->form()->plainTextEdit->toPlainText().toStdString(),
              OperationsSequenceAlgorithm::processingText(file.string(), "postprocessing"));

    // A file that no longer parses or no longer holds the section is named, and leaving the tab for the list or the
    // text keeps both as they were.
    tabs->setCurrentIndex(1);
    // The first content is not valid YAML. The second can be parsed but has no "postprocessing",
    // the section still chosen in the editor.
    for (const std::string broken : {"postprocessing: [unclosed\n", "preprocessing:\n  - Tanh: {}\n"})
    {
        std::filesystem::remove(file.string());
        writeFile(file, broken);
        log.clear();
        panel->form()->plainTextEdit->setPlainText("kept");
        tabs->setCurrentIndex(0);
        EXPECT_EQ(names(*panel), std::vector<std::string>{"Softmax"}) << broken;
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(2);
        EXPECT_EQ(panel->form()->plainTextEdit->toPlainText(), "kept") << broken;
        // Two messages per round, one for leaving to the list and one for leaving to the text.
        EXPECT_EQ(log.count("The sequence could not be read from the section 'postprocessing' of '" + file.string() +
                                "'",
                            Log::Error, "ML.OperationsSequenceController"),
                  2u)
            << broken;
        // Returns to the file tab, where the next round expects to start.
        tabs->setCurrentIndex(1);
    }
    // A section that the file holds is read whatever its name, as the algorithm reads it.
    const auto augment = folder.path() / "augment.yaml";
    writeFile(augment, "augment:\n  Tanh: {}\n");
    RecordingSequenceAlgorithm named;
    // Path and section are set on the algorithm before the panel exists, so they arrive without
    // the section search of the file editor, which looks for names with "processing".
    named.p_configPath = augment.string();
    named.p_section = "augment";
    auto namedPanel = makePanel(named);
    namedPanel->form()->tabWidget->setCurrentIndex(1);
    namedPanel->form()->tabWidget->setCurrentIndex(0);
    EXPECT_EQ(names(*namedPanel), std::vector<std::string>{"Tanh"});
    Settings().setDefaultModelFolder("");
}

// Covers the panel's saved state and the rule that decides whether the host's selection may
// replace the algorithm's input.
TEST_F(SequencePanel, TheTabIsSavedAndTheSelectionOnlyFeedsAnAlgorithmWithoutData)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    panel->form()->tabWidget->setCurrentIndex(2);
    Properties saved;
    panel->configuration(&saved);
    EXPECT_EQ(saved.paramText("tabIndex"), "2");
    RecordingSequenceAlgorithm other;
    auto restored = makePanel(other);
    // The saved index alone must bring back the tab, as the second panel's algorithm has no text
    // that would open it.
    restored->configure(&saved);
    EXPECT_EQ(restored->form()->tabWidget->currentIndex(), 2);
    EXPECT_EQ(restored->currentTab(), 2);

    // The host's selected images become the input of an algorithm created on no data.
    auto images = TestImages::set(1, 2, 2);
    images->setName("scan");
    PointCloud cloud;
    // The point cloud is there to be ignored: only the image set may become input.
    window.setSelectedData(DataList{images.get(), &cloud});
    // The argument is an empty list, yet the image arrives. The panel takes the selection from the
    // main window and not from what the signal carries.
    panel->onSelectedDataChanged(DataList());
    EXPECT_EQ(algorithm.inputImages(), std::vector<SharedImageSet*>{images.get()});
    Properties inputData;
    panel->inputDataPropertiesEditor()->writeValues(inputData);
    ASSERT_NE(inputData.subProperties("Input Data"), nullptr);
    EXPECT_EQ(inputData.subProperties("Input Data")->numParams(), 1u);
    // The flag is a box to tick, and the next run hands the algorithm what the user ticked.
    auto* flag = panel->inputDataPropertiesEditor()->findChild<QCheckBox*>("Input Data/scan");
    ASSERT_NE(flag, nullptr);
    EXPECT_FALSE(flag->isChecked());
    flag->click();
    click(panel->form()->pushButton);
    ASSERT_FALSE(algorithm.configured.empty());
    ASSERT_NE(algorithm.configured.back().subProperties("Input Data"), nullptr);
    EXPECT_EQ(algorithm.configured.back().subProperties("Input Data")->paramText("scan"), "true");

    // An algorithm created on data keeps its input.
    auto own = TestImages::set(1, 2, 2);
    RecordingSequenceAlgorithm withData(DataList{own.get()});
    withData.setInputData(DataList{own.get()});
    auto fixed = makePanel(withData);
    // The window still has "scan" selected, so an input that remains `own` shows that the
    // selection was not applied.
    fixed->onSelectedDataChanged(DataList());
    EXPECT_EQ(withData.inputImages(), std::vector<SharedImageSet*>{own.get()});
}

// Hosts reach the panel through Qt's meta-object system, so class name, slot signatures and their
// order are part of its interface.
TEST_F(SequencePanel, ItsMetaObjectNamesTheClassAndItsTwoSlots)
{
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    const QMetaObject& meta = *panel->metaObject();
    EXPECT_STREQ(meta.className(), "Ravelith::ML::OperationsSequenceController");
    EXPECT_EQ(meta.superClass(), &QWidget::staticMetaObject);
    EXPECT_EQ(PanelTesting::ownMethods(meta),
              (std::vector<PanelTesting::OwnMethod>{
                  {0, QMetaMethod::Slot, "onSelectedDataChanged(DataList)", {"selectedData"}},
                  {1, QMetaMethod::Slot, "onCompute()", {}}}));
    // Found by name, as a host connects to them.
    EXPECT_EQ(meta.indexOfSlot("onSelectedDataChanged(DataList)"), meta.methodOffset());
    EXPECT_EQ(meta.indexOfSlot("onCompute()"), meta.methodOffset() + 1);
    EXPECT_EQ(panel->qt_metacast("Ravelith::ML::OperationsSequenceController"), panel.get());
    // The panel has more than one base class, so the address of its QWidget part need not equal
    // that of the panel. The cast produces the pointer that qt_metacast has to return for this
    // name.
    EXPECT_EQ(panel->qt_metacast("QWidget"), static_cast<QWidget*>(panel.get()));
    EXPECT_EQ(qobject_cast<OperationsSequenceController*>(static_cast<QObject*>(panel.get())), panel.get());
}

// Calls the slots by name, as code without access to the class would. An exception must not leave
// a slot, since such callers are not prepared for one.
TEST_F(SequencePanel, ItsSlotsInvokedByNameTakeTheSelectionAndRunLikeCompute)
{
    // The host's selected images become the input of an algorithm created on no data.
    RecordingSequenceAlgorithm algorithm;
    auto panel = makePanel(algorithm);
    auto images = TestImages::set(1, 2, 2);
    images->setName("scan");
    window.setSelectedData(DataList{images.get()});
    // The type name in Q_ARG has to match the slot's signature. Panel and test share a thread, so
    // the call is direct and has finished when invokeMethod returns.
    EXPECT_TRUE(QMetaObject::invokeMethod(panel.get(), "onSelectedDataChanged", Q_ARG(DataList, DataList())));
    EXPECT_EQ(algorithm.inputImages(), std::vector<SharedImageSet*>{images.get()});
    Properties inputData;
    panel->inputDataPropertiesEditor()->writeValues(inputData);
    ASSERT_NE(inputData.subProperties("Input Data"), nullptr);
    EXPECT_EQ(inputData.subProperties("Input Data")->numParams(), 1u);

    // "Compute": the sequence of the list runs and its image goes to the host.
    EXPECT_TRUE(QMetaObject::invokeMethod(panel.get(), "onCompute"));
    ASSERT_FALSE(algorithm.configured.empty());
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_EQ(window.dataModel().size(), 1u);

    // Whatever fails in a run stays in the slot, whoever calls it: it is logged.
    algorithm.outputs = []() -> OwningDataList { throw std::runtime_error("the outputs went missing"); };
    EXPECT_NO_THROW(EXPECT_TRUE(QMetaObject::invokeMethod(panel.get(), "onCompute")));
    EXPECT_TRUE(log.contains("the outputs went missing", Log::Error, "ML.OperationsSequenceController"));
    // Still the one image of the first run: the failed run added nothing.
    EXPECT_EQ(window.dataModel().size(), 1u);
}

// The open tab decides where the sequence comes from. Leftovers from another source must be
// cleared, or the algorithm would be given two.
TEST_F(SequencePanel, ComputeConfiguresFromTheCurrentTab)
{
    auto images = TestImages::set(1, 2, 2);
    RecordingSequenceAlgorithm algorithm;
    algorithm.setInputData(DataList{images.get()});
    algorithm.p_yamlText.setValue(blockText(kSigmoid));
    auto panel = makePanel(algorithm);
    ASSERT_EQ(panel->currentTab(), 2);

    // From the list: the algorithm gets the list's text, shown in the text tab too, and no file.
    panel->form()->tabWidget->setCurrentIndex(0);
    // A path left on the algorithm, which a run from the list has to empty.
    algorithm.p_configPath.setValue("somewhere.yaml");
    click(panel->form()->pushButton);
    ASSERT_FALSE(algorithm.configured.empty());
    std::string listText;
    for (const Properties& entry : panel->operationEntries())
        listText += PropertiesYAML::saveToString(entry);
    EXPECT_EQ(algorithm.configured.back().paramText("yamlText"), listText);
    EXPECT_EQ(algorithm.p_yamlText.value(), listText);
    EXPECT_EQ(algorithm.p_configPath.value(), "");
    EXPECT_EQ(panel->form()->plainTextEdit->toPlainText().toStdString(), listText);
    EXPECT_NE(algorithm.configured.back().subProperties("Input Data"), nullptr);

    // From the file tab: "yamlText" is emptied before configure; after a section reload none is handed over.
    const auto file = folder.path() / "file.yaml";
    writeFile(file, "preprocessing:\n  MakeFloat:\n    seed: 1\n");
    algorithm.p_yamlText.setValue("stale");
    panel->form()->tabWidget->setCurrentIndex(1);
    click(panel->form()->pushButton);
    // Read from the recording made on entry to configure. Looking at the algorithm after the run
    // could not tell who had emptied the text.
    EXPECT_EQ(algorithm.yamlTextBeforeConfigure.back(), "");
    ASSERT_TRUE(panel->filePropertiesEditor()->setValueForTesting("configPath", file.string()));
    click(panel->form()->pushButton);
    // Loading the file removed the field from the editor, so there is no "yamlText" to pass on.
    EXPECT_FALSE(algorithm.configured.back().contains("yamlText"));
    EXPECT_EQ(algorithm.configured.back().paramText("configPath"), file.string());
    EXPECT_EQ(algorithm.status(), Algorithm::Success);

    // From the text tab: the typed text and no file.
    panel->form()->tabWidget->setCurrentIndex(2);
    // Set after the switch, because entering the text tab from a loaded file replaces the text
    // with the file's section.
    panel->form()->plainTextEdit->setPlainText(QString::fromStdString(blockText(kTanh)));
    click(panel->form()->pushButton);
    EXPECT_EQ(algorithm.configured.back().paramText("yamlText"), blockText(kTanh));
    EXPECT_EQ(algorithm.p_configPath.value(), "");
}

// Follows boxes both ways: annotations on the input image become an element of the item, and boxes
// in the result become annotations on the output image.
TEST_F(SequencePanel, ComputeHandsDrawnBoxesToTheAlgorithmAndResultsToTheHost)
{
    auto images = TestImages::set(1, 4, 4);
    RecordingSequenceAlgorithm algorithm;
    algorithm.setInputData(DataList{images.get()});
    auto panel = makePanel(algorithm);
    // The observing operation comes first, so it sees the item as the panel prepared it, before
    // the second one adds its own boxes.
    setEntriesFromText(*panel, blockText("PanelSeeBoxes") + blockText("PanelMakeBoxes"));

    // No box drawn: nothing logged about boxes, and none reaches the item. The boxes of frame 0, channel 0 of the
    // result are drawn red on the output image, which is auto-windowed and given to the data model.
    click(panel->form()->pushButton);
    EXPECT_FALSE(log.contains("Added "));
    EXPECT_FALSE(boxesSeen().has_value());
    EXPECT_TRUE(log.contains("Algorithm executed in ", Log::Info, "ML.OperationsSequenceController"));
    ASSERT_EQ(window.dataModel().size(), 1u);
    auto* output = dynamic_cast<SharedImageSet*>(window.dataModel().at(0));
    ASSERT_NE(output, nullptr);
    EXPECT_NE(output->components().get<DisplayOptions2d>(), nullptr);
    const auto all = window.annotationModel().getAll();
    // Two of the four boxes made: those of frame 0, channel 0.
    ASSERT_EQ(all.size(), 2u);
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto* box = dynamic_cast<const GlBox*>(all[i]->graphic());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(all[i]->parent(), output);
        EXPECT_EQ(all[i]->frame(), -1);
        EXPECT_EQ(box->color(), Eigen::Vector3d(1, 0, 0));
        EXPECT_EQ(box->lineColor(), Eigen::Vector4f(1, 0, 0, 1));
        EXPECT_EQ(box->lineWidth(), 2.0f);
        EXPECT_EQ(box->orientation(), Eigen::Matrix3d::Identity());
        // Box i is centred at c = i + 1 with half extents 1, 2 and 3. For i = 1 it therefore
        // reaches from (1, 0, -1) to (3, 4, 5).
        const double c = static_cast<double>(i + 1);
        EXPECT_TRUE(box->lower().isApprox(Eigen::Vector3d(c - 1, c - 2, c - 3))) << i;
        EXPECT_TRUE(box->upper().isApprox(Eigen::Vector3d(c + 1, c + 2, c + 3))) << i;
        EXPECT_EQ(all[i]->interactiveObject()->manipulator(), nullptr);
        EXPECT_TRUE(all[i]->interactiveObject()->ownsObjects());
    }

    // Two boxes drawn on the input (and a point cloud, which is no box): one frame, one channel, both boxes.
    auto* first = new GlBox();
    first->createMesh(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(2, 2, 2), Eigen::Matrix3d::Identity());
    auto* second = new GlBox();
    // Given by corners (1, 1, 1) and (2, 3, 5). As a box that is centre (1.5, 2, 3) and extent (1,
    // 2, 4), which the checks on the second box expect.
    second->createMesh(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 3, 5), Eigen::Matrix3d::Identity());
    // One annotation has frame -1 and the other frame 0; both must end up in the same single
    // frame.
    window.annotationModel().add(std::make_unique<InteractiveObject>(first, nullptr, true), images.get(), -1);
    window.annotationModel().add(std::make_unique<InteractiveObject>(second, nullptr, true), images.get(), 0);
    window.annotationModel().add(std::make_unique<GlPointCloud>(nullptr, false), nullptr);
    log.clear();
    click(panel->form()->pushButton);
    // The red boxes from the first run are still in the model, but they belong to the output image
    // and are not counted.
    EXPECT_TRUE(log.contains("Added 2 boxes", Log::Info, "ML.OperationsSequenceController"));
    ASSERT_TRUE(boxesSeen().has_value());
    ASSERT_EQ(boxesSeen()->frames().size(), 1u);
    ASSERT_EQ(boxesSeen()->frames()[0].size(), 1u);
    ASSERT_EQ(boxesSeen()->frames()[0][0].size(), 2u);
    EXPECT_TRUE(boxesSeen()->frames()[0][0][1].center.isApprox(Eigen::Vector3d(1.5, 2, 3)));
    EXPECT_TRUE(boxesSeen()->frames()[0][0][1].extent.isApprox(Eigen::Vector3d(1, 2, 4)));
    // One record for each of the two runs, the newest last.
    ASSERT_EQ(window.applicationController().records().size(), 2u);
    EXPECT_EQ(window.applicationController().records().back(), (std::pair<Algorithm*, bool>(&algorithm, true)));
}

// Uses replaced outputs to reach kinds of result that the registered operations do not produce.
TEST_F(SequencePanel, ComputeShowsEveryKindOfOutputAndNothingAfterAFailure)
{
    auto images = TestImages::set(1, 4, 4);
    RecordingSequenceAlgorithm algorithm;
    algorithm.setInputData(DataList{images.get()});
    auto panel = makePanel(algorithm);

    // A failed run adds and logs nothing.
    setEntriesFromText(*panel, blockText("PanelFail"));
    log.clear();
    click(panel->form()->pushButton);
    EXPECT_NE(algorithm.status(), Algorithm::Success);
    EXPECT_FALSE(log.contains("", -1, "ML.OperationsSequenceController"));
    EXPECT_EQ(window.dataModel().size(), 0u);
    EXPECT_TRUE(window.annotationModel().getAll().empty());
    // A failed run is not reported to the application either, so no record of it exists.
    EXPECT_TRUE(window.applicationController().records().empty());

    // Outputs without an image set: a point cloud is drawn with its label hidden, attached to nothing.
    setEntriesFromText(*panel, blockText("MakeFloat"));
    algorithm.outputs = [] {
        OwningDataList list;
        auto cloud = std::make_unique<PointCloud>();
        cloud->setName("cloud");
        list.add(std::move(cloud));
        return list;
    };
    click(panel->form()->pushButton);
    ASSERT_EQ(window.annotationModel().getAll().size(), 1u);
    const Annotation* drawn = window.annotationModel().getAll().front();
    const auto* glCloud = dynamic_cast<const GlPointCloud*>(drawn->graphic());
    ASSERT_NE(glCloud, nullptr);
    ASSERT_NE(glCloud->pointCloud(), nullptr);
    EXPECT_EQ(glCloud->pointCloud()->name(), "cloud");
    EXPECT_FALSE(glCloud->isLabelVisible());
    EXPECT_EQ(drawn->parent(), nullptr);
    EXPECT_EQ(drawn->frame(), -1);
    // The cloud exists as an annotation and is not added to the data model too.
    EXPECT_EQ(window.dataModel().size(), 0u);

    // A data item whose two names share one image element goes whole to the data model, its image windowed.
    std::shared_ptr<SharedImageSet> shared = TestImages::set(1, 3, 3);
    algorithm.outputs = [shared] {
        OwningDataList list;
        auto item = std::make_unique<DataItem>();
        // One element under two names: walking the item meets the same image twice, and the item
        // must still arrive as a single entry.
        std::shared_ptr<DataElement> element = std::make_shared<ImageElement>(shared);
        item->set("a", element);
        item->set("b", element);
        list.add(std::move(item));
        // An empty set without any box to draw, which must neither fail nor add an entry to the
        // data model.
        list.add(std::make_unique<BoundingBoxSet>());
        return list;
    };
    click(panel->form()->pushButton);
    ASSERT_EQ(window.dataModel().size(), 1u);
    EXPECT_NE(dynamic_cast<DataItem*>(window.dataModel().at(0)), nullptr);
    EXPECT_NE(shared->components().get<DisplayOptions2d>(), nullptr);
    EXPECT_NE(shared->components().get<DisplayOptions3d>(), nullptr);
}

// Renders each tab to a picture. The content is checked only for not being a single flat colour;
// the files are there to be looked at.
TEST_F(SequencePanel, ScreenshotOfEveryTab)
{
    RecordingSequenceAlgorithm algorithm;
    auto images = TestImages::set(1, 2, 2);
    images->setName("scan");
    algorithm.setInputData(DataList{images.get()});
    auto panel = makePanel(algorithm);
    setEntriesFromText(*panel, blockText(kSigmoid) + blockText(kTanh) + blockText("MakeFloat"));
    auto* flag = panel->inputDataPropertiesEditor()->findChild<QCheckBox*>("Input Data/scan");
    ASSERT_NE(flag, nullptr);
    flag->click();
    QApplication::processEvents();
    const QString outputs = QString::fromStdString(RAVELITH_TEST_OUTPUT_DIR);
    QDir().mkpath(outputs);
    // The panel starts on tab 0, so with this order each step is a real change of tab.
    for (int tab : {1, 2, 0})
    {
        panel->form()->tabWidget->setCurrentIndex(tab);
        // Lets layout and painting catch up with the new tab before the picture is taken.
        QApplication::processEvents();
        const QImage shot = panel->grab().toImage();
        EXPECT_EQ(shot.size(), panel->size());
        // Compares with the top left pixel and stops both loops at the first difference. An empty
        // rendering has no difference and fails the check.
        bool varied = false;
        for (int y = 0; y < shot.height() && !varied; ++y)
            for (int x = 0; x < shot.width() && !varied; ++x)
                varied = shot.pixel(x, y) != shot.pixel(0, 0);
        EXPECT_TRUE(varied) << tab;
        // The placeholder is replaced by the tab index, giving for example
        // "/OperationsSequenceController_tab1.png"; the leading slash joins it to the folder.
        const QString name = QStringLiteral("/OperationsSequenceController_tab%1.png").arg(tab);
        EXPECT_TRUE(shot.save(outputs + name)) << tab;
        EXPECT_TRUE(shot.save(QString::fromStdString(folder.path().string()) + name)) << tab;
    }
}

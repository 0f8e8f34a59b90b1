/*
 * Runs the host's widgets and models without a user and compares what they show, signal and store
 * with worked values. The panel tests send edits through PropertiesWidget and changes from the
 * program back into it, first on its own and then under a DefaultAlgorithmController. Signals are
 * gathered in local vectors, so a missing, doubled or misplaced announcement shows as a different
 * list. The widget tests first call one helper that sets up the shared application and its
 * settings folder, because Qt must know the folder before it opens any settings. The later tests
 * follow data objects and annotations through their models, with attention to parents, frames and
 * ownership.
 */
#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/DefaultAlgorithmController.h>
#include <Ravelith/Host/HostApplication.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/ModalDialogs.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Host/QtHelpers.h>
#include <Ravelith/Host/RecentItemsTableWidget.h>
#include <Ravelith/Host/View.h>

#include "support/CheckBoxPixels.h"
#include "support/HostApplicationTesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace Ravelith;

namespace {

/// The host's Qt application (offscreen in the tests) whose settings go to a temporary folder; it lives until the
/// process ends. Each test names the application, and so its own settings file.
void ensureWidgetsApplication(const char* applicationName)
{
    // Qt reads the folder when the process first uses settings; no other test here does.
    static Filesystem::TemporaryDirectory settingsFolder;
    // Both statics are initialised on the first call only and in this order, since the variable
    // needs the folder's path. The 1 lets setenv replace a value that the environment already has,
    // and 0 is its result on success.
    static const bool folderSet = setenv("XDG_CONFIG_HOME", settingsFolder.path().string().c_str(), 1) == 0;
    // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper: the
    // calling test goes on.
    ASSERT_TRUE(folderSet);
    HostApplicationTesting::ensureApplication("test_platform_Host");
    // The names are set again on each call, because the application object is shared by the tests
    // of a process. The recent items test reads both back to open its settings.
    QCoreApplication::setOrganizationName("RavelithTests");
    QCoreApplication::setApplicationName(applicationName);
}

// A target with one number and one text, so that a test can send a text that an int cannot read.
// Its compute does nothing but report success.
class TwoParameters : public Algorithm
{
public:
    void compute() override { setStatus(Success); }

    // Passing this ties the parameter to the algorithm, which is how a panel given only the object
    // finds it by name.
    Parameter<int> p_size{"size", 3, this};
    Parameter<std::string> p_label{"label", "", this};
};

/// Counts the changes that reach the controller, by name.
class RecordingController : public DefaultAlgorithmController
{
public:
    using DefaultAlgorithmController::DefaultAlgorithmController;
    using DefaultAlgorithmController::setParameterChangesConnected;
    // Records the name first and then lets the base class handle it, so the controller still
    // behaves normally and a test can check the effect on the algorithm too.
    void onParameterChanged(const std::string& name) override
    {
        changes.push_back(name);
        DefaultAlgorithmController::onParameterChanged(name);
    }
    // Names in order of arrival with repeats kept, so a change delivered twice is visible.
    std::vector<std::string> changes;
};

} // namespace

// Follows one object in both directions: from an editor to its parameter and from the parameter
// back to the editor.
TEST(PropertiesWidget, EditorsWriteBackAndEveryChangeIsAnnounced)
{
    ensureWidgetsApplication("PropertiesWidget");
    TwoParameters target;
    PropertiesWidget panel;
    panel.configure(&target);
    std::vector<std::string> named;
    int plain = 0;
    // Connected after configure, so the records start with the first edit below.
    panel.parameterChanged.connect([&named](const std::string& name) { named.push_back(name); });
    panel.changed.connect([&plain] { ++plain; });
    EXPECT_EQ(panel.shownValue("size"), "3");
    EXPECT_EQ(panel.shownValue("label"), "");
    // An unknown name gives nullopt, which keeps it apart from the empty text that label really
    // holds.
    EXPECT_EQ(panel.shownValue("other"), std::nullopt);

    // A user's edit reaches the parameter; the same text again changes nothing.
    EXPECT_TRUE(panel.setValueForTesting("size", "7"));
    // The result says that an editor took the text, not that the value changed; the lists checked
    // below show that this second 7 was not announced.
    EXPECT_TRUE(panel.setValueForTesting("size", "7"));
    EXPECT_EQ(target.p_size.value(), 7);
    // A change by the program shows in the editor and is announced too.
    target.p_label.setValue("liver");
    EXPECT_EQ(panel.shownValue("label"), "liver");
    // A text the parameter cannot read leaves it, and the editor shows its value again.
    EXPECT_TRUE(panel.setValueForTesting("size", "seven"));
    // The call above returned true although "seven" is no int, so the value has to be checked on
    // its own.
    EXPECT_EQ(target.p_size.value(), 7);
    EXPECT_EQ(panel.shownValue("size"), "7");
    EXPECT_FALSE(panel.setValueForTesting("other", "1"));

    // One entry for the first 7 and one for "liver"; the repeated 7 and "seven" leave none. The
    // plain signal ran once with each, hence 2.
    EXPECT_EQ(named, (std::vector<std::string>{"size", "label"}));
    EXPECT_EQ(plain, 2);

    // A panel shown for nothing has no editors, and the object's changes no longer reach it.
    panel.configure(nullptr);
    target.p_size.setValue(1);
    EXPECT_EQ(panel.shownValue("size"), std::nullopt);
    EXPECT_EQ(named.size(), 2u);
}

// With a tree there is no object to write to: edits gather in the panel until writeValues copies
// them out. The source tree, the panel and the written tree are therefore checked separately.
TEST(PropertiesWidget, ShowsATreeAndWritesItBackWithTypesAndAttributes)
{
    ensureWidgetsApplication("PropertiesWidgetTree");
    Properties tree("entry");
    tree.setParam("configPath", std::string("a.yaml"));
    tree.setParam("section", std::string("pre"));
    // Code 9 and the values list are both needed for the drop-down that is looked up below; either
    // one alone leaves a text field.
    tree.setParamType("section", 9);
    tree.setParamAttributes("section", "values: 'pre, post'");
    tree.setParam("count", 3);
    // A parameter of a sub-block is addressed by its path, here "Input Data/image". The bool value
    // is enough for a check box, without a type code.
    tree.addSubProperties("Input Data")->setParam("image", true);
    PropertiesWidget panel;
    panel.configure(tree);
    std::vector<std::string> named;
    int plain = 0;
    panel.parameterChanged.connect([&named](const std::string& name) { named.push_back(name); });
    panel.changed.connect([&plain] { ++plain; });
    EXPECT_EQ(panel.target(), nullptr);
    EXPECT_EQ(panel.shownValue("section"), "pre");
    EXPECT_EQ(panel.shownValue("Input Data/image"), "true");
    // Editors carry the parameter's path as their Qt object name, so findChild can ask for a path
    // and a widget class together.
    ASSERT_NE(panel.findChild<QComboBox*>("section"), nullptr);
    ASSERT_NE(panel.findChild<QCheckBox*>("Input Data/image"), nullptr);

    // Edits change the panel's copy only; the same text again announces nothing. A user cannot choose a word
    // that the choice does not list, nor tick a box with a text that is no boolean.
    EXPECT_TRUE(panel.setValueForTesting("section", "post"));
    EXPECT_TRUE(panel.setValueForTesting("section", "post"));
    EXPECT_FALSE(panel.setValueForTesting("section", "other"));
    EXPECT_FALSE(panel.setValueForTesting("Input Data/image", "no idea"));
    EXPECT_TRUE(panel.setValueForTesting("Input Data/image", "false"));
    EXPECT_FALSE(panel.findChild<QCheckBox*>("Input Data/image")->isChecked());
    EXPECT_EQ(tree.paramText("section"), "pre");
    // Five calls give two entries. The signal carries the bare name "image", although the edit was
    // addressed by the full path.
    EXPECT_EQ(named, (std::vector<std::string>{"section", "image"}));
    // The plain signal stays silent for a tree, whereas for an object it ran with each
    // announcement.
    EXPECT_EQ(plain, 0);

    // The write-back replaces parameters, keeps types and attributes, and merges the sub-block.
    Properties target("target");
    // The target starts with a section of another value and without the code, and with a parameter
    // unknown to the panel. One write-back then shows both what is replaced and what is left
    // alone.
    target.setParam("section", std::string("old"));
    target.setParam("other", 1);
    panel.writeValues(target);
    EXPECT_EQ(target.name(), "target");
    EXPECT_EQ(target.paramText("section"), "post");
    EXPECT_EQ(target.paramType("section"), 9);
    EXPECT_EQ(target.paramAttribute("section", "values"), "pre, post");
    EXPECT_EQ(target.paramText("other"), "1");
    EXPECT_EQ(target.paramText("count"), "3");
    ASSERT_NE(target.subProperties("Input Data"), nullptr);
    EXPECT_EQ(target.subProperties("Input Data")->paramText("image"), "false");
    // The tree's parameters land at the top level of the target; its root name "entry" adds no
    // block of its own.
    EXPECT_EQ(target.numSubProperties(), 1u);

    // Showing an object afterwards drops the tree; its panel writes nothing back.
    TwoParameters object;
    panel.configure(&object);
    Properties none;
    panel.writeValues(none);
    EXPECT_EQ(none.numParams(), 0u);
    EXPECT_EQ(panel.shownValue("section"), std::nullopt);
}

namespace {

/// The kind of editor the panel shows for a parameter, and what it shows.
std::string editorKind(const PropertiesWidget& panel, const std::string& path)
{
    const QString name = QString::fromStdString(path);
    if (const auto* box = panel.findChild<QCheckBox*>(name))
        return box->isChecked() ? "ticked box" : "unticked box";
    if (const auto* choice = panel.findChild<QComboBox*>(name))
    {
        // Items are joined by commas without spaces, so an empty first item shows as a leading
        // comma: "", "scan" and "label" become ",scan,label".
        std::string words;
        for (int i = 0; i < choice->count(); ++i)
            words += (i ? "," : "") + choice->itemText(i).toStdString();
        return "choice of " + words + " at " + choice->currentText().toStdString();
    }
    if (const auto* line = panel.findChild<QLineEdit*>(name))
        return "text " + line->text().toStdString();
    // Reached when no editor of the three classes bears the name.
    return "none";
}

// Covers the ways an object's parameter gets its editor: from the C++ type bool, from code 9 with
// a list, and from code 1, which keeps the text "true" out of a check box.
class ChoiceAndSwitches : public Algorithm
{
public:
    ChoiceAndSwitches()
    {
        // Members are initialised before this body runs, so the parameters exist here, and the
        // codes are in place before a panel can be given the object.
        p_mode.setType(9);
        p_mode.setAttribute("values", "fast,exact");
        p_title.setType(1);
        p_hidden.setType(2);
    }
    void compute() override { setStatus(Success); }

    Parameter<bool> p_smooth{"smooth", false, this};
    Parameter<std::string> p_mode{"mode", "fast", this};
    Parameter<std::string> p_title{"title", "true", this};
    Parameter<bool> p_hidden{"hidden", true, this};
    Parameter<int> p_count{"count", 1, this};
};

} // namespace

// The first half fixes how code, value and attribute together pick the editor in a tree; the
// second half checks the same choice on a live object.
TEST(PropertiesWidget, BooleansAreCheckBoxesAndListedChoicesDropDowns)
{
    ensureWidgetsApplication("PropertiesWidgetKinds");
    // The codes as the algorithms give them by number: 1 a text, 2 a boolean, 9 a choice of its "values".
    Properties tree("entry");
    tree.setParam("flag", true);
    tree.setParam("scan", false);
    tree.setParamType("scan", 2);
    // With code 2 the text decides: "1" reads as true and gives a ticked box, while "maybe" below
    // is no boolean and stays visible in a text field.
    tree.setParam("numbered", std::string("1"));
    tree.setParamType("numbered", 2);
    tree.setParam("unreadable", std::string("maybe"));
    tree.setParamType("unreadable", 2);
    tree.setParam("yamlText", std::string("true"));
    tree.setParamType("yamlText", 1);
    tree.setParam("device", std::string("GPUIfOpenGl"));
    tree.setParamType("device", 9);
    tree.setParamAttributes("device", "values: 'ForceCPU, GPUIfGlImage, GPUIfOpenGl, ForceGPU'");
    // The current value is not among the listed words, so the drop-down gets an empty item in
    // front and stands on it instead of appearing to have chosen "scan".
    tree.setParam("target", std::string(""));
    tree.setParamType("target", 9);
    tree.setParamAttributes("target", "values:'scan,label'");
    // Code 9 with an empty list leaves nothing to choose from, so the text stays editable as a
    // text.
    tree.setParam("section", std::string("preprocessing"));
    tree.setParamType("section", 9);
    tree.setParamAttributes("section", "values: ");
    // The reverse case: a list is present, but code 8 does not make a drop-down of it.
    tree.setParam("policy", 0);
    tree.setParamType("policy", 8);
    tree.setParamAttributes("policy", "values: 'EverythingButLabels, Everything, OnlyLabels'");
    tree.setParam("count", 3);
    PropertiesWidget panel;
    panel.configure(tree);
    struct Case
    {
        const char* path;
        const char* shown;
    };
    // The path is printed on failure, because the rows share a single check.
    for (const Case& c :
         std::vector<Case>{{"flag", "ticked box"},
                           {"scan", "unticked box"},
                           {"numbered", "ticked box"},
                           {"unreadable", "text maybe"},
                           {"yamlText", "text true"},
                           {"device", "choice of ForceCPU,GPUIfGlImage,GPUIfOpenGl,ForceGPU at GPUIfOpenGl"},
                           {"target", "choice of ,scan,label at "},
                           {"section", "text preprocessing"},
                           {"policy", "text 0"},
                           {"count", "text 3"}})
        EXPECT_EQ(editorKind(panel, c.path), c.shown) << c.path;

    // Ticking and choosing as a user does change the panel's copy, keeping the codes and the attributes; a box
    // that shows its value ("1" as ticked) announces nothing until it changes.
    std::vector<std::string> named;
    panel.parameterChanged.connect([&named](const std::string& name) { named.push_back(name); });
    panel.findChild<QCheckBox*>("scan")->click();
    // Index 2 is "label", since the added empty item takes index 0 and "scan" index 1.
    panel.findChild<QComboBox*>("target")->setCurrentIndex(2);
    // "numbered" holds "1" and is ticked already, so "true" announces nothing. The click after it
    // unticks the box and accounts for its single entry in the list.
    EXPECT_TRUE(panel.setValueForTesting("numbered", "true"));
    panel.findChild<QCheckBox*>("numbered")->click();
    EXPECT_EQ(named, (std::vector<std::string>{"scan", "target", "numbered"}));
    Properties written;
    panel.writeValues(written);
    EXPECT_EQ(written.paramText("scan"), "true");
    EXPECT_EQ(written.paramType("scan"), 2);
    EXPECT_EQ(written.paramText("target"), "label");
    // The empty item belongs to the drop-down only; the attribute goes out as it came in.
    EXPECT_EQ(written.paramAttribute("target", "values"), "scan,label");
    EXPECT_EQ(written.paramText("numbered"), "false");
    // "flag" was not edited and is written all the same: the write-back is not limited to changes.
    EXPECT_EQ(written.paramText("flag"), "true");

    // On an object: a Parameter<bool> is a box whose ticks reach it and whose changes show, a listed text is a
    // choice, and a text of code 1 stays a text whatever it reads.
    ChoiceAndSwitches object;
    PropertiesWidget objectPanel;
    objectPanel.configure(&object);
    EXPECT_EQ(editorKind(objectPanel, "smooth"), "unticked box");
    EXPECT_EQ(editorKind(objectPanel, "hidden"), "ticked box");
    EXPECT_EQ(editorKind(objectPanel, "mode"), "choice of fast,exact at fast");
    EXPECT_EQ(editorKind(objectPanel, "title"), "text true");
    EXPECT_EQ(editorKind(objectPanel, "count"), "text 1");
    std::vector<std::string> changes;
    objectPanel.parameterChanged.connect([&changes](const std::string& name) { changes.push_back(name); });
    objectPanel.findChild<QCheckBox*>("smooth")->click();
    EXPECT_TRUE(object.p_smooth.value());
    objectPanel.findChild<QComboBox*>("mode")->setCurrentIndex(1);
    EXPECT_EQ(object.p_mode.value(), "exact");
    object.p_hidden.setValue(false);
    EXPECT_EQ(editorKind(objectPanel, "hidden"), "unticked box");
    EXPECT_EQ(objectPanel.shownValue("hidden"), "false");
    object.p_mode.setValue("fast");
    EXPECT_EQ(editorKind(objectPanel, "mode"), "choice of fast,exact at fast");
    // "mode" stands here twice, for "exact" chosen in the drop-down and for "fast" set by the
    // program. Both kinds of change arrive through the same signal, in the order they happened.
    EXPECT_EQ(changes, (std::vector<std::string>{"smooth", "mode", "hidden", "mode"}));
}

// Draws six boxes, one for each tick state both enabled and disabled, and compares their
// indicators in a picture of the window.
TEST(HostApplication, TheThemeTellsTheTickBoxStatesApart)
{
    ensureWidgetsApplication("Theme");
    // The palette and drawing checked below are those of HostApplication, so the test stops if the
    // process runs another application class.
    ASSERT_NE(dynamic_cast<HostApplication*>(QCoreApplication::instance()), nullptr);
    // Lightness goes from 0 to 255, so a value below 96 means a dark window.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 96);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // Each box is a child of the window, which deletes it; the pointers stay valid as long as the
    // window lives.
    const auto add = [&](Qt::CheckState state, bool enabled) {
        auto* box = new QCheckBox(&window);
        box->setTristate(state == Qt::PartiallyChecked);
        box->setCheckState(state);
        box->setEnabled(enabled);
        layout->addWidget(box);
        return box;
    };
    // Calls within braces run from left to right, so this order is also the order in the layout,
    // and it must match the names given to expectApart.
    const std::vector<QCheckBox*> boxes = {add(Qt::Unchecked, true),        add(Qt::Checked, true),
                                           add(Qt::PartiallyChecked, true), add(Qt::Unchecked, false),
                                           add(Qt::Checked, false),         add(Qt::PartiallyChecked, false)};
    window.resize(320, 60);
    window.show();
    // Pending layout events have to run before the picture is taken, because the indicator
    // rectangles are worked out from the boxes' positions.
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    const QRgb background = shot.pixel(1, 1);
    std::vector<QRect> indicators;
    for (const QCheckBox* box : boxes)
    {
        indicators.push_back(CheckBoxPixels::indicatorIn(*box, window));
        // Stops before a rectangle outside the picture is used; the printed number is the index of
        // the box just added.
        ASSERT_TRUE(shot.rect().contains(indicators.back())) << indicators.size() - 1;
    }
    CheckBoxPixels::expectApart(shot, indicators,
                                {"unticked", "ticked", "partly ticked", "disabled", "disabled and ticked",
                                 "disabled and partly ticked"},
                                background);
}

TEST(QtHelpers, MultiSizeIconsComeFromTheHostsResources)
{
    ensureWidgetsApplication("Icons");
    const QIcon close = QtHelpers::generateMultiSizeIcon("IconClose.png");
    ASSERT_FALSE(close.isNull());
    const QImage pixels = close.pixmap(16, 16).toImage();
    EXPECT_EQ(pixels.size(), QSize(16, 16));
    // The middle is compared with the corner, so a pixmap of one flat colour would fail although
    // its size is right.
    EXPECT_NE(pixels.pixel(8, 8), pixels.pixel(0, 0));
    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon("NoSuchIcon.png").isNull());
    // The list holds names to fall back on: the missing file alone gives a null icon, but with
    // "IconClose.png" beside it there is a picture.
    EXPECT_FALSE(QtHelpers::generateMultiSizeIcon("NoSuchIcon.png", {"IconClose.png"}).isNull());
}

// Checks what the controller has before and after init, then which changes get through while the
// connection is switched off and on.
TEST(DefaultAlgorithmController, PanelChangesReachTheControllerWhileConnected)
{
    ensureWidgetsApplication("ControllerPanel");
    TwoParameters algorithm;
    MainWindowBase window;
    // Declared after the algorithm and the window, so it is destroyed first, while both objects it
    // points to still exist.
    RecordingController controller(&algorithm, "", false, false);
    // The panel is made by init; until then callers get null.
    EXPECT_EQ(controller.propertiesWidget(), nullptr);
    controller.setMainWindow(&window);
    EXPECT_EQ(controller.mainWindow(), &window);
    // The controller has no data model of its own here but uses the one of its window.
    EXPECT_EQ(controller.dataModel(), &window.dataModel());
    controller.init();
    ASSERT_NE(controller.propertiesWidget(), nullptr);
    EXPECT_EQ(controller.layout()->indexOf(controller.propertiesWidget()), 0);

    controller.propertiesWidget()->setValueForTesting("label", "a");
    // The 9 set while disconnected still reaches the parameter, but not the controller's list.
    controller.setParameterChangesConnected(false);
    algorithm.p_size.setValue(9);
    controller.setParameterChangesConnected(true);
    // Connecting a second time must not add a second connection: the 10 below has to give one
    // "size", not two.
    controller.setParameterChangesConnected(true);
    algorithm.p_size.setValue(10);
    // "label" comes from the edit and "size" from the 10; nothing is delivered later for the 9.
    EXPECT_EQ(controller.changes, (std::vector<std::string>{"label", "size"}));
    EXPECT_EQ(controller.shownProperties().paramOr("size", 0), 10);
}

namespace {

/// Keeps its settings in its configuration, without registered parameters.
class ConfiguredOnly : public Algorithm
{
public:
    void compute() override { setStatus(Success); }
    // Reads from left to right and stops at the first failure: null gives false at once, and a
    // tree without "offset" leaves name untouched. If only "name" is missing, offset has already
    // been written.
    bool configure(const Properties* properties) override
    {
        return properties && properties->param("offset", offset) && properties->param("name", name);
    }
    using Configurable::configure;
    // Writes the same two keys that configure requires, so a tree filled here can be handed back
    // to it. The using declarations keep the base class's other overloads visible, which these
    // overrides would otherwise hide.
    void configuration(Properties* properties) const override
    {
        properties->setParam("offset", offset);
        properties->setParam("name", name);
    }
    using Configurable::configuration;

    double offset = 1.5;
    std::string name = "first";
};

} // namespace

// With no parameters to list, the panel is filled from configuration() and edits return through
// configure().
TEST(DefaultAlgorithmController, AnAlgorithmWithoutParametersShowsItsConfiguration)
{
    ensureWidgetsApplication("ConfigurationPanel");
    ConfiguredOnly algorithm;
    RecordingController controller(&algorithm, "", true, false);
    controller.init();
    PropertiesWidget* panel = controller.propertiesWidget();
    EXPECT_EQ(panel->shownValue("offset"), "1.5");
    EXPECT_EQ(panel->shownValue("name"), "first");

    // An edit configures the algorithm with the whole tree.
    ASSERT_TRUE(panel->setValueForTesting("offset", "-4"));
    // configure() needs both keys, so a tree with the edited offset alone would be refused; name
    // comes back with its old value.
    EXPECT_EQ(algorithm.offset, -4.0);
    EXPECT_EQ(algorithm.name, "first");
    EXPECT_EQ(controller.changes, (std::vector<std::string>{"offset"}));

    // A change made by the program shows once the panel is updated.
    algorithm.name = "second";
    // name is a plain member that sends no signal, so the panel cannot notice the assignment by
    // itself.
    controller.updatePropertiesWidget();
    // The widget is fetched again instead of using the earlier pointer, so the check also holds if
    // the update puts a new panel in place.
    EXPECT_EQ(controller.propertiesWidget()->shownValue("name"), "second");
    EXPECT_EQ(controller.shownProperties().paramOr<std::string>("name", ""), "second");
    // Carries out pending deleteLater() requests now, since no event loop runs in this test to do
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Covers the stored list, the table's rows and the signals separately, because pushing an entry
// changes the list but not the rows.
TEST(RecentItemsTableWidget, KeepsTheLatestEntriesInTheSettingsAndSignalsTheirPaths)
{
    ensureWidgetsApplication("RecentItems");
    const QString app = QCoreApplication::applicationName();
    const QString org = QCoreApplication::organizationName();
    RecentItemsTableWidget recent("recentThings", app, org);
    EXPECT_EQ(recent.rowCount(), 0);
    recent.pushRecentItem("one", "/a/one.yaml");
    recent.pushRecentItem("two", "/a/two.yaml");
    // The path identifies an entry: the repeated path replaces "one" and moves to the front under
    // its new name, which leaves two entries.
    recent.pushRecentItem("one again", "/a/one.yaml");
    using Items = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(recent.recentItems(), (Items{{"one again", "/a/one.yaml"}, {"two", "/a/two.yaml"}}));
    EXPECT_EQ(recent.rowCount(), 0); // shown only when asked to
    recent.updateTableContents();
    ASSERT_EQ(recent.rowCount(), 2);
    EXPECT_EQ(recent.item(1, 0)->text(), "two");

    std::vector<QString> picked, activated;
    recent.itemPicked.connect([&picked](QString path) { picked.push_back(path); });
    recent.itemActivated.connect([&activated](QString path) { activated.push_back(path); });
    // Emitted by hand in place of the mouse. The row selects the entry, and the double click in
    // column 1 still gives the path of row 0.
    emit recent.cellClicked(1, 0);
    emit recent.cellDoubleClicked(0, 1);
    // Row 5 does not exist in a table of two rows, so this click must add no path.
    emit recent.cellClicked(5, 0);
    EXPECT_EQ(picked, (std::vector<QString>{"/a/two.yaml"}));
    EXPECT_EQ(activated, (std::vector<QString>{"/a/one.yaml"}));

    // Another table of the key reads the entries back; another key has its own; at most maximumItems stay.
    EXPECT_EQ(RecentItemsTableWidget("recentThings", app, org).rowCount(), 2);
    RecentItemsTableWidget other("otherThings", app, org);
    EXPECT_EQ(other.rowCount(), 0);
    // Pushes two entries more than fit, numbered 0 to maximumItems + 1. The newest comes first, so
    // the front is maximumItems + 1 and the two oldest have no room.
    for (int i = 0; i < RecentItemsTableWidget::maximumItems + 2; ++i)
        other.pushRecentItem(QString::number(i), "/p/" + QString::number(i));
    const Items items = other.recentItems();
    ASSERT_EQ(items.size(), static_cast<size_t>(RecentItemsTableWidget::maximumItems));
    EXPECT_EQ(items.front().first, QString::number(RecentItemsTableWidget::maximumItems + 1));
}

TEST(QtHelpers, TableHeightFitsTheContentWithinTheBounds)
{
    ensureWidgetsApplication("QtHelpers");
    QTableWidget table(3, 2);
    // The bounds lie far apart, so the content alone decides the height.
    QtHelpers::tableHeightToContent(&table, 10, 4000);
    // The header, the three rows, and the frame counted at the top and at the bottom.
    const int expected = table.horizontalHeader()->sizeHint().height() + table.rowHeight(0) + table.rowHeight(1) +
                         table.rowHeight(2) + 2 * table.frameWidth();
    EXPECT_EQ(table.height(), expected);
    // The lower bound is now 50 pixels above what the content needs, so the bound wins.
    QtHelpers::tableHeightToContent(&table, expected + 50, 4000);
    EXPECT_EQ(table.height(), expected + 50);
    table.setRowCount(100);
    // A hundred rows need more than 400 pixels, so the upper bound wins.
    QtHelpers::tableHeightToContent(&table, 100, 400);
    EXPECT_EQ(table.height(), 400);
    // A null table has to be accepted; returning at all is the check.
    QtHelpers::tableHeightToContent(nullptr, 1, 2);
}

TEST(ModalDialogs, TheDialogRunnerAnswersInPlaceOfTheUserUntilReset)
{
    ensureWidgetsApplication("ModalDialogs");
    ASSERT_TRUE(ModalDialogs::exec);
    int runs = 0;
    // The replacement keeps a reference to the local runs, so it must be taken out again before
    // the test ends. It returns at once, where a modal dialog would wait for a user.
    ModalDialogs::exec = [&runs](QDialog& dialog) {
        ++runs;
        dialog.accept();
        return dialog.result();
    };
    QDialog dialog;
    EXPECT_EQ(ModalDialogs::exec(dialog), QDialog::Accepted);
    ModalDialogs::reset();
    ASSERT_TRUE(ModalDialogs::exec);
    // Still 1: the reset itself runs no dialog.
    EXPECT_EQ(runs, 1);
}

// Adding data to the window's model feeds its annotation model, but only point clouds get an
// annotation there.
TEST(MainWindowBase, DataModelAnnotatesPointCloudsAndTakesLists)
{
    MainWindowBase window;
    DataModel& model = window.dataModel();
    AnnotationModel& annotations = window.annotationModel();
    model.add(std::make_unique<PointCloud>(0, 0, "first"));
    // Plain data brings no annotation, so two objects give one.
    model.add(std::make_unique<Data>());
    ASSERT_EQ(annotations.getAll().size(), 1u);
    Annotation* first = annotations.getAll()[0];
    auto* graphic = dynamic_cast<GlPointCloud*>(first->graphic());
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->pointCloud(), model.at(0));
    EXPECT_EQ(first->data(), model.at(0));
    EXPECT_FALSE(graphic->showIn2D());

    // An empty list adds nothing and reports it with false.
    EXPECT_FALSE(model.add(OwningDataList(), "group", nullptr));
    std::vector<std::unique_ptr<Data>> items;
    items.push_back(std::make_unique<PointCloud>(0, 0, "second"));
    items.push_back(std::make_unique<Data>());
    EXPECT_TRUE(model.add(OwningDataList(std::move(items)), "group", model.at(1)));
    ASSERT_EQ(model.size(), 4u);
    // The list's items follow the two objects already there, at indices 2 and 3. Objects added
    // singly have an empty group name.
    EXPECT_EQ(model.at(2)->name(), "second");
    EXPECT_EQ(model.groupName(3), "group");
    EXPECT_EQ(model.groupName(0), "");
    // Of the four objects two are point clouds, hence two annotations.
    EXPECT_EQ(annotations.getAll().size(), 2u);

    // Annotations attach to a data object and then to one of its frames.
    EXPECT_FALSE(annotations.moveToFrame(first, 2));
    EXPECT_TRUE(annotations.move(first, model.at(1)));
    EXPECT_TRUE(annotations.moveToFrame(first, 2));
    // A negative frame is refused and leaves the 2 in place.
    EXPECT_FALSE(annotations.moveToFrame(first, -1));
    EXPECT_EQ(first->parent(), model.at(1));
    EXPECT_EQ(first->frame(), 2);
    EXPECT_TRUE(annotations.move(first, nullptr));
    // Losing the parent also drops the frame, as -1 stands for no particular frame.
    EXPECT_EQ(first->frame(), -1);
    AnnotationModel other;
    // A model moves only the annotations it holds itself.
    EXPECT_FALSE(other.move(first, model.at(1)));
    EXPECT_EQ(annotations.add(nullptr, nullptr), nullptr);
}

TEST(AnnotationModel, InteractiveObjectsAttachToDataAndFramesAndOwnTheirGraphics)
{
    MainWindowBase window;
    AnnotationModel& model = window.annotationModel();
    PointCloud image;
    PointCloud other;
    // Created with plain new because the InteractiveObject takes over deletion when its last
    // argument is true.
    auto* shown = new GlBox();
    auto* hidden = new GlBox();
    hidden->setVisible(false);
    auto* handle = new GlBox();
    // The last argument is the frame. With a parent, 2 is kept and -5 becomes -1; without a parent
    // even the valid 3 becomes -1.
    Annotation* onFrame = model.add(std::make_unique<InteractiveObject>(shown, handle, true), &image, 2);
    Annotation* everyFrame = model.add(std::make_unique<InteractiveObject>(hidden, nullptr, true), &image, -5);
    model.add(std::make_unique<InteractiveObject>(new GlBox(), nullptr, true), &other, 0);
    Annotation* loose = model.add(std::make_unique<InteractiveObject>(new GlBox(), nullptr, true), nullptr, 3);
    EXPECT_EQ(model.add(std::unique_ptr<InteractiveObject>(), &image, 0), nullptr);
    EXPECT_EQ(onFrame->graphic(), shown);
    EXPECT_EQ(onFrame->interactiveObject()->manipulator(), handle);
    EXPECT_EQ(onFrame->frame(), 2);
    EXPECT_EQ(everyFrame->frame(), -1);
    EXPECT_EQ(loose->parent(), nullptr);
    EXPECT_EQ(loose->frame(), -1);
    // The flag decides whether hidden graphics count: true lists both annotations of the image,
    // false leaves out the one whose box is invisible. The annotation of the other cloud appears
    // in neither list.
    EXPECT_EQ(model.getAnnotations(&image, true), (std::vector<Annotation*>{onFrame, everyFrame}));
    EXPECT_EQ(model.getAnnotations(&image, false), (std::vector<Annotation*>{onFrame}));
    // Null does not mean "those without a parent": the loose annotation is not returned.
    EXPECT_TRUE(model.getAnnotations(nullptr, true).empty());

    // Without ownership the graphic outlives the interactive object.
    GlBox kept;
    {
        // The box is a local variable, so ownership must stay off; with true it would be deleted
        // here and destroyed again at the end of the test.
        InteractiveObject borrowed(&kept, nullptr, false);
        EXPECT_FALSE(borrowed.ownsObjects());
    }
    kept.setVisible(false);

    // The window's selection and application controller.
    window.setSelectedData(DataList{&image, &other});
    EXPECT_EQ(window.selectedData().size(), 2u);
    window.applicationController().recordAlgorithm(nullptr, true);
    // The pair is kept as given, a null algorithm included.
    EXPECT_EQ(window.applicationController().records(), (std::vector<std::pair<Algorithm*, bool>>{{nullptr, true}}));
}

TEST(GlPointCloud, OwnsTheCloudWhenGivenItAndHidesItsLabel)
{
    auto cloud = std::make_unique<PointCloud>();
    cloud->setName("owned");
    GlPointCloud owning(std::move(cloud), true);
    // The unique_ptr was moved from and is null now, so the cloud is reachable only through the
    // graphic.
    ASSERT_NE(owning.pointCloud(), nullptr);
    EXPECT_EQ(owning.pointCloud()->name(), "owned");
    EXPECT_TRUE(owning.isPlanar());
    EXPECT_TRUE(owning.isLabelVisible());
    owning.setLabelVisible(false);
    EXPECT_FALSE(owning.isLabelVisible());
}

TEST(DisplayWidgetMulti, HidesItsOwnViews)
{
    DisplayWidgetMulti display(2, 1);
    // The display has two 2D views and one 3D view, so view3D(1) and view2D(2) are one past the
    // end and give null.
    ASSERT_NE(display.view3D(0), nullptr);
    EXPECT_EQ(display.view3D(1), nullptr);
    EXPECT_EQ(display.view2D(2), nullptr);
    GUI::View foreign;
    // A view of another display, or null, is ignored, and the foreign view does not count as
    // hidden afterwards.
    display.hideView(&foreign);
    display.hideView(nullptr);
    display.hideView(display.view3D(0));
    EXPECT_TRUE(display.isViewHidden(display.view3D(0)));
    EXPECT_FALSE(display.isViewHidden(display.view2D(0)));
    EXPECT_FALSE(display.isViewHidden(&foreign));
    display.showView(display.view3D(0));
    EXPECT_FALSE(display.isViewHidden(display.view3D(0)));
}

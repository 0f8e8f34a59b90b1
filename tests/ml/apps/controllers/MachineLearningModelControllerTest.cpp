/*
 * Drives the panel of the machine learning model algorithm through its public calls, its widgets
 * and the slots the host would call, and checks the files, parameters, tables and messages that
 * result. A test writes a small YAML configuration into a temporary folder, puts a scripted
 * algorithm behind a real controller, sets the configuration path and often calls onCompute. The
 * fixture replaces the modal dialog hooks with lambdas, so message boxes become strings in a list
 * and a dialog is answered by a callback that must be set before the path is. The algorithm is
 * declared before the controller in each test, so the controller goes first and does not outlive
 * the pointer it was given. Where the real prediction is not what a test needs, a callback on the
 * algorithm supplies point clouds, vectors or nothing instead.
 */
#include <RavelithML/apps/MachineLearningModelAlgorithm.h>
#include <RavelithML/apps/MachineLearningModelController.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>
#include <RavelithML/plugin/MLAlgorithmControllerFactory.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/ModalDialogs.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Host/RecentItemsTableWidget.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "PanelTesting.h"
#include "ml/data/TestImages.h"
#include "support/FolderHeldElsewhere.h"
#include "support/TestEngines.h"
#include "support/WritersKeptOut.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// The end of the message for a configuration without the output entry. It is compared with
// ends_with only, so the words between the message title and this sentence are left open.
constexpr const char* kMissing = "'PredictionOutput' was not specified in the configuration file.";

/// A Qt application (offscreen in the tests) whose settings go to a temporary folder; each test names the
/// application after itself, and so has its own settings file.
void ensureControllerApplication()
{
    // Function statics: the folder is made on the first call and stays until the process ends, so
    // settings written by one test remain on disk while later tests run.
    static Filesystem::TemporaryDirectory settingsFolder;
    // Set once, before the application is made below, because Qt reads this variable to find the
    // folder of its settings files on Linux.
    static const bool folderSet = setenv("XDG_CONFIG_HOME", settingsFolder.path().string().c_str(), 1) == 0;
    ASSERT_TRUE(folderSet);
    PanelTesting::ensureApplication();
    QCoreApplication::setOrganizationName("RavelithTests");
    // A test name unused before gives an empty settings file, which is why tests can expect the
    // recent list to start with no rows. Two tests of the same name in different suites would
    // share one file.
    QCoreApplication::setApplicationName(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

/// The model algorithm; when `outputs` is set, a run hands over what it makes in place of the prediction.
class ScriptedModelAlgorithm : public MachineLearningModelAlgorithm
{
public:
    explicit ScriptedModelAlgorithm(DataList data) : MachineLearningModelAlgorithm(data)
    {
        // The same input list goes to the base class and into the factory information, so the two
        // agree on the data the algorithm was made for.
        setFactoryInfo({"MachineLearningModel", "Run Model", data});
    }
    void compute() override
    {
        // Counted before the base class runs, so a run that throws is counted as well. A count of
        // 0 therefore means that compute was not even entered.
        ++runs;
        MachineLearningModelAlgorithm::compute();
    }
    OwningDataList takeOutput() override
    {
        // The real prediction is taken from the base class in either case. With a script set it is
        // dropped here, so it does not stay behind in the algorithm for a later call.
        OwningDataList predicted = MachineLearningModelAlgorithm::takeOutput();
        return outputs ? outputs() : std::move(predicted);
    }

    // Called once per takeOutput, after the run. Left empty, the real prediction passes through.
    // Lambdas given here often capture locals of the test by reference, which must live as long as
    // runs can happen.
    std::function<OwningDataList()> outputs;
    int runs = 0;
};

/// A vector output: one image of `values.size()` values per frame (frame f holds values + 10 f), of the type.
std::unique_ptr<SharedImageSet> vectorSet(const std::string& name, const std::vector<float>& values, int frames = 1,
                                          PixelType type = PixelTypes::FLOAT)
{
    // The set is filled frame by frame and handed to the caller, who becomes its owner.
    auto set = std::make_unique<SharedImageSet>();
    set->setName(name);
    for (int f = 0; f < frames; ++f)
    {
        // The vector lies along the first dimension with the others at 1: four values make an
        // image of 4 x 1 x 1 with one channel.
        auto image = TestImages::image(ImageDescriptor(type, static_cast<int>(values.size()), 1, 1, 1));
        for (size_t i = 0; i < values.size(); ++i)
        {
            // The offset tells frames apart in a table: values {1, 2, 3, 4} become 71 to 74 in
            // frame 7. Only FLOAT and UBYTE images are written; one of another type keeps the
            // content that TestImages::image gave it. For UBYTE the sum must stay within 0 to 255.
            const double value = values[i] + 10.0 * f;
            if (type == PixelTypes::FLOAT)
                static_cast<float*>(image->data())[i] = static_cast<float>(value);
            else if (type == PixelTypes::UBYTE)
                static_cast<unsigned char*>(image->data())[i] = static_cast<unsigned char>(value);
        }
        set->add(image);
    }
    return set;
}

// Takes ownership of objects of mixed types and adds them in argument order, through a fold over
// the comma operator. With no arguments the list is empty.
template <typename... T>
OwningDataList listOf(std::unique_ptr<T>... objects)
{
    OwningDataList list;
    (list.add(std::move(objects)), ...);
    return list;
}

// Read in binary mode so that comparisons are exact to the byte. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Searches the whole tree below the parent and returns the first child of type W whose text
// matches exactly, or null when there is none. W needs a text() method, as QLabel and QPushButton
// have.
template <typename W>
W* childWithText(QWidget& parent, const QString& text)
{
    for (W* child : parent.findChildren<W*>())
        if (child->text() == text)
            return child;
    return nullptr;
}

// The fixture of the controller tests: it owns the folder, the main window and the input, and
// records what the controller would have shown to a user. Its members are shared by every
// controller a test makes, so tests that loop over cases clear the messages and the dialog count
// where a case depends on them.
class ModelController : public ::testing::Test
{
protected:
    // Runs once before the first test of a suite. The derived fixture inherits it, so a process
    // that runs both suites calls the registration twice.
    static void SetUpTestSuite() { registerOperationFamily(); }

    ModelController()
    {
        ensureControllerApplication();
        // Both hooks are global and capture this fixture, which is why the destructor has to reset
        // them: a later dialog would otherwise call into a destroyed object.
        ModalDialogs::information = [this](QWidget*, const std::string& title, const std::string& text) {
            messages.push_back(title + ": " + text);
        };
        // Stands in for the event loop of a modal dialog. The dialog is counted even if no answer
        // is set, and without an answer it counts as rejected, so an unexpected dialog cannot
        // block the test run.
        ModalDialogs::exec = [this](QDialog& dialog) {
            ++dialogs;
            if (!answer)
                return static_cast<int>(QDialog::Rejected);
            answer(dialog);
            // The answer has to close the dialog by clicking a button. If it returns earlier, for
            // instance from a failed ASSERT, the result is still 0, which is QDialog::Rejected.
            return dialog.result();
        };
    }
    ~ModelController() override { ModalDialogs::reset(); }

    /// A configuration of the identity engine from "Input" to "Prediction"; extra lines go at the end.
    std::string writeConfig(const std::string& name, bool statesOutput, const std::string& extra = "")
    {
        // Leaving out the PredictionOutput line is what makes the controller open its repair
        // dialog; everything else in the text stays the same.
        std::string text = "Version: 8\nType: NeuralNetwork\nName: test model\nDescription: maps the input\n";
        if (statesOutput)
            text += "PredictionOutput: [Image]\n";
        // The extra text follows a line break and starts in column 0, so its keys are top-level
        // ones and not part of the Engine block.
        text += "PreprocessingInputFields: [Input]\nEngine:\n    Name: identity\n    ModelFile: net.bin\n"
                "    InputFields: [Input]\n    OutputFields: [Prediction]\n" +
                extra;
        // The name may contain a subfolder, such as "shared/net.yaml", but that folder has to
        // exist already.
        const std::string path = (m_folder.path() / name).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be read at once. An existing file of the name is replaced, which lets
        // loops start again from a fresh configuration.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Only builds the path; nothing is created or checked, so it serves for files that must not
    // exist as well.
    std::string inFolder(const std::string& name) const { return (m_folder.path() / name).string(); }

    /// The controller of the algorithm over the input, in the window, initialised.
    std::unique_ptr<MachineLearningModelController> makeController(ScriptedModelAlgorithm& algorithm)
    {
        // The controller keeps working with the algorithm it is given here, so the caller's
        // algorithm has to outlive the returned object. The window is set before init, as the
        // tests expect init to find the controller in its window.
        auto controller = std::make_unique<MachineLearningModelController>(&algorithm);
        controller->setMainWindow(&window);
        controller->init();
        return controller;
    }

    /// Confirms the dialog after choosing the combo's item and, when asked, checking the box.
    void confirmWith(int item, bool updateFile, std::function<void()> beforeOk = {})
    {
        // The arguments are captured by value because the dialog opens only later, when a path is
        // set or the model is run, and by then this call has returned.
        answer = [item, updateFile, beforeOk](QDialog& dialog) {
            dialog.findChild<QComboBox*>()->setCurrentIndex(item);
            // A click toggles the box, so this checks it only because the dialog opens with the
            // box unchecked, which the repair dialog test asserts.
            if (updateFile)
                dialog.findChild<QCheckBox*>()->click();
            // Runs while the dialog is open, after the choices and right before OK. Tests use this
            // moment to change or probe the surroundings between the making of the copy and the
            // writing of the file.
            if (beforeOk)
                beforeOk();
            QTest::mouseClick(childWithText<QPushButton>(dialog, "OK"), Qt::LeftButton);
        };
    }

    // Declared first, so the registration is made before the other members and undone after they
    // are gone.
    test::RegisteredTestEngines m_engines;
    Filesystem::TemporaryDirectory m_folder;
    MainWindowBase window;
    // Two frames of 4 x 3 pixels. The frame count matters where the number of outputs is compared
    // with it.
    std::shared_ptr<SharedImageSet> input = TestImages::set(2, 4, 3);
    // One entry per message box in the order they came, as "title: text".
    std::vector<std::string> messages;
    // What the user does in the next dialog. It stays set after use, so a second dialog in the
    // same test gets the same answer unless it is replaced.
    std::function<void(QDialog&)> answer;
    int dialogs = 0;
};

} // namespace

TEST_F(ModelController, TheFactoryMakesThePanelOfTheModelAlgorithm)
{
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    // The test itself neither sets a window nor calls init here, so the values below hold for a
    // controller just as the factory returns it.
    auto controller = MLAlgorithmControllerFactory().create(&algorithm);
    auto* own = dynamic_cast<MachineLearningModelController*>(controller.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->algorithm(), &algorithm);
    EXPECT_TRUE(own->title().empty());
    EXPECT_TRUE(own->expandProperties());
    EXPECT_FALSE(own->liveUpdate());
}

TEST_F(ModelController, ItsMetaObjectNamesTheClassAndItsTwoSlots)
{
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);
    // Each entry gives the index, the kind, the signature and the parameter names of a slot. The
    // signature is what string-based connections and invokeMethod look up, so renaming a slot or
    // changing its parameter type breaks such callers without a compile error.
    PanelTesting::expectControllerMetaObject(*controller, controller.get(),
                                             "Ravelith::ML::MachineLearningModelController",
                                             {{0, QMetaMethod::Slot, "onParameterChanged(std::string)", {"paramName"}},
                                              {1, QMetaMethod::Slot, "onCompute()", {}}});
}

TEST_F(ModelController, ItsSlotsInvokedByNameDoWhatTheHostsCallsDo)
{
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    // A vector instead of an image, because only vectors lead to a result table and to the button.
    algorithm.outputs = [] { return listOf(vectorSet("scores", {0.1f, 0.9f})); };
    auto controller = makeController(algorithm);
    algorithm.p_configPath.setValue(writeConfig("net.yaml", true));

    // As the host's compute button: the run, its vector in a table, the model in the recent list.
    EXPECT_TRUE(QMetaObject::invokeMethod(controller.get(), "onCompute"));
    // invokeMethod calls the slot directly when the object lives in the calling thread, so its
    // effects can be checked on the next line without running an event loop.
    EXPECT_EQ(algorithm.runs, 1);
    EXPECT_EQ(controller->computeCount(), 1);
    EXPECT_EQ(controller->resultTables().size(), 1u);
    EXPECT_FALSE(controller->addToDataButton()->isHidden());
    EXPECT_EQ(controller->recentModelsList()->rowCount(), 1);

    // As a parameter change: the tables go.
    EXPECT_TRUE(QMetaObject::invokeMethod(controller.get(), "onParameterChanged",
                                          Q_ARG(std::string, std::string("Data Mapping"))));
    // The slot only clears what the last run showed: the run count checked below stays at 1, so a
    // parameter change does not start a run.
    EXPECT_TRUE(controller->resultTables().empty());
    EXPECT_TRUE(controller->addToDataButton()->isHidden());
    EXPECT_EQ(algorithm.runs, 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ModelController, TheRepairDialogAppendsTheOutputToACopyThatTheRunUses)
{
    const std::string config = writeConfig("net.yaml", false);
    // Kept before the controller sees the file, because both the copy and the untouched file are
    // compared with it later.
    const std::string original = readFile(config);
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);

    // The ASSERT macros in this lambda leave only the lambda. The dialog then stays unanswered and
    // counts as rejected, and the checks after the call fail as well.
    answer = [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Update Model Configuration");
        EXPECT_TRUE(dialog.isModal());
        // The minimum width follows the width of the title in the dialog's own font plus 160
        // pixels, so the test holds for whatever font the platform supplies.
        EXPECT_EQ(dialog.minimumWidth(), QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle()) + 160);
        EXPECT_NE(childWithText<QLabel>(dialog, "PredictionOuput"), nullptr);
        EXPECT_NE(childWithText<QLabel>(dialog, "Update Model File"), nullptr);
        auto* kinds = dialog.findChild<QComboBox*>();
        ASSERT_NE(kinds, nullptr);
        ASSERT_EQ(kinds->count(), 2);
        EXPECT_EQ(kinds->itemText(0), "Image (for Pixelwise Models)");
        EXPECT_EQ(kinds->itemText(1), "Vector (for Imagewise Models)");
        EXPECT_FALSE(dialog.findChild<QCheckBox*>()->isChecked());
        ASSERT_NE(childWithText<QPushButton>(dialog, "Cancel"), nullptr);
        QTest::mouseClick(childWithText<QPushButton>(dialog, "OK"), Qt::LeftButton);
    };
    // Typed into the panel, as a user would.
    ASSERT_TRUE(controller->propertiesWidget()->setValueForTesting("configPath", config));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(messages.empty());

    const std::string updated = inFolder("net_updated.yaml");
    // The new entry brings its own leading line break, so it starts on a line of its own even if a
    // file lacks a final one. As this configuration does end with one, an empty line stands
    // between the old text and the entry.
    EXPECT_EQ(readFile(updated), original + "\nPredictionOutput: Image");
    EXPECT_EQ(readFile(config), original);
    // The path parameter now names the copy, and the shown field has to follow, so the panel does
    // not display one file while the run uses another.
    EXPECT_EQ(algorithm.p_configPath.value(), updated);
    EXPECT_EQ(controller->propertiesWidget()->shownValue("configPath"), updated);
    EXPECT_EQ(controller->modelLabel()->text(), "test model");
    EXPECT_EQ(controller->modelLabel()->toolTip(), "maps the input");
    EXPECT_FALSE(controller->modelLabel()->isHidden());

    controller->onCompute();
    EXPECT_EQ(algorithm.runs, 1);
    // The model reports the path it was loaded from, which proves that the run read the copy and
    // not merely that the parameter pointed to it.
    EXPECT_EQ(algorithm.model()->config().configPath(), updated);
    ASSERT_EQ(window.dataModel().size(), 1u);
    EXPECT_EQ(window.dataModel().at(0)->name(), "Prediction");

    // The copy goes with the controller.
    controller.reset();
    // The copy belongs to the controller: destroying it deletes the file, while the configuration
    // it was made from keeps its bytes.
    EXPECT_FALSE(Filesystem::Path(updated).exists());
    EXPECT_EQ(readFile(config), original);
}

TEST_F(ModelController, TheChosenKindAndTheUpdateOfTheFileItself)
{
    struct Case
    {
        int item;
        bool updateFile;
        const char* word;
    };
    // The remaining combination, item 0 without the box, is what the repair dialog test covers.
    for (const Case& c : {Case{1, false, "Vector"}, Case{0, true, "Image"}, Case{1, true, "Vector"}})
    {
        SCOPED_TRACE(c.word + std::string(c.updateFile ? " into the file" : " into the copy"));
        // Written anew for each case, because a case with the box checked has added the line to
        // the file and the next one would then find nothing to repair.
        const std::string config = writeConfig("net.yaml", false);
        const std::string original = readFile(config);
        ScriptedModelAlgorithm algorithm(DataList({input.get()}));
        auto controller = makeController(algorithm);
        confirmWith(c.item, c.updateFile);
        // A path given by the program reaches the panel too, and is set up at once.
        algorithm.p_configPath.setValue(config);
        controller->onCompute();
        const std::string line = std::string("\nPredictionOutput: ") + c.word;
        // The copy gets the line in both modes. The box decides only whether the file is changed
        // as well and which of the two paths the parameter ends up with.
        EXPECT_EQ(readFile(inFolder("net_updated.yaml")), original + line);
        EXPECT_EQ(readFile(config), c.updateFile ? original + line : original);
        EXPECT_EQ(algorithm.p_configPath.value(), c.updateFile ? config : inFolder("net_updated.yaml"));
        EXPECT_EQ(algorithm.runs, 1);
        EXPECT_TRUE(messages.empty());
        controller.reset();
        EXPECT_FALSE(Filesystem::Path(inFolder("net_updated.yaml")).exists());
        // With the controller gone only net.yaml is left, so no copy and no temporary file of the
        // update remains.
        EXPECT_EQ(Filesystem::Directory(m_folder.path()).scan().size(), 1u);
    }
}

TEST_F(ModelController, TheUpdateOfTheFileItselfReachesTheFileThatALinkLeadsToAndKeepsItsPermissions)
{
    // The configuration lies in a folder of its own, reached through a link: its file is updated and the link stays,
    // as for every file written through a link. Its owner and group stay too (any for the superuser to give).
    ASSERT_TRUE(Filesystem::Directory(m_folder.path() / "shared").create());
    const std::string shared = writeConfig("shared/net.yaml", false);
    const std::string original = readFile(shared);
    // Only the superuser may give a file to another owner. As the effective user id is 0 in this
    // branch, the owner becomes 4242; other users keep their own ids, and the checks below compare
    // before and after either way.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(::chown(shared.c_str(), ::geteuid() + 4242, ::getegid() + 4243), 0);
    }
    // A mode without access for others differs from the usual 0644 of a newly created file, so an
    // update that replaced the file without restoring its mode would show.
    ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
    struct stat before
    {
    }, after{}, link{};
    ASSERT_EQ(::stat(shared.c_str(), &before), 0);
    const std::string config = inFolder("net.yaml");
    // The target is relative and is resolved from the folder of the link, not from the working
    // directory of the test.
    ASSERT_EQ(::symlink("shared/net.yaml", config.c_str()), 0);
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);
    confirmWith(0, true);
    algorithm.p_configPath.setValue(config);
    controller->onCompute();
    EXPECT_TRUE(messages.empty()) << messages.front();
    // lstat looks at the link itself, whereas stat follows it. An update that renamed a new file
    // over the given path would leave a regular file here.
    ASSERT_EQ(::lstat(config.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(readFile(shared), original + "\nPredictionOutput: Image");
    ASSERT_EQ(::stat(shared.c_str(), &after), 0);
    // The mask keeps the permission and set-id bits and drops the file type, which st_mode holds
    // as well.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The controller is still alive here, so this also shows that the copy it makes is not put
    // into the folder the link leads to.
    EXPECT_EQ(Filesystem::Directory(m_folder.path() / "shared").scan().size(), 1u);
}

TEST_F(ModelController, CancellingLeavesNoCopyAndResetsTheConfiguration)
{
    const std::string config = writeConfig("net.yaml", false);
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);
    // Cancel is clicked and nothing is chosen, so the configuration still lacks its entry when the
    // controller goes on to set it up.
    answer = [](QDialog& dialog) { QTest::mouseClick(childWithText<QPushButton>(dialog, "Cancel"), Qt::LeftButton); };
    controller->propertiesWidget()->setValueForTesting("configPath", config);
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(Filesystem::Path(inFolder("net_updated.yaml")).exists());
    ASSERT_EQ(messages.size(), 1u);
    // Cancelling is reported like any other configuration that lacks the entry. The middle of the
    // message is left open, so only the title and the reason are fixed.
    EXPECT_TRUE(messages[0].starts_with("Run Machine Learning Model: ") && messages[0].ends_with(kMissing))
        << messages[0];
    EXPECT_EQ(algorithm.p_configPath.value(), "");
    EXPECT_EQ(controller->propertiesWidget()->shownValue("configPath"), "");
    // Not only the file is gone: the controller must also forget the copy, or it would go on
    // naming a file that no longer exists.
    EXPECT_FALSE(controller->updatedConfigurationFile().has_value());
    EXPECT_TRUE(controller->modelLabel()->isHidden());
}

TEST_F(ModelController, AUsersFileOfTheCopysNameIsNeverTouched)
{
    const std::string config = writeConfig("net.yaml", false);
    const std::string users = inFolder("net_updated.yaml");
    std::ofstream(users, std::ios::binary) << "the user's own notes\n";
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);
    confirmWith(0, false);
    controller->propertiesWidget()->setValueForTesting("configPath", config);
    // The name net_updated.yaml is taken by a file the controller did not make, so the copy gets
    // the next free name with a number.
    const std::string copy = inFolder("net_updated_2.yaml");
    EXPECT_EQ(algorithm.p_configPath.value(), copy);
    // The copy is built from the configuration, not from the user's file that happens to bear the
    // expected name.
    EXPECT_EQ(readFile(copy), readFile(config) + "\nPredictionOutput: Image");

    // A second repair (the copy no longer lacks nothing, so the file itself comes back) replaces only the copy.
    answer = [](QDialog& dialog) { QTest::mouseClick(childWithText<QPushButton>(dialog, "Cancel"), Qt::LeftButton); };
    // The parameter held the copy, so setting the original path again is a real change and starts
    // a second repair. That one is cancelled, and neither the old copy nor a new one may stay.
    controller->propertiesWidget()->setValueForTesting("configPath", config);
    EXPECT_FALSE(Filesystem::Path(copy).exists());
    controller.reset();
    // Checked after the controller is gone, because its clean-up deletes files by name and must
    // not take the user's file for its own.
    EXPECT_EQ(readFile(users), "the user's own notes\n");
}

TEST_F(ModelController, AFailedWriteLeavesTheFileAsItWasAndRunsNothing)
{
    const std::string config = writeConfig("net.yaml", false);
    const std::string original = readFile(config);
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    // The path is set before the controller exists, so no change reaches the panel and the dialog
    // opens only within onCompute below.
    algorithm.p_configPath.setValue(config); // set up when the model is run
    auto controller = makeController(algorithm);

    // Files may grow to a few bytes beyond the configuration's size only: the copy fits, the new line does not.
    struct sigaction ignore = {}, previous = {};
    // The default action of SIGXFSZ ends the process when a write passes the size limit. With the
    // signal ignored, the write fails with an error that the code under test can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved = {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The limit is lowered only when OK is about to be clicked. The added text
    // "\nPredictionOutput: Image" takes 24 bytes and just 5 are allowed beyond the original, so
    // the write of the longer file has to fail.
    confirmWith(0, true, [&original, saved] {
        rlimit limited = saved;
        // Only the soft limit changes; the hard limit keeps its value, so the process may raise
        // the soft one again without special rights.
        limited.rlim_cur = original.size() + 5;
        setrlimit(RLIMIT_FSIZE, &limited);
    });
    controller->onCompute();
    // The limit holds for the whole process, so it is lifted before the checks, whose failures may
    // write output. The signal action is restored after it, so that no write meets the limit while
    // the signal would still be fatal.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(readFile(config), original);
    EXPECT_EQ(algorithm.runs, 0);
    ASSERT_EQ(messages.size(), 1u) << messages.back();
    EXPECT_NE(messages[0].find("Run Machine Learning Model: The updated model configuration could not be written"),
              std::string::npos)
        << messages[0];
    EXPECT_EQ(algorithm.p_configPath.value(), "");
    // The failed update has to clean up at once: the controller still lives, and yet only the
    // configuration is left in the folder.
    EXPECT_EQ(Filesystem::Directory(m_folder.path()).scan().size(), 1u);
}

TEST_F(ModelController, AConfigurationInAFolderThatALiveRunHoldsIsNotUpdatedAndTheFolderIsHeldWhileItIs)
{
    const std::string config = writeConfig("net.yaml", false);
    const std::string folder = m_folder.path().string();
    for (const bool elsewhere : {true, false})
    {
        SCOPED_TRACE(elsewhere ? "held by another process" : "held by a run of this process");
        // Both holders are local to the loop body, so the folder is released at the end of each
        // case. The part after the loop relies on finding it free.
        std::optional<TestSupport::FolderHeldElsewhere> other;
        Filesystem::HeldFolder own;
        if (elsewhere)
        {
            other.emplace(folder);
            ASSERT_TRUE(other->held());
        }
        else
        {
            own = Filesystem::HeldFolder::hold(m_folder.path(), false, "the items of --out-dir");
            ASSERT_EQ(own.outcome(), Filesystem::HeldFolder::Outcome::Held) << own.error();
        }
        // Taken after the folder is held, so that anything the holder itself puts there counts in
        // both snapshots and only changes by the controller show.
        const auto before = TestSupport::contentsOf(folder);
        // The fixture outlives the cases, so the message and the dialog of an earlier one would
        // otherwise be counted again.
        messages.clear();
        dialogs = 0;
        ScriptedModelAlgorithm algorithm(DataList({input.get()}));
        auto controller = makeController(algorithm);
        confirmWith(0, true);
        controller->propertiesWidget()->setValueForTesting("configPath", config);
        // Refused before the copy is made and before the dialog asks anything.
        EXPECT_EQ(dialogs, 0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with("Run Machine Learning Model: The model configuration " + config +
                                            " could not be updated: '" + config + "' is not written: "))
            << messages[0];
        // The reason differs by holder: another process is only known as another live run, while a
        // holder in this process is named by the text it passed to hold.
        EXPECT_NE(messages[0].find(elsewhere ? "another live run holds the folder '" + folder + "' as its own"
                                             : "the folder '" + folder + "' is used by the items of --out-dir"),
                  std::string::npos)
            << messages[0];
        // A refusal has to leave the folder exactly as it was, without a copy, a temporary file or
        // a changed configuration.
        EXPECT_EQ(TestSupport::contentsOf(folder), before);
        EXPECT_EQ(algorithm.p_configPath.value(), "");
        EXPECT_EQ(algorithm.runs, 0);
    }

    // Nobody holds it: from the copy to the file's update, a run is kept out of the folder.
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);
    std::string refusal;
    // The attempt is made while the dialog is open, that is after the copy and before the file's
    // update. Only the text of the refusal is kept; the attempt itself ends with the statement.
    confirmWith(0, true, [&] { refusal = Filesystem::HeldFolder::hold(m_folder.path(), false, "a run").refusal(); });
    messages.clear();
    controller->propertiesWidget()->setValueForTesting("configPath", config);
    EXPECT_TRUE(messages.empty()) << messages.front();
    // An empty text would mean that the attempt succeeded, so the search also fails when the
    // folder was not held at all.
    EXPECT_NE(refusal.find("writes a file of its own into the folder"), std::string::npos)
        << "a run took the folder while the configuration was updated: " << refusal;
    EXPECT_EQ(algorithm.p_configPath.value(), config);
    EXPECT_NE(readFile(config).find("PredictionOutput: Image"), std::string::npos);
    // The controller still exists here, so the hold covers the update only and not the lifetime of
    // the panel.
    EXPECT_TRUE(Filesystem::HeldFolder::hold(m_folder.path(), false, "a run").usable());
}

TEST_F(ModelController, APathThatIsNeitherFileNorResourceIsRefused)
{
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);
    QWidget* panel = controller->widget();
    // isVisible is true only if the widget and its ancestors are shown, so the panel has to be
    // shown for the label checks. Other tests use isHidden, which looks at the label's own state
    // and needs no shown panel.
    panel->show();
    const std::string config = writeConfig("net.yaml", true);
    controller->propertiesWidget()->setValueForTesting("configPath", config);
    ASSERT_TRUE(controller->modelLabel()->isVisible());

    // A valid model is loaded first, so the label has something to lose when the refused path is
    // emptied.
    controller->propertiesWidget()->setValueForTesting("configPath", inFolder("missing.yaml"));
    EXPECT_EQ(messages, (std::vector<std::string>{"Run Machine Learning Model: The given model path does not exist."}));
    EXPECT_EQ(algorithm.p_configPath.value(), "");
    EXPECT_EQ(dialogs, 0);
    // The emptied path names no model, and the panel shows none, as it does when the user clears the path.
    EXPECT_FALSE(controller->modelLabel()->isVisible());
    controller->propertiesWidget()->setValueForTesting("configPath", config);
    ASSERT_TRUE(controller->modelLabel()->isVisible());
    controller->propertiesWidget()->setValueForTesting("configPath", std::string());
    EXPECT_FALSE(controller->modelLabel()->isVisible());
    // Still the one message from the missing file: clearing the path is no error and brings up
    // nothing.
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ModelController, ALongModelNameKeepsThePanelItsWidth)
{
    // A name of many words wraps within the panel; one word wider than the panel is cut, the panel keeps its width.
    const std::string words = "Segmentation of the liver and its vessels in contrast enhanced abdominal scans, "
                              "trained on the third release of the reference collection";
    // The first name can break at its spaces. The second has 300 letters and no place to break, so
    // it would force the panel wider if the label asked for its full width.
    for (const std::string& name : {words, std::string(300, 'N')})
    {
        SCOPED_TRACE(name.substr(0, 20));
        ScriptedModelAlgorithm algorithm(DataList({input.get()}));
        auto controller = makeController(algorithm);
        QWidget* panel = controller->widget();
        panel->resize(360, 480);
        panel->show();
        const std::string config = writeConfig("net.yaml", true);
        std::string text = readFile(config);
        // The 10 is the length of "test model", so exactly the old name is replaced and the rest
        // of the line stays.
        text.replace(text.find("test model"), 10, name);
        std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
        controller->propertiesWidget()->setValueForTesting("configPath", config);
        ASSERT_TRUE(messages.empty()) << messages.front();
        // Showing and filling the label only schedules the layout. The pending events have to run
        // before the sizes below are read.
        QApplication::processEvents();

        QLabel* label = controller->modelLabel();
        EXPECT_EQ(label->text().toStdString(), name);
        EXPECT_TRUE(label->isVisible());
        EXPECT_LE(panel->width(), 360);
        // The size hint is checked besides the width, because a layout with a larger minimum would
        // widen the panel at a later resize even if it fits now.
        EXPECT_LE(panel->minimumSizeHint().width(), 360);
        EXPECT_LE(label->geometry().right(), panel->width());
        if (name == words)
        {
            // Checked for the wrapped name only: a label less high than its text needs at this
            // width would hide the last lines. The unbreakable name is cut at the side, so its
            // height tells nothing.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the wrapped name is cut off";
        }
    }
}

TEST_F(ModelController, TheModelsNameAndDescriptionAreShownAsTheConfigurationWritesThemNotAsMarkup)
{
    // What Qt shows of a text of the format: markup where the format is rich text, or automatic and the text looks
    // like markup.
    const auto shown = [](const QString& text, Qt::TextFormat format) {
        if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
            return text.toStdString();
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText().toStdString();
    };
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    auto controller = makeController(algorithm);
    // Numbers the files from net1.yaml on. Each text thus gets a path of its own, and setting it
    // is a real change of the parameter.
    int files = 0;
    for (const std::string& text :
         {std::string("<b></b>"), std::string("<h1>big</h1> text"), std::string("<font color=white>hidden</font>"),
          std::string("a &lt; b"), std::string("plain & simple")})
    {
        SCOPED_TRACE(text);
        const std::string config = writeConfig("net" + std::to_string(++files) + ".yaml", true);
        std::string yaml = readFile(config);
        // Single quotes make YAML take the text literally, which holds because none of the texts
        // contains a single quote itself.
        yaml.replace(yaml.find("test model"), 10, "'" + text + "'");
        // The name and the description are replaced separately, 10 and 14 characters long. The
        // first replacement cannot disturb the second search, as no text contains "maps the
        // input".
        yaml.replace(yaml.find("maps the input"), 14, "'" + text + "'");
        std::ofstream(config, std::ios::binary | std::ios::trunc) << yaml;
        controller->propertiesWidget()->setValueForTesting("configPath", config);
        ASSERT_TRUE(messages.empty()) << messages.front();
        QLabel* label = controller->modelLabel();
        EXPECT_EQ(shown(label->text(), label->textFormat()), text);
        // A tool tip is shown as the automatic format shows it.
        EXPECT_EQ(shown(label->toolTip(), Qt::AutoText), text);
    }
}

TEST_F(ModelController, TheRecentListLoadsAndRunsModelsAndRemembersEveryRun)
{
    const std::string first = writeConfig("first.yaml", true);
    const std::string second = writeConfig("second.yaml", true);
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    // The runs give nothing, so the test sees the recent list alone, without tables or new data.
    algorithm.outputs = [] { return OwningDataList(); };
    auto controller = makeController(algorithm);
    RecentItemsTableWidget* recent = controller->recentModelsList();
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->rowCount(), 0);

    // A run that gives no output still remembers the model.
    algorithm.p_configPath.setValue(first);
    controller->onCompute();
    algorithm.p_configPath.setValue(second);
    controller->onCompute();
    EXPECT_EQ(algorithm.runs, 2);
    ASSERT_EQ(recent->rowCount(), 2);
    // The latest run stands in row 0. Column 1 holds the path and column 0 the model's name.
    EXPECT_EQ(recent->item(0, 1)->text().toStdString(), second);

    // A click loads the model without running it.
    controller->modelLabel()->clear();
    // Row 1 is the model run first. The rectangle of an item is in viewport coordinates, so the
    // click has to go to the viewport and not to the table. Both models bear the same name, and
    // only because the label was emptied before does the name below prove that it was filled
    // again.
    QTest::mouseClick(recent->viewport(), Qt::LeftButton, {}, recent->visualItemRect(recent->item(1, 0)).center());
    EXPECT_EQ(algorithm.p_configPath.value(), first);
    EXPECT_EQ(controller->modelLabel()->text(), "test model");
    EXPECT_EQ(algorithm.runs, 2);
    // A double click loads and runs it.
    recent->itemActivated.emitSignal(QString::fromStdString(second));
    // The signal carries the path, and the test emits it directly in place of a real double click.
    EXPECT_EQ(algorithm.p_configPath.value(), second);
    EXPECT_EQ(algorithm.runs, 3);

    // Typing a path leaves no entry chosen.
    recent->setCurrentCell(0, 0);
    // A row was made current just before, so the null item below shows that the typed path cleared
    // the choice.
    controller->propertiesWidget()->setValueForTesting("configPath", first);
    EXPECT_EQ(recent->currentItem(), nullptr);

    // A remembered model whose file is gone, loaded or run: one message of what is wrong, no model shown, no run.
    std::filesystem::remove(first);
    // Loading and running take different ways into the controller, and both have to end with a
    // single message, although running could report the missing file a second time.
    for (const bool run : {false, true})
    {
        SCOPED_TRACE(run);
        messages.clear();
        // Starts each case from a loaded model, so that the emptied path and the hidden label are
        // changes made by the failed load.
        controller->propertiesWidget()->setValueForTesting("configPath", second);
        ASSERT_FALSE(controller->modelLabel()->isHidden());
        if (run)
            recent->itemActivated.emitSignal(QString::fromStdString(first));
        else
            QTest::mouseClick(recent->viewport(), Qt::LeftButton, {},
                              recent->visualItemRect(recent->item(1, 0)).center());
        EXPECT_EQ(messages,
                  (std::vector<std::string>{"Run Machine Learning Model: The given model path does not exist."}));
        EXPECT_EQ(algorithm.p_configPath.value(), "");
        EXPECT_TRUE(controller->modelLabel()->isHidden());
        EXPECT_EQ(algorithm.runs, 3);
    }

    // Another list of the key reads the entries back from the settings file.
    RecentItemsTableWidget again("recentMachineLearningModels", QCoreApplication::applicationName(),
                                 QCoreApplication::organizationName());
    // The model whose file is gone is still remembered: a failed load does not remove its entry.
    ASSERT_EQ(again.rowCount(), 2);
    EXPECT_EQ(again.item(0, 0)->text(), "test model");
    EXPECT_EQ(again.item(0, 1)->text().toStdString(), second);
}

TEST_F(ModelController, NewPointCloudsAreStyledAndAttachedToTheInput)
{
    struct Case
    {
        int slices;
        int clouds;
        bool planar;
        bool frameWise;
    };
    // The input has two frames. Two clouds match them, so cloud i goes to frame i; three do not,
    // so each is attached to the whole set with frame -1. A single slice counts as planar, which
    // asks for points drawn in 2D and a hidden 3D view.
    for (const Case& c : {Case{1, 2, true, true}, Case{2, 2, false, true}, Case{1, 3, true, false}})
    {
        SCOPED_TRACE(testing::Message() << c.slices << " slices, " << c.clouds << " clouds");
        // A window for each case instead of the fixture's, so that no annotation or view state
        // carries over. It is declared before the controller and therefore outlives it.
        MainWindowBase host;
        auto images = TestImages::set(2, 4, 3, c.slices);
        ScriptedModelAlgorithm algorithm(DataList({images.get()}));
        algorithm.outputs = [&c] {
            OwningDataList list;
            for (int i = 0; i < c.clouds; ++i)
                list.add(std::make_unique<PointCloud>(0, 0, "kpt/pcl_" + std::to_string(i)));
            return list;
        };
        auto controller = std::make_unique<MachineLearningModelController>(&algorithm);
        controller->setMainWindow(&host);
        controller->init();
        // Present before the run and not made by it, so the controller must tell it apart from the
        // clouds the run adds.
        host.dataModel().add(std::make_unique<PointCloud>(0, 0, "earlier"));
        Annotation* earlier = host.annotationModel().getAll()[0];
        algorithm.p_configPath.setValue(writeConfig("net.yaml", true));
        controller->onCompute();

        const auto all = host.annotationModel().getAll();
        // One more than the run made, as the earlier cloud stays in the list.
        ASSERT_EQ(all.size(), static_cast<size_t>(c.clouds) + 1);
        for (int i = 0; i < c.clouds; ++i)
        {
            // The earlier cloud is at index 0, so the run's cloud i is found at i + 1, in the
            // order in which the run listed them.
            const Annotation* annotation = all[static_cast<size_t>(i) + 1];
            // An unchecked cast: it relies on each annotation here coming from a point cloud,
            // which holds because nothing else was added to this window.
            const auto* graphic = static_cast<const GlPointCloud*>(annotation->graphic());
            EXPECT_EQ(graphic->showIn2D(), c.planar);
            EXPECT_EQ(graphic->pointSize(), 10.0f);
            EXPECT_EQ(graphic->materialMode(), 3);
            EXPECT_EQ(graphic->name(), "kpt/pcl_" + std::to_string(i));
            EXPECT_EQ(annotation->parent(), images.get());
            // With two clouds the frames are 0 and 1. With three clouds and two frames each gives
            // -1, since there is no frame for the third.
            EXPECT_EQ(annotation->frame(), c.frameWise ? i : -1);
        }
        const auto* untouched = static_cast<const GlPointCloud*>(earlier->graphic());
        // Size, parent and name keep their initial values, so the styling reached the new clouds
        // only.
        EXPECT_EQ(untouched->pointSize(), 1.0f);
        EXPECT_EQ(earlier->parent(), nullptr);
        EXPECT_TRUE(untouched->name().empty());
        EXPECT_EQ(host.displayWidget().isViewHidden(host.displayWidget().view3D(0)), c.planar);
    }
}

// Adds to the fixture a way to read a result table as plain values, so that a whole table can be
// compared in one check.
class VectorTables : public ModelController
{
protected:
    /// The value and the font weight of each row, with the row's name.
    static std::vector<std::tuple<std::string, std::string, int, int>> rowsOf(const QTableWidget& table)
    {
        std::vector<std::tuple<std::string, std::string, int, int>> rows;
        // Gives -1 for a missing cell as well as for a cell without a font of its own, so a table
        // that sets no fonts differs from one that sets the normal weight.
        const auto weight = [](const QTableWidgetItem* item) {
            const QVariant font = item ? item->data(Qt::FontRole) : QVariant();
            return font.isValid() ? font.value<QFont>().weight() : -1;
        };
        // Column 0 has to exist in every row, while a missing value cell is written as "-" and so
        // cannot be taken for an empty text.
        for (int r = 0; r < table.rowCount(); ++r)
            rows.emplace_back(table.item(r, 0)->text().toStdString(),
                              table.item(r, 1) ? table.item(r, 1)->text().toStdString() : std::string("-"),
                              weight(table.item(r, 0)), weight(table.item(r, 1)));
        return rows;
    }
};

TEST_F(VectorTables, RowsAreNamedValuedAndTheWinningClassIsBold)
{
    using Rows = std::vector<std::tuple<std::string, std::string, int, int>>;
    // The vector's length differs between cases, so the two configured labels are met with one,
    // two and three values.
    struct Case
    {
        const char* type;
        std::vector<float> values;
        Rows expected;
    };
    // Weights 50 and 75 are QFont's normal and bold. In a tie such as {0.5, 0.5} the first row
    // wins. The configuration names two labels, so a third value falls back to "Label 3", counted
    // from 1. A regression has no winner and sets no fonts, hence -1. One third appears as
    // 0.333333, with six significant digits.
    const std::vector<Case> cases = {
        {"Classification",
         {0.2f, 0.7f, 0.1f},
         {{"a", "0.2", 50, 50}, {"b", "0.7", 75, 75}, {"Label 3", "0.1", 50, 50}}},
        {"Classification", {0.5f, 0.5f}, {{"a", "0.5", 75, 75}, {"b", "0.5", 50, 50}}},
        {"Regression", {0.2f, 0.7f, 0.1f}, {{"a", "0.2", -1, -1}, {"b", "0.7", -1, -1}, {"Label 3", "0.1", -1, -1}}},
        {"Classification", {1.f / 3.f}, {{"a", "0.333333", 75, 75}}},
        // A value that is not a number wins over nothing, wherever it stands.
        {"Classification",
         {std::numeric_limits<float>::quiet_NaN(), 0.7f, 0.2f},
         {{"a", "nan", 50, 50}, {"b", "0.7", 75, 75}, {"Label 3", "0.2", 50, 50}}},
        {"Classification",
         {0.2f, std::numeric_limits<float>::quiet_NaN(), 0.7f},
         {{"a", "0.2", 50, 50}, {"b", "nan", 50, 50}, {"Label 3", "0.7", 75, 75}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type + std::to_string(c.values.size()));
        ScriptedModelAlgorithm algorithm(DataList({input.get()}));
        algorithm.outputs = [&c] { return listOf(vectorSet("Prediction", c.values)); };
        auto controller = makeController(algorithm);
        // The labels are listed under "Prediction", the name of the scripted vector. The same name
        // is the key of the table and the header of its first column.
        algorithm.p_configPath.setValue(writeConfig("net.yaml", true,
                                                    std::string("PredictionType: [") + c.type +
                                                        "]\nLabelNames:\n    Prediction: [a, b]\n"));
        controller->onCompute();
        ASSERT_EQ(controller->resultTables().size(), 1u);
        const QTableWidget& table = *controller->resultTables().at("Prediction");
        EXPECT_EQ(table.horizontalHeaderItem(0)->text(), "Prediction");
        EXPECT_EQ(table.horizontalHeaderItem(1)->text(), "Value");
        EXPECT_FALSE(table.isHidden());
        EXPECT_EQ(rowsOf(table), c.expected);
    }
}

TEST_F(VectorTables, TheTableFollowsTheFocusedFrameOfTheInput)
{
    auto frames = TestImages::set(10, 4, 3);
    struct Case
    {
        PixelType type;
        bool valued;
    };
    // The two types that vectorSet fills are expected to show values; the third is expected to
    // give rows with names and no value cells.
    for (const Case& c : {Case{PixelTypes::FLOAT, true}, Case{PixelTypes::UBYTE, true}, Case{PixelTypes::SHORT, false}})
    {
        SCOPED_TRACE(c.type);
        // The input is shared by the cases and keeps the focus of the last one, so it is set back
        // before the next run.
        frames->setFocus(0);
        ScriptedModelAlgorithm algorithm(DataList({frames.get()}));
        // The vector has fewer frames than the input.
        algorithm.outputs = [&c] { return listOf(vectorSet("scores", {1, 2, 3, 4}, 8, c.type)); };
        auto controller = makeController(algorithm);
        algorithm.p_configPath.setValue(writeConfig("net.yaml", true));
        controller->onCompute();
        const QTableWidget& table = *controller->resultTables().at("scores");
        ASSERT_EQ(table.rowCount(), 4);
        EXPECT_EQ(table.item(3, 0)->text(), "Label 4");
        frames->setFocus(7);
        if (!c.valued)
        {
            EXPECT_EQ(table.item(0, 1), nullptr);
            continue;
        }
        // Frame 7 is the vector's last: its first value is 1 + 10 * 7 = 71 and its fourth 4 + 70 =
        // 74.
        EXPECT_EQ(table.item(0, 1)->text(), "71");
        EXPECT_EQ(table.item(3, 1)->text(), "74");
        // The input has ten frames and the vector eight. Focusing frame 9 must not read past the
        // vector's end, and the table goes on showing the values of frame 7.
        frames->setFocus(9);
        EXPECT_EQ(frames->focus(), 9);
        EXPECT_EQ(table.item(3, 1)->text(), "74");
    }
}

TEST_F(VectorTables, VectorsWaitForTheButtonWhileImagesArriveAtOnce)
{
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    // Numbers the runs in the image names, so the data model shows which run an image came from.
    int run = 0;
    algorithm.outputs = [&run] {
        ++run;
        auto owned = std::make_unique<SharedImageSet>();
        owned->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 1, 1)));
        owned->setName("image " + std::to_string(run));
        // The vector comes before the image in the list, so the image must be passed on at once
        // although an object ahead of it is held back.
        return listOf(vectorSet("scores", {0.1f, 0.9f}), std::move(owned));
    };
    auto controller = makeController(algorithm);
    QPushButton* button = controller->addToDataButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Add Vector Predictions to Data Widget");
    EXPECT_TRUE(button->isHidden());
    algorithm.p_configPath.setValue(writeConfig("net.yaml", true));

    // Two runs without a click in between. The images of both arrive, and the vectors of both must
    // wait rather than the later replacing the earlier.
    controller->onCompute();
    controller->onCompute();
    DataModel& data = window.dataModel();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data.at(0)->name(), "image 1");
    EXPECT_EQ(data.at(1)->name(), "image 2");
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(button->isEnabled());
    // The table is replaced by the second run, since both vectors have the same name, although two
    // vectors are waiting.
    EXPECT_EQ(controller->resultTables().size(), 1u);

    QTest::mouseClick(button, Qt::LeftButton);
    // One click adds both waiting vectors, which takes the count from 2 to 4.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data.at(2)->name(), "scores");
    EXPECT_EQ(data.at(3)->name(), "scores");
    // Nothing is waiting any more. The disabled button ignores the second click, so the vectors
    // are not added twice.
    EXPECT_FALSE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(data.size(), 4u);

    // A parameter change removes the tables and hides the button; so does a run.
    controller->onParameterChanged("Data Mapping");
    EXPECT_TRUE(controller->resultTables().empty());
    EXPECT_TRUE(button->isHidden());
    // Shows the button again first, so that the run without output below has something to hide.
    controller->onCompute();
    EXPECT_FALSE(button->isHidden());
    algorithm.outputs = [] { return OwningDataList(); };
    controller->onCompute();
    EXPECT_TRUE(controller->resultTables().empty());
    EXPECT_TRUE(button->isHidden());
}

TEST_F(VectorTables, TheShownPanelDrawsItsTable)
{
    ScriptedModelAlgorithm algorithm(DataList({input.get()}));
    algorithm.outputs = [] { return listOf(vectorSet("Prediction", {0.2f, 0.7f, 0.1f})); };
    auto controller = makeController(algorithm);
    // Here the labels are one plain list rather than a list per output name. They are fewer than
    // the three values, so the drawn table also has a row with a fallback name.
    algorithm.p_configPath.setValue(writeConfig("net.yaml", true,
                                                "PredictionType: [Classification]\nLabelNames: [benign, malignant]\n"));
    controller->onCompute();
    QWidget* panel = controller->widget();
    panel->resize(420, 640);
    panel->show();
    // Lets the layout and the first painting happen before the picture is taken.
    QApplication::processEvents();
    const QPixmap shot = panel->grab();
    // grab renders the widget into a pixmap that counts device pixels, so the sizes agree at a
    // device pixel ratio of 1.
    EXPECT_EQ(shot.size(), panel->size());
    EXPECT_TRUE(PanelTesting::isVaried(shot.toImage()));
    // Left for people to look at.
    const std::filesystem::path folder(RAVELITH_TEST_OUTPUT_DIR);
    // Makes the folder with its parents and does nothing if it exists already. Without it the save
    // below would fail in a fresh build folder.
    std::filesystem::create_directories(folder);
    // Qt picks the image format from the file's suffix, and save returns false if the file cannot
    // be written.
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / "MachineLearningModelController.png").string())));
}

/*
 * Exercises the classes standing in for the host application: views and their objects, display
 * handlers, the algorithm controller, progress window and modal dialogs. Small local classes feed
 * them predictable behaviour, such as an algorithm whose outputs are numbered by run and a
 * controller that drops every second one. A compute passes from the controller to the algorithm,
 * through postprocessing, and into the data model if one is set. Tests that create widgets first
 * make sure the Qt application exists, because Qt cannot build a widget without it.
 */
#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlObject.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/DataDisplayHandler.h>
#include <Ravelith/Host/DataModel.h>
#include <Ravelith/Host/DefaultAlgorithmController.h>
#include <Ravelith/Host/IoController.h>
#include <Ravelith/Host/ModalDialogs.h>
#include <Ravelith/Host/ProgressDialog.h>
#include <Ravelith/Host/View.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/HostApplicationTesting.h"

using namespace Ravelith;

namespace {

/// Makes sure the host's Qt application exists (offscreen in the tests); it lives until the process ends.
void ensureApplication()
{
    HostApplicationTesting::ensureApplication("test_platform_Host");
}

/// Outputs a cloud named "run N" per compute; one parameter "size".
class CountingAlgorithm : public Algorithm
{
public:
    void compute() override
    {
        // Counted before the name is built, so the first output is called "run 1".
        ++runs;
        output = std::make_unique<PointCloud>(0, 0, "run " + std::to_string(runs));
        setStatus(Success);
    }
    OwningDataList takeOutput() override { return handOver(output); }
    // Reports the current member value, so a test can change size directly and see whether the
    // panel picks it up.
    void configuration(Properties* properties) const override { properties->setParam("size", size); }

    int runs = 0;
    int size = 3;
    std::unique_ptr<PointCloud> output;
};

/// Keeps only outputs whose name ends in an odd digit.
class FilteringController : public DefaultAlgorithmController
{
public:
    using DefaultAlgorithmController::DefaultAlgorithmController;

protected:
    void postprocessOutput(OwningDataList& output) override
    {
        ++postprocessed;
        // Takes the last character as a digit: "run 2" gives 2, which is even, so the list is
        // emptied. The list must hold an entry and the name must not be empty, as both are
        // accessed directly.
        if (output[0] && (output[0]->name().back() - '0') % 2 == 0)
            output.clear();
    }

public:
    int postprocessed = 0;
};

// Minimal handler that accepts one kind of data, so the factory's choice depends on nothing but
// the kind and the registration.
class Recorder : public DataDisplayHandler
{
public:
    explicit Recorder(Data::Kind kind) : m_kind(kind) {}
    // The null check comes first because the factory is also asked for a handler for no data.
    bool handlesType(const Data* data) const override { return data && data->kind() == m_kind; }
    bool canBeShownInView(const Data*, const GUI::View&) const override { return true; }
    void show(Data*, GUI::View&) override {}
    void hide(Data*, GUI::View&) override {}

private:
    Data::Kind m_kind;
};

} // namespace

TEST(GlViews, ObjectsAndViewsForgetEachOtherWhenDestroyed)
{
    // View and cloud are held by pointer so that each can be destroyed in the middle of the test,
    // while the other side still refers to it.
    auto view = std::make_unique<GlView>();
    GlSliceView other;
    auto cloud = std::make_unique<GlPointCloud>(nullptr, true);
    GlBox box;
    view->addObject(cloud.get());
    // Adding the same object twice is counted twice in the view, but the object lists that view
    // once.
    view->addObject(cloud.get());
    view->addObject(&box);
    view->addObject(nullptr);
    other.addObject(cloud.get());
    EXPECT_EQ(view->count(cloud.get()), 2);
    EXPECT_EQ(cloud->views(), (std::vector<GlView*>{view.get(), &other}));

    // Destroying the object must remove both of its entries from the first view and the single one
    // from the other; otherwise the views would keep dangling pointers.
    cloud.reset();
    EXPECT_EQ(view->objects(), (std::vector<GlObject*>{&box}));
    EXPECT_TRUE(other.objects().empty());

    // The opposite direction: the box outlives the view and must drop its pointer to it.
    view.reset();
    EXPECT_TRUE(box.views().empty());
    // The box was never added to this view, so there is nothing to remove.
    EXPECT_FALSE(other.removeObject(&box));

    other.addObject(&box);
    EXPECT_TRUE(other.removeObject(&box));
    EXPECT_FALSE(other.contains(&box));
    EXPECT_TRUE(box.views().empty());
}

TEST(GlViews, SliceViewSwitchesTo3DAndViewRecordsData)
{
    GlSliceView slice;
    EXPECT_FALSE(slice.is3D());
    slice.set3D(true);
    EXPECT_TRUE(slice.is3D());

    GUI::View bare;
    EXPECT_EQ(bare.glView(), nullptr);
    PointCloud cloud;
    GUI::View view(std::make_unique<GlVolumeView>());
    EXPECT_NE(dynamic_cast<GlVolumeView*>(view.glView()), nullptr);
    view.showData(&cloud);
    view.hideData(&cloud);
    // Showing and hiding are recorded separately; hiding does not take the cloud out of the shown
    // list.
    EXPECT_EQ(view.shownData(), (std::vector<Data*>{&cloud}));
    EXPECT_EQ(view.hiddenData(), (std::vector<const Data*>{&cloud}));
}

TEST(DataDisplayHandlerFactory, KeepsOrderRefusesDuplicatesAndFindsByType)
{
    DataDisplayHandlerFactory factory;
    EXPECT_TRUE(factory.registerHandler("points", std::make_unique<Recorder>(Data::POINTSET)));
    EXPECT_TRUE(factory.registerHandler("meshes", std::make_unique<Recorder>(Data::MESH)));
    EXPECT_TRUE(factory.registerHandler("more points", std::make_unique<Recorder>(Data::POINTSET)));
    // Remembered before the refused registrations, so the later checks can tell that the original
    // handler stayed in place.
    auto* first = factory.handler("points");
    // A name already taken is refused even though the new handler is for another kind of data.
    EXPECT_FALSE(factory.registerHandler("points", std::make_unique<Recorder>(Data::MESH)));
    EXPECT_FALSE(factory.registerHandler("", std::make_unique<Recorder>(Data::MESH)));
    EXPECT_FALSE(factory.registerHandler("null", nullptr));
    EXPECT_EQ(factory.names(), (std::vector<std::string>{"points", "meshes", "more points"}));

    PointCloud cloud;
    Data other;
    // Two handlers accept point sets; the one registered earlier wins.
    EXPECT_EQ(factory.handlerFor(&cloud), first);
    EXPECT_EQ(factory.handlerFor(&other), nullptr);
    EXPECT_EQ(factory.handlerFor(nullptr), nullptr);
    EXPECT_EQ(factory.handler("unknown"), nullptr);

    // Ownership comes back to the caller, and the temporary pointer destroys the handler at the
    // end of this statement. After that, first must not be dereferenced.
    EXPECT_EQ(factory.unregisterHandler("points").get(), first);
    // With the first one gone, the lookup falls through to the next handler that accepts the
    // cloud.
    EXPECT_EQ(factory.handlerFor(&cloud), factory.handler("more points"));
    EXPECT_EQ(factory.unregisterHandler("points"), nullptr);
}

TEST(DefaultAlgorithmController, PanelParametersAndComputeIntoTheDataModel)
{
    ensureApplication();
    CountingAlgorithm algorithm;
    DataModel model;
    // Algorithm and model are handed over as plain pointers; declared earlier, they outlive the
    // controller. The two flags are expanded properties and live update.
    FilteringController controller(&algorithm, "Counting", true, false);
    controller.setDataModel(&model);
    EXPECT_EQ(controller.title(), "Counting");
    EXPECT_TRUE(controller.expandProperties());
    EXPECT_FALSE(controller.liveUpdate());
    ASSERT_NE(controller.widget(), nullptr);
    EXPECT_NE(controller.layout(), nullptr);
    EXPECT_EQ(controller.widget()->windowTitle().toStdString(), "Counting");

    controller.init();
    EXPECT_TRUE(controller.isInitialized());
    // The fallback of 0 differs from the real value, so a parameter missing from the panel would
    // fail here.
    EXPECT_EQ(controller.shownProperties().paramOr("size", 0), 3);

    // Output of the first run reaches the model, that of the second is dropped by the controller.
    controller.onCompute();
    controller.onCompute();
    // Postprocessing ran for both outputs, including the one it threw away.
    EXPECT_EQ(controller.postprocessed, 2);
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(model.at(0)->name(), "run 1");

    // Without live updates, a parameter change only refreshes the panel.
    algorithm.size = 5;
    controller.onParameterChanged("size");
    EXPECT_EQ(controller.shownProperties().paramOr("size", 0), 5);
    // Still the two explicit computes: the change added no run.
    EXPECT_EQ(algorithm.runs, 2);
}

TEST(DefaultAlgorithmController, LiveUpdateComputesOnParameterChange)
{
    ensureApplication();
    CountingAlgorithm algorithm;
    DataModel model;
    DefaultAlgorithmController controller(&algorithm, "", false, true);
    controller.setDataModel(&model);
    // No explicit compute is made here; the parameter change alone must start the run and deliver
    // its output.
    controller.onParameterChanged("size");
    EXPECT_EQ(algorithm.runs, 1);
    EXPECT_EQ(model.size(), 1u);

    // Without a data model the output is dropped.
    controller.setDataModel(nullptr);
    controller.onCompute();
    EXPECT_EQ(model.size(), 1u);
    // The algorithm still runs without a model, so the count rises to 2 while the model stays at
    // one item.
    EXPECT_EQ(controller.computeCount(), 2);
}

TEST(IoController, KeepsAlgorithmAndFlags)
{
    // A missing algorithm is accepted and handed back as null.
    IoController controller(nullptr, true, false);
    EXPECT_EQ(controller.algorithm(), nullptr);
    EXPECT_TRUE(controller.showOptions());
    EXPECT_FALSE(controller.closeAfterCompute());
}

TEST(ProgressDialog, FramelessWindowShowsTheLastTaskAndCancels)
{
    ensureApplication();
    ProgressDialog dialog;
    QWidget* window = dialog.widget();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window->isVisible());
    dialog.show();
    EXPECT_TRUE(window->isVisible());

    auto* label = window->findChild<QLabel*>();
    auto* bar = window->findChild<QProgressBar*>();
    // Stops the test if either child is missing, since both are dereferenced below.
    ASSERT_TRUE(label && bar);
    {
        // A task is shown for as long as its object lives, so the blocks here set the nesting:
        // when an inner one ends, the outer text and step return.
        Progress::Task outer(&dialog, 10, "outer");
        outer.setCurrentStep(4);
        EXPECT_EQ(label->text(), "outer");
        EXPECT_EQ(bar->maximum(), 10);
        EXPECT_EQ(bar->value(), 4);
        {
            Progress::Task inner(&dialog, 3, "inner");
            inner.setCurrentStep(2);
            EXPECT_EQ(label->text(), "inner");
            EXPECT_EQ(bar->value(), 2);
        }
        // A description is shown as it is written, whatever markup the names in it look like.
        for (const char* text : {"Writing <b>scan</b>.nii.gz", "Loading <font color=white>a</font>", "a &lt; b"})
        {
            Progress::Task named(&dialog, 1, text);
            const QString shown = label->text();
            // A label displays its text literally if its format is plain or the text does not look
            // like rich text. Otherwise it would be rendered, so the else branch renders it the
            // same way and compares what a user would read, which lets an escaped text pass as
            // well.
            if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(shown))
                EXPECT_EQ(shown.toStdString(), text);
            else
            {
                QTextDocument document;
                document.setHtml(shown);
                EXPECT_EQ(document.toPlainText().toStdString(), text);
            }
        }
        // The tasks of the loop ended with their iterations, so the outer task is back with its
        // step 4.
        EXPECT_EQ(label->text(), "outer");
        EXPECT_EQ(bar->value(), 4);

        // The window's button cancels the work.
        QPushButton* cancel = nullptr;
        // Picks the button by its caption, so its place among the window's children does not
        // matter.
        for (auto* button : window->findChildren<QPushButton*>())
            if (button->text() == "Cancel")
                cancel = button;
        ASSERT_NE(cancel, nullptr);
        EXPECT_FALSE(outer.wasCanceled());
        cancel->click();
        EXPECT_TRUE(outer.wasCanceled());
    }
    // With the last task gone, the label is cleared.
    EXPECT_EQ(label->text(), "");
}

TEST(ModalDialogs, HooksStandInForQtsDialogsUntilReset)
{
    EXPECT_TRUE(ModalDialogs::getExistingDirectory && ModalDialogs::information && ModalDialogs::warning &&
                ModalDialogs::question);
    std::vector<std::string> shown;
    // The hooks are global function objects, and this one captures a local by reference. It has to
    // be replaced before the test returns, which the reset below does.
    ModalDialogs::warning = [&](QWidget* parent, const std::string& title, const std::string& text) {
        EXPECT_EQ(parent, nullptr);
        shown.push_back(title + ": " + text);
    };
    ModalDialogs::question = [](QWidget*, const std::string&, const std::string&) { return true; };
    ModalDialogs::warning(nullptr, "Title", "Text");
    EXPECT_TRUE(ModalDialogs::question(nullptr, "Q", "?"));
    EXPECT_EQ(shown, std::vector<std::string>{"Title: Text"});

    // Qt's own calls are back (a plain function, no longer the test's answer).
    using MessageCall = void (*)(QWidget*, const std::string&, const std::string&);
    // A function object gives out its target only if the requested type matches the stored one
    // exactly. A lambda has a type of its own, so asking for a plain function pointer yields null
    // while the test's hook is installed.
    EXPECT_EQ(ModalDialogs::warning.target<MessageCall>(), nullptr);
    ModalDialogs::reset();
    EXPECT_NE(ModalDialogs::warning.target<MessageCall>(), nullptr);
    EXPECT_NE(ModalDialogs::question.target<bool (*)(QWidget*, const std::string&, const std::string&)>(), nullptr);
}

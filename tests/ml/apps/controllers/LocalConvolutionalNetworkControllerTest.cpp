/*
 * Exercises the panel that lets a user place a centre point or drag a cropping box, and checks
 * that both end up in the algorithm's centre and ROI and in the panel's editors. Selecting a
 * centre blocks in an event loop until the point is let go, so the tests queue the user's actions
 * on timers before they start the selection. The box needs no such wait: it stays in the views and
 * writes on every change. The last part covers a wait that is interrupted and slots that are
 * reached through Qt's meta-object system.
 */
#include <RavelithML/apps/LocalConvolutionalNetworkController.h>
#include <RavelithML/modelalgorithms/LocalConvolutionalNetworkAlgorithm.h>
#include <RavelithML/plugin/MLAlgorithmControllerFactory.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPoint.h>
#include <Ravelith/Host/DisplayWidgetMulti.h>
#include <Ravelith/Host/InteractiveCroppingBox.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/ModalDialogs.h>
#include <Ravelith/Host/PointBasedAnnotationManipulator.h>
#include <Ravelith/Host/PropertiesWidget.h>
#include <Ravelith/Host/View.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "PanelTesting.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

using Manipulator = PointBasedAnnotationManipulator;

/// A float image set of one image, placed away from the origin so that world and pixel positions differ.
std::shared_ptr<SharedImageSet> regionInput(int width, int height, int slices,
                                            const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, width, height, slices, 1));
    img->setSpacing(spacing);
    // Only a translation is set, so the axes stay aligned and an extent in the world is simply
    // voxels times spacing.
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(5, -3, 2);
    img->setMatrixToWorld(toWorld);
    return std::make_shared<SharedImageSet>(img);
}

// Reads the value the panel holds, not the algorithm's. A missing property gives -99 on each axis,
// which cannot be mistaken for the zero of an unset centre or ROI.
Eigen::Vector3d shown(const DefaultAlgorithmController& controller, const std::string& name)
{
    return controller.shownProperties().paramOr<Eigen::Vector3d>(name, Eigen::Vector3d::Constant(-99));
}

/// Runs the function once the event loop of the controller's wait gets to it.
void later(int ms, std::function<void()> function)
{
    // The call returns at once and the function runs only when an event loop spins. Whatever it
    // captures by reference must still exist then.
    QTimer::singleShot(ms, std::move(function));
}

// Keeps tests from stopping at a message box by counting messages instead, and gives access to
// what the views draw.
class LocalNetworkPanel : public ::testing::Test
{
protected:
    LocalNetworkPanel()
    {
        PanelTesting::ensureApplication();
        // The replacement captures the fixture, so the destructor has to reset the dialogs;
        // otherwise a later message would reach a destroyed object.
        ModalDialogs::information = [this](QWidget*, const std::string&, const std::string&) { ++messages; };
        ModalDialogs::warning = ModalDialogs::information;
    }
    ~LocalNetworkPanel() override { ModalDialogs::reset(); }

    std::unique_ptr<LocalConvolutionalNetworkController> makeController(LocalConvolutionalNetworkAlgorithm& algorithm)
    {
        auto controller = std::make_unique<LocalConvolutionalNetworkController>(&algorithm);
        controller->setMainWindow(&window);
        controller->init();
        return controller;
    }

    /// The objects every view of the window draws.
    std::vector<std::vector<GlObject*>> drawn() const
    {
        // One list per view of the first group, in the view's own order. Tests compare whole
        // lists, so a leftover object fails them as much as a missing one.
        std::vector<std::vector<GlObject*>> objects;
        // The cast is there because this method is const while the display widget is fetched from
        // a window that is not.
        for (GUI::View* view : const_cast<MainWindowBase&>(window).displayWidget().views(0))
            objects.push_back(view->glView()->objects());
        return objects;
    }

    MainWindowBase window;
    int messages = 0;
};

} // namespace

TEST_F(LocalNetworkPanel, InitAppendsTheTwoButtonsBelowTheParameters)
{
    auto input = regionInput(8, 6, 4);
    LocalConvolutionalNetworkAlgorithm algorithm(input.get());
    auto controller = makeController(algorithm);
    EXPECT_EQ(controller->title(), "");
    EXPECT_TRUE(controller->expandProperties());
    EXPECT_FALSE(controller->liveUpdate());
    EXPECT_EQ(controller->viewGroup(), window.displayWidget().viewGroup(0));
    EXPECT_EQ(controller->view2D(), window.displayWidget().view2D(0));

    QLayout* layout = controller->layout();
    ASSERT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget(), controller->propertiesWidget());
    EXPECT_EQ(layout->itemAt(1)->widget(), controller->centerButton());
    EXPECT_EQ(layout->itemAt(2)->widget(), controller->roiButton());
    EXPECT_EQ(controller->centerButton()->text(), "Select Center");
    EXPECT_EQ(controller->roiButton()->text(), "Select ROI");
    // Point and box do not exist until their button is pressed for the first time.
    EXPECT_EQ(controller->centerPoint(), nullptr);
    EXPECT_EQ(controller->roiBox(), nullptr);

    // The panel as the user sees it.
    QWidget* panel = controller->widget();
    // The geometry read further down is valid only once the panel is shown and the pending layout
    // events are processed.
    panel->resize(360, 420);
    panel->show();
    QApplication::processEvents();
    const QPixmap shot = panel->grab();
    EXPECT_EQ(shot.size(), panel->size());
    EXPECT_TRUE(PanelTesting::isVaried(shot.toImage()));
    const QRect parameters = controller->propertiesWidget()->geometry();
    const QRect center = controller->centerButton()->geometry();
    const QRect roi = controller->roiButton()->geometry();
    EXPECT_TRUE(controller->centerButton()->isVisible());
    // QRect's bottom is the last row inside the rectangle: a widget at 0 with height 30 has bottom
    // 29. Widgets that touch therefore pass this check, and widgets that overlap by two rows or
    // more fail it.
    EXPECT_GE(center.top(), parameters.bottom());
    EXPECT_GE(roi.top(), center.bottom());
    EXPECT_LE(roi.bottom(), panel->height());
    const std::filesystem::path folder(RAVELITH_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / "LocalConvolutionalNetworkController.png").string())));
}

TEST_F(LocalNetworkPanel, TheCenterPointGoesWhereTheInputIsShownAndSetsTheCenter)
{
    struct Case
    {
        int height, slices;
        bool is2D;
    };
    // The third case has one slice but also just one row, and such an image does not count as 2-D.
    for (const Case& c : {Case{6, 1, true}, Case{6, 4, false}, Case{1, 1, false}})
    {
        SCOPED_TRACE(testing::Message() << c.height << " rows, " << c.slices << " slices");
        MainWindowBase host;
        auto input = regionInput(8, c.height, c.slices);
        LocalConvolutionalNetworkAlgorithm algorithm(input.get());
        LocalConvolutionalNetworkController controller(&algorithm);
        EXPECT_EQ(controller.is2DInput(), c.is2D);
        controller.setMainWindow(&host);
        controller.init();

        // All three numbers are exact in binary floating point, so the centre can be compared for
        // equality.
        const Eigen::Vector3d placed(1.5, -2.0, 3.25);
        bool seenWaiting = false;
        // This must be queued before onSelectCenter, which does not return until the point has
        // been let go.
        later(20, [&] {
            LocalConvolutionalNetworkController::CenterPoint* point = controller.centerPoint();
            ASSERT_NE(point, nullptr);
            // Kept in a flag and checked after the wait, which also proves that this function ran
            // at all.
            seenWaiting = controller.isWaitingForCenter() && !controller.centerButton()->isEnabled() &&
                          !controller.roiButton()->isEnabled();
            EXPECT_TRUE(point->object()->color().isApprox(Eigen::Vector3d(0.136, 0.418, 0.527)));
            // Shown only where the input is: the first slice view for 2-D input, every view of the group else.
            for (GUI::View* view : host.displayWidget().views(0))
                EXPECT_EQ(view->glView()->contains(point->object()), !c.is2D || view == host.displayWidget().view2D(0));
            EXPECT_TRUE(host.displayWidget().view2D(0)->glView()->contains(point->manipulator()));
            // The user puts the point down and drags it on; the wait lasts until the point is let go.
            EXPECT_TRUE(point->manipulator()->click(Eigen::Vector3d::Zero()));
            // Pressing before the event loop gets control again keeps the wait going after the
            // click.
            EXPECT_TRUE(point->manipulator()->press(0));
            EXPECT_TRUE(point->manipulator()->drag(placed));
            // The release comes from a second timer, so the event loop turns in between and the
            // check can show that the drag alone has not ended the wait.
            later(20, [&] {
                EXPECT_TRUE(controller.isWaitingForCenter());
                EXPECT_TRUE(controller.centerPoint()->manipulator()->release());
            });
        });
        controller.onSelectCenter();
        EXPECT_TRUE(seenWaiting);
        EXPECT_FALSE(controller.isWaitingForCenter());
        EXPECT_TRUE(controller.centerButton()->isEnabled());
        EXPECT_TRUE(controller.roiButton()->isEnabled());
        EXPECT_EQ(algorithm.center(), placed);
        EXPECT_TRUE(shown(controller, "Center").isApprox(placed));
        EXPECT_EQ(controller.propertiesWidget()->shownValue("Center"),
                  controller.shownProperties().paramText("Center"));
        // The point writes the centre only; the ROI keeps its initial zero.
        EXPECT_EQ(algorithm.roi(), Eigen::Vector3d::Zero());
    }
}

TEST_F(LocalNetworkPanel, TheBoxStartsAroundTheImageAndEveryChangeWritesCenterAndROI)
{
    // The spacing differs on each axis, so a swapped axis or a forgotten spacing changes the
    // result.
    auto input = regionInput(8, 6, 4, Eigen::Vector3d(2.0, 1.0, 0.5));
    const SharedImage& image = *input->get(0);
    LocalConvolutionalNetworkAlgorithm algorithm(input.get());
    auto controller = makeController(algorithm);
    controller->roiButton()->click();

    InteractiveCroppingBox* box = controller->roiBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->image(), &image);
    // Zero offsets on both sides mean that nothing is cropped and the box spans the whole image.
    EXPECT_EQ(box->cropOffsets().first, Eigen::Vector3i::Zero());
    EXPECT_EQ(box->cropOffsets().second, Eigen::Vector3i::Zero());
    EXPECT_EQ(box->box()->lineWidth(), 3.0f);
    for (const auto& objects : drawn())
        EXPECT_EQ(objects, (std::vector<GlObject*>{box->box()}));

    struct Change
    {
        // `lower` and `upper` are the voxels cut from each side, `extent` is what remains and
        // `position` is the pixel expected as centre.
        Eigen::Vector3i lower, upper, position, extent;
    };
    // The centre pixel is the lower offset plus half the extent, rounded down. For the 8 x 6 x 4
    // image, cutting (5, 0, 3) and (0, 4, 0) leaves (3, 2, 1), and the centre is (5 + 1, 0 + 1, 3
    // + 0) = (6, 1, 3).
    for (const Change& change :
         {Change{{0, 0, 0}, {1, 0, 0}, {3, 3, 2}, {7, 6, 4}}, Change{{2, 1, 1}, {2, 1, 1}, {4, 3, 2}, {4, 4, 2}},
          Change{{5, 0, 3}, {0, 4, 0}, {6, 1, 3}, {3, 2, 1}}})
    {
        ASSERT_TRUE(box->setCropOffsets(change.lower, change.upper));
        const Eigen::Vector3d center = image.pixelToWorld(change.position.cast<double>());
        // The ROI is a size in world units: the first change leaves (7, 6, 4) voxels, which gives
        // (14, 6, 2).
        const Eigen::Vector3d roi = change.extent.cast<double>().cwiseProduct(Eigen::Vector3d(2.0, 1.0, 0.5));
        // Checked right after the change with no events processed, so the box has to write within
        // the call itself.
        EXPECT_TRUE(algorithm.center().isApprox(center)) << algorithm.center().transpose();
        EXPECT_TRUE(algorithm.roi().isApprox(roi)) << algorithm.roi().transpose();
        EXPECT_TRUE(shown(*controller, "Center").isApprox(center));
        EXPECT_TRUE(shown(*controller, "ROI").isApprox(roi));
        // The panel's editors follow.
        for (const char* name : {"Center", "ROI"})
            EXPECT_EQ(controller->propertiesWidget()->shownValue(name), controller->shownProperties().paramText(name));
    }
    EXPECT_EQ(messages, 0);
}

TEST_F(LocalNetworkPanel, EachPressHidesBothObjectsAndReplacesOnlyItsOwn)
{
    auto input = regionInput(8, 6, 4);
    LocalConvolutionalNetworkAlgorithm algorithm(input.get());
    auto controller = makeController(algorithm);
    controller->onSelectROI();
    InteractiveCroppingBox* box = controller->roiBox();
    // Moves the box off its starting offsets, so that it can be told from a new one later.
    ASSERT_TRUE(box->setCropOffsets(Eigen::Vector3i(1, 1, 1), Eigen::Vector3i::Zero()));
    const Eigen::Vector3d boxCenter = algorithm.center();

    // "Select Center" after "Select ROI": the box leaves the views but stays; the point sets "Center".
    const Eigen::Vector3d placed(-1, 2, -3);
    // A click without a press after it is enough to end the wait.
    later(10, [&] { controller->centerPoint()->manipulator()->click(placed); });
    controller->onSelectCenter();
    EXPECT_EQ(controller->roiBox(), box);
    // An object that no view draws has an empty view list, so the box is hidden while the
    // controller still owns it.
    EXPECT_TRUE(box->box()->views().empty());
    EXPECT_EQ(algorithm.center(), placed);
    EXPECT_NE(algorithm.center(), boxCenter);
    GlPoint* point = controller->centerPoint()->object();
    for (const auto& objects : drawn())
        EXPECT_EQ(objects, (std::vector<GlObject*>{point, controller->centerPoint()->manipulator()}));

    // "Select ROI" again: a new box in every view, the point hidden but kept.
    controller->onSelectROI();
    ASSERT_NE(controller->roiBox(), nullptr);
    // The old box had a lower offset of (1, 1, 1), so zero shows that this one is new. Comparing
    // pointers would not prove it, since an address can be used again.
    EXPECT_EQ(controller->roiBox()->cropOffsets().first, Eigen::Vector3i::Zero());
    EXPECT_EQ(controller->centerPoint()->object(), point);
    EXPECT_TRUE(point->views().empty());
    for (const auto& objects : drawn())
        EXPECT_EQ(objects, (std::vector<GlObject*>{controller->roiBox()->box()}));
    // Only the new box writes; the point's centre stays until it moves.
    EXPECT_EQ(algorithm.center(), placed);

    // Gone with the controller, from the views too.
    controller.reset();
    for (const auto& objects : drawn())
        EXPECT_TRUE(objects.empty());
}

TEST_F(LocalNetworkPanel, WithoutInputImageSelectROIDoesNothing)
{
    SharedImageSet empty;
    // A null input and a set without images are separate cases, and both must be handled before an
    // image is asked for.
    for (SharedImageSet* input : {static_cast<SharedImageSet*>(nullptr), &empty})
    {
        LocalConvolutionalNetworkAlgorithm algorithm(input);
        auto controller = makeController(algorithm);
        EXPECT_FALSE(controller->is2DInput());
        controller->roiButton()->click();
        EXPECT_EQ(controller->roiBox(), nullptr);
        for (const auto& objects : drawn())
            EXPECT_TRUE(objects.empty());
        EXPECT_EQ(algorithm.center(), Eigen::Vector3d::Zero());
        EXPECT_EQ(algorithm.roi(), Eigen::Vector3d::Zero());
    }
    EXPECT_EQ(messages, 0);
}

TEST_F(LocalNetworkPanel, ASecondSelectCenterDuringTheWaitEndsTheFirstCleanly)
{
    auto input = regionInput(8, 6, 4);
    LocalConvolutionalNetworkAlgorithm algorithm(input.get());
    auto controller = makeController(algorithm);
    const Eigen::Vector3d second(4, 5, 6);
    // Counts runs of the outer function, so the test cannot pass without the nested request having
    // happened.
    int calls = 0;
    later(10, [&] {
        ++calls;
        // The disabled buttons do nothing.
        GlPoint* first = controller->centerPoint()->object();
        controller->centerButton()->click();
        controller->roiButton()->click();
        EXPECT_EQ(controller->centerPoint()->object(), first);
        EXPECT_EQ(controller->roiBox(), nullptr);
        // A second request for a centre replaces the point the first one waits for.
        later(10, [&] { controller->centerPoint()->manipulator()->click(second); });
        // This wait runs inside a callback of the first one, so it has to finish before the first
        // can return.
        controller->onSelectCenter();
        EXPECT_EQ(algorithm.center(), second);
    });
    // Returns only after both waits are over. The first must then leave the second's centre alone
    // and enable the buttons again.
    controller->centerButton()->click();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(algorithm.center(), second);
    EXPECT_FALSE(controller->isWaitingForCenter());
    EXPECT_TRUE(controller->centerButton()->isEnabled());
    for (const auto& objects : drawn())
        EXPECT_EQ(objects.size(), 2u); // the second point and its manipulator
}

TEST_F(LocalNetworkPanel, DestroyingThePanelDuringTheWaitEndsItCleanly)
{
    // Through the button, the controller goes away while the button's clicked signal is still
    // being delivered, so the button is destroyed in the middle of its own click. The direct call
    // has no such signal underneath it.
    for (const bool throughButton : {true, false})
    {
        SCOPED_TRACE(throughButton ? "button" : "call");
        auto input = regionInput(8, 6, 1);
        LocalConvolutionalNetworkAlgorithm algorithm(input.get());
        auto controller = makeController(algorithm);
        // The call is made through a plain pointer because `controller` is emptied while it runs.
        // After the call the pointer dangles and must not be used.
        LocalConvolutionalNetworkController* panel = controller.get();
        bool destroyed = false;
        later(10, [&] {
            controller.reset();
            destroyed = true;
        });
        if (throughButton)
            panel->centerButton()->click();
        else
            panel->onSelectCenter();
        EXPECT_TRUE(destroyed);
        // A wait that ends by destruction places no point, so the centre is never written.
        EXPECT_EQ(algorithm.center(), Eigen::Vector3d::Zero());
        for (const auto& objects : drawn())
            EXPECT_TRUE(objects.empty());
    }
}

TEST_F(LocalNetworkPanel, TheFactorysControllerNamesItsClassAndItsTwoSlots)
{
    auto input = regionInput(8, 6, 4);
    LocalConvolutionalNetworkAlgorithm algorithm(input.get());
    std::unique_ptr<AlgorithmController> made = MLAlgorithmControllerFactory().create(&algorithm);
    // A host finds the controller by its class name.
    auto* controller = qobject_cast<LocalConvolutionalNetworkController*>(dynamic_cast<QObject*>(made.get()));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->algorithm(), &algorithm);
    // Invoking by name and connecting by signature look slots up in this data, so a renamed slot
    // would break hosts that use them only at run time.
    PanelTesting::expectControllerMetaObject(*controller, controller,
                                             "Ravelith::ML::LocalConvolutionalNetworkController",
                                             {{0, QMetaMethod::Slot, "onSelectCenter()", {}},
                                              {1, QMetaMethod::Slot, "onSelectROI()", {}}});
}

TEST_F(LocalNetworkPanel, ItsSlotsInvokedByNameOrConnectedBySignatureDoWhatItsButtonsDo)
{
    // The same steps run in all three ways, with a new algorithm and controller each time so that
    // no state is shared.
    for (const std::string way : {"buttons", "names", "signatures"})
    {
        SCOPED_TRACE(way);
        auto input = regionInput(8, 6, 4);
        LocalConvolutionalNetworkAlgorithm algorithm(input.get());
        auto controller = makeController(algorithm);
        // Buttons of a host's own, connected to the slots by their signatures.
        QPushButton roiButton;
        QPushButton centerButton;
        // Signatures given as text are matched at run time. A wrong one still compiles, and only
        // the returned connection tells that it failed.
        ASSERT_TRUE(QObject::connect(&roiButton, SIGNAL(clicked()), controller.get(), SLOT(onSelectROI())));
        ASSERT_TRUE(QObject::connect(&centerButton, SIGNAL(clicked()), controller.get(), SLOT(onSelectCenter())));
        // `own` serves the first way, `slot` the second and `host` the third. Each of them calls
        // the slot directly on this thread, so pressing for a centre blocks here as well.
        const auto press = [&](QPushButton* own, QPushButton& host, const char* slot) {
            if (way == "buttons")
                own->click();
            else if (way == "names")
                EXPECT_TRUE(QMetaObject::invokeMethod(controller.get(), slot));
            else
                host.click();
        };

        press(controller->roiButton(), roiButton, "onSelectROI");
        InteractiveCroppingBox* box = controller->roiBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->cropOffsets().first, Eigen::Vector3i::Zero());
        EXPECT_EQ(box->cropOffsets().second, Eigen::Vector3i::Zero());
        for (const auto& objects : drawn())
            EXPECT_EQ(objects, (std::vector<GlObject*>{box->box()}));
        ASSERT_TRUE(box->setCropOffsets(Eigen::Vector3i(1, 1, 1), Eigen::Vector3i::Zero()));
        // One voxel is cut from the low side of each axis of the 8 x 6 x 4 image; with a spacing
        // of one this leaves (7, 5, 3).
        EXPECT_TRUE(shown(*controller, "ROI").isApprox(Eigen::Vector3d(7, 5, 3)));

        const Eigen::Vector3d placed(1.5, -2.0, 3.25);
        // Queued first, because the press below returns only after this click.
        later(10, [&] { controller->centerPoint()->manipulator()->click(placed); });
        press(controller->centerButton(), centerButton, "onSelectCenter");
        EXPECT_EQ(algorithm.center(), placed);
        EXPECT_TRUE(shown(*controller, "Center").isApprox(placed));
        // The box is hidden but not deleted, so the pointer taken earlier can still be used.
        EXPECT_TRUE(box->box()->views().empty());
    }
}

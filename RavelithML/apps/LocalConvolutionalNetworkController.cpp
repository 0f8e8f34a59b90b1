/*
 * Lets the user choose the network's region with a point or a cropping box and writes the choice
 * into the algorithm, after which the parameter panel is refreshed. The point is read once, at the
 * end of a nested event loop that onSelectCenter runs; the box reports through a signal, and
 * onBoxUpdated converts its voxels to world units. The views are given plain pointers to objects
 * owned here, so an object has to leave the views before it is replaced or destroyed. Because
 * events handled in the loop can start another selection or delete the controller, the loop keeps
 * its own shared end flag.
 */
#include <RavelithML/apps/ControllerCreation.h>
#include <RavelithML/apps/LocalConvolutionalNetworkController.h>
#include <RavelithML/modelalgorithms/LocalConvolutionalNetworkAlgorithm.h>

#include <Ravelith/Core/Timer.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPoint.h>
#include <Ravelith/Host/DisplayWidgetMulti.h>
#include <Ravelith/Host/InteractiveCroppingBox.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Host/PointBasedAnnotationManipulator.h>
#include <Ravelith/Host/View.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <QCoreApplication>
#include <QLayout>
#include <QPushButton>

namespace Ravelith::ML {

/// One wait for a centre point; ended from outside when the point is replaced or the controller goes.
struct LocalConvolutionalNetworkController::Wait
{
    // Lives in shared ownership with the waiting function, so it can still be read after the
    // controller is destroyed.
    bool ended = false;
};

namespace {

/// The current image of the algorithm's input, or null.
SharedImage* currentInputImage(const LocalConvolutionalNetworkAlgorithm* algorithm)
{
    SharedImageSet* input = algorithm ? algorithm->input() : nullptr;
    return input ? input->get(-1) : nullptr;
}

} // namespace

std::unique_ptr<AlgorithmController> createLocalConvolutionalNetworkController(Algorithm* algorithm)
{
    return std::make_unique<LocalConvolutionalNetworkController>(algorithm);
}

LocalConvolutionalNetworkController::LocalConvolutionalNetworkController(Algorithm* algorithm)
    : DefaultAlgorithmController(algorithm, std::string(), true, false)
    , m_localAlgorithm(dynamic_cast<LocalConvolutionalNetworkAlgorithm*>(algorithm))
{
    // An algorithm of another type leaves the cast null; then there is no image and the input
    // counts as not 2-D.
    if (const SharedImage* image = currentInputImage(m_localAlgorithm))
        m_is2D = image->descriptor().slices() <= 1 && image->descriptor().height() > 1;
}

LocalConvolutionalNetworkController::~LocalConvolutionalNetworkController()
{
    // The box's changes no longer reach what goes here.
    disconnectAll();
    // A wait in progress learns that everything it knew is gone.
    if (m_wait)
        m_wait->ended = true;
    // Has to come before the two resets, because the views still hold plain pointers to both
    // objects.
    removeAnnotations();
    m_roiBox.reset();
    m_centerPoint.reset();
}

void LocalConvolutionalNetworkController::init()
{
    DefaultAlgorithmController::init();
    if (MainWindowBase* window = mainWindow())
    {
        m_viewGroup = window->displayWidget().viewGroup(0);
        m_view2D = window->displayWidget().view2D(0);
    }
    QLayout* panelLayout = layout();
    // A second call finds the button and stops here, so the panel never gets a second pair.
    if (!panelLayout || m_centerButton)
        return;
    m_centerButton = new QPushButton(QCoreApplication::translate("LocalConvolutionalNetworkController",
                                                                 "Select Center"));
    QObject::connect(m_centerButton, &QPushButton::clicked, this, &LocalConvolutionalNetworkController::onSelectCenter);
    panelLayout->addWidget(m_centerButton);
    m_roiButton = new QPushButton(QCoreApplication::translate("LocalConvolutionalNetworkController", "Select ROI"));
    QObject::connect(m_roiButton, &QPushButton::clicked, this, &LocalConvolutionalNetworkController::onSelectROI);
    panelLayout->addWidget(m_roiButton);
}

void LocalConvolutionalNetworkController::removeAnnotations()
{
    if (m_centerPoint)
    {
        // The same choice between view and group as in onSelectCenter; the two must agree, or the
        // point would stay in a view after its destruction.
        if (m_is2D && m_view2D)
            m_view2D->removeObject(m_centerPoint.get());
        else if (!m_is2D && m_viewGroup)
            m_viewGroup->removeObject(m_centerPoint.get());
    }
    if (m_roiBox)
        if (MainWindowBase* window = mainWindow())
            for (GUI::View* view : window->displayWidget().views(DisplayWidgetMulti::AllViews))
                view->removeObject(m_roiBox.get());
}

void LocalConvolutionalNetworkController::setButtonsEnabled(bool enabled)
{
    // The buttons exist only after init has found a layout, hence the null checks.
    if (m_centerButton)
        m_centerButton->setEnabled(enabled);
    if (m_roiButton)
        m_roiButton->setEnabled(enabled);
}

void LocalConvolutionalNetworkController::onSelectCenter()
{
    // Must run while the old point still exists, since replacing it below destroys it.
    removeAnnotations();
    auto* point = new GlPoint();
    point->setColor(Eigen::Vector3d(0.136, 0.418, 0.527));
    point->setLabelVisible(false);
    auto* manipulator = new PointBasedAnnotationManipulator(point);
    // A wait still in progress (a call made while it runs) waited for the point replaced here: it ends.
    if (m_wait)
        m_wait->ended = true;
    m_centerPoint = std::make_unique<CenterPoint>(point, manipulator, true);
    if (m_is2D && m_view2D)
        m_view2D->addObject(m_centerPoint.get());
    else if (!m_is2D && m_viewGroup)
        m_viewGroup->addObject(m_centerPoint.get());

    // Wait for the user. Events run here, among them anything that replaces the point or destroys this
    // controller; after either, nothing of it may be touched, so the wait checks its own state first.
    const auto wait = std::make_shared<Wait>();
    // Any older wait has been ended by now, so overwriting the member loses nothing that is still
    // needed.
    m_wait = wait;
    setButtonsEnabled(false);
    // Goes on until there is a point and the manipulator is back in mode 0, so a point still being
    // handled is not taken. The end flag is tested first because the point and manipulator may
    // already be deleted.
    while (!wait->ended && (point->points().empty() || manipulator->interactionMode() != 0))
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Leaves without enabling the buttons: they belong to the newer selection, which ran
        // inside this event call, or went with the controller.
        if (wait->ended)
            return;
        // Keeps the loop from occupying a processor core while nothing happens.
        Timer::sleep(10);
    }
    if (wait->ended)
        return;
    // Reached only by a wait that was not ended, so the member still refers to this one.
    m_wait.reset();
    setButtonsEnabled(true);

    if (m_localAlgorithm)
        m_localAlgorithm->setCenter(point->points().front());
    updatePropertiesWidget();
}

void LocalConvolutionalNetworkController::onSelectROI()
{
    // Tested before anything is removed, so without an image the objects on display stay as they
    // are.
    SharedImageSet* input = m_localAlgorithm ? m_localAlgorithm->input() : nullptr;
    std::shared_ptr<SharedImage> image = input ? input->getShared(-1) : nullptr;
    if (!image)
        return;
    removeAnnotations();
    m_roiBox = std::make_unique<InteractiveCroppingBox>(image, Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
    m_roiBox->box()->setLineWidth(3.0f);
    // The algorithm gets new values when the box signals a change, not through this function
    // itself.
    m_roiBox->signalChanged.connect(this, [this] { onBoxUpdated(); });
    if (MainWindowBase* window = mainWindow())
        for (GUI::View* view : window->displayWidget().views(DisplayWidgetMulti::AllViews))
            view->addObject(m_roiBox.get());
}

void LocalConvolutionalNetworkController::onBoxUpdated()
{
    const SharedImage* image = currentInputImage(m_localAlgorithm);
    // An image can only come from a non-null algorithm, so this test also covers the uses of the
    // algorithm below.
    if (!m_roiBox || !image)
        return;
    const auto [lowerCrop, upperCrop] = m_roiBox->cropOffsets();
    const ImageDescriptor& descriptor = image->descriptor();
    const InteractiveCroppingBox::Crop crop = InteractiveCroppingBox::cropBox(descriptor.dimensions(), lowerCrop,
                                                                              upperCrop);
    m_localAlgorithm->setCenter(image->pixelToWorld(crop.position.cast<double>()));
    // Voxel counts times spacing: an extent of 40 x 40 x 20 voxels with spacing 0.5 x 0.5 x 2
    // gives a region of 20 x 20 x 40.
    m_localAlgorithm->setRoi(crop.extent.cast<double>().cwiseProduct(descriptor.spacing()));
    updatePropertiesWidget();
}

} // namespace Ravelith::ML

// The class's meta-object code, made by moc from its header.
#include <moc_LocalConvolutionalNetworkController.cpp>

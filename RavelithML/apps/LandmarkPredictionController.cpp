/*
 * Runs the landmark algorithm through the generic controller, then finds what that run added by
 * comparing the window's annotation list from before with the one after. New annotations drawn as
 * point clouds get their display settings, and with an input image set every new annotation is
 * moved under it. Without a main window the run still takes place and only the styling is left
 * out.
 */
#include <RavelithML/apps/ControllerCreation.h>
#include <RavelithML/apps/LandmarkPredictionController.h>
#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>

#include <Ravelith/Core/Math.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Core>

#include <algorithm>
#include <string>
#include <vector>

namespace Ravelith::ML {

std::unique_ptr<AlgorithmController> createLandmarkPredictionController(LandmarkPredictionAlgorithm* algorithm)
{
    return std::make_unique<LandmarkPredictionController>(algorithm);
}

LandmarkPredictionController::LandmarkPredictionController(LandmarkPredictionAlgorithm* algorithm)
    : DefaultAlgorithmController(algorithm, std::string(), true, false)
    , m_landmarkAlgorithm(algorithm)
{
}

LandmarkPredictionController::~LandmarkPredictionController() = default;

void LandmarkPredictionController::onCompute()
{
    // The input: the first image set of the data the host created the algorithm on.
    SharedImageSet* input = m_algorithm ? m_algorithm->factoryInfo().data.getImage() : nullptr;
    // Without a current image the dimension stays 0, so nothing below is treated as 2-D.
    const SharedImage* current = input ? input->get(-1) : nullptr;
    const int dimension = current ? current->descriptor().dimension() : 0;

    MainWindowBase* window = mainWindow();
    // Must be filled before the base call, which is what adds annotations. Only the addresses are
    // compared later, so an entry deleted during the run is never dereferenced.
    std::vector<Annotation*> before;
    if (window)
        before = window->annotationModel().getAll();

    DefaultAlgorithmController::onCompute();

    if (!window)
        return;
    std::vector<Annotation*> added = window->annotationModel().getAll();
    std::erase_if(added, [&before](const Annotation* annotation) {
        return std::find(before.begin(), before.end(), annotation) != before.end();
    });
    // The index counts all new annotations, so one that is no point cloud still uses up a colour.
    // The modulo starts the palette over: with 255 colours, index 255 takes entry 0 again.
    const std::vector<Eigen::Vector3d> palette = Math::generateUniqueColors(255, true);
    for (size_t i = 0; i < added.size(); ++i)
    {
        if (auto* cloud = dynamic_cast<GlPointCloud*>(added[i]->graphic()))
        {
            cloud->setShowIn2D(dimension == 2);
            cloud->setPointSize(10.0f);
            cloud->setColor(palette[i % palette.size()]);
            cloud->setMaterialMode(GlPointCloud::Uniform);
            if (cloud->pointCloud())
                cloud->setName(cloud->pointCloud()->name());
        }
        // Without an input image set there is nothing to attach to: the annotation stays where the host put it.
        if (input)
            window->annotationModel().move(added[i], input);
    }
    // Depends on the input alone, so the view is hidden even when the run added nothing.
    if (dimension == 2)
        window->displayWidget().hideView(window->displayWidget().view3D(0));
}

} // namespace Ravelith::ML

// The class's meta-object code, made by moc from its header.
#include <moc_LandmarkPredictionController.cpp>

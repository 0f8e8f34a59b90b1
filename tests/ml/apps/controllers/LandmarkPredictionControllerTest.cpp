/*
 * Drives the landmark controller on small synthetic heat maps in a real host window and reads the
 * result back from the window's annotations. Each test builds an input, an algorithm on it and a
 * controller, then calls onCompute, which runs the algorithm and styles what it hands over. The
 * algorithm subclass can act in the middle of that run or swap its outputs, which sets up cases
 * that the heat maps alone would not give. The window must be set before init, and the input and
 * algorithm are held by raw pointer, so they are declared before the controller and outlive it.
 */
#include <RavelithML/apps/LandmarkPredictionController.h>
#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>
#include <RavelithML/plugin/MLAlgorithmControllerFactory.h>

#include <Ravelith/Core/Math.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/GL/GlMesh.h>
#include <Ravelith/GL/GlPointCloud.h>
#include <Ravelith/Host/InteractiveObject.h>
#include <Ravelith/Host/MainWindowBase.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "PanelTesting.h"
#include "ml/algorithms/KeypointTestImages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// The landmark algorithm as the host creates it, on its input; `during` runs inside compute and `outputs`, when
/// set, replaces what the run hands over.
class HostLandmarkAlgorithm : public LandmarkPredictionAlgorithm
{
public:
    explicit HostLandmarkAlgorithm(SharedImageSet* input) : LandmarkPredictionAlgorithm(input)
    {
        // A null input gives an empty data list, not a list that holds a null pointer.
        setFactoryInfo({"ML.LandmarkPrediction", "Landmark Prediction", input ? DataList({input}) : DataList()});
        p_predictBlobs.setValue(false); // the input is the heat map
    }
    void compute() override
    {
        // The base run goes first, so whatever `during` adds to the window appears before the
        // run's outputs are taken.
        LandmarkPredictionAlgorithm::compute();
        if (during)
            during();
    }
    OwningDataList takeOutput() override
    {
        // The base outputs are taken in either case. When `outputs` is set, they are destroyed on
        // return and its list is handed over instead.
        OwningDataList predicted = LandmarkPredictionAlgorithm::takeOutput();
        return outputs ? outputs() : std::move(predicted);
    }

    std::function<void()> during;
    std::function<OwningDataList()> outputs;
};

/// A heat map of three channels with one peak each, of `slices` slices.
std::shared_ptr<SharedImageSet> landmarkInput(int slices)
{
    // The peaks lie in the first, last and middle slice: 0, 5 and 3 for six slices, while a single
    // slice holds all three. One peak per channel means one point per cloud later on.
    auto img = KeypointTesting::heatMap<float>(12, 10, slices, 3);
    KeypointTesting::set<float>(*img, 3, 4, 0, 0, 0.9f);
    KeypointTesting::set<float>(*img, 8, 2, slices - 1, 1, 0.8f);
    KeypointTesting::set<float>(*img, 10, 7, slices / 2, 2, 0.7f);
    return std::make_shared<SharedImageSet>(img);
}

class LandmarkPanel : public ::testing::Test
{
protected:
    LandmarkPanel() { PanelTesting::ensureApplication(); }

    // Wires a controller to the fixture's window. It keeps using the algorithm it was given, so
    // the caller must keep that alive for longer.
    std::unique_ptr<LandmarkPredictionController> makeController(LandmarkPredictionAlgorithm& algorithm)
    {
        auto controller = std::make_unique<LandmarkPredictionController>(&algorithm);
        controller->setMainWindow(&window);
        controller->init();
        return controller;
    }

    MainWindowBase window;
    // The expected colours, indexed modulo 255 by an annotation's place among the new ones.
    const std::vector<Eigen::Vector3d> palette = Math::generateUniqueColors(255, true);
};

} // namespace

TEST_F(LandmarkPanel, TheRunsCloudsAreStyledAndAttachedToTheInput)
{
    // One slice counts as 2-D input: the clouds show in the slice views and the 3D view is hidden.
    // Six slices give the reverse.
    for (const int slices : {1, 6})
    {
        SCOPED_TRACE(testing::Message() << slices << " slices");
        // A new window for each round, so that neither annotations nor a hidden 3D view carry over
        // from the one before.
        MainWindowBase host;
        auto input = landmarkInput(slices);
        HostLandmarkAlgorithm algorithm(input.get());
        auto controller = std::make_unique<LandmarkPredictionController>(&algorithm);
        EXPECT_EQ(controller->title(), "");
        EXPECT_TRUE(controller->expandProperties());
        EXPECT_FALSE(controller->liveUpdate());
        EXPECT_EQ(controller->landmarkAlgorithm(), &algorithm);
        controller->setMainWindow(&host);
        controller->init();
        // An annotation made before the run stays as it is.
        host.dataModel().add(std::make_unique<PointCloud>(0, 0, "earlier"));
        Annotation* earlier = host.annotationModel().getAll()[0];

        controller->onCompute();
        EXPECT_EQ(controller->computeCount(), 1);

        const auto all = host.annotationModel().getAll();
        // The earlier annotation plus one cloud for each of the three channels.
        ASSERT_EQ(all.size(), 4u);
        for (size_t i = 0; i < 3; ++i)
        {
            // Index 0 is the earlier annotation, so the run's clouds start at 1 while their
            // colours and names count from 0.
            const Annotation* annotation = all[i + 1];
            const auto* cloud = dynamic_cast<const GlPointCloud*>(annotation->graphic());
            ASSERT_NE(cloud, nullptr);
            EXPECT_EQ(cloud->showIn2D(), slices == 1);
            EXPECT_EQ(cloud->pointSize(), 10.0f);
            EXPECT_EQ(cloud->color(), palette[i]);
            EXPECT_EQ(cloud->materialMode(), GlPointCloud::Uniform);
            EXPECT_EQ(cloud->name(), "Landmark " + std::to_string(i));
            EXPECT_EQ(annotation->parent(), input.get());
            ASSERT_EQ(cloud->pointCloud()->points().size(), 1u);
        }
        // Size and colour are still those of a fresh cloud object. The name is empty although the
        // data is called "earlier", since only the clouds of a run get their names copied to the
        // graphic.
        const auto* untouched = static_cast<const GlPointCloud*>(earlier->graphic());
        EXPECT_EQ(untouched->pointSize(), 1.0f);
        EXPECT_EQ(untouched->color(), GlPointCloud(nullptr, false).color());
        EXPECT_TRUE(untouched->name().empty());
        EXPECT_EQ(earlier->parent(), nullptr);
        EXPECT_EQ(host.displayWidget().isViewHidden(host.displayWidget().view3D(0)), slices == 1);
    }
}

TEST_F(LandmarkPanel, EveryNewAnnotationIsAttachedAndColoursGoRoundThePalette)
{
    auto input = landmarkInput(4);
    HostLandmarkAlgorithm algorithm(input.get());
    // The run adds a box of its own besides 257 clouds.
    algorithm.during = [this] {
        // Added while compute runs, the box is new to the controller without being a point cloud.
        // It must get the input as parent, and it uses up the first palette entry.
        auto box = std::make_unique<GlBox>();
        window.annotationModel().add(std::make_unique<InteractiveObject>(box.release(), nullptr, true), nullptr, -1);
    };
    algorithm.outputs = [] {
        OwningDataList list;
        for (int i = 0; i < 257; ++i)
            list.add(std::make_unique<PointCloud>(0, 0, "cloud " + std::to_string(i)));
        return list;
    };
    auto controller = makeController(algorithm);
    controller->onCompute();

    // One box and 257 clouds, enough to pass the end of the 255 colours.
    const auto all = window.annotationModel().getAll();
    ASSERT_EQ(all.size(), 258u);
    // The box comes first (made during the run), so the clouds are new annotations 1 to 257.
    EXPECT_NE(dynamic_cast<GlBox*>(all[0]->graphic()), nullptr);
    EXPECT_EQ(all[0]->parent(), input.get());
    // These indices sit on both sides of the wrap: 1 takes colour 1, 255 takes colour 0, 256
    // colour 1 again and 257 colour 2.
    for (const size_t i : {size_t(1), size_t(255), size_t(256), size_t(257)})
    {
        const auto* cloud = static_cast<const GlPointCloud*>(all[i]->graphic());
        EXPECT_EQ(cloud->color(), palette[i % 255]) << i;
        // The box shifts the clouds by one, so annotation 1 is "cloud 0".
        EXPECT_EQ(cloud->name(), "cloud " + std::to_string(i - 1));
        EXPECT_FALSE(cloud->showIn2D());
        EXPECT_EQ(all[i]->parent(), input.get());
    }
    EXPECT_FALSE(window.displayWidget().isViewHidden(window.displayWidget().view3D(0)));
}

TEST_F(LandmarkPanel, ARunWithoutResultsChangesNothingButA2DInputHidesThe3DView)
{
    auto input = landmarkInput(1);
    HostLandmarkAlgorithm algorithm(input.get());
    algorithm.outputs = [] { return OwningDataList(); };
    window.dataModel().add(std::make_unique<PointCloud>(0, 0, "earlier"));
    auto controller = makeController(algorithm);
    controller->onCompute();
    ASSERT_EQ(window.annotationModel().getAll().size(), 1u);
    // The annotation was there before the run, so it is not attached even though the run brought
    // nothing new.
    EXPECT_EQ(window.annotationModel().getAll()[0]->parent(), nullptr);
    // Hiding the 3D view depends on the input having one slice, not on there being results.
    EXPECT_TRUE(window.displayWidget().isViewHidden(window.displayWidget().view3D(0)));

    // An algorithm the host made on no image set: the clouds are styled but attached to nothing.
    MainWindowBase host;
    HostLandmarkAlgorithm detached(nullptr);
    detached.outputs = [] {
        OwningDataList list;
        list.add(std::make_unique<PointCloud>(0, 0, "cloud"));
        return list;
    };
    LandmarkPredictionController noInput(&detached);
    noInput.setMainWindow(&host);
    noInput.init();
    noInput.onCompute();
    ASSERT_EQ(host.annotationModel().getAll().size(), 1u);
    const Annotation* annotation = host.annotationModel().getAll()[0];
    EXPECT_EQ(annotation->parent(), nullptr);
    EXPECT_EQ(static_cast<const GlPointCloud*>(annotation->graphic())->pointSize(), 10.0f);
    // Without an input there is nothing to call 2-D, so the 3D view stays visible.
    EXPECT_FALSE(host.displayWidget().isViewHidden(host.displayWidget().view3D(0)));
}

TEST_F(LandmarkPanel, TheFactorysControllerNamesItsClassAndDeclaresNoMethodsOfItsOwn)
{
    auto input = landmarkInput(1);
    HostLandmarkAlgorithm algorithm(input.get());
    // The factory is a temporary that is gone after this statement; the controller it made does
    // not need it.
    std::unique_ptr<AlgorithmController> made = MLAlgorithmControllerFactory().create(&algorithm);
    // A host finds the controller by its class name.
    auto* object = dynamic_cast<QObject*>(made.get());
    ASSERT_NE(object, nullptr);
    auto* controller = qobject_cast<LandmarkPredictionController*>(object);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->landmarkAlgorithm(), &algorithm);
    // The empty list means that the class itself adds no signals, slots or invokable methods to
    // its meta-object.
    PanelTesting::expectControllerMetaObject(*controller, controller, "Ravelith::ML::LandmarkPredictionController", {});
}

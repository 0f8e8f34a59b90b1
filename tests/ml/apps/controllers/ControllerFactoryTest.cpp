#include <RavelithML/algorithms/AddPositionAsChannelAlgorithm.h>
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/apps/CreatePixelwiseLearningStreamAlgorithm.h>
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataAlgorithm.h>
#include <RavelithML/metrics/MetricAlgorithm.h>
#include <RavelithML/modelalgorithms/DISAFeaturesAlgorithm.h>
#include <RavelithML/modelalgorithms/HyperSpaceAlgorithm.h>
#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>
#include <RavelithML/modelalgorithms/LocalConvolutionalNetworkAlgorithm.h>
#include <RavelithML/modelalgorithms/LocalizeSegmentAlgorithm.h>
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionAlgorithm.h>
#include <RavelithML/modelalgorithms/MeshSegmentationAlgorithm.h>
#include <RavelithML/modelalgorithms/ModalitySynthesisAlgorithm.h>
#include <RavelithML/plugin/MLAlgorithmControllerFactory.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Host/DefaultAlgorithmController.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "PanelTesting.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

// The controllers that the plug-in's controller factory makes, seen as the Qt objects they are (the factory's
// own tests, in tests/ml/plugin, see them without Qt).
TEST(ControllerFactoryPanels, EveryControllerIsADefaultControllerWithItsRowsTitleAndFlags)
{
    PanelTesting::ensureApplication();
    registerAllFamilies();
    const MLAlgorithmControllerFactory factory;
    SharedImageSet images;
    KeypointExtractionAlgorithm keypoints;
    DISAFeaturesAlgorithm descriptors(images);
    MeshSegmentationAlgorithm meshSegmentation(nullptr);
    CreatePixelwiseLearningStreamAlgorithm stream(nullptr);
    LocalizeSegmentAlgorithm localize(nullptr);
    GenerateBoxSegmentationTrainingDataAlgorithm generator(images);
    AddPositionAsChannelAlgorithm positions(nullptr);
    HyperSpaceAlgorithm hyperSpace(nullptr);
    MetricAlgorithm metric{DataList()};
    MRIBiasFieldCorrectionAlgorithm biasField;
    SharedImageSet slices;
    ModalitySynthesisAlgorithm synthesis(&slices);
    LocalConvolutionalNetworkAlgorithm local(nullptr);
    LandmarkPredictionAlgorithm landmarks;
    struct Case
    {
        Algorithm* algorithm;
        const char* controllerClass;
        bool expandProperties, liveUpdate;
    };
    const char* generic = "Ravelith::DefaultAlgorithmController";
    // The live stream's panel and the position channels update live, and keep their properties folded.
    for (const Case& c : {Case{&keypoints, generic, true, false}, Case{&descriptors, generic, true, false},
                          Case{&meshSegmentation, generic, true, false}, Case{&stream, generic, false, true},
                          Case{&localize, generic, false, false}, Case{&generator, generic, false, false},
                          Case{&positions, generic, false, true}, Case{&hyperSpace, generic, false, false},
                          Case{&metric, generic, true, false}, Case{&biasField, generic, true, false},
                          Case{&synthesis, generic, false, false},
                          Case{&local, "Ravelith::ML::LocalConvolutionalNetworkController", true, false},
                          Case{&landmarks, "Ravelith::ML::LandmarkPredictionController", true, false}})
    {
        SCOPED_TRACE(c.controllerClass);
        std::unique_ptr<AlgorithmController> made = factory.create(c.algorithm);
        auto* controller = qobject_cast<DefaultAlgorithmController*>(dynamic_cast<QObject*>(made.get()));
        ASSERT_NE(controller, nullptr);
        EXPECT_STREQ(controller->metaObject()->className(), c.controllerClass);
        EXPECT_EQ(controller->algorithm(), c.algorithm);
        EXPECT_EQ(controller->title(), "");
        EXPECT_EQ(controller->expandProperties(), c.expandProperties);
        EXPECT_EQ(controller->liveUpdate(), c.liveUpdate);
    }
}

#pragma once

// An algorithm of every row of the controller factory that makes a DefaultAlgorithmController, or one of the
// library's controllers derived from it, with what the row gives the controller: shared by the factory's tests,
// which see the controllers without Qt, and the panels' tests, which see them as the Qt objects they are.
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
#include <RavelithML/registration/Families.h>

#include <Ravelith/Data/DataList.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <vector>

namespace ControllerFactoryTesting {

struct Case
{
    Ravelith::Algorithm* algorithm;
    const char* controllerClass;
    bool expandProperties, liveUpdate;
};

/// The algorithms, made once the families are registered (the metric algorithm needs its metric factory).
struct Cases
{
    /// Each with the class of its controller, whose title is empty, and the row's two flags: the live stream's
    /// panel and the position channels update live and keep their properties folded.
    std::vector<Case> all()
    {
        const char* generic = "Ravelith::DefaultAlgorithmController";
        return {{&keypoints, generic, true, false},
                {&descriptors, generic, true, false},
                {&meshSegmentation, generic, true, false},
                {&stream, generic, false, true},
                {&localize, generic, false, false},
                {&generator, generic, false, false},
                {&positions, generic, false, true},
                {&hyperSpace, generic, false, false},
                {&metric, generic, true, false},
                {&biasField, generic, true, false},
                {&synthesis, generic, false, false},
                {&local, "Ravelith::ML::LocalConvolutionalNetworkController", true, false},
                {&landmarks, "Ravelith::ML::LandmarkPredictionController", true, false}};
    }

    bool familiesRegistered = (Ravelith::ML::registerAllFamilies(), true);
    Ravelith::SharedImageSet images;
    Ravelith::ML::KeypointExtractionAlgorithm keypoints;
    Ravelith::DISAFeaturesAlgorithm descriptors{images};
    Ravelith::ML::MeshSegmentationAlgorithm meshSegmentation{nullptr};
    Ravelith::CreatePixelwiseLearningStreamAlgorithm stream{nullptr};
    Ravelith::ML::LocalizeSegmentAlgorithm localize{nullptr};
    Ravelith::ML::GenerateBoxSegmentationTrainingDataAlgorithm generator{images};
    Ravelith::ML::AddPositionAsChannelAlgorithm positions{nullptr};
    Ravelith::ML::HyperSpaceAlgorithm hyperSpace{nullptr};
    Ravelith::ML::MetricAlgorithm metric{Ravelith::DataList()};
    Ravelith::ML::MRIBiasFieldCorrectionAlgorithm biasField;
    /// The modality synthesis, which the algorithm factory does not register.
    Ravelith::SharedImageSet slices;
    Ravelith::ML::ModalitySynthesisAlgorithm synthesis{&slices};
    Ravelith::ML::LocalConvolutionalNetworkAlgorithm local{nullptr};
    Ravelith::ML::LandmarkPredictionAlgorithm landmarks;
};

} // namespace ControllerFactoryTesting

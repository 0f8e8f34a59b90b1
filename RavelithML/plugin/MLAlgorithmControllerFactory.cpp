/*
 * Picks a controller by walking a static table from the top and calling the creator of the first
 * row whose run-time type test succeeds. Tests and creators are template instantiations stored as
 * plain function pointers, so rows for unrelated classes share one signature. The chosen row goes
 * to its creator too, which is how the two flags reach the host's generic controllers. A test must
 * stand beside a creator for the same class or a base of it, because the creators cast again
 * without checking the result.
 */
#include <RavelithML/algorithms/AddPositionAsChannelAlgorithm.h>
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/apps/ControllerCreation.h>
#include <RavelithML/apps/CreatePixelwiseLearningStreamAlgorithm.h>
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataAlgorithm.h>
#include <RavelithML/apps/MachineLearningModelAlgorithm.h>
#include <RavelithML/apps/OperationsSequenceAlgorithm.h>
#include <RavelithML/io/BoundingBoxSetIoAlgorithm.h>
#include <RavelithML/io/KeypointSetIoAlgorithm.h>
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

#include <Ravelith/Host/IoController.h>

namespace Ravelith::ML {

namespace {

using Row = MLAlgorithmControllerFactory::Row;
using Kind = MLAlgorithmControllerFactory::ControllerKind;

// A pointer dynamic_cast yields null on a mismatch instead of throwing, so the answer is whether
// the cast succeeded. Objects of classes derived from X pass too, so a row for a derived class has
// to precede the row of its base to be reached.
template <typename X>
bool isA(const Algorithm* algorithm)
{
    return dynamic_cast<const X*>(algorithm) != nullptr;
}

// Needs no template parameter, since the algorithm is passed on through its base pointer. The
// MetricAlgorithm row, for instance, supplies true and then false as the flags.
std::unique_ptr<AlgorithmController> defaultController(Algorithm* algorithm, const Row& row)
{
    return createDefaultAlgorithmController(algorithm, std::string(), row.firstFlag, row.secondFlag);
}

/// The library's own controller, through the creator in its source (ControllerCreation.h), given the algorithm as
/// an X.
template <typename X, std::unique_ptr<AlgorithmController> (*make)(X*)>
std::unique_ptr<AlgorithmController> ownController(Algorithm* algorithm, const Row&)
{
    // The cast cannot give null when called from create, because the row's test has already
    // succeeded. In the LocalConvolutionalNetworkAlgorithm row X is Algorithm itself, as that
    // creator takes the base pointer, and the cast changes nothing.
    return make(dynamic_cast<X*>(algorithm));
}

// Serves the file algorithms, whose rows test for the same X, so the cast succeeds whenever create
// gets here. Both of these rows pass false for both flags.
template <typename X>
std::unique_ptr<AlgorithmController> ioController(Algorithm* algorithm, const Row& row)
{
    return std::make_unique<IoController>(dynamic_cast<X*>(algorithm), row.firstFlag, row.secondFlag);
}

} // namespace

// The rows are built on the first call, which C++ makes thread-safe, and are then shared by
// reference. Only the two function pointers and the flags steer create; the class names and the
// kind describe the row, so changing the kind alone leaves the controller the same. Own rows
// ignore their flags.
const std::vector<Row>& MLAlgorithmControllerFactory::table()
{
    // A row whose algorithm class is not part of the library yet has no test and is skipped.
    static const std::vector<Row> rows = {
        {"Ravelith::ML::MachineLearningModelAlgorithm", "Ravelith::ML::MachineLearningModelController", Kind::Own,
         false, false, &isA<MachineLearningModelAlgorithm>,
         &ownController<MachineLearningModelAlgorithm, &createMachineLearningModelController>},
        {"Ravelith::ML::KeypointExtractionAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, true,
         false, &isA<KeypointExtractionAlgorithm>, &defaultController},
        {"Ravelith::ML::LocalizeSegmentAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, false, false,
         &isA<LocalizeSegmentAlgorithm>, &defaultController},
        {"Ravelith::ML::OperationsSequenceAlgorithm", "Ravelith::ML::OperationsSequenceController", Kind::Own, false,
         false, &isA<OperationsSequenceAlgorithm>,
         &ownController<OperationsSequenceAlgorithm, &createOperationsSequenceController>},
        {"Ravelith::ML::MetricAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, true, false,
         &isA<MetricAlgorithm>, &defaultController},
        {"Ravelith::ML::ModalitySynthesisAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, false,
         false, &isA<ModalitySynthesisAlgorithm>, &defaultController},
        {"Ravelith::DISAFeaturesAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, true, false,
         &isA<DISAFeaturesAlgorithm>, &defaultController},
        {"Ravelith::CreatePixelwiseLearningStreamAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default,
         false, true, &isA<CreatePixelwiseLearningStreamAlgorithm>, &defaultController},
        {"Ravelith::ML::LocalConvolutionalNetworkAlgorithm", "Ravelith::ML::LocalConvolutionalNetworkController",
         Kind::Own, false, false, &isA<LocalConvolutionalNetworkAlgorithm>,
         &ownController<Algorithm, &createLocalConvolutionalNetworkController>},
        {"Ravelith::ML::GenerateBoxSegmentationTrainingDataAlgorithm", "Ravelith::DefaultAlgorithmController",
         Kind::Default, false, false, &isA<GenerateBoxSegmentationTrainingDataAlgorithm>, &defaultController},
        {"Ravelith::ML::LandmarkPredictionAlgorithm", "Ravelith::ML::LandmarkPredictionController", Kind::Own, false,
         false, &isA<LandmarkPredictionAlgorithm>,
         &ownController<LandmarkPredictionAlgorithm, &createLandmarkPredictionController>},
        {"Ravelith::ML::AddPositionAsChannelAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, false,
         true, &isA<AddPositionAsChannelAlgorithm>, &defaultController},
        {"Ravelith::ML::MRIBiasFieldCorrectionAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, true,
         false, &isA<MRIBiasFieldCorrectionAlgorithm>, &defaultController},
        {"Ravelith::ML::HyperSpaceAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, false, false,
         &isA<HyperSpaceAlgorithm>, &defaultController},
        {"Ravelith::ML::KeypointSetIoAlgorithm", "Ravelith::IoController", Kind::Io, false, false,
         &isA<KeypointSetIoAlgorithm>, &ioController<KeypointSetIoAlgorithm>},
        {"Ravelith::ML::BoundingBoxSetIoAlgorithm", "Ravelith::IoController", Kind::Io, false, false,
         &isA<BoundingBoxSetIoAlgorithm>, &ioController<BoundingBoxSetIoAlgorithm>},
        {"Ravelith::ML::MeshSegmentationAlgorithm", "Ravelith::DefaultAlgorithmController", Kind::Default, true, false,
         &isA<MeshSegmentationAlgorithm>, &defaultController},
    };
    return rows;
}

MLAlgorithmControllerFactory::MLAlgorithmControllerFactory() : AlgorithmControllerFactory("ML") {}

MLAlgorithmControllerFactory::~MLAlgorithmControllerFactory() = default;

// The row is passed along with the algorithm so that one creator function can serve many rows. A
// MetricAlgorithm that passes none of the four tests before its own reaches the fifth row and gets
// a default controller.
std::unique_ptr<AlgorithmController> MLAlgorithmControllerFactory::create(Algorithm* algorithm) const
{
    if (!algorithm)
        return nullptr;
    // The pointers are checked before the call, so a row lacking either is passed over and the
    // search goes on. Once a row matches, its creator's result is returned even if null; later
    // rows are not tried.
    for (const Row& row : table())
        if (row.matches && row.create && row.matches(algorithm))
            return row.create(algorithm, row);
    return nullptr;
}

} // namespace Ravelith::ML

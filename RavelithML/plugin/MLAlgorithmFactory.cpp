/*
 * Registers the library's algorithms as a side effect of constructing the factory. The constructor
 * walks a static table, and each row's function pointer leads to a template instantiation that
 * knows the class at compile time and files it with the base factory. The constructor also adds
 * three container plug-ins to the platform's file format, which is shared state outside the
 * object, so building a second factory would repeat those calls.
 */
#include <RavelithML/algorithms/AddPositionAsChannelAlgorithm.h>
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/apps/CreatePixelwiseLearningStreamAlgorithm.h>
#include <RavelithML/apps/MachineLearningModelAlgorithm.h>
#include <RavelithML/apps/OperationsSequenceAlgorithm.h>
#include <RavelithML/io/BoundingBoxSetIoAlgorithm.h>
#include <RavelithML/io/BoundingBoxSetRavelithFilePlugin.h>
#include <RavelithML/io/DataItemRavelithFilePlugin.h>
#include <RavelithML/io/GroupToDataItemAlgorithm.h>
#include <RavelithML/io/KeypointSetIoAlgorithm.h>
#include <RavelithML/io/KeypointSetRavelithFilePlugin.h>
#include <RavelithML/metrics/MetricAlgorithm.h>
#include <RavelithML/modelalgorithms/DISAFeaturesAlgorithm.h>
#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>
#include <RavelithML/modelalgorithms/LocalConvolutionalNetworkAlgorithm.h>
#include <RavelithML/modelalgorithms/LocalizeSegmentAlgorithm.h>
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionAlgorithm.h>
#include <RavelithML/modelalgorithms/MeshSegmentationAlgorithm.h>
#include <RavelithML/plugin/MLAlgorithmFactory.h>

#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

namespace Ravelith::ML {

namespace {

// registerAlgorithm needs the class as a template argument, so there is one instantiation per
// class, and its address in the row gives the constructor's loop a single signature to call.
template <typename X>
void fileRow(MLAlgorithmFactory& factory, const MLAlgorithmFactory::Row& row)
{
    // The row keeps the attributes as a plain number, converted to the host's type only here: 4
    // for the MachineLearningModel row, 1 for KeypointExtraction. The class name and the io flag
    // are not passed on.
    factory.registerAlgorithm<X>(row.name, row.menuPath, AlgorithmFactory::Attributes(row.attributes));
}

} // namespace

// Built once on the first call and then shared by reference. Semicolons separate the levels of a
// menu path, so MRIBiasFieldCorrection sits three levels deep. The controller factory has a table
// of its own: a row added here brings no controller with it, and GroupToDataItemAlgorithm, for
// one, is listed only here.
const std::vector<MLAlgorithmFactory::Row>& MLAlgorithmFactory::table()
{
    // A row whose class is not part of the library yet has no filing function and is skipped.
    static const std::vector<Row> rows = {
        {"Ravelith::ML::MachineLearningModelAlgorithm", "MachineLearningModel", "Machine Learning;Run Model", 4, false,
         &fileRow<MachineLearningModelAlgorithm>},
        {"Ravelith::ML::LandmarkPredictionAlgorithm", "LandmarkPrediction", "Machine Learning;Landmark Prediction", 0,
         false, &fileRow<LandmarkPredictionAlgorithm>},
        {"Ravelith::ML::MRIBiasFieldCorrectionAlgorithm", "MRIBiasFieldCorrection",
         "Machine Learning;MRI;Bias Field Correction", 0, false, &fileRow<MRIBiasFieldCorrectionAlgorithm>},
        {"Ravelith::ML::OperationsSequenceAlgorithm", "OperationsSequence", "Machine Learning;Execute Operations", 0,
         false, &fileRow<OperationsSequenceAlgorithm>},
        {"Ravelith::ML::LocalConvolutionalNetworkAlgorithm", "LocalConvolutionalNetwork",
         "Machine Learning;Advanced;Local Convolutional Network", 0, false,
         &fileRow<LocalConvolutionalNetworkAlgorithm>},
        {"Ravelith::DISAFeaturesAlgorithm", "DISAFeatures", "Machine Learning;Advanced;Extract DISA Features", 0, false,
         &fileRow<DISAFeaturesAlgorithm>},
        {"Ravelith::ML::GroupToDataItemAlgorithm", "GroupToDataItem", "Machine Learning;Advanced;Group to DataItem", 0,
         false, &fileRow<GroupToDataItemAlgorithm>},
        {"Ravelith::ML::MetricAlgorithm", "Metric", "Machine Learning;Compute Metric", 0, false,
         &fileRow<MetricAlgorithm>},
        {"Ravelith::ML::LocalizeSegmentAlgorithm", "LocalizeSegment", "Machine Learning;Localize And Segment", 0, false,
         &fileRow<LocalizeSegmentAlgorithm>},
        {"Ravelith::CreatePixelwiseLearningStreamAlgorithm", "CreatePixelwiseLearningStream",
         "Machine Learning;Create Pixelwise Model Stream", 0, false, &fileRow<CreatePixelwiseLearningStreamAlgorithm>},
        {"Ravelith::ML::KeypointExtractionAlgorithm", "KeypointExtraction",
         "Machine Learning;Keypoint Extraction Algorithm", 1, false, &fileRow<KeypointExtractionAlgorithm>},
        {"Ravelith::ML::AddPositionAsChannelAlgorithm", "AddPositionAsChannel",
         "Image Operations;Advanced;Add Position As Channel", 1, false, &fileRow<AddPositionAsChannelAlgorithm>},
        {"Ravelith::ML::KeypointSetIoAlgorithm", "KeypointSetIo", "IO;Machine Learning;KeypointSet File", 0, true,
         &fileRow<KeypointSetIoAlgorithm>},
        {"Ravelith::ML::BoundingBoxSetIoAlgorithm", "BoundingBoxSetIo", "IO;Machine Learning;BoundingBoxSet File", 0,
         true, &fileRow<BoundingBoxSetIoAlgorithm>},
        {"Ravelith::ML::MeshSegmentationAlgorithm", "MeshSegmentation", "Machine Learning;Mesh Segmentation", 0, false,
         &fileRow<MeshSegmentationAlgorithm>},
    };
    return rows;
}

// The base is constructed before the body runs, so the rows can register into it at once. The
// Metric row, for example, ends up as "ML.Metric".
MLAlgorithmFactory::MLAlgorithmFactory() : AlgorithmFactory("ML")
{
    for (const Row& row : table())
        if (row.file)
            row.file(*this, row);

    // Owned by the platform's container file format from here on.
    RavelithFile::addPlugin(std::make_unique<KeypointSetRavelithFilePlugin>());
    // The tensor-set plug-in is not among these three; MLPlugin::init adds it itself as its last
    // step.
    RavelithFile::addPlugin(std::make_unique<BoundingBoxSetRavelithFilePlugin>());
    RavelithFile::addPlugin(std::make_unique<DataItemRavelithFilePlugin>());
}

MLAlgorithmFactory::~MLAlgorithmFactory() = default;

} // namespace Ravelith::ML

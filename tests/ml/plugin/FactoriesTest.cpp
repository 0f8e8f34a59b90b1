/*
 * Checks the three factories that the library offers its host: one makes algorithms by id, one
 * makes a controller for a given algorithm, and one describes and clones data objects. The first
 * two are driven by static tables, so their tests compare the table row by row first and then
 * construct the factory and ask it for real objects. Constructing the algorithm factory also
 * changes the process-wide list of file plug-ins, so that happens inside a guard that undoes it.
 * The controller tests draw their algorithms from the shared cases, and the clone tests write into
 * a copy to see that the source stays as it was.
 */
#include <RavelithML/algorithms/AddPositionAsChannelAlgorithm.h>
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/apps/CreatePixelwiseLearningStreamAlgorithm.h>
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataAlgorithm.h>
#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/io/BoundingBoxSetIoAlgorithm.h>
#include <RavelithML/io/BoundingBoxSetRavelithFilePlugin.h>
#include <RavelithML/io/DataItemRavelithFilePlugin.h>
#include <RavelithML/io/GroupToDataItemAlgorithm.h>
#include <RavelithML/io/KeypointSetIoAlgorithm.h>
#include <RavelithML/io/KeypointSetRavelithFilePlugin.h>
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
#include <RavelithML/plugin/MLAlgorithmFactory.h>
#include <RavelithML/plugin/MLAnnotationFactory.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Host/IoController.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/plugin/ControllerFactoryCases.h"

#include <gtest/gtest.h>

#include <tuple>
#include <typeinfo>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// Constructs the factory and takes the three container plug-ins it adds out again.
struct ConstructedFactory
{
    // Finds the added plug-ins by position: it notes the length of the list, constructs the
    // factory, and takes what lies beyond the old length. With two plug-ins before and five after,
    // the entries at index 2, 3 and 4 are kept. This relies on new plug-ins being appended at the
    // end and on nothing else registering in between.
    ConstructedFactory()
    {
        const auto before = RavelithFile::plugins().size();
        factory = std::make_unique<MLAlgorithmFactory>();
        // A named copy or reference is needed here, because the two iterators of the range below
        // must come from the same list.
        const auto after = RavelithFile::plugins();
        added.assign(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    }
    // The body runs before the members are destroyed, so the factory still exists while its
    // plug-ins are taken out. Without the removal, later tests in the same process would see these
    // plug-ins in the list and their counts and order would shift.
    ~ConstructedFactory()
    {
        for (auto* plugin : added)
            RavelithFile::removePlugin(plugin);
    }
    // Empty until the constructor body has measured the list; making the factory in a member
    // initialiser would register the plug-ins before the old length is known.
    std::unique_ptr<MLAlgorithmFactory> factory;
    // In list order, which the test below relies on when it checks the plug-ins by index. This
    // struct never deletes the pointers, it only hands them back for removal.
    std::vector<RavelithFilePlugin*> added;
};

// An algorithm whose class stands in no row of the controller table, used to see that the
// controller factory answers with null and not with some generic controller.
class HostAlgorithm : public Algorithm
{
public:
    void compute() override {}
};

// Its run-time class differs from the class named in the table row, so a lookup by exact class
// name would miss it. The test below expects an IO controller all the same, which means that a row
// also has to serve derived classes.
class DerivedBoxIo : public BoundingBoxSetIoAlgorithm
{
};

} // namespace

// Reads the static table without constructing the factory, so no plug-in is registered here. A
// new, renamed or moved algorithm row has to be entered in the expected list at the same place.
TEST(MLAlgorithmFactory, TableHoldsTheHostAlgorithmsInOrder)
{
    using Row = std::tuple<std::string, std::string, uint32_t, bool>;
    const std::vector<Row> expected = {
        {"MachineLearningModel", "Machine Learning;Run Model", 4, false},
        {"LandmarkPrediction", "Machine Learning;Landmark Prediction", 0, false},
        {"MRIBiasFieldCorrection", "Machine Learning;MRI;Bias Field Correction", 0, false},
        {"OperationsSequence", "Machine Learning;Execute Operations", 0, false},
        {"LocalConvolutionalNetwork", "Machine Learning;Advanced;Local Convolutional Network", 0, false},
        {"DISAFeatures", "Machine Learning;Advanced;Extract DISA Features", 0, false},
        {"GroupToDataItem", "Machine Learning;Advanced;Group to DataItem", 0, false},
        {"Metric", "Machine Learning;Compute Metric", 0, false},
        {"LocalizeSegment", "Machine Learning;Localize And Segment", 0, false},
        {"CreatePixelwiseLearningStream", "Machine Learning;Create Pixelwise Model Stream", 0, false},
        {"KeypointExtraction", "Machine Learning;Keypoint Extraction Algorithm", 1, false},
        {"AddPositionAsChannel", "Image Operations;Advanced;Add Position As Channel", 1, false},
        {"KeypointSetIo", "IO;Machine Learning;KeypointSet File", 0, true},
        {"BoundingBoxSetIo", "IO;Machine Learning;BoundingBoxSet File", 0, true},
        {"MeshSegmentation", "Machine Learning;Mesh Segmentation", 0, false},
    };
    std::vector<Row> rows;
    // The name check cuts the class name after its last colon. In "Ravelith::ML::MetricAlgorithm"
    // that colon is at index 13, so substr(14) leaves "MetricAlgorithm", which must equal "Metric"
    // plus "Algorithm". Without a colon, rfind gives npos, npos + 1 wraps to 0 and the entire name
    // is kept.
    for (const auto& row : MLAlgorithmFactory::table())
    {
        rows.emplace_back(row.name, row.menuPath, row.attributes, row.io);
        // The name filed is the class name without namespace and without "Algorithm".
        EXPECT_EQ(std::string(row.className).substr(std::string(row.className).rfind(':') + 1),
                  std::string(row.name) + "Algorithm");
    }
    // One comparison of the whole vectors covers content, order, row count and duplicates
    // together.
    EXPECT_EQ(rows, expected);
}

// Goes from the descriptors that the constructed factory files, through creation by id, to the
// plug-ins that its constructor added. Creation is tried with fitting and with unfitting data,
// since an id alone does not decide whether an algorithm is made.
TEST(MLAlgorithmFactory, FilesTheExistingRowsInTableOrderAndAddsThePlugins)
{
    // Has to stay in scope for the whole test: the reference below points into it, and its
    // destructor restores the plug-in list even when an ASSERT leaves the test early.
    ConstructedFactory constructed;
    const MLAlgorithmFactory& factory = *constructed.factory;
    EXPECT_EQ(factory.name(), "ML");
    std::vector<std::tuple<std::string, std::string, uint32_t, bool>> descriptors;
    for (const auto& d : factory.algorithmDescriptors())
        descriptors.emplace_back(d.id, d.menuPath, d.attributes.value(), d.isIo);
    // Each id is the factory's name, a dot and the row's name, so the row "Metric" is filed as
    // "ML.Metric". Menu path, attributes and IO flag are taken over from the row unchanged.
    EXPECT_EQ(descriptors,
              (std::vector<std::tuple<std::string, std::string, uint32_t, bool>>{
                  {"ML.MachineLearningModel", "Machine Learning;Run Model", 4, false},
                  {"ML.LandmarkPrediction", "Machine Learning;Landmark Prediction", 0, false},
                  {"ML.MRIBiasFieldCorrection", "Machine Learning;MRI;Bias Field Correction", 0, false},
                  {"ML.OperationsSequence", "Machine Learning;Execute Operations", 0, false},
                  {"ML.LocalConvolutionalNetwork", "Machine Learning;Advanced;Local Convolutional Network", 0, false},
                  {"ML.DISAFeatures", "Machine Learning;Advanced;Extract DISA Features", 0, false},
                  {"ML.GroupToDataItem", "Machine Learning;Advanced;Group to DataItem", 0, false},
                  {"ML.Metric", "Machine Learning;Compute Metric", 0, false},
                  {"ML.LocalizeSegment", "Machine Learning;Localize And Segment", 0, false},
                  {"ML.CreatePixelwiseLearningStream", "Machine Learning;Create Pixelwise Model Stream", 0, false},
                  {"ML.KeypointExtraction", "Machine Learning;Keypoint Extraction Algorithm", 1, false},
                  {"ML.AddPositionAsChannel", "Image Operations;Advanced;Add Position As Channel", 1, false},
                  {"ML.KeypointSetIo", "IO;Machine Learning;KeypointSet File", 0, true},
                  {"ML.BoundingBoxSetIo", "IO;Machine Learning;BoundingBoxSet File", 0, true},
                  {"ML.MeshSegmentation", "Machine Learning;Mesh Segmentation", 0, false},
              }));
    // The way back from a class to its id. An unregistered class becomes the empty text, so the
    // check fails with a readable difference instead of reading an empty optional.
    EXPECT_EQ(factory.registeredId<GroupToDataItemAlgorithm>().value_or(""), "ML.GroupToDataItem");

    // Display names; the IO algorithms are created in load mode on an empty list.
    auto keypointIo = factory.instantiateIoAlgorithm("ML.KeypointSetIo", {});
    auto boxIo = factory.instantiateIoAlgorithm("ML.BoundingBoxSetIo", {});
    // The pointers are dereferenced below, so a null has to end the test here; an EXPECT would
    // carry on into a crash.
    ASSERT_NE(keypointIo, nullptr);
    ASSERT_NE(boxIo, nullptr);
    EXPECT_NE(dynamic_cast<KeypointSetIoAlgorithm*>(keypointIo.get()), nullptr);
    EXPECT_EQ(keypointIo->factoryInfo().name, "KeypointSet File");
    EXPECT_EQ(boxIo->factoryInfo().name, "BoundingBoxSet File");
    // The data objects are declared before the algorithms that receive their addresses. Locals are
    // destroyed in reverse order, so the algorithms go first and are not left pointing at dead
    // data.
    KeypointSet points;
    BoundingBoxSet boxes;
    auto group = factory.instantiateAlgorithm("ML.GroupToDataItem", DataList{&points, &boxes});
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->factoryInfo().name, "Group to DataItem");
    EXPECT_EQ(group->factoryInfo().id, "ML.GroupToDataItem");
    // A tiny image is enough, as nothing is computed here: the same image only has to be accepted
    // as input by the several algorithms below.
    SharedImageSet heatMap(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1)));
    auto keypoints = factory.instantiateAlgorithm("ML.KeypointExtraction", DataList{&heatMap});
    ASSERT_NE(dynamic_cast<KeypointExtractionAlgorithm*>(keypoints.get()), nullptr);
    EXPECT_EQ(keypoints->factoryInfo().name, "Keypoint Extraction Algorithm");
    // The id that just worked with an image gives null for a keypoint set. Unfitting data is
    // answered by a null pointer and not by an exception or by an algorithm without input.
    EXPECT_EQ(factory.instantiateAlgorithm("ML.KeypointExtraction", DataList{&points}), nullptr);
    // The algorithm is a temporary that lives until the end of the full expression, so the raw
    // pointer is still valid while the cast looks at it.
    EXPECT_NE(dynamic_cast<LandmarkPredictionAlgorithm*>(
                  factory.instantiateAlgorithm("ML.LandmarkPrediction", DataList{&heatMap}).get()),
              nullptr);
    EXPECT_NE(
        dynamic_cast<DISAFeaturesAlgorithm*>(factory.instantiateAlgorithm("ML.DISAFeatures", DataList{&heatMap}).get()),
        nullptr);
    Mesh mesh;
    auto segmentation = factory.instantiateAlgorithm("ML.MeshSegmentation", DataList{&mesh});
    ASSERT_NE(dynamic_cast<MeshSegmentationAlgorithm*>(segmentation.get()), nullptr);
    EXPECT_EQ(segmentation->factoryInfo().name, "Mesh Segmentation");
    // The counterpart for meshes: a mesh is accepted above, a keypoint set is not.
    EXPECT_EQ(factory.instantiateAlgorithm("ML.MeshSegmentation", DataList{&points}), nullptr);
    auto local = factory.instantiateAlgorithm("ML.LocalConvolutionalNetwork", DataList{&heatMap});
    ASSERT_NE(dynamic_cast<LocalConvolutionalNetworkAlgorithm*>(local.get()), nullptr);
    EXPECT_EQ(local->factoryInfo().name, "Local Convolutional Network");
    auto localize = factory.instantiateAlgorithm("ML.LocalizeSegment", DataList{&heatMap});
    ASSERT_NE(dynamic_cast<LocalizeSegmentAlgorithm*>(localize.get()), nullptr);
    EXPECT_EQ(localize->factoryInfo().name, "Localize And Segment");

    // Ends the test on any other count, because the next lines index the vector directly. Their
    // order is the order of registration: keypoint sets, bounding box sets, data items.
    ASSERT_EQ(constructed.added.size(), 3u);
    EXPECT_NE(dynamic_cast<KeypointSetRavelithFilePlugin*>(constructed.added[0]), nullptr);
    EXPECT_NE(dynamic_cast<BoundingBoxSetRavelithFilePlugin*>(constructed.added[1]), nullptr);
    EXPECT_NE(dynamic_cast<DataItemRavelithFilePlugin*>(constructed.added[2]), nullptr);
}

// Compares the controller table as a whole, so the place of a row counts as much as its content.
// The strings are full class names, and two of the classes live in Ravelith rather than in
// Ravelith::ML.
TEST(MLAlgorithmControllerFactory, TableHoldsTheControllersInOrder)
{
    using Kind = MLAlgorithmControllerFactory::ControllerKind;
    using Row = std::tuple<std::string, Kind, bool, bool>;
    const std::vector<Row> expected = {
        {"Ravelith::ML::MachineLearningModelAlgorithm", Kind::Own, false, false},
        {"Ravelith::ML::KeypointExtractionAlgorithm", Kind::Default, true, false},
        {"Ravelith::ML::LocalizeSegmentAlgorithm", Kind::Default, false, false},
        {"Ravelith::ML::OperationsSequenceAlgorithm", Kind::Own, false, false},
        {"Ravelith::ML::MetricAlgorithm", Kind::Default, true, false},
        {"Ravelith::ML::ModalitySynthesisAlgorithm", Kind::Default, false, false},
        {"Ravelith::DISAFeaturesAlgorithm", Kind::Default, true, false},
        {"Ravelith::CreatePixelwiseLearningStreamAlgorithm", Kind::Default, false, true},
        {"Ravelith::ML::LocalConvolutionalNetworkAlgorithm", Kind::Own, false, false},
        {"Ravelith::ML::GenerateBoxSegmentationTrainingDataAlgorithm", Kind::Default, false, false},
        {"Ravelith::ML::LandmarkPredictionAlgorithm", Kind::Own, false, false},
        {"Ravelith::ML::AddPositionAsChannelAlgorithm", Kind::Default, false, true},
        {"Ravelith::ML::MRIBiasFieldCorrectionAlgorithm", Kind::Default, true, false},
        {"Ravelith::ML::HyperSpaceAlgorithm", Kind::Default, false, false},
        {"Ravelith::ML::KeypointSetIoAlgorithm", Kind::Io, false, false},
        {"Ravelith::ML::BoundingBoxSetIoAlgorithm", Kind::Io, false, false},
        {"Ravelith::ML::MeshSegmentationAlgorithm", Kind::Default, true, false},
    };
    std::vector<Row> rows;
    for (const auto& row : MLAlgorithmControllerFactory::table())
    {
        // Both flags are compared as the row stores them. They are set only on some of the Default
        // rows; the Own and Io rows hold false for both.
        rows.emplace_back(row.algorithmClass, row.kind, row.firstFlag, row.secondFlag);
        const std::string controller = row.controllerClass;
        // The two shared kinds have a fixed controller class, checked here. An Own row may name a
        // class of its own and is not checked by this branch; the next test sees two of those
        // classes at run time.
        if (row.kind == Kind::Default)
        {
            EXPECT_EQ(controller, "Ravelith::DefaultAlgorithmController");
        }
        else if (row.kind == Kind::Io)
        {
            EXPECT_EQ(controller, "Ravelith::IoController");
        }
    }
    EXPECT_EQ(rows, expected);
}

TEST(MLAlgorithmControllerFactory, CreatesEachRowsControllerOverTheAlgorithm)
{
    // Headless (no Qt application): the generic and the library's own controllers, told apart by their run-time
    // class; their titles and flags are checked beside the panels (tests/ml/apps/controllers).
    const MLAlgorithmControllerFactory factory;
    // Has to outlive the controllers, which refer to its algorithms. Its first member registers
    // the families, and members are initialised in declaration order, so the metric algorithm
    // further down finds its metric factory ready.
    ControllerFactoryTesting::Cases cases;
    for (const ControllerFactoryTesting::Case& c : cases.all())
    {
        SCOPED_TRACE(c.controllerClass);
        auto controller = factory.create(c.algorithm);
        // Inside a loop an ASSERT ends the whole test, so the cases after a missing controller are
        // not looked at.
        ASSERT_NE(controller, nullptr);
        // On a reference to a polymorphic object typeid gives the class of the object itself.
        // Asked about the pointer it would give the same answer for all cases. The name is
        // demangled before the comparison because its raw form depends on the compiler.
        const auto& made = *controller;
        EXPECT_EQ(Platform::demangleTypeName(typeid(made).name()), c.controllerClass);
        // Compares addresses: the controller must work on the very algorithm that was passed in.
        EXPECT_EQ(controller->algorithm(), c.algorithm);
    }
}

// The negative answers come first: a null algorithm, a class unknown to the library, and an
// algorithm that can be created by id but has no controller row. After them come the IO
// controllers, which are not part of the shared cases.
TEST(MLAlgorithmControllerFactory, CreatesTheControllersOfTheLibrarysAlgorithmsAndNothingForOthers)
{
    const MLAlgorithmControllerFactory factory;
    EXPECT_EQ(factory.name(), "ML");
    EXPECT_EQ(factory.create(nullptr), nullptr);
    HostAlgorithm host;
    EXPECT_EQ(factory.create(&host), nullptr);
    // This class has a row in the algorithm table but none in the controller table, so null is the
    // expected answer and not an oversight of the lookup.
    GroupToDataItemAlgorithm group{DataList()};
    EXPECT_EQ(factory.create(&group), nullptr);
    EXPECT_TRUE(factory.compatibleDataControllers(DataList()).empty());

    KeypointSetIoAlgorithm keypointIo;
    DerivedBoxIo derivedIo;
    // The element type is spelled out because the two pointers have different types and would not
    // deduce a common list type.
    for (Algorithm* algorithm : std::initializer_list<Algorithm*>{&keypointIo, &derivedIo})
    {
        auto first = factory.create(algorithm);
        // Made while the first controller is still alive. Two living objects cannot share an
        // address, so different pointers prove that the factory makes a new controller on each
        // call; had the first been freed, its address might be used again.
        auto second = factory.create(algorithm);
        auto* io = dynamic_cast<IoController*>(first.get());
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->algorithm(), algorithm);
        EXPECT_FALSE(io->showOptions());
        EXPECT_FALSE(io->closeAfterCompute());
        EXPECT_NE(second, nullptr);
        EXPECT_NE(second.get(), first.get());
    }
}

// Asks the same four questions of four kinds of the library's data and of one host type. The
// host's image set gets empty texts, which is how this factory says that it does not describe a
// type.
TEST(MLAnnotationFactory, DescriptionsAndIcons)
{
    const MLAnnotationFactory factory;
    KeypointSet points;
    BoundingBoxSet boxes;
    TensorSet tensors;
    DataItem item;
    SharedImageSet images;
    using Pair = std::pair<std::string, std::string>;
    const std::vector<std::pair<const Data*, Pair>> cases = {
        {&points, {"KeypointSet", ":/KeypointSet.svg"}},
        {&boxes, {"BoundingBoxSet", ":/BoundingBoxSet.svg"}},
        {&tensors, {"TensorSet", ":/TensorSet.svg"}},
        {&item, {"DataItem", "IconImageSet.png"}},
        {&images, {"", ""}},
    };
    for (const auto& [data, answer] : cases)
    {
        // Description and icon are compared as a pair, so a failure prints both texts and shows
        // which data type it concerns.
        EXPECT_EQ(Pair(factory.dataDescription(*data), factory.dataIconPath(*data)), answer);
        EXPECT_TRUE(factory.compatibleDataAnnotations(*data).empty());
        EXPECT_TRUE(factory.dataAttributes(*data).empty());
    }
    EXPECT_EQ(factory.createDataAnnotation("", points), nullptr);
    // Even the text that the factory uses as description does not name an annotation; null is
    // expected for it just as for the empty name.
    EXPECT_EQ(factory.createDataAnnotation("KeypointSet", points), nullptr);
}

// For keypoints and boxes the pattern is: clone, cast to the concrete class, compare, write into
// the clone, and look at the source again. The write is what tells a deep copy from one that
// shares its storage.
TEST(MLAnnotationFactory, CloneData)
{
    const MLAnnotationFactory factory;
    EXPECT_EQ(factory.cloneData(nullptr), nullptr);
    SharedImageSet images;
    // A type that the factory does not clone gives null, the same answer as a null input.
    EXPECT_EQ(factory.cloneData(&images), nullptr);

    using V = Eigen::Vector3d;
    // The nested lists have different lengths on purpose: the first outer entry holds lists of one
    // and two points, the second one list with one point. The index [1][0][0] used below is
    // therefore the point (0, 0, 1).
    KeypointSet points(KeypointSet::Table{{{V(1, 2, 3)}, {V(4, 5, 6), V(7, 8, 9)}}, {{V(0, 0, 1)}}});
    points.setName("points");
    auto pointsCopy = factory.cloneData(&points);
    auto* pointsClone = dynamic_cast<KeypointSet*>(pointsCopy.get());
    ASSERT_NE(pointsClone, nullptr);
    EXPECT_EQ(pointsClone->keypoints, points.keypoints);
    EXPECT_EQ(pointsClone->name(), "points");
    pointsClone->keypoints[1][0][0] = V(9, 9, 9);
    EXPECT_EQ(points.keypoints[1][0][0], V(0, 0, 1));

    BoundingBoxSet boxes(BoundingBoxSet::Table{{{Box{V(1, 1, 1), V(2, 2, 2)}}}});
    auto boxesCopy = factory.cloneData(&boxes);
    auto* boxesClone = dynamic_cast<BoundingBoxSet*>(boxesCopy.get());
    ASSERT_NE(boxesClone, nullptr);
    EXPECT_EQ(boxesClone->boxes[0][0][0].extent, V(2, 2, 2));
    // The clone now holds extent 5 and the source must still hold 2; shared storage would show 5
    // in both.
    boxesClone->boxes[0][0][0].extent = V(5, 5, 5);
    EXPECT_EQ(boxes.boxes[0][0][0].extent, V(2, 2, 2));

    const float values[2] = {1.f, 2.f};
    // Nothing is written into this clone, so this part checks that the tensors compare equal and
    // does not check that they are independent.
    TensorSet tensors(std::vector<std::shared_ptr<Tensor>>{std::make_shared<Tensor>(std::vector<uint64_t>{2}, values),
                                                           std::make_shared<Tensor>(std::vector<uint64_t>{1}, values)});
    auto tensorsCopy = factory.cloneData(&tensors);
    auto* tensorsClone = dynamic_cast<TensorSet*>(tensorsCopy.get());
    ASSERT_NE(tensorsClone, nullptr);
    EXPECT_EQ(tensorsClone->tensors(), tensors.tensors());

    DataItem item;
    // The names go in as "b" and then "a", against the alphabet, so the check below notices a
    // clone that sorts its elements instead of keeping their order. The elements get copies of the
    // sets, not the local objects.
    item.elements()["b"] = std::make_shared<KeypointsElement>(std::make_shared<KeypointSet>(points));
    item.elements()["a"] = std::make_shared<BoundingBoxElement>(std::make_shared<BoundingBoxSet>(boxes));
    auto itemCopy = factory.cloneData(&item);
    auto* itemClone = dynamic_cast<DataItem*>(itemCopy.get());
    ASSERT_NE(itemClone, nullptr);
    std::vector<std::string> names;
    for (const auto& [name, element] : itemClone->elements())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
    // The contents must differ between source and clone, so the item's elements are copied too and
    // not merely shared under the same name.
    EXPECT_NE(itemClone->elements().at("b")->content(), item.elements().at("b")->content());
}

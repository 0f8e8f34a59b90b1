/*
 * Tests an algorithm that runs a sequence of operations, described in YAML, on the selected data.
 * A typical test builds the algorithm on a selection, sets its parameters, calls compute(), reads
 * status() and fetches results with takeOutput(). The checks follow the selection as it turns into
 * named elements of one data item, through the run, and back into copies named after the input.
 * Counts of created operations and logged messages, kept by the fixture, show when the sequence is
 * built again and at which point a run is refused.
 */
#include "SequenceTestOperations.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace SequenceTesting;

namespace {

// Gives a set of one 2 × 2 frame with a known first pixel. Tests that follow a value through a run
// compare this pixel alone, so the other pixels keep what TestImages put there. The cast needs a
// set with float pixels.
std::shared_ptr<SharedImageSet> namedSet(const std::string& name, float value = 0.f)
{
    auto images = TestImages::set(1, 2, 2);
    images->setName(name);
    static_cast<float*>(images->mem(0)->data())[0] = value;
    return images;
}

// Keeps the order of the list, so a comparison with its result checks the order of the outputs as
// well as their names.
std::vector<std::string> namesOf(const OwningDataList& output)
{
    std::vector<std::string> names;
    for (const auto& data : output)
        names.push_back(data->name());
    return names;
}

// The braces nest one frame, one channel and one box, so the box is read back as boxes[0][0][0].
// oneBox(3.0) puts its center at (3, 3, 3).
BoundingBoxSet oneBox(double center)
{
    return BoundingBoxSet(BoundingBoxSet::Table{{{Box{Eigen::Vector3d::Constant(center), Eigen::Vector3d::Ones()}}}});
}

using OperationsSequenceAlgorithmTest = SequenceAlgorithmTest;

} // namespace

TEST_F(OperationsSequenceAlgorithmTest, AcceptsSelectionsWithImagesOrCloudsOrOneDataItem)
{
    DataItem item;
    SharedImageSet images;
    Mesh mesh;
    PointCloud cloud;
    struct Case
    {
        DataList data;
        bool accepted;
    };
    // A data item is accepted alone but not beside images, while a mesh is accepted beside images
    // but not alone. The empty selection passes here and is refused later, by compute().
    const std::vector<Case> cases = {
        {{}, true},       {{&item}, true},  {{&item, &images}, false}, {{&images, &mesh}, true},
        {{&cloud}, true}, {{&mesh}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // With a null output pointer the call just answers whether the selection fits. The answer
        // must agree with that of the creating call below.
        EXPECT_EQ(OperationsSequenceAlgorithm::createCompatible(cases[i].data, nullptr), cases[i].accepted) << i;
        Algorithm* created = nullptr;
        EXPECT_EQ(OperationsSequenceAlgorithm::createCompatible(cases[i].data, &created), cases[i].accepted) << i;
        // A refusal must leave the pointer null. The delete below then does nothing, so the loop
        // needs no branch.
        EXPECT_EQ(created != nullptr, cases[i].accepted) << i;
        delete created;
    }

    Algorithm* created = nullptr;
    OperationsSequenceAlgorithm::createCompatible({}, &created);
    std::unique_ptr<Algorithm> empty(created);
    // The text is filled in so that the missing input is the one reason left for a failure. The
    // cast to a reference throws if an object of another type was created.
    dynamic_cast<OperationsSequenceAlgorithm&>(*empty).p_yamlText = "- AppsKeep: {}";
    empty->compute();
    EXPECT_EQ(empty->status(), 1);
    EXPECT_EQ(logged("No input data has been selected", Log::Error), 1u);
}

TEST_F(OperationsSequenceAlgorithmTest, ParametersAndInputDataFlags)
{
    OperationsSequenceAlgorithm algorithm({});
    const auto& parameters = algorithm.parameters();
    // A wrong count ends the test here, which keeps the loop below from indexing past the list.
    ASSERT_EQ(parameters.size(), 3u);
    const std::vector<std::tuple<std::string, std::string, int>> expected = {{"configPath", "Config Path", 10},
                                                                             {"section", "Section", 1},
                                                                             {"yamlText", "Text", 1}};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::make_tuple(parameters[i]->name(), parameters[i]->label(), parameters[i]->type()), expected[i]);
    EXPECT_EQ(algorithm.p_section.value(), "preprocessing");
    EXPECT_EQ(algorithm.p_section.defaultValue(), "preprocessing");

    // Without input no "Input Data" is written, also when flags were configured.
    Properties flags;
    flags.addSubProperties("Input Data")->setParam("ghost", true);
    algorithm.configure(&flags);
    Properties written;
    algorithm.configuration(&written);
    // Null means that the group is missing altogether, which differs from a group without flags.
    EXPECT_EQ(written.subProperties("Input Data"), nullptr);
    EXPECT_EQ(written.paramText("section"), "preprocessing");
    EXPECT_EQ(written.paramType("configPath"), 10);

    // With input: one flag per name in name order; a label map or a target decides its name's first entry.
    auto label = namedSet("b");
    label->setModality(Data::LABEL);
    auto image = namedSet("a");
    auto laterSameName = namedSet("b");
    algorithm.setInputData(DataList{label.get(), image.get(), laterSameName.get()});
    Properties withInput;
    algorithm.configuration(&withInput);
    const Properties* group = withInput.subProperties("Input Data");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->paramNames(), (std::vector<std::string>{"a", "b"}));
    // The fallback given to paramOr() is the opposite of the expected value, here and in the
    // similar checks below. A flag that was not written therefore fails the test instead of
    // matching by chance.
    EXPECT_EQ(group->paramOr("a", true), false);
    EXPECT_EQ(group->paramOr("b", false), true);
    EXPECT_EQ(group->paramType("a"), 2);
    EXPECT_EQ(group->paramAttribute("b", "label"), "Handle <b>b</b> as Label");

    // Configured flags: unreadable ones read false; names no input bears stay until the input is set again.
    Properties configured;
    Properties* input = configured.addSubProperties("Input Data");
    input->setParam("a", true);
    // This text is no boolean. It must turn the flag of b, true until now because of the label
    // map, into false and not leave it as it was.
    input->setParam("b", std::string("perhaps"));
    input->setParam("image_0", true);
    algorithm.configure(&configured);
    Properties after;
    algorithm.configuration(&after);
    EXPECT_EQ(after.subProperties("Input Data")->paramNames(), (std::vector<std::string>{"a", "b", "image_0"}));
    EXPECT_EQ(after.subProperties("Input Data")->paramOr("a", false), true);
    EXPECT_EQ(after.subProperties("Input Data")->paramOr("b", true), false);

    // Setting the input derives the flags afresh from the selection: b and image_0 vanish, and a
    // alone remains.
    algorithm.setInputData(DataList{image.get()});
    Properties reset;
    algorithm.configuration(&reset);
    EXPECT_EQ(reset.subProperties("Input Data")->paramNames(), (std::vector<std::string>{"a"}));

    // Text and flags are filled first so that configureDefaults() has something to clear. The
    // group is still written afterwards, because there is an input, but it holds no flags.
    algorithm.p_yamlText = "- AppsKeep: {}";
    algorithm.configure(&configured);
    algorithm.configureDefaults();
    Properties defaults;
    algorithm.configuration(&defaults);
    EXPECT_EQ(defaults.subProperties("Input Data")->numParams(), 0u);
    EXPECT_EQ(algorithm.p_yamlText.value(), "");
}

TEST_F(OperationsSequenceAlgorithmTest, AssemblesTheItemFromTheSelection)
{
    // Unnamed sets are called image_ plus a running number, and unnamed clouds pcl_ plus a number
    // of their own. The eight selected objects give seven outputs, since the two named twin share
    // one element.
    auto first = TestImages::set(1, 2, 2);
    auto second = TestImages::set(1, 2, 2);
    auto unnamedLabel = TestImages::set(1, 2, 2);
    unnamedLabel->setModality(Data::LABEL);
    auto namedLabel = namedSet("mask");
    namedLabel->setModality(Data::LABEL);
    // The twins differ in modality and first pixel, so the test can tell what came from which: the
    // target mark from the first, the pixels (2) from the second.
    auto twinA = namedSet("twin", 1.f);
    twinA->setModality(Data::LABEL);
    auto twinB = namedSet("twin", 2.f);
    PointCloud unnamedCloud(std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3)}, 0, 0, "");
    PointCloud namedCloud(std::vector<Eigen::Vector3d>{Eigen::Vector3d(4, 5, 6)}, 0, 0, "cloud");

    OperationsSequenceAlgorithm algorithm(DataList{first.get(), &unnamedCloud, second.get(), unnamedLabel.get(),
                                                   namedLabel.get(), twinA.get(), twinB.get(), &namedCloud});
    Properties flags;
    // A configured flag outweighs the modality: mask is a label map, yet with its flag at false it
    // must not become a target.
    flags.addSubProperties("Input Data")->setParam("mask", false);
    algorithm.configure(&flags);
    algorithm.p_yamlText = "- AppsKeep: {}";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);

    OwningDataList output = algorithm.takeOutput();
    // Image sets come before clouds, so unnamedCloud, selected second, is the sixth output.
    EXPECT_EQ(namesOf(output),
              (std::vector<std::string>{"Output image_0", "Output image_1", "Output image_2", "Output mask",
                                        "Output twin", "Output pcl_0", "Output cloud"}));
    // The view holds plain pointers to data that output owns, so output has to stay alive while
    // they are used.
    const DataList view = output.dataListView();
    auto out = [&](size_t i) { return dynamic_cast<SharedImageSet*>(view[i]); };
    // Targets: the unnamed label map by its modality, the named one by its flag, the twins by the first one's.
    EXPECT_FALSE(isTarget(*out(0)));
    EXPECT_TRUE(isTarget(*out(2)));
    EXPECT_FALSE(isTarget(*out(3)));
    EXPECT_TRUE(isTarget(*out(4)));
    EXPECT_EQ(firstValue(*out(4)), 2.f);
    // The clones refer to the sets the user selected; a sequence that keeps its input hands on copies of its frames.
    const auto* reference = out(1)->components().get<ReferenceImageDataComponent>();
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->image(), second.get());
    // The reference component points at the selected set, while the frames must be other objects
    // than the selected ones.
    EXPECT_NE(out(1)->getShared(0), second->getShared(0));
    auto* cloud = dynamic_cast<PointCloud*>(view[6]);
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->points(), (std::vector<Eigen::Vector3d>{Eigen::Vector3d(4, 5, 6)}));
    EXPECT_EQ(cloud->components().get<ReferenceImageDataComponent>(), nullptr);

    // "Input Data" naming a generated name marks that set.
    Properties generated;
    // The first set has neither a name nor the label modality, so a target mark on it can come
    // from this flag alone.
    generated.addSubProperties("Input Data")->setParam("image_0", true);
    algorithm.configure(&generated);
    algorithm.compute();
    // The list from takeOutput() is a temporary that lives to the end of the full expression, long
    // enough for isTarget() to use the pointer taken from it.
    EXPECT_TRUE(isTarget(*dynamic_cast<SharedImageSet*>(algorithm.takeOutput()[0])));
}

TEST_F(OperationsSequenceAlgorithmTest, ASequenceThatChangesItsInputWorksOnCopies)
{
    auto images = namedSet("a", 5.f);
    OperationsSequenceAlgorithm algorithm(DataList{images.get()});
    // AppsAdd raises the first pixel by 1: the result must hold 6 while the selected set still
    // holds 5.
    algorithm.p_yamlText = "- AppsAdd: {}";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto result = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(firstValue(*result), 6.f);
    EXPECT_EQ(firstValue(*images), 5.f);
    EXPECT_NE(result->getShared(0), images->getShared(0));
}

TEST_F(OperationsSequenceAlgorithmTest, ASequenceThatKeepsItsInputHandsOverCopiesOfTheSelectedPixels)
{
    registerOperationFamily();
    // Passed on as they are, in new frames over the same memory, and through two operations that keep them.
    for (const char* text : {"- MakeFloat: {}", "- AppsShareMemory: {}", "- MakeFloat: {}\n- AppsKeep: {}"})
    {
        // A float set of two placed frames and an unnamed one: MakeFloat has nothing to convert.
        auto placed = TestImages::set(2, 3, 2);
        placed->setName("a");
        placed->setModality(Data::CT);
        // The shift and the uneven spacing differ from identity and unit values, so a copy that
        // loses the placement fails the comparisons further down.
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix.block<3, 1>(0, 3) = Eigen::Vector3d(1, -2, 3);
        placed->setMatrix(matrix);
        for (const auto& frame : placed->images())
            frame->setSpacing(Eigen::Vector3d(0.5, 2, 1));
        auto unnamed = TestImages::set(2, 2, 2);
        const std::vector<SharedImageSet*> inputs = {placed.get(), unnamed.get()};
        OperationsSequenceAlgorithm algorithm(DataList{placed.get(), unnamed.get()});
        algorithm.p_yamlText = text;
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0) << text;
        OwningDataList output = algorithm.takeOutput();
        // The unnamed set is second in the selection but is called image_0: the number counts
        // unnamed sets, not positions.
        ASSERT_EQ(namesOf(output), (std::vector<std::string>{"Output a", "Output image_0"})) << text;
        // Results keep the order of the selection here, so index k pairs a result with the set it
        // came from.
        for (size_t k = 0; k < inputs.size(); ++k)
        {
            const SharedImageSet& input = *inputs[k];
            auto* result = dynamic_cast<SharedImageSet*>(output[k]);
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(result->size(), input.size());
            EXPECT_EQ(result->modality(), input.modality()) << text;
            const auto* reference = result->components().get<ReferenceImageDataComponent>();
            ASSERT_NE(reference, nullptr);
            EXPECT_EQ(reference->image(), &input);
            for (int f = 0; f < input.size(); ++f)
            {
                SCOPED_TRACE(std::string(text) + ", set " + std::to_string(k) + ", frame " + std::to_string(f));
                MemImage& from = *input.mem(f);
                MemImage& to = *result->mem(f);
                // memcmp() below reads from.byteSize() bytes out of both buffers, so a result with
                // another number of elements has to end the test first.
                ASSERT_EQ(to.descriptor().numElements(), from.descriptor().numElements());
                EXPECT_EQ(to.descriptor().pixelType(), from.descriptor().pixelType());
                EXPECT_EQ(to.descriptor().spacing(), from.descriptor().spacing());
                EXPECT_EQ(result->matrix(f), input.matrix(f));
                EXPECT_EQ(std::memcmp(to.data(), from.data(), from.byteSize()), 0);

                // Writing into the result leaves the selection as it was.
                const std::vector<float> before(static_cast<const float*>(from.data()),
                                                static_cast<const float*>(from.data()) + from.numElements());
                std::fill_n(static_cast<float*>(to.data()), to.numElements(), -7.f);
                // The fill went straight through the data pointer, so the shared image has to be
                // told that its memory changed.
                result->get(f)->setDirtyMem();
                EXPECT_EQ(std::vector<float>(static_cast<const float*>(from.data()),
                                             static_cast<const float*>(from.data()) + from.numElements()),
                          before);
            }
        }
    }

    // A selected data item comes back as a copy too.
    DataItem item;
    item.set("volume", namedSet("volume", 3.f));
    OperationsSequenceAlgorithm algorithm(DataList{&item});
    algorithm.p_yamlText = "- MakeFloat: {}";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    auto* result = dynamic_cast<DataItem*>(output[0]);
    ASSERT_NE(result, nullptr);
    // The reference gives access to the set inside the returned item. After -7 is written there,
    // the selected item must still read 3.
    SharedImageSet& volume = *dynamic_cast<SISBasedElement*>(result->get("volume"))->sis();
    EXPECT_EQ(firstValue(volume), 3.f);
    static_cast<float*>(volume.mem(0)->data())[0] = -7.f;
    EXPECT_EQ(firstValue(*dynamic_cast<SISBasedElement*>(item.get("volume"))->sis()), 3.f);
}

TEST_F(OperationsSequenceAlgorithmTest, BoxesGoInOnlyWithABoxInTheFirstChannelOfTheFirstFrame)
{
    auto images = namedSet("a");
    OperationsSequenceAlgorithm algorithm(DataList{images.get()});
    algorithm.p_yamlText = "- AppsKeep: {}";

    // Boxes only in the second channel are not added.
    algorithm.setBoundingBoxes(std::make_unique<BoundingBoxSet>(BoundingBoxSet::Table{
        {{}, {Box{Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()}}}}));
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // The run itself succeeds; leaving the boxes out is no failure.
    EXPECT_FALSE(algorithm.outputBoundingBoxes());

    // Now the box is at [0][0][0] and enters the run. AppsKeep leaves it alone, so the center (3,
    // 3, 3) comes out again.
    algorithm.setBoundingBoxes(std::make_unique<BoundingBoxSet>(oneBox(3.0)));
    algorithm.compute();
    const auto boxes = algorithm.outputBoundingBoxes();
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->boxes[0][0][0].center, Eigen::Vector3d::Constant(3.0));
    // The boxes are not handed over as data.
    EXPECT_EQ(namesOf(algorithm.takeOutput()), std::vector<std::string>{"Output a"});
}

// One algorithm goes through a success with boxes, a failure and a success without boxes, so what
// a run leaves behind is visible after the next.
TEST_F(OperationsSequenceAlgorithmTest, OutputBoxesBelongToTheLastSuccessfulRun)
{
    auto images = namedSet("a");
    OperationsSequenceAlgorithm algorithm(DataList{images.get()});
    // Of several box elements the first in item order gives the output boxes.
    algorithm.p_yamlText = "- AppsBoxes: {}";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // The next line reads through the result, so the test must end here if there are no boxes.
    ASSERT_TRUE(algorithm.outputBoundingBoxes());
    EXPECT_EQ(algorithm.outputBoundingBoxes()->boxes[0][0][0].center, Eigen::Vector3d::Constant(1.0));

    // A failed run keeps them ...
    algorithm.p_yamlText = "- AppsFail: {}";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    ASSERT_TRUE(algorithm.outputBoundingBoxes());

    // ... a successful run without boxes leaves none from the earlier run.
    algorithm.p_yamlText = "- AppsKeep: {}";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_FALSE(algorithm.outputBoundingBoxes());
}

// The steps share one algorithm and one log that is not cleared in between. A count of 1 thus also
// shows that no earlier step logged the same message.
TEST_F(OperationsSequenceAlgorithmTest, RefusalsAndFailures)
{
    auto images = namedSet("a", 1.f);
    OperationsSequenceAlgorithm algorithm(DataList{images.get()});

    // Neither a path nor a text has been set yet, which counts as no configuration.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(logged("Missing configuration", Log::Error), 1u);

    // The path and the text would each work alone, so the refusal comes from giving both.
    algorithm.p_configPath = writeFile("sequence.yaml", "preprocessing:\n  - AppsKeep: {}\n");
    algorithm.p_yamlText = "- AppsKeep: {}";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(logged("Text and file configuration given. Please, provide only one.", Log::Error), 1u);
    // An empty path counts as not given, which leaves the text as the one source for the steps
    // that follow.
    algorithm.p_configPath = "";

    // The open bracket breaks the YAML itself. Two messages result: one from the parsing and one
    // about the sequence that could not be created.
    algorithm.p_yamlText = "- AppsKeep: [unclosed";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(logged("Yaml processing failed.", Log::Error), 1u);
    EXPECT_EQ(logged("Could not create operation sequence", Log::Error), 1u);

    // This success supplies the output that is looked for after the failure: the first pixel goes
    // from 1 to 2.
    algorithm.p_yamlText = "- AppsAdd: {}";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);

    // A failing run logs the run's report and keeps the earlier output.
    algorithm.p_yamlText = "- AppsFail: {}";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    // The report lists the operations with their positions and then names the failing one, so the
    // 0 appears both in the list and in the error line.
    EXPECT_EQ(logged("Failed to run operations: In OperationsSequence: [(0: AppsFail), ]\nError at operation 0: no "
                     "pixels today",
                     Log::Error),
              1u);
    auto kept = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(kept);
    // Still 2: the failed run neither cleared the earlier output nor changed it.
    EXPECT_EQ(firstValue(*kept), 2.f);

    // Sequential mode refuses at information level with its own status.
    algorithm.setSequentialMode(true);
    algorithm.p_yamlText = "- AppsKeep: {}";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), OperationsSequenceAlgorithm::SequentialModeStatus);
    EXPECT_EQ(logged("Algorithm only running in sequential mode.", Log::Info), 1u);
    // AppsKeep was named in a double configuration, in broken YAML and in sequential mode. Zero
    // creations show that all three were turned away before the operation was created.
    EXPECT_EQ(creations()["AppsKeep"], 0);
}

TEST_F(OperationsSequenceAlgorithmTest, TheSequenceIsBuiltOnceUntilAParameterChanges)
{
    auto images = namedSet("a");
    OperationsSequenceAlgorithm algorithm(DataList{images.get()});
    const std::string path = writeFile("sequence.yaml", "preprocessing:\n  - AppsKeep: {}\n");
    algorithm.p_configPath = path;
    algorithm.compute();
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    // Two runs but one creation: the second run uses the sequence built for the first.
    EXPECT_EQ(creations()["AppsKeep"], 1);

    // Assigning the current value is no change; a new section is.
    algorithm.p_section = "preprocessing";
    algorithm.compute();
    EXPECT_EQ(creations()["AppsKeep"], 1);
    // The file has no section of this name, so the building fails. The earlier sequence is not
    // kept beside the failed one: going back to the first section creates AppsKeep a second time.
    algorithm.p_section = "other";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    algorithm.p_section = "preprocessing";
    algorithm.compute();
    EXPECT_EQ(creations()["AppsKeep"], 2);

    // An edited file is not read again while the parameters stay.
    writeFile("sequence.yaml", "preprocessing:\n  - AppsAdd: {}\n");
    algorithm.compute();
    // Configuring the values that are already in place must count as no change either, like the
    // assignment above.
    Properties same;
    same.setParam("configPath", path);
    same.setParam("section", std::string("preprocessing"));
    algorithm.configure(&same);
    algorithm.compute();
    // The file now names AppsAdd, but no run has looked at it: none was created, and the count of
    // AppsKeep stays at 2.
    EXPECT_EQ(creations()["AppsAdd"], 0);
    EXPECT_EQ(creations()["AppsKeep"], 2);

    // A failed building stays cached until a parameter changes.
    m_log.clear();
    // The path is emptied along with setting the text, since a run refuses the two together.
    algorithm.p_configPath = "";
    algorithm.p_yamlText = "- AppsKeep: {}\n- NoSuchOperation: {}\n";
    algorithm.compute();
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    // Operations are created in order, so AppsKeep was created a third time before the unknown
    // name stopped the building. The second run creates nothing but logs the error again, hence
    // two messages.
    EXPECT_EQ(creations()["AppsKeep"], 3);
    EXPECT_EQ(logged("Could not create operation sequence", Log::Error), 2u);
    algorithm.p_yamlText = "- AppsKeep: {}\n";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(creations()["AppsKeep"], 4);
}

TEST_F(OperationsSequenceAlgorithmTest, APhaseWordTheReaderRefusesFailsTheBuilding)
{
    auto images = namedSet("a");
    OperationsSequenceAlgorithm algorithm(DataList{images.get()});
    // The operation is known and the YAML is well formed; just the phase word cannot be read. That
    // must end as status 1 and not as an exception.
    algorithm.p_yamlText = "- AppsKeep:\n    phase: nonsense\n";
    EXPECT_NO_THROW(algorithm.compute());
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_EQ(logged("Could not create operation sequence", Log::Error), 1u);
    // The test does not fix how many messages name the word. It remembers the count so that the
    // second run can be compared with it.
    const size_t phaseErrors = m_log.count("nonsense", Log::Error);
    EXPECT_GE(phaseErrors, 1u);

    // The failed sequence is cached: the reader is not asked again until a parameter changes.
    EXPECT_NO_THROW(algorithm.compute());
    EXPECT_EQ(m_log.count("nonsense", Log::Error), phaseErrors);
    EXPECT_EQ(logged("Could not create operation sequence", Log::Error), 2u);

    // processImage() meets the same sequence that cannot be built and must answer with a null
    // image instead of throwing.
    algorithm.setSequentialMode(true);
    std::pair<std::shared_ptr<SharedImage>, DataComponentList> result;
    EXPECT_NO_THROW(result = algorithm.processImage(*images->get(0), images->components()));
    EXPECT_EQ(result.first, nullptr);
}

TEST_F(OperationsSequenceAlgorithmTest, HandsOverImagesAndTheFirstChannelOfKeypoints)
{
    auto a = namedSet("a");
    auto b = namedSet("b");
    PointCloud k(std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, 5, 6)}, 0, 0, "k");
    // The cloud is selected first and b before a, so the expected names tell selection order, name
    // order and images-first order apart.
    OperationsSequenceAlgorithm algorithm(DataList{&k, b.get(), a.get()});
    algorithm.p_yamlText = "- AppsKeep: {}";
    // Asking for output before the first run is allowed and gives an empty list.
    EXPECT_TRUE(algorithm.takeOutput().empty());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);

    // Image sets come first in the item, in selection order; the output stays for a second hand-over.
    for (int round = 0; round < 2; ++round)
    {
        // The list and what it owns are gone at the end of the round, so the second round shows
        // that the algorithm kept its results.
        OwningDataList output = algorithm.takeOutput();
        EXPECT_EQ(namesOf(output), (std::vector<std::string>{"Output b", "Output a", "Output k"})) << round;
        auto* cloud = dynamic_cast<PointCloud*>(output[2]);
        ASSERT_NE(cloud, nullptr);
        EXPECT_EQ(cloud->size(), 2);
    }

    // Keypoint sets without a first frame or without a first channel give empty clouds.
    algorithm.p_yamlText = "- AppsEmptyKeypoints: {}";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    EXPECT_EQ(namesOf(output), (std::vector<std::string>{"Output b", "Output a", "Output k", "Output j"}));
    // Entries 2 and 3 are the clouds k and j; the two image sets come before them.
    for (size_t i = 2; i < 4; ++i)
    {
        auto* cloud = dynamic_cast<PointCloud*>(output[i]);
        ASSERT_NE(cloud, nullptr);
        EXPECT_TRUE(cloud->empty());
    }
}

TEST_F(OperationsSequenceAlgorithmTest, ASingleDataItemRunsAsAWholeAndComesBackOnce)
{
    DataItem item;
    item.set("volume", namedSet("volume", 3.f));
    auto label = namedSet("seg");
    label->setModality(Data::LABEL);
    item.set("seg", label);
    OperationsSequenceAlgorithm algorithm(DataList{&item});
    // For selected images this box would enter the run. For a selected item it must not turn up as
    // a third field.
    algorithm.setBoundingBoxes(std::make_unique<BoundingBoxSet>(oneBox(1.0)));
    algorithm.p_yamlText = "- AppsAdd: {}";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);

    OwningDataList output = algorithm.takeOutput();
    // The item comes back as one output, not as one output per field.
    ASSERT_EQ(output.size(), 1u);
    auto* result = dynamic_cast<DataItem*>(output[0]);
    ASSERT_NE(result, nullptr);
    // Neither the boxes nor the label flags are applied; the selected item keeps its pixels.
    EXPECT_EQ(result->fields(ElementType::Any), (std::unordered_set<std::string>{"volume", "seg"}));
    EXPECT_FALSE(result->get("seg")->isTarget());
    auto* volume = dynamic_cast<SISBasedElement*>(result->get("volume"));
    ASSERT_NE(volume, nullptr);
    // AppsAdd turned 3 into 4 in the returned item, while the next check finds 3 in the selected
    // one.
    EXPECT_EQ(firstValue(*volume->sis()), 4.f);
    EXPECT_EQ(firstValue(*dynamic_cast<SISBasedElement*>(item.get("volume"))->sis()), 3.f);
    // The result of a selected item can be fetched once. Image sets differ: they can be fetched
    // again after the same run.
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

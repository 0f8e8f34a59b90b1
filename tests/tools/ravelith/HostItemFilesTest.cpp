// The files that the host writes, taken back whole by the commands that take files: a data item file (what `pipeline
// --out-dir` and `run ML.GroupToDataItem` write) and the data objects of an item (what `process` writes, its keypoints
// as point clouds), each given alone, named and beside another input; an item that no command would take back is not
// written.
#include "HostTesting.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace {

/// A command on the files that the fixture made, and what it must give.
struct ItemFileRow
{
    const char* what;
    std::vector<std::string> words;
    int code;
    /// Texts that lines of standard output or error hold, each a part of one line.
    std::vector<std::string> held;
    /// Texts that no line holds.
    std::vector<std::string> absent = {};
    /// A file that the command leaves, and whether it is there.
    std::string file = {};
    bool fileThere = true;
};

/// The host's tests on its own files.
class HostItemFiles : public HostSmoke
{
};

} // namespace

TEST_F(HostItemFiles, EveryFileThatTheHostWritesIsTakenBackWhole)
{
    for (const char* name : {"seg.mhd", "seg.raw", "truth.mhd", "truth.raw", "label-maps.yaml"})
        fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / name);
    write("empty.yaml", "[]\n");
    write("keypoints.yaml", "- GenerateRandomKeypoints:\n    num_points: 3\n");
    write("input.txt", "#Input\nvolume.mhd\n");
    write("input.yaml", "- datalist:\n    path: input.txt\n");
    const std::string engine = "Version: 8\nType: NeuralNetwork\nEngine: {Name: host_test, ModelFile: none.bin, "
                               "InputFields: ";
    write("model.yaml", engine + "[Input], OutputFields: [Prediction]}\nPredictionOutput: [Image]\n");
    write("two-inputs.yaml", engine + "[seg, Input], OutputFields: [A, B]}\nPredictionOutput: [Image, Image]\n");
    const std::string source = "- filesystem:\n    sources:\n      - files: [";
    write("item-source.yaml", source + "items/item_1.vkt]\n        mapping: {0: x}\n");
    write("keypoint-source.yaml", source + "keypoints.vkt]\n        mapping: {0: image, 1: kp}\n");
    write("mesh-source.yaml", source + "mesh.vkt]\n        mapping: {0: m}\n");
    write("group.txt", "#image\ngroup.vkt\n");
    write("group-list.yaml", "- datalist:\n    path: group.txt\n");
    write("two.txt", "#image\ntwo.vkt\n");
    write("two-list.yaml", "- datalist:\n    path: two.txt\n");
    const std::string steps = "- datalist:\n    path: input.txt\n- preprocess:\n    operation_sequence:\n";
    write("remove-all.yaml", steps + "      - Remove:\n          apply_to: [Input]\n");
    write("unnamed.yaml", steps + "      - GenerateRandomKeypoints:\n          output_field_name: \"\"\n");
    write("no-frames.yaml", "- ExtractSubset: {subset: []}\n");
    write("no-frames-item.yaml", steps + "      - ExtractSubset: {subset: []}\n");
    // A file of an image set of no frames, as a writer other than the host's makes it.
    {
        SharedImageSet frameless;
        frameless.setName("void");
        ASSERT_TRUE(RavelithFile(Filesystem::Path((dir() / "frameless.vkt").string())).save(DataList{&frameless}));
    }

    // The files, each written once: data items of two elements (seg, truth), of one (volume) and of a pipeline (its
    // field Input); the objects of an item of an image and a label map, and of an image and keypoints; a mesh; and
    // a data item of two label maps that the metric takes.
    const std::vector<std::vector<std::vector<std::string>>> fixtures = {
        {{"run", "ML.GroupToDataItem", "--in", "seg.mhd", "truth.mhd", "--out", "group.vkt"}},
        {{"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--out", "one.vkt"}},
        {{"pipeline", "input.yaml", "--phase", "training", "--take", "1", "--out-dir", "items"}},
        {{"process", "empty.yaml", "image=volume.mhd", "label=seg.mhd", "--out", "two.vkt"}},
        {{"process", "keypoints.yaml", "volume.mhd", "--out", "keypoints.vkt"}},
        {{"run", "Seg.LabelToMesh", "--in", "seg.mhd", "--out", "mesh.vkt"}},
        {{"process", "label-maps.yaml", "prediction=seg.mhd", "target=truth.mhd", "--out", "labels.vkt"},
         {"run", "ML.GroupToDataItem", "--in", "labels.vkt", "--out", "labels-item.vkt"}},
        {{"slice", "volume.mhd", "--out", "volume.png"}},
    };
    std::vector<std::function<void()>> making;
    for (const auto& commands : fixtures)
        making.push_back([&] {
            for (const auto& words : commands)
            {
                const HostRun run = hostAlongside(words);
                ASSERT_EQ(run.code, 0) << words[0] << " " << words[1] << ": " << run.err;
            }
        });
    alongside(making);
    ASSERT_FALSE(HasFatalFailure());

    const std::string testEngine = RAVELITH_TEST_MODULE_TestEngine;
    const std::string pipeline = "pipeline", training = "training";
    const std::vector<ItemFileRow> rows = {
        // process: every element of a data item file beside another input is in the result.
        {"process, a data item file beside another input",
         {"process", "empty.yaml", "group.vkt", "volume.mhd", "--out", "r1.vkt"},
         0,
         {"result: 3 fields", "  seg: 1 frame(s) of 12x6x6", "  truth: 1 frame(s) of 12x6x6", "  volume: 1 frame(s)"}},
        {"process, a pipeline item beside a named input",
         {"process", "empty.yaml", "items/item_1.vkt", "vol=volume.mhd", "--out", "r2.vkt"},
         0,
         {"result: 2 fields", "  Input: 1 frame(s) of 8x6x4", "  vol: 1 frame(s) of 8x6x4"}},
        {"process, a data item file of one element named",
         {"process", "empty.yaml", "f=one.vkt", "seg.mhd", "--out", "r3.vkt"},
         0,
         {"result: 2 fields", "  f: 1 frame(s) of 8x6x4", "  seg: 1 frame(s) of 12x6x6"}},
        {"process, a data item file of two elements named",
         {"process", "empty.yaml", "x=group.vkt", "--out", "r4.vkt"},
         3,
         {"ravelith: group.vkt: the file holds 2 elements (seg, truth); \"x=\" names only one"}},
        {"process, an element of a data item file that another file gives too",
         {"process", "empty.yaml", "group.vkt", "seg.mhd", "--out", "r5.vkt"},
         3,
         {"ravelith: group.vkt and seg.mhd: both give the element name \"seg\"; give them distinct field names with "
          "field=path"},
         {},
         "r5.vkt",
         false},
        // process: an image element of no frames (an empty subset) is what no reader gives back as an element: a file
        // that holds one is refused, and a result that holds one is not written.
        {"process, a file of an image set of no frames",
         {"process", "empty.yaml", "frameless.vkt", "volume.mhd", "--out", "r6.vkt"},
         3,
         {"ravelith: frameless.vkt: cannot read the file: SharedImageSet is invalid or empty"},
         {},
         "r6.vkt",
         false},
        {"process, a result of an image element of no frames",
         {"process", "no-frames.yaml", "volume.mhd", "--out", "r7.vkt"},
         5,
         {"ravelith: r7.vkt: the result holds the image element 'volume' of no frames, which no reader would give "
          "back; nothing was written"},
         {},
         "r7.vkt",
         false},
        // model: a pipeline item that holds the model's input field, alone, named and beside another input; a data item
        // is not renamed after the input field, and a refusal speaks of the model.
        {"model, a pipeline item of its input field",
         {"--engine", testEngine, "model", "model.yaml", "items/item_1.vkt", "--out", "p1.nii"},
         0,
         {"prediction: 1 field", "  Prediction: 1 frame(s) of 8x6x4"}},
        {"model, a pipeline item named after its input field",
         {"--engine", testEngine, "model", "model.yaml", "Input=items/item_1.vkt", "--out", "p2.nii"},
         0,
         {"prediction: 1 field", "  Prediction: 1 frame(s) of 8x6x4"}},
        {"model, a data item file beside a named input",
         {"--engine", testEngine, "model", "two-inputs.yaml", "group.vkt", "Input=volume.mhd", "--out", "p3.vkt"},
         0,
         {"prediction: 2 fields", "  A: 1 frame(s) of 12x6x6", "  B: 1 frame(s) of 8x6x4"}},
        {"model, a data item file of another element",
         {"--engine", testEngine, "model", "model.yaml", "one.vkt", "--out", "p4.nii"},
         3,
         {"ravelith: model.yaml: the model reads the input field Input; name the inputs with field=path"}},
        {"model, a file without an element",
         {"--engine", testEngine, "model", "model.yaml", "mesh.vkt", "--out", "p5.nii"},
         3,
         {"warning: mesh.vkt: the mesh 'seg' is no element of a data item; it is left out",
          "ravelith: the inputs give no data for the model"}},
        // slice: a data item file of one image of one channel is drawn as that image is.
        {"slice, a data item file of one image",
         {"slice", "one.vkt", "--out", "s1.png"},
         0,
         {"Took slice 3 of 4 (8x6 pixels)"},
         {},
         "s1.png"},
        {"slice, a pipeline item of one image",
         {"slice", "items/item_1.vkt", "--out", "s2.png"},
         0,
         {"Took slice 3 of 4 (8x6 pixels)"},
         {},
         "s2.png"},
        // run: an algorithm that does not take a data item takes its elements, or says why it takes neither.
        {"run, the metric on a data item file of two label maps",
         {"run", "ML.Metric", "--in", "labels-item.vkt"},
         0,
         {"Frame 0 - dice_1: 0.222222", "Frame 0 - dice_2: 0"}},
        {"run, an algorithm that takes neither a data item nor its elements",
         {"run", "Seg.LabelToMesh", "--in", "group.vkt", "--out", "m.vkt"},
         3,
         {"ravelith: Seg.LabelToMesh: the algorithm does not take these inputs: it takes neither the data item of "
          "group.vkt (seg, truth) whole nor its elements as data objects of their own"}},
        // pipeline: a data item file gives its elements, the keypoints of a process file reach their field, what a data
        // list leaves out of a file is named, and an error logged while reading fails the command with no item written.
        {"pipeline, a data list naming a data item file",
         {pipeline, "group-list.yaml", "--phase", training, "--take", "1", "--out-dir", "o1"},
         0,
         {"[1/1] item with image", "group.vkt': no index of the mapping names the element 'truth' (index 1), which is "
                                   "left out"},
         {"error"},
         "o1/item_1.vkt"},
        {"pipeline, a filesystem source of a pipeline item",
         {pipeline, "item-source.yaml", "--phase", training, "--take", "1"},
         0,
         {"[1/1] item with x"},
         {"error", "warning"}},
        {"pipeline, the keypoints of a process file mapped by index",
         {pipeline, "keypoint-source.yaml", "--phase", training, "--take", "1"},
         0,
         {"[1/1] item with image, kp"},
         {"error", "warning"}},
        {"pipeline, a data list naming a file of two objects",
         {pipeline, "two-list.yaml", "--phase", training, "--take", "1"},
         0,
         {"[1/1] item with image", "two.vkt': no index of the mapping names the element 'label' (index 1), which is "
                                   "left out"}},
        {"pipeline, an index of an object that makes no element",
         {pipeline, "mesh-source.yaml", "--phase", training, "--take", "1", "--out-dir", "o2"},
         4,
         {"'mesh.vkt': index 0 holds the mesh 'seg', which is no element of a data item",
          "ravelith: mesh-source.yaml: item 1 failed: Could not add Data to DataItem, supported Data are "
          "[SharedImageSet, ML::KeypointSet, ML::BoundingBoxSet, ML::Tensor]"},
         {"[1/1] item with"},
         "o2/item_1.vkt",
         false},
        // pipeline: an item that no command would take back is not written, and named.
        {"pipeline, an item that a preprocess step emptied",
         {pipeline, "remove-all.yaml", "--phase", training, "--take", "1", "--out-dir", "o3"},
         5,
         {"ravelith: remove-all.yaml: item 1 was not written: it holds no element, and every command refuses an "
          "empty data item"},
         {},
         "o3/item_1.vkt",
         false},
        {"pipeline, an item of an image element of no frames",
         {pipeline, "no-frames-item.yaml", "--phase", training, "--take", "1", "--out-dir", "o5"},
         5,
         {"ravelith: no-frames-item.yaml: item 1 was not written: its image element 'Input' holds no frames, which no "
          "reader would give back"},
         {},
         "o5/item_1.vkt",
         false},
        {"pipeline, an item of an element without a name",
         {pipeline, "unnamed.yaml", "--phase", training, "--take", "1", "--out-dir", "o4"},
         5,
         {"ravelith: unnamed.yaml: item 1 was not written: it holds an element without a name, which the file would "
          "give back under a name made for it"},
         {},
         "o4/item_1.vkt",
         false},
    };
    std::vector<std::function<void()>> checks;
    Findings findings;
    for (const ItemFileRow& row : rows)
        checks.push_back([&] {
            const HostRun run = hostAlongside(row.words);
            std::vector<std::string> faults;
            if (run.code != row.code)
                faults.push_back("exit code " + std::to_string(run.code) + ", not " + std::to_string(row.code));
            for (const std::string& part : row.held)
                if (!holds(run.out, part) && !holds(run.err, part))
                    faults.push_back("no line holds \"" + part + "\"");
            for (const std::string& part : row.absent)
                if (holds(run.out, part) || holds(run.err, part))
                    faults.push_back("a line holds \"" + part + "\"");
            if (!row.file.empty() && fs::exists(dir() / row.file) != row.fileThere)
                faults.push_back(row.file + (row.fileThere ? " is not there" : " is there"));
            if (!faults.empty())
                findings.add(std::string(row.what) + ": " + fmt::format("{}", fmt::join(faults, "; ")) + "\n" +
                             run.out + run.err);
        });
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
    // The slices of the files are the slice of the volume.
    EXPECT_EQ(pngValues(dir() / "s1.png"), pngValues(dir() / "volume.png"));
    EXPECT_EQ(pngValues(dir() / "s2.png"), pngValues(dir() / "volume.png"));
}

} // namespace Ravelith::Tool::Testing

namespace Ravelith::Tool::Testing {

TEST_F(HostItemFiles, KeysTakesTheFilesOfEveryAlgorithmThatRunTakesThem)
{
    for (const char* name : {"seg.mhd", "seg.raw", "truth.mhd", "truth.raw", "label-maps.yaml"})
        fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / name);
    // The inputs: a data item file of one image, and one of two label maps, which the metric takes as its elements.
    std::string listed;
    const std::vector<std::vector<std::vector<std::string>>> fixtures = {
        {{"run", "ML.GroupToDataItem", "--in", "volume.mhd", "--out", "one.vkt"}},
        {{"process", "label-maps.yaml", "prediction=seg.mhd", "target=truth.mhd", "--out", "labels.vkt"},
         {"run", "ML.GroupToDataItem", "--in", "labels.vkt", "--out", "labels-item.vkt"}},
        {{"list"}},
    };
    std::vector<std::function<void()>> making;
    for (const auto& commands : fixtures)
        making.push_back([&] {
            for (const auto& words : commands)
            {
                const HostRun run = hostAlongside(words);
                ASSERT_EQ(run.code, 0) << words[0] << ": " << run.err;
                if (words[0] == "list")
                    listed = run.out;
            }
        });
    alongside(making);
    ASSERT_FALSE(HasFatalFailure());

    // Every registered algorithm ("  ID (menu path)" under "algorithms: N").
    std::vector<std::string> ids;
    bool inAlgorithms = false;
    for (const std::string& line : linesOf(listed))
    {
        if (line.rfind("  ", 0) != 0)
            inAlgorithms = line.rfind("algorithms:", 0) == 0;
        else if (inAlgorithms)
            ids.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_GE(ids.size(), 3u) << listed;

    // Where `run` takes the files (it refuses none of them as inputs), `keys` takes them too and shows the keys.
    struct Pair
    {
        std::string id;
        std::string file;
    };
    std::vector<Pair> pairs;
    for (const std::string& id : ids)
        for (const char* file : {"one.vkt", "labels-item.vkt"})
            pairs.push_back({id, file});
    std::vector<std::string> taken(pairs.size());
    std::vector<std::function<void()>> checks;
    Findings findings;
    for (size_t i = 0; i < pairs.size(); ++i)
        checks.push_back([&, i] {
            const Pair& pair = pairs[i];
            const HostRun run = hostAlongside({"run", pair.id, "--in", pair.file});
            if (holds(run.err, "the algorithm does not take these inputs"))
                return;
            taken[i] = pair.id + " " + pair.file;
            const HostRun keys = hostAlongside({"keys", pair.id, "--in", pair.file});
            if (keys.code != 0 || !holds(keys.out, "# algorithm " + pair.id))
                findings.add(fmt::format("run {} --in {} takes the file, keys ends {}:\n{}{}", pair.id, pair.file,
                                         keys.code, keys.out, keys.err));
        });
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
    // The sweep meets the algorithms that take a data item's elements where it does not take the item.
    for (const char* pair :
         {"Base.ImageResampling one.vkt", "ML.AddPositionAsChannel one.vkt", "ML.Metric labels-item.vkt"})
        EXPECT_NE(std::find(taken.begin(), taken.end(), pair), taken.end()) << pair;
}

} // namespace Ravelith::Tool::Testing

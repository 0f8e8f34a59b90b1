// Every element's name that the host writes is read back as written: items of every kind of element under drawn
// names, written by `process` (as data objects) and by `run ML.GroupToDataItem` (as a data item), and read back once by
// each reader of the host (`process`, `model`, `run ML.GroupToDataItem`, a data list and a `filesystem` source of a
// pipeline, `slice`), give the same names, kinds, frames and values. So do the keypoint and box files that the library
// writes, in each of their forms, read by every command that takes files under the names of their files. Every
// algorithm of the registry takes the elements of the files as the readers give them and `run --out` writes what it
// gives back under the names it gives.
#include "HostTesting.h"
#include "ml/io/ElementDraws.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/io/Open.h>

#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/Image/MemImage.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace {

using ML::DataItem;

/// The text as a YAML scalar in double quotes (the drawn names hold neither quotes nor backslashes).
std::string quotedYaml(const std::string& text)
{
    return "\"" + text + "\"";
}

/// Distinct drawn names, one per role, each one that the role takes.
std::vector<std::string> drawNames(std::mt19937& random, size_t roles,
                                   const std::function<bool(size_t, const std::string&)>& takes)
{
    std::vector<std::string> names;
    for (size_t role = 0; role < roles; ++role)
        for (;;)
            if (std::string name = ML::Testing::drawName(random);
                std::find(names.begin(), names.end(), name) == names.end() && takes(role, name))
            {
                names.push_back(name);
                break;
            }
    return names;
}

/// The host's tests of the names of what it writes, with the library's file plug-ins and the target mark in this
/// process, which reads what the host wrote.
class HostElementNames : public HostSmoke
{
protected:
    // What the library logs in this process (items of elements of several frame counts draw a warning at every
    // element added) stays off the console.
    HostElementNames()
    {
        m_target = DataComponentFactory::get().registerComponent<ML::TargetTag>();
        Log::setConsoleOutput(false);
    }
    ~HostElementNames() override
    {
        Log::setConsoleOutput(true);
        if (m_target)
            DataComponentFactory::get().unregisterComponent(ML::TargetTag().id());
    }

    /// The elements of a file of the folder as the library takes them (a data item file gives its elements).
    DataItem elementsOf(const std::string& file) const
    {
        std::optional<OwningDataList> loaded = RavelithFile(Filesystem::Path((dir() / file).string())).load();
        if (!loaded)
        {
            ADD_FAILURE() << file << " cannot be read";
            return DataItem();
        }
        ML::Conversion::MadeNames names;
        return ML::Testing::itemOf(ML::Conversion::fileElements(std::move(*loaded), names));
    }

    /// The places of a file's elements, as a `filesystem` source's mapping counts them: index and name.
    std::vector<std::pair<size_t, std::string>> placesOf(const std::string& file) const
    {
        std::vector<std::pair<size_t, std::string>> places;
        std::optional<OwningDataList> loaded = RavelithFile(Filesystem::Path((dir() / file).string())).load();
        ML::Conversion::MadeNames names;
        if (loaded)
        {
            const auto all = ML::Conversion::fileElements(std::move(*loaded), names);
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i].element)
                    places.emplace_back(i, all[i].name);
        }
        return places;
    }

    /// Runs the commands alongside: each ends with its exit code and, where that is not 0, with the one line that ends
    /// the command (after "ravelith: "), and writes nothing.
    void expectOutcomes(const std::vector<std::tuple<std::vector<std::string>, int, std::string>>& outcomes) const
    {
        std::vector<std::function<void()>> runs;
        for (const auto& [words, code, line] : outcomes)
            runs.push_back([&] {
                const HostRun run = hostAlongside(words);
                EXPECT_EQ(run.code, code) << run.err;
                if (code == 0)
                    return;
                EXPECT_EQ(run.faultLines(), std::vector<std::string>{"ravelith: " + line}) << run.err;
                EXPECT_FALSE(fs::exists(dir() / words.back()));
            });
        alongside(runs);
    }

    ML::Testing::RegisteredIo m_io;
    bool m_target = false;
};

} // namespace

TEST_F(HostElementNames, EveryNameThatTheHostWritesIsReadBackAsWrittenByEveryReader)
{
    // Distinct drawn names; those of the keypoint sets hold a "/", and two sets of one frame end as the point cloud of
    // a frame of a set of several frames is named ("a/pcl_7").
    std::mt19937 random(4711);
    const std::vector<std::string> names = drawNames(random, 17, [](size_t role, const std::string& name) {
        return role == 3 || role == 8                  ? ML::Testing::endsAsTheCloudOfAFrame(name)
               : role == 4 || role == 11 || role == 14 ? name.find('/') != std::string::npos
                                                       : true;
    });

    // Two items, as a model takes them (all elements of one item of one frame count): image sets of every kind,
    // keypoint sets, boxes and tensors, some marked as targets, of one frame and of two. Each sequence adds a keypoint
    // set of an image set's frames under a name of its own and renames an image set; another renames the sample
    // volume. A mesh lies beside them under the name of an element.
    const auto save = [&](const std::string& file, const DataList& data) {
        ASSERT_TRUE(RavelithFile(Filesystem::Path((dir() / file).string())).save(data));
    };
    const auto named = [&](auto object, size_t name, bool target = false) {
        object->setName(names[name]);
        if (target)
            ML::TargetTag::addTo(object->components());
        return object;
    };
    {
        OwningDataList one, two;
        for (int kind = 1; kind < 4; ++kind)
            one.add(named(ML::Testing::drawImages(random, kind)->clone(SharedImageSet::DeepCopy), size_t(kind - 1),
                          kind == 1));
        one.add(named(std::make_unique<ML::KeypointSet>(ML::Testing::drawKeypoints(random, 1)), 3, true));
        one.add(named(std::make_unique<ML::KeypointSet>(ML::Testing::drawKeypoints(random, 1)), 4));
        one.add(named(std::make_unique<ML::BoundingBoxSet>(ML::Testing::drawBoxes(random, 1)), 5));
        one.add(named(std::make_unique<ML::TensorSet>(*ML::Testing::drawTensors(random, 1)), 6, true));
        two.add(named(ML::Testing::drawImages(random, 0)->clone(SharedImageSet::DeepCopy), 10));
        two.add(named(std::make_unique<ML::KeypointSet>(ML::Testing::drawKeypoints(random, 2)), 11, true));
        two.add(named(std::make_unique<ML::BoundingBoxSet>(ML::Testing::drawBoxes(random, 2)), 12));
        two.add(named(std::make_unique<ML::TensorSet>(*ML::Testing::drawTensors(random, 2)), 13));
        save("source1.vkt", one.dataListView());
        save("source2.vkt", two.dataListView());
        Mesh mesh(names[0]);
        save("mesh.vkt", DataList{&mesh});
    }
    ASSERT_FALSE(HasFatalFailure());
    const auto sequence = [&](size_t image, size_t keypoints, size_t renamed) {
        return "- GenerateRandomKeypoints:\n    num_points: 2\n    output_field_name: " + quotedYaml(names[keypoints]) +
               "\n    apply_to: [" + quotedYaml(names[image]) + "]\n- Rename:\n    source: [" +
               quotedYaml(names[image]) + "]\n    target: [" + quotedYaml(names[renamed]) + "]\n";
    };
    write("names1.yaml", sequence(2, 8, 9));
    write("names2.yaml", sequence(10, 14, 15));
    write("rename.yaml", "- Rename:\n    source: [volume]\n    target: [" + quotedYaml(names[16]) + "]\n");
    write("empty.yaml", "[]\n");

    const auto runAll = [&](const std::vector<std::vector<std::vector<std::string>>>& chains) {
        std::vector<std::function<void()>> runs;
        for (const auto& chain : chains)
            runs.push_back([&] {
                for (const auto& words : chain)
                {
                    const HostRun run = hostAlongside(words);
                    EXPECT_EQ(run.code, 0) << fmt::format("{}", fmt::join(words, " ")) << "\n" << run.out << run.err;
                }
            });
        alongside(runs);
    };
    // The writers: `process` writes data objects, `run ML.GroupToDataItem` a data item.
    runAll({{{"process", "names1.yaml", "source1.vkt", "--out", "p1.vkt"},
             {"run", "ML.GroupToDataItem", "--in", "p1.vkt", "--out", "g1.vkt"}},
            {{"process", "names2.yaml", "source2.vkt", "--out", "p2.vkt"},
             {"run", "ML.GroupToDataItem", "--in", "p2.vkt", "--out", "g2.vkt"}},
            {{"process", "rename.yaml", "volume.mhd", "--out", "one.vkt"},
             {"run", "ML.GroupToDataItem", "--in", "one.vkt", "--out", "one-item.vkt"}},
            {{"slice", "volume.mhd", "--out", "volume.png"}}});
    ASSERT_FALSE(HasFailure());

    // What the items hold: the data, the set that the sequence added and the image set under its new name.
    // A model's prediction is neither a label map nor a target, whatever its input was.
    const auto expectHeld = [&](const std::string& file, const DataItem& held, bool marks = true) {
        const DataItem got = elementsOf(file);
        EXPECT_EQ(ML::Testing::describe(got, marks), ML::Testing::describe(held, marks)) << file;
        EXPECT_TRUE(got == held) << file << ": the values differ";
    };
    std::vector<DataItem> expected;
    for (const auto& [item, added, renamed, from] : {std::tuple{1, 8, 9, 2}, std::tuple{2, 14, 15, 10}})
    {
        DataItem held = elementsOf(fmt::format("source{}.vkt", item));
        const DataItem written = elementsOf(fmt::format("p{}.vkt", item));
        ASSERT_NE(written.get(names[added]), nullptr) << ML::Testing::describe(written);
        EXPECT_EQ(written.get(names[added])->batchSize(), static_cast<uint64_t>(item));
        held.set(names[added],
                 std::shared_ptr<ML::DataElement>(written.get(names[added])->clone(ML::DataElement::DeepCopy)));
        held.set(names[renamed], held.pop(names[from]));
        expectHeld(fmt::format("p{}.vkt", item), held);
        expectHeld(fmt::format("g{}.vkt", item), held);
        expected.push_back(std::move(held));
    }
    DataItem both = expected[0].clone(ML::DataElement::DeepCopy);
    for (const auto& [name, element] : expected[1].elements())
        both.set(name, std::shared_ptr<ML::DataElement>(element->clone(ML::DataElement::DeepCopy)));

    // The readers: each file read once by each, the files of the two items together where the reader takes them.
    const std::string engine = RAVELITH_TEST_MODULE_TestEngine;
    std::vector<std::vector<std::vector<std::string>>> readers;
    std::string columns, row;
    for (const std::string written : {"p", "g"})
    {
        const std::string first = written + "1.vkt", second = written + "2.vkt";
        std::string sources;
        for (const std::string& file : {first, second})
        {
            sources += "      - files: [" + file + "]\n        mapping:\n";
            for (const auto& [index, name] : placesOf(file))
                sources += fmt::format("          {}: {}\n", index, quotedYaml(name));
            columns += (columns.empty() ? "#" : "\t") + file;
            row += (row.empty() ? "" : "\t") + file;
        }
        write(written + "-source.yaml", "- filesystem:\n    sources:\n" + sources);
        readers.push_back({{"process", "empty.yaml", first, second, "--out", written + "-process.vkt"}});
        readers.push_back({{"run", "ML.GroupToDataItem", "--in", first, second, "--out", written + "-run.vkt"}});
        readers.push_back({{"pipeline", written + "-source.yaml", "--phase", "training", "--take", "1", "--out-dir",
                            written + "-source"}});
        for (size_t item = 0; item < 2; ++item)
            readers.push_back({{"--engine", engine, "model", fmt::format("model{}.yaml", item + 1),
                                fmt::format("{}{}.vkt", written, item + 1), "--out",
                                fmt::format("{}{}-model.vkt", written, item + 1)}});
    }
    // The model gives back every field of its item, of its kind.
    for (size_t item = 0; item < 2; ++item)
    {
        std::string fields, kinds;
        for (const auto& [name, element] : expected[item].elements())
        {
            fields += (fields.empty() ? "" : ", ") + quotedYaml(name);
            const ML::ElementType type = element->type();
            kinds += std::string(kinds.empty() ? "" : ", ") + (type == ML::ElementType::Keypoint      ? "Keypoints"
                                                               : type == ML::ElementType::BoundingBox ? "BoundingBoxes"
                                                               : type == ML::ElementType::Tensor      ? "Tensor"
                                                               : type == ML::ElementType::Vector      ? "Vector"
                                                                                                      : "Image");
        }
        write(fmt::format("model{}.yaml", item + 1),
              "Version: 8\nType: NeuralNetwork\nEngine:\n  Name: host_test\n  ModelFile: none.bin\n  InputFields: [" +
                  fields + "]\n  OutputFields: [" + fields + "]\nPreprocessingInputFields: [" + fields +
                  "]\nPredictionOutput: [" + kinds + "]\n");
    }
    // A data list's columns take the first element of each of their files.
    write("files.txt", columns + "\n" + row + "\n");
    write("list.yaml", "- datalist:\n    path: files.txt\n");
    readers.push_back({{"pipeline", "list.yaml", "--phase", "training", "--take", "1", "--out-dir", "list"}});
    readers.push_back({{"slice", "one.vkt", "--out", "one.png"}});
    readers.push_back({{"slice", "one-item.vkt", "--out", "one-item.png"}});
    // A mesh beside the data gives no element, whose name an element of another file may take.
    readers.push_back({{"run", "ML.GroupToDataItem", "--in", "mesh.vkt", "g1.vkt", "--out", "mesh-run.vkt"}});
    readers.push_back({{"process", "empty.yaml", "mesh.vkt", "p1.vkt", "--out", "mesh-process.vkt"}});
    // A data item of the keypoint set of several frames alone, which a file of its point clouds gives too.
    for (const auto& [index, name] : placesOf("p2.vkt"))
        if (name == names[11])
            write("keypoints.yaml", fmt::format("- filesystem:\n    sources:\n      - files: [p2.vkt]\n        "
                                                "mapping:\n          {}: {}\n",
                                                index, quotedYaml(name)));
    readers.push_back({{"pipeline", "keypoints.yaml", "--phase", "training", "--take", "1", "--out-dir", "keypoints"}});
    runAll(readers);
    // Refused: two files that give one element, naming both; an element without a name, which a file would give back
    // under a name made for it.
    write("unnamed.yaml", "- GenerateRandomKeypoints:\n    output_field_name: \"\"\n");
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> refusals = {
        {{"run", "ML.GroupToDataItem", "--in", "p2.vkt", "keypoints/item_1.vkt", "--out", "twice.vkt"},
         3,
         "p2.vkt and keypoints/item_1.vkt: both give the element name \"" + names[11] +
             "\"; give the files distinct names"},
        {{"process", "unnamed.yaml", "volume.mhd", "--out", "unnamed.vkt"},
         5,
         "unnamed.vkt: the result holds an element without a name, which the file would give back under a name made "
         "for it; give it one"}};
    expectOutcomes(refusals);
    ASSERT_FALSE(HasFailure());

    for (const std::string written : {"p", "g"})
    {
        for (const std::string reader : {"-process.vkt", "-run.vkt", "-source/item_1.vkt"})
            expectHeld(written + reader, both);
        for (size_t item = 0; item < 2; ++item)
            expectHeld(fmt::format("{}{}-model.vkt", written, item + 1), expected[item], false);
    }
    DataItem firsts;
    for (const std::string file : {"p1.vkt", "p2.vkt", "g1.vkt", "g2.vkt"})
        firsts.set(file, std::shared_ptr<ML::DataElement>(
                             both.get(placesOf(file).front().second)->clone(ML::DataElement::DeepCopy)));
    expectHeld("list/item_1.vkt", firsts);
    DataItem keypoints;
    keypoints.set(names[11],
                  std::shared_ptr<ML::DataElement>(expected[1].get(names[11])->clone(ML::DataElement::DeepCopy)));
    expectHeld("keypoints/item_1.vkt", keypoints);
    expectHeld("mesh-run.vkt", expected[0]);
    expectHeld("mesh-process.vkt", expected[0]);
    const std::vector<double> volume = pngValues(dir() / "volume.png");
    EXPECT_FALSE(volume.empty());
    EXPECT_EQ(pngValues(dir() / "one.png"), volume);
    EXPECT_EQ(pngValues(dir() / "one-item.png"), volume);
}

TEST_F(HostElementNames, TheKeypointAndBoxFilesThatTheLibraryWritesAreReadByEveryCommandThatTakesFiles)
{
    // A keypoint set and a box set of two frames, each in every form that the library writes them in: properties under
    // a ".txt" name (saveKeypoints, saveBoundingBoxes), and JSON, which the IO algorithms write under any name
    // (".json", and ".txt" too). Every command that takes files reads each as the set it holds: `process` each file
    // alone, `run`, `keys --in` and `model` all of them together, and `slice` each alone, refusing it as no image once
    // it has read it. (The elements are judged by their values, whatever the names made for them.)
    using V = Eigen::Vector3d;
    const ML::KeypointSet keypoints(ML::KeypointSet::Table{{{V(1, 2, 3), V(4, 5, 6)}, {V(7, 8, 9)}},
                                                           {{V(0, 0, 1)}, {V(2, 1, 0)}}});
    const ML::BoundingBoxSet boxes(ML::BoundingBoxSet::Table{{{ML::Box{V(5, 5, 2), V(10, 10, 4)}}},
                                                             {{ML::Box{V(1, 1, 1), V(2, 2, 2)}}}});
    std::vector<std::string> files;
    std::string fields, kinds;
    for (const bool box : {false, true})
        for (const std::string form : {"-properties.txt", "-saved.txt", ".json"})
        {
            const std::string file = (box ? "boxes" : "keypoints") + form;
            const std::string path = (dir() / file).string();
            if (form == "-properties.txt")
            {
                ASSERT_TRUE(box ? ML::saveBoundingBoxes(boxes, path) : ML::saveKeypoints(keypoints, path)) << file;
            }
            else
            {
                std::unique_ptr<IoAlgorithm> save;
                if (box)
                    save = std::make_unique<ML::BoundingBoxSetIoAlgorithm>(&boxes);
                else
                    save = std::make_unique<ML::KeypointSetIoAlgorithm>(&keypoints);
                save->setLocation(path);
                save->compute();
                ASSERT_EQ(save->status(), Algorithm::Success) << file;
            }
            files.push_back(file);
            fields += (fields.empty() ? "" : ", ") + file.substr(0, file.find('.'));
            kinds += std::string(kinds.empty() ? "" : ", ") + (box ? "BoundingBoxes" : "Keypoints");
        }
    write("empty.yaml", "[]\n");
    write("sets.yaml",
          "Version: 8\nType: NeuralNetwork\nEngine:\n  Name: host_test\n  ModelFile: none.bin\n  InputFields: [" +
              fields + "]\n  OutputFields: [" + fields + "]\nPreprocessingInputFields: [" + fields +
              "]\nPredictionOutput: [" + kinds + "]\n");
    // What each element of a file that the host wrote holds: one of the two sets, or other values.
    const auto setsIn = [&](const std::string& file) {
        std::multiset<std::string> sets;
        const DataItem item = elementsOf(file);
        for (const auto& [name, element] : item.elements())
        {
            const auto* k = dynamic_cast<const ML::KeypointsElement*>(element.get());
            const auto* b = dynamic_cast<const ML::BoundingBoxElement*>(element.get());
            sets.insert(k && k->keypoints()->isEqual(keypoints) ? "the keypoints"
                        : b && b->boxes()->isEqual(boxes)       ? "the boxes"
                                                                : "'" + name + "', of other values");
        }
        return sets;
    };

    // Each command, and what its result is to hold: the sets of the file that it writes (none: it writes none), or its
    // fault line.
    struct Row
    {
        std::vector<std::string> words;
        std::string written;
        std::multiset<std::string> held;
        std::string refused = {};
    };
    std::vector<Row> rows;
    for (const std::string& file : files)
    {
        const std::string stem = file.substr(0, file.find('.'));
        rows.push_back({{"process", "empty.yaml", file, "--out", "p-" + stem + ".vkt"},
                        "p-" + stem + ".vkt",
                        {file[0] == 'b' ? "the boxes" : "the keypoints"}});
        rows.push_back({{"slice", file, "--out", stem + ".png"},
                        "",
                        {},
                        file + ": a picture is made of a file holding one image set of one channel"});
    }
    std::vector<std::string> run = {"run", "ML.GroupToDataItem", "--in"};
    std::vector<std::string> model = {"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "sets.yaml"};
    run.insert(run.end(), files.begin(), files.end());
    // The model takes its inputs named by its fields.
    for (const std::string& file : files)
        model.push_back(file.substr(0, file.find('.')) + "=" + file);
    std::vector<std::string> keys = run;
    keys[0] = "keys";
    run.insert(run.end(), {"--out", "run.vkt"});
    model.insert(model.end(), {"--out", "model.vkt"});
    const std::multiset<std::string> all = {"the keypoints", "the keypoints", "the keypoints",
                                            "the boxes",     "the boxes",     "the boxes"};
    rows.push_back({run, "run.vkt", all});
    rows.push_back({model, "model.vkt", all});
    rows.push_back({keys, "", {}});

    std::vector<std::function<void()>> checks;
    for (const Row& row : rows)
        checks.push_back([&] {
            const HostRun ran = hostAlongside(row.words);
            const std::string command = fmt::format("{}", fmt::join(row.words, " "));
            const std::vector<std::string> lines = ran.faultLines();
            if (!row.refused.empty())
            {
                EXPECT_EQ(ran.code, 3) << command << "\n" << ran.err;
                EXPECT_TRUE(lines.size() == 1 && lines[0] == "ravelith: " + row.refused) << command << "\n" << ran.err;
                return;
            }
            EXPECT_EQ(ran.code, 0) << command << "\n" << ran.out << ran.err;
            // No warning but the test engine's notes of its batches.
            const std::vector<std::string> errors = linesOf(ran.err);
            EXPECT_TRUE(std::none_of(errors.begin(), errors.end(),
                                     [](const std::string& line) {
                                         return line.find("warning") != std::string::npos &&
                                                line.find("[HostTestEngine]") == std::string::npos;
                                     }))
                << command << "\n"
                << ran.err;
            if (row.written.empty())
            {
                EXPECT_TRUE(holds(ran.out, "# algorithm ML.GroupToDataItem")) << command << "\n" << ran.out;
                return;
            }
            EXPECT_EQ(setsIn(row.written), row.held) << command;
        });
    alongside(checks);
}

TEST_F(HostElementNames, EveryAlgorithmOfTheRegistryTakesAndGivesTheElementsOfTheFilesUnderTheirNames)
{
    // Keypoint sets of one frame and of two, one named as the point cloud of a frame of a set of several frames is
    // ("a/pcl_7"), beside an image set of two frames (and boxes in the data item); a sequence renames the set of two
    // frames to such a name and a set of one frame to the name of the cloud of frame 1 of another set of one frame.
    std::mt19937 random(1913);
    const std::vector<std::string> names = drawNames(random, 8, [](size_t role, const std::string& name) {
        return (role != 2 && role != 6) || ML::Testing::endsAsTheCloudOfAFrame(name);
    });
    DataItem item;
    item.set(names[0], ML::Testing::drawImages(random, 0));
    item.set(names[1], ML::Testing::drawKeypoints(random, 2));
    item.set(names[2], ML::Testing::drawKeypoints(random, 1));
    item.set(names[3], ML::Testing::drawKeypoints(random, 1));
    item.set(names[4], ML::Testing::drawKeypoints(random, 1));
    item.get(names[3])->tagAsTarget();
    const auto save = [&](const std::string& file, const DataList& data) {
        ASSERT_TRUE(RavelithFile(Filesystem::Path((dir() / file).string())).save(data));
    };
    // The sets as `process` writes them, the whole item (with boxes) as a data item, and a float image of one frame.
    save("objects.vkt", ML::Conversion::dataItemToDataList(item, {}).dataListView());
    {
        // What a model reads: elements of one frame count.
        DataItem model;
        for (size_t n = 0; n < 2; ++n)
            model.set(names[n], std::shared_ptr<ML::DataElement>(item.get(names[n])->clone(ML::DataElement::DeepCopy)));
        save("model.vkt", ML::Conversion::dataItemToDataList(model, {}).dataListView());
    }
    item.set(names[5], ML::Testing::drawBoxes(random, 2));
    save("item.vkt", DataList{&item});
    {
        SharedImageSet blob(ML::Testing::drawImages(random, 0)->getShared(0));
        blob.setName(names[7]);
        save("blob.vkt", DataList{&blob});
    }
    ASSERT_FALSE(HasFatalFailure());
    const std::string steps = "  - Rename:\n      source: [" + quotedYaml(names[1]) + ", " + quotedYaml(names[3]) +
                              "]\n      target: [" + quotedYaml(names[6]) + ", " + quotedYaml(names[4] + "/pcl_1") +
                              "]\n";
    write("rename.yaml", steps);
    write("rename-section.yaml", "preprocessing:\n" + steps);
    write("empty.yaml", "[]\n");
    write("unnamed-section.yaml", "preprocessing:\n  - GenerateRandomKeypoints:\n      output_field_name: \"\"\n");
    write("fill.yaml", "- FillLabelMapHoles:\n    apply_to: [" + quotedYaml(names[7]) + "]\n");
    // A model that gives back the image and the keypoint set of its frames, bound to them by their names.
    const std::string fields = quotedYaml(names[0]) + ", " + quotedYaml(names[1]);
    write("model.yaml", "Version: 8\nType: NeuralNetwork\nEngine:\n  Name: host_test\n  ModelFile: none.bin\n  "
                        "InputFields: [" +
                            fields + "]\n  OutputFields: [" + fields + "]\nPreprocessingInputFields: [" + fields +
                            "]\nPredictionOutput: [Image, Keypoints]\n");
    std::string mapping;
    for (size_t n = 0; n < 2; ++n)
        mapping += (n ? ", " : "") + quotedYaml(names[n]) + ": " + quotedYaml(names[n]);
    const std::string engine = RAVELITH_TEST_MODULE_TestEngine;

    const std::vector<std::vector<std::string>> fileSets = {{"objects.vkt"},
                                                            {"volume.mhd", "item.vkt"},
                                                            {"model.vkt"},
                                                            {"blob.vkt"}};
    using Names = std::optional<std::vector<std::string>>;
    const auto firstName = [&](size_t files) {
        return Names(std::vector<std::string>{fileSets[files].front() == "volume.mhd" ? "volume" : names[7]});
    };
    // What `run` writes: what the command that does the same work on the same files writes (a sequence as `process`
    // runs it, a data item as `process` gathers the files, a model as `model` runs it), or the names of the elements:
    // a result without a name takes the input's, and point clouds of their own keep theirs (none where the algorithm
    // takes the files and writes nothing, as a keypoint extraction from an image that is not of floats).
    struct Row
    {
        std::vector<std::string> settings;
        std::vector<std::string> same;
        std::function<Names(size_t)> names;
        /// Where `same` holds: on the files that hold this one, where it is not empty (a model takes every element).
        std::string sameWith;
        /// The sets of files on which the algorithm runs and gives nothing to write, by their index.
        std::set<size_t> givesNothing = {};
    };
    const auto named = [&](std::vector<std::string> written) {
        return [written, &fileSets](size_t files) {
            return fileSets[files].front() == "blob.vkt" ? Names(written) : Names();
        };
    };
    const std::map<std::string, Row> rows = {
        {"ML.OperationsSequence",
         {{"--set", "configPath=" + (dir() / "rename-section.yaml").string()}, {"process", "rename.yaml"}, {}, {}}},
        {"ML.GroupToDataItem", {{}, {"process", "empty.yaml"}, {}, {}}},
        {"ML.MachineLearningModel",
         {{"--set", "configPath=model.yaml", "--set", "Data Mapping={" + mapping + "}"},
          {"--engine", engine, "model", "model.yaml"},
          {},
          "model.vkt"}},
        {"Base.ImageResampling", {{"--set", "targetSpacing=2 2 2"}, {}, firstName, {}}},
        {"ML.AddPositionAsChannel", {{}, {}, firstName, {}}},
        {"ML.KeypointExtraction", {{}, {}, named({"Label 0"}), {}}},
        // It finds no landmark in the sample volume.
        {"ML.LandmarkPrediction", {{"--set", "predictBlobs=false"}, {}, named({"Landmark 0"}), {}, {1}}},
        {"Seg.LabelToMesh", {{}, {}, [](size_t) { return Names(std::vector<std::string>{}); }, {}}},
        // An algorithm that works on the data it was made on writes that data as the run left it, as the operation
        // that runs it does.
        {"Seg.FillLabelmapHoles", {{}, {"process", "fill.yaml"}, {}, "blob.vkt"}},
    };

    // Every algorithm of the registry on every set of files.
    std::vector<std::string> ids;
    {
        const HostRun list = host({"list"});
        ASSERT_EQ(list.code, 0) << list.err;
        bool inAlgorithms = false;
        for (const std::string& line : linesOf(list.out))
        {
            if (line.rfind("algorithms:", 0) == 0)
                inAlgorithms = true;
            else if (inAlgorithms && line.rfind("  ", 0) == 0)
                ids.push_back(line.substr(2, line.find(' ', 2) - 2));
            else
                inAlgorithms = false;
        }
    }
    ASSERT_GT(ids.size(), 10u);
    struct Case
    {
        std::string id;
        size_t files;
        std::string out;
        HostRun run, same;
    };
    std::vector<Case> cases;
    for (const std::string& id : ids)
        for (size_t k = 0; k < fileSets.size(); ++k)
            cases.push_back({id, k, fmt::format("run-{}-{}.vkt", id, k), {}, {}});
    std::vector<std::function<void()>> runs;
    for (Case& c : cases)
        runs.push_back([&] {
            const auto row = rows.find(c.id);
            std::vector<std::string> words = {"--engine", engine, "run", c.id, "--in"};
            words.insert(words.end(), fileSets[c.files].begin(), fileSets[c.files].end());
            if (row != rows.end())
                words.insert(words.end(), row->second.settings.begin(), row->second.settings.end());
            words.insert(words.end(), {"--out", c.out});
            c.run = hostAlongside(words);
            const std::vector<std::string>& files = fileSets[c.files];
            if (row == rows.end() || row->second.same.empty() ||
                (!row->second.sameWith.empty() &&
                 std::find(files.begin(), files.end(), row->second.sameWith) == files.end()))
                return;
            std::vector<std::string> same = row->second.same;
            same.insert(same.end(), files.begin(), files.end());
            same.insert(same.end(), {"--out", "same-" + c.out});
            c.same = hostAlongside(same);
        });
    alongside(runs);

    std::set<std::string> ran;
    for (const Case& c : cases)
    {
        if (c.run.code == 0)
            ran.insert(c.id);
        const std::string what = fmt::format("run {} --in {}", c.id, fmt::join(fileSets[c.files], " "));
        const auto row = rows.find(c.id);
        EXPECT_TRUE(c.run.code >= 0 && c.run.code <= 5) << what << "\n" << c.run.err;
        // An algorithm that ran and gives nothing to write is one that gives nothing there: one that works on the data
        // it was made on writes that data.
        if (holds(c.run.err, "the result is empty; nothing was written"))
        {
            EXPECT_TRUE(row != rows.end() && row->second.givesNothing.count(c.files)) << what << " wrote nothing\n"
                                                                                      << c.run.err;
        }
        if (c.run.code == 3 && holds(c.run.err, "the algorithm does not take these inputs"))
            continue;
        if (row == rows.end())
        {
            // An algorithm that takes these files writes nothing here without a configuration of its own (a model);
            // one that does needs its row.
            EXPECT_NE(c.run.code, 0) << what << " wrote a result: give it a row of what it writes\n" << c.run.err;
            continue;
        }
        if (!row->second.same.empty())
        {
            const std::vector<std::string>& files = fileSets[c.files];
            if (!row->second.sameWith.empty() &&
                std::find(files.begin(), files.end(), row->second.sameWith) == files.end())
                continue;
            EXPECT_EQ(c.run.code == 0, c.same.code == 0) << what << "\n" << c.run.err << c.same.err;
            if (c.run.code == 0 && c.same.code == 0)
            {
                const DataItem got = elementsOf(c.out), expected = elementsOf("same-" + c.out);
                EXPECT_EQ(ML::Testing::describe(got), ML::Testing::describe(expected)) << what;
                EXPECT_TRUE(got == expected) << what << ": the values differ";
            }
            continue;
        }
        const Names expected = row->second.names(c.files);
        if (!expected)
        {
            EXPECT_NE(c.run.code, 0) << what;
            continue;
        }
        EXPECT_EQ(c.run.code, 0) << what << "\n" << c.run.err;
        std::vector<std::string> written;
        const DataItem got = elementsOf(c.out);
        for (const auto& [name, element] : got.elements())
        {
            written.push_back(name);
            EXPECT_TRUE(element->type() != ML::ElementType::Keypoint || element->batchSize() == 1)
                << what << ": " << name;
        }
        EXPECT_EQ(written, *expected) << what;
    }
    for (const auto& [id, row] : rows)
        EXPECT_TRUE(ran.count(id)) << id << " wrote no result";

    // A sequence's item of one image set is written to an image file as `process` writes it; what `process` refuses
    // is refused alike: an element without a name, which the file would give back under a name made for it, and an
    // empty item.
    write("clip-section.yaml", "preprocessing:\n  - Clip:\n      min: 10\n      max: 100\n");
    write("clip.yaml", "- Clip:\n    min: 10\n    max: 100\n");
    write("remove-section.yaml", "preprocessing:\n  - Remove:\n      apply_to: [volume]\n");
    const auto section = [&](const std::string& file) { return "configPath=" + (dir() / file).string(); };
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> written = {
        {{"run", "ML.OperationsSequence", "--in", "volume.mhd", "--set", section("clip-section.yaml"), "--out",
          "clip.nii"},
         0,
         ""},
        {{"process", "clip.yaml", "volume.mhd", "--out", "process-clip.nii"}, 0, ""},
        {{"run", "ML.OperationsSequence", "--in", "volume.mhd", "--set", section("unnamed-section.yaml"), "--out",
          "unnamed.vkt"},
         5,
         "unnamed.vkt: the result holds an element without a name, which the file would give back under a name made "
         "for it; give it one"},
        {{"run", "ML.OperationsSequence", "--in", "volume.mhd", "--set", section("remove-section.yaml"), "--out",
          "removed.vkt"},
         5,
         "removed.vkt: the result is empty; nothing was written"}};
    expectOutcomes(written);
    EXPECT_FALSE(readFile(dir() / "clip.nii").empty());
    EXPECT_EQ(readFile(dir() / "clip.nii"), readFile(dir() / "process-clip.nii"));
    // A label map with a hole: what `run` writes of the algorithm that fills it in place is the map filled, the file
    // read staying as it was.
    {
        SharedImageSet holed;
        auto map = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 3, 3, 3));
        std::fill_n(static_cast<uint8_t*>(map->data()), map->numElements(), uint8_t(1));
        static_cast<uint8_t*>(map->data())[13] = 0;
        holed.add(std::shared_ptr<MemImage>(std::move(map)));
        ASSERT_TRUE(NiftiIoAlgorithm::save(holed, Filesystem::Path((dir() / "holed.nii").string())));
    }
    const auto values = [&](const std::string& file) {
        std::vector<double> all;
        if (const auto set = NiftiIoAlgorithm::load(Filesystem::Path((dir() / file).string())); set && !set->empty())
            for (size_t i = 0; i < set->mem(0)->numElements(); ++i)
                all.push_back(set->mem(0)->valueAsDouble(i));
        return all;
    };
    const HostRun filled = host({"run", "Seg.FillLabelmapHoles", "--in", "holed.nii", "--out", "filled.nii"});
    EXPECT_EQ(filled.code, 0) << filled.err;
    EXPECT_EQ(values("filled.nii"), std::vector<double>(27, 1.0));
    EXPECT_EQ(values("holed.nii")[13], 0.0);

    // The flags that mark the input's image sets as labels have no effect on an item, whose elements keep their marks.
    const HostRun flags = host({"run", "ML.OperationsSequence", "--in", "volume.mhd", "--set",
                                section("clip-section.yaml"), "--set", "Input Data={volume: true}", "--out",
                                "flags.vkt"});
    EXPECT_EQ(flags.code, 0) << flags.err;
    EXPECT_TRUE(holds(flags.err,
                      "warning: [ML.OperationsSequenceAlgorithm] Parameter 'Input Data' was specified but not "
                      "used during the configuration of the algorithm (the elements of a data item keep their "
                      "own target marks)."))
        << flags.err;
}

} // namespace Ravelith::Tool::Testing

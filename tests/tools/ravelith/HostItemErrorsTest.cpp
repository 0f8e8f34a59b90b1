// An item fails by its own error alone, as a user meets it: a box file, which a reader first tries as keypoints, is
// taken by every command that takes files; a pipeline whose prefetch worker fails on a later item while the host
// works on an earlier one writes the earlier items and fails the one that failed; items that a cache reads as the
// pipeline is built or that a buffer reads ahead on the host's thread fail by their own errors, in their own turns;
// an error that no item carries fails the command once the items are written; an error logged while a command runs
// fails it, and nothing is written.
#include "HostTesting.h"

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/io/Open.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace {

class HostItemErrors : public HostSmoke
{
protected:
    /// A command and what it must give: its exit code, texts that lines of its output hold, texts that none holds, and
    /// files that it leaves or does not leave.
    struct Row
    {
        std::string what;
        std::vector<std::string> words;
        int code;
        std::vector<std::string> held;
        std::vector<std::string> absent = {};
        std::vector<std::string> files = {};
        std::vector<std::string> noFiles = {};
    };

    /// The faults of a run against its row, or none.
    std::vector<std::string> faultsOf(const Row& row, int code, const std::string& out, const std::string& err) const
    {
        std::vector<std::string> faults;
        if (code != row.code)
            faults.push_back(fmt::format("exit code {}, not {}", code, row.code));
        for (const std::string& part : row.held)
            if (!holds(out, part) && !holds(err, part))
                faults.push_back("no line holds \"" + part + "\"");
        for (const std::string& part : row.absent)
            if (holds(out, part) || holds(err, part))
                faults.push_back("a line holds \"" + part + "\"");
        for (const std::string& file : row.files)
            if (!fs::exists(dir() / file))
                faults.push_back(file + " is not there");
        for (const std::string& file : row.noFiles)
            if (fs::exists(dir() / file))
                faults.push_back(file + " is there");
        return faults;
    }

    /// Runs the row's command and fails the test with each fault of the run.
    void expectRow(const Row& row) const
    {
        const HostRun run = host(row.words);
        for (const std::string& fault : faultsOf(row, run.code, run.out, run.err))
            ADD_FAILURE() << fault << "\n" << run.out << run.err;
    }
};

} // namespace

TEST_F(HostItemErrors, ABoxFileIsTakenByEveryCommandAsAPipelineReaderTakesIt)
{
    // A box file as the library's own writer gives it, which is no keypoint file: a reader tries it as one first.
    using V = Eigen::Vector3d;
    ASSERT_TRUE(ML::boundingBoxesToJson((dir() / "boxes.json").string(), ML::BoundingBoxSet(ML::BoundingBoxSet::Table{
                                                                             {{ML::Box{V(2, 2, 2), V(3, 3, 2)}}}})));
    write("broken.json", "{\"boundingboxes\": [}");
    write("box-list.txt", "#image\tboxes\nvolume.mhd\tboxes.json\n");
    write("box-list.yaml", "- datalist:\n    path: box-list.txt\n");
    write("box-source.yaml", "- filesystem:\n    sources:\n      - files: [boxes.json]\n        mapping: {0: b}\n");
    write("empty.yaml", "[]\n");
    const std::string pipeline = "pipeline", training = "training";
    const std::vector<Row> rows = {
        {"pipeline, a data list naming a box file",
         {pipeline, "box-list.yaml", "--phase", training, "--take", "1", "--out-dir", "list-items"},
         0,
         {"[1/1] item with boxes, image"},
         {"error", "warning"},
         {"list-items/item_1.vkt"}},
        {"pipeline, a filesystem source of a box file",
         {pipeline, "box-source.yaml", "--phase", training, "--take", "1"},
         0,
         {"[1/1] item with b"},
         {"error", "warning"}},
        {"process, a box file beside a volume",
         {"process", "empty.yaml", "volume.mhd", "boxes.json", "--out", "process.vkt"},
         0,
         {"result: 2 fields", "Loaded boxes.json (1 data object)"},
         {"error", "warning"},
         {"process.vkt"}},
        {"run, a box file beside a volume",
         {"run", "ML.GroupToDataItem", "--in", "volume.mhd", "boxes.json", "--out", "group.vkt"},
         0,
         {"Loaded boxes.json (1 data object)"},
         {"error", "warning"},
         {"group.vkt"}},
        {"keys, a box file beside a volume",
         {"keys", "ML.GroupToDataItem", "--in", "volume.mhd", "boxes.json"},
         0,
         {"# algorithm ML.GroupToDataItem"},
         {"error", "warning"}},
        // A file of neither kind is refused as the pipeline's reader refuses it; the attempts log no error of their
        // own.
        {"process, a file of neither kind",
         {"process", "empty.yaml", "broken.json", "--out", "broken.vkt"},
         3,
         {"ravelith: broken.json: cannot read the file: Could not load 'broken.json' neither as KeypointSet nor as "
          "BoundingBoxSet"},
         {"error:", "warning"},
         {},
         {"broken.vkt"}},
    };
    std::vector<std::function<void()>> checks;
    Findings findings;
    for (const Row& row : rows)
        checks.push_back([&] {
            const HostRun run = hostAlongside(row.words);
            if (const auto faults = faultsOf(row, run.code, run.out, run.err); !faults.empty())
                findings.add(row.what + ": " + fmt::format("{}", fmt::join(faults, "; ")) + "\n" + run.out + run.err);
        });
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
}

TEST_F(HostItemErrors, AKeypointOrBoxFileReadInPartIsRefusedByEveryCommandAsAPipelineReaderRefusesIt)
{
    // Each file holds one good entry and one that its reader skips with an error: read in part, it would lose that
    // entry with no failure.
    const std::string good = R"({"coordinates": {"worldSpace": [1, 2, 3]}, "frame": 0, "type": 0})";
    const std::string goodBox =
        R"({"coordinates": {"worldSpace": {"topLeft": [0, 0, 0], "bottomRight": [2, 2, 2]}}, "frame": 0, "type": 0})";
    struct Fault
    {
        std::string file, text, error;
    };
    const std::vector<Fault> faults = {
        {"short.json", "[" + good + R"(, {"coordinates": {"worldSpace": [1, 2]}, "frame": 0, "type": 0}])",
         "worldSpace field must be an array of size 3."},
        {"fields.json", "[" + good + R"(, {"coordinates": {"worldSpace": [1, 2, 3]}, "frame": 0}])",
         "Json object must contain the following fields"},
        {"frame.json", "[" + good + R"(, {"coordinates": {"worldSpace": [1, 2, 3]}, "frame": -1, "type": 0}])",
         "Skipped an entry of the invalid frame -1"},
        {"channel.json",
         R"({"mapping": {"0": 1, "1": 0}, "landmarks": [)" + good +
             R"(, {"coordinates": {"worldSpace": [1, 2, 3]}, "frame": 0, "type": 1}]})",
         "Skipped an entry of the invalid channel -1"},
        {"boxes.txt",
         "[" + goodBox +
             R"(, {"coordinates": {"worldSpace": {"topLeft": [0, 0], "bottomRight": [2, 2, 2]}}, "frame": 0, "type": 0}])",
         "'topLeft' and 'bottomRight' fields must be arrays of size 3."},
    };
    write("empty.yaml", "[]\n");
    std::vector<Row> rows;
    for (const Fault& fault : faults)
    {
        write(fault.file, fault.text);
        const std::string refused = fault.file + ": cannot read the file: " + fault.error;
        const std::string out = fault.file + ".vkt";
        rows.push_back({"process, " + fault.file,
                        {"process", "empty.yaml", "volume.mhd", fault.file, "--out", out},
                        3,
                        {refused},
                        {"Result written"},
                        {},
                        {out}});
        rows.push_back({"run, " + fault.file,
                        {"run", "ML.GroupToDataItem", "--in", fault.file, "volume.mhd", "--out", "group-" + out},
                        3,
                        {refused},
                        {"Result written"},
                        {},
                        {"group-" + out}});
        rows.push_back({"keys, " + fault.file, {"keys", "ML.GroupToDataItem", "--in", fault.file}, 3, {refused}});
        write(fault.file + ".list", "#points\n" + fault.file + "\n");
        write(fault.file + ".yaml", "- datalist:\n    path: " + fault.file + ".list\n");
        rows.push_back({"pipeline, " + fault.file,
                        {"pipeline", fault.file + ".yaml", "--phase", "training", "--take", "1", "--out-dir",
                         "items-" + fault.file},
                        4,
                        {"item 1 failed: " + fault.error},
                        {},
                        {},
                        {"items-" + fault.file + "/item_1.vkt"}});
    }
    std::vector<std::function<void()>> checks;
    Findings findings;
    for (const Row& row : rows)
        checks.push_back([&] {
            const HostRun run = hostAlongside(row.words);
            if (const auto found = faultsOf(row, run.code, run.out, run.err); !found.empty())
                findings.add(row.what + ": " + fmt::format("{}", fmt::join(found, "; ")) + "\n" + run.out + run.err);
        });
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
}

TEST_F(HostItemErrors, APrefetchWorkerThatFailsOnALaterItemFailsThatItemAloneAndTheEarlierOnesAreWritten)
{
    // The sequence after the worker opens seg.raw when it runs on the first item: the host is held there, in the middle
    // of item 1, until the worker has tried the missing file.
    for (const char* name : {"seg.mhd", "seg.raw"})
        fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / name);
    write("good-missing.txt", "#image\nvolume.mhd\nmissing.mhd\n");
    write("good-good-missing.txt", "#image\nvolume.mhd\nvolume.mhd\nmissing.mhd\n");
    const auto pipelineOf = [&](const std::string& list, int prefetchSize) {
        const std::string file = fmt::format("{}-{}.yaml", list, prefetchSize);
        write(file, fmt::format("- datalist:\n    path: {}.txt\n- prefetch:\n    prefetch_size: {}\n"
                                "- preprocess:\n    operation_sequence:\n      - TemplateInpainting:\n"
                                "          template_path: seg.mhd\n          template_rotation: [0, 0, 0]\n"
                                "          template_translation: [0, 0, 0]\n",
                                list, prefetchSize));
        return file;
    };
    const std::string missing = "missing.mhd'.";
    const std::vector<Row> rows = {
        // The worker reads item 2 once item 1 is taken, and fails while the host works on item 1.
        {"one item of a good file and a missing one",
         {"pipeline", pipelineOf("good-missing", 1), "--phase", "training", "--take", "1", "--out-dir", "one"},
         0,
         {"[1/1] item with image"},
         {"error", "failed"},
         {"one/item_1.vkt"}},
        {"two items of a good file and a missing one",
         {"pipeline", pipelineOf("good-missing", 2), "--phase", "training", "--take", "2", "--out-dir", "two"},
         4,
         {"[1/2] item with image", "item 2 failed: Could not open file '", missing},
         {"item 1 failed"},
         {"two/item_1.vkt"},
         {"two/item_2.vkt"}},
        // The worker has read item 2 and failed on item 3 while item 2 waits in its queue.
        {"three items of two good files and a missing one",
         {"pipeline", pipelineOf("good-good-missing", 2), "--phase", "training", "--take", "3", "--out-dir", "three"},
         4,
         {"[1/3] item with image", "[2/3] item with image", "item 3 failed: Could not open file '", missing},
         {"item 1 failed", "item 2 failed"},
         {"three/item_1.vkt", "three/item_2.vkt"},
         {"three/item_3.vkt"}},
    };
    std::vector<std::function<void()>> checks;
    Findings findings;
    for (size_t i = 0; i < rows.size(); ++i)
        checks.push_back([&, i] {
            const Row& row = rows[i];
            const fs::path marker = dir() / fmt::format("held-{}", i);
            const fs::path tried = dir() / fmt::format("tried-{}", i);
            const fs::path outFile = dir() / fmt::format("held-{}.out", i),
                           errFile = dir() / fmt::format("held-{}.err", i);
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const std::vector<std::string> environment =
                heldAtACallEnvironment({"RAVELITH_TEST_PAUSE_CALL=open", "RAVELITH_TEST_PAUSE_NAME=seg.raw",
                                        "RAVELITH_TEST_PAUSE_LINGER=0",
                                        "RAVELITH_TEST_OPENED_NAME=missing.mhd",
                                        "RAVELITH_TEST_OPENED_MARKER=" + tried.string()},
                                       marker);
            bool reached = false, workerTried = false;
            std::optional<int> status;
            {
                RunningHost running(startHostAsAShellDoes(dir(), row.words, std::nullopt, {out, err}, environment));
                ::close(out);
                ::close(err);
                reached = running.until([&] { return fs::exists(marker); }, std::chrono::minutes(3));
                if (reached)
                    workerTried = running.until([&] { return fs::exists(tried); }, std::chrono::seconds(20));
                fs::remove(marker);
                status = running.end(std::chrono::minutes(1));
            }
            const std::string hostOut = readFile(outFile), hostErr = readFile(errFile);
            std::vector<std::string> faults;
            if (!reached)
                faults.push_back("the host did not reach the template of item 1");
            else if (!workerTried)
                faults.push_back("the worker did not read the missing file while the host held item 1: the read-ahead "
                                 "did not arise");
            else if (!status || !WIFEXITED(*status))
                faults.push_back(status ? howItEnded(*status) : "the host did not end");
            else
                faults = faultsOf(row, WEXITSTATUS(*status), hostOut, hostErr);
            if (!faults.empty())
                findings.add(row.what + ": " + fmt::format("{}", fmt::join(faults, "; ")) + "\n" + hostOut + hostErr);
        });
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
}

TEST_F(HostItemErrors, ItemsReadAsThePipelineIsBuiltOrReadAheadOnTheHostsThreadFailByTheirOwnErrorsInTheirTurns)
{
    for (const char* name : {"seg.mhd", "seg.raw"})
        fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / name);
    {
        const HostRun mesh = host({"run", "Seg.LabelToMesh", "--in", "seg.mhd", "--out", "mesh.vkt"});
        ASSERT_EQ(mesh.code, 0) << mesh.err;
    }
    // Row 2 of each list fails: a file that holds a mesh, which makes no element, or a file that is not there.
    write("mesh-row.txt", "#image\nvolume.mhd\nmesh.vkt\nvolume.mhd\n");
    write("missing-row.txt", "#image\nvolume.mhd\nmissing.mhd\n");
    const auto pipelineOf = [&](const std::string& name, const std::string& list, const std::string& steps) {
        write(name, "- datalist:\n    path: " + list + "\n" + steps);
        return name;
    };
    const std::string eager = "- memory_cache:\n    lazy: false\n";
    const std::string shuffle = "- shuffle:\n    shuffle_buffer: 2\n    seed: 1\n";
    const std::string meshFailure = "item 2 failed: Could not add Data to DataItem, supported Data are [SharedImageSet, "
                                    "ML::KeypointSet, ML::BoundingBoxSet, ML::Tensor]: '";
    const std::string meshNamed = "mesh.vkt' index 0 holds the mesh 'seg'";
    const auto take = [](const std::string& pipeline, const char* count, const std::string& folder) {
        return std::vector<std::string>{"pipeline", pipeline, "--phase", "training", "--take", count, "--out-dir",
                                        folder};
    };
    const std::vector<Row> rows = {
        // A cache that reads every item as the pipeline is built: the mesh row's error stands with item 2.
        {"an eager cache over a mesh row",
         take(pipelineOf("eager.yaml", "mesh-row.txt", eager), "3", "eager"),
         4,
         {"[1/3] item with image", meshFailure, meshNamed},
         {"item 1 failed", "[2/3]"},
         {"eager/item_1.vkt"},
         {"eager/item_2.vkt"}},
        {"an eager cache on threads over a mesh row",
         take(pipelineOf("eager-threads.yaml", "mesh-row.txt", "- memory_cache:\n    lazy: false\n    num_threads: 2\n"),
              "3", "threads"),
         4,
         {"[1/3] item with image", meshFailure, meshNamed},
         {"item 1 failed", "[2/3]"},
         {"threads/item_1.vkt"},
         {"threads/item_2.vkt"}},
        {"a prefetch after an eager cache over a mesh row",
         take(pipelineOf("eager-prefetch.yaml", "mesh-row.txt", eager + "- prefetch:\n    prefetch_size: 2\n"), "3",
              "prefetch"),
         4,
         {"[1/3] item with image", meshFailure, meshNamed},
         {"item 1 failed", "[2/3]"},
         {"prefetch/item_1.vkt"},
         {"prefetch/item_2.vkt"}},
        {"a filter of empty elements after an eager cache over a mesh row",
         take(pipelineOf("eager-filter.yaml", "mesh-row.txt",
                         eager + "- filter_empty_element_content:\n    apply_to: [image]\n"),
              "3", "filter"),
         4,
         {"[1/3] item with image", meshFailure, meshNamed},
         {"item 1 failed", "[2/3]"},
         {"filter/item_1.vkt"},
         {"filter/item_2.vkt"}},
        // A disk cache holds whole items only, for later runs too: the pipeline is refused before it writes.
        {"an eager disk cache over a mesh row",
         take(pipelineOf("disk.yaml", "mesh-row.txt", "- disk_cache:\n    location: cache\n    lazy: false\n"), "3",
              "disk"),
         3,
         {"Item 2 of the input is not cached in 'cache': Could not add Data to DataItem", meshNamed},
         {"[1/3]"},
         {},
         {"disk/item_1.vkt", "cache/1.vkt"}},
        // A buffer reads item 2 ahead while item 1, which the seed hands out first, is asked for.
        {"one item of a shuffle buffer that holds a mesh row",
         take(pipelineOf("shuffle-mesh.yaml", "mesh-row.txt", shuffle), "1", "shuffle1"),
         0,
         {"[1/1] item with image"},
         {"error", "failed"},
         {"shuffle1/item_1.vkt"}},
        {"two items of a shuffle buffer that holds a mesh row",
         take(pipelineOf("shuffle-mesh.yaml", "mesh-row.txt", shuffle), "2", "shuffle2"),
         4,
         {"[1/2] item with image", meshFailure, meshNamed},
         {"item 1 failed"},
         {"shuffle2/item_1.vkt"},
         {"shuffle2/item_2.vkt"}},
        {"one item of a shuffle buffer that holds a missing file",
         take(pipelineOf("shuffle-missing.yaml", "missing-row.txt", shuffle), "1", "missing1"),
         0,
         {"[1/1] item with image"},
         {"error", "failed"},
         {"missing1/item_1.vkt"}},
        {"two items of a shuffle buffer that holds a missing file",
         take(pipelineOf("shuffle-missing.yaml", "missing-row.txt", shuffle), "2", "missing2"),
         4,
         {"[1/2] item with image", "item 2 failed: Could not open file '", "missing.mhd'."},
         {"item 1 failed"},
         {"missing2/item_1.vkt"},
         {"missing2/item_2.vkt"}},
    };
    std::vector<std::function<void()>> checks;
    Findings findings;
    for (const Row& row : rows)
        checks.push_back([&] {
            const HostRun run = hostAlongside(row.words);
            const std::vector<std::string> faults = faultsOf(row, run.code, run.out, run.err);
            if (!faults.empty())
                findings.add(row.what + ": " + fmt::format("{}", fmt::join(faults, "; ")) + "\n" + run.out + run.err);
        });
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
}

TEST_F(HostItemErrors, AnErrorThatReachesNoItemFailsThePipelineOnceTheItemsAreWritten)
{
    // The test plug-in's operation logs its error on a thread that makes no item: no item fails by it, and the command
    // does.
    // Logged as the items are read, or as the pipeline is built, where an eager cache reads them.
    write("two.txt", "#image\nvolume.mhd\nvolume.mhd\n");
    for (const auto& [name, cache] : {std::pair<std::string, std::string>{"aside", ""},
                                      {"eager", "- memory_cache: {lazy: false}\n"}})
    {
        write(name + ".yaml", "- datalist:\n    path: two.txt\n- preprocess:\n    operation_sequence:\n"
                              "      - HostTestErrorAside: {}\n" +
                                  cache);
        const Row row{"an error on a thread of the operation's own" + std::string(cache.empty() ? "" : ", eagerly"),
                      {"--engine", RAVELITH_TEST_MODULE_TestEngine, "pipeline", name + ".yaml", "--phase", "training",
                       "--take", "2", "--out-dir", name},
                      4,
                      {"[2/2] item with image", "ravelith: " + name + ".yaml: an error on a thread of its own"},
                      {"failed"},
                      {name + "/item_1.vkt", name + "/item_2.vkt"}};
        expectRow(row);
    }
}

TEST_F(HostItemErrors, AnErrorLoggedAsThePipelineIsBuiltRefusesItBeforeAnythingIsWritten)
{
    write("made.yaml", "- datalist:\n    path: datalist.txt\n- preprocess:\n    operation_sequence:\n"
                       "      - HostTestErrorAsItIsMade: {}\n");
    const Row row{"an error of an operation as the pipeline makes it",
                  {"--engine", RAVELITH_TEST_MODULE_TestEngine, "pipeline", "made.yaml", "--phase", "training",
                   "--take", "1", "--out-dir", "made"},
                  3,
                  {"ravelith: made.yaml: an error as it is made"},
                  {"[1/1]"},
                  {},
                  {"made/item_1.vkt"}};
    expectRow(row);
}

TEST_F(HostItemErrors, AnErrorLoggedWhileACommandRunsFailsItAndNothingIsWritten)
{
    // An operation that logs an error and goes on (a check told not to fail, the test plug-in's operation on a thread
    // of its own), in a sequence, an algorithm's sequence and a model's processing: each command fails naming what
    // logged it, and writes nothing.
    const std::string check = "CheckData: {num_channels: 3, fail_on_error: false}";
    const std::string checked = "Input has 1 channel.";
    const std::string aside = "an error on a thread of its own";
    write("check.yaml", "- " + check + "\n");
    write("aside.yaml", "- Clip: {min: 0, max: 10}\n- HostTestErrorAside: {}\n");
    write("warned.yaml", "- Clip: {min: 0, max: 10, bogus: 1}\n");
    write("section.yaml", "preprocessing:\n  - " + check + "\n");
    const std::string engine = "Engine: {Name: host_test, ModelFile: none.bin, InputFields: [Input], OutputFields: "
                               "[Prediction]}\n";
    write("checked-model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engine +
                                    "PreProcessing:\n  - " + check + "\n");
    write("aside-model.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engine +
                                  "PostProcessing:\n  - HostTestErrorAside: {}\n");
    const std::string module = RAVELITH_TEST_MODULE_TestEngine;
    const std::vector<Row> rows = {
        {"a check that logs",
         {"process", "check.yaml", "volume.mhd", "--out", "check.nii"},
         4,
         {"ravelith: check.yaml: operation 1 (CheckData) logged an error: " + checked},
         {},
         {},
         {"check.nii"}},
        {"an error on another thread",
         {"--engine", module, "process", "aside.yaml", "volume.mhd", "--out", "aside.nii"},
         4,
         {"ravelith: aside.yaml: operation 2 (HostTestErrorAside) logged an error: " + aside},
         {},
         {},
         {"aside.nii"}},
        {"an algorithm's sequence",
         {"run", "ML.OperationsSequence", "--in", "volume.mhd", "--set",
          "configPath=" + (dir() / "section.yaml").string(), "--out", "run.nii"},
         4,
         {"ravelith: ML.OperationsSequence: the run logged an error: " + checked},
         {"[1/1]"},
         {},
         {"run.nii"}},
        {"a model's pre-processing",
         {"--engine", module, "model", "checked-model.yaml", "volume.mhd", "--out", "model.nii"},
         4,
         {"ravelith: checked-model.yaml: the prediction logged an error: " + checked},
         {"Predicted"},
         {},
         {"model.nii"}},
        {"a model's post-processing",
         {"--engine", module, "model", "aside-model.yaml", "volume.mhd", "--out", "aside-model.nii"},
         4,
         {"ravelith: aside-model.yaml: the prediction logged an error: " + aside},
         {},
         {},
         {"aside-model.nii"}},
        // A warning is no error.
        {"a warning",
         {"process", "warned.yaml", "volume.mhd", "--out", "warned.nii"},
         0,
         {"Parameter 'bogus' was specified but not used"},
         {"ravelith: warned.yaml"},
         {"warned.nii"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        expectRow(row);
    }
}

} // namespace Ravelith::Tool::Testing

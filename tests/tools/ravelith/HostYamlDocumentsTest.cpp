// Every YAML text that a command reads is read whole, as one document, and each key of a mapping once: text after the
// first document (a second document, a line at the first column after a top-level list) is refused naming the file
// and the line where it starts, a text nested deeper than the readers go, or with a key that is a list or a block, a
// merge key or a tag that no reader reads, is refused naming the file, the place and why, and a key given more than
// once takes its last value, whatever its shape, with one warning that names it. Checked over every command that reads
// YAML, the host's own files (sequence, --props, pipeline and model files) and those that the library reads for an
// algorithm of `run` (a sequence or model file named by `configPath`, the text of `yamlText`).
#include "HostTesting.h"

#include <RavelithML/data/PropertiesYAML.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <string>
#include <vector>

namespace Ravelith::Tool::Testing {

namespace {

/// A reader of YAML: the command that reads a text (written to `file` in the run's folder, or given on the command
/// line), and what it writes.
struct Reader
{
    std::string what;
    /// The name of the file written with the text (empty: the text is a word of the command line).
    std::string file;
    /// The command's words for the text (its file's absolute path where one is named).
    std::function<std::vector<std::string>(const fs::path& folder, const std::string& text)> words;
    /// What the run writes: a file, or a folder of items.
    std::string output;
    /// What the line that ends a refused run names: the file, or the algorithm.
    std::string named;
    /// The exit code of a refusal: the host refuses its own files as bad input; an algorithm that refuses what it
    /// reads fails its run.
    int refusedCode;
    /// A text that the command reads and runs.
    std::string text;
    /// A document that would change what the command does, were it read after the text.
    std::string more;
    /// Where the text's top level is a list: an entry of its own that would change what the command does, written at
    /// the first column after the list (no item of it).
    std::string outside;
    /// The reader's text of a list of steps or of a model file's keys, as they are written at the top level of a
    /// file of their own.
    std::function<std::string(const std::string&)> wrap = [](const std::string& text) { return text; };
};

/// The steps of a sequence as the section of a file that ML.OperationsSequence reads ("preprocessing", by default).
std::string asSection(const std::string& steps)
{
    std::string text = "preprocessing:\n";
    for (const std::string& line : linesOf(steps))
        text += "  " + line + "\n";
    return text;
}

class HostYamlDocuments : public HostSmoke
{
protected:
    /// Runs every case (its `reader` and `text`) alongside the others, each in its own folder named by the tag and
    /// the case's place: their runs and what they wrote, in the cases' order.
    template <typename Case>
    std::vector<std::pair<HostRun, std::string>> runEach(const std::vector<Case>& cases, const std::string& tag) const
    {
        std::vector<std::pair<HostRun, std::string>> results(cases.size());
        std::vector<std::function<void()>> runs;
        for (size_t c = 0; c < cases.size(); ++c)
            runs.push_back([&, c] {
                results[c] = runOn(*cases[c].reader, cases[c].text, fmt::format("{}-{}", tag, c));
            });
        alongside(runs);
        return results;
    }
    /// Runs the command of the reader on the text in a new folder below the test's: its run, and what it wrote
    /// (empty when nothing).
    std::pair<HostRun, std::string> runOn(const Reader& reader, const std::string& text, const std::string& tag) const
    {
        const fs::path folder = dir() / tag;
        fs::create_directory(folder);
        for (const char* name : {"volume.mhd", "volume.raw", "datalist.txt"})
            fs::copy_file(dir() / name, folder / name);
        if (!reader.file.empty())
            std::ofstream(folder / reader.file, std::ios::binary) << text;
        RunningHost running(startHostAsAShellDoes(folder, reader.words(folder, text), std::nullopt, {},
                                                  {"OMP_WAIT_POLICY=passive"}));
        const std::optional<int> status = running.end(std::chrono::seconds(120));
        HostRun run;
        run.code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        run.out = readFile(folder / "host.out");
        run.err = readFile(folder / "host.err");
        // (the run's folder, which an absolute path names, is the same for every run)
        for (size_t at = run.err.find(folder.string()); at != std::string::npos; at = run.err.find(folder.string()))
            run.err.replace(at, folder.string().size(), "FOLDER");
        std::string written;
        if (fs::is_directory(folder / reader.output))
        {
            for (int k = 1; fs::exists(folder / reader.output / fmt::format("item_{}.vkt", k)); ++k)
                written += readFile(folder / reader.output / fmt::format("item_{}.vkt", k)) + "|";
        }
        else if (fs::exists(folder / reader.output))
            written = readFile(folder / reader.output);
        return {run, written};
    }

    static std::vector<Reader> readers()
    {
        const std::string engine = RAVELITH_TEST_MODULE_TestEngine;
        // (the input's element is named after its file, as `run` names it)
        const std::string steps =
            "- Sequence:\n    operations:\n      - ImageMath:\n          formula: volume=volume*2\n"
            "          meta_data_from: volume\n";
        const std::string more = "- ImageMath:\n    formula: volume=volume+1\n    meta_data_from: volume\n";
        const std::string outside = "ImageMath:\n  formula: volume=volume+1\n  meta_data_from: volume\n";
        const std::string model = std::string(kTestEngineModel) + "PostProcessing:\n  - Clip: {min: 0, max: 10}\n";
        const std::string moreModel = "PostProcessing:\n  - Clip: {min: 0, max: 1}\n";
        const auto inFolder = [](const std::string& file) {
            return [file](const fs::path& folder, const std::string&) { return (folder / file).string(); };
        };
        const auto sequenceAt = inFolder("steps.yaml");
        const auto modelAt = inFolder("m.yaml");
        return {
            {"process (a sequence file)", "steps.yaml",
             [](const fs::path&, const std::string&) {
                 return std::vector<std::string>{"process", "steps.yaml", "volume.mhd", "--out", "r.vkt"};
             },
             "r.vkt", "steps.yaml", 3, steps, more, outside},
            {"run --props", "props.yaml",
             [](const fs::path&, const std::string&) {
                 return std::vector<std::string>{"run",     "Base.ImageResampling", "--in",  "volume.mhd",
                                                 "--props", "props.yaml",           "--out", "r.vkt"};
             },
             "r.vkt", "props.yaml", 3, "targetMode: 1\ntargetSpacing: [2, 2, 2]\n", "targetSpacing: [3, 3, 3]\n", ""},
            {"pipeline", "spec.yaml",
             [](const fs::path&, const std::string&) {
                 return std::vector<std::string>{"pipeline", "spec.yaml", "--phase",   "training",
                                                 "--take",   "2",         "--out-dir", "items"};
             },
             "items", "spec.yaml", 3,
             "- datalist:\n    path: datalist.txt\n- preprocess:\n    operation_sequence:\n      - MakeFloat: {}\n",
             "- batch:\n    batch_size: 2\n", "batch:\n  batch_size: 2\n"},
            {"model", "m.yaml",
             [engine](const fs::path&, const std::string&) {
                 return std::vector<std::string>{"--engine",         engine,  "model", "m.yaml",
                                                 "Input=volume.mhd", "--out", "r.vkt"};
             },
             "r.vkt", "m.yaml", 3, model, moreModel, ""},
            {"run ML.OperationsSequence (configPath)", "steps.yaml",
             [sequenceAt](const fs::path& folder, const std::string& text) {
                 return std::vector<std::string>{"run",   "ML.OperationsSequence",
                                                 "--in",  "volume.mhd",
                                                 "--set", "configPath=" + sequenceAt(folder, text),
                                                 "--out", "r.vkt"};
             },
             "r.vkt", "steps.yaml", 4, asSection(steps), asSection(more), "", asSection},
            {"run ML.OperationsSequence (yamlText)", "",
             [](const fs::path&, const std::string& text) {
                 return std::vector<std::string>{"run",   "ML.OperationsSequence", "--in",  "volume.mhd",
                                                 "--set", "yamlText=" + text,      "--out", "r.vkt"};
             },
             "r.vkt", "ML.OperationsSequence", 4, steps, more, outside},
            {"run ML.MachineLearningModel (configPath)", "m.yaml",
             [engine, modelAt](const fs::path& folder, const std::string& text) {
                 return std::vector<std::string>{"--engine", engine,
                                                 "run",      "ML.MachineLearningModel",
                                                 "--in",     "volume.mhd",
                                                 "--set",    "configPath=" + modelAt(folder, text),
                                                 "--out",    "r.vkt"};
             },
             "r.vkt", "m.yaml", 4, model, moreModel, ""},
        };
    }
};

int linesIn(const std::string& text)
{
    return int(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST_F(HostYamlDocuments, TextAfterTheFirstDocumentIsRefusedByEveryCommandNamingTheFileAndTheLine)
{
    const std::string second =
        "a second YAML document starts here; a file holds one document, and the text from here on "
        "would not be read";
    const std::string afterEnd =
        "the file's YAML document ends with the \"...\" above, and the text from here on would not be read";
    const std::string afterList = "the file's top-level list ends above this line, which is no item of it (an item "
                                  "starts with \"- \"), and the text from here on would not be read";
    struct Case
    {
        const Reader* reader;
        std::string what;
        std::string text;
        /// The line where the unread text starts; 0: the text is read as the reader's text alone.
        int line;
        std::string reason;
    };
    const std::vector<Reader> all = readers();
    std::vector<Case> cases;
    for (const Reader& reader : all)
    {
        const int after = linesIn(reader.text) + 1;
        cases.push_back({&reader, "a second document", reader.text + "---\n" + reader.more, after, second});
        cases.push_back({&reader, "a second document after a comment",
                         reader.text + "# next\n--- # more\n" + reader.more, after + 1, second});
        cases.push_back({&reader, "a document after an empty one", reader.text + "---\n---\n" + reader.more, after + 1,
                         second});
        cases.push_back({&reader, "a document after the end marker", reader.text + "...\n" + reader.more, after + 1,
                         afterEnd});
        if (!reader.outside.empty())
            cases.push_back({&reader, "an entry at the first column after the top-level list",
                             reader.text + reader.outside, after, afterList});
        // Markers with nothing after them end the text as it is.
        cases.push_back({&reader, "a trailing document start", reader.text + "---\n", 0, ""});
        cases.push_back({&reader, "a trailing end with a comment", reader.text + "...\n# the end\n", 0, ""});
        cases.push_back({&reader, "a document start first", "---\n" + reader.text + "...\n", 0, ""});
    }
    // What each reader writes of its text alone.
    std::vector<std::pair<HostRun, std::string>> alone(all.size());
    std::vector<std::function<void()>> runs;
    for (size_t r = 0; r < all.size(); ++r)
        runs.push_back([&, r] { alone[r] = runOn(all[r], all[r].text, fmt::format("alone-{}", r)); });
    std::vector<std::pair<HostRun, std::string>> results(cases.size());
    for (size_t c = 0; c < cases.size(); ++c)
        runs.push_back([&, c] { results[c] = runOn(*cases[c].reader, cases[c].text, fmt::format("case-{}", c)); });
    alongside(runs);
    for (size_t r = 0; r < all.size(); ++r)
    {
        ASSERT_EQ(alone[r].first.code, 0) << all[r].what << ": " << alone[r].first.err;
        ASSERT_FALSE(alone[r].second.empty()) << all[r].what;
    }
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const Case& k = cases[c];
        const auto& [run, written] = results[c];
        SCOPED_TRACE(k.reader->what + ", " + k.what + ":\n" + k.text);
        if (k.line == 0)
        {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(written, alone[size_t(&*k.reader - all.data())].second);
            continue;
        }
        EXPECT_EQ(run.code, k.reader->refusedCode) << run.err;
        const std::vector<std::string> lines = run.faultLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(k.reader->named), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(fmt::format("line {}, column 1: {}", k.line, k.reason)), std::string::npos) << lines[0];
        EXPECT_TRUE(written.empty());
        if (k.reader->refusedCode == 3)
        {
            // The host refuses its own files before any work, in one line.
            EXPECT_EQ(run.err, fmt::format("ravelith: {}: line {}, column 1: {}\n", k.reader->file, k.line, k.reason));
        }
    }
}

TEST_F(HostYamlDocuments, AKeyGivenTwiceTakesItsLastValueWhateverItsShapeInEveryCommandAndIsNamedOnce)
{
    const std::string engine = RAVELITH_TEST_MODULE_TestEngine;
    // A key of a mapping given twice in a text of each reader: the run is that of the text with the first left out,
    // which is not that of the text with the second left out, and one warning names the key.
    struct Case
    {
        std::string what;
        std::string key;
        /// The text with {first} and {last} in place of the key's entries (each with its key, at its indent).
        std::string text;
        std::string first;
        std::string last;
    };
    const std::string sequence = "- Sequence:\n{first}{last}    apply_to: [volume]\n";
    const std::string ops1 = "    operations:\n      - ImageMath:\n          formula: volume=volume*2\n"
                             "          meta_data_from: volume\n";
    const std::string ops2 = "    operations:\n      - ImageMath:\n          formula: volume=volume+7\n"
                             "          meta_data_from: volume\n";
    const std::string modelHead = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n";
    const std::string engine1 = "Engine:\n  Name: host_test\n  ModelFile: none.bin\n  InputFields: [Input]\n"
                                "  OutputFields: [Prediction]\n";
    const std::string engine2 = "Engine: {Name: host_test, ModelFile: none.bin, InputFields: [Input], OutputFields: "
                                "[Other]}\n";
    const std::string post1 = "PostProcessing:\n  - Clip: {min: 0, max: 10}\n";
    const std::string post2 = "PostProcessing:\n  - Clip: {min: 20, max: 30}\n";
    const std::string pipeline = "- datalist:\n    path: datalist.txt\n- preprocess:\n{first}{last}";
    const std::string sequence1 = "    operation_sequence:\n      - ImageMath:\n          formula: image=image*2\n"
                                  "          meta_data_from: image\n";
    const std::string sequence2 = "    operation_sequence:\n      - MakeFloat: {}\n";
    // The text of a reader's case: the reader, and the case.
    const std::vector<Reader> all = readers();
    const auto reader = [&](const std::string& what) -> const Reader& {
        return *std::find_if(all.begin(), all.end(), [&](const Reader& r) { return r.what == what; });
    };
    struct Row
    {
        const Reader* reader;
        Case c;
    };
    const std::vector<Row> rows = {
        {&reader("process (a sequence file)"), {"a list of steps twice", "operations", sequence, ops1, ops2}},
        {&reader("process (a sequence file)"),
         {"a list of steps, then a value", "operations", sequence, ops1, "    operations: []\n"}},
        {&reader("process (a sequence file)"),
         {"a value, then a list of steps", "operations", sequence, "    operations: []\n", ops2}},
        {&reader("run --props"),
         {"a block, then a value", "targetSpacing", "targetMode: 1\n{first}{last}", "targetSpacing: {x: 1}\n",
          "targetSpacing: [2, 2, 2]\n"}},
        {&reader("run --props"),
         {"a value, then a block", "targetSpacing", "targetMode: 1\n{first}{last}", "targetSpacing: [2, 2, 2]\n",
          "targetSpacing:\n  x: 1\n"}},
        {&reader("pipeline"), {"a list of steps twice", "operation_sequence", pipeline, sequence1, sequence2}},
        {&reader("model"),
         {"a list of steps twice", "PostProcessing", modelHead + engine1 + "{first}{last}", post1, post2}},
        {&reader("model"), {"a block twice", "Engine", modelHead + "{first}{last}" + post1, engine1, engine2}},
        {&reader("run ML.OperationsSequence (configPath)"),
         {"a list of steps twice", "operations", sequence, ops1, ops2}},
        {&reader("run ML.OperationsSequence (yamlText)"),
         {"a list of steps twice", "operations", sequence, ops1, ops2}},
        {&reader("run ML.MachineLearningModel (configPath)"),
         {"a list of steps twice", "PostProcessing", modelHead + engine1 + "{first}{last}", post1, post2}},
        {&reader("run ML.MachineLearningModel (configPath)"),
         {"a block twice", "Engine", modelHead + "{first}{last}" + post1, engine1, engine2}},
    };
    const auto fill = [](std::string text, const std::string& first, const std::string& last) {
        text.replace(text.find("{first}"), 7, first);
        text.replace(text.find("{last}"), 6, last);
        return text;
    };
    struct Runs
    {
        std::pair<HostRun, std::string> twice, lastAlone, firstAlone;
    };
    std::vector<Runs> results(rows.size());
    std::vector<std::function<void()>> runs;
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const Row& row = rows[r];
        runs.push_back([&, r] {
            results[r].twice = runOn(*row.reader, row.reader->wrap(fill(row.c.text, row.c.first, row.c.last)),
                                     fmt::format("twice-{}", r));
        });
        runs.push_back([&, r] {
            results[r].lastAlone = runOn(*row.reader, row.reader->wrap(fill(row.c.text, "", row.c.last)),
                                         fmt::format("last-{}", r));
        });
        runs.push_back([&, r] {
            results[r].firstAlone = runOn(*row.reader, row.reader->wrap(fill(row.c.text, row.c.first, "")),
                                          fmt::format("first-{}", r));
        });
    }
    alongside(runs);
    const auto warnings = [](const HostRun& run, const std::string& key) {
        const std::string warning = "Parameter '" + key + "' is given more than once in one mapping (lines ";
        size_t count = 0;
        for (size_t at = run.err.find(warning); at != std::string::npos; at = run.err.find(warning, at + 1))
            ++count;
        return count;
    };
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const Row& row = rows[r];
        const Runs& got = results[r];
        SCOPED_TRACE(row.reader->what + ", " + row.c.what + ":\n" +
                     row.reader->wrap(fill(row.c.text, row.c.first, row.c.last)));
        // The case tells the two values apart.
        ASSERT_TRUE(got.lastAlone.first.code != got.firstAlone.first.code ||
                    got.lastAlone.second != got.firstAlone.second)
            << got.lastAlone.first.err << got.firstAlone.first.err;
        EXPECT_EQ(got.twice.first.code, got.lastAlone.first.code) << got.twice.first.err;
        EXPECT_EQ(got.twice.second, got.lastAlone.second);
        EXPECT_EQ(got.twice.first.faultLines(), got.lastAlone.first.faultLines());
        EXPECT_EQ(warnings(got.twice.first, row.c.key), 1u) << got.twice.first.err;
        EXPECT_EQ(got.lastAlone.first.err.find("given more than once"), std::string::npos) << got.lastAlone.first.err;
    }
}

TEST_F(HostYamlDocuments, WhatNoTreeHoldsIsRefusedByEveryCommandNamingTheFileAndThePlace)
{
    // A key written as a list or a block, which no tree holds, a merge key, and a tag that no reader reads, in the
    // first mapping of each reader's text (a step of its top-level list, or its top level): refused where it starts
    // (the host's own files as bad input before any work, those of an algorithm as its failed run), never read on
    // without it and the entries after it, nor without the keys it merges or as if the tag were not there.
    const std::string key = "a key that is a list or a block, which no reader reads (a key is one word or number)";
    const std::string merge =
        "a merge key (\"<<\"), which no reader reads: write the keys that it would merge in this mapping itself";
    const std::string tagged = "a value tagged !foo, which no reader reads (the readers take the tags !!str, !!int, "
                               "!!float, !!bool and !!null of a value, !!seq of a list and !!map of a block)";
    struct Case
    {
        const Reader* reader;
        std::string what;
        std::string text;
        int line;
        int column;
        std::string reason;
    };
    const std::vector<Reader> all = readers();
    std::vector<Case> cases;
    for (const Reader& reader : all)
    {
        // (a reader's section of a file stands a line and two columns in)
        const int down = reader.wrap("x\n") == "x\n" ? 0 : 1;
        const int in = 2 * down;
        const bool list = reader.text.rfind("- ", 0) == 0;
        const size_t firstLine = reader.text.find('\n') + 1;
        const auto entry = [&](const std::string& key) {
            return list ? reader.text.substr(0, firstLine) + "    " + key + reader.text.substr(firstLine)
                        : key + reader.text;
        };
        const int line = 1 + down + (list ? 1 : 0);
        const int column = 1 + in + (list ? 4 : 0);
        cases.push_back({&reader, "an explicit key in brackets",
                         reader.wrap(entry("? [a, b]\n" + std::string(list ? "    " : "") + ": 1\n")), line, column + 2,
                         key});
        cases.push_back({&reader, "a block as a key", reader.wrap(entry("{a: 1}: 1\n")), line, column, key});
        cases.push_back({&reader, "a merge key", reader.wrap(entry("<<: {a: 1}\n")), line, column, merge});
        cases.push_back({&reader, "a tag of its own", reader.wrap(entry("a: !foo 1\n")), line, column + 3, tagged});
    }
    const std::vector<std::pair<HostRun, std::string>> results = runEach(cases, "key");
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const Case& k = cases[c];
        const auto& [run, written] = results[c];
        SCOPED_TRACE(k.reader->what + ", " + k.what + ":\n" + k.text);
        EXPECT_EQ(run.code, k.reader->refusedCode) << run.err;
        const std::vector<std::string> lines = run.faultLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(k.reader->named), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(fmt::format("line {}, column {}: {}", k.line, k.column, k.reason)), std::string::npos)
            << lines[0];
        EXPECT_TRUE(written.empty());
        if (k.reader->refusedCode == 3)
        {
            EXPECT_EQ(run.err, fmt::format("ravelith: {}: line {}, column {}: {}\n", k.reader->file, k.line, k.column,
                                           k.reason));
        }
    }
}

TEST_F(HostYamlDocuments, ATextNestedTooDeepIsRefusedByEveryCommandNamingTheFileThePlaceAndTheDepth)
{
    // Each command that reads YAML, on a text nested far deeper than the readers go (in brackets, or by indentation
    // just past the limit) and on one nested to the limit: the first is refused where it goes deeper, as the library
    // finds the place, with the depth (the host's own files as bad input, those of an algorithm as its failed run),
    // and the second is read, refused or not for what it holds, without a word of the nesting; neither ends the host
    // otherwise (a sanitizer's report, a signal).
    const int limit = PropertiesYAML::maxNesting;
    const std::string depth = fmt::format("nested deeper than {} levels", limit);
    const auto indented = [](int levels) {
        std::string text;
        for (int i = 0; i < levels - 1; ++i)
            text += std::string(size_t(i), ' ') + "a:\n";
        return text + std::string(size_t(levels - 1), ' ') + "x\n";
    };
    struct Case
    {
        const Reader* reader;
        std::string what;
        /// The text as the reader's file holds it.
        std::string text;
        bool refused;
    };
    const std::vector<Reader> all = readers();
    std::vector<Case> cases;
    for (const Reader& reader : all)
    {
        // (a reader's section of a file stands a level below the file's top)
        const int below = reader.wrap("x\n") == "x\n" ? 0 : 1;
        cases.push_back({&reader, "lists in brackets",
                         reader.wrap("a: " + std::string(9999, '[') + "x" + std::string(9999, ']') + "\n"), true});
        cases.push_back({&reader, "mappings by indentation", reader.wrap(indented(limit + 5)), true});
        cases.push_back({&reader, "mappings by indentation to the limit", reader.wrap(indented(limit - below)), false});
        EXPECT_TRUE(PropertiesYAML::textBeyondLimits(reader.wrap(indented(limit - below + 1)))) << reader.what;
    }
    const std::vector<std::pair<HostRun, std::string>> results = runEach(cases, "deep");
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const Case& k = cases[c];
        const auto& [run, written] = results[c];
        SCOPED_TRACE(k.reader->what + ", " + k.what);
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("bad file"), std::string::npos) << run.err;
        const auto beyond = PropertiesYAML::textBeyondLimits(k.text);
        ASSERT_EQ(beyond.has_value(), k.refused);
        if (!beyond)
        {
            // Read, and refused (or not) for what it holds.
            EXPECT_TRUE(run.code == 0 || run.code == 3 || run.code == 4) << run.code << ": " << run.err;
            EXPECT_EQ(run.err.find("nested deeper"), std::string::npos) << run.err;
            continue;
        }
        ASSERT_EQ(beyond->reason, depth);
        EXPECT_EQ(run.code, k.reader->refusedCode) << run.err;
        const std::vector<std::string> lines = run.faultLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(k.reader->named), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(fmt::format("line {}, column {}: {}", beyond->line, beyond->column, depth)),
                  std::string::npos)
            << lines[0];
        EXPECT_TRUE(written.empty());
        if (k.reader->refusedCode == 3)
        {
            EXPECT_EQ(run.err, fmt::format("ravelith: {}: line {}, column {}: {}\n", k.reader->file, beyond->line,
                                           beyond->column, depth));
        }
    }
}

TEST_F(HostYamlDocuments, ASettingNestedTooDeepIsRefusedNamingTheKeyThePlaceAndTheDepth)
{
    // A --set value in brackets is read as a file's value is: nested too deep, it is refused as bad input where in the
    // value it goes deeper, by each command that takes settings; to the limit, it is a value like any other.
    const int limit = PropertiesYAML::maxNesting;
    // (the key's mapping stands at level 1, the value's outer list at level 2)
    const std::string deep = std::string(9999, '[') + "1" + std::string(9999, ']');
    const std::string fine = std::string(size_t(limit - 2), '[') + "1" + std::string(size_t(limit - 2), ']');
    const std::string line = fmt::format("column {} of the value: nested deeper than {} levels", limit, limit);
    const HostRun run = host({"run", "Base.ImageResampling", "--in", "volume.mhd", "--set", "targetMode=1", "--set",
                              "targetSpacing=" + deep, "--out", "r.nii"});
    EXPECT_EQ(run.code, 3) << run.err;
    expectOneFaultLineAtTheEnd(run, "--set targetSpacing: " + line);
    const HostRun keys = host({"keys", "Clip", "--set", "min=" + deep, "--set", "max=2"});
    EXPECT_EQ(keys.code, 3) << keys.err;
    EXPECT_EQ(keys.err, "ravelith: --set min: " + line + "\n");
    EXPECT_FALSE(fs::exists(dir() / "r.nii"));
    // To the limit, the value is read and refused for what it is: a list that holds lists.
    const HostRun within = host({"run", "Base.ImageResampling", "--in", "volume.mhd", "--set", "targetMode=1", "--set",
                                 "targetSpacing=" + fine, "--out", "r.nii"});
    EXPECT_EQ(within.code, 3) << within.err;
    EXPECT_NE(within.err.find("Parameter 'targetSpacing' takes 3 numbers, not a list that holds lists"),
              std::string::npos)
        << within.err;
}

} // namespace Ravelith::Tool::Testing

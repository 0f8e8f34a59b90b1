// The host's one rule for the keys a user gives (run --set and --props, keys --set): a key that the configured
// object does not read is named in a warning, a value that it does not read is bad input naming the key and the
// value, and keys never prints something other than what was given. Checked over every registered algorithm and
// metric, as `list` shows them (and the values of every loader and reader), and on the messages a user meets.
#include "HostTesting.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace Ravelith::Tool::Testing {

namespace {

/// The names that `list` shows under the heading ("algorithms: 22"), in its order.
std::vector<std::string> listedUnder(const std::string& listing, const std::string& heading)
{
    std::vector<std::string> names;
    bool inside = false;
    for (const std::string& line : linesOf(listing))
    {
        if (line.rfind("  ", 0) != 0)
        {
            inside = line.rfind(heading + ": ", 0) == 0;
            continue;
        }
        if (inside)
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

/// The top-level keys that `keys` printed with their values as --set gives them again ("[1, 1, 1]" for a list);
/// blocks left out. Those of a loader or a reader are the keys of the one step printed.
std::vector<std::pair<std::string, std::string>> printedKeys(const std::string& out)
{
    std::vector<std::pair<std::string, std::string>> keys;
    YAML::Node document = YAML::Load(out);
    if (document.IsSequence() && document.size() == 1 && document[0].IsMap() && document[0].size() == 1)
        document = document[0].begin()->second;
    if (!document.IsMap())
        return keys;
    for (const auto& entry : document)
    {
        const std::string key = entry.first.as<std::string>();
        if (entry.second.IsScalar())
            keys.emplace_back(key, entry.second.Scalar());
        else if (entry.second.IsSequence() && key != "__subProps__")
        {
            std::string text = "[";
            for (size_t i = 0; i < entry.second.size(); ++i)
                text += (i ? ", " : "") + entry.second[i].Scalar();
            keys.emplace_back(key, text + "]");
        }
    }
    return keys;
}

/// The warnings of standard error ("warning: ..."), but for the one about the readers of an extension.
std::vector<std::string> warningsOf(const std::string& err)
{
    std::vector<std::string> warnings;
    for (const std::string& line : linesOf(err))
        if (line.rfind("warning: ", 0) == 0 && line.find("are read with") == std::string::npos)
            warnings.push_back(line);
    return warnings;
}

/// A kind of key given values of several shapes (see HostConfiguration::checkShapes).
struct ShapeKind
{
    const char* name;
    /// The command, "@" standing for the value (written into a file of the run's own for the files' kinds).
    std::vector<std::string> words;
    /// The file that the command reads, with "@" for the value; none for --set.
    std::string file;
    /// The values of the shapes, in the order of the table's shapes. An empty value of "--set KEY=@" leaves out
    /// both words: the key is not given.
    std::vector<std::string> values;
    /// What each shape gives: a line that a refusal holds (exit code 3, or "exit code N: ..." for another),
    /// "warning: ..." for a warning, empty for success.
    std::vector<std::string> outcomes;
    /// Whether a shape of the same outcome as the first one also prints what the first one prints.
    bool sameOutputAsFirst = false;
};

class HostConfiguration : public HostSmoke
{
protected:
    void SetUp() override
    {
        HostSmoke::SetUp();
        for (const char* name : {"seg.mhd", "seg.raw", "truth.mhd", "truth.raw"})
            fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / name, dir() / name);
    }

    /// Runs the host with each kind of key given the value of each shape, side by side, and fails with every outcome
    /// that differs from the kind's: a refusal (exit code 3) whose one fault line holds the outcome's text, a run
    /// that succeeds with the outcome as its one warning ("warning: ..."), or one without a warning (empty).
    void checkShapes(const std::vector<ShapeKind>& kinds, const std::vector<std::string>& shapes) const
    {
        Findings findings;
        std::vector<std::function<void()>> checks;
        // What each run printed, by kind and shape.
        std::vector<std::vector<std::string>> outputs(kinds.size(), std::vector<std::string>(shapes.size()));
        for (size_t k = 0; k < kinds.size(); ++k)
            for (size_t s = 0; s < shapes.size(); ++s)
            {
                const ShapeKind& kind = kinds[k];
                const std::string tag = "shape" + std::to_string(k) + "_" + std::to_string(s);
                const std::string value = kind.values[s];
                const auto filled = [&](std::string text, const std::string& by) {
                    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + by.size()))
                        text.replace(at, 1, by);
                    return text;
                };
                std::vector<std::string> words;
                for (size_t w = 0; w < kind.words.size(); ++w)
                {
                    const std::string& word = kind.words[w];
                    if (value.empty() && word == "--set" && w + 1 < kind.words.size() &&
                        kind.words[w + 1].ends_with("=@"))
                    {
                        ++w;
                        continue;
                    }
                    words.push_back(filled(word, word.find('=') == std::string::npos ? tag : value));
                }
                if (!kind.file.empty())
                    write(tag + ".yaml", filled(kind.file, value));
                const std::string outcome = kind.outcomes[s];
                const std::string what = std::string(kind.name) + ", " + shapes[s] + " (" + value + ")";
                checks.push_back([=, &findings, &outputs, this] {
                    const HostRun run = hostAlongside(words);
                    outputs[k][s] = run.out;
                    const std::vector<std::string> warnings = warningsOf(run.err);
                    int code = 3;
                    std::string line = outcome;
                    if (outcome.rfind("exit code ", 0) == 0)
                    {
                        code = std::stoi(outcome.substr(10));
                        line = outcome.substr(outcome.find(": ") + 2);
                    }
                    if (outcome.empty() || outcome.rfind("warning: ", 0) == 0)
                    {
                        const std::vector<std::string> wanted = outcome.empty() ? std::vector<std::string>{}
                                                                                : std::vector<std::string>{outcome};
                        if (run.code != 0 || warnings != wanted)
                            findings.add(what + ": exit code " + std::to_string(run.code) + ", " + run.err);
                    }
                    else if (run.code != code || run.faultLines().size() != 1 ||
                             run.faultLines()[0].find(line) == std::string::npos)
                        findings.add(what + ": exit code " + std::to_string(run.code) + ", " + run.err);
                });
            }
        alongside(checks);
        for (size_t k = 0; k < kinds.size(); ++k)
            for (size_t s = 1; s < shapes.size(); ++s)
                if (kinds[k].sameOutputAsFirst && kinds[k].outcomes[s] == kinds[k].outcomes[0] &&
                    outputs[k][s] != outputs[k][0])
                    findings.add(std::string(kinds[k].name) + ", " + shapes[s] + ": it printed\n" + outputs[k][s] +
                                 "where " + shapes[0] + " printed\n" + outputs[k][0]);
        for (const std::string& fault : findings.faults)
            ADD_FAILURE() << fault;
    }

    /// Writes labels.vkt, the two sample label maps as one item of the elements prediction and target, which the
    /// metric runs on; whether the host wrote it.
    bool writeLabelMaps() const
    {
        fs::copy_file(fs::path(RAVELITH_SAMPLE_DIR) / "label-maps.yaml", dir() / "label-maps.yaml");
        const HostRun labels = host({"--quiet", "process", "label-maps.yaml", "prediction=seg.mhd", "target=truth.mhd",
                                     "--out", "labels.vkt"});
        EXPECT_EQ(labels.code, 0) << labels.err;
        return labels.code == 0;
    }

    // The commands of the shape tables, "@" standing for the file of the value.
    const std::vector<std::string> process = {"process", "@.yaml", "image=volume.mhd", "--out", "@.nii"};
    const std::vector<std::string> metric = {"run", "ML.Metric", "--in", "labels.vkt", "--props", "@.yaml"};
    const std::vector<std::string> pipeline = {"pipeline", "@.yaml", "--phase", "training", "--take", "1"};
    const std::vector<std::string> model = {"--engine",   RAVELITH_TEST_MODULE_TestEngine,
                                            "model",      "@.yaml",
                                            "volume.mhd", "--out",
                                            "@.nii"};
    /// The Engine block of a model file that the test engine runs.
    const std::string engine = "Engine: {Name: host_test, ModelFile: none.bin, InputFields: [Input], OutputFields: "
                               "[Prediction]}\n";

    /// Predicts with the test engine's model file of that text on the volume, which must succeed and write the
    /// prediction; the run.
    HostRun predictWith(const std::string& file) const
    {
        write("model-file.yaml", file);
        HostRun run = host({"--engine", RAVELITH_TEST_MODULE_TestEngine, "model", "model-file.yaml", "volume.mhd",
                            "--out", "prediction.nii.gz"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(fs::exists(dir() / "prediction.nii.gz"));
        fs::remove(dir() / "prediction.nii.gz");
        return run;
    }
};

} // namespace

TEST_F(HostConfiguration, EveryAlgorithmAndMetricNamesAKeyItDoesNotReadAndRefusesAValueItDoesNotRead)
{
    // Every loader and reader refuses a value that it does not read too (as its step in a pipeline file): made with
    // the keys that it needs, as `keys` makes it.
    const std::map<std::string, std::vector<std::string>> needed = {
        {"batch", {"batch_size=2"}},
        {"randomize", {"buffer_size=2"}},
        {"interleave", {"mode=Alternate", "reset=Smallest"}},
        {"repeat", {"num_epoch_repetitions=2"}},
        {"filter", {"filter_function_key=is_empty"}},
        {"disk_cache", {"location=" + (dir() / "cached").string()}},
        {"datalist", {"path=datalist.txt"}},
    };
    // Inputs that the algorithms are made on: none, an image, a float image, two label maps, a mesh.
    write("float.yaml", "- MakeFloat: {}\n");
    ASSERT_EQ(host({"process", "float.yaml", "volume.mhd", "--out", "float.nii"}).code, 0);
    ASSERT_EQ(host({"run", "Seg.LabelToMesh", "--in", "seg.mhd", "--out", "mesh.vkt"}).code, 0);
    const std::vector<std::vector<std::string>> inputs = {
        {}, {"volume.mhd"}, {"float.nii"}, {"seg.mhd", "truth.mhd"}, {"mesh.vkt"}};

    const HostRun listing = host({"list"});
    ASSERT_EQ(listing.code, 0);
    const std::vector<std::string> algorithms = listedUnder(listing.out, "algorithms");
    const std::vector<std::string> metrics = listedUnder(listing.out, "metrics");
    ASSERT_GT(algorithms.size(), 20u);
    ASSERT_EQ(metrics.size(), 4u);

    // One subject per algorithm and per metric (a metric as the metric algorithm's and as its own): the words
    // that make it, before the keys given.
    struct Subject
    {
        std::string name;
        std::vector<std::string> words;
        std::string keysOutput;
    };
    std::vector<Subject> subjects;
    std::mutex subjectsMutex;
    std::set<std::string> unreached;
    std::vector<std::function<void()>> finding;
    for (const std::string& algorithm : algorithms)
        finding.push_back([&, algorithm] {
            for (const auto& files : inputs)
            {
                std::vector<std::string> words = {"keys", "algorithm:" + algorithm};
                if (!files.empty())
                    words.push_back("--in");
                words.insert(words.end(), files.begin(), files.end());
                const HostRun made = hostAlongside(words);
                if (made.code != 0)
                    continue;
                std::lock_guard lock(subjectsMutex);
                subjects.push_back({algorithm, words, made.out});
                return;
            }
            std::lock_guard lock(subjectsMutex);
            unreached.insert(algorithm);
        });
    for (const std::string& metric : metrics)
    {
        finding.push_back([&, metric] {
            const std::vector<std::string> words = {"keys", "metric:" + metric};
            const HostRun made = hostAlongside(words);
            std::lock_guard lock(subjectsMutex);
            subjects.push_back({metric, words, made.out});
        });
        finding.push_back([&, metric] {
            const std::vector<std::string> words = {"keys",  "algorithm:ML.Metric", "--in", "seg.mhd", "truth.mhd",
                                                    "--set", "metricName=" + metric};
            const HostRun made = hostAlongside(words);
            std::lock_guard lock(subjectsMutex);
            subjects.push_back({"ML.Metric with " + metric, words, made.out});
        });
    }
    std::vector<Subject> steps;
    for (const auto& [kind, heading] : {std::pair("loader", "loaders"), std::pair("reader", "readers")})
        for (const std::string& name : listedUnder(listing.out, heading))
            finding.push_back([&, kind = std::string(kind), name] {
                // The steps that take blocks or a function print their form, which holds no key to give.
                if (name == "map" || name == "preprocess" || name == "sample" || name == "filesystem")
                    return;
                std::vector<std::string> words = {"keys", kind + ":" + name};
                if (const auto found = needed.find(name); found != needed.end())
                    for (const std::string& key : found->second)
                        words.insert(words.end(), {"--set", key});
                const HostRun made = hostAlongside(words);
                std::lock_guard lock(subjectsMutex);
                if (made.code == 0 && !printedKeys(made.out).empty())
                    steps.push_back({name, words, made.out});
                else
                    unreached.insert(name);
            });
    alongside(finding);
    // Only an image stream, which no file holds, makes the learning-stream algorithm.
    EXPECT_EQ(unreached, std::set<std::string>{"ML.CreatePixelwiseLearningStream"});
    EXPECT_GT(steps.size(), 10u);

    Findings findings;
    std::vector<std::function<void()>> checks;
    const std::size_t algorithmsAndMetrics = subjects.size();
    subjects.insert(subjects.end(), steps.begin(), steps.end());
    for (std::size_t index = 0; index < subjects.size(); ++index)
    {
        const Subject& subject = subjects[index];
        const auto keys = printedKeys(subject.keysOutput);
        // Its keys given back as printed, with one that it does not read: that one named once, beside the defaults
        // printed that have no effect there (each named with why), and the same keys.
        if (index < algorithmsAndMetrics)
            checks.push_back([&, subject, keys] {
                std::vector<std::string> words = subject.words;
                for (const auto& [key, value] : keys)
                    if (key != "metricName")
                        words.insert(words.end(), {"--set", key + "=" + value});
                words.insert(words.end(), {"--set", "notAKeyOfIt=1"});
                const HostRun run = hostAlongside(words);
                const auto warnings = warningsOf(run.err);
                if (run.code != 0 || run.out != subject.keysOutput)
                    findings.add(subject.name + ": its own keys given back were not taken: " + run.err);
                const auto unread = std::count_if(warnings.begin(), warnings.end(), [](const std::string& warning) {
                    return warning.find("Parameter 'notAKeyOfIt' was specified but not used") != std::string::npos;
                });
                const bool others = std::any_of(warnings.begin(), warnings.end(), [](const std::string& warning) {
                    return warning.find("Parameter 'notAKeyOfIt'") == std::string::npos &&
                           warning.find("was specified but not used during the configuration of the algorithm (") ==
                               std::string::npos;
                });
                if (unread != 1 || others)
                    findings.add(subject.name + ": not one warning for the key it does not read: " + run.err);
            });
        // Every key given a value that no number, switch or listed value reads: refused by its key and the value,
        // or printed as given. A refusal may name only some keys; the others go again.
        checks.push_back([&, subject, keys] {
            // The keys that make it (the metric's name, a loader's needed keys) are given once, as they are.
            std::set<std::string> left;
            for (const auto& [key, value] : keys)
                if (key != "metricName" &&
                    std::find_if(subject.words.begin(), subject.words.end(), [&key = key](const std::string& word) {
                        return word.rfind(key + "=", 0) == 0;
                    }) == subject.words.end())
                    left.insert(key);
            while (!left.empty())
            {
                std::vector<std::string> words = subject.words;
                for (const std::string& key : left)
                    words.insert(words.end(), {"--set", key + "=?"});
                const HostRun run = hostAlongside(words);
                if (run.code == 0)
                {
                    for (const auto& [key, value] : printedKeys(run.out))
                        if (left.count(key) && value != "?")
                        {
                            // A cache's compression word that names no mode is None, with a warning that names the
                            // word, as the word's reader takes it for every caller.
                            if (key == "compression_mode" && value == "None" &&
                                run.err.find("Unknown cache compression mode '?'") != std::string::npos)
                                continue;
                            findings.add(subject.name + ": " + key + "=? printed as " + value);
                        }
                    return;
                }
                const auto faults = run.faultLines();
                size_t named = 0;
                for (auto it = left.begin(); run.code == 3 && faults.size() == 1 && it != left.end();)
                {
                    if (faults[0].find("'" + *it + "'") == std::string::npos)
                    {
                        ++it;
                        continue;
                    }
                    // The value given, as the key's refusal or a word reader's names it.
                    if (faults[0].find(*it + "=?") == std::string::npos &&
                        faults[0].find("not '?'") == std::string::npos &&
                        faults[0].find("'?', supported are") == std::string::npos)
                        findings.add(subject.name + ": the refusal does not give the value: " + faults[0]);
                    it = left.erase(it);
                    ++named;
                }
                if (named == 0)
                {
                    findings.add(subject.name + ": refused without naming a key given: " + run.err);
                    return;
                }
            }
        });
    }
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
}

TEST_F(HostConfiguration, TheMetricAlgorithmWarnsOnceOfAKeyThatNeitherItNorItsMetricReads)
{
    const HostRun run = host({"keys", "ML.Metric", "--in", "seg.mhd", "truth.mhd", "--set", "ignore_backgrnd=false"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(warningsOf(run.err),
              std::vector<std::string>{"warning: [ML.MetricAlgorithm] Parameter 'ignore_backgrnd' was specified but "
                                       "not used during the configuration of the metric."});
}

TEST_F(HostConfiguration, RunNamesTheKeyAndTheValueThatItRefuses)
{
    struct Case
    {
        std::vector<std::string> settings;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"targetSpacing=abc"},
         "Base.ImageResampling: Parameter 'targetSpacing' could not be parsed, please check the syntax "
         "(targetSpacing=abc)"},
        {{"targetMode=7"},
         "Base.ImageResampling: Parameter 'targetMode' takes one of 0 KeepGrid, 1 TargetSpacing, 2 TargetDimensions, "
         "not '7'"},
        {{"targetMode=1", "targetSpacing=[2, nan, 2]"},
         "Base.ImageResampling: Parameter 'targetSpacing' takes only finite numbers, not '2 nan 2'"},
        // A number out of range, with the numbers the key takes; one number for three is refused by its count.
        {{"targetMode=1", "targetSpacing=-3"},
         "Base.ImageResampling: Parameter 'targetSpacing' is out of range, it takes numbers above 0 (targetSpacing=-3)"},
        {{"targetMode=1", "targetSpacing=[0, 1, 1]"},
         "Base.ImageResampling: Parameter 'targetSpacing' is out of range, it takes numbers above 0 (targetSpacing=0 1 "
         "1)"},
        {{"targetMode=1", "targetSpacing=[1, 1e400, 1]"},
         "Base.ImageResampling: Parameter 'targetSpacing' could not be parsed, please check the syntax: it is out of "
         "range, it takes numbers from -1.79769e+308 to 1.79769e+308 (targetSpacing=1 1e400 1)"},
        {{"targetMode=1", "targetSpacing=1e308"},
         "Base.ImageResampling: Parameter 'targetSpacing' could not be parsed, please check the syntax: it takes 3 "
         "values, 1 was given (targetSpacing=1e308)"},
        {{"targetMode=2", "targetDimensions=[4, 0, 4]"},
         "Base.ImageResampling: Parameter 'targetDimensions' is out of range, it takes whole numbers above 0 "
         "(targetDimensions=4 0 4)"},
        {{"interpolationMode=cubic", "extendEdges=maybe"},
         "Base.ImageResampling: Parameter 'interpolationMode' could not be parsed, please check the syntax "
         "(interpolationMode=cubic); Parameter 'extendEdges' could not be parsed, please check the syntax "
         "(extendEdges=maybe)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::vector<std::string> words = {"run", "Base.ImageResampling", "--in", "volume.mhd", "--out", "r.nii"};
        for (const std::string& setting : c.settings)
            words.insert(words.end(), {"--set", setting});
        const HostRun run = host(words);
        EXPECT_EQ(run.code, 3);
        expectOneFaultLineAtTheEnd(run, c.line);
        EXPECT_FALSE(fs::exists(dir() / "r.nii"));
    }

    // A misspelt key, on the command line or in a file, is named; the rest of the run goes on.
    write("resample.yaml", "targetMode: 1\ntargetSpacng: 3\n");
    for (const auto& words : std::vector<std::vector<std::string>>{{"--set", "targetMode=1", "--set", "targetSpacng=3"},
                                                                   {"--props", "resample.yaml"}})
    {
        std::vector<std::string> command = {"run", "Base.ImageResampling", "--in", "volume.mhd", "--out", "r.nii"};
        command.insert(command.end(), words.begin(), words.end());
        const HostRun run = host(command);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(warningsOf(run.err),
                  std::vector<std::string>{"warning: [Base.ImageResampling] Parameter 'targetSpacng' was specified but "
                                           "not used during the configuration of the algorithm."});
    }
    write("resample.yaml", "targetMode: 1\ntargetSpacing: [1, inf, 1]\n");
    const HostRun fromFile = host({"run", "Base.ImageResampling", "--in", "volume.mhd", "--props", "resample.yaml",
                                   "--out", "r.nii"});
    EXPECT_EQ(fromFile.code, 3);
    EXPECT_NE(fromFile.err.find("Parameter 'targetSpacing' takes only finite numbers"), std::string::npos)
        << fromFile.err;
}

TEST_F(HostConfiguration, KeysNamesTheCauseEveryMissingKeyAndWhatAMetricWasGiven)
{
    struct Case
    {
        std::vector<std::string> words;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"keys", "ImageMath", "--set", "formula=image*2", "--set", "meta_data_from=image"},
         "ImageMath: cannot be made with the keys given: [ML.ImageMathOperation] Formula must contain exactly one "
         "'=' character"},
        {{"keys", "ImageMath"},
         "ImageMath: cannot be made with its defaults alone: Missing required configure parameters 'formula', "
         "'meta_data_from' (give the keys it needs with --set KEY=VALUE)"},
        {{"keys", "Crop", "--set", "size=2"},
         "Crop: cannot be made with the keys given: Missing required configure parameter 'offset' (give the keys it "
         "needs with --set KEY=VALUE)"},
        // A number that names none of an enumeration's values, taken by the operation, which cannot write it back.
        {{"keys", "Pad", "--set", "padding_mode=7"},
         "Pad: cannot be made with the keys given: Unknown padding mode 7 (padding_mode=7)"},
        // A value that an operation refuses, by its key, its value and what the key takes.
        {{"keys", "Clip", "--set", "min=0", "--set", "max=nan"},
         "Clip: cannot be made with the keys given: Parameter 'max' takes numbers and infinities, not 'nan'"},
        {{"keys", "RandomAxisFlip", "--set", "axes=x,y"},
         "RandomAxisFlip: cannot be made with the keys given: Parameter 'axes' takes one of x, y, z, not 'x,y'"},
        {{"keys", "NormalizePercentile", "--set", "min_percentile=0", "--set", "max_percentile=1e308"},
         "NormalizePercentile: cannot be made with the keys given: Parameter 'max_percentile' could not be parsed, "
         "please check the syntax: it is out of range, it takes numbers from -3.40282e+38 to 3.40282e+38 "
         "(max_percentile=1e308)"},
        // An operation made although its making logged an error.
        {{"keys", "MRIBiasFieldCorrection"},
         "MRIBiasFieldCorrection: cannot be made with its defaults alone: Presets cannot be used since there is no "
         "suitable deep learning engine registered (give the keys it needs with --set KEY=VALUE)"},
        {{"keys", "SurfaceDistancesMetric", "--set", "symmetric=maybe", "--set", "crop_margin=abc"},
         "SurfaceDistancesMetric: Parameter 'symmetric' could not be parsed, please check the syntax "
         "(symmetric=maybe); Parameter 'crop_margin' could not be parsed, please check the syntax (crop_margin=abc)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const HostRun run = host(c.words);
        EXPECT_EQ(run.code, 3);
        expectOneFaultLineAtTheEnd(run, c.line);
        EXPECT_EQ(run.out, "");
    }

    // A metric's keys are those of a --props file of the metric algorithm, which names what it does not read and
    // takes what the form shows.
    const HostRun dice = host({"keys", "DiceMetric", "--set", "ignore_backgrnd=false"});
    EXPECT_EQ(dice.code, 0);
    EXPECT_EQ(warningsOf(dice.err),
              std::vector<std::string>{
                  "warning: [ML.MetricAlgorithm] Parameter 'ignore_backgrnd' was specified but not "
                  "used during the configuration of the metric."});
    for (const char* metric : {"DiceMetric", "SurfaceDistancesMetric"})
    {
        const HostRun named = host({"keys", metric, "--set", std::string("metricName=") + metric});
        EXPECT_EQ(named.code, 0) << named.err;
        EXPECT_EQ(warningsOf(named.err), std::vector<std::string>{});
        EXPECT_NE(named.out.find(std::string("metricName: ") + metric + "\n"), std::string::npos) << named.out;
    }

    // A loader names a key it does not read, not those that it reads by code.
    const HostRun batch = host({"keys", "batch", "--set", "batch_size=2", "--set", "batchsize=3"});
    EXPECT_EQ(warningsOf(batch.err),
              std::vector<std::string>{"warning: [batch] Parameter 'batchsize' was specified but not used during the "
                                       "configuration of the loader."});
    const HostRun cache = host({"keys", "cache", "--set", "compression=1", "--set", "name=cached", "--set", "seed=3"});
    EXPECT_EQ(cache.code, 0) << cache.err;
    EXPECT_EQ(warningsOf(cache.err), std::vector<std::string>{});
}

TEST_F(HostConfiguration, KeysOfALoaderOrReaderOfBlocksShowsTheBlockForm)
{
    for (const std::string name : {"preprocess", "sample", "map", "filesystem"})
    {
        SCOPED_TRACE(name);
        const HostRun run = host({"keys", name});
        EXPECT_EQ(run.code, 0) << run.err;
        const auto lines = linesOf(run.out);
        ASSERT_GT(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("# ", 0), 0u);
        EXPECT_NE(lines[0].find("as a step of a pipeline file takes it"), std::string::npos) << lines[0];
        // The form is a pipeline step of the name with a block or, for map, the key of its function.
        const YAML::Node form = YAML::Load(run.out);
        ASSERT_TRUE(form.IsSequence() && form.size() == 1u);
        ASSERT_TRUE(form[0][name].IsMap());
        bool block = false;
        for (const auto& entry : form[0][name])
            block = block || !entry.second.IsScalar();
        EXPECT_EQ(block, name != "map");

        const HostRun given = host({"keys", name, "--set", "x=1"});
        EXPECT_EQ(given.code, 2);
        ASSERT_EQ(given.faultLines().size(), 1u);
        EXPECT_NE(given.faultLines()[0].find("ravelith keys " + name), std::string::npos);
    }

    // The forms of the blocks as printed build a pipeline.
    std::string forms = "- datalist:\n    path: datalist.txt\n";
    for (const std::string name : {"preprocess", "sample"})
    {
        const std::string out = host({"keys", name}).out;
        forms += out.substr(out.find('\n') + 1);
    }
    write("forms.yaml", forms);
    const HostRun built = host({"pipeline", "forms.yaml", "--phase", "training", "--take", "1"});
    EXPECT_EQ(built.code, 0) << built.err;
}

TEST_F(HostConfiguration, KeysOfSequenceAndRandomChoicePrintsTheirStepsAsASequenceFileTakesThem)
{
    // Their steps (an example when none are given, else those given, nested ones alike) are listed under
    // `operations`, one a line, as a sequence file gives them. The printed step, fed back as a sequence file, runs
    // without a warning, and gives what the steps that it runs give alone; a choice without steps would fail.
    struct Case
    {
        std::vector<std::string> words;
        /// The printed steps that run: all of a Sequence, the one of a RandomChoice that its weights pick; none to
        /// compare with.
        std::vector<size_t> run;
    };
    const std::vector<Case> cases = {
        {{"keys", "Sequence"}, {0, 1}},
        {{"keys", "RandomChoice"}, {}},
        {{"keys", "Sequence", "--set",
          "operations=[{Clip: {min: 0, max: 1}}, {Sequence: {operations: [{MakeFloat: {}}]}}]"},
         {0, 1}},
        {{"keys", "RandomChoice", "--set", "operation_weights=[0, 1]", "--set",
          "operations=[{MakeFloat: {}}, {Sequence: {operations: [{Clip: {min: 0, max: 1}}, {MakeFloat: {}}]}}]"},
         {1}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string name = c.words[1];
        SCOPED_TRACE(c.words.back());
        const HostRun keys = host(c.words);
        ASSERT_EQ(keys.code, 0) << keys.err;
        EXPECT_EQ(warningsOf(keys.err), std::vector<std::string>{});
        EXPECT_EQ(keys.out.find("__subProps__"), std::string::npos) << keys.out;
        EXPECT_NE(keys.out.find("\n    operations:   # "), std::string::npos) << keys.out;

        const std::string file = "steps" + std::to_string(i) + ".yaml";
        write(file, keys.out);
        const HostRun run = host({"process", file, "volume.mhd", "--out", "r.nii"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(warningsOf(run.err), std::vector<std::string>{});
        if (c.run.empty())
            continue;
        const YAML::Node steps = YAML::Load(keys.out)[0][name]["operations"];
        ASSERT_TRUE(steps.IsSequence()) << keys.out;
        YAML::Node alone(YAML::NodeType::Sequence);
        for (size_t step : c.run)
            alone.push_back(steps[step]);
        write("alone.yaml", YAML::Dump(alone) + "\n");
        const HostRun direct = host({"process", "alone.yaml", "volume.mhd", "--out", "r.nii"});
        ASSERT_EQ(direct.code, 0) << direct.err;
        EXPECT_EQ(run.out, direct.out);
    }
}

TEST_F(HostConfiguration, ProcessNamesTheKeyTheValueAndWhatTheKeyTakesOfAStepThatRefusesIt)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"- Clip: {min: 0, max: nan}", "Parameter 'max' takes numbers and infinities, not 'nan'"},
        {"- Threshold: {value: .NaN}", "Parameter 'value' takes numbers and infinities, not '.NaN'"},
        {"- NormalizePercentile: {min_percentile: 0, max_percentile: 1e308}",
         "Parameter 'max_percentile' could not be parsed, please check the syntax: it is out of range, it takes "
         "numbers from -3.40282e+38 to 3.40282e+38 (max_percentile=1e308)"},
        {"- AddRandomNoise: {type: gausian, intensity: 2}",
         "Parameter 'type' takes one of uniform, gaussian, gamma, shot, not 'gausian'"},
        {"- RandomAxisFlip: {axes: [q]}", "Parameter 'axes' takes one of x, y, z, not 'q'"},
        // A list in brackets on its key's line is a value wherever it is wrapped, never a list of steps.
        {"- Sequence:\n    operations: [\n      MakeFloat,\n      MakeFloat]",
         "Parameter 'operations' takes a list of operations, not a list (operations=[MakeFloat, MakeFloat])"},
        // Numbers that a setting cannot use, which would not fit the int they become.
        {"- RandomCrop: {crop_range: [0, 1e10, 0]}",
         "Parameter 'crop_range' is out of range, it takes numbers from 0 to 1 (crop_range=0 1e10 0)"},
        {"- Smooth: {half_kernel_size: [-1e10, -1e10, -1e10]}",
         "Parameter 'half_kernel_size' is out of range, it takes numbers 0 and above (half_kernel_size=-1e10 -1e10 "
         "-1e10)"},
        // The weights of a choice, one per step: more or fewer than its steps (also without steps), one below 0, or
        // none above 0.
        {"- RandomChoice: {operation_weights: [1, 2, 3], operations: [{MakeFloat: {}}, {AxisFlip: {axes: [x]}}]}",
         "Parameter 'operation_weights' takes one weight per step, 2 for 2 steps, 3 were given "
         "(operation_weights=1 2 3)"},
        {"- RandomChoice: {operation_weights: [1], operations: [{MakeFloat: {}}, {AxisFlip: {axes: [x]}}, {AxisFlip: "
         "{axes: [y]}}]}",
         "Parameter 'operation_weights' takes one weight per step, 3 for 3 steps, 1 was given (operation_weights=1)"},
        {"- RandomChoice: {operation_weights: [2]}",
         "Parameter 'operation_weights' takes one weight per step, 0 for 0 steps, 1 was given (operation_weights=2)"},
        {"- RandomChoice: {operation_weights: [1, -0.5], operations: [{MakeFloat: {}}, {AxisFlip: {axes: [x]}}]}",
         "Parameter 'operation_weights' is out of range, it takes numbers 0 and above (operation_weights=1 -0.5)"},
        {"- RandomChoice: {operation_weights: [0, 0], operations: [{MakeFloat: {}}, {AxisFlip: {axes: [x]}}]}",
         "Parameter 'operation_weights' takes at least one weight above 0 (operation_weights=0 0)"},
    };
    for (const auto& [step, reason] : cases)
    {
        SCOPED_TRACE(step);
        write("steps.yaml", step + "\n");
        const HostRun run = host({"process", "steps.yaml", "volume.mhd", "--out", "r.nii"});
        EXPECT_EQ(run.code, 3);
        const std::string name = step.substr(2, step.find(':') - 2);
        expectOneFaultLineAtTheEnd(run, "steps.yaml: operation 1 (" + name + "): " + reason);
        EXPECT_FALSE(fs::exists(dir() / "r.nii"));
    }
    // A pipeline's sample step hands its weights to its choice of samplers, which names them alike.
    write("sample.yaml",
          "- datalist: {path: datalist.txt}\n- sample:\n    operation_weights: [1, 2]\n    sampler_set:\n"
          "      - RandomROISampler: {roi_size: [2, 2, 2]}\n");
    const HostRun sample = host({"pipeline", "sample.yaml", "--phase", "training", "--take", "1"});
    EXPECT_EQ(sample.code, 3);
    expectOneFaultLineAtTheEnd(sample, "sample.yaml: buildPipeline failed: step 2 (sample): Parameter "
                                       "'operation_weights' takes one weight per step, 1 for 1 step, 2 were given "
                                       "(operation_weights=1 2)");

    // A large number that a setting can use is bounded before it becomes an int: crops of voxels far larger than
    // the volume have the size and the spacing asked for.
    write("steps.yaml", "- OrientedROISampler: {roi_size: [4, 4, 4], roi_spacing: 1e10}\n");
    const HostRun sampled = host({"process", "steps.yaml", "volume.mhd", "--out", "r.nii"});
    EXPECT_EQ(sampled.code, 0) << sampled.err;
    EXPECT_NE(sampled.out.find("1 frame(s) of 4x4x4, 1 channel(s), uint8; values 0 to 0, mean 0; spacing "
                               "1e+10x1e+10x1e+10"),
              std::string::npos)
        << sampled.out;
}

TEST_F(HostConfiguration, PyYAMLDumpsOfStepsThatShareListsRunAsTheStepsWrittenOut)
{
    // Steps built in Python that share one list of fields and one spacing, which PyYAML writes as an anchor and
    // aliases of it, in its default style (flow lists) and in flow style, run as the same steps dumped with lists of
    // their own.
    write("dump.py", R"(import json, yaml
fields, spacing = ['image'], [2.0, 2.0, 2.0]
steps = [{'NormalizePercentile': {'min_percentile': 0.01, 'max_percentile': 0.99, 'apply_to': fields}},
         {'ImageMath': {'formula': 'image=image*2', 'meta_data_from': 'image', 'apply_to': fields}},
         {'Resample': {'resolution': spacing, 'apply_to': fields}}, {'Resample': {'resolution': spacing}}]
open('own.yaml', 'w').write(yaml.safe_dump(json.loads(json.dumps(steps)), default_flow_style=None, sort_keys=False))
for name, style in (('None', None), ('True', True)):
    open('shared-' + name + '.yaml', 'w').write(yaml.safe_dump(steps, default_flow_style=style, sort_keys=False))
)");
    const std::string command = inTestFolder() + "/usr/bin/python3 dump.py";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << command
        << ": needs /usr/bin/python3 with PyYAML (Debian's python3-yaml, which scripts/install-deps installs)";
    for (const char* folder : {"own", "shared-None", "shared-True"})
        fs::create_directory(dir() / folder);
    const HostRun own = host({"process", "own.yaml", "image=volume.mhd", "--out", "own/out.mhd"});
    ASSERT_EQ(own.code, 0) << own.err;
    for (const std::string name : {"shared-None", "shared-True"})
    {
        const std::string text = readFile(dir() / (name + ".yaml"));
        SCOPED_TRACE(text);
        EXPECT_NE(text.find("*id002"), std::string::npos);
        const HostRun run = host({"process", name + ".yaml", "image=volume.mhd", "--out", name + "/out.mhd"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, own.out);
        EXPECT_EQ(pairIn(name), pairIn("own"));
    }

    // An alias that reads as a block is refused, and the line says what it names.
    write("steps.yaml", "- Sequence:\n    operations: &steps\n    - MakeFloat\n- Clip: {min: 0, max: 1, apply_to: "
                        "*steps}\n");
    const HostRun refused = host({"process", "steps.yaml", "image=volume.mhd", "--out", "r.nii"});
    EXPECT_EQ(refused.code, 3);
    expectOneFaultLineAtTheEnd(refused, "steps.yaml: operation 2 (Clip): Parameter 'apply_to' takes a list of words, "
                                        "not a block (the alias names a list written one item a line, which reads as "
                                        "a block: write the list on the key's line, apply_to: [MakeFloat])");
}

TEST_F(HostConfiguration, ANestedStepThatCannotBeMadeEndsTheCommandNamingItsPathAndWritesNothing)
{
    // A step that cannot be made inside a list of steps nested in another (the operations of a Sequence or a
    // RandomChoice, a pipeline's preprocess steps) refuses the whole configuration, as a step of the file's own list
    // does: bad input whose one line names the step by its path, and nothing is written. A sequence that ran the steps
    // before it alone would give another result as if it were the one asked for. So does a step that is made although
    // its making logged an error (a bias field correction whose preset finds no engine), in every command that makes
    // steps, also where the phase of the run skips it: an error logged is never success.
    const std::string clip = "Clip: {min: 0, max: not-a-number}";
    const std::string unparsed = "Parameter 'max' could not be parsed, please check the syntax";
    const std::string noEngine = "Presets cannot be used since there is no suitable deep learning engine registered";
    const std::vector<std::string> pipelineOut = {"pipeline", "@.yaml", "--phase",   "training",
                                                  "--take",   "1",      "--out-dir", "@.out"};
    struct Case
    {
        const char* what;
        std::vector<std::string> words;
        std::string file;
        std::string line; // after the file's name
    };
    const std::vector<Case> cases = {
        {"a value that a step refuses", process,
         "- Sequence:\n    operations:\n      - ImageMath: {formula: \"image=image*2\", meta_data_from: image}\n"
         "      - " +
             clip + "\n      - ImageMath: {formula: \"image=image+1\", meta_data_from: image}\n",
         "operation 1 (Sequence): step 2 (Clip): " + unparsed},
        {"an unknown name", process, "- Sequence:\n    operations:\n      - MakeFloat: {}\n      - MakeFlaot: {}\n",
         "operation 1 (Sequence): step 2 (MakeFlaot): MakeFlaot is not a registered operation"},
        {"a null step", process, "- Sequence:\n    operations:\n      - null\n",
         "operation 1 (Sequence): step 1 (null): null is not a registered operation"},
        {"a phase word refused", process, "- Sequence:\n    operations:\n      - MakeFloat: {phase: sometimes}\n",
         "operation 1 (Sequence): step 1 (MakeFloat): Unknown phase 'sometimes', supported are ['training', "
         "'validation', 'inference', 'always']"},
        {"a step two levels down", process,
         "- MakeFloat: {}\n- Sequence:\n    operations:\n      - Sequence:\n          operations:\n"
         "            - MakeFloat: {}\n            - " +
             clip + "\n",
         "operation 2 (Sequence): step 1 (Sequence): step 2 (Clip): " + unparsed},
        {"a step of RandomChoice", process,
         "- RandomChoice:\n    operations:\n      - MakeFloat: {}\n      - " + clip + "\n",
         "operation 1 (RandomChoice): step 2 (Clip): " + unparsed},
        {"a Sequence in a model's pre-processing", model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engine +
             "PreProcessing:\n  - MakeFloat: {}\n  - Sequence:\n      operations:\n        - " + clip + "\n",
         "the model cannot be set up: Could not create the pre-processing sequence: step 2 (Sequence): step 1 "
         "(Clip): " +
             unparsed},
        {"a step whose making logs an error, in a phase that the run skips",
         {"process", "@.yaml", "image=volume.mhd", "--out", "@.nii", "--phase", "training"},
         "- MakeFloat: {}\n- MRIBiasFieldCorrection: {phase: validation}\n",
         "operation 2 (MRIBiasFieldCorrection): " + noEngine},
        {"a step whose making logs an error, in a Sequence", process,
         "- Sequence:\n    operations:\n      - MRIBiasFieldCorrection: {}\n", "operation 1 (Sequence): " + noEngine},
        {"a step whose making logs an error, in a model's pre-processing", model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + engine +
             "PreProcessing:\n  - MRIBiasFieldCorrection: {}\n",
         "the model cannot be set up: " + noEngine},
        {"a step whose making logs an error, in a pipeline's preprocess step", pipelineOut,
         "- datalist: {path: datalist.txt}\n- preprocess:\n    operation_sequence:\n"
         "      - MRIBiasFieldCorrection: {}\n",
         noEngine},
        {"a Sequence in a pipeline's preprocess step", pipelineOut,
         "- datalist: {path: datalist.txt}\n- preprocess:\n    operation_sequence:\n      - MakeFloat: {}\n"
         "      - Sequence:\n          operations:\n            - " +
             clip + "\n",
         "buildPipeline failed: step 2 (preprocess): step 2 (Sequence): step 1 (Clip): " + unparsed},
    };
    Findings findings;
    std::vector<std::function<void()>> checks;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string tag = "nested" + std::to_string(i);
        write(tag + ".yaml", c.file);
        std::vector<std::string> words;
        for (std::string word : c.words)
            words.push_back(word.starts_with("@") ? tag + word.substr(1) : word);
        checks.push_back([=, &findings, this] {
            const HostRun run = hostAlongside(words);
            const auto lines = run.faultLines();
            if (run.code != 3 || lines.size() != 1 || lines[0] != "ravelith: " + tag + ".yaml: " + c.line)
                findings.add(std::string(c.what) + ": exit code " + std::to_string(run.code) + ", " + run.err);
            // The pipeline makes its folder before the work; no item is written into it.
            const fs::path items = dir() / (tag + ".out");
            if (fs::exists(dir() / (tag + ".nii")) || (fs::exists(items) && !fs::is_empty(items)))
                findings.add(std::string(c.what) + ": a result was written");
        });
    }
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
}

TEST_F(HostConfiguration, YamlSpellingsOfTheSpecialNumbersReadWhereverInfAndNanRead)
{
    // Each spelling as a bound, a fill value in a list, a key of --set and an element of a list in --set and in a
    // --props file: an infinity is taken as a bound and refused where only finite numbers are; NaN is refused as a
    // bound by its key.
    const std::vector<std::string> spellings = {".inf",  ".Inf",  ".INF",  "+.inf", "+.Inf", "+.INF",
                                                "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN"};
    Findings findings;
    std::vector<std::function<void()>> checks;
    for (size_t i = 0; i < spellings.size(); ++i)
    {
        const std::string s = spellings[i];
        const std::string tag = std::to_string(i);
        const bool nan = s.find("nan") != std::string::npos || s.find("NaN") != std::string::npos ||
                         s.find("NAN") != std::string::npos;
        const std::string boundRefused = "Parameter 'min' takes numbers and infinities, not '" + s + "'";
        const std::string spacingRefused =
            "Base.ImageResampling: Parameter 'targetSpacing' takes only finite numbers, not '1 " + s + " 1'";
        const auto expect = [&findings, s](const HostRun& run, const std::string& form, int code,
                                           const std::string& line) {
            const auto lines = run.faultLines();
            if (run.code != code || (!line.empty() && (lines.size() != 1 || lines[0] != "ravelith: " + line)))
                findings.add(s + " " + form + ": exit " + std::to_string(run.code) + ", " + run.err);
        };
        write("steps" + tag + ".yaml", "- CutOut: {size: [1, 1, 1], offset: [0, 0, 0], fill_value: [" + s +
                                           "]}\n- Clip: {min: " + s + ", max: 1}\n");
        write("spacing" + tag + ".yaml", "targetMode: 1\ntargetSpacing: [1, " + s + ", 1]\n");
        checks.push_back([=, this] {
            const HostRun run = hostAlongside({"process", "steps" + tag + ".yaml", "volume.mhd", "--out",
                                               "r" + tag + ".nii"});
            expect(run, "in a sequence file", nan ? 3 : 0,
                   nan ? "steps" + tag + ".yaml: operation 2 (Clip): " + boundRefused : "");
        });
        checks.push_back([=, &findings, this] {
            const HostRun run = hostAlongside({"keys", "Clip", "--set", "min=" + s, "--set", "max=1"});
            expect(run, "with --set", nan ? 3 : 0,
                   nan ? "Clip: cannot be made with the keys given: " + boundRefused : "");
            const std::string printed = s.find('-') != std::string::npos ? "-inf" : "inf";
            if (!nan && run.out.find("\n    min: " + printed + "\n") == std::string::npos)
                findings.add(s + " with --set: printed " + run.out);
        });
        checks.push_back([=, this] {
            const HostRun run = hostAlongside({"run", "Base.ImageResampling", "--in", "volume.mhd", "--out",
                                               "s" + tag + ".nii", "--set", "targetMode=1", "--set",
                                               "targetSpacing=[1, " + s + ", 1]"});
            expect(run, "in a list of --set", 3, spacingRefused);
        });
        checks.push_back([=, this] {
            const HostRun run = hostAlongside({"run", "Base.ImageResampling", "--in", "volume.mhd", "--out",
                                               "p" + tag + ".nii", "--props", "spacing" + tag + ".yaml"});
            expect(run, "in a list of --props", 3, spacingRefused);
        });
    }
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;
}

TEST_F(HostConfiguration, SetReadsAFlowCollectionAsAFileDoesAndOtherTextsAsTheyStand)
{
    // A list of words, as a step of a sequence file gives it.
    const HostRun list = host({"keys", "RandomAxisFlip", "--set", "axes=[x, Z]"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("\n    axes: [x, Z]\n"), std::string::npos) << list.out;
    // A block, as a --props file gives it.
    const HostRun block = host({"keys", "ML.Metric", "--in", "seg.mhd", "truth.mhd", "--set",
                                "Data Mapping={prediction: truth, target: seg}"});
    EXPECT_EQ(block.code, 0) << block.err;
    EXPECT_NE(block.out.find("    - Data Mapping:\n        prediction: truth\n        target: seg\n"),
              std::string::npos)
        << block.out;

    // Texts that are no flow collection stay as they are: a formula with "=", a text with ":" and "#", a bracket
    // that opens no collection.
    const HostRun formula = host({"keys", "ImageMath", "--set", "formula=image = image * 2", "--set",
                                  "meta_data_from=image"});
    EXPECT_EQ(formula.code, 0) << formula.err;
    EXPECT_NE(formula.out.find("\n    formula: image = image * 2\n"), std::string::npos) << formula.out;
    const HostRun identifier = host({"keys", "Pad", "--set", "record_identifier=[a]#b: c # d"});
    EXPECT_EQ(identifier.code, 0) << identifier.err;
    EXPECT_NE(identifier.out.find("\n    record_identifier: \"[a]#b: c # d\"\n"), std::string::npos) << identifier.out;
}

TEST_F(HostConfiguration, EveryLoaderAndReaderStepOfAPipelineNamesAKeyItDoesNotRead)
{
    // A step of each name that builds on the data list (the keys it needs, "@" standing for the run's own name of a
    // folder), and a misspelt key of it.
    struct Step
    {
        const char* keys;
        const char* misspelt;
    };
    const std::map<std::string, Step> steps = {
        {"datalist", {"path: datalist.txt, shuffle: false", "shufle"}},
        {"filesystem", {"sources: [{images: {files: [volume.mhd], mapping: {0: image}}}], shuffle: false", "shufle"}},
        {"batch", {"batch_size: 2, pad: false", "batch_sise"}},
        {"repeat", {"num_epoch_repetitions: 1", "num_epoch_repetition"}},
        {"randomize", {"buffer_size: 2", "bufer_size"}},
        {"shuffle", {"shuffle_buffer: 2", "shufle_buffer"}},
        {"map", {"map_function_key: identity", "num_paralel_calls"}},
        {"filter", {"filter_function_key: is_empty", "filter_function"}},
        {"filter_empty_element_content", {"apply_to: [image]", "applyto"}},
        {"interleave", {"mode: Alternate, reset: Smallest", "epochsize"}},
        {"split", {"num_items: 1", "num_item"}},
        {"preprocess", {"operation_sequence: [{MakeFloat: {}}]", "exec_phases"}},
        {"sample", {"sampler_set: [{RandomROISampler: {roi_size: [2, 2, 2]}}]", "sampler_seed"}},
        {"cache", {"num_threads: 1", "num_thread"}},
        {"memory_cache", {"shallow_copy: false", "shallowcopy"}},
        {"disk_cache", {"location: cached-@", "reload_from_disc"}},
        {"prefetch", {"prefetch_size: 1", "prefetch_sise"}},
    };
    const HostRun listing = host({"list"});
    ASSERT_EQ(listing.code, 0);
    std::vector<std::pair<std::string, bool>> names; // and whether it is a reader
    for (const std::string& name : listedUnder(listing.out, "readers"))
        names.emplace_back(name, true);
    for (const std::string& name : listedUnder(listing.out, "loaders"))
        names.emplace_back(name, false);
    ASSERT_EQ(names.size(), 17u);

    Findings findings;
    std::vector<std::function<void()>> checks;
    for (const auto& [name, reader] : names)
    {
        const auto found = steps.find(name);
        if (found == steps.end())
        {
            ADD_FAILURE() << "no step of " << name;
            continue;
        }
        // Every key that a step takes, the common ones included, gives no warning; a misspelt one gives one naming
        // the step, and the same exit code. The sample loader's sampler choice names the keys that nothing reads,
        // and the host registers no map function, so that no map step is built (and none of its keys is checked).
        // A seed is given to the steps that draw random numbers: the others name it as without effect.
        const Step step = found->second;
        const std::string expected = name == "sample"
                                         ? "warning: [ML.RandomChoiceOperation] Parameter '" +
                                               std::string(step.misspelt) +
                                               "' was specified but not used during the configuration of the operation."
                                         : "warning: [" + name + " 'it'] Parameter '" + step.misspelt +
                                               "' was specified but not used during the configuration of the " +
                                               (reader ? "reader." : "loader.");
        const int code = name == "map" ? 3 : 0;
        for (const bool misspelt : {false, true})
            checks.push_back([&, name = name, reader = reader, step, expected, code, misspelt] {
                const std::string file = name + (misspelt ? "-misspelt.yaml" : ".yaml");
                std::string text = reader ? "" : "- datalist: {path: datalist.txt, output: list}\n";
                const bool draws = name == "shuffle" || name == "randomize" || name == "sample";
                text += "- " + name + ": {" + step.keys + ", name: it, " + (draws ? "seed: 1, " : "") +
                        "phase: training, " + (reader ? "" : "inputs: [list], ") + "output: out, verbose: false" +
                        (misspelt ? ", " + std::string(step.misspelt) + ": 1" : "") + "}\n";
                if (const size_t at = text.find('@'); at != std::string::npos)
                    text.replace(at, 1, file.substr(0, file.size() - 5));
                write(file, text);
                const HostRun run = hostAlongside({"pipeline", file, "--phase", "training", "--take", "1"});
                const std::vector<std::string> wanted = misspelt && code == 0 ? std::vector<std::string>{expected}
                                                                              : std::vector<std::string>{};
                if (run.code != code || warningsOf(run.err) != wanted)
                    findings.add(name + (misspelt ? " (misspelt): exit code " : " (as spelt): exit code ") +
                                 std::to_string(run.code) + ", " + run.err);
            });
    }
    alongside(checks);
    for (const std::string& fault : findings.faults)
        ADD_FAILURE() << fault;

    // Steps without a name are named by their loader or reader, in the order of the file.
    write("p.yaml", "- datalist: {path: datalist.txt, shufle: true}\n- batch: {batch_size: 2, batch_sise: 3}\n");
    const HostRun run = host({"pipeline", "p.yaml", "--phase", "training", "--take", "2"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(warningsOf(run.err),
              (std::vector<std::string>{"warning: [datalist] Parameter 'shufle' was specified but not used during the "
                                        "configuration of the reader.",
                                        "warning: [batch] Parameter 'batch_sise' was specified but not used during "
                                        "the configuration of the loader."}));
}

TEST_F(HostConfiguration, KeysOfEveryLoaderAndReaderLeavesTheFoldersThatItsSettingsNameAsTheyAre)
{
    // A folder that holds a file, and a name of none: the loader or reader made to be described touches neither (a
    // disk cache made to run clears its folder), and the location given is the one listed.
    fs::create_directories(dir() / "kept");
    write("kept/0.vkt", "not a cache file");
    const HostRun listing = host({"list"});
    ASSERT_EQ(listing.code, 0);
    std::vector<std::string> steps;
    for (const std::string& name : listedUnder(listing.out, "readers"))
        steps.push_back("reader:" + name);
    for (const std::string& name : listedUnder(listing.out, "loaders"))
        steps.push_back("loader:" + name);
    ASSERT_EQ(steps.size(), 17u);
    const auto files = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir()))
            found.push_back(entry.path().string() +
                            (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : std::string()));
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const std::string& step : steps)
        for (const char* folder : {"kept", "absent"})
        {
            const std::vector<std::string> before = files();
            const std::string location = (dir() / folder).string();
            const HostRun run = host({"keys", step, "--set", "location=" + location});
            EXPECT_EQ(files(), before) << step << " with the location " << folder << ": " << run.err;
            if (step == "loader:disk_cache")
            {
                EXPECT_EQ(run.code, 0) << run.err;
                EXPECT_NE(run.out.find("location: " + location + "\n"), std::string::npos) << run.out;
                // Where no folder of its own can be made in the temporary folder, the run fails saying so, not
                // naming the location given (/proc takes no new folder, even from root).
                const HostRun withoutFolder = host({"keys", step, "--set", "location=" + location}, "TMPDIR=/proc");
                EXPECT_EQ(files(), before) << step << " with the location " << folder;
                EXPECT_EQ(withoutFolder.code, 4) << withoutFolder.err;
                EXPECT_EQ(withoutFolder.err, "ravelith: disk_cache: cannot be described: no folder of its own for "
                                             "its location could be made in the temporary folder /proc\n");
            }
        }
}

TEST_F(HostConfiguration, AKeyIsCheckedByOneRuleWhateverTheShapeOfItsValue)
{
    // Each kind of key given a value of each shape: one value, a flat list, a list that holds lists and a block of
    // keys. A shape that the key does not take is refused naming the key and what it takes; a key that nothing
    // reads is named in a warning, whatever its value.
    ASSERT_TRUE(writeLabelMaps());
    const std::string unread = "' was specified but not used during the configuration of the ";
    const std::vector<std::string> shapes = {"one value", "a flat list", "a list of lists", "a block"};
    const std::vector<ShapeKind> kinds = {
        {"a parameter of one number in a sequence",
         process,
         "- Clip: {min: 0, max: @}\n",
         {"1", "[1, 2]", "[1, [2]]", "{a: 1}"},
         {"", "Parameter 'max' takes one number, not a list (max=[1, 2])",
          "Parameter 'max' takes one number, not a list", "Parameter 'max' takes one number, not a block"}},
        {"a parameter of a list of words in a sequence",
         process,
         "- RandomAxisFlip: {axes: @, probability: 0}\n",
         {"x", "[x, y]", "[x, [y]]", "{x: 1}"},
         {"", "", "Parameter 'axes' takes a list of words, not a list that holds lists",
          "Parameter 'axes' takes a list of words, not a block"}},
        {"a key that every operation reads",
         process,
         "- MakeFloat: {apply_to: @}\n",
         {"image", "[image]", "[image, [label]]", "{image: 1}"},
         {"", "", "Parameter 'apply_to' takes a list of words, not a list that holds lists",
          "Parameter 'apply_to' takes a list of words, not a block"}},
        {"a key that nothing reads in a sequence",
         process,
         "- Clip: {min: 0, max: 1, extra: @}\n",
         {"1", "[1, 2]", "[1, [2]]", "{a: 1}"},
         std::vector<std::string>(4, "warning: [ML.ClipOperation] Parameter 'extra" + unread + "operation.")},
        {"a parameter of three numbers of an operation given with --set",
         {"keys", "Resample", "--set", "resolution=@"},
         "",
         {"2", "[1, 2, 3]", "[1, [2], 3]", "{a: 1}"},
         {"", "", "Parameter 'resolution' takes 3 numbers, not a list that holds lists",
          "Parameter 'resolution' takes 3 numbers, not a block"}},
        {"a parameter of three numbers of an algorithm given with --set",
         {"run", "Base.ImageResampling", "--in", "volume.mhd", "--out", "@.nii", "--set", "targetMode=1", "--set",
          "targetSpacing=@"},
         "",
         {"1 1 1", "[2, 2, 2]", "[2, [2], 2]", "{a: 1}"},
         {"", "", "Parameter 'targetSpacing' takes 3 numbers, not a list that holds lists",
          "Parameter 'targetSpacing' takes 3 numbers, not a block"}},
        {"a key of the metric algorithm in a --props file",
         metric,
         "metricName: @\nData Mapping: {prediction: prediction, target: target}\n",
         {"DiceMetric", "[DiceMetric]", "[DiceMetric, [x]]", "{a: 1}"},
         {"", "Parameter 'metricName' takes one text, not a list (metricName=[DiceMetric])",
          "Parameter 'metricName' takes one text, not a list", "Parameter 'metricName' takes one text, not a block"}},
        {"a key that nothing reads in a --props file",
         metric,
         "metricName: DiceMetric\nData Maping: @\n",
         {"x", "[x, y]", "[x, [y]]", "{prediction: target, target: prediction}"},
         std::vector<std::string>(4, "warning: [ML.MetricAlgorithm] Parameter 'Data Maping" + unread + "metric.")},
        // A file of that key alone: a block under it is the key's value, not the file's keys.
        {"a key that nothing reads alone in a --props file",
         metric,
         "Data Maping: @\n",
         {"x", "[x, y]", "[x, [y]]", "{prediction: target, target: prediction}"},
         std::vector<std::string>(4, "warning: [ML.MetricAlgorithm] Parameter 'Data Maping" + unread + "metric.")},
        {"a key that nothing reads given with --set",
         {"run", "ML.Metric", "--in", "labels.vkt", "--set", "Data Maping=@"},
         "",
         {"x", "[x, y]", "[x, [y]]", "{prediction: target, target: prediction}"},
         std::vector<std::string>(4, "warning: [ML.MetricAlgorithm] Parameter 'Data Maping" + unread + "metric.")},
        {"a path of a reader in a pipeline",
         pipeline,
         "- datalist: {path: @}\n",
         {"datalist.txt", "[datalist.txt]", "[datalist.txt, [x]]", "{a: 1}"},
         {"", "Parameter 'path' takes one text, not a list (path=[datalist.txt])",
          "Parameter 'path' takes one text, not a list", "Parameter 'path' takes one text, not a block"}},
        // A flat list of numbers is the text of its numbers, as the YAML rule stores it.
        {"a text parameter of an operation by --set",
         {"keys", "ConvolutionalCRF", "--set", "label_compatibilites=@"},
         "",
         {"1 0 0 1", "[1, 0, 0, 1]", "[[1, 0], [0, 1]]", "{a: 1}"},
         {"", "", "Parameter 'label_compatibilites' takes one text, not a list",
          "Parameter 'label_compatibilites' takes one text, not a block"}},
        {"a parameter of a loader in a pipeline",
         pipeline,
         "- datalist: {path: datalist.txt}\n- batch: {batch_size: @}\n",
         {"2", "[2]", "[2, [2]]", "{a: 1}"},
         {"", "Parameter 'batch_size' takes one whole number, not a list (batch_size=[2])",
          "Parameter 'batch_size' takes one whole number, not a list",
          "Parameter 'batch_size' takes one whole number, not a block"}},
        {"a key that nothing reads in a pipeline",
         pipeline,
         "- datalist: {path: datalist.txt}\n- batch: {batch_size: 2, batch_opts: @}\n",
         {"1", "[1, 2]", "[1, [2]]", "{a: 1}"},
         std::vector<std::string>(4, "warning: [batch] Parameter 'batch_opts" + unread + "loader.")},
    };
    checkShapes(kinds, shapes);
}

TEST_F(HostConfiguration, AKeyThatTakesABlockOrAListIsRefusedAValueOfAnotherShapeWhereverItIsGiven)
{
    // The keys that objects read by their own code, each where users give it: a --props file, --set, a sequence
    // step, a pipeline step and a model file. Where a block of keys is read, one value or a list is refused, and so
    // are keys each written in a block of their own (one a line after dashes, as a list is written), with how to
    // write them; where a list of steps is read, its steps written one a line are the list.
    ASSERT_TRUE(writeLabelMaps());
    const std::vector<std::string> shapes = {"one value", "a flat list", "a list of lists",
                                             "written one a line after dashes", "a block"};
    const std::string mapping = "Parameter 'Data Mapping' takes a block of the metric's elements and the names of "
                                "their data, ";
    const std::string mappingHint = " (each key in a block of its own makes a list: write them in one block, Data "
                                    "Mapping: {prediction: target, target: prediction})";
    const std::string operations = "Parameter 'operations' takes a list of operations, ";
    const std::string columns = "Parameter 'mapping' takes a block of columns and their fields, ";
    const std::string steps = "Parameter 'operation_sequence' takes a list of operations, ";
    const std::string engineKeys = "Parameter 'Engine' takes a block of the engine's keys, ";
    const std::string types = "Parameter 'PredictionType' takes a list of prediction types, ";
    const std::string labelNames = "Parameter 'LabelNames' takes a list of label names, or a block of such lists by "
                                   "output field, ";
    const std::vector<ShapeKind> kinds = {
        {"a metric's mapping in a --props file",
         metric,
         "metricName: DiceMetric\nData Mapping:@\n",
         {" foo", " [target, prediction]", " [[target], prediction]",
          "\n  - prediction: target\n  - target: prediction", " {prediction: target, target: prediction}"},
         {mapping + "not one value", mapping + "not a list (Data Mapping=[target, prediction])", mapping + "not a list",
          mapping + "not a list" + mappingHint, ""}},
        {"a metric's mapping alone in a --props file",
         metric,
         "Data Mapping:@\n",
         {" foo", " [target, prediction]", " [[target], prediction]",
          "\n  - prediction: target\n  - target: prediction", " {prediction: target, target: prediction}"},
         {mapping + "not one value", mapping + "not a list (Data Mapping=[target, prediction])", mapping + "not a list",
          mapping + "not a list" + mappingHint, ""}},
        {"a metric's mapping by --set",
         {"run", "ML.Metric", "--in", "labels.vkt", "--set", "Data Mapping=@"},
         "",
         {"foo", "[target, prediction]", "[[target], prediction]", "[{prediction: target}, {target: prediction}]",
          "{prediction: target, target: prediction}"},
         {mapping + "not one value", mapping + "not a list (Data Mapping=[target, prediction])", mapping + "not a list",
          mapping + "not a list" + mappingHint, ""}},
        {"the operations of a sequence step",
         {"process", "@.yaml", "image=volume.mhd", "--out", "@.nii"},
         "- Sequence:\n    operations:@\n",
         {" MakeFloat", " [MakeFloat]", " [[MakeFloat]]", "\n      - MakeFloat: {}\n      - Clip: {min: 0, max: 1}",
          " {MakeFloat: {}}"},
         {operations + "not one value", operations + "not a list (operations=[MakeFloat])", operations + "not a list",
          "", ""}},
        {"a data list's mapping in a pipeline",
         pipeline,
         "- datalist:\n    path: datalist.txt\n    mapping:@\n",
         {" image", " [image, picture]", " [[image], picture]", "\n      - image: picture", " {image: picture}"},
         {columns + "not one value", columns + "not a list (mapping=[image, picture])", columns + "not a list",
          columns + "not a list (each key in a block of its own makes a list: write them in one block, mapping: "
                    "{image: picture})",
          ""}},
        {"the operations of a pipeline's preprocess step",
         pipeline,
         "- datalist: {path: datalist.txt}\n- preprocess:\n    operation_sequence:@\n",
         {" MakeFloat", " [MakeFloat]", " [[MakeFloat]]", "\n      - MakeFloat: {}", " {MakeFloat: {}}"},
         {steps + "not one value", steps + "not a list (operation_sequence=[MakeFloat])", steps + "not a list", "",
          ""}},
        {"the engine of a model file",
         model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:@\n",
         {" host_test", " [host_test]", " [[host_test]]", "\n  - Name: host_test\n  - ModelFile: none.bin",
          " {Name: host_test, ModelFile: none.bin, InputFields: [Input], OutputFields: [Prediction]}"},
         // A file whose engine is one value or a list has no engine block.
         {"Missing `Engine` configuration", "Missing `Engine` configuration", "Missing `Engine` configuration",
          engineKeys + "not a list (each key in a block of its own makes a list: write them in one block, Engine: "
                       "{Name: host_test, ModelFile: none.bin})",
          ""}},
        // Keys of a model file that take a list, and one that takes a list or a block of lists.
        {"the prediction types of a model file",
         model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nPredictionType:@\n" + engine,
         {" Regression", " [Regression]", " [[Regression]]", "\n  - Regression", " {Regression: 1}"},
         {"", "", types + "not a list that holds lists",
          types + "not a block (a list of one item a line reads as a block: write it on the key's line, "
                  "PredictionType: [Regression])",
          types + "not a block"}},
        {"the label names of a model file",
         model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nLabelNames:@\n" + engine,
         {" brain", " [background, brain]", " [[background], brain]", "\n  - background\n  - brain",
          " {Prediction: [background, brain]}"},
         {"", "", labelNames + "not a list that holds lists",
          labelNames + "not a block (a list of one item a line reads as a block: write it on the key's line, "
                       "LabelNames: [background, brain])",
          ""}},
    };
    checkShapes(kinds, shapes);
}

TEST_F(HostConfiguration, AnEmptyListOrBlockIsTakenByEveryKeyThatTakesAListOrABlockWhereverItIsGiven)
{
    // `[]` (as PyYAML writes an empty list) and `{}` given to each key that objects read by their own code and that
    // takes a list, a block or a list of steps, against the key left empty: a list of steps or a block given `[]`,
    // or a list given `{}`, is the key left empty; `[]` where a list is read is the empty list and `{}` where a block
    // is read the block of no keys, as the objects take them (an operation's `apply_to: []` selects no element, a
    // `phase: []` has no phase words); a list of no steps, in whichever form, is reported as configuring no
    // operations. A step given `[]` on its name's line is a step of no keys, as one left empty or given `{}`.
    ASSERT_TRUE(writeLabelMaps());
    const std::string head = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n";
    write("model.yaml", head + engine);

    const std::vector<std::string> shapes = {"left empty", "[]", "{}"};
    const std::vector<std::string> empty = {"", " []", " {}"};
    const std::vector<std::string> emptySet = {"", "[]", "{}"};
    const auto same = [](const std::string& outcome) { return std::vector<std::string>(3, outcome); };
    const std::string noOperations = "warning: [ML.SequenceOperation] No operations were configured.";
    const std::string noChoices = "warning: [ML.RandomChoiceOperation] No operations were configured";
    const std::string noPhase = "No phase found in ''";
    const std::string noSteps = "Invalid or missing 'operation_sequence' sub property.";
    const std::string noSamplers = "Invalid or missing 'sampler' sub property.";
    const std::string noSources = "Sources must be passed in the Properties during call to `configure`.";
    const std::string noEngine = "Missing `Engine` configuration";
    const std::vector<ShapeKind> kinds = {
        {"the operations of a sequence step", process, "- Sequence:\n    operations:@\n", empty, same(noOperations),
         true},
        // Left out, the operations are those of the example that keys shows them with.
        {"the operations of RandomChoice by --set",
         {"keys", "RandomChoice", "--set", "operations=@"},
         "",
         emptySet,
         {"", noChoices, noChoices}},
        {"the keys of a sequence step", process, "- MakeFloat:@\n", empty, same(""), true},
        {"the keys of a step of a Sequence", process, "- Sequence:\n    operations:\n      - MakeFloat:@\n", empty,
         same(""), true},
        {"the fields of an operation",
         process,
         "- MakeFloat:\n    apply_to:@\n",
         empty,
         {"",
          "warning: [ML.MakeFloatOperation] Operation will not be applied to any field. Probably the operation "
          "expects a field to be tagged as Label but it's not. If that's the case, please use MarkAsLabelOperation "
          "on the field of interest.",
          ""},
         true},
        {"the phase of a sequence step", process, "- MakeFloat:\n    phase:@\n", empty, {"", noPhase, ""}, true},
        {"the retired channels of NormalizeMAD",
         process,
         "- MakeFloat: {}\n- NormalizeMAD:\n    channels:@\n",
         empty,
         {"",
          "warning: [ML.NormalizeMADOperation] Using deprecated parameter 'channels'. Please use: "
          "'selected_channels' instead.",
          ""},
         true},
        {"a metric's mapping in a --props file", metric, "metricName: DiceMetric\nData Mapping:@\n", empty, same(""),
         true},
        {"a metric's mapping by --set",
         {"run", "ML.Metric", "--in", "labels.vkt", "--set", "Data Mapping=@"},
         "",
         emptySet,
         same(""),
         true},
        {"the model algorithm's mapping by --set",
         {"--engine", RAVELITH_TEST_MODULE_TestEngine, "run", "ML.MachineLearningModel", "--in", "volume.mhd", "--set",
          "configPath=model.yaml", "--set", "Data Mapping=@", "--out", "@.nii"},
         "",
         emptySet,
         same("")},
        {"the phase of a pipeline step",
         pipeline,
         "- datalist:\n    path: datalist.txt\n    phase:@\n",
         empty,
         {"", noPhase, ""}},
        {"the inputs of a pipeline step", pipeline,
         "- datalist: {path: datalist.txt}\n- batch:\n    batch_size: 1\n    inputs:@\n", empty, same("")},
        {"a data list's mapping in a pipeline",
         pipeline,
         "- datalist:\n    path: datalist.txt\n    mapping:@\n",
         empty,
         {"", "", "Mapping should not be empty"}},
        {"the operations of a pipeline's preprocess step",
         pipeline,
         "- datalist: {path: datalist.txt}\n- preprocess:\n    operation_sequence:@\n",
         empty,
         {noSteps, noSteps, "Could not convert sub properties to specs."}},
        {"the samplers of a pipeline's sample step",
         pipeline,
         "- datalist: {path: datalist.txt}\n- sample:\n    sampler_set:@\n",
         empty,
         {noSamplers, noSamplers, "exit code 4: No operations were provided"}},
        {"the sources of a pipeline's file reader",
         pipeline,
         "- filesystem:\n    sources:@\n",
         empty,
         {noSources, noSources, "No datalist provided"}},
        {"the fields of a pipeline's filter step", pipeline,
         "- datalist: {path: datalist.txt}\n- filter_empty_element_content:\n    apply_to:@\n", empty, same("")},
        {"the engine of a model file",
         model,
         head + "Engine:@\n",
         empty,
         {noEngine, noEngine, "Missing required configure parameter 'ModelFile'"}},
        {"the prediction types of a model file", model, head + "PredictionType:@\n" + engine, empty, same(""), true},
        {"the prediction outputs of a model file", model,
         "Version: 8\nType: NeuralNetwork\nPredictionOutput:@\n" + engine, empty,
         same("'PredictionOutput' was not specified in the configuration file.")},
        // An engine given no field to take, or none to give, is refused at set-up rather than failing the
        // prediction; left empty, the key keeps its default field.
        {"the input fields of a model's engine",
         model,
         head + "Engine:\n    Name: host_test\n    ModelFile: none.bin\n    InputFields:@\n",
         empty,
         {"", "Parameter 'InputFields' takes at least one field name, not an empty list", ""}},
        {"the output fields of a model's engine",
         model,
         head + "Engine:\n    Name: host_test\n    ModelFile: none.bin\n    OutputFields:@\n",
         empty,
         {"", "Parameter 'OutputFields' takes at least one field name, not an empty list", ""}},
        {"the label names of a model file", model, head + "LabelNames:@\n" + engine, empty, same(""), true},
        {"the sampling of a model file", model, head + "Sampling:@\n" + engine, empty, same(""), true},
        {"the preprocessing of a model file", model, head + "PreProcessing:@\n" + engine, empty, same(""), true},
        {"the postprocessing of a model file", model, head + "PostProcessing:@\n" + engine, empty, same(""), true},
        {"the acknowledgments of a model file", model, head + "Acknowledgments:@\n" + engine, empty, same(""), true},
    };
    checkShapes(kinds, shapes);
}

TEST_F(HostConfiguration, ABatchSizeThatAModelFileReadAsVersion7CannotApplyIsNamedAndTheFilePredictsAsBefore)
{
    // A file of version 7 or below read as version 7 gives the engine every part of a split image alone, whatever its
    // MaxBatchSize: one that asks for more is named, with the key that would apply it, and the file predicts as it
    // always did (the sample's four parts in four calls, the engine warning in its second). Where the key applies (a
    // whole image, or the file read as version 8) or asks for what is done (1), nothing is said of it.
    const std::string unused = "warning: [ML.ModelConfiguration] Parameter 'MaxBatchSize' was specified but not used "
                               "during the configuration of the model (a model file read as version 7 that splits "
                               "images gives the engine one part at a time; 'UpgradeToMLModelV2: true' gives it up to "
                               "'MaxBatchSize' parts at once).";
    const std::string secondCall = "warning: [HostTestEngine] predicting batch 2";
    const std::string head = "Type: NeuralNetwork\nPredictionOutput: [Image]\n";
    const std::string parts = "Sampling: {MaxSizeSubdivision: [4, 4, 4], RecombineWeighted: true}\n";
    struct Case
    {
        const char* name;
        std::string file;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"version 7", "Version: 7\n" + head + "MaxBatchSize: 4\n" + engine + parts, {unused, secondCall}},
        {"version 7, a batch larger than the parts",
         "Version: 7\n" + head + "MaxBatchSize: 1000\n" + engine + parts,
         {unused, secondCall}},
        {"version 6", "Version: 6\n" + head + "MaxBatchSize: 4\n" + engine + parts, {unused, secondCall}},
        {"version 5",
         "Version: 5\n" + head + "MaxBatchSize: 4\nEngine: host_test\nModelFile: none.bin\n" + parts,
         {unused, secondCall}},
        {"version 7, one part at a time", "Version: 7\n" + head + "MaxBatchSize: 1\n" + engine + parts, {secondCall}},
        {"version 7, whole images", "Version: 7\n" + head + "MaxBatchSize: 4\n" + engine, {}},
        {"version 7 read as version 8",
         "Version: 7\nUpgradeToMLModelV2: true\n" + head + "MaxBatchSize: 4\n" + engine + parts,
         {secondCall}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun run = predictWith(c.file);
        EXPECT_EQ(warningsOf(run.err), c.warnings) << run.err;
    }
}

TEST_F(HostConfiguration, PatchStepsThatAModelFileReadAsVersion7DoesNotRunAreNamedAndTheFilePredictsAsBefore)
{
    // A file read as version 7 splits images by its Sampling block: the steps from its first SplitIntoPatches on and
    // up to its first RecombinePatches are set up but never run. They are named in one warning, with the key that
    // runs them, and the file predicts as it always did: its whole-item steps alone (the volume's 0 to 191 clipped to
    // 100 before the split, raised to 10 after the recombination), the Sampling block's four parts in four calls.
    // Without such steps, or read as version 8 (where the steps clip every patch to 0 to 1), nothing is said of them.
    const std::string notRun = "warning: [ML.ModelConfiguration] Steps 'SplitIntoPatches, Clip, Clip, "
                               "RecombinePatches' were specified but not used during the configuration of the model "
                               "(a model file read as version 7 splits images by its Sampling block; "
                               "'UpgradeToMLModelV2: true' runs them, and also changes how images are cut and "
                               "recombined).";
    const std::string secondCall = "warning: [HostTestEngine] predicting batch 2";
    const std::string head = "Type: NeuralNetwork\nPredictionOutput: [Image]\n";
    const std::string parts = "Sampling: {MaxSizeSubdivision: [4, 4, 4]}\n";
    const std::string patchSteps = "PreProcessing:\n"
                                   "  - Clip: {min: 0, max: 100}\n"
                                   "  - SplitIntoPatches: {patch_size: [4, 4, 4]}\n"
                                   "  - Clip: {min: 0, max: 1}\n"
                                   "PostProcessing:\n"
                                   "  - Clip: {min: 0, max: 1}\n"
                                   "  - RecombinePatches: {}\n"
                                   "  - Clip: {min: 10, max: 255}\n";
    const std::string wholeSteps = "PreProcessing: [{Clip: {min: 0, max: 100}}]\n"
                                   "PostProcessing: [{Clip: {min: 10, max: 255}}]\n";
    struct Case
    {
        const char* name;
        std::string file;
        std::vector<std::string> warnings;
        const char* values;
    };
    const std::vector<Case> cases = {
        {"version 7", "Version: 7\n" + head + engine + parts + patchSteps, {notRun, secondCall}, "values 10 to 100,"},
        {"version 7, a split alone",
         "Version: 7\n" + head + engine + "PreProcessing: [{SplitIntoPatches: {patch_size: [4, 4, 4]}}]\n",
         {"warning: [ML.ModelConfiguration] Step 'SplitIntoPatches' was specified but not used during the "
          "configuration of the model (a model file read as version 7 splits images by its Sampling block; "
          "'UpgradeToMLModelV2: true' runs it, and also changes how images are cut and recombined)."},
         "values 0 to 191,"},
        {"version 5",
         "Version: 5\n" + head + "Engine: host_test\nModelFile: none.bin\n" + parts + patchSteps,
         {notRun, secondCall},
         "values 10 to 100,"},
        {"version 7, whole-item steps alone",
         "Version: 7\n" + head + engine + parts + wholeSteps,
         {secondCall},
         "values 10 to 100,"},
        {"version 7 read as version 8",
         "Version: 7\nUpgradeToMLModelV2: true\n" + head + engine + patchSteps,
         {secondCall},
         "values 10 to 10,"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HostRun run = predictWith(c.file);
        EXPECT_EQ(warningsOf(run.err), c.warnings) << run.err;
        EXPECT_NE(run.out.find(c.values), std::string::npos) << run.out;
    }
}

} // namespace Ravelith::Tool::Testing

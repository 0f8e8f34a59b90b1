#pragma once

// The sweep of every key of the registries: each object of a family (an operation or a sampler, a model file of a
// version, a pipeline step) is made with the settings that make it act on its fixture, each of its keys is given in
// turn a valid value other than the one it has there, in every mode that the keys which select one give it, and the
// result is compared with the one without that value. A key whose value changes nothing and that no warning of the
// run names is one that the user is not told about.

#include <RavelithML/data/DataItem.h>

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataList.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith {
class AlgorithmFactory;
class RavelithFilePlugin;
} // namespace Ravelith

namespace Ravelith::ML::KeySweep {

/// Settings as a file gives them: keys, in their order, with their values as YAML flow texts ("[1, 2]", "zero",
/// "{a: 1}"). Setting a key again replaces its value.
class Settings
{
public:
    Settings() = default;
    Settings(std::initializer_list<std::pair<std::string, std::string>> entries);

    void set(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    const std::string* find(const std::string& key) const;
    bool empty() const { return m_entries.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }
    /// These settings with the other's set over them.
    Settings with(const Settings& other) const;
    /// The block's YAML lines, each indented by the blanks ("key: value").
    std::string yamlLines(const std::string& blanks) const;
    /// "key: value, key: value", for messages.
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

/// What a run gave: whether the object was made (and else why not), the fingerprint of what it produced (its
/// error, when it raised one), and every warning and error that the run logged.
struct Outcome
{
    bool made = false;
    std::string refusal;
    std::string fingerprint;
    std::vector<std::string> messages;
    /// Whether it ran through on one of its inputs at least, and the errors of those it failed on.
    bool ran = false;
    std::string failures;
};

/// A key of an object as the sweep gives it: the values other than the one it has in the settings that make the
/// object, and whether it selects a mode (a switch, a choice of words, an optional value that is absent there),
/// in which the other keys are swept again.
struct SweptKey
{
    std::string name;
    std::vector<std::string> values;
    bool selectsMode = false;
    /// Whether the values are alternatives of which one changing the result is enough (seeds, whose draws may
    /// coincide on an input): else each value is judged on its own.
    bool alternatives = false;
    /// Whether the key is one of every object of the family (an operation's "seed", a step's "name"), whose effect
    /// the modes of the object's own keys do not decide: it is swept in the base settings alone.
    bool everyObjects = false;
    /// Whether a value is the one that the key, absent, holds in the mode (the phase of every phase of a step
    /// inside one that runs in every phase): giving it gives nothing other, and it is not swept there.
    std::function<bool(const Settings& mode, const std::string& value)> holdsAlready = nullptr;
};

/// One object of a family as the sweep runs it.
struct Subject
{
    std::string family;
    std::string name;
    /// The settings that make it and let it act on its fixture.
    Settings base;
    /// Its keys, taken from the object itself (its parameters, the keys that it reads by its own code).
    std::vector<SweptKey> keys;
    /// Runs it with the settings, on a fresh fixture.
    std::function<Outcome(const Settings&)> run;
    /// Runs it with the settings on another input of its family, by name (see the families), where a key that
    /// changes nothing on its own inputs shows what it does; an unknown name is a fault of the caller.
    std::function<Outcome(const Settings&, const std::string& input)> runOn;
    /// Modes that several keys select together, swept beside those of each key alone.
    std::vector<Settings> combinedModes;
    /// Modes judged on another input of the family (by name, as runOn takes it), with settings over the base: those
    /// of a random operation where no draw follows its keys ("alone": each item by a stream of its own, with the
    /// settings that leave nothing to draw after a key within an item). There a key that only moves the draws after
    /// it changes nothing, and a warning names it (as one that does nothing of what it names: "Parameter '<key>' was
    /// specified but ..."); a key that such a warning names changes nothing there.
    std::vector<std::pair<std::string, Settings>> modesOn;
    /// What `keys` prints for the object made with the settings, as the block of a file, given back in place of the
    /// settings and run on the input (by name, as runOn takes it): it gives what the settings give, in every mode and
    /// with every key at a value other than its own (the first that the sweep gives it) in the base settings. Null for
    /// an object that `keys` shows only by its form; nothing where what it prints is no block of keys that a file
    /// takes.
    std::function<std::optional<Outcome>(const Settings&, const std::string& input)> runPrinted = nullptr;
    /// The keys that `keys` prints as not used (a comment, not a key to give) for the object made with the settings:
    /// none of them changes the result.
    std::function<std::vector<std::string>(const Settings&)> printedUnused = nullptr;
    /// Where what `keys` prints for the object made with the settings as a step nested in others (Sequence and
    /// RandomChoice) gives other keys than it prints for the object alone: what it prints alone gives what the
    /// settings give (runPrinted), and so must it nested. Null for an object that is no step.
    std::function<std::vector<std::string>(const Settings&)> nestedPrintingFaults = nullptr;
};

/// A key whose value changed nothing without a word.
struct Silent
{
    std::string family;
    std::string object;
    std::string key;
    std::string value;
    /// The mode in which the value changed nothing, where it changed something in others (one entry a mode); empty
    /// when it changed nothing in any.
    std::string mode;
    /// The settings of the modes in which it changed nothing, the first one first, and the inputs that they run on
    /// (empty for the object's own).
    std::vector<Settings> modes;
    std::vector<std::string> inputs;
};

struct Report
{
    std::vector<Silent> silent;
    /// What kept the sweep from judging a key: a value that the object refused, a key without a value to give.
    std::vector<std::string> faults;
    /// The values that an object refused (which its refusal tells the user of).
    std::vector<std::string> refused;
    /// The keys that a warning names as without effect where their value changed the result, and those that it names
    /// as doing nothing of what they name where they changed it on an input on which no draw follows them.
    std::vector<std::string> namedButChanged;
    /// The lines of `keys` that do not hold: a key printed as not used whose value changed the result, the keys
    /// printed for an object that, given back, give another result.
    std::vector<std::string> printedButUntrue;
    /// The objects that the sweep cannot run as they are made by name, with why and where their keys are swept.
    std::vector<std::string> notRun;
    /// The objects swept, which the checks of the keys that change nothing on their inputs run again.
    std::vector<Subject> subjects;
    /// What each object gave on its own inputs in each mode, by "<family>|<object>|<the mode's settings>".
    std::map<std::string, Outcome> references;
    size_t pairs = 0;
};

/// Runs every key of the subject, in the base settings and in every mode, into the report.
void sweep(const Subject& subject, Report& report);

/// The values other than the current one that a parameter takes, from its type, its current value and its choices
/// (the "values" attribute of the written parameter): the other state of a switch, every other word of a choice, a
/// number changed by its size (0 and negative whole numbers become 2, others grow by 1; 0 becomes 0.25, a number up
/// to 1 in size its half, a larger one half as large again), each number of a list so. Nothing for a text, a list
/// of words or an absent list of numbers, which only a value given for the key can fill.
std::vector<std::string> derivedValues(const ParameterBase& parameter, const Properties& written);
/// The same for a key that an object reads by its own code, from what its values are ("true or false", "one whole
/// number", "a list of numbers", "one text") and the text of its current value, when written.
std::vector<std::string> derivedValues(const std::string& what, const std::optional<std::string>& current);

/// Whether the text of one of the messages names the key, by its name or by its name written without underscores in
/// any letter case ("padding_value" as "PaddingValue").
bool names(const std::string& message, const std::string& key);

/// Whether a warning of the run names the key (its last part, after a block's name and a dot) as one without
/// effect: "Parameter '<key>' ... was specified but not used ... (<why>)".
bool namedWithoutEffect(const Outcome& run, const std::string& key);
/// Whether a warning of the run names the key as one without effect or as one that does nothing of what it names,
/// whose draws may still move those after it: "Parameter '<key>' ... was specified but ...".
bool namedAsDoingNothing(const Outcome& run, const std::string& key);

/// The settings that the configuration of the object of that name gives as `keys` lists its block (listedBlock), read
/// back, with the keys that `keys` prints as comments left out, each as the writer writes it (a block of keys as one
/// flow text); nothing for a block of steps (an operation's, which the sweep runs as `keys` prints it).
std::optional<Settings> printedSettings(const std::string& name, const Properties& configuration,
                                        const std::vector<std::string>& unused);

/// The files that the run writes or changes in the sweep's folder, by their paths in it (the numbers of the folders of
/// the caches, which each run takes anew, left out), each with a digest of its bytes.
std::string filesWrittenBy(const std::function<void()>& run);

/// Writes the text to the file of that name in a folder of the sweep's own (removed when the process ends); its
/// path.
std::string sweepFile(const std::string& name, const std::string& text);
/// The sweep's folder.
std::string sweepFolder();
/// A float image of 4 × 4 × 3 voxels in the sweep's folder (written once), its values growing by the step; its path.
std::string templateFile(const std::string& name, double step);

/// What an item holds, as bytes that two items share only when their elements hold the same: names, kinds and
/// targets, the images' grids, placements, values and components, keypoints, boxes and tensors, and what the
/// inverses of its records give. The processing record, which no step reads, and the configurations kept for an
/// inverse are left out but for the identifiers that an inverse finds them by and what running it gives.
std::string fingerprint(const DataItem& item);
/// The same, with what the inverses of the item's records give (Inverse of every identifier that its elements'
/// records hold) when asked: what a later step that reads them finds.
std::string fingerprintOf(const DataItem& item, bool withUndone);

/// The messages (warnings and errors, or those of the level given and above) that the log takes while the function
/// runs.
std::vector<std::string> messagesOf(const std::function<void()>& run, int least = Log::Warning);
/// The message with each time that a timer's text gives ("12 ms", "1.5 s", "2 min 3 s") as "<time>": what a reader of
/// the log finds in it, the same in every run.
std::string withTimesMasked(std::string message);

/// Whether the object is one that the sweep runs: all of them, or those that the environment variable
/// RAVELITH_SWEEP_ONLY names (separated by commas), which a developer sets to sweep a few.
bool swept(const std::string& object);

/// The text with the names that stand for the sweep's files replaced by their paths: SWEEP_MODEL and
/// IDENTITY_MODEL, model files of version 8 whose engine is the sweep's or the identity, TEMPLATE and
/// OTHER_TEMPLATE, two template images, and SWEEP_FOLDER, the sweep's folder.
std::string withPaths(std::string text);

/// The library's algorithms in the registry, as the plug-in registers them, while it lives (with the container
/// plug-ins that the factory adds).
class RegisteredLibraryAlgorithms
{
public:
    RegisteredLibraryAlgorithms();
    ~RegisteredLibraryAlgorithms();
    RegisteredLibraryAlgorithms(const RegisteredLibraryAlgorithms&) = delete;
    RegisteredLibraryAlgorithms& operator=(const RegisteredLibraryAlgorithms&) = delete;

private:
    AlgorithmFactory* m_factory = nullptr;
    std::vector<RavelithFilePlugin*> m_plugins;
};

/// What the sweep's objects need while it runs: its engine "sweep" and the test engines ("identity"), the stand-in
/// of the segmentation plug-in, the library's algorithms, and the map and filter functions and the readers that its
/// pipelines name.
class SweepEnvironment
{
public:
    SweepEnvironment();
    ~SweepEnvironment();
    SweepEnvironment(const SweepEnvironment&) = delete;
    SweepEnvironment& operator=(const SweepEnvironment&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

/// What the sweep's engine ("sweep") was handed since the last run of a model file began, as an engine that reads
/// them finds it: for each call, the frames of each input field, the device that it is asked to run on (ForceCPU), the
/// version it is told and the bytes of its model file.
std::string& handed();
/// The inputs of model files by name (see runModelFile), the sweep's own the empty one.
const std::vector<std::string>& modelFileInputs();
/// The model file of the settings ("Engine.Name" is "Name" of the Engine block, "Sampling.PixelsOverlap" that of the
/// Sampling block, the other keys stand at the top level) run on one of its inputs; another name is a fault of the
/// caller.
Outcome runModelFile(const Settings& settings, const std::string& input);
/// Where the model file of the settings, read and written again (ModelConfiguration::save), does not hold the key (as
/// runModelFile names it) with the value that the settings give it: what it holds there instead; empty where it does.
std::string writtenBackOtherwise(const Settings& settings, const std::string& key);

/// The readers, maps and filters that the sweep's pipelines name, registered while the environment lives.
void registerPipelineHelpers();
void unregisterPipelineHelpers();

/// An algorithm of the registry that the sweep runs, as it makes it.
struct SweptAlgorithm
{
    std::string id;
    /// The settings that make it act on its data, as a --props file gives them.
    std::function<std::unique_ptr<Properties>()> settings;
    /// Its data, which it is made on.
    std::function<OwningDataList()> data;
    /// Makes it on the data as its callers make it: by its id through the registry, or where the registry does not
    /// hold it as a host makes it (its compatibility hook); null when the data does not suit it.
    std::function<std::unique_ptr<Configurable>(const DataList&)> make;
    /// What it gives run on its data, configured with the tree (as the sweep runs it).
    std::function<Outcome(const Properties&)> runWith;
    /// The keys whose value that does not read as their type leaves the value held before, without a word, as
    /// the object documents for its callers.
    std::set<std::string> keepsValueNotRead = {};
};
/// The algorithms of the registry that the sweep runs, and those that hosts make themselves (the registry does not
/// hold them), while the environment lives.
std::vector<SweptAlgorithm> sweptAlgorithms();

// The families.
void sweepOperations(Report& report);
void sweepModelFiles(Report& report);
void sweepPipelines(Report& report);
void sweepAlgorithms(Report& report);

} // namespace Ravelith::ML::KeySweep

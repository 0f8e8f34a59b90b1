// The steps of pipelines, as the sweep runs them: each loader of the loader factory as the one step after a reader
// of six numbered items (two readers for a loader that interleaves), built for training, taking up to twenty items.
#include "KeySweep.h"

#include <RavelithML/data/KeysText.h>

#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/loaders/PrefetchDataLoader.h>

#include <Ravelith/Data/DataComponent.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace Ravelith::ML::KeySweep {

namespace {

/// What a watched run shows of how its items come: the thread that takes them (the consumer's) and the calls of the
/// watched reader's next(), all of them, those since its last reset() and those on the consumer's thread, which it
/// counts as it is asked, on whichever thread.
struct Watch
{
    std::mutex mutex;
    std::condition_variable asked;
    std::thread::id consumer;
    int calls = 0;
    int sinceReset = 0;
    int onConsumer = 0;
};

Watch& watch()
{
    static Watch held;
    return held;
}

bool onTheConsumersThread()
{
    std::lock_guard lock(watch().mutex);
    return std::this_thread::get_id() == watch().consumer;
}

/// How the image set of an item of the watched reader came to be, which it carries: read by the reader, copied (a
/// cache's copy of an item, and the copies that it serves), or loaded from the bytes that a cache keeps; and whether on
/// the consumer's thread or another. Each copy and each set loaded tells of itself, whatever the one it came from
/// told; what it writes is its fingerprint.
class MadeHow : public DataComponent<MadeHow>
{
public:
    MadeHow() = default;
    MadeHow(std::string how, bool onConsumer) : m_how(std::move(how)), m_onConsumer(onConsumer) {}
    MadeHow(const MadeHow& other) : DataComponent<MadeHow>(other), m_how("copied"), m_onConsumer(onTheConsumersThread())
    {
    }
    MadeHow& operator=(const MadeHow&) = default;

    std::string id() const override { return "SweepMadeHow"; }
    /// As a set that is loaded restores it.
    bool configure(const Properties*) override
    {
        m_how = "loaded";
        m_onConsumer = onTheConsumersThread();
        return true;
    }
    void configuration(Properties* properties) const override
    {
        properties->setParam("how", m_how);
        properties->setParam("thread", std::string(m_onConsumer ? "the consumer's" : "another"));
    }

private:
    std::string m_how = "made";
    bool m_onConsumer = false;
};

/// The items 1 … 6: frames of an image of 6 × 5 voxels whose values grow with the item's number, a keypoint at the
/// number in each frame ("index") and one more ("points"), of which the even items hold no frame where the reader
/// leaves gaps.
class NumberedItems : public DataReader
{
public:
    /// Watched, it counts its calls (Watch) and its image sets carry how they were made (MadeHow).
    explicit NumberedItems(int tag = 0, int frames = 1, bool gaps = false, bool watched = false)
        : DataReader("NumberedItems", false)
        , m_tag(tag)
        , m_frames(frames)
        , m_gaps(gaps)
        , m_watched(watched)
    {
    }
    std::optional<DataItem> next() override
    {
        if (m_watched)
        {
            const bool onConsumer = onTheConsumersThread();
            {
                std::lock_guard lock(watch().mutex);
                ++watch().calls;
                ++watch().sinceReset;
                watch().onConsumer += onConsumer ? 1 : 0;
            }
            watch().asked.notify_all();
        }
        if (m_next > count)
            return std::nullopt;
        const int number = m_next++;
        DataItem item;
        auto set = std::make_shared<SharedImageSet>();
        for (int frame = 0; frame < m_frames; ++frame)
        {
            std::shared_ptr<MemImage> image = MemImage::zeros(ImageDescriptor(PixelTypes::FLOAT, 6, 5, 1, 1));
            float* values = static_cast<float*>(image->data());
            for (size_t i = 0; i < image->numElements(); ++i)
                values[i] = static_cast<float>(number * 10 + m_tag + frame + static_cast<int>(i % 7));
            set->add(image);
        }
        if (m_watched)
            set->components().add(std::make_unique<MadeHow>("read", onTheConsumersThread()));
        item.set("image", set);
        KeypointSet::Table index, points;
        for (int frame = 0; frame < m_frames; ++frame)
        {
            index.push_back({{Eigen::Vector3d(number, m_tag, frame)}});
            // With gaps, the keypoints "points" of the even items hold no frame.
            if (!m_gaps || number % 2 == 1)
                points.push_back({{Eigen::Vector3d(1, 1, frame)}});
        }
        item.set("index", KeypointSet(std::move(index)));
        item.set("points", KeypointSet(std::move(points)));
        return item;
    }
    std::optional<std::size_t> size() const override { return count; }
    void reset() override
    {
        m_next = 1;
        if (m_watched)
        {
            std::lock_guard lock(watch().mutex);
            watch().sinceReset = 0;
        }
    }

    static constexpr int count = 6;

private:
    int m_tag;
    int m_frames;
    bool m_gaps;
    bool m_watched;
    int m_next = 1;
};

/// The settings that make each loader and let it act on the items, the steps before it and values of its keys that
/// their types alone do not give.
struct PipelineNeeds
{
    Settings base;
    std::map<std::string, std::vector<std::string>> values;
    /// Modes that a key selects by a number rather than by a word or a switch, in which the other keys are swept too.
    std::vector<Settings> modes = {};
    /// Whether the loader hands the keys of its step on to an object that it makes, which reads them beside it and
    /// names those that nothing reads (the sampler choice of a sample step): every key that a step of any loader reads
    /// is given to it too.
    bool handsItsKeysOn = false;
};

const std::map<std::string, PipelineNeeds>& pipelineNeeds()
{
    static const std::map<std::string, PipelineNeeds> table = {
        {"batch", {{{"batch_size", "4"}}, {}}},
        {"repeat", {{{"num_epoch_repetitions", "2"}}, {}}},
        {"randomize", {{{"buffer_size", "3"}}, {}}},
        {"shuffle", {{{"shuffle_buffer", "4"}}, {{"shuffle_buffer", {"2"}}}}},
        {"map", {{{"map_function_key", "sweep_add"}}, {{"map_function_key", {"sweep_double"}}}}},
        {"filter", {{{"filter_function_key", "sweep_odd"}}, {{"filter_function_key", {"sweep_small"}}}}},
        {"interleave",
         {{{"mode", "Alternate"}, {"reset", "Smallest"}},
          {{"mode", {"Proportional"}}, {"reset", {"Largest", "Fixed"}}}}},
        {"filter_empty_element_content", {{{"apply_to", "[points]"}}, {{"apply_to", {"[image]"}}}}},
        {"split", {{{"num_items", "2"}}, {}}},
        {"preprocess",
         {{{"operation_sequence", "[{Clip: {min: 0, max: 30}}]"}},
          {{"operation_sequence", {"[{Clip: {min: 0, max: 40}}]"}}, {"exec_phase", {"validation"}}}}},
        // With a seed of the step, which seeds every sampler, a sampler's own seed too.
        {"sample",
         {{{"sampler_set", "[{RandomROISampler: {roi_size: [3, 3, 1]}}]"}},
          {{"sampler_set",
            {"[{RandomROISampler: {roi_size: [2, 2, 1]}}]", "[{RandomROISampler: {roi_size: [3, 3, 1], seed: 9}}]"}}},
          {{{"seed", "3"}}},
          true}},
        {"cache", {{}, {{"compression", {"All"}}}}},
        {"memory_cache", {{}, {{"compression", {"All"}}}}},
        {"disk_cache", {{{"location", "DISK_CACHE"}}, {{"location", {"DISK_CACHE_OTHER"}}}}},
    };
    return table;
}

/// The files that the readers of the registry read: five images of distinct values, and data lists of them (the
/// second one in another order).
std::vector<std::string> readerFiles()
{
    std::vector<std::string> files;
    for (int k = 1; k <= 5; ++k)
        files.push_back(templateFile(fmt::format("read{}.mha", k), k));
    return files;
}

std::string dataList(const std::string& name, bool reversed)
{
    std::vector<std::string> files = readerFiles();
    if (reversed)
        std::reverse(files.begin(), files.end());
    std::string text = "#image\n";
    for (const std::string& file : files)
        text += file + "\n";
    return sweepFile(name, text);
}

/// The words that stand for the readers' files in their settings: READER_FILES, the list of the five images (and
/// OTHER_READER_FILES, in the other order), DATA_LIST and OTHER_DATA_LIST, the data lists.
std::string withReaderFiles(std::string text)
{
    const auto list = [](bool reversed) {
        std::vector<std::string> files = readerFiles();
        if (reversed)
            std::reverse(files.begin(), files.end());
        return fmt::format("[{}]", fmt::join(files, ", "));
    };
    const std::pair<const char*, std::function<std::string()>> names[] = {
        {"OTHER_READER_FILES", [&] { return list(true); }},
        {"READER_FILES", [&] { return list(false); }},
        {"OTHER_DATA_LIST", [] { return dataList("other-list.txt", true); }},
        {"DATA_LIST", [] { return dataList("list.txt", false); }},
    };
    for (const auto& [word, value] : names)
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word))
            text.replace(at, std::string(word).size(), value());
    return text;
}

/// The settings that make each reader of the registry read the sweep's files, and values of its keys.
const std::map<std::string, PipelineNeeds>& readerNeeds()
{
    static const std::map<std::string, PipelineNeeds> table = {
        {"filesystem",
         {{{"sources", "[{images: {files: READER_FILES, mapping: {0: image}}}]"}},
          {{"sources", {"[{images: {files: OTHER_READER_FILES, mapping: {0: image}}}]"}}}}},
        {"datalist", {{{"path", "DATA_LIST"}}, {{"path", {"OTHER_DATA_LIST"}}, {"mapping", {"{image: picture}"}}}}},
    };
    return table;
}

bool isReader(const std::string& name)
{
    return readerNeeds().count(name) > 0;
}

/// The input of a step that runs after steps of its own between the sweep's reader and it: the text of those steps
/// follows the words (each with "output: first", the name that the reader's output has).
const std::string below = "below: ";

/// The pipeline file: the sweep's reader (two of them for a loader that interleaves), then the step; a reader of the
/// registry stands alone. The word DISK_CACHE in a value stands for a folder of the sweep's own.
std::string pipelineText(const std::string& name, const Settings& settings, const std::string& input = {})
{
    // A step that reads the step's output by its name.
    const std::string after = input == "named output" ? "- batch: {batch_size: 2, inputs: [named]}\n" : "";
    if (isReader(name))
        return withReaderFiles("- " + name + ":\n" + settings.yamlLines("    ") + after);
    // A split takes items of three frames apart (but for the steps below it, which take the sweep's items); a filter
    // of empty elements meets some; a watched run reads items that tell how they came.
    const char* reader = input == "watched"                       ? "sweep_watched_items"
                         : input.rfind(below, 0) == 0             ? "sweep_items"
                         : name == "split"                        ? "sweep_frame_items"
                         : name == "filter_empty_element_content" ? "sweep_gap_items"
                                                                  : "sweep_items";
    std::string text = std::string("- ") + reader + ": {output: first}\n";
    if (input.rfind(below, 0) == 0)
        text += input.substr(below.size());
    // Two inputs before the step: without "inputs" it takes both, else the one it names, and an interleave after it
    // takes what is left.
    const bool twoInputs = input == "two inputs" && name != "interleave";
    if (twoInputs)
        text += "- sweep_other_items: {output: second}\n";
    Settings step = settings;
    if (name == "interleave")
    {
        text += "- sweep_other_items: {output: second}\n";
        if (!step.find("inputs"))
            step.set("inputs", "[first, second]");
    }
    text += "- " + name + ":\n";
    for (const auto& [key, value] : step.entries())
    {
        std::string written = value;
        // Each run a cache of its own, which no other run wrote.
        static int caches = 0;
        if (const size_t at = written.find("DISK_CACHE"); at != std::string::npos)
            written.replace(at, 10, sweepFolder() + "/cache" + std::to_string(++caches));
        text += "    " + key + ": " + written + "\n";
    }
    if (twoInputs)
        text += "- interleave: {mode: Alternate, reset: Smallest}\n";
    return text + after;
}

// --- a watched run ------------------------------------------------------------------------------------------------

/// Starts to watch a run whose items this thread takes.
void startWatching()
{
    std::lock_guard lock(watch().mutex);
    watch().consumer = std::this_thread::get_id();
    watch().calls = watch().sinceReset = watch().onConsumer = 0;
}

void prefetchesOf(const DataLoader& loader, std::vector<const PrefetchDataLoader*>& found)
{
    if (const auto* prefetch = dynamic_cast<const PrefetchDataLoader*>(&loader))
        found.push_back(prefetch);
    for (const auto& input : loader.inputs())
        if (input)
            prefetchesOf(*input, found);
}

/// The calls of the watched reader when the consumer took the first item of a pass, since the reader's last reset. A
/// prefetch worker fetches ahead on its own, as far as its prefetch_size lets it: the consumer waits until it has
/// (rather than for any time), and a worker that stops short of it fails the sweep.
std::string firstTaken(const Dataset& dataset)
{
    std::vector<const PrefetchDataLoader*> prefetches;
    if (dataset.root())
        prefetchesOf(*dataset.root(), prefetches);
    std::unique_lock lock(watch().mutex);
    for (const PrefetchDataLoader* prefetch : prefetches)
    {
        const int ahead = static_cast<int>(std::min<uint64_t>(prefetch->prefetchSize(), NumberedItems::count));
        // The item taken, those in the queue, and the end of the items where it lies within.
        const int calls = std::min(1 + ahead, NumberedItems::count + 1);
        if (!watch().asked.wait_for(lock, std::chrono::minutes(1), [&] { return watch().sinceReset >= calls; }))
            ADD_FAILURE() << "a prefetch of prefetch_size " << prefetch->prefetchSize() << " fetched "
                          << watch().sinceReset - 1 << " items ahead of the first item taken, not " << calls - 1;
    }
    return fmt::format("|first taken after {} calls of the reader", watch().sinceReset);
}

/// The calls of the watched reader in all, and those on the consumer's thread.
std::string callsOfTheReader(const char* when)
{
    std::lock_guard lock(watch().mutex);
    return fmt::format("|{} the reader was called {} times, {} on the consumer's thread", when, watch().calls,
                       watch().onConsumer);
}

/// Where the images of the item are held: in memory, on the GPU.
std::string devicesOf(const DataItem& item)
{
    std::string out = "|devices";
    for (const auto& [name, element] : item.elements())
        if (const auto* set = element ? dynamic_cast<const SharedImageSet*>(element->content().get()) : nullptr)
            for (int f = 0; f < set->size(); ++f)
                out += fmt::format(" {}{}", set->get(f)->hasMem() ? "memory" : "", set->get(f)->hasGl() ? "+GPU" : "");
    return out;
}

/// Runs the step on the sweep's items or, by name, on another input: "two inputs" (two readers before the step),
/// "named output" (a step after it that takes its output by the name "named"), "log" (what the run logs, from
/// information on, in the fingerprint, over one pass), "chart" (the pipeline's tree as `pipeline --mermaid` draws it,
/// without its items), "files" (the files written as the pipeline is built and as it gives its items), "watched" (the
/// sweep's items read by a reader that tells how they come: how often it was called, on the consumer's thread or
/// another, as the pipeline was built and in each pass, and before the first item of a pass was taken; how the
/// image set of each item taken was made, on which thread; and where its images are held).
Outcome runPipeline(const std::string& name, const Settings& settings, const std::string& input)
{
    if (!input.empty() && input != "two inputs" && input != "named output" && input != "log" && input != "chart" &&
        input != "files" && input != "watched" && input.rfind(below, 0) != 0)
        throw std::runtime_error("no input of pipeline steps is named " + input);
    const bool watching = input == "watched";
    if (watching)
        startWatching();
    // The files written as the pipeline is built, and those written as it gives its items.
    const bool files = input == "files";
    const auto watched = [files](std::string& written, const std::function<void()>& run) {
        if (files)
            written += filesWrittenBy(run);
        else
            run();
    };
    std::string writtenAtBuild, writtenInPasses;
    Outcome outcome;
    outcome.messages = messagesOf([&] {
        const auto tree = PropertiesYAML::createFromString(pipelineText(name, settings, input));
        if (!tree)
        {
            outcome.refusal = "the YAML text does not read";
            return;
        }
        Dataset dataset(false);
        try
        {
            watched(writtenAtBuild,
                    [&] { dataset.buildPipeline(propertyToDataLoaderSpecs(*tree), Phase::Training); });
        }
        catch (const std::exception& e)
        {
            outcome.refusal = e.what();
            return;
        }
        outcome.made = true;
        if (watching)
            outcome.fingerprint += callsOfTheReader("as the pipeline was built");
        // The chart is the tree, which the pipeline draws before it gives an item.
        if (input == "chart")
        {
            std::ostringstream chart;
            if (dataset.root())
                debugMermaidOutput(*dataset.root(), chart);
            outcome.fingerprint = "|chart " + chart.str();
            outcome.ran = true;
            return;
        }
        // Two passes, the second after a reset, which a shuffling cache orders anew; what a step logs shows in one.
        try
        {
            watched(writtenInPasses, [&] {
                for (int pass = 0; pass < (input == "log" ? 1 : 2); ++pass)
                {
                    for (int taken = 0; taken < 20; ++taken)
                    {
                        std::optional<DataItem> item = dataset.next();
                        if (!item)
                            break;
                        if (watching)
                            outcome.fingerprint += (taken == 0 ? firstTaken(dataset) : "") + devicesOf(*item);
                        outcome.fingerprint += fmt::format("|item {}.{}", pass, taken) + fingerprint(*item);
                    }
                    // Before the reset, after which a prefetch fetches again on its own.
                    if (watching)
                        outcome.fingerprint += callsOfTheReader("in the pass");
                    dataset.reset();
                }
            });
            outcome.ran = true;
        }
        catch (const std::exception& e)
        {
            outcome.fingerprint += std::string("|threw ") + e.what();
            outcome.failures = e.what();
        }
    }, input == "log" ? Log::Info : Log::Warning);
    // Each run caches into a folder of its own, which its messages name as the word that stands for it.
    const std::string caches = sweepFolder() + "/cache";
    for (std::string& message : outcome.messages)
        for (size_t at = message.find(caches); at != std::string::npos; at = message.find(caches, at))
        {
            size_t end = at + caches.size();
            while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])))
                ++end;
            message.replace(at, end - at, "DISK_CACHE");
        }
    if (input == "log")
        for (std::string& message : outcome.messages)
        {
            message = withTimesMasked(message);
            outcome.fingerprint += "|logged " + message;
        }
    if (files)
        outcome.fingerprint += "|at build" + writtenAtBuild + "|in the passes" + writtenInPasses;
    return outcome;
}

/// The loaders that `keys` shows by their form alone, whose keys are blocks that --set cannot give.
bool shownByForm(const std::string& name)
{
    return name == "preprocess" || name == "sample" || name == "map" || name == "filesystem";
}

/// The step's loader as the pipeline makes it with the settings: what `keys` prints for it (its configuration, with
/// the keys that it and every step read by their code as the settings give them, and without those it prints as not
/// used), and the keys that it prints as not used; nothing where it is not made.
std::optional<std::pair<Properties, std::vector<std::string>>> printedStep(const std::string& name,
                                                                          const Settings& settings)
{
    std::optional<std::pair<Properties, std::vector<std::string>>> printed;
    messagesOf([&] {
        const auto tree = PropertiesYAML::createFromString(pipelineText(name, settings));
        if (!tree)
            return;
        Dataset dataset(false);
        try
        {
            dataset.buildPipeline(propertyToDataLoaderSpecs(*tree), Phase::Training,
                                  [&](const DataLoaderSpecs& spec, const DataLoader& loader) {
                                      if (spec.name != name)
                                          return;
                                      std::vector<std::string> readByCode = keyNames(pipelineStepKeys());
                                      for (std::string& key : keyNames(loader.keysReadByCode()))
                                          readByCode.push_back(std::move(key));
                                      std::vector<std::string> unused;
                                      for (const EffectCondition& condition :
                                           effectConditions(loader.parameters(), loader.keysReadByCode()))
                                          if (condition.never)
                                              unused.push_back(condition.key);
                                      Properties keys =
                                          withKeysGiven(loader.configuration(), spec.properties, readByCode);
                                      // Those that take no effect in its state, and were not given, are comments.
                                      for (std::string& key : keysWithoutEffectUnlessGiven(
                                               keys, spec.properties,
                                               [&](const Properties& alone) {
                                                   return settingsWithoutEffect(&alone, loader.parameters(),
                                                                                loader.keysReadByCode());
                                               },
                                               loader.parameters()))
                                          unused.push_back(std::move(key));
                                      printed.emplace(std::move(keys), std::move(unused));
                                  });
        }
        catch (const std::exception&)
        {
        }
    });
    return printed;
}

/// The keys of the loader of the step, made as the pipeline makes it: its parameters, the keys that it reads by its
/// own code and those of every step.
std::vector<SweptKey> loaderKeys(const std::string& name, const Settings& base, const PipelineNeeds& need,
                                 std::string& fault)
{
    std::vector<SweptKey> keys;
    std::set<std::string> seen;
    const auto valuesOf = [&](const std::string& key, std::vector<std::string> derived) {
        if (const auto given = need.values.find(key); given != need.values.end())
            return given->second;
        return derived;
    };
    bool found = false;
    const std::vector<std::string> messages = messagesOf([&] {
        const auto tree = PropertiesYAML::createFromString(pipelineText(name, base));
        Dataset dataset(false);
        try
        {
            dataset.buildPipeline(
                propertyToDataLoaderSpecs(*tree), Phase::Training,
                [&](const DataLoaderSpecs& spec, const DataLoader& loader) {
                    if (spec.name != name)
                        return;
                    found = true;
                    const Properties written = loader.configuration();
                    for (const ParameterBase* parameter : loader.parameters())
                    {
                        if (!seen.insert(parameter->name()).second)
                            continue;
                        // A switch of the log or of the threads selects no mode of the
                        // others.
                        const bool mode = (parameter->valueDescription() == "true or false" ||
                                           written.paramAttribute(parameter->name(), "values")) &&
                                          parameter->name() != "verbose" && parameter->name() != "make_exclusive_cpu" &&
                                          parameter->name() != "sync_gl";
                        // A seed is swept in every mode, whose draws it may seed or not.
                        keys.push_back({parameter->name(),
                                        valuesOf(parameter->name(), derivedValues(*parameter, written)), mode,
                                        parameter->name() == "seed", parameter->name() == "apply_to"});
                    }
                    for (const KeyShape& key : loader.keysReadByCode())
                        if (seen.insert(key.key).second)
                            keys.push_back({key.key,
                                            valuesOf(key.key,
                                                     key.key == "seed"
                                                         ? std::vector<std::string>{"2", "3", "5"}
                                                         : derivedValues(key.what, written.paramText(key.key))),
                                            false, key.key == "seed", key.key == "name"});
                });
        }
        catch (const std::exception&)
        {
        }
    });
    if (!found)
    {
        fault = fmt::format("loader {} cannot be made with {}: {}", name, base.text(), fmt::join(messages, " / "));
        return {};
    }
    // The keys of every step: a phase that leaves it out, its input and the name of its output.
    static const std::map<std::string, std::vector<std::string>> stepValues = {{"phase", {"validation"}},
                                                                               {"inputs", {"[first]"}},
                                                                               {"output", {"named"}}};
    for (const KeyShape& key : pipelineStepKeys())
        if (seen.insert(key.key).second)
            keys.push_back({key.key,
                            valuesOf(key.key,
                                     stepValues.count(key.key) ? stepValues.at(key.key) : std::vector<std::string>{}),
                            false, false, true});
    return keys;
}

/// Where a loader hands the keys of its step on to an object that it makes (PipelineNeeds::handsItsKeysOn), the keys
/// that the steps of every other loader read, given to it: each changes the result or is named, and none that changes
/// it is named as without effect. Among them are those that the loader takes away before it hands the rest on.
void sweepKeysHandedOn(const Subject& subject, Report& report)
{
    std::map<std::string, std::string> others;
    for (const Subject& other : report.subjects)
        if (other.family == subject.family && other.name != subject.name)
            for (const SweptKey& key : other.keys)
                if (!key.values.empty() && !others.count(key.name))
                    others.emplace(key.name, key.values.front());
    for (const SweptKey& own : subject.keys)
        others.erase(own.name);
    for (const KeyShape& key : pipelineStepKeys())
        others.erase(key.key);
    const Outcome reference = subject.run(subject.base);
    for (const auto& entry : others)
    {
        // References, not a structured binding: the lambda below takes the key, which older clang does not allow.
        const std::string& key = entry.first;
        const std::string& value = entry.second;
        const Outcome given = subject.run(subject.base.with({{key, value}}));
        ++report.pairs;
        if (!given.made)
            continue;
        const bool told = std::any_of(given.messages.begin(), given.messages.end(), [&](const std::string& message) {
            return names(message, key) ||
                   std::find(reference.messages.begin(), reference.messages.end(), message) == reference.messages.end();
        });
        if (given.fingerprint == reference.fingerprint && !told)
            report.silent.push_back({subject.family, subject.name, key, value, "a step given another loader's key",
                                     {subject.base}, {""}});
        else if (given.fingerprint != reference.fingerprint && namedWithoutEffect(given, key))
            report.namedButChanged.push_back(fmt::format("{} {}: '{}: {}', a key of another loader, is named as "
                                                         "without effect, yet changes the result",
                                                         subject.family, subject.name, key, value));
    }
}

/// The steps below a loader whose seeds it may seed anew, each with a seed of its own: a loader's own ("seed", that of
/// a shuffle and of a sample step), a sampler's in a sample step that gives none, in one that gives another and in one
/// that gives the same, an operation's inside a choice of a preprocess step.
const std::vector<std::pair<std::string, std::string>>& seededBelow()
{
    static const std::vector<std::pair<std::string, std::string>> steps = {
        {"shuffle", "- shuffle: {shuffle_buffer: 4, seed: SEED, output: first}\n"},
        {"sample", "- sample: {sampler_set: [{RandomROISampler: {roi_size: [3, 3, 1], seed: SEED}}], output: first}\n"},
        {"seeded sample",
         "- sample: {seed: SEED, sampler_set: [{RandomROISampler: {roi_size: [3, 3, 1]}}], output: first}\n"},
        {"seeded sample with a seeded sampler",
         "- sample: {seed: 7, sampler_set: [{RandomROISampler: {roi_size: [3, 3, 1], seed: SEED}}], output: first}\n"},
        {"sample seeded as its seeded sampler",
         "- sample: {seed: SEED, sampler_set: [{RandomROISampler: {roi_size: [3, 3, 1], seed: SEED}}], output: "
         "first}\n"},
        {"preprocess",
         "- preprocess: {operation_sequence: [{RandomChoice: {operations: [{RandomAddRandomNoise: {type: uniform, "
         "intensity_range: [0, 5], seed: SEED}}]}}], output: first}\n"},
        {"preprocess of one operation",
         "- preprocess: {operation_sequence: [{RandomAddRandomNoise: {type: uniform, intensity_range: [0, 5], seed: "
         "SEED}}], output: first}\n"},
    };
    return steps;
}

/// Every loader, seeded, above steps that hold seeds of their own (seededBelow()): where the seed below changes
/// nothing, the loader's seed or that of the step below replaced it, and a warning names what it seeded anew, as a
/// sequence names an operation that it seeds anew ("... was already seeded with a different value - overriding!"), or
/// the seed where it is given as without effect; where it changes the result, no warning says so.
void sweepSeedsBelow(const std::vector<std::string>& loaders, Report& report)
{
    const auto overridden = [](const Outcome& run) {
        return std::any_of(run.messages.begin(), run.messages.end(), [](const std::string& message) {
            return message.find("was already seeded with a different value") != std::string::npos ||
                   message.find("Parameter 'seed' of step 1 (RandomROISampler) was specified but not used") !=
                       std::string::npos;
        });
    };
    for (const std::string& name : loaders)
    {
        const auto found = pipelineNeeds().find(name);
        const Settings settings =
            (found == pipelineNeeds().end() ? Settings() : found->second.base).with({{"seed", "3"}});
        for (const auto& [step, text] : seededBelow())
        {
            std::vector<Outcome> runs;
            for (const char* seed : {"2", "5"})
            {
                std::string steps = text;
                for (size_t at = steps.find("SEED"); at != std::string::npos; at = steps.find("SEED"))
                    steps.replace(at, 4, seed);
                runs.push_back(runPipeline(name, settings, below + steps));
                ++report.pairs;
            }
            if (!runs[0].made || !runs[0].ran || !runs[1].made || !runs[1].ran)
            {
                report.faults.push_back(fmt::format("pipeline step {} with {} cannot run above a {} step: {}{}", name,
                                                    settings.text(), step, runs[0].refusal, runs[0].failures));
                continue;
            }
            const std::string key = "the seed of a " + step + " step below it";
            // An operation strict about unexpected behaviour refuses its own seed that another replaces, and keeps
            // one that acts.
            if (const size_t at = text.find("seed: SEED}"); at != std::string::npos && text.find("Random") < at)
            {
                std::string steps = text;
                steps.replace(at, 11, "seed: 5, error_on_unexpected_behaviour: true}");
                for (size_t other = steps.find("SEED"); other != std::string::npos; other = steps.find("SEED"))
                    steps.replace(other, 4, "5");
                const Outcome strict = runPipeline(name, settings, below + steps);
                ++report.pairs;
                const bool refused = !strict.made || !strict.ran;
                if (runs[0].fingerprint == runs[1].fingerprint && overridden(runs[1]) && !refused)
                    report.faults.push_back(fmt::format("pipeline step {} with {}: {}, replaced and named, is not "
                                                        "refused by its strict operation",
                                                        name, settings.text(), key));
                else if (runs[0].fingerprint != runs[1].fingerprint &&
                         (refused || strict.fingerprint != runs[1].fingerprint))
                    report.faults.push_back(fmt::format("pipeline step {} with {}: {}, which acts, is refused or "
                                                        "changed by its strict operation: {}{}",
                                                        name, settings.text(), key, strict.refusal, strict.failures));
            }
            if (runs[0].fingerprint == runs[1].fingerprint && !overridden(runs[1]))
                report.silent.push_back({"pipeline step", name, key, "5", settings.text(), {settings}, {""}});
            else if (runs[0].fingerprint != runs[1].fingerprint && overridden(runs[1]))
                report.namedButChanged.push_back(fmt::format("pipeline step {} with {}: {} is named as seeded anew, "
                                                             "yet changes the result",
                                                             name, settings.text(), key));
        }
    }
}

} // namespace

void registerPipelineHelpers()
{
    auto& maps = Singleton<MapFunctionRegistry>::instance();
    maps.registerItem("sweep_add",
                      std::make_unique<MapFunction>([](DataItem& item) { item.set("added", KeypointSet()); }));
    maps.registerItem("sweep_double",
                      std::make_unique<MapFunction>([](DataItem& item) { item.set("doubled", KeypointSet()); }));
    auto& filters = Singleton<FilterFunctionRegistry>::instance();
    const auto numberOf = [](const DataItem& item) {
        const auto* points = dynamic_cast<const KeypointSet*>(item.get("index")->content().get());
        return static_cast<int>(points->keypoints.at(0).at(0).at(0).x());
    };
    filters.registerItem("sweep_odd", std::make_unique<FilterFunction>([numberOf](const DataItem& item) {
                             return numberOf(item) % 2 == 1;
                         }));
    filters.registerItem("sweep_small", std::make_unique<FilterFunction>([numberOf](const DataItem& item) {
                             return numberOf(item) < 3;
                         }));

    auto& readers = Singleton<ReaderFactory>::instance();
    readers.registerType<NumberedItems>("sweep_items",
                                        [](const Properties&) { return std::make_unique<NumberedItems>(0); });
    readers.registerType<NumberedItems>("sweep_other_items",
                                        [](const Properties&) { return std::make_unique<NumberedItems>(1); });
    readers.registerType<NumberedItems>("sweep_frame_items",
                                        [](const Properties&) { return std::make_unique<NumberedItems>(0, 3); });
    readers.registerType<NumberedItems>("sweep_gap_items",
                                        [](const Properties&) { return std::make_unique<NumberedItems>(0, 1, true); });
    readers.registerType<NumberedItems>("sweep_watched_items", [](const Properties&) {
        return std::make_unique<NumberedItems>(0, 1, false, true);
    });
    // A cache that keeps its items as bytes loads the sets' records again.
    DataComponentFactory::get().registerComponent<MadeHow>();
}

void unregisterPipelineHelpers()
{
    auto& readers = Singleton<ReaderFactory>::instance();
    auto& maps = Singleton<MapFunctionRegistry>::instance();
    auto& filters = Singleton<FilterFunctionRegistry>::instance();
    for (const char* name :
         {"sweep_items", "sweep_other_items", "sweep_frame_items", "sweep_gap_items", "sweep_watched_items"})
        readers.unregisterType(name);
    DataComponentFactory::get().unregisterComponent(MadeHow().id());
    for (const char* name : {"sweep_add", "sweep_double"})
        maps.unregisterItem(name);
    for (const char* name : {"sweep_odd", "sweep_small"})
        filters.unregisterItem(name);
}

void sweepPipelines(Report& report)
{
    auto& readers = Singleton<ReaderFactory>::instance();
    static const PipelineNeeds none;
    std::vector<std::string> names = Singleton<LoaderFactory>::instance().availableTypes();
    // The readers of the registry, but for the sweep's own.
    for (const std::string& name : readers.availableTypes())
        if (name.rfind("sweep_", 0) != 0)
        {
            if (!isReader(name))
                report.faults.push_back("reader " + name + ": no files to read are given to it");
            else
                names.push_back(name);
        }
    std::vector<size_t> handsOn;
    for (const std::string& name : names)
    {
        if (!swept(name))
            continue;
        const auto found = isReader(name) ? readerNeeds().find(name) : pipelineNeeds().find(name);
        const PipelineNeeds& need =
            found == (isReader(name) ? readerNeeds() : pipelineNeeds()).end() ? none : found->second;
        Subject subject;
        subject.family = "pipeline step";
        subject.name = name;
        subject.base = need.base;
        std::string fault;
        subject.keys = loaderKeys(name, subject.base, need, fault);
        if (!fault.empty())
        {
            report.faults.push_back(fault);
            continue;
        }
        subject.run = [name](const Settings& settings) { return runPipeline(name, settings, {}); };
        subject.runOn = [name](const Settings& settings, const std::string& input) {
            return runPipeline(name, settings, input);
        };
        if (!shownByForm(name))
        {
            subject.printedUnused = [name](const Settings& settings) {
                const auto printed = printedStep(name, settings);
                return printed ? printed->second : std::vector<std::string>{};
            };
            subject.runPrinted = [name](const Settings& settings,
                                        const std::string& input) -> std::optional<Outcome> {
                const auto printed = printedStep(name, settings);
                const std::optional<Settings> given =
                    printed ? printedSettings(name, printed->first, printed->second) : std::nullopt;
                if (!given)
                    return std::nullopt;
                // A cache folder of the run that made it is one of a run of its own again.
                Settings own = *given;
                if (const std::string* location = given->find("location");
                    location && location->rfind(sweepFolder() + "/cache", 0) == 0)
                    own.set("location", location->find("_OTHER") == std::string::npos ? "DISK_CACHE"
                                                                                       : "DISK_CACHE_OTHER");
                return runPipeline(name, own, input);
            };
        }
        subject.combinedModes = need.modes;
        sweep(subject, report);
        if (need.handsItsKeysOn)
            handsOn.push_back(report.subjects.size() - 1);
    }
    for (size_t index : handsOn)
        sweepKeysHandedOn(report.subjects[index], report);
    std::vector<std::string> loaders;
    for (const std::string& name : names)
        if (!isReader(name) && swept(name))
            loaders.push_back(name);
    sweepSeedsBelow(loaders, report);
}

} // namespace Ravelith::ML::KeySweep

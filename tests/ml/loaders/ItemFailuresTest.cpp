// An item of a pipeline fails by its own error alone, wherever a pipeline file puts the loaders: every loader of the
// loader factory, after either reader, directly or behind a cache or a prefetch, in each of its modes, over a source
// whose row k fails (its file missing, a later cloud of a keypoint set mapped, a row that holds a mesh). The pipeline
// is run as the host runs it: built, then item after item, each watched for the errors logged while it is handed out,
// and every error that reaches no item failing the run. The run is refused at build naming row k's file, or it hands
// out whole items only, exactly those that the same pipeline hands out before row k's turn when row k is whole, and
// fails at row k's turn naming row k's file (or drops row k and fails naming it once the others are out).
#include "ReaderTestUtils.h"

#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/loaders/Dataset.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Data/Mesh.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

// A named namespace: the files of a folder's tests are compiled together.
namespace ItemFailuresTesting {

/// How row k of the source fails.
enum class Failure
{
    MissingFile,
    LaterCloud,
    MeshRow,
};

enum class Reader
{
    Filesystem,
    Datalist,
};

constexpr int kRows = 4;
/// The row that fails.
constexpr int kFailing = 2;
/// The items that a run asks for, as `pipeline --take` does.
constexpr int kTake = 12;

/// A loader of the factory with the settings of each of its modes that the runs use, or why it is left out.
struct LoaderRow
{
    std::string name;
    std::vector<std::string> modes;
    std::string leftOutBecause = {};
};

const std::vector<LoaderRow>& loaderRows()
{
    // Each mode is the text of the step's keys, as a flow mapping holds them.
    static const std::vector<LoaderRow> rows = {
        {"batch", {"batch_size: 2", "batch_size: 3, pad: true, overlap: 1"}},
        {"repeat", {"num_epoch_repetitions: 2", "num_epoch_repetitions: 1, num_item_repetitions: 2"}},
        {"randomize", {"buffer_size: 3, seed: 4", "buffer_size: 2, num_item_repetitions: 2, seed: 1"}},
        {"shuffle", {"shuffle_buffer: 2, seed: 1", "shuffle_buffer: -1, seed: 3"}},
        {"map",
         {"map_function_key: item_failures_same", "map_function_key: item_failures_same, num_parallel_calls: 2",
          "map_function_key: item_failures_needs_z", "map_function_key: item_failures_needs_z, num_parallel_calls: 2"}},
        {"filter", {"filter_function_key: item_failures_with_z"}},
        {"filter_empty_element_content", {"apply_to: [image, z]"}},
        {"interleave", {"mode: Alternate, reset: Smallest"}},
        {"split", {"num_items: -1"}},
        {"preprocess", {"operation_sequence: [{Clip: {min: 0, max: 30, apply_to: [image]}}]"}},
        {"sample", {"sampler_set: [{RandomROISampler: {roi_size: [2, 2, 1]}}]"}},
        {"cache", {"lazy: false", "lazy: true", "lazy: true, num_threads: 2", "lazy: false, compression_mode: All"}},
        {"memory_cache", {"lazy: false", "lazy: true, num_threads: 2, compression_mode: All"}},
        {"disk_cache", {"location: DISK_CACHE, lazy: false", "location: DISK_CACHE, lazy: true"}},
        {"prefetch", {"prefetch_size: 1", "prefetch_size: 3"}},
    };
    return rows;
}

/// A step that a pipeline file may put between the reader and the loader: where, the loader and its keys.
struct Position
{
    std::string where;
    std::string loader;
    std::string keys;
};

const std::vector<Position>& positions()
{
    static const std::vector<Position> steps = {
        {"after the reader", "", ""},
        {"after an eager cache", "memory_cache", "lazy: false"},
        {"after a lazy cache on threads", "memory_cache", "lazy: true, num_threads: 2"},
        {"after a prefetch", "prefetch", "prefetch_size: 2"},
    };
    return steps;
}

/// The readers of the factory that are the sources of the runs, or why one is left out.
const std::map<std::string, std::string>& readerRows()
{
    static const std::map<std::string, std::string> rows = {{"filesystem", ""}, {"datalist", ""}};
    return rows;
}

/// What a run gave, as the host's `pipeline` command meets it.
struct Outcome
{
    /// Why the pipeline was refused at build; empty when it was built.
    std::string refused;
    /// The rows of the items handed out, frame by frame, in order; an item without an image or z is "not whole".
    std::vector<std::string> written;
    /// The item that failed (counted from 1) and why: the exception and the errors logged with the item.
    int failedAt = 0;
    std::string failure;
    /// The rows of the item that failed, when one was handed out: an item that fails is never whole.
    std::string failedItem;
    /// Errors that reached no item.
    std::vector<std::string> stray;

    bool failed() const { return !refused.empty() || failedAt > 0 || !stray.empty(); }
};

/// The rows of an item: the first coordinate of the keypoint of each frame of z; "not whole" without an image or z.
std::string rowsOf(const DataItem& item)
{
    const auto* z = dynamic_cast<const KeypointsElement*>(item.get("z"));
    if (!z || !item.contains("image"))
        return fmt::format("not whole ({})", fmt::join(Testing::elementNames(item), ", "));
    std::vector<int> rows;
    for (const auto& frame : z->keypoints()->keypoints)
        rows.push_back(frame.empty() || frame.front().empty() ? -1 : static_cast<int>(frame.front().front().x()));
    return fmt::format("{}", fmt::join(rows, "+"));
}

class ItemFailures : public ReaderTest
{
protected:
    ItemFailures()
    {
        registerPipelineFamiliesOnce();
        Log::setConsoleOutput(false);
        Singleton<MapFunctionRegistry>::instance().registerItem("item_failures_same",
                                                                std::make_unique<MapFunction>([](DataItem&) {}));
        // Fails on an item that lacks what its row maps: the failure comes with what reading the item logged.
        Singleton<MapFunctionRegistry>::instance().registerItem(
            "item_failures_needs_z", std::make_unique<MapFunction>([](DataItem& item) {
                if (!item.contains("z"))
                    throw DataLoaderException("the item holds no z");
            }));
        Singleton<FilterFunctionRegistry>::instance().registerItem(
            "item_failures_with_z",
            std::make_unique<FilterFunction>([](const DataItem& item) { return item.contains("z"); }));
    }
    ~ItemFailures() override
    {
        Singleton<MapFunctionRegistry>::instance().unregisterItem("item_failures_same");
        Singleton<MapFunctionRegistry>::instance().unregisterItem("item_failures_needs_z");
        Singleton<FilterFunctionRegistry>::instance().unregisterItem("item_failures_with_z");
        Log::setConsoleOutput(true);
    }

    /// The file of z of a row: a keypoint set "kp" and one "kq", each of one frame whose keypoint is at the row, as
    /// `process` stores them (one point cloud per set), or the failing row's file.
    std::string zFile(int row, std::optional<Failure> failure)
    {
        static const char* const kinds[] = {"missing", "later-cloud", "mesh"};
        const std::string file =
            path(fmt::format("z{}{}.vkt", row, failure ? std::string("-") + kinds[static_cast<int>(*failure)] : ""));
        if (failure == Failure::MissingFile)
            return file;
        if (Filesystem::File(file).exists())
            return file;
        OwningDataList objects;
        if (failure == Failure::MeshRow)
            objects.add(std::make_unique<Mesh>("seg"));
        else
        {
            DataItem item;
            const auto at = [row](int frame) { return KeypointSet::Table::value_type{{Eigen::Vector3d(row, frame, 0)}}; };
            if (failure == Failure::LaterCloud)
                item.set("kp", KeypointSet(KeypointSet::Table{at(0), at(1)}));
            else
            {
                item.set("kp", KeypointSet(KeypointSet::Table{at(0)}));
                item.set("kq", KeypointSet(KeypointSet::Table{at(0)}));
            }
            objects = Conversion::dataItemToDataList(item, {});
        }
        EXPECT_TRUE(RavelithFile(Filesystem::Path(file)).save(objects.dataListView())) << file;
        return file;
    }

    /// The reader's step of rows first … last, of which `failing` (when given) fails as `failure` does. z is index 0 of
    /// its file, or index 1 (the set kq) where a later cloud of a set fails.
    std::string sourceStep(Reader source, Failure failure, int first, int last, int failing, const std::string& output)
    {
        std::vector<std::string> images, zs;
        for (int row = first; row <= last; ++row)
        {
            images.push_back(image(fmt::format("image{}.img", row), 4));
            zs.push_back(zFile(row, row == failing ? std::optional<Failure>(failure) : std::nullopt));
        }
        if (source == Reader::Datalist)
        {
            std::string list = "image\tz\n";
            for (std::size_t i = 0; i < images.size(); ++i)
                list += images[i] + "\t" + zs[i] + "\n";
            const std::string file = write(fmt::format("list-{}-{}-{}-{}.txt", first, last, failing,
                                                       static_cast<int>(failure)),
                                           list);
            return fmt::format("- datalist: {{path: '{}', output: {}}}\n", file, output);
        }
        return fmt::format("- filesystem:\n"
                           "    output: {}\n"
                           "    sources:\n"
                           "      - a: {{files: ['{}'], mapping: {{0: image}}}}\n"
                           "      - b: {{files: ['{}'], mapping: {{{}: z}}}}\n",
                           output, fmt::join(images, "', '"), fmt::join(zs, "', '"),
                           failure == Failure::LaterCloud ? 1 : 0);
    }

    /// The pipeline file: the reader of rows 1 … last (row `failing` failing), the step of the position, a second
    /// reader of whole rows for a loader that interleaves, and the loader in the mode.
    std::string pipelineText(Reader source, Failure failure, int last, int failing, const Position& position,
                             const LoaderRow& loader, std::string mode)
    {
        std::string text = sourceStep(source, failure, 1, last, failing, "source");
        std::string input = "source";
        if (!position.loader.empty())
        {
            text += fmt::format("- {}: {{inputs: [source], output: positioned, {}}}\n", position.loader, position.keys);
            input = "positioned";
        }
        if (loader.name == "interleave")
        {
            text += sourceStep(source, failure, 11, 10 + kRows, 0, "other");
            input += ", other";
        }
        static int caches = 0;
        if (const std::size_t at = mode.find("DISK_CACHE"); at != std::string::npos)
            mode.replace(at, 10, "'" + path(fmt::format("cache{}", ++caches)) + "'");
        text += fmt::format("- {}: {{inputs: [{}], output: last, {}}}\n", loader.name, input, mode);
        return text;
    }

    /// Runs the pipeline as the host's `pipeline --take` does.
    Outcome run(const std::string& text)
    {
        // A loader that asks a failing input again and again would never end: the run fails instead.
        const Watchdog watchdog(300);
        Outcome outcome;
        log.clear();
        std::multiset<std::string> watched;
        const auto watch = [&](const Log::ThreadScope& scope) {
            std::vector<std::string> texts;
            for (const Log::Entry& entry : scope.entries())
            {
                watched.insert(entry.text);
                texts.push_back(entry.text);
            }
            return texts;
        };
        {
            Dataset dataset(false);
            const auto tree = PropertiesYAML::createFromString(text);
            if (!tree)
            {
                outcome.refused = "the pipeline file does not read";
                return outcome;
            }
            {
                const Log::ThreadScope build;
                try
                {
                    dataset.buildPipeline(propertyToDataLoaderSpecs(*tree), Phase::Training);
                }
                catch (const std::exception& e)
                {
                    outcome.refused = e.what();
                }
                const std::vector<std::string> errors = watch(build);
                if (outcome.refused.empty() && !errors.empty())
                    outcome.refused = errors.front();
            }
            for (int k = 1; k <= kTake && outcome.refused.empty(); ++k)
            {
                const Log::ThreadScope itemErrors;
                std::optional<DataItem> item;
                std::string thrown;
                try
                {
                    item = dataset.next();
                }
                catch (const std::exception& e)
                {
                    thrown = e.what();
                }
                const std::vector<std::string> errors = watch(itemErrors);
                if (!thrown.empty() || !errors.empty() || (item && item->failure()))
                {
                    outcome.failedAt = k;
                    outcome.failure = fmt::format("{} | {}", thrown, fmt::join(errors, " | "));
                    if (item)
                        outcome.failedItem = rowsOf(*item);
                    break;
                }
                if (!item)
                    break;
                outcome.written.push_back(rowsOf(*item));
            }
        }
        // The loaders' threads have ended with the dataset: every error has reached the log.
        for (const Log::Entry& entry : log.entries())
        {
            if (entry.level < Log::Error)
                continue;
            if (const auto found = watched.find(entry.text); found != watched.end())
                watched.erase(found);
            else
                outcome.stray.push_back(entry.text);
        }
        return outcome;
    }
};

std::string describe(const Outcome& outcome)
{
    return fmt::format("refused [{}], written [{}], failed at {} [{}], stray [{}]", outcome.refused,
                       fmt::join(outcome.written, ", "), outcome.failedAt, outcome.failure,
                       fmt::join(outcome.stray, " | "));
}

/// Whether the text names the file.
bool names(const std::string& text, const std::string& file)
{
    return text.find(file) != std::string::npos;
}

} // namespace ItemFailuresTesting

using namespace ItemFailuresTesting;

TEST_F(ItemFailures, EveryLoaderFailsTheItemThatFailedAloneWhereverThePipelinePutsIt)
{
    // The table covers the factories whole, both ways: a loader or reader added later needs a row.
    std::vector<std::string> tabled, tabledReaders;
    for (const LoaderRow& row : loaderRows())
        tabled.push_back(row.name);
    for (const auto& [name, leftOut] : readerRows())
        tabledReaders.push_back(name);
    std::vector<std::string> faults = rowsMissedOrStray(tabled, registrableNames(loaderFamily()), "loader");
    for (const std::string& fault : rowsMissedOrStray(tabledReaders, registrableNames(readerFamily()), "reader"))
        faults.push_back(fault);

    const std::vector<std::pair<Reader, Failure>> sources = {
        {Reader::Filesystem, Failure::MissingFile},
        {Reader::Filesystem, Failure::LaterCloud},
        {Reader::Filesystem, Failure::MeshRow},
        {Reader::Datalist, Failure::MissingFile},
        {Reader::Datalist, Failure::MeshRow},
    };
    static const char* const failureNames[] = {"a missing file", "a later cloud mapped", "a mesh row"};
    int runs = 0;
    for (const LoaderRow& loader : loaderRows())
    {
        if (!loader.leftOutBecause.empty())
            continue;
        for (const Position& position : positions())
            for (const std::string& mode : loader.modes)
                for (const auto& [source, failure] : sources)
                {
                    const std::string what =
                        fmt::format("{} ({}) {}, {} from the {} reader", loader.name, mode, position.where,
                                    failureNames[static_cast<int>(failure)],
                                    source == Reader::Datalist ? "datalist" : "filesystem");
                    // The same pipeline with row k whole. Where row k's reading throws, the source ends at row k: a
                    // loader that reads ahead asks the input no further than a failure, which may come again at the
                    // same row, and what it hands out before row k's turn does not depend on what comes after it.
                    const Outcome whole = run(pipelineText(
                        source, failure, failure == Failure::MissingFile ? kFailing : kRows, 0, position, loader, mode));
                    if (whole.failed())
                    {
                        faults.push_back(what + ", with row k whole: " + describe(whole));
                        continue;
                    }
                    const auto turn = std::find_if(whole.written.begin(), whole.written.end(), [](const std::string& rows) {
                        return rows.find(std::to_string(kFailing)) != std::string::npos;
                    });
                    const std::string file = zFile(kFailing, failure);
                    const Outcome outcome = run(pipelineText(source, failure, kRows, kFailing, position, loader, mode));
                    ++runs;
                    std::vector<std::string> wrong;
                    if (!outcome.failed())
                        wrong.push_back("it does not fail");
                    if (!outcome.refused.empty() && !names(outcome.refused, file))
                        wrong.push_back("it is refused without naming row k's file");
                    if (outcome.failedAt > 0 && !names(outcome.failure, file))
                        wrong.push_back("the failure does not name row k's file");
                    if (!outcome.failedItem.empty() && outcome.failedItem.find("not whole") == std::string::npos)
                        wrong.push_back("a whole item fails: " + outcome.failedItem);
                    for (const std::string& stray : outcome.stray)
                        if (!names(stray, file))
                            wrong.push_back("an error that reaches no item is not row k's: " + stray);
                    for (const std::string& rows : outcome.written)
                        if (rows.find("not whole") != std::string::npos ||
                            rows.find(std::to_string(kFailing)) != std::string::npos)
                            wrong.push_back("it hands out an item that is not whole: " + rows);
                    if (outcome.refused.empty() && turn != whole.written.end())
                    {
                        const std::vector<std::string> before(whole.written.begin(), turn);
                        const std::size_t kTurn = before.size() + 1;
                        if (!std::equal(before.begin(), before.end(), outcome.written.begin(),
                                        outcome.written.begin() + std::min(before.size(), outcome.written.size())) ||
                            outcome.written.size() < before.size())
                            wrong.push_back(fmt::format("the items before row k's turn are not [{}]",
                                                        fmt::join(before, ", ")));
                        // Row k fails at its turn, or is dropped there and fails the run once the others are out.
                        if (outcome.failedAt > 0 ? outcome.failedAt != static_cast<int>(kTurn)
                                                 : outcome.stray.empty())
                            wrong.push_back(fmt::format("row k does not fail at its turn, item {}", kTurn));
                    }
                    if (!wrong.empty())
                        faults.push_back(fmt::format("{}: {}; {}", what, fmt::join(wrong, "; "), describe(outcome)));
                }
    }
    EXPECT_GT(runs, 0);
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " runs fail:\n" << fmt::format("{}", fmt::join(faults, "\n"));
}

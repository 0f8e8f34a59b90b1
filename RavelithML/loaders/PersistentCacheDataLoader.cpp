#include <RavelithML/loaders/PersistentCacheDataLoader.h>

#include <RavelithML/data/ContainerFile.h>
#include <RavelithML/loaders/PipelineFolders.h>

#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <sys/stat.h>

namespace Ravelith::ML {

namespace fs = std::filesystem;

namespace {
/// Stands in the folder from the first file of a fill until the fill is complete: a folder that holds it holds a cache
/// whose filling was cut short (the process killed, the pass stopped) or goes on in another run, which no later run
/// takes for the whole input.
constexpr const char* kFillingMarker = ".filling";
/// What the mark holds where the fill reached the input's end, but the items or the end carried an error (an item
/// dropped below the cache, a row left out): the first error follows.
const std::string kFilledWithAnError = "An item of the input failed as the cache was filled: ";
/// What the mark holds while the files of an earlier cache are removed (a clearing, a reinit), where that earlier
/// cache left no mark of its own.
const std::string kBeingRemoved = "The files of an earlier cache were being removed";

/// The step name that makes this loader.
constexpr const char* kRegisteredName = "disk_cache";
/// What a hold of a cache's folder is for, as a second hold of it within the run is told.
constexpr const char* kHoldPurpose = "another disk_cache";

/// Whether the name is one this loader gives its files: "<n>.vkt", n decimal without sign or leading zeros.
bool isCacheFileName(std::string_view name)
{
    constexpr std::string_view suffix = ".vkt";
    if (name.size() <= suffix.size() || !name.ends_with(suffix))
        return false;
    const std::string_view number = name.substr(0, name.size() - suffix.size());
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return number == "0" || number.front() != '0';
}

/// Whether a file of the name is one of the loader's own: a cache file, or the mark of a fill.
bool isOwnFileName(std::string_view name)
{
    return name == kFillingMarker || isCacheFileName(name);
}

/// The absolute form of the path with links, "." and ".." resolved as far as it exists, without a trailing
/// separator.
fs::path resolved(const std::string& path)
{
    std::error_code ec;
    fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        result = fs::path(path).lexically_normal();
    if (result.has_relative_path() && !result.has_filename())
        result = result.parent_path();
    return result;
}

/// The entries of the folder whose extension is exactly the one given.
std::size_t countWithExtension(const std::vector<Filesystem::Path>& entries, const std::string& extension)
{
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const Filesystem::Path& p) {
        return p.extension() == extension;
    }));
}

/// With "reload_from_disk" the cache is filled, or taken over, when the loader is built, whatever "lazy" says.
void declareLazyEffect(AdvancedParameter<bool, DataLoader>& lazy, const AdvancedParameter<bool, DataLoader>& reload)
{
    lazy.addEffect({"used only without reload_from_disk: true", [&reload](const Properties&, const std::string&) {
                        return reload.value() ? std::string("with 'reload_from_disk: true' the cache is filled, or "
                                                            "taken over from the folder, when the loader is built")
                                              : std::string();
                    }});
}

} // namespace

PersistentCacheDataLoader::PersistentCacheDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs,
                                                     const Properties& properties)
    : DataLoader("PersistentCacheDataLoader", std::move(inputs), false)
    , p_location("location", std::string(), this, ParamRequired::Yes)
    , p_lazy(cacheLazyParameter(this))
    , p_reloadFromDisk("reload_from_disk", false, this, ParamRequired::No, "reload")
    , p_compressionMode(cacheCompressionModeParameter(this, DataItemCompressionMode::LabelsOnly))
    , p_shuffle(cacheShuffleParameter(this))
{
    declareLazyEffect(p_lazy, p_reloadFromDisk);
    checkInputIsFinite();
    // What came with the input's end waits for the end of the first pass; a consumer that stops at the count takes
    // it over.
    givesWhatWaitsAhead([this] { return std::exchange(m_endRecords, {}); });
    configure(&properties);
    init();
}

PersistentCacheDataLoader::PersistentCacheDataLoader(std::unique_ptr<DataLoader> input, const std::string& location,
                                                     bool lazy, bool reloadFromDisk,
                                                     DataItemCompressionMode compressionMode, bool shuffle,
                                                     bool verbose)
    : DataLoader("PersistentCacheDataLoader", std::move(input), verbose)
    , p_location("location", std::string(), this, ParamRequired::Yes)
    , p_lazy(cacheLazyParameter(this))
    , p_reloadFromDisk("reload_from_disk", false, this, ParamRequired::No, "reload")
    , p_compressionMode(cacheCompressionModeParameter(this, DataItemCompressionMode::LabelsOnly))
    , p_shuffle(cacheShuffleParameter(this))
{
    declareLazyEffect(p_lazy, p_reloadFromDisk);
    checkInputIsFinite();
    // What came with the input's end waits for the end of the first pass; a consumer that stops at the count takes
    // it over.
    givesWhatWaitsAhead([this] { return std::exchange(m_endRecords, {}); });
    p_location = location;
    p_lazy = lazy;
    p_reloadFromDisk = reloadFromDisk;
    p_compressionMode = compressionMode;
    p_shuffle = shuffle;
    init();
}

PersistentCacheDataLoader::PersistentCacheDataLoader(std::unique_ptr<DataLoader> input, const std::string& location,
                                                     bool lazy, bool reloadFromDisk, bool compress, bool shuffle,
                                                     bool verbose)
    : PersistentCacheDataLoader(std::move(input), location, lazy, reloadFromDisk,
                                compress ? DataItemCompressionMode::All : DataItemCompressionMode::None, shuffle,
                                verbose)
{
}

void PersistentCacheDataLoader::checkInputIsFinite()
{
    if (singleUnderlyingLoader().cardinality() == Cardinality::Infinite)
        throw DataLoaderException("Cannot use the persistent cache on a dataset with an infinite size");
}

bool PersistentCacheDataLoader::isRegisteredName(const std::string& name)
{
    return name == kRegisteredName;
}

Filesystem::HeldFolder PersistentCacheDataLoader::holdFolder(const std::string& location)
{
    // The folder belongs to the loader: a location that names a folder of everything else is refused.
    if (location.empty())
        throw DataLoaderException("PersistentCacheDataLoader: the cache location must not be empty");
    const fs::path folder = resolved(location);
    if (folder == folder.root_path() || folder == resolved(Filesystem::homeDirectory().string()))
        throw DataLoaderException("PersistentCacheDataLoader: refusing to use `" + location +
                                  "` as the cache location: it is the root or the home folder");
    Filesystem::HeldFolder held = Filesystem::HeldFolder::hold(Filesystem::Path(location), true, kHoldPurpose);
    switch (held.outcome())
    {
        case Filesystem::HeldFolder::Outcome::Held:
        case Filesystem::HeldFolder::Outcome::Unlocked: return held;
        case Filesystem::HeldFolder::Outcome::HeldByAnotherRun:
            if (held.heldByWriters())
                throw DataLoaderException(fmt::format(
                    "The cache folder '{}' is being written into by another command, which writes a file of its own "
                    "there{}: give this disk_cache another location, or run it once that command has ended (nothing "
                    "in the folder was touched)",
                    location, held.error().empty() ? std::string() : " (" + held.error() + ")"));
            throw DataLoaderException(fmt::format(
                "The cache folder '{}' is held by another live run as its own (its items, or a cache that it "
                "fills or serves from{}): give this disk_cache another location, or run it once that run has ended "
                "(nothing in the folder was touched)",
                location, held.error().empty() ? std::string() : "; " + held.error()));
        case Filesystem::HeldFolder::Outcome::HeldByThisRun:
            throw DataLoaderException(fmt::format("The cache folder '{}' is used by {} of this run: give each "
                                                  "disk_cache a folder of its own",
                                                  location, held.error()));
        case Filesystem::HeldFolder::Outcome::None:
        case Filesystem::HeldFolder::Outcome::Failed: break;
    }
    throw DataLoaderException(fmt::format("Cannot use '{}' as the cache folder: {}", location, held.error()));
}

namespace {

/// The files are reached through the folder held: one no longer at its path is not the one the user finds there.
void requireAtItsPath(const Filesystem::HeldFolder& folder, const std::string& location)
{
    if (folder.usable() && !folder.atItsPath())
        throw DataLoaderException(fmt::format("The cache folder '{}' was moved, removed or replaced while this run "
                                              "used it",
                                              location));
}

/// The names in the folder. One that cannot be read is not an empty folder: whatever the folder holds, a fill that
/// went on would leave it beside its own files.
std::vector<std::string> namesIn(const Filesystem::HeldFolder& folder)
{
    int error = 0;
    std::optional<std::vector<std::string>> names = folder.names(&error);
    if (!names)
        throw DataLoaderException(fmt::format("Cannot read the cache folder '{}': {}", folder.path().string(),
                                              std::generic_category().message(error)));
    return std::move(*names);
}

} // namespace

void PersistentCacheDataLoader::requireFolderAtItsPath() const
{
    requireAtItsPath(m_folder, p_location.value());
}

std::string PersistentCacheDataLoader::pathOf(std::size_t index) const
{
    return fmt::format("{}/{}", p_location.value(), nameOf(index));
}

std::string PersistentCacheDataLoader::nameOf(std::size_t index)
{
    return fmt::format("{}.vkt", index);
}

std::string PersistentCacheDataLoader::markerPath() const
{
    return p_location.value() + "/" + kFillingMarker;
}

bool PersistentCacheDataLoader::writeMark(std::string_view text, std::string* reason) const
{
    return writeMark(m_folder, text, reason);
}

bool PersistentCacheDataLoader::writeMark(const Filesystem::HeldFolder& folder, std::string_view text,
                                          std::string* reason)
{
    Filesystem::AtomicFile mark(folder, kFillingMarker);
    if (mark.write(ByteBufferView(text)) && mark.commit())
        return true;
    if (reason)
        *reason = mark.error();
    return false;
}

bool PersistentCacheDataLoader::markRemoval(const Filesystem::HeldFolder& folder, std::string* reason)
{
    return S_ISREG(folder.kindAt(kFillingMarker)) || writeMark(folder, kBeingRemoved + "\n", reason);
}

void PersistentCacheDataLoader::noteErrors(const CarriedRecords& records, const std::string& place)
{
    if (!m_fillError.empty())
        return;
    for (const CarriedRecord& carried : records)
        if (const Log::Entry* error = carried.record ? carried.record->firstError() : nullptr)
        {
            m_fillError = place + ": " + error->text;
            return;
        }
}

bool PersistentCacheDataLoader::nothingAtTheFirstFilesName() const
{
    int error = 0;
    return !m_folder.statusAt(nameOf(0), &error) && error == ENOENT;
}

void PersistentCacheDataLoader::failFill(std::string error)
{
    if (m_fillError.empty())
        m_fillError = std::move(error);
    m_broken = true;
    Log::write(Log::Warning, logCategory(),
               "The cache in '{}' is not filled ({}): the rest of this run reads its input as a loader without the "
               "cache would",
               p_location.value(), m_fillError);
    // The files before it are whole, but not the cache: the mark stays and tells why, and where nothing of the fill
    // was stored, nothing is left. A file that this fill did not write may lie at the first file's name (one put
    // there as the folder was filled, which the first save found taken): the folder stays marked over it.
    if (m_files.empty() && nothingAtTheFirstFilesName())
        m_folder.remove(kFillingMarker);
    else if (!writeMark(kFilledWithAnError + m_fillError + "\n"))
        Log::write(Log::Warning, logCategory(), "Could not write '{}': a later run would not tell why it does not "
                                                "reload the cache",
                   markerPath());
}

void PersistentCacheDataLoader::finishFill()
{
    // What came with the input's end, and what the input kept for its next call, are part of the fill too.
    CarriedRecords waiting = takeWaitingRecords();
    noteErrors(waiting, "what came with the input's end");
    noteErrors(m_endRecords, "what came with the input's end");
    keepWaiting(std::move(waiting));
    m_complete = true;
    if (!m_fillError.empty())
    {
        // The files hold every item, but not what making them logged: a later run would take them for a cache of a
        // run without an error. The mark stays, and tells why.
        if (!m_files.empty() && !writeMark(kFilledWithAnError + m_fillError + "\n"))
            Log::write(Log::Warning, logCategory(), "Could not write '{}': a later run would not tell why it does not "
                                                    "reload the cache",
                       markerPath());
        return;
    }
    // A mark that cannot be looked at may still be there: its removal is tried.
    if (int error = 0;
        (m_folder.statusAt(kFillingMarker, &error) || error != ENOENT) && !m_folder.remove(kFillingMarker))
        Log::write(Log::Warning, logCategory(), "Could not remove '{}': a later run would not reload the cache",
                   markerPath());
}

std::string PersistentCacheDataLoader::removeWrittenFiles()
{
    // As in a clearing, the folder stays marked for as long as any file of the fill is in it: a fill that reached its
    // end left no mark, and gets one first (where it cannot, its files stay as they are, whole, and so does the
    // loader). The mark goes last, and only once every file has gone, so that neither a file whose removal failed nor
    // a run stopped in between leaves files that a reload takes for a whole cache. A file left is not forgotten: the
    // next removal tries it again. A folder no longer at its path is not cleared (see clearFolder).
    if (m_folder.usable() && !m_folder.atItsPath())
        return fmt::format("The cache folder '{}' was moved, removed or replaced while this run used it: its files "
                           "are left in it",
                           p_location.value());
    if (std::string reason; !m_files.empty() && !markRemoval(m_folder, &reason))
        return "Could not write the file '" + markerPath() + "' that marks the cache as being cleared: " + reason;
    std::string failure;
    for (std::size_t i = 0; i < m_files.size(); ++i)
        if (!m_folder.remove(nameOf(i)) && failure.empty())
        {
            const int error = errno;
            failure = fmt::format("Could not remove the cache file '{}': {}", pathOf(i),
                                  std::generic_category().message(error));
        }
    if (!failure.empty())
        return failure;
    // A file that the fill did not write may lie at the first file's name (one that the first save found taken, over
    // which the fill kept the folder marked): the mark stays over it, as it stayed where the fill failed.
    if (nothingAtTheFirstFilesName())
        m_folder.remove(kFillingMarker);
    m_files.clear();
    m_records.clear();
    m_fillError.clear();
    m_broken = false;
    return {};
}

void PersistentCacheDataLoader::init()
{
    // Held before anything in the folder is looked at, and for the loader's life (reinit keeps it): taken over from
    // the pipeline's builder, which held it before it made any step, or held here.
    if (!m_folder.usable())
    {
        std::optional<Filesystem::HeldFolder> held = PipelineFolders::takeHeld(p_location.value());
        m_folder = held ? std::move(*held) : holdFolder(p_location.value());
    }
    readWhileBuilt([&] {
        if (p_reloadFromDisk.value())
        {
            removeUnfinishedFiles(m_folder, logCategory());
            cacheLoader(singleUnderlyingLoader());
        }
        else
        {
            clearFolder(m_folder, logCategory());
            if (!p_lazy.value())
                cacheLoader(singleUnderlyingLoader());
        }
    });
    setOwnCardinality(cardinality());
}

void PersistentCacheDataLoader::clearFolder(const Filesystem::HeldFolder& folder, const std::string& category)
{
    const std::string& location = folder.path().string();
    // A folder that is no longer at its path (moved away to be kept, replaced) is no longer the user's cache folder:
    // nothing in it is removed.
    requireAtItsPath(folder, location);
    // Links are removed as links; folders are never touched. The hidden file of one of the loader's files whose
    // writing was cut short (the process killed) goes too, but not one that a live writer still writes.
    const auto cacheFile = [](std::string_view name, mode_t kind) {
        return isCacheFileName(name) && (S_ISREG(kind) || S_ISLNK(kind));
    };
    bool own = false;
    for (const std::string& name : namesIn(folder))
    {
        const std::optional<std::string> unfinished = Filesystem::AtomicFile::temporaryTargetName(name);
        int lookError = 0;
        const std::optional<struct stat> status = folder.statusAt(name, &lookError);
        const mode_t kind = status ? status->st_mode : 0;
        // What the system cannot look at under one of the cache's own names may be a file of an earlier fill.
        if (cacheFile(name, kind) || (name == kFillingMarker && S_ISREG(kind)) ||
            (!status && lookError != ENOENT && isOwnFileName(name)) || (unfinished && isOwnFileName(*unfinished)))
            own = true;
        else if (name == kFillingMarker && !S_ISDIR(kind))
            // The mark's name is the cache's own: a fill's mark takes it, or its end removes it (a link as a link).
            Log::write(Log::Warning, category,
                       "Cache location `{}` holds `{}`, which is not the mark of a fill (a link or another kind of "
                       "file): the name is the mark's, and this run's fill replaces or removes what lies there (a "
                       "link's target is left as it is).",
                       location, name);
        else
            Log::write(Log::Warning, category,
                       "Cache location `{}` holds `{}`, which is not a cache file: it is left untouched.", location,
                       name);
    }
    if (!own)
        return;
    // The folder stays marked as being filled for as long as any file of an earlier fill is in it: the mark is
    // written first and removed last, so that a run stopped in between leaves files that no reload takes as a whole
    // cache. A mark that is there already marks it: it is kept, so that a folder on a file system that has no room
    // for another file (blocks or inodes) can still be cleared.
    if (std::string reason; !markRemoval(folder, &reason))
    {
        // A folder removed meanwhile fails the write too: that is the reason.
        requireAtItsPath(folder, location);
        throw DataLoaderException("Could not write the file '" + folder.pathOf(kFillingMarker).string() +
                                  "' that marks the cache as being cleared: " + reason);
    }
    const std::vector<std::string> removed = folder.removeFiles(cacheFile);
    const std::size_t unfinished = removeUnfinishedFiles(folder, category);
    if (unfinished > 0 || !removed.empty())
        Log::write(Log::Warning, category,
                   "Cache location `{}` is not empty, removing all files found in the cache folder.", location);
    // A cache file or link still there (its look or its removal failed) would be taken by a later reload for an item
    // of this run's fill: it is removed now, or the clearing fails, the folder still marked. What else lies at a cache
    // file's name stays, and a reload refuses it, naming it.
    bool cacheFilesLeft = false;
    for (const std::string& name : namesIn(folder))
    {
        if (!isCacheFileName(name))
            continue;
        int lookError = 0;
        const std::optional<struct stat> status = folder.statusAt(name, &lookError);
        if (status ? !S_ISREG(status->st_mode) && !S_ISLNK(status->st_mode) : lookError == ENOENT)
        {
            cacheFilesLeft = cacheFilesLeft || status.has_value();
            continue;
        }
        if (!folder.remove(name))
            throw DataLoaderException(fmt::format("Could not remove '{}', left by an earlier fill: {}",
                                                  folder.pathOf(name).string(),
                                                  std::generic_category().message(errno)));
    }
    if (!cacheFilesLeft)
        folder.remove(kFillingMarker);
}

std::size_t PersistentCacheDataLoader::removeUnfinishedFiles(const Filesystem::HeldFolder& folder,
                                                             const std::string& category)
{
    const std::string& location = folder.path().string();
    std::size_t found = 0;
    for (const Filesystem::HeldFolder::Leftover& leftover : folder.removeUnfinished(isOwnFileName))
        switch (leftover.found)
        {
            case Filesystem::AtomicFile::Unfinished::Removed:
            case Filesystem::AtomicFile::Unfinished::Gone: ++found; break;
            case Filesystem::AtomicFile::Unfinished::BeingWritten:
                ++found;
                Log::write(Log::Warning, category,
                           "Cache location `{}` holds `{}`, which another run is writing: it is left untouched.",
                           location, leftover.name);
                break;
            case Filesystem::AtomicFile::Unfinished::Unknown:
                ++found;
                Log::write(Log::Warning, category,
                           "Cache location `{}` holds `{}`, of which it cannot be told whether another run is writing "
                           "it ({}): it is left untouched.",
                           location, leftover.name, leftover.reason);
                break;
            case Filesystem::AtomicFile::Unfinished::NotAFile:
                Log::write(Log::Warning, category,
                           "Cache location `{}` holds `{}`, which is not a cache file: it is left untouched.",
                           location, leftover.name);
                break;
        }
    return found;
}

void PersistentCacheDataLoader::cacheLoader(DataLoader& input)
{
    if (input.cardinality() == Cardinality::Infinite)
        throw DataLoaderException("Cannot cache loader with an infinite size");
    if (p_reloadFromDisk.value())
    {
        reloadCache(input);
        return;
    }
    try
    {
        // An item that is not stored comes out with the failure, with what making it logged.
        while (std::optional<DataItem> item = nextToFill(input))
            workOnItems({&*item}, [&] { cacheItem(std::move(*item)); });
    }
    catch (...)
    {
        dropStoredRecords();
        throw;
    }
    m_endRecords = takeWaitingRecords();
    finishFill();
}

void PersistentCacheDataLoader::dropStoredRecords()
{
    for (CarriedRecords& stored : m_records)
    {
        DataItem records;
        records.carry(stored);
        stored.clear();
        drop(std::move(records));
    }
}

std::optional<DataItem> PersistentCacheDataLoader::nextToFill(DataLoader& input)
{
    try
    {
        std::optional<DataItem> item = nextOf(input);
        if (item)
            ++m_inputPlace;
        return item;
    }
    catch (const std::exception& e)
    {
        failFill(fmt::format("item {} of the input failed: {}", m_files.size() + 1, e.what()));
        throw;
    }
}

void PersistentCacheDataLoader::reloadCache(DataLoader& input)
{
    const std::string& location = p_location.value();
    requireFolderAtItsPath();
    std::vector<Filesystem::Path> entries;
    for (const std::string& name : namesIn(m_folder))
        entries.push_back(m_folder.pathOf(name));
    if (countWithExtension(entries, "xml") > 0)
        throw DataLoaderException("Detected cached files with xml format. Note that these file were produced by an "
                                  "older version of the PersistentCacheDataLoader. Please regenerate the cache.");
    std::optional<DataItem> first = nextOf(input);
    if (first)
        ++m_inputPlace;
    if (!first)
    {
        m_endRecords = takeWaitingRecords();
        m_complete = true;
        return;
    }
    const std::size_t count = countWithExtension(entries, "vkt");
    if (count == 0)
    {
        Log::write(Log::Warning, logCategory(),
                   "Cache folder '{}' is empty but 'reload_from_disk' is enabled. Populating cache from scratch.",
                   location);
        try
        {
            workOnItems({&*first}, [&] { cacheItem(std::move(*first)); });
            while (std::optional<DataItem> item = nextToFill(input))
                workOnItems({&*item}, [&] { cacheItem(std::move(*item)); });
        }
        catch (...)
        {
            dropStoredRecords();
            // A later run would take the files written so far for a cache cut short, and refuse it: none is left,
            // or the folder stays marked (the fill marked it). The input stands past the failed item: the rest of the
            // run reads it as a loader without the cache would.
            if (const std::string failure = removeWrittenFiles(); !failure.empty())
                Log::write(Log::Warning, logCategory(), "{}", failure);
            m_broken = true;
            throw;
        }
        m_endRecords = takeWaitingRecords();
        finishFill();
        return;
    }
    // The first item is read only to be compared: where the reload is refused, what making it logged comes out with
    // the refusal, as that of an item dropped.
    try
    {
        reloadOver(input, count, *first);
    }
    catch (...)
    {
        drop(std::move(*first));
        throw;
    }
}

void PersistentCacheDataLoader::reloadOver(DataLoader& input, std::size_t count, const DataItem& first)
{
    const std::string& location = p_location.value();
    // A live run's fill was refused by its hold of the folder: the mark stands for a fill cut short, or one that
    // carried an error. Where the system cannot tell whether a mark is there, the cache is not taken as whole.
    int markError = 0;
    const std::optional<struct stat> mark = m_folder.statusAt(kFillingMarker, &markError);
    if (!mark && markError != ENOENT)
        throw DataLoaderException(fmt::format("Cannot tell whether the cache in '{}' was filled to its end ('{}' "
                                              "cannot be read: {}) - please disable the reload option to regenerate "
                                              "the cache",
                                              location, markerPath(), std::generic_category().message(markError)));
    // What else lies at the mark's name was not put there by a fill, and is not read (a link may lead out of the
    // folder); a clearing replaces it, but a folder must go first.
    if (mark && !S_ISREG(mark->st_mode))
        throw DataLoaderException(fmt::format("Cannot tell whether the cache in '{}' was filled to its end ('{}' is "
                                              "not the mark of a fill: {} lies at its name) - {} the reload option "
                                              "to regenerate the cache",
                                              location, markerPath(), Filesystem::kindOfFile(mark->st_mode),
                                              S_ISDIR(mark->st_mode) ? "remove it, then disable" : "please disable"));
    if (mark)
    {
        Filesystem::InputFile marker(m_folder, kFillingMarker);
        const std::vector<std::string> lines =
            marker.isOpen() ? marker.readLines().value_or(std::vector<std::string>()) : std::vector<std::string>();
        if (!lines.empty() && lines.front().starts_with(kFilledWithAnError))
            throw DataLoaderException(fmt::format("The cache in '{}' was filled from an input of which an item "
                                                  "failed ({}) - please disable the reload option to regenerate the "
                                                  "cache",
                                                  location, lines.front().substr(kFilledWithAnError.size())));
        throw DataLoaderException(fmt::format(
            "The cache in '{}' was not filled to its end ({}) - please disable the reload option to regenerate the "
            "cache",
            location,
            !lines.empty() && lines.front() == kBeingRemoved
                ? "a run that removed the files of an earlier cache in it ended or failed before they had all gone"
                : "the run that filled it ended before the input's end"));
    }
    if (input.cardinality() == Cardinality::Finite)
    {
        const std::optional<std::size_t> size = input.size();
        if (size != count)
            throw DataLoaderException(fmt::format("Found {} files in the cache, but the underlying loader size is {}",
                                                  count, size ? std::to_string(*size) : std::string("unknown")));
    }
    Log::write(Log::Info, logCategory(), "Trying to reload {} from disk...", count);
    // Only the first file is compared with the input: each other one must be a file of its own, as the fill wrote
    // it. A link at a cache file's name, or a second name of an earlier cache file, would serve another file's item
    // at that item's place. Two names are one file's only where the file has more than one name: a file system that
    // gives two files one inode number (some network and union file systems do) gives each its own link count.
    std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string path = pathOf(i);
        int statusError = 0;
        const std::optional<struct stat> status = m_folder.statusAt(nameOf(i), &statusError);
        if (!status)
        {
            if (statusError != ENOENT)
                Log::write(Log::Error, logCategory(), "'{}' cannot be read: {}", path,
                           std::generic_category().message(statusError));
            throw DataLoaderException("Error during reloading a dataset from the cache - please disable the reload "
                                      "option to regenerate the cache");
        }
        // A clearing removes a link at the name, but leaves any other kind of file there as it is: that must go first.
        if (!S_ISREG(status->st_mode))
            throw DataLoaderException(fmt::format("The cache file '{}' is not a file that a fill wrote ({} lies at "
                                                  "its name) - {} the reload option to regenerate the cache",
                                                  path, Filesystem::kindOfFile(status->st_mode),
                                                  S_ISLNK(status->st_mode) ? "please disable"
                                                                           : "remove it, then disable"));
        if (status->st_nlink > 1)
            if (const auto [earlier, inserted] = seen.emplace(std::pair(status->st_dev, status->st_ino), i); !inserted)
                throw DataLoaderException(fmt::format("The cache file '{}' is another name of the cache file '{}' - "
                                                      "please disable the reload option to regenerate the cache",
                                                      path, pathOf(earlier->second)));
        Log::write(Log::Debug, logCategory(), "Reloaded entry #{} from disk...", i);
        m_files.push_back(path);
    }
    // The first item is read only to be compared: what making it logged is written here.
    writeUnwritten(first.records());
    const DataItem reloaded = DataItem::load(m_folder, nameOf(0));
    // A file not read from a folder that is no longer at its path fails for that.
    requireFolderAtItsPath();
    if (reloaded != first)
        throw DataLoaderException("The first dataset from the cache did not match the actual one - please disable "
                                  "the reload option to regenerate the cache");
    m_complete = true;
}

void PersistentCacheDataLoader::cacheItem(DataItem&& item)
{
    // Every item taken from the input is stored or ends the fill, so that the files are numbered by the items' places
    // in the input: this one's is the next number.
    const std::size_t place = m_files.size() + 1;
    // A cache file is taken as whole by every later pass and by later runs (reload_from_disk), which do not see what
    // making the item logged: an item whose making logged an error is not stored, and fails where it stands.
    if (const Log::Entry* error = item.failure())
    {
        const std::string reason = error->text;
        failFill(fmt::format("item {} of the input: {}", place, reason));
        failWith(std::move(item));
        throw DataLoaderException(
            fmt::format("Item {} of the input is not cached in '{}': {}", place, p_location.value(), reason));
    }
    // The item is taken from the input: where it is not stored, the fill ends, so that no later item takes its place.
    try
    {
        requireFolderAtItsPath();
    }
    catch (const std::exception& e)
    {
        failFill(fmt::format("item {} of the input was not stored: {}", place, e.what()));
        throw;
    }
    std::string reason;
    if (m_files.empty() && !writeMark("", &reason))
    {
        failFill(fmt::format("item {} of the input was not stored: '{}' could not be written: {}", place,
                             markerPath(), reason));
        requireFolderAtItsPath();
        throw DataLoaderException("Could not write the file '" + markerPath() +
                                  "' that marks the cache as being filled: " + reason);
    }
    // A cache file takes its name only where the name holds nothing: a file there that this run did not write (one
    // of a run that the folder's lock does not keep out) is never replaced.
    const std::string path = pathOf(m_files.size());
    if (const Status saved =
            item.save(m_folder, nameOf(m_files.size()), p_compressionMode.value(), Filesystem::CommitMode::NoReplace);
        !saved.ok())
    {
        const std::string message = saved.message.value_or("unknown error");
        failFill(fmt::format("item {} of the input was not stored: {}", place, message));
        // A folder removed as the file was written fails it too: that is the reason.
        requireFolderAtItsPath();
        throw DataLoaderException("Could not save DataItem: " + message);
    }
    m_files.push_back(path);
    // What the item brings of items before it (dropped below the cache) is not stored either.
    noteErrors(item.records(), fmt::format("what came with item {} of the input", place));
    m_records.push_back(item.takeRecords());
}

std::optional<DataItem> PersistentCacheDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    if (m_afterAFailedStart.hasEnded())
        return std::nullopt;
    DataLoader& input = singleUnderlyingLoader();
    // A fill that could not store an item serves nothing: the input's items come as they are. The lazily filled pass
    // in which it ended still ends where it would have, at the input's size, without asking the input for more (an
    // input may give more items than its size says).
    if (m_broken)
    {
        if (!m_brokenPassEndsAtTheSize)
            return nextOf(input);
        return nextOfUpToItsSize(input, m_cursor);
    }
    Timer timer;
    // Filled once: an input that gave no item leaves the cache empty, and filled, with what came with its end.
    if ((!p_lazy.value() || p_reloadFromDisk.value()) && !m_complete)
        cacheLoader(input);

    const std::optional<std::size_t> total = size();
    if (total && m_cursor == *total)
    {
        // The input's size became known after its last item (a prefetch below read its end ahead): the input is
        // not asked for its end, and what it keeps for it comes out here.
        if (!m_complete)
        {
            takeAllWaitingOf(input);
            finishFill();
        }
        keepWaiting(std::exchange(m_endRecords, {}));
        return std::nullopt;
    }

    std::optional<DataItem> result;
    if (m_cursor < m_files.size())
    {
        const std::size_t index = m_order.index(m_cursor, p_shuffle.value());
        requireFolderAtItsPath();
        const std::string path = pathOf(index);
        // A file that has gone or cannot be read is lost data, not an item without elements.
        std::optional<DataItem> loaded;
        try
        {
            loaded = loadFirstFromContainerFile<DataItem>(m_folder, nameOf(index), logCategory(),
                                                          "DataItem could not be loaded from " + path);
        }
        catch (const std::exception&)
        {
            loaded.reset();
        }
        if (!loaded)
        {
            requireFolderAtItsPath();
            throw DataLoaderException("Could not read the cache file '" + path + "'");
        }
        if (index < m_records.size())
            loaded->carry(m_records[index]);
        ++m_cursor;
        result = std::move(loaded);
    }
    else
    {
        timer.pause();
        try
        {
            result = nextToFill(input);
        }
        catch (...)
        {
            m_brokenPassEndsAtTheSize = m_broken;
            throw;
        }
        timer.resume();
        if (result)
        {
            // The file is written from a copy of the item taken: where the copy cannot be made (no memory for it, an
            // element that fails to copy), or the storing fails by throwing, the item is not stored and the fill
            // ends at its place, so that no later item takes it. The item fails with what making it logged.
            const std::size_t place = m_files.size() + 1;
            try
            {
                workOnItems({&*result}, [&] { cacheItem(result->clone(DataElement::DeepCopy)); });
            }
            catch (const std::exception& e)
            {
                if (!m_broken)
                    failFill(fmt::format("item {} of the input was not stored: {}", place, e.what()));
                // An item taken from the input and not stored fails at its place of the pass.
                ++m_cursor;
                m_brokenPassEndsAtTheSize = true;
                throw;
            }
            ++m_cursor;
            // The input is not asked again: what it keeps for later comes out with this item.
            if (total && m_cursor == *total)
            {
                takeAllWaitingOf(input);
                finishFill();
            }
        }
        else
            finishFill();
    }
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

std::optional<std::size_t> PersistentCacheDataLoader::size() const
{
    if (m_complete)
        return m_files.size();
    return singleUnderlyingLoader().size();
}

Cardinality PersistentCacheDataLoader::cardinality() const
{
    if (m_complete)
        return Cardinality::Finite;
    return singleUnderlyingLoader().cardinality();
}

void PersistentCacheDataLoader::resetInput()
{
    singleUnderlyingLoader().reset();
    m_inputPlace = 0;
}

void PersistentCacheDataLoader::reset()
{
    m_cursor = 0;
    m_brokenPassEndsAtTheSize = false;
    m_afterAFailedStart = {};
    if (m_broken)
    {
        resetInput();
        return;
    }
    if (m_complete)
    {
        resetInput();
        if (p_shuffle.value())
            m_order.shuffle(m_files.size(), randomGenerator());
        return;
    }
    // A cut-short lazy pass keeps its files and the input's position: the next pass serves the files, then
    // goes on caching where the input stopped.
    if (p_lazy.value() && !p_reloadFromDisk.value() && !m_files.empty())
        return;
    resetInput();
    if (!p_lazy.value())
    {
        m_files.clear();
        m_records.clear();
        m_endRecords.clear();
    }
}

void PersistentCacheDataLoader::reinit()
{
    // A reinit that fails anywhere (the input's own, the removal of the files, the clearing or the reload) leaves a
    // loader that reads its input as a loader without the cache would: no fill goes on under an input that may stand
    // anywhere (at its start, for one), beside files that may or may not be there. Where a file cannot be removed, the
    // folder stays marked; where the folder cannot be marked, or is no longer at its path, its files stay as they are.
    const bool wasBroken = m_broken;
    bool started = false;
    try
    {
        reinitInputOfCache(singleUnderlyingLoader(), m_broken, m_cursor, m_inputPlace,
                           m_complete ? std::optional<std::size_t>(m_files.size()) : std::nullopt, m_afterAFailedStart);
        started = true;
        reset();
        if (const std::string failure = removeWrittenFiles(); !failure.empty())
            throw DataLoaderException(failure);
        m_endRecords.clear();
        m_complete = false;
        m_order.clear();
        Log::write(Log::Debug, logCategory(), "Cache cleared");
        init();
    }
    catch (...)
    {
        // A lazy fill stops at its input's size and leaves the input there: the pass that goes on over the input ends
        // there too.
        if (!wasBroken && !started && p_lazy.value() && !p_reloadFromDisk.value())
            m_brokenPassEndsAtTheSize = true;
        m_broken = true;
        m_complete = false;
        throw;
    }
}

} // namespace Ravelith::ML

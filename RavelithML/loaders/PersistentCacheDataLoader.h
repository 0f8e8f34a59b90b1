#pragma once

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/loaders/CacheParameters.h>
#include <RavelithML/loaders/DataLoader.h>

#include <Ravelith/Core/HeldFolder.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Writes every item of its one input to a cache folder, one container file per item ("<location>/<i>.vkt"),
/// and serves later passes from those files.
///
/// The folder is the run's own while the loader lives: the loader holds it (Filesystem::HeldFolder, made where it is
/// missing) from before it touches anything in it, in every mode (the builder of a pipeline holds the folders of all
/// its disk caches before it makes any step, see PipelineFolders). A folder that another live run holds is refused
/// at once, and so is one that another disk cache or the items of the same run use, naming the folder and the way out;
/// nothing in it is read, removed or written then. Each cache file takes its name only where the name holds nothing
/// (Filesystem::CommitMode::NoReplace): a name found taken fails the write, naming it, and is never replaced. What a
/// run ended outright left unfinished of the loader's own files (the hidden file of a cache file or of ".filling")
/// is removed as the folder is taken, in every mode, where no live writer holds it.
///
/// The cache is filled when the loader is built ("lazy" false) or during the first pass ("lazy" true, the
/// default; a `reset()` during that pass keeps the files written and the input's position). With
/// "reload_from_disk" the files of an earlier run are taken over after a check against the input (number of
/// files, numbers without gaps, the first item); a folder whose filling did not reach the input's end (a run killed
/// or stopped as it filled it, or one that still fills it) is refused, as the file ".filling" stands in it from the
/// first file of a fill until the fill is complete; so is one whose fill carried an error of an item dropped below
/// the cache (with the items written or with the end), which the file then names, as the files do not hold it. It is
/// refused after the lock of a live run, so that it tells only of a fill cut short or of one that carried an error
/// (or, where the folder's lock keeps no runs apart, of one under way on another machine). Without it, the cache files
/// an earlier run wrote into the folder are removed before filling; anything else found there is left alone and named
/// in a warning. The location must not be empty, the root or the home folder. A cache file that has gone or cannot be
/// read when it is served raises a DataLoaderException naming it. With "shuffle" every pass after a `reset()` of a
/// complete cache comes in a new random order. The files stay on disk when the loader is destroyed. An item whose
/// making logged an error is not stored: it fails, naming the error ("Item <n> of the input is not cached in
/// '<location>': <error>", n from 1), and its messages come out with the failure; the records of a stored item go with
/// it wherever this run serves it.
/// Registered as "disk_cache".
class PersistentCacheDataLoader : public DataLoader
{
public:
    PersistentCacheDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties);
    PersistentCacheDataLoader(std::unique_ptr<DataLoader> input, const std::string& location, bool lazy,
                              bool reloadFromDisk, DataItemCompressionMode compressionMode, bool shuffle, bool verbose);
    /// compress true stores with All, false with None.
    PersistentCacheDataLoader(std::unique_ptr<DataLoader> input, const std::string& location, bool lazy,
                              bool reloadFromDisk, bool compress, bool shuffle, bool verbose);

    bool drawsRandomNumbers() const override { return p_shuffle.value(); }
    std::optional<DataItem> next() override;
    /// The number of cached files once the cache is complete, else the input's size.
    std::optional<std::size_t> size() const override;
    void reset() override;
    /// Reinitialises the input, removes the cached files and fills the cache again as configured.
    void reinit() override;
    /// Finite once the cache is complete, else the input's kind.
    Cardinality cardinality() const override;

    /// Whether a step of a pipeline of that name makes this loader ("disk_cache").
    static bool isRegisteredName(const std::string& name);
    /// Holds the folder at the location for a cache (made where it is missing), after the checks that the location
    /// passes (not empty, not the root, not the home folder); throws DataLoaderException naming the folder where it
    /// cannot be held: another run holds it, or another user of this run (another cache, the items of a command).
    static Filesystem::HeldFolder holdFolder(const std::string& location);

    /// Clears the held folder of a cache for a fill (a run without reload_from_disk): removes the cache files and
    /// links of an earlier run, its mark of a fill, and what writers ended outright left unfinished of these files
    /// (removeUnfinishedFiles); warns under the category about everything else in it, which stays. The folder is
    /// marked as being filled before the first of them goes, and the mark goes last (where no cache file is left),
    /// so that at no moment does it hold files of an earlier fill without the mark (a mark already there is kept as
    /// it is); a mark that cannot be written refuses the clearing (DataLoaderException), nothing removed, and so does
    /// a folder no longer at its path.
    static void clearFolder(const Filesystem::HeldFolder& folder, const std::string& category);
    /// Removes what writers ended outright left unfinished of a cache's own files in the held folder (the hidden file
    /// of a cache file or of ".filling", where no live writer holds it), and warns under the category about those
    /// that it leaves; the number of such hidden files found.
    static std::size_t removeUnfinishedFiles(const Filesystem::HeldFolder& folder, const std::string& category);

    DataItemCompressionMode compressionMode() const { return p_compressionMode.value(); }
    const std::string& location() const { return p_location.value(); }
    bool isComplete() const { return m_complete; }
    const std::vector<std::string>& cachedFiles() const { return m_files; }

private:
    void checkInputIsFinite();
    void init();
    void cacheLoader(DataLoader& input);
    void reloadCache(DataLoader& input);
    /// The checks of the folder's `count` cache files against the input, whose first item is given, and their
    /// take-over.
    void reloadOver(DataLoader& input, std::size_t count, const DataItem& first);
    void cacheItem(DataItem&& item);
    /// The input's next item for the fill; where the input fails it, the fill fails naming the item's place in the
    /// input (failFill), and the failure goes on to the caller.
    std::optional<DataItem> nextToFill(DataLoader& input);
    /// The file ".filling" of the folder, which stands from the first file of a fill until the fill is complete: a
    /// folder that holds it is not reloaded as the whole cache.
    std::string markerPath() const;
    /// The cache holds every item of its input: the folder is no longer marked as being filled, unless the items or
    /// what came with the end carried an error, which the mark then tells.
    void finishFill();
    /// Resets the input, which then stands before its first item (m_inputPlace).
    void resetInput();
    /// Keeps the first error of the records as that of the fill, named after the place in the input that they came
    /// with ("what came with item 3 of the input").
    void noteErrors(const CarriedRecords& records, const std::string& place);
    /// The fill could not store an item (`error` names it by its place in the input): no more files are written, the
    /// mark tells why (where a file was written, or one lies at the first file's name; else nothing of the fill is
    /// left), and the loader hands out its input's items from then on, as a loader without a cache would.
    void failFill(std::string error);
    /// Whether the folder holds nothing at the first file's name (a look that fails is not nothing).
    bool nothingAtTheFirstFilesName() const;
    /// For a fill cut short as the loader is built or reloads: the items of the files written are never handed out, and
    /// what making them logged comes out with the failure, as that of items dropped.
    void dropStoredRecords();
    /// Removes the files that this loader wrote, and the mark of their filling, and forgets them. The folder stays
    /// marked for as long as any of them is left, and over a file at the first file's name that it did not write;
    /// where it cannot be marked or is no longer at its path, or a file is left, none is forgotten. Why a file is left
    /// (else empty).
    std::string removeWrittenFiles();
    /// The path of cached item i, as messages and cachedFiles() name it, and its name in the folder, through whose
    /// hold every file of the cache is reached.
    std::string pathOf(std::size_t index) const;
    static std::string nameOf(std::size_t index);
    /// Writes the mark of a fill with the text, replacing the one there.
    bool writeMark(std::string_view text, std::string* reason = nullptr) const;
    static bool writeMark(const Filesystem::HeldFolder& folder, std::string_view text, std::string* reason);
    /// Marks the folder as having files of an earlier cache removed from it, where no mark is there already.
    static bool markRemoval(const Filesystem::HeldFolder& folder, std::string* reason);
    /// Refuses to go on where the folder's path no longer leads to the folder held.
    void requireFolderAtItsPath() const;

    AdvancedParameter<std::string, DataLoader> p_location;
    AdvancedParameter<bool, DataLoader> p_lazy;
    AdvancedParameter<bool, DataLoader> p_reloadFromDisk;
    AdvancedParameter<DataItemCompressionMode, DataLoader> p_compressionMode;
    AdvancedParameter<bool, DataLoader> p_shuffle;

    /// The folder, held for the loader's life.
    Filesystem::HeldFolder m_folder;
    std::vector<std::string> m_files;
    /// The records that the items of the files written in this run carried, by file.
    std::vector<CarriedRecords> m_records;
    /// What came with the input's end as the cache was filled when it was built: it comes out where the first pass
    /// ends.
    CarriedRecords m_endRecords;
    /// The first error that the items written, or what came with the input's end, carried as the cache was filled.
    std::string m_fillError;
    std::size_t m_cursor = 0;
    bool m_complete = false;
    /// A fill that could not store an item: the cache serves nothing more in this run (reinit starts again).
    bool m_broken = false;
    /// The lazily filled pass in which the fill ended goes on until a reset: it ends where it would have, at the
    /// input's size.
    bool m_brokenPassEndsAtTheSize = false;
    /// The items that the fills have read from the input since it was last reset.
    std::size_t m_inputPlace = 0;
    /// Where the pass stands after a reinit whose input failed to start again, until a reset.
    PassAfterAFailedStart m_afterAFailedStart;
    CacheServingOrder m_order;
};

} // namespace Ravelith::ML

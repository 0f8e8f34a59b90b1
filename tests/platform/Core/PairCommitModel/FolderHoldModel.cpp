/*
 * Runs a set of simulated processes against one folder in an in-memory file system and reports
 * which rules of sharing that folder were broken. runFolderModel lays out what an earlier run
 * left, starts a fiber for each run through the Baton, and lets a choosing function decide whose
 * call goes next. Each run goes through the real host or disk cache code, and its exception text
 * is sorted into a RunResult. Rules are looked at twice: as a run ends, while it still holds the
 * folder, and once more after all have returned. The explorers at the end repeat this over every
 * order, or over seeded random ones, and gather the failures.
 */
#include "FolderHoldModel.h"

#include "FolderHoldModelWorld.h"

#include <host/HostOutputs.h>
#include <ml/io/IoTestUtils.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/PersistentCacheDataLoader.h>

#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/ImageDescriptor.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderHoldModel {

using namespace PairCommitTesting;
namespace Filesystem = Ravelith::Filesystem;
using Filesystem::HeldFolder;

// The lock flaw outranks the file system: with LockNotShared the answer is false even where locks
// are local. On other locks, two runs with a client each give false, while the same two on one
// client, or a single run, give true.
bool FolderSetup::runsKeptApart() const
{
    if (flaw == Flaw::LockNotShared)
        return false;
    if (fs.locks == PairCommitModel::LockKind::Local)
        return true;
    // An NFS folder's lock is its client's: it keeps apart the runs of one client only.
    return !clientsApart || runs.size() < 2;
}

namespace {

const char* kindText(RunKind kind)
{
    switch (kind)
    {
        case RunKind::Items: return "items";
        case RunKind::Cache: return "cache";
        case RunKind::Reload: return "reload";
        case RunKind::Mkdir: return "mkdir";
    }
    return "";
}

// Every text but the empty ones opens with a comma, here and in leftText, so that setupText can
// append the result as it stands.
const char* flawText(Flaw flaw)
{
    switch (flaw)
    {
        case Flaw::None: return "";
        case Flaw::ReplacingCommits: return ", files that replace";
        case Flaw::LockNotShared: return ", a lock granted to every run";
        case Flaw::ClearsBeforeTheHold: return ", caches that clear before they hold";
        case Flaw::LeavesUnfinishedFiles: return ", runs that leave unfinished files";
        case Flaw::LooksThenMakes: return ", a look and then a mkdir";
        case Flaw::LockOutlivesItsRun: return ", a lock that outlives its run";
        case Flaw::MarkStays: return ", a fill that leaves its mark";
        case Flaw::LeaksADescriptor: return ", a descriptor left open";
    }
    return "";
}

const char* leftText(Left left)
{
    switch (left)
    {
        case Left::Nothing: return "";
        case Left::UnfinishedFile: return ", an unfinished file left";
        case Left::UnfinishedMark: return ", an unfinished mark left";
        case Left::WholeCache: return ", a whole cache left";
    }
    return "";
}

std::string pathIn(const std::string& name)
{
    return std::string(kFolder) + "/" + name;
}

// Items count from 1 and cache files from 0: with two files, a run of items writes item_1.vkt and
// item_2.vkt, a cache 0.vkt and 1.vkt. The loops over the names below depend on that difference.
std::string itemName(int k)
{
    return "item_" + std::to_string(k) + ".vkt";
}

std::string cacheName(int i)
{
    return std::to_string(i) + ".vkt";
}

/// The items that a run writes or fills its cache with, 1 ... count: the same for every run, so that a reload takes
/// the whole fill of any run (or of the earlier run) for its own input.
Ravelith::ML::DataItem modelItem(int index)
{
    // Two voxels of the item's number: an image, which the container file writes from memory (no file of its own).
    auto images = std::make_shared<Ravelith::SharedImageSet>();
    const std::shared_ptr<Ravelith::MemImage> image =
        Ravelith::MemImage::create(Ravelith::ImageDescriptor(Ravelith::PixelTypes::FLOAT, 2, 1, 1));
    static_cast<float*>(image->data())[0] = static_cast<float*>(image->data())[1] = float(index);
    images->add(image);
    Ravelith::ML::DataItem item;
    item.set("index", std::make_shared<Ravelith::ML::ImageElement>(images));
    return item;
}

/// The input of a run's disk cache: the model's items, of a known number. Asked for its first item, the cache has
/// taken the folder and removed what it removes before a fill.
class ModelInput : public Ravelith::ML::DataReader
{
public:
    // The world is kept by reference, so it has to outlive the cache that owns this input.
    // runFolderModel sees to it by declaring the FolderFiles before the fibers' runs.
    ModelInput(int count, FolderFiles& files)
        : DataReader("FolderHoldModelInput", false)
        , m_count(count)
        , m_files(files)
    {
    }
    std::optional<Ravelith::ML::DataItem> next() override
    {
        // The first request is the only point inside the cache's constructor where the model can
        // note that the folder is taken and swept. A cache that never asks for an item records
        // neither event here, and brokenRules then does not blame it for unfinished files. The
        // test comes before the count, so an input of no items would tell it too.
        if (m_position == 0)
        {
            m_files.tell(RunEvent::Held);
            m_files.tell(RunEvent::Swept);
        }
        if (m_position >= m_count)
            return std::nullopt;
        return modelItem(m_position++);
    }
    std::optional<std::size_t> size() const override { return std::size_t(m_count); }
    void reset() override { m_position = 0; }

private:
    int m_count;
    FolderFiles& m_files;
    int m_position = 0;
};

/// The bytes of the cache file of item i as a disk cache writes it (without compression): what a whole cache that an
/// earlier run left holds. Written once through the kernel's calls, into a folder of the test's own.
const std::string& cacheFileBytes(int i)
{
    // The bytes are kept for the life of the program, so that the many orders of an exploration
    // share one write. A map's elements stay where they are as others are added, which keeps the
    // returned references valid.
    static std::map<int, std::string> bytes;
    if (const auto at = bytes.find(i); at != bytes.end())
        return at->second;
    // An array and not a literal, since mkdtemp writes the name it picks over the X's.
    char folder[] = "/tmp/folder-hold-model-XXXXXX";
    std::string content;
    if (::mkdtemp(folder))
    {
        const std::string path = std::string(folder) + "/" + cacheName(i);
        // A failed save or open leaves the content empty, and that empty text is what is
        // remembered for this item; there is no second attempt.
        if (modelItem(i).save(path, Ravelith::ML::DataItemCompressionMode::None).ok())
            if (std::FILE* file = std::fopen(path.c_str(), "rb"))
            {
                char buffer[4096];
                // Appended by the length read, because the container's bytes may include zeros.
                // The loop ends at the first read of nothing, be it the end of the file or an
                // error.
                for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                    content.append(buffer, read);
                std::fclose(file);
            }
        std::remove(path.c_str());
        ::rmdir(folder);
    }
    return bytes[i] = content;
}

/// A run of the setup: its calls reach the world through the platform's file calls. The host's runs and the disk
/// caches are the host's and the library's own functions (HostOutputs' prepareItemFolder and writeRunItem,
/// PersistentCacheDataLoader itself); a flaw of a run is put around them, or into the world.
struct Run
{
    // runFolderModel fills this struct by position, so the order of the members is part of its
    // use. The folder and the cache loader are members, not locals of items() and cache(), because
    // the folder must still be held when brokenAtTheEnd looks at it.
    FolderFiles& files;
    const FolderSetup& setup;
    int process;
    // The text of the exception or failed call that ended the run; it stays empty for a run that
    // succeeds, and brokenRules quotes it in brackets.
    std::string error;
    /// The folder of the items, held until the run has ended.
    HeldFolder held;
    /// The disk cache, which holds its folder until it is destroyed as the run ends.
    std::unique_ptr<Ravelith::ML::PersistentCacheDataLoader> cacheLoader;

    /// The host's refusals and failures, as the rules tell them apart.
    RunResult hostFailure(const std::string& line)
    {
        // The kinds are told apart by words of the host's messages, so a change of wording there
        // has to be followed here. A message that matches nothing becomes Failed, which
        // brokenRules reports in every setup, whereas a refusal may be legitimate.
        error = line;
        if (line.find("another live run holds the folder") != std::string::npos ||
            line.find("another command writes a file of its own") != std::string::npos)
            return RunResult::RefusedHeld;
        if (line.find("the folder holds other files") != std::string::npos)
            return RunResult::RefusedOtherFiles;
        if (line.find("another run writes its items into the folder") != std::string::npos ||
            line.find("cannot tell whether a run still writes") != std::string::npos)
            return RunResult::RefusedBeingWritten;
        if (line.find("it is not replaced") != std::string::npos)
            return RunResult::NameTaken;
        return RunResult::Failed;
    }

    /// The host's `pipeline --out-dir` (PipelineCommand's prepareItemFolder, then each item by writeRunItem).
    RunResult items()
    {
        // The look and the mkdir are two separate calls, between which another run may come. If A
        // and B both look and find nothing, and B makes the folder, A's mkdir fails on the
        // existing folder and A ends as Failed.
        if (setup.flaw == Flaw::LooksThenMakes)
        {
            struct stat status
            {
            };
            if (Filesystem::fileCalls().fstatat(AT_FDCWD, kFolder, &status, 0) != 0 &&
                Filesystem::fileCalls().mkdirat(AT_FDCWD, kFolder, 0777) != 0)
            {
                error = std::string("cannot create the folder: ") + std::strerror(errno);
                return RunResult::Failed;
            }
        }
        Ravelith::Tool::HostOptions options;
        options.quiet = true;
        try
        {
            // Assigned to the member so that the hold outlasts this function. Both events are told
            // only after the preparation has returned, as it takes the folder and removes the
            // unfinished files in one call.
            held = Ravelith::Tool::prepareItemFolder(options, kFolder);
            files.tell(RunEvent::Held);
            files.tell(RunEvent::Swept);
            for (int k = 1; k <= setup.files; ++k)
                Ravelith::Tool::writeRunItem(options, held, kFolder, "the model's run", k, modelItem(k));
        }
        catch (const Ravelith::Tool::HostError& e)
        {
            return hostFailure(e.what());
        }
        catch (const std::exception& e)
        {
            error = std::string("the host threw: ") + e.what();
            return RunResult::Failed;
        }
        return RunResult::Succeeded;
    }

    /// A disk cache (PersistentCacheDataLoader, built with lazy false: it holds the folder, clears it or, with
    /// reload_from_disk, removes what dead runs left unfinished, and fills it or serves what it finds whole).
    RunResult cache(bool reload)
    {
        // These removals happen without the hold. If A holds the folder and has written 0.vkt, B
        // removes it here and is only then refused, which brokenRules reports as a refused run
        // that changed names. The results are ignored, since the files may well not be there.
        if (setup.flaw == Flaw::ClearsBeforeTheHold)
            for (int i = 0; i < setup.files; ++i)
                Filesystem::fileCalls().unlinkat(AT_FDCWD, pathIn(cacheName(i)).c_str());
        try
        {
            // The constructor does all of the work, so every refusal arrives as an exception from
            // it. The loader is then never assigned, and cacheLoader stays null.
            cacheLoader = std::make_unique<Ravelith::ML::PersistentCacheDataLoader>(
                std::make_unique<ModelInput>(setup.files, files), kFolder, false, reload,
                Ravelith::ML::DataItemCompressionMode::None, false, false);
        }
        catch (const std::exception& e)
        {
            error = e.what();
            if (error.find("held by another live run") != std::string::npos ||
                error.find("being written into by another command") != std::string::npos)
                return RunResult::RefusedHeld;
            if (error.find("was not filled to its end") != std::string::npos)
                return RunResult::RefusedMarked;
            // The first of these words must open the message, while the others may stand anywhere
            // in it. The checks go from top to bottom and the first match decides.
            if (error.find("Found ") == 0 || error.find("Error during reloading") != std::string::npos)
                return RunResult::RefusedIncomplete;
            if (error.find("it is not replaced") != std::string::npos)
                return RunResult::NameTaken;
            return RunResult::Failed;
        }
        // Told while the folder is still held, so a later run that is granted the folder finds the
        // event already recorded. A run killed during its fill never gets here, and that is how
        // brokenAtTheEnd knows a fill that was cut short.
        files.tell(RunEvent::FillComplete);
        return RunResult::Succeeded;
    }

    RunResult run(RunKind kind)
    {
        // The descriptor is dropped at once, so nothing can close it. It is still counted when
        // runFolderModel asks for the run's open descriptors at its end.
        if (setup.flaw == Flaw::LeaksADescriptor)
            Filesystem::fileCalls().openat(AT_FDCWD, kParent, O_RDONLY | O_DIRECTORY, 0);
        switch (kind)
        {
            case RunKind::Items: return items();
            case RunKind::Cache: return cache(false);
            case RunKind::Reload: return cache(true);
            case RunKind::Mkdir:
                // The result is ignored: as with mkdir -p, a folder that is already there is no
                // failure.
                Filesystem::fileCalls().mkdirat(AT_FDCWD, kFolder, 0777);
                return RunResult::Succeeded;
        }
        return RunResult::Failed;
    }
};

std::string runName(size_t run)
{
    return std::string(1, writerName(run));
}

/// Whether a run of the kind stores files of the world's families that the rules look at.
bool writesFiles(RunKind kind)
{
    return kind != RunKind::Mkdir;
}

/// The rules that a run that reports success keeps, looked at as it ends: its files are on their names, its own, and
/// its fill's mark is gone; a reload served a whole fill of one run.
std::string brokenAtTheEnd(const FolderSetup& setup, const FolderFiles& files, size_t run, RunResult result)
{
    // Where the lock does not keep the runs apart, another run may rightly have changed the names
    // by now, so nothing is asked of the result unless the setup demands these rules all the same.
    if (result != RunResult::Succeeded || !setup.checksRunsKeptApart())
        return {};
    const int process = int(run);
    // The value -1 stands for a name that holds nothing and has to be tested first, before the
    // number is used as the index of a run.
    const auto whose = [&](const std::string& name) {
        const int maker = files.makerAt(pathIn(name));
        return maker == -1 ? std::string("nothing") : maker == kEarlierRun ? std::string("an earlier run's file")
                                                                           : runName(size_t(maker)) + "'s file";
    };
    std::string broken;
    const RunKind kind = setup.runs[run];
    if (kind == RunKind::Items)
        for (int k = 1; k <= setup.files; ++k)
            if (files.makerAt(pathIn(itemName(k))) != process)
                broken += runName(run) + " reported its items, but " + itemName(k) + " holds " + whose(itemName(k)) +
                          "; ";
    if (kind == RunKind::Cache || kind == RunKind::Reload)
    {
        if (files.fileAt(kMark))
            broken += runName(run) + " reported its cache, but the folder is marked as filling; ";
        // One run's fill, complete.
        const int maker = files.makerAt(pathIn(cacheName(0)));
        // The maker of 0.vkt stands for the whole fill, and the loop below holds the other files
        // to the same maker. The fill counts as complete if it is this run's own, the earlier
        // run's whole cache, or that of a run that told FillComplete. If A is killed after 0.vkt
        // of two files and reload B still reports success, B is at fault.
        const bool complete = maker == process || (maker == kEarlierRun && setup.left == Left::WholeCache) ||
                              (maker >= 0 && files.eventAt(maker, RunEvent::FillComplete) >= 0);
        // A reload may serve the fill of another run, but a plain cache clears the folder first
        // and so must have made 0.vkt itself.
        if (!complete || (kind == RunKind::Cache && maker != process))
            broken += runName(run) + " reported its cache, but 0.vkt holds " + whose(cacheName(0)) +
                      (maker >= 0 && maker != process ? ", whose fill was cut short" : "") + "; ";
        for (int i = 1; i < setup.files; ++i)
            if (files.makerAt(pathIn(cacheName(i))) != maker)
                broken += runName(run) + " reported its cache, but " + cacheName(i) + " holds " + whose(cacheName(i)) +
                          " beside " + whose(cacheName(0)) + "; ";
    }
    return broken;
}

/// The rules checked once every run has returned.
std::string brokenRules(const FolderSetup& setup, const FolderFiles& files, const std::vector<RunResult>& results,
                        const std::vector<std::string>& errors)
{
    std::string broken;
    const bool apart = setup.checksRunsKeptApart();
    // A kill in the setup, or anything left from before, can explain a cache with a file missing.
    // The setup alone decides this, even in an order where the kill never comes.
    const bool someKilled = setup.killed >= 0 || setup.left != Left::Nothing;
    for (size_t run = 0; run < results.size(); ++run)
    {
        const int process = int(run);
        const std::string name = runName(run);
        const RunResult result = results[run];
        const std::string because = errors[run].empty() ? std::string() : " (" + errors[run] + ")";
        // A refusal is judged by whether its reason was real. A run that succeeded was already
        // looked at as it ended, and None is a killed run, which promises nothing.
        switch (result)
        {
            case RunResult::Succeeded:
            case RunResult::None: break;
            case RunResult::RefusedHeld:
            {
                // Both checks hold with or without a working lock: a refused run must leave the
                // names in the folder alone, and the world must have recorded the refusal of its
                // lock.
                if (files.changesInFolder(process) != 0)
                    broken += name + " was refused the folder, but changed names in it; ";
                if (files.refusedBy(process).empty())
                    broken += name + " was refused the folder, which no live run held; ";
                break;
            }
            case RunResult::RefusedOtherFiles:
                // Refusing for other files is right only if what the run last listed came from
                // runs that had ended. Files of a live run should have led to a refusal of the
                // hold instead.
                if (apart && !files.lastListingOfEndedRuns(process))
                    broken += name + " was refused the folder for the files of a live run; ";
                break;
            case RunResult::RefusedBeingWritten:
            case RunResult::NameTaken:
                // A run gets as far as these two results only after it holds the folder. With a
                // lock that keeps the runs apart, no live run's file can turn up there, so either
                // one is a breach.
                if (apart)
                    broken += name + " found another run's file in the folder that it holds" + because + "; ";
                break;
            case RunResult::RefusedMarked:
                if (apart && files.markOfALiveRun(process))
                    broken += name + " refused a fill that a live run makes; ";
                break;
            case RunResult::RefusedIncomplete:
                if (apart && !someKilled)
                    broken += name + " found a cache with a file missing, though no run was killed; ";
                break;
            // No setup excuses a plain failure, so this is reported whether the runs are kept
            // apart or not.
            case RunResult::Failed: broken += name + " failed" + because + "; "; break;
        }
    }
    if (!apart)
        return broken;
    // Nothing is left unfinished by a run that ended, and what a killed run left goes with the next run that takes the
    // folder.
    for (const std::string& path : files.namesInFolder())
    {
        const std::string name = path.substr(path.rfind('/') + 1);
        const int maker = files.makerAt(path);
        const bool hidden = Filesystem::AtomicFile::temporaryTargetName(name).has_value();
        // Finished files are passed over; what remains is a hidden temporary file or the mark of a
        // fill.
        if (!hidden && path != kMark)
            continue;
        // A run that was not killed had the chance to clean up, so anything of its own that
        // remains is a breach, whoever took the folder afterwards.
        if (maker >= 0 && !files.killed(maker))
        {
            broken += runName(size_t(maker)) + " ended and left " + (hidden ? "its unfinished file" : "its mark") +
                      "; ";
            continue;
        }
        // Here only a killed run's mark is passed over. It may stay, for it is what makes a later
        // reload refuse the folder.
        if (!hidden)
            continue;
        // Only a run that took the folder after the maker's end, and swept it, can be blamed. If
        // the maker ended at position 7, a run that held at 9 should have removed the file, while
        // one that held at 3 could not have. The first such run is named and the search stops, so
        // that each file is reported once.
        for (size_t run = 0; run < results.size(); ++run)
            if (writesFiles(setup.runs[run]) && files.eventAt(int(run), RunEvent::Swept) >= 0 &&
                files.eventAt(int(run), RunEvent::Held) > files.endedAt(maker))
            {
                broken += runName(run) + " took the folder after " +
                          (maker == kEarlierRun ? std::string("an earlier run") : runName(size_t(maker))) +
                          " was killed, and left its unfinished file " + name + "; ";
                break;
            }
    }
    return broken;
}

std::string joined(const std::vector<std::string>& labels)
{
    std::string text;
    for (const std::string& label : labels)
        text += (text.empty() ? "" : ", ") + label;
    return text;
}

} // namespace

const char* resultText(RunResult result)
{
    switch (result)
    {
        case RunResult::Succeeded: return "succeeded";
        case RunResult::RefusedHeld: return "refused: held";
        case RunResult::RefusedOtherFiles: return "refused: other files";
        case RunResult::RefusedBeingWritten: return "refused: being written";
        case RunResult::NameTaken: return "name taken";
        case RunResult::RefusedMarked: return "refused: marked";
        case RunResult::RefusedIncomplete: return "refused: incomplete";
        case RunResult::Failed: return "failed";
        // runFolderModel starts each result as None and a killed run never overwrites it, so once
        // all runs have returned None means killed.
        case RunResult::None: return "killed";
    }
    return "";
}

std::string setupText(const FolderSetup& setup)
{
    std::string runs;
    for (const RunKind kind : setup.runs)
        runs += (runs.empty() ? "" : " + ") + std::string(kindText(kind));
    std::string text = runs + " on " + setup.fs.name;
    // The clients are named only where they make a difference: with a lock that is not local and
    // more than one run.
    if (setup.fs.locks != PairCommitModel::LockKind::Local && setup.runs.size() > 1)
        text += setup.clientsApart ? " (a client each)" : " (one client)";
    text += ", " + std::to_string(setup.files) + (setup.files == 1 ? " file" : " files");
    if (!setup.folderThere)
        text += ", a new folder";
    text += leftText(setup.left);
    text += flawText(setup.flaw);
    // Said only where the rules are forced onto runs that the lock does not keep apart; elsewhere
    // the flag changes nothing.
    if (setup.rulesOfRunsKeptApart && !setup.runsKeptApart())
        text += ", held to the rules of runs kept apart";
    if (setup.killed >= 0)
        text += ", " + runName(size_t(setup.killed)) +
                (setup.killAt >= 0 ? " killed at its call " + std::to_string(setup.killAt) : " killed at any call");
    return text;
}

FolderOutcome runFolderModel(const FolderSetup& setup, Baton& baton,
                             const std::function<int(const std::vector<size_t>&)>& choose,
                             const std::function<const Step&(size_t)>** granted,
                             const std::function<bool()>& killHere)
{
    // The runs' items are container files of data items.
    const Ravelith::ML::Testing::AddedPlugin<Ravelith::ML::DataItemRavelithFilePlugin> items;
    FolderOutcome outcome;
    // Sized before the fibers start, so that each run writes to its own place by its index.
    outcome.results.assign(setup.runs.size(), RunResult::None);
    outcome.errors.assign(setup.runs.size(), std::string());
    // What an earlier run's whole cache holds is written before the world takes the calls.
    if (setup.left == Left::WholeCache)
        for (int i = 0; i < setup.files; ++i)
            cacheFileBytes(i);
    FolderFiles files(setup, &baton);
    files.killHere = killHere;
    // This function lives on the stack and refers to the world of this one call. The pointer given
    // to the caller is therefore good only while the runs go on, and is set back to null before
    // the return.
    const std::function<const Step&(size_t)> grantedStep = [&](size_t fiber) -> const Step& {
        return files.granted(fiber);
    };
    if (granted)
        *granted = &grantedStep;
    if (setup.folderThere || setup.left != Left::Nothing)
        files.makeFolder(kFolder);
    switch (setup.left)
    {
        case Left::Nothing: break;
        case Left::UnfinishedFile:
        {
            // The leftover must be of a kind that the runs would sweep. With a run of items among
            // them it is .item_1.vkt.x0000001.tmp, otherwise .0.vkt.x0000001.tmp.
            const bool items = std::find(setup.runs.begin(), setup.runs.end(), RunKind::Items) != setup.runs.end();
            files.put(pathIn("." + (items ? itemName(1) : cacheName(0)) + ".x0000001.tmp"), "part");
            break;
        }
        case Left::UnfinishedMark: files.put(pathIn("..filling.x0000001.tmp"), ""); break;
        case Left::WholeCache:
            for (int i = 0; i < setup.files; ++i)
                files.put(pathIn(cacheName(i)), cacheFileBytes(i));
            break;
    }
    std::string brokenOnExit;
    // The library's warnings of the caches' clearing are not the model's to print.
    const Ravelith::Log::ThreadScope quiet(Ravelith::Log::ThreadScope::Hold, Ravelith::Log::Warning);
    baton.run(
        setup.runs.size(),
        [&](size_t fiber) {
            Run run{files, setup, int(fiber), {}, {}, {}};
            const RunResult result = run.run(setup.runs[fiber]);
            // A killed run reports nothing: its result stays None, and neither the rules of a
            // successful end nor the count of descriptors apply to it.
            if (!files.alive(int(fiber)))
                return;
            outcome.results[fiber] = result;
            outcome.errors[fiber] = run.error;
            // What it reports, it reports while it still holds the folder, as the host and a cache do.
            brokenOnExit += brokenAtTheEnd(setup, files, fiber, result);
            // The hold and the cache go before the descriptors are counted, or their own would
            // look like a leak. The count in turn comes before exitProcess, while the process
            // still exists to be asked.
            run.held.release();
            run.cacheLoader.reset();
            if (const size_t open = files.descriptorsOf(int(fiber)); open != 0)
                brokenOnExit += runName(fiber) + " ended with " + std::to_string(open) + " descriptors open; ";
            files.exitProcess(int(fiber));
        },
        [](const Step&) { return true; }, choose, [] {});
    outcome.broken = files.brokenOnTheWay() + brokenOnExit + brokenRules(setup, files, outcome.results, outcome.errors);
    // With a set killAt the setup's text already names the call. Where the explorer chose it, only
    // the world knows which one it was, so the number is put in front of the failure here.
    if (!outcome.broken.empty() && setup.killed >= 0 && setup.killAt < 0 && files.killedAtCall() >= 0)
        outcome.broken = runName(size_t(setup.killed)) + " was killed at its call " +
                         std::to_string(files.killedAtCall()) + ": " + outcome.broken;
    outcome.order = joined(files.order());
    if (granted)
        *granted = nullptr;
    return outcome;
}

ModelFindings exploreEveryFolderOrder(const FolderSetup& setup, const std::string& onlyRule, size_t stopAfterFailures)
{
    Baton baton;
    // Only a killed run without a set call leaves the kill to the search; otherwise an empty
    // function is passed on and the explorer has no such choice to make.
    const bool killChosen = setup.killed >= 0 && setup.killAt < 0;
    return PairCommitModel::exploreEveryOrderAndEventOf(
        baton,
        [&](const PairCommitModel::ChooseCall& choose, const PairCommitModel::ChooseEvent& kill) {
            // Null until runFolderModel fills it, which it does before the first choice. The
            // choosing lambda captures the variable by reference, so it reads the pointer as it is
            // at each choice.
            const std::function<const Step&(size_t)>* granted = nullptr;
            const FolderOutcome run = runFolderModel(
                setup, baton, [&](const std::vector<size_t>& ready) { return choose(ready, *granted); }, &granted,
                killChosen ? kill : PairCommitModel::ChooseEvent());
            ModelOutcome outcome;
            for (const RunResult result : run.results)
            {
                outcome.reported.push_back(result == RunResult::Succeeded);
                outcome.wrote.push_back(result == RunResult::Succeeded);
            }
            // The text is kept whole if it contains the wanted words and dropped whole if not, so
            // an order that broke only other rules counts as passed.
            outcome.broken = onlyRule.empty() || run.broken.find(onlyRule) != std::string::npos ? run.broken
                                                                                                 : std::string();
            outcome.order = run.order;
            // Tells whether the kill really came: in an order where the run ends first, no result
            // is None and this stays false.
            outcome.signalled = setup.killed >= 0 && std::any_of(run.results.begin(), run.results.end(),
                                                                 [](RunResult r) { return r == RunResult::None; });
            return outcome;
        },
        setupText(setup), false, stopAfterFailures);
}

ModelFindings exploreRandomFolderOrders(const FolderSetup& setup, size_t count, uint64_t seed,
                                        const std::string& onlyRule, size_t stopAfterFailures)
{
    ModelFindings findings;
    Baton baton;
    // A stopAfterFailures of 0 means no limit, so that all of the count's schedules are run.
    for (size_t run = 0; run < count && (stopAfterFailures == 0 || findings.failed < stopAfterFailures); ++run)
    {
        // The state depends on the seed and the run's number alone, so the same arguments give the
        // same schedules again. The unsigned arithmetic wraps around, which is well defined.
        uint64_t state = seed + run * 0x9E3779B97F4A7C15ull;
        const auto next = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 33;
        };
        std::vector<double> priority;
        // The choice at which the priorities change, from 1 to 120. A schedule with fewer choices
        // than that keeps its first priorities to the end.
        const size_t change = 1 + next() % 120;
        size_t step = 0;
        const FolderOutcome outcome = runFolderModel(setup, baton, [&](const std::vector<size_t>& ready) {
            ++findings.states;
            while (priority.size() < baton.writers())
                priority.push_back(double(next() % 1000));
            // The highest priority among the ready runs goes, and of equals the one listed first.
            // With priorities 700 and 300 and the change at 5, the first run is picked whenever it
            // is ready up to choice 5; then it falls to -1, below any drawn value of 0 to 999, and
            // goes on only when no other run is ready.
            const size_t chosen = *std::max_element(ready.begin(), ready.end(), [&](size_t a, size_t b) {
                return priority[a] < priority[b];
            });
            // Once, the running run drops below the others.
            if (++step == change)
                priority[chosen] = -1;
            return int(chosen);
        });
        ModelOutcome model;
        for (const RunResult result : outcome.results)
            model.wrote.push_back(result == RunResult::Succeeded);
        model.broken =
            onlyRule.empty() || outcome.broken.find(onlyRule) != std::string::npos ? outcome.broken : std::string();
        model.order = outcome.order;
        findings.add(model, setupText(setup) + ", seed " + std::to_string(seed + run));
    }
    return findings;
}

ModelFindings exploreEveryOrderWithAKillAtEachCall(FolderSetup setup, int killed, const std::string& onlyRule,
                                                   size_t stopAfterFailures)
{
    // The setup is a copy, so the caller's stays as it was. A killed run with killAt at -1 is what
    // makes exploreEveryFolderOrder hand the kill to the search.
    setup.killed = killed;
    setup.killAt = -1;
    return exploreEveryFolderOrder(setup, onlyRule, stopAfterFailures);
}

} // namespace FolderHoldModel

#include "HostOutputs.h"
#include "ProgressDisplay.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/IO/ImageFileIoAlgorithm.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ravelith::Tool {

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::vector<std::string>& writableExtensions()
{
    static const std::vector<std::string> extensions = {".vkt", ".nii.gz", ".nii", ".mhd", ".mha", ".png"};
    return extensions;
}

std::string outputExtension(const std::string& path)
{
    const std::string name = lower(std::filesystem::path(path).filename().string());
    for (const std::string& extension : writableExtensions())
        if (endsWith(name, extension) && name.size() > extension.size())
            return extension;
    return {};
}

} // namespace

namespace {

/// The folder that a file written at the path goes into, its links followed.
std::string folderWrittenInto(const std::string& path)
{
    int linkError = 0;
    const std::filesystem::path target =
        Filesystem::AtomicFile::pathWrittenThrough(Filesystem::Path(path), linkError).string();
    return target.has_parent_path() ? target.parent_path().string() : std::string(".");
}

/// The folder of a file to write (`shown` as it is named), shared (Filesystem::HeldFolder::share) for as long as the
/// object lives; refused where another run holds it as its own.
Filesystem::HeldFolder shareFolder(const std::string& folder, const std::string& shown)
{
    Filesystem::HeldFolder shared = Filesystem::HeldFolder::share(Filesystem::Path(folder));
    if (shared.outcome() == Filesystem::HeldFolder::Outcome::HeldByAnotherRun)
        throw HostError(BadCommandLine,
                        fmt::format("{}: another run holds the folder {} as its own (it writes its items into it or "
                                    "serves a cache from it{}); write the file elsewhere, or once that run has ended",
                                    shown, folder, shared.error().empty() ? std::string() : "; " + shared.error()));
    return shared;
}

} // namespace

void checkFileToWrite(const std::string& path, const std::string& role)
{
    int linkError = 0;
    const std::filesystem::path target =
        Filesystem::AtomicFile::pathWrittenThrough(Filesystem::Path(path), linkError).string();
    std::vector<std::string> notes;
    if (!role.empty())
        notes.push_back(role);
    if (linkError == 0 && target != std::filesystem::path(path))
        notes.push_back("a link to " + target.string());
    const std::string shown = notes.empty() ? path : fmt::format("{} ({})", path, fmt::join(notes, ", "));
    if (linkError != 0)
        throw HostError(NotWritten,
                        fmt::format("{}: its symbolic links cannot be followed: {}", shown, std::strerror(linkError)));
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    struct stat status
    {
    };
    if (::stat(folder.c_str(), &status) != 0)
    {
        if (errno == ENOENT)
            throw HostError(NotWritten, fmt::format("{}: the folder {} does not exist", shown, folder));
        if (errno == ENOTDIR)
            throw HostError(NotWritten, fmt::format("{}: {} is not a folder", shown, folder));
        throw HostError(NotWritten,
                        fmt::format("{}: the folder {} cannot be reached: {}", shown, folder, std::strerror(errno)));
    }
    if (!S_ISDIR(status.st_mode))
        throw HostError(NotWritten, fmt::format("{}: {} is not a folder", shown, folder));
    // The hidden file that a result is written to is made in the folder; a file that is there is replaced.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw HostError(NotWritten,
                        fmt::format("{}: cannot write into the folder {}: {}", shown, folder, std::strerror(errno)));
    const size_t nameLength = target.filename().string().size();
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    // A folder that a live run holds as its own (its items, a cache) takes no file of another command.
    shareFolder(folder, shown);
    if (nameMax > 0 && nameLength > size_t(nameMax))
        throw HostError(NotWritten, fmt::format("{}: the file name is {} bytes long, and the folder {} takes names of "
                                                "at most {} bytes ({})",
                                                shown, nameLength, folder, nameMax, std::strerror(ENAMETOOLONG)));
    const size_t hiddenName = Filesystem::AtomicFile::temporaryNameLength(nameLength, true);
    if (nameMax > 0 && hiddenName > size_t(nameMax))
        throw HostError(NotWritten, fmt::format("{}: the hidden file it is written to first (.NAME.XXXXXXXX.tmp) needs "
                                                "a name of {} bytes, and the folder {} takes names of at most {} bytes",
                                                shown, hiddenName, folder, nameMax));
    // The hidden file's path must fit too.
    const std::string hiddenPath = (std::filesystem::path(folder) /
                                    std::string(Filesystem::AtomicFile::temporaryNameLength(nameLength), 'x'))
                                       .string();
    if (hiddenPath.size() >= PATH_MAX)
        throw HostError(NotWritten, fmt::format("{}: the path is too long to write the file under a hidden name beside "
                                                "it ({})",
                                                shown, std::strerror(ENAMETOOLONG)));
    if (::stat(target.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode))
        throw HostError(role.empty() ? BadCommandLine : NotWritten,
                        role.empty() ? fmt::format("{}: a folder; give the file to write", shown)
                                     : fmt::format("{}: a folder, not a file", shown));
    if (S_ISREG(status.st_mode) && access(target.c_str(), W_OK) != 0)
        throw HostError(NotWritten, fmt::format("{}: the file may not be replaced: {}", shown, std::strerror(errno)));
}

void checkOutputFile(const std::string& path, bool pictureOnly)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw HostError(BadCommandLine, fmt::format("{}: a folder; give the file to write", path));
    if (pictureOnly && outputExtension(path) != ".png")
        throw HostError(BadCommandLine, fmt::format("{}: the picture is written as .png", path));
    const std::string extension = outputExtension(path);
    if (extension.empty())
        throw HostError(BadCommandLine,
                        fmt::format("{}: unknown output format; use .vkt, .nii, .nii.gz, .mhd, .mha or .png", path));
    checkFileToWrite(path);
    // The command's folder is kept from a run that would hold it as its own from here to the command's end, so that
    // such a run does not take it while the command works, to refuse the command its result after the work.
    static std::vector<Filesystem::HeldFolder> commandHolds;
    commandHolds.push_back(shareFolder(folderWrittenInto(path), path));
    // A MetaImage header has its data written beside it, under its name with ".raw" in place of its extension.
    if (extension == ".mhd")
    {
        const std::filesystem::path header(path);
        const std::string name = header.filename().string();
        const std::string data = (header.parent_path() / (name.substr(0, name.rfind('.')) + ".raw")).string();
        checkFileToWrite(data, "the data file of " + path);
        commandHolds.push_back(shareFolder(folderWrittenInto(data), data));
    }
}

namespace {

/// What the result holds, as "2 image sets (image, second)" or "1 image set (image) and 1 other data object
/// (points)"; a data item by its elements, as the result of `process` is told.
std::string describeResult(const OwningDataList& result)
{
    std::vector<std::string> sets, others;
    for (const auto& data : result)
        if (const auto* item = dynamic_cast<const ML::DataItem*>(data.get()))
            for (const auto& [name, element] : item->elements())
                (dynamic_cast<const ML::SISBasedElement*>(element.get()) ? sets : others).push_back(name);
        else
            (dynamic_cast<const SharedImageSet*>(data.get()) ? sets : others).push_back(data->name());
    const auto group = [](const std::vector<std::string>& names, const char* one, const char* many) {
        return fmt::format("{} {} ({})", names.size(), names.size() == 1 ? one : many, fmt::join(names, ", "));
    };
    std::vector<std::string> parts;
    if (!sets.empty())
        parts.push_back(group(sets, "image set", "image sets"));
    if (!others.empty())
        parts.push_back(group(others, sets.empty() ? "data object" : "other data object",
                              sets.empty() ? "data objects" : "other data objects"));
    return fmt::format("{}", fmt::join(parts, " and "));
}

/// Why a PNG file cannot hold the image set, naming what it holds; empty when it can: one frame of a 2-D uint8
/// or uint16 image of 1 to 4 channels (one voxel along one of its axes, as a single coronal or sagittal plane stored
/// as a volume is).
std::string notAPicture(const SharedImageSet& set)
{
    if (set.size() == 0)
        return "the result is an empty image set";
    const ImageDescriptor& d = set.get(0)->descriptor();
    const int type = d.pixelType();
    const bool pictureType = type == PixelTypes::UBYTE || type == PixelTypes::USHORT;
    const bool plane = ImageIoAlgorithm::pictureAxes(d.dimensions()).has_value();
    if (set.size() == 1 && plane && pictureType && d.channels() <= 4)
        return {};
    const std::string image = fmt::format("{}-D {} image", plane ? 2 : 3, pixelTypeString(type));
    const std::string size = fmt::format("{}x{}x{}, {} channel{}", d.width(), d.height(), d.slices(), d.channels(),
                                         d.channels() == 1 ? "" : "s");
    if (set.size() == 1)
        return fmt::format("the result is a {} ({})", image, size);
    return fmt::format("the result is {} frames of a {} ({})", set.size(), image, size);
}

/// The refusal of a result that holds an element without a name in a container file.
HostError framelessElement(const std::string& path, const std::string& element)
{
    return HostError(NotWritten, fmt::format("{}: the result holds the image element '{}' of no frames, which no "
                                             "reader would give back; nothing was written",
                                             path, element));
}

HostError unnamedElement(const std::string& path)
{
    return HostError(NotWritten, fmt::format("{}: the result holds an element without a name, which the file would "
                                             "give back under a name made for it; give it one",
                                             path));
}

/// The one image set of the result: its only data object, or the only element of its only data item.
SharedImageSet* onlyImageSet(const OwningDataList& result)
{
    if (result.size() != 1)
        return nullptr;
    if (auto* set = dynamic_cast<SharedImageSet*>(result[0]))
        return set;
    const auto* item = dynamic_cast<const ML::DataItem*>(result[0]);
    if (!item || item->elements().size() != 1)
        return nullptr;
    const auto* images = dynamic_cast<const ML::SISBasedElement*>(item->elements().begin()->second.get());
    return images ? images->sis().get() : nullptr;
}

} // namespace

ItemFault itemFault(const ML::DataItem& item, std::string* element)
{
    if (item.elements().empty())
        return ItemFault::Empty;
    for (const auto& [name, content] : item.elements())
        if (name.empty())
            return ItemFault::UnnamedElement;
    for (const auto& [name, content] : item.elements())
        if (const auto* images = dynamic_cast<const ML::SISBasedElement*>(content.get());
            images && (!images->sis() || images->sis()->size() == 0))
        {
            if (element)
                *element = name;
            return ItemFault::FramelessElement;
        }
    return ItemFault::None;
}

void writeResult(const HostOptions& options, const OwningDataList& result, const std::string& path)
{
    const std::string extension = outputExtension(path);
    if (result.empty())
        throw HostError(NotWritten, fmt::format("{}: the result is empty; nothing was written", path));
    SharedImageSet* set = nullptr;
    if (extension == ".vkt")
    {
        // Every reader gives an element without a name back under a name made for it ("image_0", "pcl_0").
        for (const auto& data : result)
            if (const auto* item = dynamic_cast<const ML::DataItem*>(data.get()))
            {
                // An empty item is one that every reader refuses.
                std::string element;
                const ItemFault fault = itemFault(*item, &element);
                if (fault == ItemFault::Empty)
                    throw HostError(NotWritten, fmt::format("{}: the result is empty; nothing was written", path));
                if (fault == ItemFault::UnnamedElement)
                    throw unnamedElement(path);
                if (fault == ItemFault::FramelessElement)
                    throw framelessElement(path, element);
            }
            else if (ML::Conversion::givesElement(*data) && data->name().empty())
                throw unnamedElement(path);
            else if (const auto* images = dynamic_cast<const SharedImageSet*>(data.get());
                     images && images->size() == 0)
                throw framelessElement(path, images->name());
    }
    else
    {
        set = onlyImageSet(result);
        if (!set)
            throw HostError(NotWritten, fmt::format("{}: the result holds {}; a {} file holds exactly one image set, "
                                                    "a .vkt file everything",
                                                    path, describeResult(result), extension));
        if (extension == ".png")
            if (const std::string reason = notAPicture(*set); !reason.empty())
            {
                // The formats of one header hold frames of one size, type and placement alone.
                const std::string frames = ImageFileIoAlgorithm::framesRefusal(*set);
                const std::string formats =
                    frames.empty() ? std::string(".nii.gz, .nii, .mhd, .mha or .vkt")
                                   : fmt::format(".vkt (its frames {}, which .nii.gz, .nii, .mhd and .mha do not hold)",
                                                 frames);
                throw HostError(NotWritten, fmt::format("{}: {}; .png holds only 2-D uint8 or uint16 images (one "
                                                        "frame of 1 to 4 channels): write it to {}",
                                                        path, reason, formats));
            }
    }

    const DataList view = set ? DataList{set} : result.dataListView();
    std::unique_ptr<IoAlgorithm> writer;
    for (const auto& descriptor : FactoryRegistry::get().compatibleIoDescriptors(view))
    {
        auto candidate = FactoryRegistry::get().instantiateIoAlgorithm(descriptor.id, view);
        if (candidate && candidate->ioMode() == IoAlgorithm::Save && candidate->canLoad(Filesystem::Path(path)))
        {
            writer = std::move(candidate);
            break;
        }
    }
    if (!writer)
        throw HostError(NotWritten, fmt::format("{}: no writer takes this result as {}", path, extension));

    // The folder is kept from a run that would hold it as its own while the result is written into it.
    const Filesystem::HeldFolder shared = shareFolder(folderWrittenInto(path), path);
    writer->setLocation(path);
    // The writer tells why it refuses through the log; unless the folder is missing, the line that ends the command
    // repeats its first error, the reason the later ones follow from (as loadInput does for the readers).
    const FirstLoggedError writerError;
    try
    {
        // The writer shows its bytes as it writes them.
        ProgressDisplay display(options);
        writer->setProgress(&display);
        writer->compute();
        writer->setProgress(nullptr);
    }
    catch (const std::exception& e)
    {
        throw HostError(NotWritten, fmt::format("{}: cannot write the result: {}", path, e.what()));
    }
    std::error_code error;
    if (writer->status() != Algorithm::Success || !std::filesystem::exists(path, error))
    {
        const std::string reason = writerError.text();
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!reason.empty() && std::filesystem::is_directory(folder.empty() ? "." : folder, error))
            throw HostError(NotWritten, fmt::format("{}: cannot write the result: {}", path, reason));
        throw HostError(NotWritten,
                        fmt::format("{}: cannot write the result (is the folder there and writable?)", path));
    }
    progress(options, fmt::format("Result written to {}", canonicalPath(path)));
}

void writeItem(const HostOptions& options, ML::DataItem&& item, const std::string& path)
{
    // An element without a name gives objects without one (or, of several frames, clouds named as a set of its own).
    if (outputExtension(path) == ".vkt" && itemFault(item) == ItemFault::UnnamedElement)
        throw unnamedElement(path);
    OwningDataList result;
    try
    {
        result = ML::Conversion::dataItemToDataList(std::move(item), {});
    }
    catch (const std::exception& e)
    {
        throw HostError(NotWritten, fmt::format("{}: the result cannot be handed over: {}", path, e.what()));
    }
    writeResult(options, result, path);
}

bool isItemName(std::string_view name)
{
    constexpr std::string_view prefix = "item_", suffix = ".vkt";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Holds the folder of the items for the run's whole life (Filesystem::HeldFolder), made where it is missing (where a
/// link at its name leads nowhere yet, where the link leads; one that another process made meanwhile is taken as it is
/// then). Another run that holds it refuses it at once, before anything in it is looked at. The folder must be new or
/// empty: the items are the only files in it. The hidden file of an item that a killed run left unfinished is removed
/// first (the items are written whole or not at all through it); one that a live writer holds, as it writes its item,
/// is not (a run that the folder's lock does not keep out: another NFS client's, or one on a file system without
/// locks).
Filesystem::HeldFolder prepareItemFolder(const HostOptions& options, const std::string& folder)
{
    Filesystem::HeldFolder held = Filesystem::HeldFolder::hold(Filesystem::Path(folder), true,
                                                               "the items of --out-dir");
    switch (held.outcome())
    {
        case Filesystem::HeldFolder::Outcome::Held:
        case Filesystem::HeldFolder::Outcome::Unlocked: break;
        case Filesystem::HeldFolder::Outcome::HeldByAnotherRun:
        case Filesystem::HeldFolder::Outcome::HeldByThisRun:
            if (held.heldByWriters())
                throw HostError(BadCommandLine,
                                fmt::format("--out-dir {}: another command writes a file of its own into the folder{}; "
                                            "give another folder, or run this one once that command has ended",
                                            folder, held.error().empty() ? std::string() : " (" + held.error() + ")"));
            throw HostError(BadCommandLine,
                            fmt::format("--out-dir {}: another live run holds the folder as its own (its items, or a "
                                        "cache that it fills or serves from{}); give another folder, or run this one "
                                        "once that run has ended",
                                        folder, held.error().empty() ? std::string() : "; " + held.error()));
        case Filesystem::HeldFolder::Outcome::None:
        case Filesystem::HeldFolder::Outcome::Failed:
            if (held.errorCode() == ENOTDIR)
                throw HostError(BadCommandLine, fmt::format("--out-dir {}: not a folder", folder));
            if (held.errorCode() == ELOOP)
                throw HostError(NotWritten, fmt::format("--out-dir {}: its symbolic links cannot be followed: {}",
                                                        folder, held.error()));
            // A folder that would be made within one that a live run holds as its own is refused as such a folder
            // itself is.
            if (held.failedToMake() && held.errorCode() == EBUSY)
                throw HostError(BadCommandLine, fmt::format("--out-dir {}: {}", folder, held.error()));
            if (held.failedToMake())
            {
                int linkError = 0;
                const std::string made =
                    Filesystem::AtomicFile::pathWrittenThrough(Filesystem::Path(folder), linkError).string();
                throw HostError(NotWritten, fmt::format("--out-dir {}: cannot create the folder{}: {}", folder,
                                                        made == folder ? std::string() : " " + made, held.error()));
            }
            throw HostError(NotWritten, fmt::format("--out-dir {}: cannot open the folder: {}", folder, held.error()));
    }
    if (const int error = held.accessError(W_OK | X_OK); error != 0)
        throw HostError(NotWritten,
                        fmt::format("--out-dir {}: cannot write into the folder: {}", folder, std::strerror(error)));
    const Filesystem::HeldFolder::Emptied emptied = held.takeEmpty(isItemName);
    for (const std::string& removed : emptied.removed)
        progress(options, fmt::format("Removed {}, an item that an earlier run left unfinished",
                                      held.pathOf(removed).string()));
    switch (emptied.found)
    {
        case Filesystem::HeldFolder::Emptied::Found::Empty: break;
        case Filesystem::HeldFolder::Emptied::Found::OtherFiles:
            throw HostError(BadCommandLine,
                            fmt::format("--out-dir {}: the folder holds other files; give a new or empty one", folder));
        case Filesystem::HeldFolder::Emptied::Found::BeingWritten:
            throw HostError(BadCommandLine, fmt::format("--out-dir {}: another run writes its items into the folder "
                                                        "({} is being written); give a new or empty one",
                                                        folder, emptied.name));
        case Filesystem::HeldFolder::Emptied::Found::Unknown:
            throw HostError(NotWritten, fmt::format("--out-dir {}: cannot tell whether a run still writes the "
                                                    "unfinished item {} ({}); remove it where none does",
                                                    folder, emptied.name, emptied.reason));
        case Filesystem::HeldFolder::Emptied::Found::Unreadable:
            throw HostError(NotWritten,
                            fmt::format("--out-dir {}: cannot read the folder: {}", folder, emptied.reason));
    }
    return held;
}

/// The folder of the items made ready and held (prepareItemFolder), and the file of the last item checked as every
/// output is (checkFileToWrite), before the work.
Filesystem::HeldFolder prepareOutputFolder(const HostOptions& options, const std::string& folder, int take)
{
    Filesystem::HeldFolder held = prepareItemFolder(options, folder);
    checkFileToWrite((std::filesystem::path(folder) / fmt::format("item_{}.vkt", take)).string());
    return held;
}

void writeRunItem(const HostOptions& options, const Filesystem::HeldFolder& folder, const std::string& shown,
                  const std::string& spec, int k, const ML::DataItem& item)
{
    const std::string name = fmt::format("item_{}.vkt", k);
    const std::string path = (std::filesystem::path(shown) / name).string();
    // Only an item that the host's commands take back is written (a preprocess step may have removed every
    // element, or given one no name).
    std::string element;
    if (const ItemFault fault = itemFault(item, &element); fault != ItemFault::None)
        throw HostError(NotWritten,
                        fmt::format("{}: item {} was not written: {}", spec, k,
                                    fault == ItemFault::Empty
                                        ? "it holds no element, and every command refuses an empty data item"
                                    : fault == ItemFault::UnnamedElement
                                        ? "it holds an element without a name, which the file would give back "
                                          "under a name made for it"
                                        : fmt::format("its image element '{}' holds no frames, which no reader would "
                                                      "give back",
                                                      element)));
    // The items go into the folder held, through its descriptor; one that is no longer at its path is no longer
    // the one that the user finds there.
    const auto moved = [&](const std::string& what) {
        return HostError(NotWritten, fmt::format("--out-dir {}: the folder was moved, removed or replaced while the "
                                                 "run wrote its items into it; item {} {}",
                                                 shown, k, what));
    };
    if (!folder.atItsPath())
        throw moved("was not written");
    // The item takes its name only where the name holds nothing: an item of another run that the folder's lock
    // did not keep out is never replaced, and the write fails naming it.
    const ML::Status status =
        item.save(folder, name, ML::DataItemCompressionMode::None, Filesystem::CommitMode::NoReplace);
    // A folder removed as the item was written fails it too: that, not the write's own error, is the reason.
    if (!status.ok() && !folder.atItsPath())
        throw moved("was not written");
    if (!status.ok())
        throw HostError(NotWritten, fmt::format("{}: item {} was not written: {}", spec, k,
                                                status.message.value_or("unknown error")));
    // Written into the folder held: where that is no longer at its path, the user does not find it there.
    if (!folder.atItsPath())
        throw moved("went into the folder that the run held, which is no longer at that path");
    progress(options, fmt::format("Item written to {}", canonicalPath(path)));
}

} // namespace Ravelith::Tool

#pragma once

#include "Host.h"

#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Data/DataList.h>

#include <string>
#include <string_view>

namespace Ravelith::ML {
class DataItem;
}

/// What the host's commands write and where: their results, the items of a pipeline run and the folders that these go
/// into, held or shared while they are written. What they read stands beside it (HostInputs.h).
namespace Ravelith::Tool {

/// Refuses, before any work, an output path that names a folder or whose extension the host cannot write (bad
/// command line; ".vkt", ".nii", ".nii.gz", ".mhd", ".mha" and ".png" are known, ".png" alone for a picture), or
/// that cannot be written (result not written, naming the file at fault and the system's reason): its symbolic
/// links are followed as the writers follow them (a circle of links is refused), and then the folder the file goes
/// to is missing, is not a folder or may not be written into, the file's name or the hidden name it is first
/// written under (".NAME.XXXXXXXX.tmp") is longer than the file system takes, or the file there may not be
/// replaced. For a ".mhd" header the data file written beside it (".raw") is checked the same way, and a folder in
/// its place is refused.
void checkOutputFile(const std::string& path, bool pictureOnly = false);

/// The checks of checkOutputFile that concern the disk, for a file of any name: its links followed, its folder,
/// its name's length and that of its hidden name, and the file it replaces (result not written, naming the file
/// with its role when it has one, "x.raw (the data file of x.mhd)", and the file its links lead to).
void checkFileToWrite(const std::string& path, const std::string& role = {});

/// What keeps a data item from being written to a container file that the host's commands take back: none, no element
/// at all (every command refuses a file of an empty data item), an element without a name (which every reader would
/// give back under a name made for it), or an image element of no frames (an empty subset), which no reader gives
/// back as an element; `element` is then given its name.
enum class ItemFault
{
    None,
    Empty,
    UnnamedElement,
    FramelessElement,
};
ItemFault itemFault(const ML::DataItem& item, std::string* element = nullptr);

/// Writes the list to the file by its extension: a container file holds everything, the image formats exactly
/// one image set (the list's only object, or the only element of its only data item). "Result not written" when the
/// list does not fit the format or the writer fails, and, for a container file, when it holds an element without a
/// name (a data object that gives one, or an element of a data item), which every reader would give back under a
/// name made for it, or an empty data item.
void writeResult(const HostOptions& options, const OwningDataList& result, const std::string& path);

/// Writes the item's elements as host data objects named after them (ML::Conversion::dataItemToDataList) with
/// writeResult. "Result not written" for an element without a name in a container file, which would read it back
/// under a name made for it.
void writeItem(const HostOptions& options, ML::DataItem&& item, const std::string& path);

/// Whether the file name is that of an item of a pipeline run, "item_<k>.vkt".
bool isItemName(std::string_view name);

/// Holds the folder of a pipeline run's items (`folder`, as --out-dir gives it) for the run's whole life, made where
/// it is missing, new or emptied of what an earlier run left unfinished; refused (bad command line) where another run
/// or command holds it, it holds other files, or a run still writes into it.
Filesystem::HeldFolder prepareItemFolder(const HostOptions& options, const std::string& folder);

/// The folder of the items made ready and held (prepareItemFolder), and the file of the last item checked as every
/// output is (checkFileToWrite), before the work.
Filesystem::HeldFolder prepareOutputFolder(const HostOptions& options, const std::string& folder, int take);

/// Writes item `k` of the run of `spec` as "item_<k>.vkt" into the folder held (`shown` as --out-dir names it),
/// through its descriptor and never over a file at that name; "result not written" for an item that the host's
/// commands would not take back, a failed write, or a folder no longer at its path before or after the write.
void writeRunItem(const HostOptions& options, const Filesystem::HeldFolder& folder, const std::string& shown,
                  const std::string& spec, int k, const ML::DataItem& item);

} // namespace Ravelith::Tool

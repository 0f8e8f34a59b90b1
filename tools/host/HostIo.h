#pragma once

#include "Host.h"

#include <RavelithML/data/Enumerations.h>

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataList.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {
class DataItem;
}

namespace Ravelith::Tool {

/// Bad input when the path names a folder or nothing.
void checkInputFile(const std::string& path);

/// The checks of a file of data before it is read (checkInputFile), and bad input for one that is no regular file
/// (a named pipe, a device): the readers read a file whole and some would wait for a pipe's writer.
void checkDataFile(const std::string& path);

/// The tree of a YAML file; bad input when it is a folder, is missing, cannot be read, holds no YAML value (empty,
/// or blanks and comments alone) or has a syntax error (naming its line and column).
std::unique_ptr<Properties> readYamlFile(const std::string& path);

/// An input given on the command line: "field=path" names the element, a bare path leaves the name to the
/// conversion.
struct InputSpec
{
    std::string field;
    std::string path;
};
InputSpec parseInputSpec(const std::string& word);

/// The key and value of a "--set KEY=VALUE" word; a bad command line without a key and "=".
std::pair<std::string, std::string> parseSetting(const std::string& word);

/// Gives the settings the value of a "--set" word under the key, in place of what they held under it: a value that is
/// a YAML flow collection from its first character to its last ("[x, y]", "{a: 1}") as a file gives the key that
/// value (a list, a block), any other text as it stands (a formula with "=", a path with ":" or "#").
void applySetting(Properties& settings, const std::string& key, const std::string& value);

/// The data of the file through the library's `open`, named after the field when there is one; bad input when
/// the file is a folder or no regular file (checkDataFile), cannot be read (the line names the first error the
/// reader logged, its cause) or holds nothing (or, with a field, more than one data object). Where several readers
/// take the file's extension, the first reads it, and a warning says so once per extension.
OwningDataList loadInput(const HostOptions& options, const InputSpec& input);

/// Bad input, naming both files, when two data objects of the inputs (loaded in the order of the specs) have one
/// name: one would replace the other. `advice` ends the message ("name the inputs with field=path").
void refuseRepeatedNames(const std::vector<InputSpec>& inputs, const std::vector<OwningDataList>& loaded,
                         const std::string& advice);

/// The item of all inputs (loaded in the order of the specs): with no field names the conversion names the
/// elements; once a field is named, the other inputs keep the names their files give them. Bad input for data
/// without a name, a name taken twice (refuseRepeatedNames) or no data at all.
ML::DataItem combineInputs(const std::vector<InputSpec>& inputs, std::vector<OwningDataList>&& loaded);

/// The checks of a job command (`process`, `model`) before anything is loaded: the leading file (`leadName`
/// says what it is, as in "SEQUENCE.yaml"), at least one input and an output are given (bad command line
/// otherwise, named after the command), the output can be written there in a known format (checkOutputFile), the
/// inputs are files (checkInputFile), and the output is none of the files read.
void checkJobArguments(const std::string& command, const std::string& leadName, const std::string& lead,
                       const std::vector<InputSpec>& inputs, const std::string& outputPath);

/// Every input loaded (loadInput) and combined into one item (combineInputs).
ML::DataItem loadInputItem(const HostOptions& options, const std::vector<InputSpec>& inputs);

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

/// Writes the list to the file by its extension: a container file holds everything, the image formats exactly
/// one image set. "Result not written" when the list does not fit the format or the writer fails.
void writeResult(const HostOptions& options, const OwningDataList& result, const std::string& path);

/// One summary line per element of the item under a title line ("title: N fields"): frames, grid, channels,
/// pixel type, the range and mean of its values and its spacing.
void printSummary(const std::string& title, const ML::DataItem& item);

/// The phases the words name ("Training", "Validation", "Inference", "Always", blank-separated); a bad command
/// line for anything else.
ML::Phase parsePhase(const std::string& words);

} // namespace Ravelith::Tool

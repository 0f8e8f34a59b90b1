#pragma once

#include "Host.h"

#include <RavelithML/data/Enumerations.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataList.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {
class DataItem;
}

/// What the host's commands read: their inputs, YAML files and settings, and how the inputs make one item. What
/// they write stands beside it (HostOutputs.h).
namespace Ravelith::Tool {

/// The file at the path, opened once for reading (Filesystem::InputFile) and judged by what was opened; bad input,
/// naming the file, when the path names nothing or what lies there is no regular file (a folder, a named pipe, a
/// device: the readers read a file whole), or it cannot be opened.
Filesystem::InputFile openInputFile(const std::string& path);

/// The checks of openInputFile, before the work: the readers judge what they open in turn.
void checkInputFile(const std::string& path);

/// The tree of a YAML file; bad input when it is a folder, is missing, cannot be read, holds no YAML value (empty,
/// or blanks and comments alone), has a syntax error or goes beyond the readers' limits (nested deeper than
/// PropertiesYAML::maxNesting levels, aliases that expand too far), naming its line and column.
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
/// value (a list, a block), any other text as it stands (a formula with "=", a path with ":" or "#"). Bad input where
/// such a collection goes beyond the readers' limits (PropertiesYAML::textBeyondLimits), naming the key and where in
/// the value.
void applySetting(Properties& settings, const std::string& key, const std::string& value);

/// The data of the file through the library's `open` (the input's field is not used); bad input when the file is
/// a folder or no regular file (checkInputFile), cannot be read (the line names the first error the reader logged, its
/// cause) or holds nothing. Where several readers take the file's extension, the first reads it, and a warning says
/// so once per extension.
OwningDataList loadInput(const HostOptions& options, const InputSpec& input);

/// What an input file holds as the elements of a data item (ML::Conversion::fileElements).
struct InputElements
{
    std::vector<ML::Conversion::FileElement> places;
    /// Whether the file holds a data item (its elements are named as the item names them).
    bool dataItem = false;

    /// How many of the places hold an element.
    size_t count() const;
};

/// The data of each file (loadInput) as elements, in the order of the inputs, the names of objects without one made
/// as in one list of all inputs' objects; a warning names each data object that makes no element (a mesh), which is
/// left out. Bad input when a file's data cannot be gathered into elements (two point clouds of one frame of a
/// keypoint set) or it holds an empty data item.
std::vector<InputElements> loadInputElements(const HostOptions& options, const std::vector<InputSpec>& inputs);
/// The same of the data of the inputs, loaded already (loadInput), one list per input.
std::vector<InputElements> inputElements(const HostOptions& options, const std::vector<InputSpec>& inputs,
                                         std::vector<OwningDataList>&& data);

/// Bad input, naming both files (or the file), when two data objects of the inputs (loaded in the order of the specs)
/// give one element name (ML::Conversion::elementName; the point clouds of one keypoint set of a file give it once), an
/// element of a data item counting as an object of its name: one would replace the other. Objects that give no element
/// (a mesh) take no name. `advice` ends the message ("name the inputs with field=path").
void refuseRepeatedNames(const std::vector<InputSpec>& inputs, const std::vector<OwningDataList>& loaded,
                         const std::string& advice);

/// The item of the elements of all inputs (loaded in the order of the specs), every element of every file, for the
/// consumer the messages name ("sequence", "model"). A field names the one element of its file (bad input, naming
/// the file, for a file of several); once a field is named, the other inputs keep the names their files give them,
/// and the elements come in the order of their names; without one, the elements of the files' image sets, keypoint
/// sets stored as point clouds, keypoint, box and tensor sets come in that order of kinds, as the library's
/// conversion of host data gives them, a data item's elements among those of their kinds. Bad input for data without
/// a name where a field is named, a name that two elements take (naming both files) or no element at all.
ML::DataItem combineInputs(const std::vector<InputSpec>& inputs, std::vector<InputElements>&& loaded,
                           const std::string& consumer);

/// The checks of a job command (`process`, `model`) before anything is loaded: the leading file (`leadName`
/// says what it is, as in "SEQUENCE.yaml"), at least one input and an output are given (bad command line
/// otherwise, named after the command), the output can be written there in a known format (checkOutputFile), the
/// inputs are files (checkInputFile), and the output is none of the files read.
void checkJobArguments(const std::string& command, const std::string& leadName, const std::string& lead,
                       const std::vector<InputSpec>& inputs, const std::string& outputPath);

/// Every input loaded (loadInputElements) and combined into one item for the consumer (combineInputs).
ML::DataItem loadInputItem(const HostOptions& options, const std::vector<InputSpec>& inputs,
                           const std::string& consumer);

/// One summary line per element of the item under a title line ("title: N fields"): frames, grid, channels,
/// pixel type, the range and mean of its values and its spacing.
void printSummary(const std::string& title, const ML::DataItem& item);

/// The phases the words name ("Training", "Validation", "Inference", "Always", blank-separated); a bad command
/// line for anything else.
ML::Phase parsePhase(const std::string& words);

} // namespace Ravelith::Tool

#include "HostInputs.h"
#include "HostOutputs.h"
#include "ProgressDisplay.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/io/Open.h>
#include <RavelithML/loaders/FileReader.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/IO/ImageFileIoAlgorithm.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

namespace Ravelith::Tool {

Filesystem::InputFile openInputFile(const std::string& path)
{
    // Judged by what opens, not by a look at the name before: whatever lies there as it is read is read, or named.
    Filesystem::InputFile file{Filesystem::Path(path)};
    if (file.isOpen())
        return file;
    // A name that leads nowhere (nothing at its end, or a part of it that is no folder); one that cannot be followed
    // (a circle of links, a folder that may not be searched) is refused below with the system's reason.
    if (file.error() == ENOENT || file.error() == ENOTDIR)
        throw HostError(BadInput, fmt::format("{}: no such file", path));
    if (file.kind() != 0 && S_ISDIR(file.kind()))
        throw HostError(BadInput, fmt::format("{}: a folder, not a file", path));
    if (file.kind() != 0)
        throw HostError(BadInput, fmt::format("{}: {}, not a regular file; the readers read files whole", path,
                                              Ravelith::Filesystem::kindOfFile(file.kind())));
    throw HostError(BadInput, fmt::format("{}: cannot read the file: {}", path, file.reason()));
}

void checkInputFile(const std::string& path)
{
    (void)openInputFile(path);
}

std::unique_ptr<Properties> readYamlFile(const std::string& path)
{
    Filesystem::InputFile file = openInputFile(path);
    const std::optional<ByteBuffer> bytes = file.readAll();
    if (!bytes)
        throw HostError(BadInput, fmt::format("{}: cannot read the file: {}", path, file.reason()));
    const std::string text = bytes->toString();
    // Tell the user where the text goes wrong; the tree itself is only ever built by the library's reader. Where the
    // text goes beyond the readers' limits (too deep, aliases that expand too far), the parser would say no more than
    // "bad file", or nothing.
    if (const auto beyond = PropertiesYAML::textBeyondLimits(text))
        throw HostError(BadInput,
                        fmt::format("{}: line {}, column {}: {}", path, beyond->line, beyond->column, beyond->reason));
    YAML::Node document;
    try
    {
        document = YAML::Load(text);
    }
    catch (const YAML::Exception& e)
    {
        throw HostError(BadInput,
                        fmt::format("{}: line {}, column {}: {}", path, e.mark.line + 1, e.mark.column + 1, e.msg));
    }
    // The text after the first document, which no reader would read (a second document, a line at the first column
    // after a top-level list that is no item of it).
    if (const auto unread = PropertiesYAML::textAfterFirstDocument(text))
        throw HostError(BadInput,
                        fmt::format("{}: line {}, column {}: {}", path, unread->line, unread->column, unread->reason));
    // Nothing but blanks and comments, or a null written out (also tagged as one, as PyYAML's canonical form writes
    // None: `!!null "null"`, which the library reads as the null it is): no value at all.
    if (PropertiesYAML::isNull(document))
        throw HostError(BadInput, fmt::format("{}: the file is empty (it holds no YAML value)", path));
    if (auto tree = PropertiesYAML::createFromString(text))
        return tree;
    throw HostError(BadInput, fmt::format("{}: not a YAML tree the library accepts", path));
}

InputSpec parseInputSpec(const std::string& word)
{
    const auto equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        return {{}, word};
    const std::string field = word.substr(0, equals);
    for (char c : field)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return {{}, word}; // part of a path
    if (equals + 1 == word.size())
        throw HostError(BadCommandLine, fmt::format("{}: no path after the field name", word));
    return {field, word.substr(equals + 1)};
}

std::pair<std::string, std::string> parseSetting(const std::string& word)
{
    const auto equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        throw HostError(BadCommandLine, fmt::format("--set {}: use key=value", word));
    return {word.substr(0, equals), word.substr(equals + 1)};
}

void applySetting(Properties& settings, const std::string& key, const std::string& value)
{
    // A collection that the whole text makes up: YAML would drop what follows its end ("[a] #b" is the list [a]),
    // which in a word of the command line is part of the text.
    const size_t start = value.find_first_not_of(" \t");
    const size_t end = value.find_last_not_of(" \t");
    if (start != std::string::npos &&
        ((value[start] == '[' && value[end] == ']') || (value[start] == '{' && value[end] == '}')))
    {
        // The key and the value as a file writes them, beside a second key, so that a block alone is not taken for
        // the name of the tree.
        const std::string other = key == "_" ? "__" : "_";
        const std::string keyText = PropertiesYAML::scalarText(key) + ": ";
        const std::string text = keyText + value + "\n" + other + ": 0\n";
        // A collection beyond the readers' limits is refused as a file's is, where in the value it goes beyond them.
        if (const auto beyond = PropertiesYAML::textBeyondLimits(text))
        {
            const std::string where = beyond->line == 1
                                          ? fmt::format("column {}", beyond->column - int(keyText.size()))
                                          : fmt::format("line {}, column {}", beyond->line, beyond->column);
            throw HostError(BadInput, fmt::format("--set {}: {} of the value: {}", key, where, beyond->reason));
        }
        bool collection = false;
        try
        {
            const YAML::Node document = YAML::Load(text);
            collection = document.IsMap() && document.size() == 2 &&
                         (document.begin()->second.IsSequence() || document.begin()->second.IsMap());
        }
        catch (const YAML::Exception&)
        {
        }
        if (collection)
            if (auto tree = PropertiesYAML::createFromString(text))
            {
                tree->removeParam(other);
                settings.removeParam(key);
                settings.removeSubProperties(key);
                settings.copyFrom(*tree, Properties::OverwriteParameters);
                return;
            }
    }
    settings.setParam(key, value);
}

namespace {

/// The data of the file through the library's reader of its extension. A keypoint or box file (".txt", ".json") is
/// read as a pipeline's reader reads it, as keypoints, else as boxes. Where several readers take another extension,
/// the library's `open` would say so in three warnings for every file; the host reads with the first of them as
/// `open` does and says so once per extension in one line.
OwningDataList openInput(const HostOptions& options, const std::string& path)
{
    if (const std::string extension = Filesystem::Path(path).extension(); extension == "txt" || extension == "json")
        return ML::FileReader::loadObjects(path);
    const auto descriptors = FactoryRegistry::get().compatibleIoDescriptors(Filesystem::Path(path));
    if (descriptors.size() < 2 || descriptors.front().id.empty())
        return ML::open(path);
    static std::set<std::string> told;
    const std::string extension = Filesystem::Path(path).extension();
    if (!options.quiet && told.insert(extension).second)
    {
        std::vector<std::string> ids;
        for (const auto& descriptor : descriptors)
            ids.push_back(descriptor.id);
        writeErrorLine(fmt::format("warning: files of extension {} are read with {}, the first of the readers that "
                                   "take them ({})",
                                   extension, ids.front(), fmt::join(ids, ", ")));
    }
    return ML::open(descriptors.front().id, path);
}

} // namespace

OwningDataList loadInput(const HostOptions& options, const InputSpec& input)
{
    checkInputFile(input.path);
    OwningDataList data;
    // The readers tell why they refuse a file through the log; the line that ends the command repeats their first
    // error, the cause that the later ones follow from ("Could not load ..."), whichever reader it is.
    const FirstLoggedError readerError;
    try
    {
        data = openInput(options, input.path);
    }
    catch (const ML::FileNotFoundError& e)
    {
        throw HostError(BadInput, fmt::format("{}: no such file ({})", input.path, e.what()));
    }
    catch (const std::exception& e)
    {
        const std::string reason = readerError.text();
        throw HostError(BadInput,
                        fmt::format("{}: cannot read the file: {}", input.path, reason.empty() ? e.what() : reason));
    }
    if (data.empty())
        throw HostError(BadInput, fmt::format("{}: no reader gives data for this file", input.path));
    // A reader that gives data and logs an error has left out what it could not read (an entry of a keypoint file
    // that it skipped): the file is refused as a pipeline's reader refuses its item, not taken in part.
    if (const std::string reason = readerError.text(); !reason.empty())
        throw HostError(BadInput, fmt::format("{}: cannot read the file: {}", input.path, reason));
    progress(options,
             fmt::format("Loaded {} ({} data object{})", input.path, data.size(), data.size() == 1 ? "" : "s"));
    return data;
}

size_t InputElements::count() const
{
    return static_cast<size_t>(std::count_if(places.begin(), places.end(),
                                             [](const ML::Conversion::FileElement& place) { return place.element; }));
}

namespace {

/// The data of the file as elements, the names of objects without one made on from `names`.
InputElements elementsOf(const HostOptions& options, const InputSpec& input, OwningDataList&& data,
                         ML::Conversion::MadeNames& names)
{
    InputElements loaded;
    loaded.dataItem = std::any_of(data.begin(), data.end(), [](const std::unique_ptr<Data>& object) {
        return dynamic_cast<const ML::DataItem*>(object.get()) != nullptr;
    });
    // An object that the conversion refuses with an error (an image set of no frames, which is no element) is not
    // left out as if the file were read whole: the file is refused, as a reader that logs an error has it refused.
    const FirstLoggedError conversionError;
    try
    {
        loaded.places = ML::Conversion::fileElements(std::move(data), names);
    }
    catch (const std::exception& e)
    {
        throw HostError(BadInput, fmt::format("{}: the file's data do not make one item: {}", input.path, e.what()));
    }
    if (const std::string reason = conversionError.text(); !reason.empty())
        throw HostError(BadInput, fmt::format("{}: cannot read the file: {}", input.path, reason));
    if (loaded.places.empty())
        throw HostError(BadInput, fmt::format("{}: the file holds an empty data item", input.path));
    for (const ML::Conversion::FileElement& place : loaded.places)
        if (!place.element && !place.partOfElement && !options.quiet)
            writeErrorLine(fmt::format("warning: {}: {} is no element of a data item; it is left out", input.path,
                                       place.what));
    return loaded;
}

} // namespace

std::vector<InputElements> loadInputElements(const HostOptions& options, const std::vector<InputSpec>& inputs)
{
    std::vector<OwningDataList> data;
    for (const InputSpec& input : inputs)
        data.push_back(loadInput(options, input));
    return inputElements(options, inputs, std::move(data));
}

std::vector<InputElements> inputElements(const HostOptions& options, const std::vector<InputSpec>& inputs,
                                         std::vector<OwningDataList>&& data)
{
    ML::Conversion::MadeNames names;
    std::vector<InputElements> loaded;
    for (size_t i = 0; i < inputs.size() && i < data.size(); ++i)
        loaded.push_back(elementsOf(options, inputs[i], std::move(data[i]), names));
    return loaded;
}


ML::Phase parsePhase(const std::string& words)
{
    try
    {
        const ML::Phase phase = ML::stringToPhase(words);
        if (static_cast<int>(phase) != 0)
            return phase;
    }
    catch (const std::exception&)
    {
    }
    throw HostError(BadCommandLine,
                    fmt::format("--phase {}: not a phase; use Training, Validation, Inference or Always", words));
}

namespace {

/// The names that the data of the inputs give, each claimed by one input: a name that a second object or element
/// claims is refused (bad input, naming its file, or both files).
class ClaimedNames
{
public:
    /// `kind` names what the objects are in the message ("data objects", "elements"); `advice` ends it.
    ClaimedNames(const std::vector<InputSpec>& inputs, std::string kind, std::string advice)
        : m_inputs(inputs)
        , m_kind(std::move(kind))
        , m_advice(std::move(advice))
    {
    }

    void claim(const std::string& name, size_t input)
    {
        if (name.empty())
            return;
        const auto [it, isNew] = m_inputOf.try_emplace(name, input);
        if (isNew)
            return;
        if (it->second == input)
            throw HostError(BadInput, fmt::format("{}: two of its {} are named \"{}\"; {}", m_inputs[input].path,
                                                  m_kind, name, m_advice));
        throw HostError(BadInput, fmt::format("{} and {}: both give the element name \"{}\"; {}",
                                              m_inputs[it->second].path, m_inputs[input].path, name, m_advice));
    }

private:
    const std::vector<InputSpec>& m_inputs;
    std::string m_kind;
    std::string m_advice;
    std::map<std::string, size_t> m_inputOf;
};

} // namespace

void refuseRepeatedNames(const std::vector<InputSpec>& inputs, const std::vector<OwningDataList>& loaded,
                         const std::string& advice)
{
    ClaimedNames names(inputs, "elements", advice);
    for (size_t i = 0; i < loaded.size(); ++i)
    {
        // The point clouds of one keypoint set give it once.
        std::set<std::string> sets;
        for (const auto& data : loaded[i])
        {
            // A data item's elements join the others where an algorithm takes them.
            if (const auto* item = dynamic_cast<const ML::DataItem*>(data.get()))
                for (const auto& [name, element] : item->elements())
                    names.claim(name, i);
            else if (const std::string name = ML::Conversion::elementName(*data);
                     !dynamic_cast<const PointCloud*>(data.get()) || sets.insert(name).second)
                names.claim(name, i);
        }
    }
}

ML::DataItem combineInputs(const std::vector<InputSpec>& inputs, std::vector<InputElements>&& loaded,
                           const std::string& consumer)
{
    const bool anyField = std::any_of(inputs.begin(), inputs.end(),
                                      [](const InputSpec& input) { return !input.field.empty(); });
    // Every element of every file, with the input it comes from.
    std::vector<std::pair<ML::Conversion::FileElement, size_t>> elements;
    for (size_t i = 0; i < loaded.size(); ++i)
    {
        const InputSpec& input = inputs[i];
        const size_t count = loaded[i].count();
        if (!input.field.empty() && count != 1)
        {
            std::vector<std::string> names;
            for (const ML::Conversion::FileElement& place : loaded[i].places)
                if (place.element)
                    names.push_back(place.name);
            throw HostError(BadInput, count == 0 ? fmt::format("{}: the file holds no element for \"{}=\" to name",
                                                               input.path, input.field)
                                                 : fmt::format("{}: the file holds {} elements ({}); \"{}=\" names "
                                                               "only one",
                                                               input.path, count, fmt::join(names, ", "), input.field));
        }
        for (ML::Conversion::FileElement& place : loaded[i].places)
        {
            if (!place.element)
                continue;
            if (!input.field.empty())
                place.name = input.field;
            else if (anyField && (place.madeName || place.name.empty()))
                throw HostError(BadInput,
                                fmt::format("{}: its data has no name; give it one with field=path", input.path));
            elements.emplace_back(std::move(place), i);
        }
    }

    ClaimedNames names(inputs, "elements", "give them distinct field names with field=path");
    for (const auto& [element, i] : elements)
        names.claim(element.name, i);

    // Named fields come in the order of their names, the others in the order of their kinds.
    std::stable_sort(elements.begin(), elements.end(), [&](const auto& a, const auto& b) {
        return anyField ? a.first.name < b.first.name : a.first.source < b.first.source;
    });
    ML::DataItem item;
    for (auto& [element, i] : elements)
        item.set(std::move(element.name), std::move(element.element));
    if (item.empty())
        throw HostError(BadInput, fmt::format("the inputs give no data for the {}", consumer));
    return item;
}

void checkJobArguments(const std::string& command, const std::string& leadName, const std::string& lead,
                       const std::vector<InputSpec>& inputs, const std::string& outputPath)
{
    if (lead.empty())
        throw HostError(BadCommandLine, fmt::format("{}: missing {}", command, leadName));
    if (inputs.empty())
        throw HostError(BadCommandLine, fmt::format("{}: missing input files", command));
    if (outputPath.empty())
        throw HostError(BadCommandLine, fmt::format("{}: missing --out FILE", command));
    checkOutputFile(outputPath);
    for (const InputSpec& input : inputs)
        checkInputFile(input.path);
    std::vector<std::string> read{lead};
    for (const InputSpec& input : inputs)
        read.push_back(input.path);
    checkNotAnInput(outputPath, read);
}

ML::DataItem loadInputItem(const HostOptions& options, const std::vector<InputSpec>& inputs,
                           const std::string& consumer)
{
    return combineInputs(inputs, loadInputElements(options, inputs), consumer);
}

void printSummary(const std::string& title, const ML::DataItem& item)
{
    printOutput("{}: {} field{}\n", title, item.elements().size(), item.elements().size() == 1 ? "" : "s");
    for (const auto& [elementName, element] : item.elements())
    {
        // One line per field, whatever its name holds.
        const std::string name = withControlCharactersShown(elementName, false);
        const auto* images = dynamic_cast<const ML::SISBasedElement*>(element.get());
        if (!images || !images->sis() || images->sis()->size() == 0)
        {
            printOutput("  {}: {} frame(s)\n", name, element->batchSize());
            continue;
        }
        const SharedImageSet& set = *images->sis();
        // The sum is kept wider than a voxel's value, so a mean of values near double's largest does not overflow.
        double low = std::numeric_limits<double>::infinity(), high = -low;
        long double sum = 0.0L;
        size_t count = 0;
        for (int f = 0; f < set.size(); ++f)
        {
            const MemImage* mem = set.mem(f);
            const ImageDescriptor& d = mem->descriptor();
            for (size_t i = 0; i < mem->numElements(); ++i)
            {
                const double value = d.storageToReal(mem->valueAsDouble(i));
                low = std::min(low, value);
                high = std::max(high, value);
                sum += value;
            }
            count += mem->numElements();
        }
        // NaN takes no place in the range; an image of nothing but NaN has none, which is no range from +inf
        // down to -inf.
        if (low > high)
            low = high = std::numeric_limits<double>::quiet_NaN();
        // A NaN's sign follows the order of the sums, which the compiler chooses; it is shown as nan either way.
        double mean = count ? static_cast<double>(sum / static_cast<long double>(count)) : 0.0;
        if (std::isnan(mean))
            mean = std::numeric_limits<double>::quiet_NaN();
        const ImageDescriptor& first = set.get(0)->descriptor();
        const Eigen::Vector3d& spacing = first.spacing();
        printOutput("  {}: {} frame(s) of {}x{}x{}, {} channel(s), {}; values {:.4g} to {:.4g}, mean {:.4g}; "
                    "spacing {:.4g}x{:.4g}x{:.4g}\n",
                    name, set.size(), first.width(), first.height(), first.slices(), first.channels(),
                    pixelTypeString(first.pixelType()), low, high, mean, spacing.x(), spacing.y(), spacing.z());
    }
}

} // namespace Ravelith::Tool

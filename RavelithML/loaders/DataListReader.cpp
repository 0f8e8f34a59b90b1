/*
 * Turns a table of file paths into a source of samples by parsing it once and handing the chosen
 * columns to an inner FileReader. Construction runs configure, which calls readDatalist, resolves
 * the mapping and creates that reader; iteration, size and resets are then forwarded to it.
 * Whether m_reader is set is the state that the methods share: until then most forwarded calls
 * throw, and configure can still be called to supply a path.
 */
#include <RavelithML/loaders/DataListReader.h>

#include <RavelithML/data/ParameterReaders.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string_view>

namespace Ravelith::ML {

namespace {

// Packs the arguments as properties so that both constructors go through the same configure. A
// mapping that is given but empty still adds its block, which keeps it distinct from no mapping.
Properties readerProperties(const std::string& path, bool shuffle,
                            const std::optional<std::map<std::size_t, std::string>>& mapping)
{
    Properties properties;
    properties.setParam("path", path);
    properties.setParam("shuffle", shuffle);
    if (mapping)
    {
        Properties* block = properties.addSubProperties("mapping");
        for (const auto& [column, field] : *mapping)
            block->setParam(std::to_string(column), field);
    }
    return properties;
}

} // namespace

DataListReader::DataListReader(const Properties& properties)
    : DataReader("DataListReader", properties.paramOr("verbose", false))
    , p_shuffle("shuffle", false, this)
    , p_path("path", std::string(), this, ParamRequired::Yes)
{
    // Runs in the body because configure reads p_path and p_shuffle, which must exist by then.
    configure(&properties);
}

DataListReader::DataListReader(const std::string& path, bool shuffle,
                               const std::optional<std::map<std::size_t, std::string>>& mapping)
    : DataListReader(readerProperties(path, shuffle, mapping))
{
}

DataListReader::~DataListReader() = default;

// Fills the column names and files but leaves columnToField empty for configure. The reader itself
// is not changed, so a call has no effect on a pass under way.
DataListReader::LoadedInfo DataListReader::readDatalist() const
{
    const std::string& path = p_path.value();
    const Filesystem::File file(path);
    // Opened once: what lies at the name when it is read is read whole, or named (a folder, a named pipe).
    Filesystem::InputFile input(file.path());
    const std::optional<std::vector<std::string>> read = input.readLines();
    if (!read && (input.error() == ENOENT || input.error() == ENOTDIR))
        throw DataLoaderException("File '" + path + "' does not exist.");
    if (!read)
        throw DataLoaderException("File '" + path + "' cannot be read: " + input.reason());
    const Filesystem::Path folder = file.parentPath();

    LoadedInfo info;
    const std::vector<std::string>& lines = *read;
    for (std::size_t lineIndex = 0; lineIndex < lines.size(); ++lineIndex)
    {
        std::string_view text = lines[lineIndex];
        // A byte-order mark that an editor wrote before the header is no part of the first column's name.
        if (lineIndex == 0 && text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        // Tabs are trimmed and empty parts skipped, so an empty cell does not hold its place:
        // "a.png, tab, tab, b.png" counts as two cells, and a three-column list refuses that row.
        const std::string line = String::trimCopy(std::string(text), " \t\f\v\r\n");
        std::vector<std::string> fields = String::split(line, "\t", String::SkipEmptyParts);
        if (lineIndex == 0)
        {
            if (!fields.empty() && !fields.front().empty() && fields.front().front() == '#')
                fields.front().erase(0, 1);
            info.columnNames = std::move(fields);
            continue;
        }
        if (fields.empty())
            continue;
        // Reached when the first line was blank: the columns are then named by position, "0", "1"
        // and so on, and the current row is still read as data.
        if (info.columnNames.empty())
            for (std::size_t i = 0; i < fields.size(); ++i)
                info.columnNames.push_back(std::to_string(i));
        // Equal counts keep the file lists of all columns the same length, so entry i of each list
        // comes from the same row.
        if (fields.size() != info.columnNames.size())
            throw DataLoaderException("Incosistent number of columns in data list");
        for (std::size_t column = 0; column < fields.size(); ++column)
        {
            Filesystem::Path cell(fields[column]);
            if (cell.isRelative())
                cell = folder / cell;
            // A missing file is only reported. Its path stays in the list, since leaving it out
            // would shift the later rows of this column against the others.
            if (!cell.exists())
                Log::write(Log::Warning, "ML.DataListReader", "File '{}' does not exist.", cell.string());
            info.columnFiles[column].push_back(std::move(cell));
        }
    }
    return info;
}

KeyShapes DataListReader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    keys.push_back({"mapping", ValueShape::Block, "a block of columns and their fields"});
    return keys;
}

bool DataListReader::configure(const Properties* properties)
{
    if (m_reader)
        return true;
    DataLoader::configure(properties);
    int32_t seed = 0;
    // Kept apart from the base's own generator because the inner reader does not exist yet. The
    // cast wraps negative seeds: -1 becomes 4294967295.
    if (properties->param("seed", seed))
        m_seed = static_cast<uint32_t>(seed);
    // Without a path the call succeeds but leaves m_reader null, so a later configure can still
    // read a list.
    if (p_path.value().empty())
        return true;

    // The parsed list stays local until m_reader is set at the end, so an exception on the way
    // leaves the reader unconfigured and open to another attempt.
    LoadedInfo info = readDatalist();
    const std::size_t columnCount = info.columnNames.size();
    if (const Properties* mapping = properties->subProperties("mapping"))
    {
        if (mapping->numSubProperties() > 0)
            throw DataLoaderException("Mapping should be a list of key-value pairs");
        std::map<std::size_t, std::string> namedBy;
        for (const std::string& key : mapping->paramNames())
        {
            // A field is one name: a list given as one would become a field named by its words.
            if (const std::string error = wrongShapeOfAny(*mapping, {{key, ValueShape::One, "one field name"}});
                !error.empty())
                throw DataLoaderException("Mapping of the data list: " + error);
            const std::string field = mapping->paramText(key).value_or("");
            std::size_t column = 0;
            std::optional<int> index;
            try
            {
                // A number is tried before a name: the key "1" means the second column even if the
                // header calls another column "1". When no number can be read, the index stays
                // empty and the key is looked up among the names.
                index = std::stoi(key);
            }
            catch (const std::invalid_argument&)
            {
            }
            if (index)
            {
                if (*index < 0 || static_cast<std::size_t>(*index) >= columnCount)
                    throw DataLoaderException("Column index out of range");
                column = static_cast<std::size_t>(*index);
            }
            else
            {
                // Where the header repeats a name, the first such column is found; a later one can
                // be chosen only by its index.
                const auto found = std::find(info.columnNames.begin(), info.columnNames.end(), key);
                if (found == info.columnNames.end())
                    throw DataLoaderException("Could not find column " + key + " in datalist");
                column = static_cast<std::size_t>(found - info.columnNames.begin());
            }
            // A column named twice (by its index and by its name) takes the later key's field; the earlier one is
            // named, as a key given twice in one mapping is.
            if (const auto named = namedBy.find(column); named != namedBy.end())
                Log::write(Log::Warning, "ML.DataListReader",
                           "Column {} ('{}') of the data list is named twice in the mapping ('{}', '{}'): only the "
                           "field of '{}', '{}', is used",
                           column, info.columnNames[column], named->second, key, key, field);
            namedBy[column] = key;
            info.columnToField[column] = field;
        }
        if (info.columnToField.empty())
            throw DataLoaderException("Mapping should not be empty");
    }
    else
    {
        for (std::size_t column = 0; column < columnCount; ++column)
            info.columnToField[column] = info.columnNames[column];
    }

    std::vector<FileReaderColumn> columns;
    for (const auto& [column, field] : info.columnToField)
    {
        FileReaderColumn readerColumn;
        readerColumn.mapping.emplace(0, field);
        // A list with a header but no rows has no entry here, so its columns are passed on with no
        // files. The list's column number only serves this lookup; the reader column's own mapping
        // has the single key 0.
        if (const auto files = info.columnFiles.find(column); files != info.columnFiles.end())
            for (const auto& file : files->second)
                readerColumn.files.push_back(file.string());
        columns.push_back(std::move(readerColumn));
    }
    m_reader = std::make_unique<FileReader>(std::move(columns), p_shuffle.value(), verbose(), m_seed);
    return true;
}

FileReader& DataListReader::reader() const
{
    if (!m_reader)
        throw DataLoaderException("DataListReader not configured");
    return *m_reader;
}

std::optional<DataItem> DataListReader::next()
{
    // With no loader asking, handOut marks this reader as asked and calls next() again. That
    // second call takes the path below, and handOut then writes the records that came with the
    // item.
    if (!askedByALoader())
        return handOut(*this);
    // Asked through the base, the inner reader leaves what it gives to this one, which writes it where no loader asks.
    return nextOf(reader());
}

std::optional<std::size_t> DataListReader::size() const
{
    // Tests m_reader directly because reader() would throw, while an unknown size is a valid
    // answer.
    if (!m_reader)
        return std::nullopt;
    return m_reader->size();
}

void DataListReader::reset()
{
    // The inner reader is held in m_reader and is not among the base's inputs, so the base
    // versions of reset, reinit and cardinality would not reach it. Each has to be forwarded here.
    reader().reset();
}

void DataListReader::reinit()
{
    reader().reinit();
}

Cardinality DataListReader::cardinality() const
{
    return reader().cardinality();
}

void DataListReader::setRandomSeed(uint32_t seed)
{
    DataReader::setRandomSeed(seed);
    // Stored even when a reader exists, and used by configure if none does yet: after
    // setRandomSeed(7), a configure without "seed" creates the inner reader with 7, while one with
    // "seed" 5 replaces it.
    m_seed = seed;
    if (m_reader)
        m_reader->setRandomSeed(seed);
}

} // namespace Ravelith::ML

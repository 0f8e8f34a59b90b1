#include <RavelithML/loaders/FileReader.h>

#include <RavelithML/data/ParameterReaders.h>

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/io/FrameTableSetIoAlgorithm.h>
#include <RavelithML/io/Open.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <numeric>
#include <set>
#include <utility>

namespace Ravelith::ML {

namespace {

/// Loads the file with the plug-in's IO algorithm of the id, its failure messages switched off; an empty list
/// when the algorithm fails. Throws when the host cannot create the algorithm.
OwningDataList loadWith(const std::string& id, const std::string& path)
{
    std::unique_ptr<IoAlgorithm> algorithm = FactoryRegistry::get().instantiateIoAlgorithm(id, DataList());
    if (!algorithm)
        throw DataLoaderException(fmt::format("Could not load '{}': Unsupported file type", path));
    algorithm->setLocation(path);
    if (auto* keypoints = dynamic_cast<FrameTableSetIoAlgorithm<KeypointSet>*>(algorithm.get()))
        keypoints->silent = true;
    else if (auto* boxes = dynamic_cast<FrameTableSetIoAlgorithm<BoundingBoxSet>*>(algorithm.get()))
        boxes->silent = true;
    algorithm->compute();
    // A file that no reader can read (a named pipe at its name) is no file of another kind: it is named.
    if (algorithm->status() != 0 && !algorithm->statusMessage().empty())
        throw DataLoaderException(fmt::format("Could not load '{}': {}", path, algorithm->statusMessage()));
    if (algorithm->status() != 0)
        return {};
    return algorithm->takeOutput();
}

} // namespace

FileReader::FileReader(const Properties& properties)
    : DataReader("FileReader", false)
    , p_shuffle("shuffle", false, this)
{
    configure(&properties);
}

FileReader::FileReader(std::vector<FileReaderColumn> columns, bool shuffle, bool verbose, std::optional<uint32_t> seed)
    : DataReader("FileReader", false)
    , p_shuffle("shuffle", false, this)
    , m_columns(std::move(columns))
{
    p_shuffle = shuffle;
    setVerbose(verbose);
    if (seed)
        randomGenerator().reseed(*seed);
    init();
}

FileReader::~FileReader() = default;

KeyShapes FileReader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    keys.push_back({"sources", ValueShape::Blocks, "a list of columns of files"});
    return keys;
}

bool FileReader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    // A reconfigured reader is checked and rewound like a new one; columns that do not pass leave the reader
    // as it was.
    std::vector<FileReaderColumn> previous = std::move(m_columns);
    try
    {
        readSources(*properties);
        init();
    }
    catch (...)
    {
        m_columns = std::move(previous);
        throw;
    }
    return true;
}

void FileReader::readSources(const Properties& properties)
{
    const Properties* sources = properties.subProperties("sources");
    if (!sources)
        throw DataLoaderException("Sources must be passed in the Properties during call to `configure`.");
    std::vector<FileReaderColumn> columns;
    std::size_t position = 0;
    for (const Properties* source : sources->subProperties())
    {
        FileReaderColumn column;
        const std::string where = fmt::format("Source {} ('{}')", position, source->name());
        if (const std::string error =
                wrongShapeOfAny(*source, {{"files", ValueShape::List, "a list of files"},
                                          {"mapping", ValueShape::Block, "a block of indices and their fields"}});
            !error.empty())
            throw DataLoaderException(fmt::format("{}: {}", where, error));
        // A source reads its files and its mapping: any other key of it is named, as a step's are.
        for (const std::string& key : unusedKeys(*source, {}, {"files", "mapping"}))
            Log::write(Log::Warning, "ML.FileReader",
                       "Parameter '{}' of source {} ('{}') was specified but not used during the configuration of the "
                       "reader.",
                       key, position, source->name());
        source->param("files", column.files);
        const Properties* mapping = source->subProperties("mapping");
        if (!mapping)
            throw DataLoaderException(fmt::format("Source {} ('{}') has no 'mapping' block", position, source->name()));
        // Each index maps to one field name: a block or a list given as one is refused, not dropped or read as words.
        KeyShapes fields;
        for (const std::string& key : mapping->paramNames())
            fields.push_back({key, ValueShape::One, "one field name"});
        for (const Properties* block : mapping->subProperties())
            fields.push_back({block->name(), ValueShape::One, "one field name"});
        if (const std::string error = wrongShapeOfAny(*mapping, fields); !error.empty())
            throw DataLoaderException(fmt::format("{}: {}", where, error));
        std::map<std::size_t, std::string> namedBy;
        for (const std::string& key : mapping->paramNames())
        {
            const std::string field = mapping->paramText(key).value_or("");
            const int index = std::stoi(key);
            if (index < 0)
                throw DataLoaderException(
                    "Index in the .vkt file must not be less than 0. Configuring of FileReader aborted.");
            // An index given twice (as "0" and "00") keeps the earlier key's field; the later one is named.
            if (const auto [held, added] = namedBy.emplace(static_cast<std::size_t>(index), key); !added)
                Log::write(Log::Warning, "ML.FileReader",
                           "Index {} of source {} ('{}') is named twice in the mapping ('{}', '{}'): only the field of "
                           "'{}', '{}', is used",
                           index, position, source->name(), held->second, key, held->second,
                           column.mapping.at(static_cast<std::size_t>(index)));
            column.mapping.emplace(static_cast<std::size_t>(index), field);
        }
        columns.push_back(std::move(column));
        ++position;
    }
    m_columns = std::move(columns);
}

void FileReader::init()
{
    if (m_columns.empty())
        throw DataLoaderException("No datalist provided");
    const std::size_t rows = m_columns.front().files.size();
    if (rows == 0)
        throw DataLoaderException("Empty datalist provided");
    for (const auto& column : m_columns)
        if (column.files.size() != rows)
            throw DataLoaderException("Data lists must all be of the same size");
    std::set<std::string> fields;
    for (const auto& column : m_columns)
        for (const auto& [index, field] : column.mapping)
            if (!fields.insert(field).second)
                throw DataLoaderException("Field '" + field + "' is present more than once.");
    m_rowCount = rows;
    m_order.resize(rows);
    std::iota(m_order.begin(), m_order.end(), std::size_t{0});
    reset();
}

DataItem FileReader::load(const std::string& path, const std::unordered_map<std::size_t, std::string>& mapping)
{
    return loadFile(path, mapping, nullptr);
}

OwningDataList FileReader::loadObjects(const std::string& path)
{
    const Filesystem::Path location(path);
    // What lies at the name is judged as the readers open it (without waiting on a named pipe), and named.
    if (const Filesystem::InputFile file(location); !file.isOpen())
    {
        if (file.error() == ENOENT || file.error() == ENOTDIR)
            throw DataLoaderException(fmt::format("Could not open file '{}'.", path));
        throw DataLoaderException(fmt::format("Could not open file '{}': {}", path, file.reason()));
    }

    const std::string extension = location.extension();
    if (extension != "txt" && extension != "json")
        return open(path);
    OwningDataList loaded = loadWith("ML.KeypointSetIo", path);
    if (loaded.empty())
        loaded = loadWith("ML.BoundingBoxSetIo", path);
    if (loaded.empty())
        throw DataLoaderException(fmt::format("Could not load '{}' neither as KeypointSet nor as BoundingBoxSet",
                                              path));
    return loaded;
}

DataItem FileReader::loadFile(const std::string& path, const std::unordered_map<std::size_t, std::string>& mapping,
                              std::string* leftOut)
{
    OwningDataList loaded = loadObjects(path);

    // The indices count the places of what the file holds: a data item's elements, a keypoint set stored as point
    // clouds at its first cloud's place.
    std::vector<Conversion::FileElement> places;
    try
    {
        Conversion::MadeNames names;
        places = Conversion::fileElements(std::move(loaded), names);
    }
    catch (const std::exception& e)
    {
        throw DataLoaderException(fmt::format("Could not load '{}': {}", path, e.what()));
    }

    // In index order, so that the messages come in one order.
    std::vector<std::pair<std::size_t, std::string>> ordered(mapping.begin(), mapping.end());
    std::sort(ordered.begin(), ordered.end());
    DataItem item;
    std::vector<bool> taken(places.size(), false);
    for (const auto& [index, field] : ordered)
    {
        if (index >= places.size())
            throw DataLoaderException(
                fmt::format("DataList loaded from file '{}' has size {}. The index '{}' that you want to map is out "
                            "of bound",
                            path, places.size(), index));
        const Conversion::FileElement& place = places[index];
        taken[index] = true;
        if (!place.element)
        {
            std::string why = "which is no element of a data item";
            for (std::size_t whole = 0; place.partOfElement && whole < index; ++whole)
                if (places[whole].element && places[whole].name == place.name)
                    why = fmt::format("of which index {} gives the whole set", whole);
            Log::write(Log::Warning, "ML.FileReader", "'{}': index {} holds {}, {}", path, index, place.what, why);
            // The error names the file and what it holds: it is the reason that the item fails with.
            Log::write(Log::Error, "",
                       "Could not add Data to DataItem, supported Data are [SharedImageSet, ML::KeypointSet, "
                       "ML::BoundingBoxSet, ML::Tensor]: '{}' index {} holds {}",
                       path, index, place.what);
            continue;
        }
        item.set(field, place.element);
    }
    std::vector<std::string> notTaken;
    for (std::size_t i = 0; i < places.size(); ++i)
        if (!taken[i] && !places[i].partOfElement)
            notTaken.push_back(places[i].element ? fmt::format("the element '{}' (index {})", places[i].name, i)
                                                 : fmt::format("{} (index {})", places[i].what, i));
    if (!notTaken.empty())
    {
        std::string text = fmt::format("'{}': no index of the mapping names {}, which {} left out", path,
                                       fmt::join(notTaken, ", "), notTaken.size() == 1 ? "is" : "are");
        if (leftOut)
            *leftOut = std::move(text);
        else
            Log::write(Log::Warning, "ML.FileReader", "{}", text);
    }
    return item;
}

std::optional<DataItem> FileReader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    std::optional<DataItem> result;
    if (m_position < m_rowCount)
    {
        const std::size_t row = m_order[m_position];
        // What reading the row logs travels with its item, whoever asks for it (a loader that reads ahead too).
        result = take(HeldItem::make([&] {
            std::vector<DataItem> parts;
            parts.reserve(m_columns.size());
            CarriedRecords told;
            for (const auto& column : m_columns)
            {
                const std::string& file = column.files[row];
                if (logsInfo())
                    Log::write(Log::Info, logCategory(), "Loading {}", file);
                std::string leftOut;
                parts.push_back(loadFile(file, column.mapping, &leftOut));
                // What a file leaves out is told once, though every pass reads it again: every reading carries one
                // record of it, written with the first item handed out (not with one read ahead and dropped).
                if (!leftOut.empty() && Log::isAccepted(Log::Warning, "ML.FileReader"))
                {
                    std::shared_ptr<MessageRecord>& record = m_leftOutTold[file];
                    if (!record)
                        record = std::make_shared<MessageRecord>(
                            std::vector<Log::Entry>{{Log::Warning, "ML.FileReader", std::move(leftOut)}});
                    told.push_back({record, true, std::nullopt});
                }
            }
            DataItem item = DataItem::merge(std::move(parts));
            item.carry(told);
            return std::optional<DataItem>(std::move(item));
        }));
        ++m_position;
    }
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassed());
    return result;
}

std::optional<std::size_t> FileReader::size() const
{
    return m_rowCount;
}

void FileReader::reset()
{
    m_position = 0;
    if (!p_shuffle.value() || m_rowCount < 2)
        return;
    for (std::size_t k = 2; k <= m_rowCount; ++k)
        std::swap(m_order[k - 1], m_order[randomGenerator().getRaw() % k]);
}

} // namespace Ravelith::ML

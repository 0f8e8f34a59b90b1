#pragma once

#include <RavelithML/loaders/DataLoader.h>

#include <Ravelith/Data/DataList.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ravelith::ML {

/// One column of a file reader: a file per row, and which data objects loaded from such a file become which
/// fields of the item (index in the loaded list → field name).
struct FileReaderColumn
{
    std::unordered_map<std::size_t, std::string> mapping;
    std::vector<std::string> files;
};

/// Produces one data item per row of a table of files: for every column the row's file is loaded and its mapped
/// data objects become fields; the per-column items are merged in column order.
///
/// ".txt" and ".json" files (lower-case extension) are loaded as keypoint sets, else as bounding-box sets, through
/// the IO algorithms "ML.KeypointSetIo" and "ML.BoundingBoxSetIo" of the host's factory registry; every other file
/// through `open`. Rows come in file order, or with "shuffle" in an order permuted anew, from the previous one, at
/// every reset. A row whose loading fails raises the error and is tried again by the next call. Nothing is
/// cached. Configured by the "sources" block: one sub-block per column with the list "files" and the block
/// "mapping" (decimal index → one field name); a source's other keys are named as read by nothing. Registered as
/// "filesystem".
class FileReader : public DataReader
{
public:
    explicit FileReader(const Properties& properties);
    /// With a seed the engine is seeded before the first pass is drawn; without one it keeps its default state.
    FileReader(std::vector<FileReaderColumn> columns, bool shuffle, bool verbose,
               std::optional<uint32_t> seed = std::nullopt);
    ~FileReader() override;
    bool drawsRandomNumbers() const override { return p_shuffle.value(); }

    /// Reads the base keys and replaces the columns by those of "sources", then validates them and starts a new
    /// pass from the file order, as construction does.
    bool configure(const Properties* properties) override;
    using DataReader::configure;
    /// Those of every loader and "sources".
    KeyShapes keysReadByCode() const override;

    /// Checks the columns (at least one, at least one row, all of one length, no field name twice), sets the
    /// identity row order and resets.
    void init();

    /// The mapped elements of one file as an item. The indices count the places of what the file holds
    /// (Conversion::fileElements): its data objects, a data item's elements in its place, and a keypoint set stored
    /// as point clouds (one per frame) at the place of its first cloud, where the places of the others hold no element.
    /// An index of a place without an element is logged as an error and gives no field; the elements that no index
    /// names are left out, and a warning names them.
    static DataItem load(const std::string& path, const std::unordered_map<std::size_t, std::string>& mapping);
    /// The data objects of one file as load() reads them, before its mapping picks fields: a ".txt" or ".json"
    /// file's keypoint set, else its bounding-box set (the attempt that fails logs nothing above details), and what
    /// `open` gives for every other file. Throws what load() throws for a file that is missing or none of these.
    static OwningDataList loadObjects(const std::string& path);

    std::optional<DataItem> next() override;
    /// The number of rows.
    std::optional<std::size_t> size() const override;
    /// Starts a new pass; with "shuffle" the row order is permuted first.
    void reset() override;

    const std::vector<FileReaderColumn>& columns() const { return m_columns; }
    bool shuffle() const { return p_shuffle.value(); }

private:
    /// load; what it leaves out is told in `leftOut` when given, else logged.
    static DataItem loadFile(const std::string& path, const std::unordered_map<std::size_t, std::string>& mapping,
                             std::string* leftOut);
    /// Replaces the columns by those of the "sources" block.
    void readSources(const Properties& properties);

    AdvancedParameter<bool, DataLoader> p_shuffle;
    std::vector<FileReaderColumn> m_columns;
    std::size_t m_rowCount = 0;
    std::vector<std::size_t> m_order;
    std::size_t m_position = 0;
    /// The record of what each file leaves out, which every reading of the file carries.
    std::map<std::string, std::shared_ptr<MessageRecord>> m_leftOutTold;
};

} // namespace Ravelith::ML

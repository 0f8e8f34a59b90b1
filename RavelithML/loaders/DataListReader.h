#pragma once

#include <RavelithML/loaders/FileReader.h>

#include <Ravelith/Core/Filesystem.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ravelith::ML {

/// Reads the samples of a data-list file: a tab-separated table whose first line names the columns (a leading
/// "#" and a byte-order mark are optional) and whose cells are file paths, relative ones taken from the list's folder.
/// Blank lines are skipped; every row must have as many cells as the header.
///
/// The list is read once, by the first `configure` with a non-empty "path"; "mapping" (column index or name →
/// field name; without it every column becomes the field of its name) chooses the columns, which an inner
/// FileReader then reads. Items, resets, shuffling ("shuffle") and the size are the inner reader's; a seed given
/// to this reader ("seed", `setRandomSeed`) seeds the inner reader's shuffles too. A configured reader ignores
/// later `configure` calls. Registered as "datalist".
class DataListReader : public DataReader
{
public:
    /// The result of reading a list.
    struct LoadedInfo
    {
        std::unordered_map<std::size_t, std::string> columnToField;
        std::vector<std::string> columnNames;
        std::unordered_map<std::size_t, std::vector<Filesystem::Path>> columnFiles;
    };

    explicit DataListReader(const Properties& properties);
    DataListReader(const std::string& path, bool shuffle,
                   const std::optional<std::map<std::size_t, std::string>>& mapping = std::nullopt);
    ~DataListReader() override;

    bool configure(const Properties* properties) override;
    using DataReader::configure;
    /// Those of every loader and "mapping".
    KeyShapes keysReadByCode() const override;
    /// The inner reader's shuffles, which "seed" seeds.
    bool drawsRandomNumbers() const override { return p_shuffle.value(); }

    /// Parses the file named by "path".
    LoadedInfo readDatalist() const;

    /// "DataListReader not configured" before the reader has read a list.
    std::optional<DataItem> next() override;
    /// No value before the reader has read a list.
    std::optional<std::size_t> size() const override;
    void reset() override;
    void reinit() override;
    Cardinality cardinality() const override;
    /// Reseeds this reader and its inner file reader, whose next reset draws from the new seed.
    void setRandomSeed(uint32_t seed) override;

    bool isConfigured() const { return m_reader != nullptr; }

private:
    FileReader& reader() const;

    AdvancedParameter<bool, DataLoader> p_shuffle;
    AdvancedParameter<std::string, DataLoader> p_path;
    std::unique_ptr<FileReader> m_reader;
    /// The latest seed given to this reader, handed to the inner reader when it is created.
    std::optional<uint32_t> m_seed;
};

} // namespace Ravelith::ML

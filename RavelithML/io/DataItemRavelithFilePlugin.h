#pragma once

#include <Ravelith/IO/RavelithFilePlugin.h>

#include <cstdint>

namespace Ravelith::ML {

/// Stores data items in container files as block type 299792 (read also from the ten ids above it). The
/// payload is a whole container file of its own holding the contents of the item's elements, each under its
/// element's name; loading rebuilds the item from it with the automatic mode of
/// Conversion::dataListToDataItem, so the elements come back ordered by kind. Exceptions of the nested file
/// and of the conversion pass to the caller.
///
/// Saving names each content after its element (the name stays on it). A content object held by several
/// elements is stored once per element, the extra ones as copies (image sets sharing their images). Loading
/// refuses data-item blocks nested more than maxNesting deep, which a hostile file could use to exhaust the
/// stack.
class DataItemRavelithFilePlugin : public RavelithFilePlugin
{
public:
    static constexpr uint32_t blockId = 299792;
    static constexpr uint32_t blockVersion = 0;
    static constexpr int maxNesting = 8;

    ~DataItemRavelithFilePlugin() override;

    /// A new empty data item for the block types 299792 to 299802; null for others.
    std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t version) override;
    /// 299792 for a data item, else 0.
    uint32_t saveType(const Data* data) override;
    /// Replaces the item by the one stored in the rest of the stream; false when that is no container file.
    bool load(uint32_t type, Data* data, std::istream& in, Progress* progress) override;
    /// Saves with the default compression settings.
    bool save(const Data* data, std::ostream& out, Progress* progress) override;
    /// Writes the nested file with the file-wide mode and the per-name overrides of the settings; false, with
    /// "Could not save a ML.DataItem" logged and nothing written, when it cannot be written. Where memory runs out
    /// (the nested file's failed allocation, logged by it), throws the OutOfMemory of what it tells.
    bool save(const Data* data, std::ostream& out, Progress* progress,
              const RavelithFile::CompressionSettings& settings) override;
};

} // namespace Ravelith::ML

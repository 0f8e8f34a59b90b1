#pragma once

#include <Ravelith/IO/RavelithFilePlugin.h>

#include <cstdint>

namespace Ravelith::ML {

/// Stores tensor sets in container files as block type 345244: the number of tensors N (unsigned 32-bit,
/// little-endian), then each tensor's own binary record in the set's order. Failures are logged in the empty
/// category ("Internal Serialization Error", "Internal Deserialization Error").
///
/// N comes from the file: a count that the rest of the block cannot hold (every record takes at least 8 bytes)
/// is refused before any tensor is read, and a block too short for the count is refused too.
class TensorSetRavelithFilePlugin : public RavelithFilePlugin
{
public:
    static constexpr uint32_t blockId = 345244;
    /// The fewest bytes a tensor record takes: its element type and its number of dimensions.
    static constexpr uint64_t minRecordBytes = 8;

    ~TensorSetRavelithFilePlugin() override;

    /// A new empty tensor set for block type 345244 only.
    std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t version) override;
    /// 345244 for a tensor set, else 0.
    uint32_t saveType(const Data* data) override;
    /// Appends the stored tensors to the set; false when a record cannot be read, keeping those read before.
    bool load(uint32_t type, Data* data, std::istream& in, Progress* progress) override;
    bool save(const Data* data, std::ostream& out, Progress* progress) override;
    using RavelithFilePlugin::save;
};

} // namespace Ravelith::ML

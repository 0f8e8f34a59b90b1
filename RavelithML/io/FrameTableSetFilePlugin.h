#pragma once

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>

#include <Ravelith/IO/RavelithFilePlugin.h>

#include <cstdint>

namespace Ravelith::ML {

/// The common part of the container-file plug-ins of keypoint and bounding-box sets. A block holds the set's
/// JSON document (as the set's IO algorithm writes it) behind its byte length N, a signed 32-bit little-endian
/// integer. Blocks of the base id and the ten ids above it are read. Failures are logged under the plug-in's
/// category and reported as false; no exception leaves the plug-in.
///
/// A block's size comes from the file: a negative N, an N above the bytes the block holds and a payload cut
/// short are refused before anything is allocated for them.
template <typename Set>
class FrameTableSetFilePlugin : public RavelithFilePlugin
{
public:
    ~FrameTableSetFilePlugin() override;

    /// A new set without frames for the block ids base id to base id + 10; null for others.
    std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t version) override;
    /// Base id plus version for a set of the plug-in's class; 0 for anything else.
    uint32_t saveType(const Data* data) override;
    bool load(uint32_t type, Data* data, std::istream& in, Progress* progress) override;
    bool save(const Data* data, std::ostream& out, Progress* progress) override;
    using RavelithFilePlugin::save;

    uint32_t baseBlockId() const { return m_baseBlockId; }
    uint32_t blockVersion() const { return m_version; }

protected:
    explicit FrameTableSetFilePlugin(uint32_t baseBlockId, uint32_t version = 0);

private:
    const uint32_t m_baseBlockId;
    const uint32_t m_version;
};

extern template class FrameTableSetFilePlugin<KeypointSet>;
extern template class FrameTableSetFilePlugin<BoundingBoxSet>;

} // namespace Ravelith::ML

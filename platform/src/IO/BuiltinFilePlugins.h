#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

#include <memory>
#include <vector>

namespace Ravelith {

/// A plug-in of the platform's own that works on bytes: the file hands it the payload directly instead of a
/// stream.
class BuiltinFilePlugin : public RavelithFilePlugin
{
public:
    virtual bool loadBytes(uint32_t type, Data* data, ByteBufferView payload) = 0;
    virtual bool saveBytes(const Data* data, std::vector<uint8_t>& out) = 0;

    bool load(uint32_t type, Data* data, std::istream& in, Progress* progress) override;
    bool save(const Data* data, std::ostream& out, Progress* progress) override;
};

/// The built-in plug-ins (image sets, point clouds, meshes), created once.
const std::vector<std::shared_ptr<RavelithFilePlugin>>& builtinFilePlugins();

} // namespace Ravelith

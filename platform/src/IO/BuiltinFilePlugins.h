#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ravelith {

namespace IO {
class ByteReader;
class ByteWriter;
} // namespace IO

/// Pieces of the payloads the built-in plug-ins write.
namespace BuiltinBlock {

/// Log category of the built-in plug-ins.
inline constexpr const char* category = "IO.RavelithFile";
/// The payload layout the plug-ins write; they read layouts 1 to this one.
inline constexpr uint32_t layoutVersion = 1;

/// A 4 × 4 matrix, row by row.
void writeMatrix(IO::ByteWriter& out, const Eigen::Matrix4d& m);
bool readMatrix(IO::ByteReader& in, Eigen::Matrix4d& m);

/// The start of every payload: layout version, modality, image → world matrix.
void writeHeader(IO::ByteWriter& out, int32_t modality, const Eigen::Matrix4d& matrix);
/// False when the bytes run out or the layout version is not one this build reads.
bool readHeader(IO::ByteReader& in, int32_t& modality, Eigen::Matrix4d& matrix);

} // namespace BuiltinBlock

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

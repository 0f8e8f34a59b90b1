/*
 * Turns point clouds and meshes into byte payloads and back, and holds the list of built-in
 * plug-ins. Saving writes a common header, then counts, arrays and a byte of bits that tells which
 * optional arrays follow. Loading reads the same fields in the same order into local vectors and
 * hands them to the object once the whole payload has been checked; only modality and matrix are
 * set earlier. The stream versions of load and save go through a byte buffer to the same code, so
 * a change of layout must be made in both directions.
 */
#include "BuiltinFilePlugins.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Limits.h>

#include <iterator>

namespace Ravelith {

std::shared_ptr<RavelithFilePlugin> makeImageSetFilePlugin();

namespace BuiltinBlock {

void writeMatrix(IO::ByteWriter& out, const Eigen::Matrix4d& m)
{
    // Eigen stores a Matrix4d column by column, so copying its memory as a block would transpose
    // the matrix in the payload.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.write(m(r, c));
}

bool readMatrix(IO::ByteReader& in, Eigen::Matrix4d& m)
{
    // When the bytes run out midway, the elements read so far stay changed in m.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!in.read(m(r, c)))
                return false;
    return true;
}

void writeHeader(IO::ByteWriter& out, int32_t modality, const Eigen::Matrix4d& matrix)
{
    // The version comes first so that a reader can refuse a layout before it interprets anything
    // after it.
    out.write(layoutVersion);
    out.write(modality);
    writeMatrix(out, matrix);
}

bool readHeader(IO::ByteReader& in, int32_t& modality, Eigen::Matrix4d& matrix)
{
    uint32_t version = 0;
    // The chain stops at the first failure, so modality and matrix are not touched when the
    // version is 0 or too new.
    return in.read(version) && version != 0 && version <= layoutVersion && in.read(modality) && readMatrix(in, matrix);
}

} // namespace BuiltinBlock

namespace {
using BuiltinBlock::category;

void writeVectors(IO::ByteWriter& out, const std::vector<Eigen::Vector3d>& v)
{
    for (const auto& p : v)
    {
        out.write(p.x());
        out.write(p.y());
        out.write(p.z());
    }
}

/// n vectors, after checking that they are there.
bool readVectors(IO::ByteReader& in, uint64_t n, std::vector<Eigen::Vector3d>& v)
{
    // 24 bytes are the three doubles of a vector. The check precedes the resize so that a damaged
    // count cannot ask for memory that the payload could never fill.
    if (!in.canRead(n, 24))
        return (in.fail(), false);
    v.resize(static_cast<size_t>(n));
    for (auto& p : v)
        if (!in.read(p.x()) || !in.read(p.y()) || !in.read(p.z()))
            return false;
    return true;
}

template <typename T>
bool readArray(IO::ByteReader& in, uint64_t n, std::vector<T>& v)
{
    // The same check before allocating as in readVectors, with the element size taken from T.
    if (!in.canRead(n, sizeof(T)))
        return (in.fail(), false);
    v.resize(static_cast<size_t>(n));
    for (auto& x : v)
        if (!in.read(x))
            return false;
    return true;
}

bool readBase(IO::ByteReader& in, Data& data)
{
    int32_t modality = 0;
    Eigen::Matrix4d matrix;
    if (!BuiltinBlock::readHeader(in, modality, matrix))
        return false;
    // Takes effect at once, before the caller has read the rest: a payload that fails later still
    // leaves the new modality and matrix on the object.
    data.setModality(static_cast<Data::Modality>(modality));
    data.setMatrixToWorld(matrix);
    return true;
}

void writeBase(IO::ByteWriter& out, const Data& data)
{
    BuiltinBlock::writeHeader(out, static_cast<int32_t>(data.modality()), data.matrixToWorld());
}

/// Point clouds: base, point count, points, attribute bits (1 labels, 2 normals, 4 colours), the attributes.
class PointCloudFilePlugin : public BuiltinFilePlugin
{
public:
    std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t) override
    {
        return type == RavelithFile::pointCloudBlockId ? std::make_unique<PointCloud>() : nullptr;
    }
    uint32_t saveType(const Data* data) override
    {
        // The cast also accepts classes derived from PointCloud; 0 stands for data this plug-in
        // does not save.
        return dynamic_cast<const PointCloud*>(data) ? RavelithFile::pointCloudBlockId : 0;
    }

    bool saveBytes(const Data* data, std::vector<uint8_t>& bytes) override
    {
        // A null pointer gives null here too, so it is refused like data of another type.
        const auto* cloud = dynamic_cast<const PointCloud*>(data);
        if (!cloud)
            return false;
        IO::ByteWriter out(bytes);
        writeBase(out, *cloud);
        // The only count in the payload: labels, normals and colours carry none, and loading reads
        // n of each one present.
        const uint64_t n = cloud->points().size();
        out.write(n);
        writeVectors(out, cloud->points());
        // Labels and colours without normals give 1 | 4 = 5.
        const uint8_t bits = (cloud->labels().empty() ? 0 : 1) | (cloud->normals().empty() ? 0 : 2) |
                             (cloud->colors().empty() ? 0 : 4);
        out.write(bits);
        for (int label : cloud->labels())
            out.write(static_cast<int32_t>(label));
        // An empty array writes no bytes, which matches its cleared bit, so no condition is
        // needed.
        writeVectors(out, cloud->normals());
        writeVectors(out, cloud->colors());
        return true;
    }

    bool loadBytes(uint32_t, Data* data, ByteBufferView payload) override
    {
        auto* cloud = dynamic_cast<PointCloud*>(data);
        if (!cloud)
            return false;
        IO::ByteReader in(payload);
        uint64_t n = 0;
        std::vector<Eigen::Vector3d> points, normals, colors;
        std::vector<int32_t> labels;
        uint8_t bits = 0;
        // Bits above 7 would announce attributes that this layout does not have, and their bytes
        // could not be interpreted.
        if (!readBase(in, *cloud) || !in.read(n) || !readVectors(in, n, points) || !in.read(bits) || bits > 7 ||
            n > uint64_t(INT32_MAX))
            return false;
        // The order of the reads must match saveBytes. Bytes left over after the last attribute
        // make the payload invalid.
        if (((bits & 1) && !readArray(in, n, labels)) || ((bits & 2) && !readVectors(in, n, normals)) ||
            ((bits & 4) && !readVectors(in, n, colors)) || !in.atEnd())
            return false;
        // From here on nothing is refused. Attributes that were absent are set as empty vectors,
        // replacing those the cloud held before.
        cloud->setPoints(std::move(points));
        cloud->setLabels(std::vector<int>(labels.begin(), labels.end()));
        cloud->setNormals(std::move(normals));
        cloud->setColors(std::move(colors));
        return true;
    }
};

/// Meshes: base, vertex count, vertices, face count, faces (three int32 each), label bits (1 face labels,
/// 2 vertex labels), the labels.
class MeshFilePlugin : public BuiltinFilePlugin
{
public:
    std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t) override
    {
        return type == RavelithFile::meshBlockId ? std::make_unique<Mesh>() : nullptr;
    }
    uint32_t saveType(const Data* data) override
    {
        return dynamic_cast<const Mesh*>(data) ? RavelithFile::meshBlockId : 0;
    }

    bool saveBytes(const Data* data, std::vector<uint8_t>& bytes) override
    {
        const auto* mesh = dynamic_cast<const Mesh*>(data);
        if (!mesh)
            return false;
        IO::ByteWriter out(bytes);
        writeBase(out, *mesh);
        const int nv = mesh->numberOfVertices();
        const int nf = mesh->numberOfFaces();
        out.write(static_cast<uint64_t>(nv));
        for (int i = 0; i < nv; ++i)
        {
            const auto& v = mesh->vertex(i);
            out.write(v.x());
            out.write(v.y());
            out.write(v.z());
        }
        out.write(static_cast<uint64_t>(nf));
        // No corner count is stored per face; loading takes three indices for each.
        for (int f = 0; f < nf; ++f)
            for (int v : mesh->faceVertices(f))
                out.write(static_cast<int32_t>(v));
        // A mesh with only vertex labels gives 2, one with both kinds 3.
        out.write(static_cast<uint8_t>((mesh->hasFaceLabels() ? 1 : 0) | (mesh->hasVertexLabels() ? 2 : 0)));
        if (mesh->hasFaceLabels())
            for (int f = 0; f < nf; ++f)
                out.write(static_cast<int32_t>(mesh->faceLabel(f)));
        if (mesh->hasVertexLabels())
            for (int v = 0; v < nv; ++v)
                out.write(static_cast<uint32_t>(mesh->vertexLabel(v)));
        // Face labels are written as signed and vertex labels as unsigned 32-bit values; the
        // vectors in loadBytes have the same types.
        return true;
    }

    bool loadBytes(uint32_t, Data* data, ByteBufferView payload) override
    {
        auto* mesh = dynamic_cast<Mesh*>(data);
        if (!mesh)
            return false;
        IO::ByteReader in(payload);
        uint64_t nv = 0, nf = 0;
        std::vector<Eigen::Vector3d> vertices;
        std::vector<int32_t> faceIndices, faceLabels;
        std::vector<uint32_t> vertexLabels;
        uint8_t bits = 0;
        // nf is bounded before it is multiplied, so nf * 3 cannot wrap. Each face takes 12 bytes:
        // 2 faces need 24 bytes and give 6 indices.
        if (!readBase(in, *mesh) || !in.read(nv) || nv > uint64_t(INT32_MAX) || !readVectors(in, nv, vertices) ||
            !in.read(nf) || nf > uint64_t(INT32_MAX) || !in.canRead(nf, 12) || !readArray(in, nf * 3, faceIndices) ||
            !in.read(bits) || bits > 3)
            return false;
        if (((bits & 1) && !readArray(in, nf, faceLabels)) || ((bits & 2) && !readArray(in, nv, vertexLabels)) ||
            !in.atEnd())
            return false;
        // Runs before the mesh is cleared, so a bad index leaves the old geometry in place. With 4
        // vertices, 0 to 3 pass, while -1 and 4 are refused.
        for (int32_t index : faceIndices)
            if (index < 0 || static_cast<uint64_t>(index) >= nv)
            {
                Log::write(Log::Error, category, "Mesh face refers to vertex {} of {}", index, nv);
                return false;
            }
        mesh->clear();
        mesh->beginUpdate();
        // Vertices go in before the faces and in stored order, because the faces refer to them by
        // position.
        for (const auto& v : vertices)
            mesh->addVertex(v);
        // Face 2 takes the indices at 6, 7 and 8.
        for (size_t f = 0; f < nf; ++f)
            mesh->addFace({faceIndices[3 * f], faceIndices[3 * f + 1], faceIndices[3 * f + 2]});
        if (bits & 1)
        {
            // The labels are requested once the faces exist and before the first one is set.
            mesh->requestFaceLabels();
            for (size_t f = 0; f < nf; ++f)
                mesh->setFaceLabel(static_cast<int>(f), faceLabels[f]);
        }
        if (bits & 2)
        {
            mesh->requestVertexLabels();
            for (size_t v = 0; v < nv; ++v)
                mesh->setVertexLabel(static_cast<int>(v), vertexLabels[v]);
        }
        mesh->endUpdate();
        return true;
    }
};

/// The whole payload of a stream, read in pieces so that nothing is allocated ahead of the bytes.
bool readAll(std::istream& in, std::vector<uint8_t>& bytes)
{
    char buffer[1 << 16];
    while (in)
    {
        // A short last piece sets failbit as well as eofbit, yet gcount still tells how many bytes
        // arrived, so they are kept and the loop then ends.
        in.read(buffer, sizeof(buffer));
        const auto n = in.gcount();
        // A stream of exactly 65536 bytes gets here on its second read, which brings nothing but
        // sets eofbit.
        if (n <= 0)
            break;
        // Tested before the insert, so the buffer never holds more than the limit.
        if (bytes.size() + static_cast<size_t>(n) > IO::maxAllocationBytes())
            return false;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // Only reaching the end counts as success; a stream that stopped on a read error gives false.
    return in.eof();
}
} // namespace

bool BuiltinFilePlugin::load(uint32_t type, Data* data, std::istream& in, Progress*)
{
    std::vector<uint8_t> bytes;
    return readAll(in, bytes) && loadBytes(type, data, ByteBufferView(bytes));
}

bool BuiltinFilePlugin::save(const Data* data, std::ostream& out, Progress*)
{
    std::vector<uint8_t> bytes;
    // The payload is complete before the first byte goes out, so refused data leaves the stream
    // untouched.
    if (!saveBytes(data, bytes))
        return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

const std::vector<std::shared_ptr<RavelithFilePlugin>>& builtinFilePlugins()
{
    // The vector is never deleted, so the reference stays valid even in destructors that run at
    // program exit. Initialising a local static is thread-safe and happens once.
    static const auto* plugins = new std::vector<std::shared_ptr<RavelithFilePlugin>>{
        makeImageSetFilePlugin(), std::make_shared<PointCloudFilePlugin>(), std::make_shared<MeshFilePlugin>()};
    return *plugins;
}

} // namespace Ravelith

// The resource packer: turns a repository's manifest into a C++ source of constant data that the library's
// embedded repositories serve (see RavelithML/resources/EmbeddedPack.h).
//
//   ravelith-pack --manifest FILE --sources DIR --key FILE --pack NAME [--compress] --out FILE.cpp
//
// The manifest lists, in order, one entry per line: the entry path and its source below DIR ("#" starts a
// comment line). Entries whose source does not exist are left out. Each file is compressed (with --compress),
// enciphered as one block under the key, and written as chunks of at most 2,097,152 bytes. The key file holds
// the repository's 32-byte key; it is generated when it does not exist, so a build folder keeps one key per
// repository. The key is written into the output as two parts that the library joins at run time; it is never
// printed.
#include <Ravelith/Core/Cryptography.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/Compression.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Ravelith::ByteBuffer;
using Ravelith::ByteBufferView;
namespace Cypher = Ravelith::Cryptography::MonoCypher;

namespace {

constexpr size_t chunkSize = 2097152;

struct Options
{
    fs::path manifest, sources, keyFile, out;
    std::string pack;
    bool compress = false;
};

struct ManifestEntry
{
    std::string path;
    fs::path source;
};

std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Written whole or not at all, by the platform's writer: a folder that a live run holds as its own refuses it.
void writeFile(const fs::path& path, const std::string& text)
{
    std::string reason;
    if (!Ravelith::Filesystem::File(path.string()).writeText(text, &reason))
        throw std::runtime_error("cannot write " + path.string() + (reason.empty() ? "" : ": " + reason));
}

std::vector<ManifestEntry> readManifest(const Options& options)
{
    std::ifstream in(options.manifest);
    if (!in)
        throw std::runtime_error("cannot read " + options.manifest.string());
    std::vector<ManifestEntry> entries;
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        std::istringstream words(line);
        std::string path, source, extra;
        if (!(words >> path) || path.front() == '#')
            continue;
        if (!(words >> source) || (words >> extra))
            throw std::runtime_error(options.manifest.string() + ":" + std::to_string(number) +
                                     ": expected an entry path and a source");
        if (path.find_first_of("\"\\") != std::string::npos)
            throw std::runtime_error(options.manifest.string() + ":" + std::to_string(number) +
                                     ": an entry path holds no quote or backslash");
        if (fs::path(source).is_absolute() || source.find("..") != std::string::npos)
            throw std::runtime_error(options.manifest.string() + ":" + std::to_string(number) +
                                     ": the source must lie below the source folder");
        entries.push_back({path, options.sources / source});
    }
    return entries;
}

Cypher::Key loadOrCreateKey(const fs::path& path)
{
    Cypher::Key key;
    std::error_code error;
    if (fs::exists(path, error))
    {
        const auto bytes = readFile(path);
        if (bytes.size() != key.size())
            throw std::runtime_error("the key file " + path.string() + " is damaged; delete it to make a new key");
        std::memcpy(key.data(), bytes.data(), key.size());
        return key;
    }
    key = Cypher::generateKey();
    // Readable by the owner alone from the start: a file of its own beside the key's name (made 0600), which the key
    // is written into whole (the new file keeps that mode) and which then takes the key's name.
    const Ravelith::Filesystem::Path folder(path.has_parent_path() ? path.parent_path().string() : ".");
    if (!folder.isDirectory() && !Ravelith::Filesystem::createDirectories(folder))
        throw std::runtime_error("cannot make the folder " + folder.string() + ": " + std::strerror(errno));
    Ravelith::Filesystem::TemporaryFile temporary{Ravelith::Filesystem::Directory(folder), ".tmp"};
    std::string reason;
    if (!temporary.isValid())
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    if (!Ravelith::Filesystem::File(temporary.path()).writeBinary(ByteBufferView(key.data(), key.size()), &reason))
        throw std::runtime_error("cannot write " + path.string() + ": " + reason);
    if (!temporary.renameTo(path.string()))
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    return key;
}

void appendLiteral(std::string& out, ByteBufferView bytes)
{
    static const char digits[] = "0123456789abcdef";
    constexpr size_t perLine = 64;
    for (size_t i = 0; i < bytes.size(); i += perLine)
    {
        out += "    \"";
        const size_t end = std::min(bytes.size(), i + perLine);
        for (size_t k = i; k < end; ++k)
        {
            out += "\\x";
            out += digits[bytes.data()[k] >> 4];
            out += digits[bytes.data()[k] & 15];
        }
        out += "\"\n";
    }
    if (bytes.empty())
        out += "    \"\"\n";
}

void appendKeyPart(std::string& out, const std::string& name, const uint8_t* bytes)
{
    out += "const unsigned char " + name + "[32] = {";
    for (size_t i = 0; i < 32; ++i)
        out += (i ? ", " : "") + std::to_string(bytes[i]);
    out += "};\n";
}

std::string generate(const Options& options)
{
    const std::vector<ManifestEntry> manifest = readManifest(options);
    const Cypher::Key key = loadOrCreateKey(options.keyFile);

    // Names carry the pack's name: the sources of several packs may be compiled in one translation unit.
    const std::string suffix = "_" + options.pack;
    std::string data, files, chunks;
    size_t numChunks = 0, numFiles = 0;
    for (const ManifestEntry& entry : manifest)
    {
        std::error_code error;
        if (!fs::is_regular_file(entry.source, error))
            continue;
        const std::vector<uint8_t> contents = readFile(entry.source);
        const std::vector<uint8_t> stored = options.compress ? Ravelith::IO::Compression::zstdCompress(contents, 9)
                                                             : contents;
        const ByteBuffer block = Cypher::encrypt(stored, key);

        const size_t first = numChunks;
        for (size_t offset = 0; offset < block.size(); offset += chunkSize)
        {
            const ByteBufferView chunk = ByteBufferView(block).subView(offset, chunkSize);
            data += "const char chunk" + std::to_string(numChunks) + suffix + "[] =\n";
            appendLiteral(data, chunk);
            data += ";\n";
            chunks += "    {chunk" + std::to_string(numChunks) + suffix + ", " + std::to_string(chunk.size()) + "},\n";
            ++numChunks;
        }
        files += "    {\"" + entry.path + "\", " + std::to_string(first) + ", " + std::to_string(numChunks - first) +
                 ", " + std::to_string(contents.size()) + "},\n";
        ++numFiles;
    }

    // The key as two parts: a random one and the key masked with it.
    const Cypher::Key partA = Cypher::generateKey();
    uint8_t partB[32];
    for (size_t i = 0; i < 32; ++i)
        partB[i] = key[i] ^ partA[i];

    std::string out = "// Generated by the resource packer from " + options.manifest.filename().string() +
                      "; do not edit.\n#include <RavelithML/resources/EmbeddedPack.h>\n\nnamespace {\n\n";
    out += data;
    if (numFiles)
    {
        out += "\nconst Ravelith::ML::EmbeddedChunk chunks" + suffix + "[] = {\n" + chunks + "};\n";
        out += "\nconst Ravelith::ML::EmbeddedFile files" + suffix + "[] = {\n" + files + "};\n\n";
    }
    appendKeyPart(out, "keyPartA" + suffix, partA.data());
    appendKeyPart(out, "keyPartB" + suffix, partB);
    out += "\n} // namespace\n\nnamespace Ravelith::ML {\n\nEmbeddedPack embeddedPack_" + options.pack + "()\n{\n";
    if (numFiles)
        out += "    return {files" + suffix + ", " + std::to_string(numFiles) + ", chunks" + suffix + ", keyPartA" +
               suffix + ", keyPartB" + suffix + "};\n";
    else
        out += "    return {nullptr, 0, nullptr, keyPartA" + suffix + ", keyPartB" + suffix + "};\n";
    out += "}\n\n} // namespace Ravelith::ML\n";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--compress")
            options.compress = true;
        else if (arg == "--manifest" && hasValue)
            options.manifest = argv[++i];
        else if (arg == "--sources" && hasValue)
            options.sources = argv[++i];
        else if (arg == "--key" && hasValue)
            options.keyFile = argv[++i];
        else if (arg == "--pack" && hasValue)
            options.pack = argv[++i];
        else if (arg == "--out" && hasValue)
            options.out = argv[++i];
        else
        {
            std::fprintf(stderr, "ravelith-pack: unexpected argument '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (options.manifest.empty() || options.sources.empty() || options.keyFile.empty() || options.out.empty() ||
        options.pack.empty())
    {
        std::fprintf(stderr, "usage: ravelith-pack --manifest FILE --sources DIR --key FILE --pack NAME "
                             "[--compress] --out FILE.cpp\n");
        return 2;
    }
    try
    {
        writeFile(options.out, generate(options));
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "ravelith-pack: %s\n", e.what());
        return 1;
    }
    return 0;
}

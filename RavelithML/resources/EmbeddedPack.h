#pragma once

#include <cstddef>
#include <cstdint>

namespace Ravelith::ML {

/// Files built into the library, as the resource packer writes them: each file enciphered as one block and
/// stored in consecutive chunks of constant data. The key is kept as two parts that are joined (byte-wise
/// exclusive or) only when a repository is constructed.
struct EmbeddedChunk
{
    const char* data;
    size_t size;
};

struct EmbeddedFile
{
    const char* path;
    size_t firstChunk; ///< index of the file's first chunk in the pack's chunk list
    size_t numChunks;
    uint64_t size; ///< size of the file's original (deciphered and decompressed) contents
};

struct EmbeddedPack
{
    const EmbeddedFile* files = nullptr;
    size_t numFiles = 0;
    const EmbeddedChunk* chunks = nullptr;
    const unsigned char* keyPartA = nullptr; ///< 32 bytes
    const unsigned char* keyPartB = nullptr; ///< 32 bytes
};

/// The packs generated at build time, in the packer's output.
EmbeddedPack embeddedPack_RavelithML();
EmbeddedPack embeddedPack_MLModels();

} // namespace Ravelith::ML

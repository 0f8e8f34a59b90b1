#include <RavelithML/resources/EmbeddedRepository.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/Compression.h>

namespace Ravelith::ML {

namespace {

constexpr const char* repositoryLogCategory = "Core.Resource.Repository";

} // namespace

EmbeddedRepository::EmbeddedRepository(std::string name, Contents contents, const EmbeddedPack& pack)
    : m_name(std::move(name))
    , m_contents(contents)
{
    if (pack.keyPartA && pack.keyPartB)
        for (size_t i = 0; i < m_key.size(); ++i)
            m_key[i] = pack.keyPartA[i] ^ pack.keyPartB[i];

    for (size_t f = 0; f < pack.numFiles; ++f)
    {
        const EmbeddedFile& file = pack.files[f];
        Entry entry;
        entry.size = file.size;
        for (size_t c = 0; c < file.numChunks; ++c)
        {
            const EmbeddedChunk& chunk = pack.chunks[file.firstChunk + c];
            entry.chunks.emplace_back(chunk.data, chunk.size);
        }
        if (m_entries.emplace(file.path, std::move(entry)).second)
            m_paths.emplace_back(file.path);
    }
}

EmbeddedRepository::~EmbeddedRepository()
{
    // Not to be asked while its key is wiped.
    Resource::removeRepository(this);
    m_key.fill(0);
}

std::string EmbeddedRepository::name() const
{
    return m_name;
}

bool EmbeddedRepository::contains(const std::string_view& path) const
{
    return m_entries.find(path) != m_entries.end();
}

std::optional<ByteBuffer> EmbeddedRepository::query(const std::string_view& path) const
{
    const auto it = m_entries.find(path);
    if (it == m_entries.end())
        return std::nullopt;
    const Entry& entry = it->second;

    ByteBuffer joined;
    if (entry.chunks.size() == 1)
        joined = ByteBuffer(entry.chunks.front().data(), entry.chunks.front().size());
    else
    {
        size_t total = 0;
        for (const auto& chunk : entry.chunks)
            total += chunk.size();
        joined.bytes().reserve(total);
        for (const auto& chunk : entry.chunks)
            joined.append(chunk.data(), chunk.size());
    }

    std::optional<ByteBuffer> deciphered = Cryptography::MonoCypher::decrypt(joined, m_key);
    if (!deciphered)
    {
        Log::write(Log::Error, repositoryLogCategory, "Error during decryption of resource {} from repository {}", path,
                   name());
        return std::nullopt;
    }
    if (m_contents == Contents::Plain)
        return deciphered;

    // A context of its own per call, so that queries on several threads do not share one.
    auto decompressed = IO::Compression::zstdDecompress(*deciphered, entry.size);
    if (!decompressed)
    {
        Log::write(Log::Error, repositoryLogCategory, "Error during decompression of resource {} from repository {}",
                   path, name());
        return std::nullopt;
    }
    return ByteBuffer(std::move(*decompressed));
}

} // namespace Ravelith::ML

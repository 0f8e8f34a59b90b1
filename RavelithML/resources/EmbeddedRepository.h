#pragma once

#include <RavelithML/resources/EmbeddedPack.h>

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Cryptography.h>
#include <Ravelith/Core/Resource.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Ravelith::ML {

/// A resource repository of files built into the library (EmbeddedPack): every query joins the file's chunks,
/// deciphers them and, for compressed contents, decompresses the result; nothing is cached. Paths are compared
/// exactly. The table and the key are never changed after construction, so queries may run on any thread.
/// The constructor does not add the repository to the resource system; the destructor removes it.
class EmbeddedRepository : public Resource::Repository
{
public:
    enum class Contents
    {
        Plain,      ///< each file enciphered
        Compressed, ///< each file compressed (zstd), then enciphered
    };

    EmbeddedRepository(std::string name, Contents contents, const EmbeddedPack& pack);
    ~EmbeddedRepository() override;

    std::string name() const override;
    bool contains(const std::string_view& path) const override;
    /// The file's contents; no value for a path not in the table (silently), and for contents that do not
    /// decipher or decompress (with an error under "Core.Resource.Repository").
    std::optional<ByteBuffer> query(const std::string_view& path) const override;

    /// The paths of the table, in the pack's order.
    const std::vector<std::string>& paths() const { return m_paths; }

private:
    struct Entry
    {
        std::vector<ByteBufferView> chunks;
        uint64_t size = 0;
    };
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    std::string m_name;
    Contents m_contents;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> m_entries;
    std::vector<std::string> m_paths;
    Cryptography::MonoCypher::Key m_key{};
};

} // namespace Ravelith::ML

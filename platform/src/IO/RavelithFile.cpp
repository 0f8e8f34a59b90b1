/*
 * Saves data objects as a container of blocks and loads them back, from a path, a name in a held
 * folder or a byte vector. After magic, version and block count, each block holds type, name, meta
 * tree, compression mode, raw and stored length, and payload. The first plug-in that accepts an
 * object or type handles the payload; components and custom properties travel in the meta tree.
 * Saving builds the whole container in memory before writing it; loading works on views into the
 * bytes. The registry of added plug-ins is shared by all instances behind a mutex.
 */
#include <Ravelith/IO/RavelithFile.h>

#include "BuiltinFilePlugins.h"
#include "ImageFileCommon.h"
#include "PropertiesCodec.h"

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/IO/RavelithFilePlugin.h>
#include <Ravelith/Image/ImageSize.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace Ravelith {

namespace {

constexpr const char* ravelithFileCategory = "IO.RavelithFile";
constexpr char magic[8] = {'R', 'V', 'L', 'T', 'H', 'V', 'K', 'T'};
/// type, name length, meta length, compression, two payload lengths.
constexpr size_t minBlockSize = 4 + 4 + 4 + 4 + 8 + 8;
// 1 MiB (1048576), the longest block name that the reader accepts, so that a damaged length is
// refused early.
constexpr size_t maxNameLength = 1u << 20;

struct PluginRegistry
{
    std::mutex mutex;
    std::vector<std::shared_ptr<RavelithFilePlugin>> plugins;
};

// The local static makes the first use thread-safe. As the registry is never destroyed, code that
// runs during static destruction can still reach it.
PluginRegistry& registry()
{
    static PluginRegistry* r = new PluginRegistry(); // never destroyed
    return *r;
}

/// The added plug-ins followed by the built-in ones; held by shared pointers so that a plug-in removed while
/// a file is read stays alive until the file is done.
std::vector<std::shared_ptr<RavelithFilePlugin>> pluginSnapshot()
{
    std::vector<std::shared_ptr<RavelithFilePlugin>> result;
    {
        // Held only for the copy. Plug-ins are called later without the lock, so one that itself
        // adds or removes a plug-in does not deadlock on this non-recursive mutex.
        std::lock_guard lock(registry().mutex);
        result = registry().plugins;
    }
    // The order decides precedence: loading and saving take the first plug-in that accepts, so an
    // added plug-in can take over a type from a built-in one.
    for (const auto& p : builtinFilePlugins())
        if (p)
            result.push_back(p);
    return result;
}

std::string typeName(const Data& data)
{
    return Platform::demangleTypeName(typeid(data).name());
}

/// The components (by id, with their configuration) and the plug-in's custom properties.
Properties metaData(const Data& data, RavelithFilePlugin& plugin)
{
    Properties meta("meta");
    Properties* components = meta.addSubProperties("components");
    for (const auto& component : data.components())
    {
        if (!component)
            continue;
        const std::string id = component->id();
        if (id.empty())
            continue; // caches without an id are never stored
        Properties* entry = components->addSubProperties(id);
        component->configuration(entry);
        // Sets the id again after configuration() had the entry to write to, because
        // restoreMetaData finds the component's factory by this name.
        entry->setName(id);
    }
    Properties custom = plugin.customPropertiesToSave(&data);
    // Without custom properties no "custom" block is stored, and loadCustomProperties is then not
    // called on loading.
    if (!custom.isEmpty())
    {
        custom.setName("custom");
        meta.addSubProperties(custom);
    }
    return meta;
}

// Runs after the payload has been loaded and the name set. An unknown component id costs only that
// component, not the whole object, so data saved with more component types registered still loads.
void restoreMetaData(Data& data, const Properties& meta, RavelithFilePlugin& plugin)
{
    if (const Properties* components = meta.subProperties("components"))
    {
        for (const Properties* entry : components->subProperties())
        {
            if (!DataComponentFactory::get().isRegistered(entry->name()))
            {
                Log::write(Log::Warning, ravelithFileCategory, "Skipping data component of unknown id '{}'",
                           entry->name());
                continue;
            }
            if (auto component = DataComponentFactory::get().create(entry->name(), *entry))
                data.components().add(std::move(component));
        }
    }
    if (const Properties* custom = meta.subProperties("custom"))
        plugin.loadCustomProperties(&data, *custom);
}

// The header of one block as read from the container. The stored bytes are a view into the
// container's bytes and must not be used after those are gone.
struct BlockHeader
{
    uint32_t type = 0;
    std::string name;
    Properties meta;
    uint32_t compression = 0;
    uint64_t rawLength = 0;
    ByteBufferView stored;
};

// Reads one block and leaves the reader at the start of the next, so blocks that are not wanted
// can be passed over without decoding their payload. False means that the block is truncated or
// inconsistent.
bool readBlockHeader(IO::ByteReader& in, BlockHeader& block)
{
    uint32_t metaLength = 0;
    if (!in.read(block.type) || !in.readString(block.name, maxNameLength) || !in.read(metaLength))
        return false;
    auto metaBytes = in.view(metaLength);
    if (!metaBytes)
        return false;
    // The meta tree gets a reader of its own, limited to its announced length. It can't run on
    // into the payload, and atEnd() demands that it fills that length exactly.
    IO::ByteReader metaReader(*metaBytes);
    if (!IO::readProperties(metaReader, block.meta) || !metaReader.atEnd())
        return false;
    uint64_t storedLength = 0;
    if (!in.read(block.compression) || !in.read(block.rawLength) || !in.read(storedLength))
        return false;
    // Compared as 64-bit values before the cast to size_t, which could otherwise cut a huge length
    // down to a small one where size_t has 32 bits. The check also ensures that the view below
    // exists before it is dereferenced.
    if (storedLength > in.remaining())
        return (in.fail(), false);
    block.stored = *in.view(static_cast<size_t>(storedLength));
    return true;
}

/// The payload of a block, decompressed when needed; checks the announced size before decompressing.
std::optional<std::vector<uint8_t>> decompressPayload(const BlockHeader& block)
{
    // An empty result here means "not compressed" and not an error, so loadBytes tests the mode
    // first and treats an empty result as a failure.
    if (block.compression == RavelithFile::NoCompression)
        return std::nullopt; // the caller uses the stored bytes directly
    if (block.compression != RavelithFile::Zstd)
    {
        Log::write(Log::Error, ravelithFileCategory, "Unknown compression mode {} in block '{}'", block.compression,
                   block.name);
        return std::nullopt;
    }
    // stored.size() is bounded by the file size, so the product cannot overflow.
    const uint64_t plausible = (uint64_t(block.stored.size()) + 64) * IO::Compression::maxZstdRatio;
    // The announced length comes from the file and would decide how much is allocated. It is held
    // against what the stored bytes could expand to: 100 stored bytes allow at most 164 times
    // maxZstdRatio.
    if (block.rawLength > plausible || block.rawLength > IO::maxAllocationBytes())
    {
        Log::write(Log::Error, ravelithFileCategory, "Block '{}' announces {} bytes, more than its data can hold",
                   block.name, block.rawLength);
        return std::nullopt;
    }
    auto raw = IO::Compression::zstdDecompress(block.stored, block.rawLength);
    if (!raw || raw->size() != block.rawLength)
    {
        Log::write(Log::Error, ravelithFileCategory, "Block '{}' has damaged compressed data", block.name);
        return std::nullopt;
    }
    return raw;
}

// Decodes a container from memory. A negative index loads all blocks, otherwise only the block at
// that zero-based position is loaded. An error in a block that is read discards the objects loaded
// so far and gives nullopt; a block of unknown type is only skipped, so asking for just that block
// gives an empty list.
std::optional<OwningDataList> loadBytes(ByteBufferView bytes, int index, Progress* progress)
{
    IO::ByteReader in(bytes);
    char fileMagic[8] = {};
    uint32_t version = 0;
    uint32_t numBlocks = 0;
    if (!in.readBytes(fileMagic, sizeof(fileMagic)) || std::memcmp(fileMagic, magic, sizeof(magic)) != 0)
    {
        Log::write(Log::Error, ravelithFileCategory, "Not a container file (wrong magic)");
        return std::nullopt;
    }
    if (!in.read(version) || !in.read(numBlocks))
    {
        Log::write(Log::Error, ravelithFileCategory, "Truncated container file header");
        return std::nullopt;
    }
    // Older versions are accepted, and the version is passed on to loadInstance so that a plug-in
    // can tell them apart.
    if (version == 0 || version > RavelithFile::formatVersion)
    {
        Log::write(Log::Error, ravelithFileCategory, "Unsupported container file version {}", version);
        return std::nullopt;
    }
    // Keeps a damaged count from driving the loop and the progress task. A block takes at least 32
    // bytes, so 100 remaining bytes can hold 3 blocks and a count of 4 is refused.
    if (!in.canRead(numBlocks, minBlockSize))
    {
        Log::write(Log::Error, ravelithFileCategory, "Container file announces {} blocks but holds only {} bytes",
                   numBlocks, in.remaining());
        return std::nullopt;
    }
    if (index >= 0 && static_cast<uint32_t>(index) >= numBlocks)
    {
        Log::write(Log::Error, ravelithFileCategory, "Container file has no block {} (it holds {})", index, numBlocks);
        return std::nullopt;
    }

    // Taken once for the whole load: each block sees the same plug-ins, and the shared pointers
    // keep the raw plugin pointer below valid even if the plug-in is removed meanwhile.
    const auto plugins = pluginSnapshot();
    Progress::Task task(progress, static_cast<int>(numBlocks), "Loading data...");
    OwningDataList result;
    for (uint32_t i = 0; i < numBlocks; ++i)
    {
        BlockHeader block;
        if (!readBlockHeader(in, block))
        {
            Log::write(Log::Error, ravelithFileCategory, "Container file is truncated or damaged in block {}", i);
            return std::nullopt;
        }
        // The header had to be read even for an unwanted block, since the blocks have no index and
        // each one's position follows from the lengths of those before it.
        if (index >= 0 && static_cast<uint32_t>(index) != i)
            continue;

        std::unique_ptr<Data> data;
        RavelithFilePlugin* plugin = nullptr;
        for (const auto& p : plugins)
            if ((data = p->loadInstance(block.type, version)))
            {
                plugin = p.get();
                break;
            }
        if (!data)
        {
            Log::write(Log::Warning, ravelithFileCategory, "Skipping block '{}' of unknown type {}", block.name,
                       block.type);
            continue;
        }

        // Owns the decompressed bytes that payload may point into, so it has to live until the
        // plug-in has finished with the block.
        std::optional<std::vector<uint8_t>> raw;
        ByteBufferView payload = block.stored;
        if (block.compression != RavelithFile::NoCompression)
        {
            raw = decompressPayload(block);
            if (!raw)
                return std::nullopt;
            payload = ByteBufferView(*raw);
        }
        else if (block.rawLength != block.stored.size())
        {
            Log::write(Log::Error, ravelithFileCategory, "Block '{}' has inconsistent lengths", block.name);
            return std::nullopt;
        }

        // Tells the plug-in which type follows before any other call for the block, as one plug-in
        // may accept several types.
        plugin->setBlockType(block.type);
        plugin->beginBlockRead(block.type);
        bool ok = false;
        // Built-in plug-ins take the bytes directly and judge them themselves; others read from a
        // stream, and the check for leftover bytes applies to those alone.
        if (auto* builtin = dynamic_cast<BuiltinFilePlugin*>(plugin))
            ok = builtin->loadBytes(block.type, data.get(), payload);
        else
        {
            IO::ViewInputStream stream(payload);
            ok = plugin->load(block.type, data.get(), stream, progress);
            // Bytes that the plug-in left unread hold data that the object does not.
            if (ok && stream.rdbuf()->sgetc() != std::char_traits<char>::eof())
            {
                Log::write(Log::Error, ravelithFileCategory, "Block '{}' holds more data than its object takes",
                           block.name);
                ok = false;
            }
        }
        // Called on failure too, so that the plug-in can drop what it set up in beginBlockRead.
        plugin->endBlockRead(data.get(), ok);
        if (!ok)
        {
            Log::write(Log::Error, ravelithFileCategory, "Could not load block '{}' of type {}", block.name,
                       block.type);
            return std::nullopt;
        }
        // The name and meta data come after the payload, and the flip comes last, when the object
        // has its components and custom properties.
        data->setName(block.name);
        restoreMetaData(*data, block.meta, *plugin);
        plugin->applyFlipToEnsureConsistency(data.get());
        result.add(std::move(data));
        if (!task.incrementStep())
        {
            Log::write(Log::Warning, ravelithFileCategory, "Loading was cancelled");
            return std::nullopt;
        }
        if (index >= 0)
            break;
    }
    // Bytes after the last block are blocks or data that the header does not count: the file is damaged.
    if (index < 0 && !in.atEnd())
    {
        Log::write(Log::Error, ravelithFileCategory, "Container file holds {} bytes after its last block",
                   in.remaining());
        return std::nullopt;
    }
    return result;
}

} // namespace

RavelithFile::RavelithFile(Filesystem::Path path, Progress* progress) : m_path(std::move(path)), m_progress(progress) {}

// The folder is kept by pointer and has to outlive this object. Files are opened through folder
// and name, while m_path serves messages and progress. It is built from name before name is moved
// into m_name, which needs m_path to be declared ahead of m_name.
RavelithFile::RavelithFile(const Filesystem::HeldFolder& folder, std::string name, Progress* progress)
    : m_path(folder.pathOf(name))
    , m_folder(&folder)
    , m_name(std::move(name))
    , m_progress(progress)
{
}

// The vector belongs to the caller and has to outlive this object. It is the source for load and
// the target for save; m_path stays unset, which the other methods rely on to tell the two cases
// apart.
RavelithFile::RavelithFile(std::vector<uint8_t>& bytes, Progress* progress) : m_bytes(&bytes), m_progress(progress) {}

RavelithFile::~RavelithFile() = default;

// Runs saveObjects and turns an allocation failure into a save error instead of letting it escape.
// Both error texts are cleared first, so they describe the latest call only.
bool RavelithFile::save(const DataList& list)
{
    m_saveError.clear();
    m_saveMemoryError.clear();
    // The object being written, which a failed allocation names.
    const Data* current = nullptr;
    try
    {
        return saveObjects(list, current);
    }
    catch (const std::bad_alloc& failure)
    {
        m_saveMemoryError = noMemoryText(failure);
    }
    if (current)
    {
        m_saveError = fmt::format("Could not save '{}' of type {}: {}", current->name(), typeName(*current),
                                  m_saveMemoryError);
        Log::write(Log::Error, ravelithFileCategory, "{}", m_saveError);
    }
    else if (m_path)
    {
        // As a file that cannot be written: the reason alone.
        m_saveError = m_saveMemoryError;
        Log::write(Log::Error, ravelithFileCategory, "Could not write file '{}': {}", m_path->string(), m_saveError);
    }
    else
    {
        m_saveError = fmt::format("Could not save the data: {}", m_saveMemoryError);
        Log::write(Log::Error, ravelithFileCategory, "{}", m_saveError);
    }
    return false;
}

// Encodes the objects and writes the container. current is a reference to the caller's pointer, so
// that after an exception save() can still see which object was being worked on.
bool RavelithFile::saveObjects(const DataList& list, const Data*& current)
{
    // Logs the reason under the file's category and keeps it as the save error.
    const auto failed = [this](int level, std::string reason) {
        Log::write(level, ravelithFileCategory, "{}", reason);
        m_saveError = std::move(reason);
        return false;
    };
    // Null entries are dropped first, because the block count is written ahead of the blocks and
    // has to match them.
    std::vector<const Data*> objects;
    for (Data* d : list)
        if (d)
            objects.push_back(d);

    // The file is begun before anything is encoded: a folder that it may not go into (one that a live run holds as
    // its own) refuses it before any work.
    std::optional<Filesystem::AtomicFile> file;
    if (!m_bytes)
    {
        file.emplace(m_folder ? Filesystem::AtomicFile(*m_folder, m_name) : Filesystem::AtomicFile(*m_path));
        if (!file->good())
        {
            std::string reason = file->error();
            Log::write(Log::Error, ravelithFileCategory, "Could not write file '{}': {}", m_path->string(), reason);
            m_saveError = std::move(reason);
            return false;
        }
    }
    // A file's write is one task from the start, the objects' encoding within it.
    std::optional<ImageFile::WriteProgress> written;
    if (m_path)
        written.emplace(m_progress, *m_path);
    const auto plugins = pluginSnapshot();
    std::vector<uint8_t> bytes;
    IO::ByteWriter out(bytes);
    out.writeBytes(magic, sizeof(magic));
    out.write(formatVersion);
    out.write(static_cast<uint32_t>(objects.size()));

    // The objects' task ends before their bytes are written, which the write's task shows.
    std::optional<Progress::Task> task;
    task.emplace(m_progress, static_cast<int>(objects.size()), "Saving data...");
    std::vector<uint8_t> payload;
    for (const Data* data : objects)
    {
        // From here until the loop ends, a failed allocation is blamed on this object.
        current = data;
        RavelithFilePlugin* plugin = nullptr;
        uint32_t type = 0;
        // A type of 0 means that the plug-in doesn't handle the object, so 0 can't serve as a
        // block type.
        for (const auto& p : plugins)
            if ((type = p->saveType(data)) != 0)
            {
                plugin = p.get();
                break;
            }
        if (!plugin)
        {
            return failed(Log::Error,
                          fmt::format("No file plug-in can save '{}' of type {}", data->name(), typeName(*data)));
        }

        // The buffer is reused: clear() empties it but keeps its capacity, which saves allocations
        // from object to object.
        payload.clear();
        plugin->setBlockType(type);
        plugin->beginBlockWrite(data);
        bool ok = false;
        try
        {
            if (auto* builtin = dynamic_cast<BuiltinFilePlugin*>(plugin))
                ok = builtin->saveBytes(data, payload);
            else
            {
                // A write that finds no memory throws, as any allocation of the plug-in does, so that the save says
                // so; a plug-in that marks the stream bad itself fails as one that returns false.
                IO::VectorOutputStream stream(payload);
                stream.exceptions(std::ios::badbit);
                try
                {
                    ok = plugin->save(data, stream, m_progress, m_settings) && stream.good();
                }
                catch (const std::ios_base::failure&)
                {
                    ok = false;
                }
            }
        }
        catch (const std::bad_alloc&)
        {
            // The plug-in still gets its closing call before the exception goes on to save().
            plugin->endBlockWrite(data, false);
            throw;
        }
        plugin->endBlockWrite(data, ok);
        if (!ok)
        {
            return failed(Log::Error, fmt::format("Could not save '{}' of type {}", data->name(), typeName(*data)));
        }

        // An override for the object's name wins over the general setting. With Zstd as the
        // general mode and NoCompression set for "mask", only objects named "mask" are stored
        // uncompressed; objects that share a name share the override.
        CompressionMode mode = m_settings.compression.value_or(NoCompression);
        if (auto it = m_settings.overrides.find(data->name()); it != m_settings.overrides.end())
            mode = it->second;
        std::vector<uint8_t> compressed;
        if (mode == Zstd)
        {
            compressed = IO::Compression::zstdCompress(payload);
            // An empty result can only mean failure, since a Zstandard frame has a header even for
            // an empty payload.
            if (compressed.empty())
            {
                return failed(Log::Error, fmt::format("Could not compress '{}'", data->name()));
            }
        }
        else
            mode = NoCompression;

        // Encoded into its own buffer, because its length goes ahead of it in the block.
        std::vector<uint8_t> metaBytes;
        IO::ByteWriter metaWriter(metaBytes);
        IO::writeProperties(metaWriter, metaData(*data, *plugin));

        out.write(type);
        out.writeString(data->name());
        out.write(static_cast<uint32_t>(metaBytes.size()));
        out.writeBytes(metaBytes.data(), metaBytes.size());
        out.write(static_cast<uint32_t>(mode));
        // Both lengths are written in either mode. Without compression they are equal, which
        // loadBytes checks; with Zstd the first one tells how many bytes decompression has to
        // yield.
        out.write(static_cast<uint64_t>(payload.size()));
        const std::vector<uint8_t>& stored = mode == Zstd ? compressed : payload;
        out.write(static_cast<uint64_t>(stored.size()));
        out.writeBytes(stored.data(), stored.size());

        if (!task->incrementStep())
        {
            return failed(Log::Warning, "Saving was cancelled");
        }
    }

    task.reset();
    // All objects are encoded, so a later allocation failure is reported as one of the file and
    // not of the last object.
    current = nullptr;
    // The caller's vector is replaced only here, so a save that fails or is cancelled leaves its
    // contents unchanged.
    if (m_bytes)
    {
        *m_bytes = std::move(bytes);
        return true;
    }
    // The total is known only now that the container is complete. A file target has a path, so
    // written holds a value here.
    written->setTotal(bytes.size());
    if (!ImageFile::writeInPieces(*file, ByteBufferView(bytes), &*written) || !file->commit(m_commit))
    {
        std::string reason = file->error();
        Log::write(Log::Error, ravelithFileCategory, "Could not write file '{}': {}", m_path->string(), reason);
        m_saveError = std::move(reason);
        return false;
    }
    return true;
}

// Reads the whole source into memory first, up to the allocation limit, and then decodes it as
// loadBytes does. The objects are complete before the local buffer goes away.
std::optional<OwningDataList> RavelithFile::load(int index)
{
    if (m_bytes)
        return loadBytes(ByteBufferView(*m_bytes), index, m_progress);
    // Judged by what is opened: whatever lies at the name when it is read.
    Filesystem::InputFile file = m_folder ? Filesystem::InputFile(*m_folder, m_name) : Filesystem::InputFile(*m_path);
    std::optional<ByteBuffer> bytes;
    if (file.isOpen())
        bytes = file.readAll(IO::maxAllocationBytes());
    // Tested ahead of the general failure, so that exceeding the limit gets its own message.
    if (!bytes && file.error() == EFBIG)
    {
        Log::write(Log::Error, ravelithFileCategory, "File '{}' is too large to read", m_path->string());
        return std::nullopt;
    }
    if (!bytes)
    {
        Log::write(Log::Error, ravelithFileCategory, "Could not read file '{}': {}", m_path->string(), file.reason());
        return std::nullopt;
    }
    return loadBytes(ByteBufferView(*bytes), index, m_progress);
}

std::optional<OwningDataList> RavelithFile::load(ByteBufferView bytes, int index, Progress* progress)
{
    return loadBytes(bytes, index, progress);
}

// Takes ownership and appends, so among added plug-ins the one added first is asked first. Null is
// ignored.
void RavelithFile::addPlugin(std::unique_ptr<RavelithFilePlugin> plugin)
{
    if (!plugin)
        return;
    std::lock_guard lock(registry().mutex);
    registry().plugins.push_back(std::shared_ptr<RavelithFilePlugin>(std::move(plugin)));
}

// Compares addresses only and returns false for a plug-in that isn't registered, built-in ones
// included. A load or save already running keeps its own reference, so the plug-in may live on
// after this returns.
bool RavelithFile::removePlugin(const RavelithFilePlugin* plugin)
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released before the plug-in's destructor can run.
    std::shared_ptr<RavelithFilePlugin> found; // destroyed outside the lock
    std::lock_guard lock(registry().mutex);
    auto& list = registry().plugins;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == plugin; });
    if (it == list.end())
        return false;
    found = std::move(*it);
    list.erase(it);
    return true;
}

// Lists the added plug-ins without the built-in ones. The pointers don't own anything and don't
// keep a plug-in alive once it has been removed.
std::vector<RavelithFilePlugin*> RavelithFile::plugins()
{
    std::lock_guard lock(registry().mutex);
    std::vector<RavelithFilePlugin*> result;
    for (const auto& p : registry().plugins)
        result.push_back(p.get());
    return result;
}

// --- plug-in base ----------------------------------------------------------------------------------------

RavelithFilePlugin::~RavelithFilePlugin() = default;

// Lets a plug-in that has no use for the compression settings implement just the shorter save;
// saveObjects calls this overload.
bool RavelithFilePlugin::save(const Data* data, std::ostream& out, Progress* progress,
                              const RavelithFile::CompressionSettings&)
{
    return save(data, out, progress);
}

// Empty by default, so metaData stores no "custom" block.
Properties RavelithFilePlugin::customPropertiesToSave(const Data*)
{
    return Properties();
}
void RavelithFilePlugin::loadCustomProperties(Data*, const Properties&) {}
void RavelithFilePlugin::applyFlipToEnsureConsistency(Data*) {}
// The hooks do nothing by default, so a plug-in overrides only those it needs. The flag given to
// the end hooks tells whether the block succeeded.
void RavelithFilePlugin::beginBlockWrite(const Data*) {}
void RavelithFilePlugin::endBlockWrite(const Data*, bool) {}
void RavelithFilePlugin::beginBlockRead(uint32_t) {}
void RavelithFilePlugin::endBlockRead(Data*, bool) {}
void RavelithFilePlugin::setBlockType(uint32_t) {}

} // namespace Ravelith

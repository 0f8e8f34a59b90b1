#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Data/DataList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith {

class Progress;
class RavelithFilePlugin;

/// The platform's container file (".vkt"): any number of data objects, each stored as one block.
///
/// Layout (integers little-endian):
///   header: the 8 bytes "RVLTHVKT", format version (u32), number of blocks (u32)
///   block:  type id (u32), data name (u32 length + bytes), meta data (u32 length + bytes: the data components,
///           each by id with its configuration, and the plug-in's custom properties), compression mode (u32),
///           payload length when decompressed (u64), stored payload length (u64), stored payload.
/// The payload is written and read by the file plug-in that claims the object (saveType) or the block type
/// (loadInstance). Plug-ins added with addPlugin are asked first, in the order added; then the built-in ones
/// for image sets, point clouds and meshes.
///
/// Reading checks every length and count against the bytes left before allocating; a damaged, truncated or
/// foreign file gives no result and a log line. Blocks of a type no plug-in knows are skipped with a warning.
/// Instances are used by one thread at a time; several instances may work on several threads at once.
class RavelithFile
{
public:
    enum CompressionMode : int
    {
        NoCompression = 0,
        Zstd = 65,
    };

    /// What a writer hands to a plug-in that writes a nested file: the file-wide mode, when one was set, and
    /// the modes per data name.
    struct CompressionSettings
    {
        std::optional<CompressionMode> compression;
        std::map<std::string, CompressionMode> overrides;
    };

    static constexpr uint32_t formatVersion = 1;
    /// Block ids of the built-in plug-ins.
    static constexpr uint32_t imageSetBlockId = 271828;
    static constexpr uint32_t pointCloudBlockId = 314159;
    static constexpr uint32_t meshBlockId = 161803;

    /// A file on disk.
    explicit RavelithFile(Filesystem::Path path, Progress* progress = nullptr);
    /// A file of a folder that the run holds, by its name there: written and read through the hold's descriptor
    /// (AtomicFile and InputFile of a held folder). The hold must outlive this object.
    RavelithFile(const Filesystem::HeldFolder& folder, std::string name, Progress* progress = nullptr);
    /// A file held in the vector: save() replaces its content, load() reads it. The vector must outlive this
    /// object.
    explicit RavelithFile(std::vector<uint8_t>& bytes, Progress* progress = nullptr);
    ~RavelithFile();
    RavelithFile(const RavelithFile&) = delete;
    RavelithFile& operator=(const RavelithFile&) = delete;

    void setProgress(Progress* progress) { m_progress = progress; }

    /// The mode of every block without an override (no compression unless set).
    void setCompression(CompressionMode mode) { m_settings.compression = mode; }
    /// Modes for the blocks of data objects with these names.
    void setCompressionOverride(std::map<std::string, CompressionMode> overrides)
    {
        m_settings.overrides = std::move(overrides);
    }
    const CompressionSettings& compressionSettings() const { return m_settings; }
    /// How save() gives a file on disk its name: replacing a file there (the default), or only where the name holds
    /// none (a name that holds one fails the save, naming it).
    void setCommitMode(Filesystem::CommitMode mode) { m_commit = mode; }

    /// Writes the objects (null entries are skipped); false, with nothing written, when an object has no
    /// plug-in, a plug-in fails, memory runs out (a std::bad_alloc of the plug-ins' or the file's own), or the file
    /// cannot be written.
    bool save(const DataList& data);
    /// Why the last save failed, without the file's path: the system's reason when the file could not be written
    /// ("No space left on device"), else the object that could not be saved and why ("Could not save 'image' of type
    /// Ravelith::SharedImageSet: memory ran out (2.0 GiB asked for)"); empty after a success.
    const std::string& saveError() const { return m_saveError; }
    /// What the failed allocation told where the last save ran out of memory ("memory ran out (2.0 GiB asked for)",
    /// noMemoryText); empty otherwise.
    const std::string& saveMemoryError() const { return m_saveMemoryError; }
    /// Reads every block (index -1) or only the block at the index; an empty optional on any failure.
    std::optional<OwningDataList> load(int index = -1);
    /// Reads a file held in memory.
    static std::optional<OwningDataList> load(ByteBufferView bytes, int index = -1, Progress* progress = nullptr);

    /// Adds a plug-in for all files of the process; the file format owns it from now on.
    static void addPlugin(std::unique_ptr<RavelithFilePlugin> plugin);
    /// Removes a plug-in added earlier (it is destroyed once no file works with it); false when it is not there.
    static bool removePlugin(const RavelithFilePlugin* plugin);
    /// The added plug-ins, in order.
    static std::vector<RavelithFilePlugin*> plugins();

private:
    /// The work of save(); `current` is the object being written, none before the first and after the last.
    bool saveObjects(const DataList& data, const Data*& current);

    /// The file's path, as messages name it; for a file of a held folder, the folder and the name it is reached by.
    std::optional<Filesystem::Path> m_path;
    const Filesystem::HeldFolder* m_folder = nullptr;
    std::string m_name;
    std::vector<uint8_t>* m_bytes = nullptr;
    Progress* m_progress = nullptr;
    CompressionSettings m_settings;
    Filesystem::CommitMode m_commit = Filesystem::CommitMode::Replace;
    std::string m_saveError;
    std::string m_saveMemoryError;
};

} // namespace Ravelith

#pragma once

#include <Ravelith/Core/Properties.h>
#include <Ravelith/IO/RavelithFile.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

namespace Ravelith {

class Data;
class Progress;

/// Stores one kind of data object in blocks of the container file. The file writes the block framing, the
/// data name and the data components; the plug-in writes and reads the payload. One plug-in object serves
/// every file of the process, on any thread: plug-ins keep no state between calls.
class RavelithFilePlugin
{
public:
    virtual ~RavelithFilePlugin();

    /// A new empty object for a block of this type (the caller owns it), or null when the plug-in does not
    /// read this type. The second number is the container's format version.
    virtual std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t version) = 0;
    /// The block type the plug-in writes for the object; 0 when it does not store it.
    virtual uint32_t saveType(const Data* data) = 0;
    /// Reads one payload into the object. The stream ends exactly where the payload ends; a payload that is not
    /// read to its end fails the block.
    virtual bool load(uint32_t type, Data* data, std::istream& in, Progress* progress) = 0;
    /// Writes one payload for the object.
    virtual bool save(const Data* data, std::ostream& out, Progress* progress) = 0;
    /// The same, given the writer's compression settings (for plug-ins that write nested files); the other
    /// overload by default.
    virtual bool save(const Data* data, std::ostream& out, Progress* progress,
                      const RavelithFile::CompressionSettings& settings);

    /// Properties stored with the block besides the payload; none by default.
    virtual Properties customPropertiesToSave(const Data* data);
    /// Receives the properties stored with the block, after load.
    virtual void loadCustomProperties(Data* data, const Properties& properties);
    /// Called on every loaded object after its components are restored; nothing by default.
    virtual void applyFlipToEnsureConsistency(Data* data);

    /// Called around every block the plug-in writes or reads.
    virtual void beginBlockWrite(const Data* data);
    virtual void endBlockWrite(const Data* data, bool success);
    virtual void beginBlockRead(uint32_t type);
    virtual void endBlockRead(Data* data, bool success);
    /// Tells the plug-in the type of the block being handled.
    virtual void setBlockType(uint32_t type);
};

} // namespace Ravelith

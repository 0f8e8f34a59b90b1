/*
 * Turns a data item into bytes or a container file and back. Writing comes down to a default
 * compression mode plus overrides by element name, set on the writer before it saves; the forms
 * that take a DataItemCompressionMode first derive both from the item's elements. Reading from
 * bytes rebuilds the item through the conversion, refuses leftover objects and reports failure as
 * an error value. Reading from a file takes the first data item in it and answers failure with a
 * log entry and an empty item.
 */
#include <RavelithML/data/ContainerFile.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Core/HeldFolder.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFileIoAlgorithm.h>
#include <Ravelith/Image/ImageSize.h>

#include <functional>

namespace Ravelith::ML {

namespace {

constexpr const char* serializationCategory = "ML.DataItem";

using Overrides = std::map<std::string, RavelithFile::CompressionMode>;

/// The entries of the map that name elements of the item; the others are warned about.
Overrides knownFields(const DataItem& item, const DataItem::FieldCompressionMap& fieldCompression)
{
    Overrides result;
    for (const auto& [name, mode] : fieldCompression)
    {
        // An unknown name costs only its own entry and a warning; the save goes on with the
        // others.
        if (item.contains(name))
            result.emplace(name, static_cast<RavelithFile::CompressionMode>(mode));
        else
            Log::write(Log::Warning, serializationCategory,
                       "FieldCompressionMap contains field '{}' which does not exist in DataItem. Ignoring.", name);
    }
    return result;
}

/// The default mode and the per-element modes that the compression mode stands for with this item.
void buildCacheCompressionConfig(const DataItem& item, DataItemCompressionMode mode,
                                 DataItem::FieldCompressionMap& fieldCompression,
                                 DataItem::CompressionMode& defaultMode)
{
    // Entries left in the caller's map would otherwise act as overrides that the mode did not ask
    // for.
    fieldCompression.clear();
    defaultMode = mode == DataItemCompressionMode::All ? DataItem::Compressed : DataItem::Uncompressed;
    if (mode != DataItemCompressionMode::LabelsOnly)
        return;
    // Only LabelsOnly gets here, with Uncompressed as the default, so just the exceptions are
    // listed. An item with an image "photo" and a segmentation map "labels" yields the single
    // entry labels: Compressed.
    for (const auto& [name, element] : item.elements())
        if (const auto* image = dynamic_cast<const ImageElement*>(element.get()))
            if (image->sis() && isSemanticSegmentationMap(*image->sis()))
                fieldCompression[name] = DataItem::Compressed;
}

// The result converts to whichever Expected type the calling function returns, so serialize and
// deserialize can both return it directly.
Utils::Unexpected<DataItem::SerializationError> error(std::string message)
{
    return {DataItem::SerializationError{std::move(message)}};
}

} // namespace

Utils::Expected<std::vector<char>, DataItem::SerializationError>
DataItem::serialize(const FieldCompressionMap& fieldCompression, CompressionMode defaultMode) const
{
    const Overrides overrides = knownFields(*this, fieldCompression);
    std::vector<uint8_t> bytes;
    RavelithFile file(bytes);
    file.setCompression(static_cast<RavelithFile::CompressionMode>(defaultMode));
    if (!overrides.empty())
        file.setCompressionOverride(overrides);
    // The list wants a pointer to a non-const object, hence the cast in this const method.
    if (!file.save(DataList{const_cast<DataItem*>(this)}))
    {
        // Memory that ran out stays a failed allocation, which callers take as such (a cache lets go of its items).
        if (!file.saveMemoryError().empty())
            throw OutOfMemory(file.saveError());
        return error("Failed to serialize DataItem");
    }
    // The result needs a second buffer of the same size while the first is still held: 1 GB of
    // serialized data takes 2 GB at this point. A failure of this copy is therefore turned into an
    // exception that is given the size.
    try
    {
        return std::vector<char>(bytes.begin(), bytes.end());
    }
    catch (const std::bad_alloc&)
    {
        throw noMemoryForBytes(bytes.size());
    }
}

Utils::Expected<std::vector<char>, DataItem::SerializationError> DataItem::serialize(CompressionMode mode) const
{
    return serialize(FieldCompressionMap(), mode);
}

Utils::Expected<std::vector<char>, DataItem::SerializationError> DataItem::serialize(DataItemCompressionMode mode) const
{
    FieldCompressionMap fieldCompression;
    CompressionMode defaultMode = Uncompressed;
    // Both values are outputs of this call, so what they were set to before does not matter.
    buildCacheCompressionConfig(*this, mode, fieldCompression, defaultMode);
    return serialize(fieldCompression, defaultMode);
}

Utils::Expected<DataItem, DataItem::SerializationError> DataItem::deserialize(const ByteBufferView& bytes)
{
    if (bytes.size() == 0)
        return error("Cannot deserialize DataItem from empty buffer");
    // Declared outside the try block so that the checks after it can tell a failed read, which
    // leaves no list, from a list that was read but has nothing in it.
    std::optional<OwningDataList> loaded;
    try
    {
        loaded = RavelithFile::load(bytes, -1);
        if (loaded && !loaded->empty())
        {
            // The conversion removes from the list what goes into the item, so a list that is
            // empty afterwards proves that everything was taken.
            DataItem item = Conversion::dataListToDataItem(std::move(*loaded), {});
            if (loaded->empty())
                return item;
            // Objects that no element takes (a second item, a mesh) would be lost.
            Log::write(Log::Error, serializationCategory, "The bytes hold, besides the item's elements, {}",
                       Conversion::leftInTheList(*loaded));
            return error("Failed to deserialize DataItem from ByteBuffer");
        }
    }
    catch (...)
    {
        // Bytes from elsewhere may hold what the readers or the conversion refuse by throwing (a point cloud
        // whose frame is no number, a size that cannot be allocated).
        return error("Failed to deserialize DataItem from ByteBuffer");
    }
    if (!loaded)
        return error("Failed to deserialize DataItem from ByteBuffer");
    return error("Deserialized data is empty");
}

Status DataItem::save(const std::string& path, const FieldCompressionMap& fieldCompression,
                      CompressionMode defaultMode) const
{
    // The writer is reachable only inside this callback, so the compression has to be set here.
    // The callback captures the arguments by reference and must not outlive the call.
    return saveToContainerFile(*this, "DataItem", path, [&](RavelithFileIoAlgorithm& writer) {
        const Overrides overrides = knownFields(*this, fieldCompression);
        writer.setCompression(static_cast<RavelithFile::CompressionMode>(defaultMode));
        if (!overrides.empty())
            writer.setCompressionOverride(overrides);
    });
}

Status DataItem::save(const std::string& path, CompressionMode mode) const
{
    return save(path, FieldCompressionMap(), mode);
}

Status DataItem::save(const std::string& path, DataItemCompressionMode mode) const
{
    // Callers that name no commit mode get Replace.
    return save(path, mode, Filesystem::CommitMode::Replace);
}

Status DataItem::save(const std::string& path, DataItemCompressionMode mode, Filesystem::CommitMode commit) const
{
    FieldCompressionMap fieldCompression;
    CompressionMode defaultMode = Uncompressed;
    buildCacheCompressionConfig(*this, mode, fieldCompression, defaultMode);
    // This repeats the setup of the overload with a field map instead of calling it, because that
    // one has no parameter for the commit mode.
    return saveToContainerFile(*this, "DataItem", path, [&](RavelithFileIoAlgorithm& writer) {
        const Overrides overrides = knownFields(*this, fieldCompression);
        writer.setCompression(static_cast<RavelithFile::CompressionMode>(defaultMode));
        if (!overrides.empty())
            writer.setCompressionOverride(overrides);
        writer.setCommitMode(commit);
    });
}

Status DataItem::save(const Filesystem::HeldFolder& folder, std::string_view name, DataItemCompressionMode mode,
                      Filesystem::CommitMode commit) const
{
    FieldCompressionMap fieldCompression;
    CompressionMode defaultMode = Uncompressed;
    buildCacheCompressionConfig(*this, mode, fieldCompression, defaultMode);
    // Writes through the held folder with a RavelithFile of its own, not through
    // saveToContainerFile, so the status and its message are put together below.
    RavelithFile file(folder, std::string(name));
    file.setCompression(static_cast<RavelithFile::CompressionMode>(defaultMode));
    if (const Overrides overrides = knownFields(*this, fieldCompression); !overrides.empty())
        file.setCompressionOverride(overrides);
    file.setCommitMode(commit);
    if (file.save(DataList{const_cast<DataItem*>(this)}))
        return Status::success();
    // An empty reason ends the message with a full stop, as in "saved to out/item."; a reason such
    // as "disk full" gives "saved to out/item: disk full".
    const std::string& reason = file.saveError();
    return Status::runError("DataItem could not be saved to " + folder.pathOf(name).string() +
                            (reason.empty() ? "." : ": " + reason));
}

Status DataItem::save(const DataItem& item, const std::string& path, CompressionMode mode)
{
    return item.save(path, mode);
}

Status DataItem::save(const DataItem& item, const std::string& path, bool compressed)
{
    return item.save(path, compressed ? Compressed : Uncompressed);
}

namespace {

/// The first data item of the container file that `load` reads (an empty item, with an error logged, where it fails).
DataItem firstItem(const std::string& path,
                   const std::function<std::optional<OwningDataList>(const std::string&)>& load)
{
    // Built before the try block because both the load function and the handler at the end use it.
    const std::string failure = "DataItem could not be loaded from " + path;
    try
    {
        std::optional<OwningDataList> loaded = load(failure);
        // Nothing is logged here, since the load function was handed the failure text for that
        // purpose.
        if (!loaded)
            return DataItem();
        // Other objects in the file are dropped together with the list, whereas deserialize treats
        // them as an error.
        std::unique_ptr<DataItem> item = loaded->extractFirst<DataItem>();
        if (!item)
        {
            Log::write(Log::Error, serializationCategory, "'{}' holds no ML.DataItem", path);
            return DataItem();
        }
        return DataItem(std::move(*item));
    }
    catch (...)
    {
        // An exception ends up as an empty item too, so the return value alone does not tell a
        // failed load from a stored item without elements; the log does.
        Log::write(Log::Error, serializationCategory, "{}", failure);
        return DataItem();
    }
}

} // namespace

DataItem DataItem::load(const std::string& path)
{
    return firstItem(path, [&](const std::string& failure) {
        return loadContainerFile(path, serializationCategory, failure);
    });
}

DataItem DataItem::load(const Filesystem::HeldFolder& folder, std::string_view name)
{
    // The joined path serves only the messages; the file itself is opened through the folder and
    // the name.
    return firstItem(folder.pathOf(name).string(), [&](const std::string& failure) {
        return loadContainerFile(folder, name, serializationCategory, failure);
    });
}

} // namespace Ravelith::ML

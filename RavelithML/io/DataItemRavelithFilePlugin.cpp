/*
 * Stores a data item as a container file nested inside a block of another one, and reads it back.
 * Saving collects the elements' contents under their names, builds the nested file in memory and
 * then copies it to the stream. Loading takes the rest of the stream as that nested file, turns
 * its contents into an item and replaces the caller's item only at the end. Since reading the
 * nested file can lead back into load, a depth count per thread bounds the recursion.
 */
#include <RavelithML/io/DataItemRavelithFilePlugin.h>

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/io/StreamUtils.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/ImageSize.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <set>

namespace Ravelith::ML {

namespace {

constexpr const char* dataItemFileCategory = "ML.DataItemRavelithFilePlugin";

/// How deep data-item blocks are being read on this thread.
thread_local int nestingDepth = 0;

struct NestingGuard
{
    NestingGuard() { ++nestingDepth; }
    ~NestingGuard() { --nestingDepth; }
};

/// A second object for a content that an element shares with another: image sets share the images, box and
/// keypoint sets are copied, tensor sets share the tensors. Null for another kind.
std::unique_ptr<Data> copyOfContent(const Data& content)
{
    if (const auto* images = dynamic_cast<const SharedImageSet*>(&content))
        return images->clone(SharedImageSet::ShallowCopy);
    if (const auto* keypoints = dynamic_cast<const KeypointSet*>(&content))
        return std::make_unique<KeypointSet>(*keypoints);
    if (const auto* boxes = dynamic_cast<const BoundingBoxSet*>(&content))
        return std::make_unique<BoundingBoxSet>(*boxes);
    if (const auto* tensors = dynamic_cast<const TensorSet*>(&content))
        return std::make_unique<TensorSet>(*tensors);
    return nullptr;
}

bool saveFailed()
{
    Log::write(Log::Error, dataItemFileCategory, "Could not save a ML.DataItem");
    return false;
}

} // namespace

DataItemRavelithFilePlugin::~DataItemRavelithFilePlugin() = default;

std::unique_ptr<Data> DataItemRavelithFilePlugin::loadInstance(uint32_t type, uint32_t)
{
    // The subtraction is unsigned, so one comparison checks both ends of the range: 299802 gives
    // 10 and passes, 299803 gives 11 and fails, and 299791 wraps round to 4294967295 and fails
    // too.
    return type - blockId <= 10u ? std::make_unique<DataItem>() : nullptr;
}

uint32_t DataItemRavelithFilePlugin::saveType(const Data* data)
{
    return dynamic_cast<const DataItem*>(data) ? blockId + blockVersion : 0;
}

bool DataItemRavelithFilePlugin::save(const Data* data, std::ostream& out, Progress* progress)
{
    return save(data, out, progress, RavelithFile::CompressionSettings());
}

bool DataItemRavelithFilePlugin::save(const Data* data, std::ostream& out, Progress* progress,
                                      const RavelithFile::CompressionSettings& settings)
{
    const auto* item = dynamic_cast<const DataItem*>(data);
    if (!item)
        return false;

    // The nested file goes to memory first, so a save that fails leaves the stream untouched.
    std::vector<uint8_t> bytes;
    RavelithFile nested(bytes, progress);
    if (settings.compression)
        nested.setCompression(*settings.compression);
    if (!settings.overrides.empty())
        nested.setCompressionOverride(settings.overrides);

    DataList contents;
    std::set<const Data*> stored;
    // Owns the copies until the nested save is done, because the list is given plain pointers to
    // them.
    std::vector<std::unique_ptr<Data>> copies;
    for (const auto& [name, element] : item->elements())
    {
        Data* content = element->content().get();
        if (!content)
            continue;
        // The insertion reports false when an earlier element holds the same object. If elements a
        // and b share one image set, a stores the original and b a copy, so that each can carry
        // its own name.
        if (!stored.insert(content).second)
        {
            copies.push_back(copyOfContent(*content));
            content = copies.back().get();
            if (!content)
                return saveFailed();
        }
        // Has to follow the swap for a copy; otherwise the shared object would take the later
        // element's name and lose the first one.
        content->setName(name);
        contents.add(content);
    }
    if (!nested.save(contents))
    {
        // Memory that ran out is told by the file that holds the item too, as a failed allocation of its own.
        if (!nested.saveMemoryError().empty())
            throw OutOfMemory(nested.saveMemoryError());
        return saveFailed();
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

bool DataItemRavelithFilePlugin::load(uint32_t, Data* data, std::istream& in, Progress* progress)
{
    auto* item = dynamic_cast<DataItem*>(data);
    if (!item)
        return false;
    // The count is that of the enclosing loads on this thread: the outermost block sees 0, the
    // eighth sees 7 and is still read, and a ninth sees 8 and is refused.
    if (nestingDepth >= maxNesting)
    {
        Log::write(Log::Error, dataItemFileCategory, "Data item blocks nested more than {} deep are not read",
                   maxNesting);
        return false;
    }
    const std::optional<uint64_t> size = bytesLeft(in);
    if (!size)
    {
        Log::write(Log::Error, dataItemFileCategory, "Cannot tell the size of the data item block");
        return false;
    }
    std::vector<uint8_t> bytes(*size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return false;

    // Counts this block while its contents are read. The destructor lowers the count on an early
    // return or an exception as well, so a failed load does not use up depth for later ones.
    const NestingGuard guard;
    std::optional<OwningDataList> contents = RavelithFile::load(ByteBufferView(bytes), -1, progress);
    if (!contents)
        return false;
    // The conversion takes out of the list what it can use, so the list is looked at again below
    // although it was passed as movable. The result stays in a local until then, which keeps the
    // caller's item unchanged on a refusal.
    DataItem loaded = Conversion::dataListToDataItem(std::move(*contents), {});
    // What the conversion leaves is no element of the item: taking the rest alone would lose it.
    if (const std::string left = Conversion::leftInTheList(*contents); !left.empty())
    {
        Log::write(Log::Error, dataItemFileCategory, "The data item block holds {}", left);
        return false;
    }
    *item = std::move(loaded);
    return true;
}

} // namespace Ravelith::ML

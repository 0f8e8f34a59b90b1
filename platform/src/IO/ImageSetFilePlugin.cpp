/*
 * Writes an image set as one block of bytes and rebuilds the set from it. saveBytes and loadBytes
 * mirror each other: the fields follow one another without tags, so a change to the order or width
 * of one in either method needs the same change in the other. The two property lists carry a
 * length prefix, through writeSized and readSized, which keeps each within its own bytes.
 * loadBytes treats the payload's counts and sizes as claims, and compares them with the bytes that
 * are there before it allocates pixels.
 */
#include "BuiltinFilePlugins.h"
#include "ImageFileCommon.h"
#include "PropertiesCodec.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/Selection.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cstring>
#include <new>

namespace Ravelith {

namespace {

using BuiltinBlock::category;
using BuiltinBlock::readMatrix;
using BuiltinBlock::writeMatrix;

// Encodes into a buffer of its own first, because the length goes ahead of the bytes and is known
// only after encoding: 40 bytes of properties take 44 in the block.
void writeSized(IO::ByteWriter& out, const Properties& p)
{
    std::vector<uint8_t> bytes;
    IO::ByteWriter w(bytes);
    IO::writeProperties(w, p);
    out.write(static_cast<uint32_t>(bytes.size()));
    out.writeBytes(bytes.data(), bytes.size());
}

// The counterpart of writeSized. The properties must fill the announced length exactly; a shorter
// or longer encoding fails.
bool readSized(IO::ByteReader& in, Properties& p)
{
    uint32_t length = 0;
    if (!in.read(length))
        return false;
    auto bytes = in.view(length);
    if (!bytes)
        return false;
    IO::ByteReader r(*bytes);
    return IO::readProperties(r, p) && r.atEnd();
}

/// Image sets: layout version, modality, the set's own image → world matrix, its properties, its selection,
/// whether frames have timestamps, the frame count, then per frame: pixel type, width, height, slices,
/// channels, spacing, metric flag, shift, scale, image → world matrix, modality, timestamp, pixel byte count
/// and the pixels (memory layout; half floats as the floats memory holds).
class ImageSetFilePlugin : public BuiltinFilePlugin
{
public:
    std::unique_ptr<Data> loadInstance(uint32_t type, uint32_t) override
    {
        return type == RavelithFile::imageSetBlockId ? std::make_unique<SharedImageSet>() : nullptr;
    }
    uint32_t saveType(const Data* data) override
    {
        return dynamic_cast<const SharedImageSet*>(data) ? RavelithFile::imageSetBlockId : 0;
    }

    // False part-way, as for a frame without pixels in memory, leaves the fields written so far in
    // bytes; they are a block only when the result is true.
    bool saveBytes(const Data* data, std::vector<uint8_t>& bytes) override
    {
        const auto* set = dynamic_cast<const SharedImageSet*>(data);
        if (!set)
            return false;
        IO::ByteWriter out(bytes);
        // The matrices stored are those the frames (and an empty set) were given, bit for bit, so that a set read
        // back is placed as it was and further round trips do not move it.
        BuiltinBlock::writeHeader(out, static_cast<int32_t>(set->modality()),
                                  set->empty() ? set->matrixToWorld() : set->matrixToWorld(0));
        writeSized(out, set->properties());
        Properties selection("selection");
        set->selection().configuration(&selection);
        writeSized(out, selection);
        out.write(static_cast<uint8_t>(set->hasTimestamps() ? 1 : 0));
        out.write(static_cast<uint32_t>(set->size()));
        for (int i = 0; i < set->size(); ++i)
        {
            const SharedImage* image = set->get(i);
            const ImageDescriptor& d = image->descriptor();
            out.write(static_cast<int32_t>(d.pixelType()));
            out.write(static_cast<int32_t>(d.width()));
            out.write(static_cast<int32_t>(d.height()));
            out.write(static_cast<int32_t>(d.slices()));
            out.write(static_cast<int32_t>(d.channels()));
            out.write(d.spacing().x());
            out.write(d.spacing().y());
            out.write(d.spacing().z());
            out.write(static_cast<uint8_t>(d.isMetric() ? 1 : 0));
            out.write(d.shift());
            out.write(d.scale());
            writeMatrix(out, set->matrixToWorld(i));
            out.write(static_cast<int32_t>(image->modality()));
            // Written even when the set has no timestamps, so that the frame layout does not
            // depend on the flag; loadBytes then reads the value and drops it.
            out.write(set->timestamp(i));
            const MemImage* mem = set->mem(i);
            if (!mem)
                return false;
            out.write(static_cast<uint64_t>(d.byteSize()));
            out.writeBytes(mem->data(), d.byteSize());
        }
        return true;
    }

    bool loadBytes(uint32_t, Data* data, ByteBufferView payload) override
    {
        auto* set = dynamic_cast<SharedImageSet*>(data);
        if (!set)
            return false;
        IO::ByteReader in(payload);
        uint32_t numFrames = 0;
        int32_t modality = 0;
        uint8_t hasTimestamps = 0;
        Eigen::Matrix4d setMatrix;
        Properties properties, selectionConfig;
        // The operands are evaluated from left to right, so their order here is the order of the
        // fields in the block.
        if (!BuiltinBlock::readHeader(in, modality, setMatrix) || !readSized(in, properties) ||
            !readSized(in, selectionConfig) || !in.read(hasTimestamps) || !in.read(numFrames))
            return false;
        // A frame takes at least its fixed fields.
        constexpr size_t frameHeaderSize = 5 * 4 + 3 * 8 + 1 + 2 * 8 + 16 * 8 + 4 + 8 + 8;
        // The fixed fields add up to 209 bytes, so a count of 1000 frames needs at least 209000
        // more bytes. A count that cannot be true is refused here, while the set is still
        // untouched.
        if (!in.canRead(numFrames, frameHeaderSize))
            return false;

        // From here on the set is changed: a later failure leaves it with the frames read up to
        // then, not with its former content.
        set->removeAll();
        set->setModality(static_cast<Data::Modality>(modality));
        // Stored as it is: the set's own placement, through its world → image matrix, would be its inverse's inverse.
        set->Data::setMatrixToWorld(setMatrix);
        set->properties() = properties;
        // Kept aside until the frames are all in the set, and applied only if the flag says that
        // they count.
        std::vector<double> timestamps;
        try
        {
            for (uint32_t i = 0; i < numFrames; ++i)
            {
                int32_t type = 0, w = 0, h = 0, s = 0, c = 0, frameModality = 0;
                Eigen::Vector3d spacing;
                uint8_t metric = 0;
                double shift = 0, scale = 1, timestamp = 0;
                Eigen::Matrix4d matrix;
                uint64_t byteCount = 0;
                if (!in.read(type) || !in.read(w) || !in.read(h) || !in.read(s) || !in.read(c) ||
                    !in.read(spacing.x()) || !in.read(spacing.y()) || !in.read(spacing.z()) || !in.read(metric) ||
                    !in.read(shift) || !in.read(scale) || !readMatrix(in, matrix) || !in.read(frameModality) ||
                    !in.read(timestamp) || !in.read(byteCount))
                    return false;
                // Checked before the number is used as a PixelType, for the size of a pixel below
                // and in the descriptor.
                if (!isValidPixelType(type))
                {
                    Log::write(Log::Error, category, "Image frame of unknown pixel type {}", type);
                    return false;
                }
                // The size is worked out from the dimensions and must equal the stored one: 4 x 3
                // x 1 pixels of 2 channels in uint8 are 24 bytes, and a stored 23 or 25 is
                // refused. The comparisons with the bytes left and the allocation limit come
                // before the image is created.
                const auto expected = ImageFile::byteCount(Eigen::Vector3i(w, h, s), c, 1, pixelTypeSize(type));
                if (!expected || *expected != byteCount || byteCount > in.remaining() ||
                    byteCount > IO::maxAllocationBytes())
                {
                    Log::write(Log::Error, category, "Image frame of {} x {} x {} x {} does not fit its data", w, h, s,
                               c);
                    return false;
                }
                ImageDescriptor d(static_cast<PixelType>(type), Eigen::Vector3i(w, h, s), c);
                d.setSpacing(spacing, metric != 0);
                d.setShiftScale(shift, scale);
                std::shared_ptr<MemImage> mem = MemImage::create(d);
                // Cannot run short, as byteCount was compared with the remaining bytes above.
                in.readBytes(mem->data(), static_cast<size_t>(byteCount));
                auto image = std::make_shared<SharedImage>(std::move(mem));
                image->setMatrixToWorld(matrix);
                image->setModality(static_cast<Data::Modality>(frameModality));
                set->add(std::move(image));
                timestamps.push_back(timestamp);
            }
        }
        catch (const std::bad_alloc&)
        {
            Log::write(Log::Error, category, "Not enough memory for the image set");
            return false;
        }
        catch (const std::invalid_argument& e)
        {
            Log::write(Log::Error, category, "Invalid image frame: {}", e.what());
            return false;
        }
        // Bytes after the last frame mean that the payload does not have this layout.
        if (!in.atEnd())
            return false;
        if (hasTimestamps)
            for (size_t i = 0; i < timestamps.size(); ++i)
                set->setTimestamp(static_cast<int>(i), timestamps[i]);
        Selection selection;
        selection.configure(&selectionConfig);
        set->setSelection(selection);
        return true;
    }
};

} // namespace

// The class is local to this file, so other code obtains the plugin through this function.
std::shared_ptr<RavelithFilePlugin> makeImageSetFilePlugin()
{
    return std::make_shared<ImageSetFilePlugin>();
}

} // namespace Ravelith

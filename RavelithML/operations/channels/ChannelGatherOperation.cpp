/*
 * Builds an image whose channels are picked voxel by voxel from a value image, as told by an index
 * image, and stores it in a field of the DataItem. Two fields are read together, so only
 * process(DataItem&) does the work and the overloads for a single set throw. It checks names,
 * frame counts, index types and sizes first, then runs gather on each frame. The output field is
 * set only after every frame has succeeded, so an error leaves it as it was.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/imagemath/PixelTypes.h>
#include <RavelithML/operations/channels/ChannelGatherOperation.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <cstdint>

namespace Ravelith::ML {

namespace {

/// Output channel j at voxel v = value channel index(v, j) at v; the first index out of range is returned as
/// (voxel, channel, value), nothing when every index fits.
template <typename T, typename I>
bool gather(const T* values, int valueChannels, const I* indices, int indexChannels, std::int64_t voxels, T* out,
            std::int64_t& badVoxel, int& badChannel, unsigned& badValue)
{
    for (std::int64_t v = 0; v < voxels; ++v)
    {
        // With the value channels (10, 20, 30) and the indices (2, 0), the output at this voxel is
        // (30, 10). The output therefore has as many channels as the index image, and an index may
        // occur more than once.
        const I* index = indices + v * indexChannels;
        const T* value = values + v * valueChannels;
        T* o = out + v * indexChannels;
        for (int j = 0; j < indexChannels; ++j)
        {
            // Both index types are unsigned and widen without loss, so the single comparison with
            // the channel count covers the whole valid range.
            const unsigned t = index[j];
            if (t >= static_cast<unsigned>(valueChannels))
            {
                // Reported to the caller instead of thrown here, because the message also names
                // the frame. The voxels before this one have already been written, and the caller
                // drops that partial image by throwing.
                badVoxel = v;
                badChannel = j;
                badValue = t;
                return false;
            }
            o[j] = value[t];
        }
    }
    return true;
}
} // namespace

ChannelGatherOperation::ChannelGatherOperation(std::string valueField, std::string indexField, std::string outputField)
    : Operation("ChannelGatherOperation", Everything)
    , p_valueField("value_field", "values", this)
    , p_indexField("index_field", "indices", this)
    , p_outputField("output_field", "gathered", this)
{
    p_valueField.setValue(std::move(valueField));
    p_indexField.setValue(std::move(indexField));
    p_outputField.setValue(std::move(outputField));
    // Chosen as the default device; process(DataItem&) still calls requireCpu, since the setting
    // can be changed afterwards.
    setComputingDevice(ComputingDevice::ForceCPU);
}

ChannelGatherOperation::~ChannelGatherOperation() = default;

std::shared_ptr<SharedImageSet> ChannelGatherOperation::process(std::shared_ptr<SharedImageSet>)
{
    // Does not return, so no value follows; the same holds for the two overloads below.
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<KeypointSet> ChannelGatherOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<BoundingBoxSet> ChannelGatherOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

void ChannelGatherOperation::process(DataItem& item)
{
    requireCpu("GPU execution is not supported; use ForceCPU or GPUIfOpenGl (will fall back to CPU).");
    const std::string& valueField = p_valueField.value();
    const std::string& indexField = p_indexField.value();
    const std::string& outputField = p_outputField.value();
    if (valueField.empty())
        throwOperationError("value_field must not be empty.");
    if (indexField.empty())
        throwOperationError("index_field must not be empty.");
    if (outputField.empty())
        throwOperationError("output_field must not be empty.");

    auto imageSet = [&](const std::string& field) {
        // An element of another kind makes the cast yield null and ends in the error below.
        auto* element = dynamic_cast<ImageElement*>(item.get(field));
        if (!element)
            throwOperationError(fmt::format("DataItem does not contain an ImageElement at field '{}'.", field));
        return element->sis();
    };
    std::shared_ptr<SharedImageSet> values = imageSet(valueField);
    std::shared_ptr<SharedImageSet> indices = imageSet(indexField);
    if (inputIsEmptyOrNull(values.get()))
        throwOperationError(fmt::format("Value image at '{}' is empty or null.", valueField));
    if (inputIsEmptyOrNull(indices.get()))
        throwOperationError(fmt::format("Index image at '{}' is empty or null.", indexField));
    // Frames are paired by position: frame i of the indices selects from frame i of the values.
    const int frames = values->size();
    if (indices->size() != frames)
        throwOperationError(fmt::format("Frame count mismatch ('{}': {} vs '{}': {}).", valueField, frames, indexField,
                                        indices->size()));
    // Every index frame is read in its own pixel type, so each one has to be an unsigned 8- or 16-bit image.
    for (int i = 0; i < frames; ++i)
    {
        const int code = static_cast<int>(indices->get(i)->descriptor().pixelType());
        if (code != PixelTypes::UBYTE && code != PixelTypes::USHORT)
            throwOperationError(fmt::format("Index image must be UBYTE or USHORT, got pixel type {}.", code));
    }
    for (int i = 0; i < frames; ++i)
    {
        const ImageDescriptor& v = values->get(i)->descriptor();
        const ImageDescriptor& x = indices->get(i)->descriptor();
        // Both images are walked with the same voxel number, so their extents must agree. The
        // channel counts are left out because they may differ.
        if (v.width() != x.width() || v.height() != x.height() || v.slices() != x.slices())
            throwOperationError(fmt::format("Spatial dimensions mismatch at frame {} ('{}' vs '{}').", i, valueField,
                                            indexField));
    }

    std::shared_ptr<SharedImageSet> output = values->clone(1);
    for (int i = 0; i < frames; ++i)
    {
        SharedImage* valueImage = values->get(i);
        // The loops read raw memory, so both frames are synchronised before their memory images
        // are fetched. The shared pointers then keep the pixels alive while gather runs.
        valueImage->syncMem();
        indices->get(i)->syncMem();
        std::shared_ptr<MemImage> valueMem = valueImage->sharedMem();
        std::shared_ptr<MemImage> indexMem = indices->get(i)->sharedMem();
        if (!valueMem || !indexMem)
            throwOperationError(fmt::format("Frame {} has no pixels to read.", i));
        const ImageDescriptor& vd = valueMem->descriptor();
        const int valueChannels = vd.channels();
        const int indexChannels = indexMem->descriptor().channels();
        // Casting the first factor makes the whole product 64-bit: 2048 x 2048 x 1024 is 2^32
        // voxels, more than an int holds.
        const std::int64_t voxels = std::int64_t(vd.width()) * vd.height() * vd.slices();
        // Pixel type and extents come from the values, only the channel count from the indices: 5
        // value channels and 2 index channels give an output of 2.
        ImageDescriptor od = vd;
        od.setChannels(indexChannels);

        std::shared_ptr<MemImage> gathered;
        std::int64_t badVoxel = 0;
        int badChannel = 0;
        unsigned badValue = 0;
        bool ok = true;
        const bool known = ImageMath::dispatchPixelType(static_cast<int>(vd.pixelType()), [&](auto tag) {
            using T = typename decltype(tag)::type;
            std::shared_ptr<TypedImage<T>> out = TypedImage<T>::zeros(od);
            const T* in = static_cast<const T*>(valueMem->data());
            // The else branch can rely on USHORT, because any other index type was refused before
            // the first frame was processed.
            if (indexMem->descriptor().pixelType() == PixelTypes::UBYTE)
                ok = gather(in, valueChannels, static_cast<const std::uint8_t*>(indexMem->data()), indexChannels,
                            voxels, out->pointer(), badVoxel, badChannel, badValue);
            else
                ok = gather(in, valueChannels, static_cast<const std::uint16_t*>(indexMem->data()), indexChannels,
                            voxels, out->pointer(), badVoxel, badChannel, badValue);
            gathered = std::move(out);
        });
        // Tested before ok, which is still true when no kernel ran for the pixel type.
        if (!known)
            throwOperationError(fmt::format("Value image pixel type {} is not supported.",
                                            static_cast<int>(vd.pixelType())));
        if (!ok)
            throwOperationError(fmt::format("Index out of range at voxel {}, index channel {}: value {} not in [0, "
                                            "{}) (frame {}).",
                                            badVoxel, badChannel, badValue, valueChannels, i));
        auto frame = std::make_shared<SharedImage>(gathered);
        frame->setMatrix(valueImage->matrix());
        output->add(std::move(frame));
    }
    // The result is a separate set and both inputs have been read by now, so output_field may name
    // one of the input fields; the local shared pointers keep the old sets alive until the end.
    item.set(outputField, output);
}

} // namespace Ravelith::ML

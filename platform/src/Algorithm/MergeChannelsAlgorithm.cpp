/*
 * Joins the channels of several image sets, frame by frame, into one new set. compute() first
 * validates every set and frame and decides whether all pixels share one storage format. It then
 * builds each output frame with copyStored, which moves raw bytes, or copyReal, which converts to
 * float. The inputs are only read, and m_output is filled once all frames have succeeded.
 */
#include <Ravelith/Algorithm/MergeChannelsAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Ravelith {

namespace {
constexpr const char* kMergeChannelsCategory = "MergeChannelsAlgorithm";

// Pixels per thread below which a copy is not split.
constexpr std::ptrdiff_t kPixelsPerThread = 4096;

/// Copies the channels of every pixel of source to channels [offset, offset + its channels) of target, both of
/// the same pixel type.
void copyStored(const MemImage& source, MemImage& target, int offset)
{
    const std::ptrdiff_t pixels = static_cast<std::ptrdiff_t>(source.descriptor().numPixels());
    const size_t typeSize = source.descriptor().typeSize();
    const size_t sourceBytes = typeSize * static_cast<size_t>(source.channels());
    const size_t targetBytes = typeSize * static_cast<size_t>(target.channels());
    const size_t offsetBytes = typeSize * static_cast<size_t>(offset);
    const auto* in = static_cast<const unsigned char*>(source.data());
    auto* out = static_cast<unsigned char*>(target.data());
#pragma omp parallel for schedule(static) if (pixels > kPixelsPerThread)
    // Each pixel is a block of bytes placed inside a larger block. With 2-byte elements, one
    // source channel, three target channels and offset 2, pixel 10 moves from byte 20 to byte 10 *
    // 6 + 4 = 64. Blocks of different pixels do not overlap, so threads need no locking.
    for (std::ptrdiff_t p = 0; p < pixels; ++p)
        std::memcpy(out + static_cast<size_t>(p) * targetBytes + offsetBytes, in + static_cast<size_t>(p) * sourceBytes,
                    sourceBytes);
}

/// The same as float real values: stored / scale - shift.
void copyReal(const MemImage& source, MemImage& target, int offset)
{
    const ImageDescriptor& d = source.descriptor();
    const std::ptrdiff_t pixels = static_cast<std::ptrdiff_t>(d.numPixels());
    const int sourceChannels = d.channels();
    const int targetChannels = target.channels();
    const double shift = d.shift(), scale = d.scale();
    // The target is written as float without a check, so its descriptor must have been made with
    // FLOAT pixels, as compute() does whenever it picks this path.
    auto* out = static_cast<float*>(target.data());
    Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* in = static_cast<const T*>(source.data());
#pragma omp parallel for schedule(static) if (pixels > kPixelsPerThread)
            for (std::ptrdiff_t p = 0; p < pixels; ++p)
                for (int c = 0; c < sourceChannels; ++c)
                    out[p * targetChannels + offset + c] =
                        static_cast<float>(static_cast<double>(in[p * sourceChannels + c]) / scale - shift);
        },
        [] {});
}
} // namespace

// Only the pointers are kept, so the sets must still exist when compute() runs.
MergeChannelsAlgorithm::MergeChannelsAlgorithm(std::vector<SharedImageSet*> inputs) : m_inputs(std::move(inputs)) {}

MergeChannelsAlgorithm::~MergeChannelsAlgorithm() = default;

bool MergeChannelsAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    const std::vector<SharedImageSet*> sets = data.getImages();
    // Comparing the counts refuses a list that holds anything besides image sets.
    if (sets.empty() || sets.size() != data.size())
        return false;
    // With a null created the call only answers whether the data fits.
    if (created)
        *created = new MergeChannelsAlgorithm(sets);
    return true;
}

void MergeChannelsAlgorithm::compute()
{
    m_output.reset();
    auto refuse = [this](int status, const char* text) {
        Log::write(Log::Error, kMergeChannelsCategory, "{}", text);
        setStatus(status);
    };
    if (m_inputs.empty())
        return refuse(IncompleteInput, "No image sets to merge.");

    // The largest set decides the number of output frames.
    int frames = 1;
    for (const SharedImageSet* set : m_inputs)
    {
        if (!set)
            return refuse(IncompleteInput, "No image sets to merge.");
        if (set->empty())
            return refuse(Error, "An image set to merge holds no image.");
        frames = std::max(frames, set->size());
    }
    // A set with a single image is reused for every frame: sizes 1, 5 and 5 give 5 frames, while 2
    // and 4 are refused.
    for (const SharedImageSet* set : m_inputs)
        if (set->size() != frames && set->size() != 1)
            return refuse(Error, "The image sets to merge differ in their number of images.");

    // The image of each set that serves frame f, with its pixels.
    auto source = [&](const SharedImageSet* set, int f) { return set->size() == 1 ? 0 : f; };
    // The images merged into one frame must share its size; frames may differ from each other.
    const ImageDescriptor& reference = m_inputs.front()->get(0)->descriptor();
    // Judged over all frames and sets together, so one differing frame turns the whole output to
    // float and the output frames never mix the two formats.
    bool sameStorage = true;
    for (int f = 0; f < frames; ++f)
    {
        const Eigen::Vector3i size = m_inputs.front()->get(source(m_inputs.front(), f))->descriptor().dimensions();
        for (const SharedImageSet* set : m_inputs)
        {
            const int i = source(set, f);
            // The copy loop below dereferences these pixels without checking, so it relies on this
            // test.
            if (!set->mem(i))
                return refuse(IncompleteInput, "An image to merge has no pixels.");
            const ImageDescriptor& d = set->get(i)->descriptor();
            if (d.dimensions() != size)
                return refuse(Error, "The images to merge differ in size.");
            sameStorage = sameStorage && d.pixelType() == reference.pixelType() && d.shift() == reference.shift() &&
                          d.scale() == reference.scale();
        }
    }

    std::unique_ptr<SharedImageSet> output = m_inputs.front()->clone(SharedImageSet::NoImages);
    if (auto* tracked = dynamic_cast<TrackedSharedImageSet*>(output.get()))
        tracked->setUseTracking(-1);
    for (int f = 0; f < frames; ++f)
    {
        const SharedImageSet* first = m_inputs.front();
        const int firstIndex = source(first, f);
        // A copy of the first set's descriptor, so spacing and other geometry come from that set;
        // only the channel count and, if needed, the storage change.
        ImageDescriptor d = first->get(firstIndex)->descriptor();
        int channels = 0;
        for (const SharedImageSet* set : m_inputs)
            channels += set->get(source(set, f))->descriptor().channels();
        d.setChannels(channels);
        // copyReal has already applied shift and scale, so the mapping must become the identity;
        // otherwise readers would apply the old one a second time.
        if (!sameStorage)
        {
            d.setPixelType(PixelTypes::FLOAT);
            d.setShiftScale(0.0, 1.0);
        }
        std::shared_ptr<MemImage> merged = MemImage::create(d);
        if (!merged)
            return refuse(Error, "The merged image could not be allocated.");
        // Channels follow the order of the inputs: sets with 1, 3 and 1 channels start at offsets
        // 0, 1 and 4.
        int offset = 0;
        for (const SharedImageSet* set : m_inputs)
        {
            const MemImage& image = *set->mem(source(set, f));
            if (sameStorage)
                copyStored(image, *merged, offset);
            else
                copyReal(image, *merged, offset);
            offset += image.channels();
        }
        // Matrix and modality also come from the first set, at its own index, which is 0 for each
        // frame when it holds one image.
        auto shared = std::make_shared<SharedImage>(std::move(merged));
        shared->setMatrix(first->matrix(firstIndex));
        shared->setModality(first->get(firstIndex)->modality());
        output->add(std::move(shared));
    }
    // Assigned last, so a refusal inside the loop leaves no partial output behind.
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList MergeChannelsAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith

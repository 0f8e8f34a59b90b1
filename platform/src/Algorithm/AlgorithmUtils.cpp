/*
 * Runs algorithms and hands back their output, and feeds image sets with many channels to a
 * function in batches of limited size. A set within the limit is passed on whole. A larger one is
 * cut into channel ranges, each copied into a temporary set, and the image sets that come back are
 * joined channel by channel in batch order. Failures are logged and give an empty list from
 * execute and no value from executeBatchedChannels.
 */
#include <Ravelith/Algorithm/AlgorithmUtils.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cstring>

namespace Ravelith::AlgorithmUtils {

namespace {
constexpr const char* algorithmUtilsCategory = "AlgorithmUtils";

/// Copies n channels starting at the source's channel c0 into the target's channels starting at d0.
void copyChannels(const MemImage& source, int c0, MemImage& target, int d0, int n)
{
    // Channels lie next to each other within a pixel and are copied as bytes, so both images need
    // the same element size and pixel count. With 2-byte elements, 6 source channels, c0 = 4, 2
    // target channels and d0 = 0, pixel 3 is read from byte (3 * 6 + 4) * 2 = 44 and written to
    // byte (3 * 2 + 0) * 2 = 12.
    const size_t e = source.descriptor().typeSize();
    const size_t sc = static_cast<size_t>(source.channels());
    const size_t tc = static_cast<size_t>(target.channels());
    const long long pixels = static_cast<long long>(source.descriptor().numPixels());
    const auto* src = static_cast<const uint8_t*>(source.data());
    auto* dst = static_cast<uint8_t*>(target.data());
#pragma omp parallel for schedule(static) if (pixels > 65536)
    for (long long p = 0; p < pixels; ++p)
        std::memcpy(dst + (static_cast<size_t>(p) * tc + static_cast<size_t>(d0)) * e,
                    src + (static_cast<size_t>(p) * sc + static_cast<size_t>(c0)) * e, static_cast<size_t>(n) * e);
}
} // namespace

OwningDataList execute(Algorithm& algorithm, Progress* progress)
{
    if (progress)
        algorithm.setProgress(progress);
    algorithm.compute();
    const int status = algorithm.status();
    // Unknown passes too, so output is also taken from an algorithm that reports neither success
    // nor a failure.
    if (status != Algorithm::Success && status != Algorithm::Unknown)
    {
        Log::write(Log::Error, "AlgorithmUtils", "Execution of algorithm failed, returned status code: {}", status);
        return {};
    }
    return algorithm.takeOutput();
}

std::optional<OwningDataList> executeBatchedChannels(const SharedImageSet& set,
                                                     const std::function<OwningDataList(SharedImageSet*)>& function)
{
    // One channel range is applied to every frame, so all frames must agree on the count. An empty
    // set leaves it at 0.
    int channels = 0;
    for (int i = 0; i < set.size(); ++i)
    {
        const int c = set.get(i)->descriptor().channels();
        if (i > 0 && c != channels)
        {
            Log::write(Log::Error, algorithmUtilsCategory,
                       "The frames of the image set have different numbers of channels");
            return std::nullopt;
        }
        channels = c;
    }

    if (channels <= maxChannelsPerBatch)
    {
        // The output is passed on as it is, whatever kind of data it holds; only an empty list
        // counts as failure. The batches below are stricter and need an image set from every call.
        auto whole = set.clone(SharedImageSet::ShallowCopy);
        OwningDataList out = function(whole.get());
        if (out.empty())
        {
            Log::write(Log::Error, algorithmUtilsCategory, "The batch gave no result");
            return std::nullopt;
        }
        return out;
    }

    std::vector<std::unique_ptr<SharedImageSet>> results;
    // Exceptions become an empty optional only for the batches; one thrown by the call on the
    // whole set above reaches the caller.
    try
    {
        for (int c0 = 0; c0 < channels; c0 += maxChannelsPerBatch)
        {
            // The last batch may be smaller: with a limit of 4, 10 channels give batches starting
            // at 0, 4 and 8 with 4, 4 and 2 channels.
            const int n = std::min(maxChannelsPerBatch, channels - c0);
            auto batch = set.clone(SharedImageSet::NoImages);
            for (int i = 0; i < set.size(); ++i)
            {
                const SharedImage* frame = set.get(i);
                ImageDescriptor d = frame->descriptor();
                d.setChannels(n);
                std::shared_ptr<MemImage> mem = MemImage::create(d);
                copyChannels(*set.mem(i), c0, *mem, 0, n);
                auto image = std::make_shared<SharedImage>(std::move(mem));
                image->setMatrixToWorld(frame->matrixToWorld());
                image->setModality(frame->modality());
                batch->add(std::move(image));
            }
            OwningDataList out = function(batch.get());
            auto first = out.extractFirstImage();
            if (!first)
            {
                Log::write(Log::Error, algorithmUtilsCategory, "The batch of channels {} to {} gave no image set", c0,
                           c0 + n - 1);
                return std::nullopt;
            }
            if (!results.empty())
            {
                const SharedImageSet& ref = *results.front();
                // Joining lays every result out on the frames of the first one, so a different
                // frame count or size would make the copy run outside an image. Channel counts may
                // differ, since they are added up.
                bool fits = first->size() == ref.size();
                for (int i = 0; fits && i < first->size(); ++i)
                    fits = first->get(i)->descriptor().isApprox(ref.get(i)->descriptor(),
                                                                ImageDescriptor::IgnoreChannels);
                if (!fits)
                {
                    Log::write(Log::Error, algorithmUtilsCategory,
                               "The results of the channel batches do not fit together");
                    return std::nullopt;
                }
            }
            results.push_back(std::move(first));
        }

        const SharedImageSet& ref = *results.front();
        auto joined = ref.clone(SharedImageSet::NoImages);
        for (int i = 0; i < ref.size(); ++i)
        {
            // The function may change the number of channels, so the total comes from the results
            // and not from the input. If batches of 4, 4 and 2 channels each come back with 1, the
            // joined frame has 3, filled at d0 = 0, 1 and 2.
            int total = 0;
            for (const auto& r : results)
                total += r->get(i)->descriptor().channels();
            ImageDescriptor d = ref.get(i)->descriptor();
            d.setChannels(total);
            std::shared_ptr<MemImage> mem = MemImage::create(d);
            int d0 = 0;
            for (const auto& r : results)
            {
                const int n = r->get(i)->descriptor().channels();
                copyChannels(*r->mem(i), 0, *mem, d0, n);
                d0 += n;
            }
            auto image = std::make_shared<SharedImage>(std::move(mem));
            image->setMatrixToWorld(ref.get(i)->matrixToWorld());
            image->setModality(ref.get(i)->modality());
            joined->add(std::move(image));
        }
        OwningDataList out;
        out.add(std::move(joined));
        return out;
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, algorithmUtilsCategory, "Cannot run the channel batches: {}", e.what());
        return std::nullopt;
    }
}

} // namespace Ravelith::AlgorithmUtils

/*
 * Clones a set without its images and moves the baked frames into the clone, where frame i takes
 * the timestamp of input image i, so the frames must come in input order.
 */
#include "BakedSet.h"

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

namespace Ravelith::detail {

std::unique_ptr<SharedImageSet> assembleBakedSet(const SharedImageSet& input,
                                                 std::vector<std::unique_ptr<SharedImage>> frames)
{
    std::unique_ptr<SharedImageSet> output = input.clone(SharedImageSet::NoImages);
    if (auto* tracked = dynamic_cast<TrackedSharedImageSet*>(output.get()))
        tracked->setUseTracking(-1);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // Added before its timestamp is set, because index i exists in the output only from here
        // on.
        output->add(std::shared_ptr<SharedImage>(std::move(frames[i])));
        if (input.hasTimestamps())
            output->setTimestamp(static_cast<int>(i), input.timestamp(static_cast<int>(i)));
    }
    return output;
}

} // namespace Ravelith::detail

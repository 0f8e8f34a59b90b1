#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace Ravelith {
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::detail {

/// A new set with the input's name, modality, properties, data components and timestamps holding the baked
/// frames in order. The frames carry their own matrices, so a tracking sequence is switched off.
std::unique_ptr<SharedImageSet> assembleBakedSet(const SharedImageSet& input,
                                                 std::vector<std::unique_ptr<SharedImage>> frames);

/// The frames bake(0), …, bake(count - 1) in order; none as soon as one of them gives no frame.
template <typename Bake>
std::optional<std::vector<std::unique_ptr<SharedImage>>> bakeFrames(int count, Bake&& bake)
{
    std::vector<std::unique_ptr<SharedImage>> frames;
    for (int i = 0; i < count; ++i)
    {
        frames.push_back(bake(i));
        if (!frames.back())
            return std::nullopt;
    }
    return frames;
}

} // namespace Ravelith::detail

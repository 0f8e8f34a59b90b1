#pragma once

#include <memory>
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

} // namespace Ravelith::detail

#pragma once

#include <RavelithML/data/PaddingDoneDataComponent.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

/// Stores the record as the context of the latest inversion entry under the identifier in the set's
/// InversionComponent (added to the set when missing); nothing is stored when there is no such entry.
void attachPaddingRecord(SharedImageSet& images, const std::string& identifier, const PaddingDoneInfo& record);

/// The last padding record in the context of the latest inversion entry under the identifier; none when the
/// set has no InversionComponent, no such entry or an entry without context.
std::optional<PaddingDoneInfo> latestPaddingRecord(const SharedImageSet& images, const std::string& identifier);

/// The inverse of an operation that pads frame by frame under the record identifier: "UndoPadding" of that
/// identifier, in every phase.
Operation::Specs undoPaddingSpecs(const std::string& identifier);

/// Pads an image set frame by frame through an owned padding operation: for each frame, padFrame is given a
/// copy of the set without frames holding that frame alone, and the frame's dimensions; it returns the padded
/// one-frame set, or null when the frame stays as it is. The result holds, in order, frame 0 of each padded
/// set or the unchanged frame itself, and the input set's properties and data components. Under a non-empty
/// record identifier, the padding record of each padded frame (read back from its set) and, for an unchanged
/// frame, its descriptor with zero amounts, make up one record of every frame, attached to the result's
/// inversion entry; so every result can be undone, also when frames passed unchanged.
std::shared_ptr<SharedImageSet> padFrameByFrame(
    const SharedImageSet& input, const std::string& identifier,
    const std::function<std::shared_ptr<SharedImageSet>(std::shared_ptr<SharedImageSet>, const Eigen::Vector3i&)>&
        padFrame);

} // namespace Ravelith::ML

#pragma once

#include <RavelithML/data/PaddingDoneDataComponent.h>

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

} // namespace Ravelith::ML

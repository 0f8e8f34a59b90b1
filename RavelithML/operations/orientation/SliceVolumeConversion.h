#pragma once

#include <string>

namespace Ravelith::ML {

class Operation;

/// The axis index (0, 1, 2) of the "axis" word of a slice or volume conversion; the operation's error for any
/// word but x, y or z.
int conversionAxis(const Operation& operation, const std::string& word);

/// The conversions cannot place keypoints or boxes on the new frames.
[[noreturn]] void refuseConversionOfPoints(const Operation& operation);
[[noreturn]] void refuseConversionOfBoxes(const Operation& operation);

} // namespace Ravelith::ML

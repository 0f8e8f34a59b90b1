#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <string_view>

namespace Ravelith::ML {

class Operation;

/// The dimensions of a grid along x, y and z in 64 bits, in which configured sizes are added and multiplied
/// without overflowing.
using GridSize64 = Eigen::Matrix<std::int64_t, 3, 1>;

/// Empty when an image can have the dimensions with the channels; otherwise the refusal of the setting that asks
/// for them: "Parameter '<setting>' asks for an image of W×H×S voxels, more than an image can hold" (with
/// " of C channels" after "voxels" for more than one channel).
std::string imageSizeRefusal(std::string_view setting, const GridSize64& dimensions, int channels);

/// Raises imageSizeRefusal's refusal, when there is one, as the operation's error (throwOperationError).
void requireImageSize(const Operation& operation, std::string_view setting, const GridSize64& dimensions, int channels);

} // namespace Ravelith::ML

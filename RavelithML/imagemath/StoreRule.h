#pragma once

#include <Ravelith/Image/StoreRule.h>

namespace Ravelith::ImageMath {
/// The platform's rule for storing values in image elements, shared with every platform kernel.
namespace StoreRule = ::Ravelith::StoreRule;
} // namespace Ravelith::ImageMath

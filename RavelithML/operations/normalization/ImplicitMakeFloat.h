#pragma once

#include <RavelithML/operations/Operation.h>

#include <functional>
#include <memory>

namespace Ravelith {
class MemImage;
template <typename T>
class TypedImage;
} // namespace Ravelith

namespace Ravelith::ML {

/// The set itself when every image is float, else the set converted by a default MakeFloatOperation, after
/// the operation has reported "Input was not float - adding an implicit MakeFloatOperation." as unexpected
/// behaviour (which throws, before anything is converted, when the operation raises such reports).
std::shared_ptr<SharedImageSet> implicitMakeFloat(const Operation& operation, std::shared_ptr<SharedImageSet> set);

/// Makes the float image of input image `index` from its memory copy in place of the plain conversion, or
/// returns null to leave that image to it.
using FloatConversion = std::function<std::unique_ptr<TypedImage<float>>(int index, const MemImage& from)>;

/// As above, with the float images made by `convert` where it makes them (on the CPU path of the conversion;
/// images converted on the GPU never reach it). For operations that change every value of the converted
/// images: they write their result while converting instead of converting first.
std::shared_ptr<SharedImageSet> implicitMakeFloat(const Operation& operation, std::shared_ptr<SharedImageSet> set,
                                                  const FloatConversion& convert);

/// Whether every image of the set has pixel type float.
bool allImagesFloat(const SharedImageSet& set);

} // namespace Ravelith::ML

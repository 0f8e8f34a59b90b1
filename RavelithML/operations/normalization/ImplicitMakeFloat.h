#pragma once

#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith::ML {

/// The set itself when every image is float, else the set converted by a default MakeFloatOperation, after
/// the operation has reported "Input was not float - adding an implicit MakeFloatOperation." as unexpected
/// behaviour (which throws, before anything is converted, when the operation raises such reports).
std::shared_ptr<SharedImageSet> implicitMakeFloat(const Operation& operation, std::shared_ptr<SharedImageSet> set);

/// Whether every image of the set has pixel type float.
bool allImagesFloat(const SharedImageSet& set);

} // namespace Ravelith::ML
